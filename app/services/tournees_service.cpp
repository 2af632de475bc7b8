/*
 * Reads the list of stops and the detail of a dossier from an HTTP API, and posts a new stop order
 * or an absence flag. Each request takes its base address and query from the stored preferences,
 * and a missing base address or blank token throws before anything is sent. The list answer is
 * parsed on a background worker into stops and raw rows, and adopting it replaces the shared row
 * cache. A detail is answered from that cache when it has the dossier, and over the network
 * otherwise. The posts leave the cache as it is.
 */
#include "app/services/tournees_service.h"

#include "app/services/app_context.h"
#include "app/services/http/http_agent.h"
#include "app/services/preference_keys.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/log.h"
#include "platform/preference_store.h"

#include <QHash>
#include <QRegularExpression>
#include <QThreadPool>

#include <utility>

namespace {

using Json = TourneesService::Json;

// Read when a request is built, so a change applies to later requests and not to one already under
// way.
std::chrono::milliseconds g_timeLimit = TourneesService::kDefaultTimeLimit;

// The raw row of each stop of the last list, by dossier number; lives for the whole run.
QHash<QString, Json> &_rowCacheByMission()
{
    static QHash<QString, Json> cache;
    return cache;
}

// Null means the key is missing; a key holding JSON null gives a valid pointer to that null.
// find() on a value that is not an object also ends in null. The pointer aims into `row`, so it
// must not outlive it or be used after the row is moved.
const Json *member(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

// The value of the first key that is present and not null (an empty text still wins).
const Json *firstPresent(const Json &row, const char *key, const char *fallbackKey)
{
    // With "Immat" null and "immat" set, the second value is returned; with "Immat" an empty text,
    // that empty text is. The result can still be null, or point to a JSON null, when the fallback
    // has nothing either.
    const Json *value = member(row, key);
    if (value == nullptr || value->is_null())
        value = member(row, fallbackKey);
    return value;
}

// A missing key and a JSON null both end up as no text, so callers need not tell them apart.
std::optional<QString> textOf(const Json *value)
{
    return value == nullptr ? std::nullopt : TourneesService::_asStr(*value);
}

QString trimmedText(const Json *value)
{
    return textOf(value).value_or(QString()).trimmed();
}

// Tests for empty and not for blank: a text of spaces would pass as a value, so callers trim or
// join first.
std::optional<QString> noneWhenEmpty(QString text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

std::optional<QDateTime> dateOf(const Json &row, const char *key)
{
    const Json *value = member(row, key);
    return value == nullptr ? std::nullopt : TourneesService::_asDate(*value);
}

// A raw value as the mapping's log shows it: a text as it is, anything else as JSON (missing as null).
QString rawForLog(const Json &row, const char *key)
{
    const Json *value = member(row, key);
    if (value == nullptr)
        return QStringLiteral("null");
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    // The replace handler puts a substitute character for invalid UTF-8, where the default handler
    // would throw; logging a bad row must not make the whole list fail.
    return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Logs the names of all the row's keys but the values of a few only, enough to see under which
// name the number may have arrived.
void logRowWithoutNumber(const Json &row, const QString &place, const QString &postcode)
{
    QStringList keys;
    for (auto it = row.begin(); it != row.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    const auto quoted = [](const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); };
    Log::line(
        QStringLiteral("⚠️ [TOURNEES][MAPPING] Row sans Numero_Mission => item ignoré par défaut."));
    Log::line(QStringLiteral("   keys: [") + keys.join(QStringLiteral(", ")) + QLatin1Char(']'));
    Log::line(QStringLiteral("   extrait: nom=") + quoted(place) + QStringLiteral(" cp=") + quoted(postcode)
        + QStringLiteral(" rdv=") + quoted(rawForLog(row, "DateRDV_Expertise")) + QStringLiteral(" siret=")
        + quoted(rawForLog(row, "Siret")));
}

Json parseBody(const HttpResponse &response)
{
    const std::string text = response.text().trimmed().toStdString();
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &e) {
        // Turned into AppException so that callers meet the same exception type as for a bad
        // status. An empty body takes this path too, since it is not valid JSON.
        throw AppException(QString::fromUtf8(e.what()));
    }
}

// The caller decides what is accepted: the reads insist on exactly 200, because they need a body,
// while the posts take whatever isSuccess() does.
void requireStatus(const HttpResponse &response, bool accepted)
{
    if (!accepted)
        throw AppException(QStringLiteral("HTTP ") + QString::number(response.statusCode)
            + QStringLiteral(": ") + response.text());
}

// Throws when the base address or the token is missing, before a request exists. The posts carry
// the same context query as the reads, limit and offset included.
HttpRequest jsonPost(const QStringList &segments, const Json &body, const QString &accessToken)
{
    const QString base = TourneesService::_baseUrlOrThrow();
    HttpRequest request = TourneesService::_ctxRequest(
        "POST", TourneesService::_uri(base, segments, TourneesService::_ctxQuery()), accessToken);
    // The Content-Type travels in the request's headers, once.
    request.body = HttpBody::data(
        QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)), QByteArray());
    return request;
}

// Takes the request by value so that it lives in the coroutine's frame across the suspension. The
// HTTP status alone decides; the answer's body is used only in the error text.
QCoro::Task<> sendExpectingSuccess(HttpRequest request)
{
    const HttpResponse response = co_await HttpAgent::send(std::move(request));
    requireStatus(response, response.isSuccess());
}

} // namespace

void TourneesService::setTimeLimit(std::chrono::milliseconds limit)
{
    g_timeLimit = limit;
}
std::chrono::milliseconds TourneesService::timeLimit()
{
    return g_timeLimit;
}

// After this, details come from the network until another list is adopted.
void TourneesService::clearRowCache()
{
    _rowCacheByMission().clear();
}

QCoro::Task<QList<DossierStop>> TourneesService::fetchTournees(QString accessToken)
{
    const QString base = _baseUrlOrThrow();
    const QStringList path{QStringLiteral("tournees")};
    HttpRequest request = _ctxRequest("GET", _uri(base, path, _ctxQuery()), accessToken);
    const HttpResponse response = co_await HttpAgent::send(std::move(request));
    requireStatus(response, response.statusCode == 200);
    // The job holds its own copy of the response, and readStopList leaves the row cache alone, so
    // the parsing can run on the worker. The cache is replaced only after the await, once the
    // whole list has been read.
    auto read = [response] { return readStopList(response.text().trimmed().toUtf8()); };
    StopList list = co_await Background::run(std::move(read));
    co_return adoptStopList(std::move(list));
}

QList<DossierStop> TourneesService::adoptStopList(StopList list)
{
    // The whole table is replaced, not merged: a dossier absent from the new list loses its cached
    // row.
    QHash<QString, Json> previous = std::exchange(_rowCacheByMission(), std::move(list.rows));
    // Freeing thousands of parsed rows costs a frame: the worker does it.
    auto release = [previous = std::move(previous)]() mutable { previous.clear(); };
    QThreadPool::globalInstance()->start(std::move(release));
    // A member of a local object is not moved implicitly on return, so without std::move the list
    // would be copied.
    return std::move(list.stops);
}

// Returns the stops in the order of the answer, with the raw row of each under its dossier number.
// Any structural error throws, so the caller gets a complete list or none.
TourneesService::StopList TourneesService::readStopList(const QByteArray &utf8)
{
    Json document;
    try {
        document = Json::parse(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    } catch (const Json::parse_error &e) {
        throw AppException(QString::fromUtf8(e.what()));
    }
    if (!document.is_object())
        throw AppException(QStringLiteral("Réponse API invalide (expected JSON object)."));
    const Json *ok = member(document, "ok");
    // Only the JSON boolean true passes; the text "true" or the number 1 is refused like a missing
    // key.
    if (ok == nullptr || *ok != Json(true)) {
        const Json *error = member(document, "error");
        const std::optional<QString> reason = error == nullptr ? std::nullopt : _asStr(*error);
        throw AppException(QStringLiteral("API: ok=false (")
            + reason.value_or(QStringLiteral("erreur inconnue")) + QLatin1Char(')'));
    }
    // Not const, because the loop moves the rows out of the document instead of copying them.
    Json *rows = nullptr;
    if (auto it = document.find("rows"); it != document.end() && it->is_array())
        rows = &*it;
    if (rows == nullptr)
        throw AppException(QStringLiteral("Réponse API invalide (rows manquant)."));

    // Built aside and adopted at the end, so that a list that fails half-way leaves the last good cache.
    StopList list;
    list.rows.reserve(qsizetype(rows->size()));
    list.stops.reserve(qsizetype(rows->size()));
    for (Json &row : *rows) {
        // One row that is not an object fails the whole list, whereas a row without a number is
        // merely skipped below.
        if (!row.is_object())
            throw AppException(QStringLiteral("Réponse API invalide (expected JSON object)."));
        DossierStop stop = _stopFromHydrateRow(row);
        if (stop.dossier.isEmpty())
            continue;
        // The order matters: the stop is read from the row before the row is moved away, and its
        // number serves as key before the stop itself is moved. If a number comes twice, both
        // stops stay in the list but the cache keeps the later row.
        list.rows.insert(stop.dossier, std::move(row));
        list.stops.append(std::move(stop));
    }
    return list;
}

// The cache is looked up with the number exactly as given, and its keys are trimmed. A hit needs
// neither a token nor a configured base address, since it returns before either is read.
QCoro::Task<DossierDetail> TourneesService::fetchDossierDetail(QString accessToken, QString dossier)
{
    if (const auto it = _rowCacheByMission().constFind(dossier); it != _rowCacheByMission().constEnd())
        co_return DossierDetail::fromHydrateRow(*it);

    const QString base = _baseUrlOrThrow();
    const QStringList path{QStringLiteral("dossiers"), dossier};
    HttpRequest request = _ctxRequest("GET", _uri(base, path, _ctxQuery()), accessToken);
    const HttpResponse response = co_await HttpAgent::send(std::move(request));
    requireStatus(response, response.statusCode == 200);
    const Json document = parseBody(response);
    if (document.is_object()) {
        const Json *ok = member(document, "ok");
        const Json *row = member(document, "row");
        if (ok != nullptr && *ok == Json(true) && row != nullptr && row->is_object())
            co_return DossierDetail::fromHydrateRow(*row);
        // Also accepts an answer that is the row itself, without the "ok" and "row" envelope,
        // recognised by either of these two keys.
        if (document.contains("Numero_Mission") || document.contains("Immat"))
            co_return DossierDetail::fromHydrateRow(document);
    }
    throw AppException(QStringLiteral("Réponse API invalide (dossier detail)."));
}

QCoro::Task<> TourneesService::reorderStops(QStringList dossiers, QString accessToken)
{
    Json body = Json::object();
    // Set before the loop so that an empty list still sends {"ordre":[]}; otherwise the key would
    // be missing. Two dossiers A and B give {"ordre":["A","B"]}, in the caller's order.
    body["ordre"] = Json::array();
    for (const QString &dossier : std::as_const(dossiers))
        body["ordre"].push_back(dossier.toStdString());
    HttpRequest request
        = jsonPost(QStringList{QStringLiteral("tournees"), QStringLiteral("reorder")}, body, accessToken);
    co_await sendExpectingSuccess(std::move(request));
}

QCoro::Task<> TourneesService::setAbsent(bool absent, QString accessToken, QString dossier)
{
    Json body = Json::object();
    body["dossier"] = dossier.toStdString();
    body["absent"] = absent;
    HttpRequest request
        = jsonPost(QStringList{QStringLiteral("tournees"), QStringLiteral("absent")}, body, accessToken);
    co_await sendExpectingSuccess(std::move(request));
}

// Reads the preference on every call, so a changed address is used by the next request. One
// trailing slash is removed, no more.
QString TourneesService::_baseUrlOrThrow()
{
    QString base = AppContext::preferences().getString(PrefKeys::apiUrl).value_or(QString()).trimmed();
    if (base.isEmpty())
        throw AppException(QStringLiteral("API non configurée : api_url manquant (Paramètres)."));
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Asks for a single window, 200 rows from offset 0; nothing here requests a following one. Blank
// site or initials are left out rather than sent as empty filters.
HttpFields TourneesService::_ctxQuery()
{
    PreferenceStore &preferences = AppContext::preferences();
    HttpFields query{
        {QStringLiteral("limit"), QStringLiteral("200")}, {QStringLiteral("offset"), QStringLiteral("0")}};
    const QString site = preferences.getString(PrefKeys::region).value_or(QString()).trimmed();
    if (!site.isEmpty())
        query.append({QStringLiteral("site"), site});
    const QString initiale = preferences.getString(PrefKeys::initiales).value_or(QString()).trimmed();
    if (!initiale.isEmpty())
        query.append({QStringLiteral("initiale"), initiale});
    return query;
}

QUrl TourneesService::_uri(const QString &base, const QStringList &pathSegments, const HttpFields &query)
{
    QUrl url = HttpUrl::build(QUrl(base), pathSegments);
    if (query.isEmpty())
        return url;
    // A form query: each name and value percent-encoded, a blank written as "+".
    QByteArray encoded;
    for (const auto &[name, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        // Encoding comes first, so a real "+" is already "%2B" when blanks become "+", and the two
        // stay distinct: "a b+c" gives "a+b%2Bc".
        encoded += QUrl::toPercentEncoding(name).replace("%20", "+") + '='
            + QUrl::toPercentEncoding(value).replace("%20", "+");
    }
    // The text is already encoded and plain ASCII. TolerantMode keeps its %XX sequences as they
    // are, where DecodedMode would encode each "%" again.
    url.setQuery(QString::fromLatin1(encoded), QUrl::TolerantMode);
    return url;
}

HttpRequest TourneesService::_ctxRequest(
    const QByteArray &method, const QUrl &url, const QString &accessToken)
{
    const QString token = accessToken.trimmed();
    if (token.isEmpty())
        throw AppException(QStringLiteral("Non connecté : access token manquant."));
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.bearer = token;
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    // The same limit is set twice, for the response and for a stalled body.
    request.responseLimit = timeLimit();
    request.bodyStallLimit = timeLimit();
    return request;
}

// Keys are tried under several spellings. A row without a usable number is logged and returned
// with an empty dossier, which readStopList takes as the sign to skip it.
DossierStop TourneesService::_stopFromHydrateRow(const Json &row)
{
    DossierStop stop;
    // The first of the number keys whose text is not blank (read one at a time: most rows have the first).
    for (const char *key : {"Numero_Mission", "numero_mission", "dossier", "mission", "NumeroMission"}) {
        if (const std::optional<QString> number = _firstNonEmpty({textOf(member(row, key))})) {
            stop.dossier = *number;
            break;
        }
    }
    stop.immat = noneWhenEmpty(trimmedText(firstPresent(row, "Immat", "immat")));
    // Upper-cased so that "annule" and "ANNULE" both count as cancelled; a stop without a state
    // compares unequal and is not cancelled.
    stop.etat = noneWhenEmpty(trimmedText(firstPresent(row, "Code_Etat", "code_etat")).toUpper());
    stop.annule = stop.etat == QStringLiteral("ANNULE");
    // Moves on when a date is unreadable as well as when it is missing, so a malformed first key
    // does not hide a good second one.
    for (const char *key : {"DateRDV_Expertise", "rdv_expertise", "date_rdv_expertise"}) {
        stop.rdv = dateOf(row, key);
        if (stop.rdv)
            break;
    }
    const QString place = trimmedText(firstPresent(row, "nom", "Nom"));
    const QString postcode = trimmedText(firstPresent(row, "code_postal", "cp"));
    stop.adresse = _joinNonEmpty({place, postcode}, QStringLiteral(", "));
    if (stop.dossier.isEmpty())
        logRowWithoutNumber(row, place, postcode);
    return stop;
}

// Reads one spelling per field, unlike the stop mapping. Fields copied straight from `text` keep
// their blanks and may be empty texts; those that go through the joining and choosing helpers are
// trimmed, and absent when nothing is left.
DossierDetail DossierDetail::fromHydrateRow(const Json &row)
{
    const auto text = [&row](const char *key) { return textOf(member(row, key)); };
    DossierDetail detail;
    detail.dossier = text("Numero_Mission").value_or(QString());
    detail.immat = text("Immat");
    detail.vehicule = noneWhenEmpty(
        TourneesService::_joinNonEmpty({text("Marque"), text("Modele")}, QStringLiteral(" ")));
    detail.compagnie = TourneesService::_firstNonEmpty({text("Mandant"), text("Compagnie")});
    detail.dateSinistre = dateOf(row, "Date_Sinistre");
    detail.dateEad = dateOf(row, "DateEAD");
    if (text("Nature_Evenement").value_or(QString()).trimmed().toLower().contains(QStringLiteral("glace")))
        detail.brisDeGlace = true;
    detail.choc = text("Choc_Declare");
    detail.lieuExpertise = text("Lieu_Expertise");
    detail.montantReparationTtc = text("Montant_Reparation_TTC");
    detail.procedureVe = text("Procedure_VE");
    if (text("Code_Etat").value_or(QString()).trimmed().toUpper() == QStringLiteral("ANNULE"))
        detail.alertes = {QStringLiteral("Dossier annulé")};

    const std::optional<QString> ville = text("Lese_Ville");
    // Joined first with a blank so that postcode and town count as one part of the address: "12
    // rue X", nothing, "33000" and "Bordeaux" give "12 rue X, 33000 Bordeaux".
    const QString cpVille = TourneesService::_joinNonEmpty({text("Lese_CP"), ville}, QStringLiteral(" "));
    detail.assure.nom = text("Lese_Nom");
    detail.assure.ville = ville;
    detail.assure.adresse = noneWhenEmpty(TourneesService::_joinNonEmpty(
        {text("Lese_Adresse1"), text("Lese_Adresse2"), cpVille}, QStringLiteral(", ")));

    const Json *lieu = member(row, "Lieu_RV");
    detail.reparateur.nom = text("Nom_Reparateur");
    detail.reparateur.adresse = noneWhenEmpty(TourneesService::_joinNonEmpty(
        {lieu == nullptr ? std::nullopt : TourneesService::_decodeBufferLike(*lieu), text("CP_Reparateur")},
        QStringLiteral(" — ")));
    return detail;
}

DossierDetail DossierDetail::withAbsent(bool value) const
{
    DossierDetail copy = *this;
    copy.absent = value;
    return copy;
}

// Gives none for null only; an empty text stays an empty text. Integers, arrays and objects are
// written as JSON, so a postcode sent as the number 75001 reads "75001".
std::optional<QString> TourneesService::_asStr(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return std::nullopt;
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_float: {
        // The shortest text that reads back as the same number; a whole number keeps its ".0".
        QString number = QString::fromStdString(value.dump());
        // An exponent form such as "1e+20" is left alone, and the "n" test spares "null", which
        // dump() writes for a number that is not finite.
        if (!number.contains(QLatin1Char('.')) && !number.contains(QLatin1Char('e'))
            && !number.contains(QLatin1Char('n')))
            number += QStringLiteral(".0");
        return number;
    }
    default:
        return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

// Accepts a date alone or with a time, seconds, fraction and zone each optional, and returns local
// time. Text that does not match the pattern as a whole gives none instead of a partial date.
std::optional<QDateTime> TourneesService::_asDate(const Json &value)
{
    const QString text = _asStr(value).value_or(QString()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression grammar(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|z|[+-]\d{2}(?::\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A group that took no part in the match reads as 0, so a date without a time becomes
    // midnight.
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QStringView fraction = match.capturedView(7);
    int milliseconds = 0; // from the fraction's first three digits: ".5" is 500 ms
    // Missing digits count as 0 and those past the third are dropped without rounding: ".1239"
    // gives 123.
    for (qsizetype i = 0; i < 3; ++i)
        milliseconds = milliseconds * 10 + (i < fraction.size() ? fraction[i].digitValue() : 0);
    const QTime time(number(4), number(5), number(6), milliseconds);
    // The pattern checks digits only; this refuses values such as month 13 or 25:00.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QStringView zone = match.capturedView(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    int offsetSeconds = 0;
    // A single character is "Z" or "z" and keeps offset 0. For "-05:30" the hours are 5 and the
    // minutes 30, giving -(18000 + 1800) = -19800 seconds; "+02" has no minutes and gives 7200.
    if (zone.size() > 1) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.size() > 3 ? zone.mid(4, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toLocalTime();
}

// Blank texts are passed over like missing ones, and the chosen text comes back trimmed.
std::optional<QString> TourneesService::_firstNonEmpty(const QList<std::optional<QString>> &values)
{
    for (const std::optional<QString> &value : values)
        if (value && _isNonEmpty(*value))
            return value->trimmed();
    return std::nullopt;
}

QString TourneesService::_joinNonEmpty(const QList<std::optional<QString>> &values, const QString &separator)
{
    QStringList parts;
    for (const std::optional<QString> &value : values) {
        const QString part = value.value_or(QString()).trimmed();
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(separator);
}

// Takes a plain text, or an object such as {"type":"Buffer","data":[80,97,114,105,115]}, which
// gives "Paris". Each number is one code point, not a byte of a longer sequence, so 233 gives "é".
// A single unusable entry voids the whole value, and a blank result counts as none.
std::optional<QString> TourneesService::_decodeBufferLike(const Json &value)
{
    if (value.is_string())
        return noneWhenEmpty(QString::fromStdString(value.get_ref<const std::string &>()).trimmed());
    if (!value.is_object())
        return std::nullopt;
    const Json *type = member(value, "type");
    const Json *data = member(value, "data");
    if (type == nullptr || *type != Json("Buffer") || data == nullptr || !data->is_array())
        return std::nullopt;
    QString text;
    for (const Json &code : *data) {
        if (!code.is_number_integer())
            return std::nullopt;
        const qint64 unit = code.get<qint64>();
        // A code point that is no character (a surrogate half, or past the last plane) has no text.
        if (unit < 0 || unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF))
            return std::nullopt;
        const char32_t codePoint = char32_t(unit);
        text += QString::fromUcs4(&codePoint, 1);
    }
    return noneWhenEmpty(text.trimmed());
}

bool TourneesService::_isNonEmpty(const QString &text)
{
    return !text.trimmed().isEmpty();
}
