/*
 * Answers the mobile API over HTTP from an in-memory book of dossiers and a photo store, and lets
 * tests plan failures and read back what was posted. A request on a guarded route is counted as in
 * flight, has its bearer token verified, meets the fault planned for its route if there is one,
 * and then reaches its handler. The photo route goes through the same steps by itself, because it
 * reads its body as a stream. Several handlers file what they received through remember, under
 * m_mutex, and the control routes read or clear that record. bind must succeed before serve is
 * called, and stop makes serve return.
 */
#include "api_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

namespace {

using Json = ApiServer::Json;

// Limit for each kind in m_posted, not for the whole record; a list that is full loses its oldest
// entry before the new one is added.
constexpr std::size_t kMaxRemembered = 1000;
constexpr const char *kJpegRefusal = "validation : le fichier n’est pas une image JPEG";

std::string dump(const Json &value)
{
    // Text from clients may not be valid UTF-8; it is replaced rather than refused.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void reply(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(dump(body), "application/json; charset=utf-8");
}

// Gives errors one shape, an object with "ok" false and the message under "error", so that a
// client can parse a failure the same way on different routes.
void fail(httplib::Response &res, int status, const std::string &message)
{
    reply(res, status, Json{{"ok", false}, {"error", message}});
}

// Text made of nothing but blanks and line ends gives an empty string, so callers have one test
// for both missing and blank input.
std::string trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Local time to the second, without a zone offset. localtime_r fills a caller's struct, where
// localtime would share one static buffer between the server's threads.
std::string now()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Parsing is done without exceptions: a syntax error yields a discarded value, which is not an
// object, so broken JSON and a valid array or number both end in the 400. On nullopt the answer is
// already written and the caller has only to return.
std::optional<Json> jsonObjectBody(const httplib::Request &req, httplib::Response &res)
{
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        fail(res, 400, "corps JSON attendu (un objet)");
        return std::nullopt;
    }
    return body;
}

// A member that must be a text, non-empty after trimming unless allowEmpty.
std::optional<std::string> textMember(const Json &body, const char *key, httplib::Response &res, bool allowEmpty = false)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        fail(res, 400, std::string("champ \"") + key + "\" manquant ou non textuel");
        return std::nullopt;
    }
    std::string value = trimmed(it->get<std::string>());
    // With allowEmpty a text of blanks comes back as "" and counts as success, while a missing key
    // has already failed above.
    if (value.empty() && !allowEmpty) {
        fail(res, 400, std::string("champ \"") + key + "\" vide");
        return std::nullopt;
    }
    return value;
}

// An absent parameter gives the fallback. One that is present must be a whole number from 0 to
// maximum; otherwise the 400 is written here and nullopt tells the caller to return.
std::optional<std::size_t> sizeParam(const httplib::Request &req, const char *key, std::size_t fallback,
                                     std::size_t maximum, httplib::Response &res)
{
    if (!req.has_param(key))
        return fallback;
    const std::string text = req.get_param_value(key);
    std::size_t value = 0;
    // from_chars stops at the first character it cannot use, so end must also reach the end of the
    // text: "12x" yields 12 but is refused. A minus sign is not accepted for an unsigned type, and
    // a number too large for size_t sets error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum) {
        fail(res, 400, std::string("paramètre \"") + key + "\" invalide (entier de 0 à " + std::to_string(maximum) + ")");
        return std::nullopt;
    }
    return value;
}

// Reads the port of an IPv4 or IPv6 address; another address family gives -1. The bytes are copied
// with memcpy rather than read through a cast pointer, which would break the aliasing rules.
int portOf(const sockaddr_storage &address)
{
    unsigned char bytes[2];
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        std::memcpy(bytes, &in.sin_port, 2);
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        std::memcpy(bytes, &in6.sin6_port, 2);
    } else {
        return -1;
    }
    // The high byte comes first whatever the host's own order: bytes 0x1F and 0x90 give 31 * 256 +
    // 144 = 8080.
    return (bytes[0] << 8) | bytes[1]; // network byte order
}

// Closes the connection a request arrived on, without an answer: the server's sockets are found by their
// two ports among the process's open files.
bool closeConnection(const httplib::Request &req)
{
    // With an error code passed, a directory that cannot be opened gives an empty loop instead of
    // an exception, and the function returns false.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc())
            continue;
        // Open files and pipes are listed there too, and a descriptor may have been closed since
        // the listing; both are passed over.
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        // A listening socket has no peer, so getpeername fails on it and the loop moves on without
        // touching it.
        sockaddr_storage peer{};
        sockaddr_storage local{};
        socklen_t peerLength = sizeof peer;
        socklen_t localLength = sizeof local;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
            continue;
        // The local port alone is shared by the server's connections, so the peer's port must
        // match as well. A client in the same process has the two ports the other way round and is
        // not hit. shutdown ends traffic both ways but leaves the descriptor open for httplib,
        // which owns it and closes it later.
        if (portOf(peer) == req.remote_port && portOf(local) == req.local_port) {
            ::shutdown(fd, SHUT_RDWR);
            return true;
        }
    }
    return false;
}

} // namespace

// Members are built in the order of their declaration, so m_options must stay declared before
// m_tokens and m_photos, which are built from it.
ApiServer::ApiServer(Options options)
    : m_options(std::move(options))
    , m_tokens(m_options.issuer)
    , m_photos(m_options.dataDir)
    , m_posted(Json::object())
{
    // Small answers go out at once instead of waiting to be joined with later data.
    m_server.set_tcp_nodelay(true);
    m_server.set_payload_max_length(kMaxBody);
    m_server.set_read_timeout(std::chrono::seconds(30));
    m_server.set_write_timeout(std::chrono::seconds(30));
    // httplib calls this for error statuses, including those it sets itself, such as 404 for a
    // path without a route. A body written by a handler or a planned fault is kept; only an empty
    // one is filled in.
    m_server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            const std::string message = res.status == 413 ? "corps de requête trop volumineux (64 Mio au plus)"
                                        : res.status == 404 ? "ressource inconnue"
                                                            : "requête invalide";
            fail(res, res.status, message);
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    // An exception that escapes a handler becomes a plain 500, and its text is not passed on to
    // the client.
    m_server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        fail(res, 500, "erreur interne du serveur");
    });
    if (!m_options.quiet) {
        m_server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            std::cout << req.method << ' ' << req.path << " -> " << res.status << std::endl;
        });
    }
    addRoutes();
}

// bind_to_any_port already reports the chosen port or -1, while bind_to_port reports only success,
// so the second result is turned into the same form.
int ApiServer::bind(int port)
{
    if (port == 0)
        return m_server.bind_to_any_port("127.0.0.1");
    return m_server.bind_to_port("127.0.0.1", port) ? port : -1;
}

// Blocks the calling thread, so stop has to come from another one.
bool ApiServer::serve()
{
    return m_server.listen_after_bind();
}

void ApiServer::stop()
{
    m_server.stop();
}

// Returns the verified claims, or nullopt with the 401 already written. A missing token and a
// rejected one leave by the same path and differ only in the message.
std::optional<Json> ApiServer::authorise(const httplib::Request &req, httplib::Response &res)
{
    const std::string header = req.get_header_value("Authorization");
    std::string token;
    // The 7 is the length of "Bearer " with its blank. The scheme is compared without regard to
    // case, and a header with nothing after it leaves token empty, which is reported as a missing
    // token.
    if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0)
        token = trimmed(std::string_view(header).substr(7));
    std::string problem = "jeton d’accès manquant";
    if (!token.empty()) {
        auto result = m_tokens.verify(token);
        if (result.valid)
            return Json(result.claims);
        problem = result.error;
    }
    res.set_header("WWW-Authenticate", "Bearer realm=\"zentova\", error=\"invalid_token\"");
    fail(res, 401, "non autorisé : " + problem);
    return std::nullopt;
}

// A false result lets the handler go on, so a fault that holds only a delay or a location still
// gets the normal answer; a Location header set here stays on that answer.
bool ApiServer::misbehave(const Fault &fault, const httplib::Request &req, httplib::Response &res)
{
    // Returning true keeps the handler from running for a request whose client is meant to see no
    // answer.
    if (fault.drop) {
        closeConnection(req);
        return true;
    }
    if (!fault.location.empty())
        res.set_header("Location", fault.location);
    if (!fault.status && !fault.body)
        return false;
    // A body planned without a status goes out as 200, and a status planned without a body gets
    // the stock JSON error below.
    res.status = fault.status.value_or(200);
    if (fault.body)
        res.set_content(*fault.body, fault.contentType);
    else
        res.set_content(dump(Json{{"ok", false}, {"error", "panne simulée"}}), "application/json; charset=utf-8");
    return true;
}

namespace {

// Counts a request for as long as it is handled.
class InFlight {
public:
    // The destructor runs on an early return and on an exception too, so the count cannot stay
    // raised after a request has ended.
    explicit InFlight(std::atomic<int> &count) : m_count(count) { ++m_count; }
    ~InFlight() { --m_count; }
    // A copy would lower the count a second time for a single increment.
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

private:
    std::atomic<int> &m_count;
};

} // namespace

// Wraps a handler in the steps shared by the token-protected routes. route is captured as a bare
// pointer and must outlive the server; addRoutes passes string literals.
httplib::Server::Handler ApiServer::guarded(const char *route, Handler handler)
{
    return [this, route, handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
        const InFlight counted(m_inFlight);
        const auto claims = authorise(req, res);
        if (!claims)
            return;
        // Faults are looked up after the token is accepted, so a request answered with 401 never
        // reaches take.
        if (const auto fault = m_faults.take(route)) {
            // The delay comes first and so also holds back an answer that is then dropped or
            // replaced. The request still counts as in flight while it sleeps.
            if (fault->delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
            if (misbehave(*fault, req, res))
                return;
        }
        handler(req, res, *claims);
    };
}

void ApiServer::addRoutes()
{
    // Adapts a member function to the Handler type by binding it to this object, so the object
    // must stay at its address while m_server can call the routes.
    auto bindRoute = [this](void (ApiServer::*method)(const httplib::Request &, httplib::Response &, const Json &)) {
        return [this, method](const httplib::Request &req, httplib::Response &res, const Json &claims) {
            (this->*method)(req, res, claims);
        };
    };
    m_server.Get("/v1/phealth", guarded("phealth", bindRoute(&ApiServer::health)));
    // httplib reads these paths as regular expressions; without the backslashes the dot would
    // match any character.
    m_server.Get("/v1\\.0/me", guarded("me", bindRoute(&ApiServer::me)));
    // A pattern must match the whole path, so this one does not catch the "dossiers/..." requests
    // meant for the route below.
    m_server.Get("/v1/mobile/dossier", guarded("dossier", bindRoute(&ApiServer::searchDossier)));
    m_server.Get("/v1/mobile/tournees", guarded("tournees", bindRoute(&ApiServer::rounds)));
    // The number is matched after the path is decoded, so that "A24%2F1" names the dossier "A24/1".
    m_server.Get("/v1/mobile/dossiers/(.+)", guarded("dossiers", bindRoute(&ApiServer::dossierDetail)));
    m_server.Post("/v1/mobile/tournees/reorder", guarded("reorder", bindRoute(&ApiServer::reorder)));
    m_server.Post("/v1/mobile/tournees/absent", guarded("absent", bindRoute(&ApiServer::absent)));
    m_server.Post("/v1/mobile/notification", guarded("notification", bindRoute(&ApiServer::notification)));
    // Registering with a content reader hands over the body piece by piece instead of loading it
    // first. guarded has no place for a reader, so the request is counted here and photos does the
    // token and fault steps.
    m_server.Post("/v1/mobile/photos",
                  [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                      const InFlight counted(m_inFlight);
                      photos(req, res, reader);
                  });

    // The control routes do not pass through guarded: they ask for no token, meet no planned fault
    // and are not counted, so a state request does not see itself in in_flight.
    m_server.Post("/_control/faults", [this](const httplib::Request &req, httplib::Response &res) { controlFaults(req, res); });
    m_server.Delete("/_control/faults", [this](const httplib::Request &, httplib::Response &res) {
        m_faults.clear();
        reply(res, 200, Json{{"ok", true}, {"pending", Json::array()}});
    });
    m_server.Get("/_control/state", [this](const httplib::Request &, httplib::Response &res) { controlState(res); });
    m_server.Post("/_control/reset", [this](const httplib::Request &, httplib::Response &res) { controlReset(res); });
}

// httplib handles requests on several threads, so the list is changed under m_mutex. Callers pass
// the entry without a time, which is added here.
void ApiServer::remember(const char *kind, Json entry)
{
    const std::lock_guard lock(m_mutex);
    // The first use of a kind, also after a reset, creates a null value, which is turned into an
    // empty array before its size is tested.
    Json &list = m_posted[kind];
    if (!list.is_array())
        list = Json::array();
    if (list.size() >= kMaxRemembered)
        list.erase(list.begin());
    entry["recu_le"] = now();
    list.push_back(std::move(entry));
}

// Registered through guarded like the mobile routes, so a probe without a valid token gets 401 and
// not this answer.
void ApiServer::health(const httplib::Request &, httplib::Response &res, const Json &)
{
    reply(res, 200, Json{{"status", "ok"}, {"service", "zentova-dev-server"}, {"time", now()}});
}

// Builds the profile from the token's claims alone. A claim that is absent or not a text becomes
// null, so the field is still present.
void ApiServer::me(const httplib::Request &req, httplib::Response &res, const Json &claims)
{
    auto claim = [&](const char *key) -> Json {
        const auto it = claims.find(key);
        return it != claims.end() && it->is_string() ? *it : Json(nullptr);
    };
    const Json username = claim("preferred_username");
    Json profile{{"@odata.context", "https://graph.microsoft.com/v1.0/$metadata#users/$entity"},
                 {"id", claim("sub")},
                 {"displayName", claim("name")},
                 {"mail", claim("email")},
                 {"userPrincipalName",
                  username.is_string() ? Json(username.get<std::string>() + "@zentova.example") : claim("email")},
                 {"jobTitle", claim("job_title")}};
    if (req.has_param("$select")) {
        const std::string select = req.get_param_value("$select");
        Json selected{{"@odata.context", profile["@odata.context"]}};
        // Walks the comma-separated names. For "id, mail" the first comma is at 2, which gives
        // "id" and start 3; then no comma is left, min gives the size 8, the trimmed field is
        // "mail", and start 9 ends the loop. Empty and unknown names are passed over.
        std::size_t start = 0;
        while (start <= select.size()) {
            const auto comma = std::min(select.find(',', start), select.size());
            const std::string field = trimmed(std::string_view(select).substr(start, comma - start));
            if (!field.empty() && field[0] != '@' && profile.contains(field))
                selected[field] = profile[field];
            start = comma + 1;
        }
        profile = std::move(selected);
    }
    reply(res, 200, profile);
}

void ApiServer::searchDossier(const httplib::Request &req, httplib::Response &res, const Json &)
{
    // The query as it arrived, for tests that check what a client sent.
    remember("dossier", Json{{"immatriculation", req.get_param_value("immatriculation")},
                             {"site", req.has_param("site") ? Json(req.get_param_value("site")) : Json(nullptr)}});
    // A plate without any ASCII letter or digit, such as "--", normalises to nothing and gets the
    // same 400 as an absent one. The site is recorded above but does not narrow the search.
    const std::string plate = DossierBook::normalisePlate(req.get_param_value("immatriculation"));
    if (plate.empty()) {
        fail(res, 400, "paramètre \"immatriculation\" manquant");
        return;
    }
    reply(res, 200, m_book.searchByPlate(plate));
}

// A limit of 0 or an offset beyond the last entry is valid and gives an empty list. Each failed
// sizeParam has already written its own 400.
void ApiServer::rounds(const httplib::Request &req, httplib::Response &res, const Json &)
{
    const auto limit = sizeParam(req, "limit", 200, 1000, res);
    if (!limit)
        return;
    const auto offset = sizeParam(req, "offset", 0, 1000000, res);
    if (!offset)
        return;
    reply(res, 200, Json{{"ok", true}, {"rows", m_book.rounds(*offset, *limit)}, {"error", nullptr}});
}

void ApiServer::dossierDetail(const httplib::Request &req, httplib::Response &res, const Json &)
{
    const std::string numero = req.matches[1];
    if (const auto row = m_book.row(numero)) {
        reply(res, 200, Json{{"ok", true}, {"row", *row}});
        return;
    }
    // Written with reply rather than fail because this answer also carries a null "row".
    reply(res, 404, Json{{"ok", false}, {"row", nullptr}, {"error", "Dossier introuvable : " + numero}});
}

void ApiServer::reorder(const httplib::Request &req, httplib::Response &res, const Json &claims)
{
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    // The elements are checked one by one because converting a non-text to std::string would throw
    // and end as a 500 instead of this 400. An empty list passes.
    const auto ordre = body->find("ordre");
    if (ordre == body->end() || !ordre->is_array()
        || !std::all_of(ordre->begin(), ordre->end(), [](const Json &v) { return v.is_string(); })) {
        fail(res, 400, "champ \"ordre\" attendu : une liste de numéros de dossier");
        return;
    }
    const auto numbers = ordre->get<std::vector<std::string>>();
    // Unknown numbers do not fail the request: the book moves those it knows and returns the rest.
    // "count" below is the length of the list that was sent, unknown and repeated numbers
    // included.
    const auto unknown = m_book.reorder(numbers);
    remember("reorder", Json{{"ordre", *ordre}, {"site", req.get_param_value("site")},
                             {"initiale", req.get_param_value("initiale")}, {"expert", claims.value("sub", "")}});
    reply(res, 200, Json{{"ok", true}, {"count", numbers.size()}, {"inconnus", unknown}});
}

void ApiServer::absent(const httplib::Request &req, httplib::Response &res, const Json &claims)
{
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    const auto dossier = textMember(*body, "dossier", res);
    if (!dossier)
        return;
    // Only a JSON boolean passes; 1 or the text "true" is refused.
    const auto flag = body->find("absent");
    if (flag == body->end() || !flag->is_boolean()) {
        fail(res, 400, "champ \"absent\" attendu : true ou false");
        return;
    }
    // The lookup and the change are one call under the book's lock, so a 404 means nothing was
    // changed, and the record below is written only for a change that was made.
    if (!m_book.setAbsent(*dossier, flag->get<bool>())) {
        fail(res, 404, "Dossier introuvable : " + *dossier);
        return;
    }
    remember("absent", Json{{"dossier", *dossier}, {"absent", *flag}, {"expert", claims.value("sub", "")}});
    reply(res, 200, Json{{"ok", true}, {"dossier", *dossier}, {"absent", *flag}});
}

void ApiServer::notification(const httplib::Request &req, httplib::Response &res, const Json &claims)
{
    const auto body = jsonObjectBody(req, res);
    if (!body)
        return;
    const auto dossier = textMember(*body, "dossier", res);
    if (!dossier)
        return;
    const auto site = textMember(*body, "site", res);
    if (!site)
        return;
    const auto initiale = textMember(*body, "initiale", res);
    if (!initiale)
        return;
    // The comment may be blank, but its key must be there and hold a text.
    const auto commentaire = textMember(*body, "commentaire", res, true);
    if (!commentaire)
        return;
    // Looked up after the fields are checked, so a malformed body gets 400 even when its dossier
    // is unknown.
    if (!m_book.contains(*dossier)) {
        fail(res, 404, "Dossier introuvable : " + *dossier);
        return;
    }
    // This record is the only effect of the route; tests read it back through /_control/state.
    remember("notification", Json{{"dossier", *dossier}, {"site", *site}, {"initiale", *initiale},
                                  {"commentaire", *commentaire}, {"expert", claims.value("sub", "")}});
    reply(res, 200, Json{{"ok", true}, {"message", "Notification envoyée pour le dossier " + *dossier}});
}

// Checks the token, streams the parts into an Upload, checks the form fields, decides on the files
// one by one, then records the result and answers. A planned fault acts at several of these
// points, which is why it is not applied in one place as in guarded.
void ApiServer::photos(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
{
    // The body is always read, so that the connection stays usable for the client's next request.
    auto drain = [&] {
        // Reading may change res, for instance to 413 for a body over the limit, so an answer
        // already written is saved and put back afterwards.
        const httplib::Response answer = res;
        if (req.is_multipart_form_data())
            reader([](const httplib::MultipartFormData &) { return true; }, [](const char *, std::size_t) { return true; });
        else
            reader([](const char *, std::size_t) { return true; });
        res = answer;
    };
    const auto claims = authorise(req, res);
    if (!claims) {
        drain();
        return;
    }
    const auto fault = m_faults.take("photos");
    if (!req.is_multipart_form_data()) {
        drain();
        fail(res, 400, "corps multipart/form-data attendu");
        return;
    }

    PhotoStore::Upload upload(m_photos);
    bool dropped = false;
    bool read = reader(
        [&](const httplib::MultipartFormData &part) {
            // The drop waits until a part begins, so the client loses its connection during the
            // upload. Returning false stops the reader. If no matching socket was found, dropped
            // stays false and the request ends as a 400 below.
            if (fault && fault->drop) {
                dropped = closeConnection(req);
                return false;
            }
            return upload.beginPart(part.name, part.filename);
        },
        [&](const char *data, std::size_t length) { return upload.append(data, length); });
    // finish stands before the && so that it runs even when reading failed.
    read = upload.finish() && read;
    if (dropped)
        return;
    if (!read) {
        // httplib sets 413 itself when the body passes kMaxBody; other failures are a malformed
        // form or a part the upload refused, whose error text is then passed on.
        if (res.status == 413)
            fail(res, 413, "corps de requête trop volumineux (64 Mio au plus)");
        else
            fail(res, 400, upload.error().empty() ? "corps multipart invalide" : "corps multipart refusé : " + upload.error());
        return;
    }
    // The delay comes after the body was read, so the client has sent everything and is waiting
    // for its answer.
    if (fault && fault->delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));

    auto field = [&](const char *name) {
        const auto it = upload.fields().find(name);
        return it == upload.fields().end() ? std::string() : trimmed(it->second);
    };
    const std::string site = field("site");
    const std::string dossier = field("dossier");
    // Both names are collected before answering, so a client that sent neither reads "site,
    // dossier" in one message.
    std::string missing;
    for (const auto &[name, value] : {std::pair{"site", site}, std::pair{"dossier", dossier}}) {
        if (value.empty())
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (!missing.empty()) {
        fail(res, 400, "champ manquant : " + missing);
        return;
    }
    if (upload.files().empty()) {
        fail(res, 400, "aucune photo reçue (parties \"photos\")");
        return;
    }
    // replaced means the fault supplies the answer. Photos are then stored only if the planned
    // status is a 2xx, with 200 assumed for a body alone: a planned 503 stores nothing, a planned
    // 201 does.
    const bool replaced = fault && (fault->status || fault->body);
    const bool store = !replaced || (fault->status.value_or(200) >= 200 && fault->status.value_or(200) < 300);

    Json results = Json::array();
    Json kept = Json::array();
    int accepted = 0;
    int refused = 0;
    for (const auto &file : upload.files()) {
        // An omitted file is not stored, counted or listed, so the client finds fewer results than
        // files it sent.
        if (fault && !fault->omitFile.empty() && file.sentName == fault->omitFile)
            continue;
        Json result{{"filename", file.sentName}, {"accepted", false}};
        std::string reason;
        if (fault && !fault->refuseFile.empty() && file.sentName == fault->refuseFile)
            reason = fault->refuseReason;
        else if (!file.isJpeg())
            reason = kJpegRefusal;
        else if (store && upload.keep(file, site, dossier, reason))
            result["accepted"] = true;
        if (result["accepted"].get<bool>()) {
            ++accepted;
            kept.push_back(file.sentName);
        } else {
            ++refused;
            // reason is still empty when store is false, because keep was not called for a file
            // that passed the JPEG check.
            result["reason"] = reason.empty() ? "non enregistré" : reason;
        }
        results.push_back(std::move(result));
    }
    const std::string uploadId = field("upload_id");
    Json entry{{"site", site}, {"dossier", dossier}, {"acceptes", kept}, {"refuses", refused}, {"expert", claims->value("sub", "")}};
    if (!uploadId.empty())
        entry["upload_id"] = uploadId;
    // Recorded before a planned answer takes over, so a test can see what was kept even when its
    // client received something else.
    remember("photos", std::move(entry));

    if (replaced && misbehave(*fault, req, res))
        return;
    // Only refusals without a single accepted file count as failure: 1 accepted and 2 refused
    // gives ok and 200, 0 and 2 gives not ok and 422. With 0 and 0, when the only file was
    // omitted, the answer is ok and 200.
    Json body{{"ok", accepted > 0 || refused == 0}, {"site", site}, {"dossier", dossier}};
    if (!uploadId.empty())
        body["upload_id"] = uploadId;
    body["accepted"] = accepted;
    body["results"] = std::move(results);
    reply(res, accepted == 0 && refused > 0 ? 422 : 200, body);
}

// Takes one fault or an array of them; a single value is wrapped in an array so that both go
// through the same loop.
void ApiServer::controlFaults(const httplib::Request &req, httplib::Response &res)
{
    const Json body = Json::parse(req.body, nullptr, false);
    const Json list = body.is_array() ? body : Json::array({body});
    // The whole list is parsed before the first fault is added, so one invalid description leaves
    // the plan as it was.
    std::vector<Fault> faults;
    for (const auto &description : list) {
        std::string error;
        auto fault = Fault::fromJson(description, error);
        if (!fault) {
            fail(res, 400, "panne invalide : " + error);
            return;
        }
        faults.push_back(std::move(*fault));
    }
    for (auto &fault : faults)
        m_faults.add(std::move(fault));
    reply(res, 200, Json{{"ok", true}, {"pending", m_faults.pending()}});
}

void ApiServer::controlState(httplib::Response &res)
{
    Json posted;
    {
        // Copied under the lock and serialised after it is released, so handlers that call
        // remember wait only for the copy.
        const std::lock_guard lock(m_mutex);
        posted = m_posted;
    }
    reply(res, 200, Json{{"ok", true},
                         {"posted", posted},
                         {"absences", m_book.absences()},
                         {"faults", m_faults.pending()},
                         {"data_dir", m_photos.root().string()},
                         {"in_flight", m_inFlight.load()}});
}

// Restores the faults, the book and the record of posts. m_photos is not touched, and a handler
// still running can add an entry after the reset.
void ApiServer::controlReset(httplib::Response &res)
{
    m_faults.clear();
    m_book.reset();
    {
        const std::lock_guard lock(m_mutex);
        m_posted = Json::object();
    }
    reply(res, 200, Json{{"ok", true}});
}
