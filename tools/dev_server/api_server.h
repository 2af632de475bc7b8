#pragma once

#include "dossier_book.h"
#include "fault_plan.h"
#include "photo_store.h"
#include "token_verifier.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The substitute organisation API: the mobile routes under /v1/mobile, the health probe /v1/phealth and
// the directory profile /v1.0/me, all behind bearer tokens of the identity provider; plus /_control for
// tests (planned faults, what was posted). Listens on 127.0.0.1 only.
class ApiServer {
public:
    using Json = nlohmann::ordered_json;

    struct Options {
        std::string issuer;
        std::filesystem::path dataDir;
        bool quiet = false;
    };

    static constexpr std::size_t kMaxBody = 64u * 1024u * 1024u;

    explicit ApiServer(Options options);

    // Binds 127.0.0.1:port (0 = any free port); returns the port, or -1.
    int bind(int port);
    // Serves until stop(); returns false when it could not.
    bool serve();
    void stop();

private:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &, const Json &claims)>;

    void addRoutes();
    httplib::Server::Handler guarded(const char *route, Handler handler);
    std::optional<Json> authorise(const httplib::Request &req, httplib::Response &res);
    // Applies the part of a fault that replaces the answer; true when the request is answered (or dropped).
    bool misbehave(const Fault &fault, const httplib::Request &req, httplib::Response &res);

    void health(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void me(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void searchDossier(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void rounds(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void dossierDetail(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void reorder(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void absent(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void notification(const httplib::Request &req, httplib::Response &res, const Json &claims);
    void photos(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);

    void controlFaults(const httplib::Request &req, httplib::Response &res);
    void controlState(httplib::Response &res);
    void controlReset(httplib::Response &res);

    void remember(const char *kind, Json entry);

    Options m_options;
    httplib::Server m_server;
    TokenVerifier m_tokens;
    DossierBook m_book;
    FaultPlan m_faults;
    PhotoStore m_photos;
    std::mutex m_mutex;
    Json m_posted; // what clients sent, per kind, oldest first
    // API requests being handled, also those whose client has given up (a planned delay): a test waits for
    // none before it reads what was posted.
    std::atomic<int> m_inFlight{0};
};
