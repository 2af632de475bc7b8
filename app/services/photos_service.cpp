/*
 * Sends photos as multipart POSTs and turns answers and errors into outcomes the screens can show.
 * uploadFile and uploadFilesBatch each wrap their single-shot sender in a callable and hand it to
 * sendWithRetries, which loads the settings, repeats failed attempts with pauses and renews the
 * token on 401 or 403. Each attempt goes through post(), which ties the request to one shared
 * canceller so that abortRequests() can end requests and pauses alike. The remaining functions
 * work on a status, a body or an exception alone and touch no shared state.
 */
#include "app/services/photos_service.h"

#include "app/services/api_defaults.h"
#include "app/services/app_context.h"
#include "app/services/http/http_agent.h"
#include "app/services/preference_keys.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_errors.h"
#include "app/utils/log.h"
#include "app/utils/text_format.h"
#include "platform/preference_store.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using Json = nlohmann::ordered_json;

namespace {

using TextFormat::lastComponent;

// Messages and statuses shared by the classifiers below. failureFromException recognises several
// of these texts by their opening words, so rewording one here means changing its list of prefixes
// too.
const UploadFailureInfo kSessionExpired{SessionExpiredException::kText, UploadStatus::failedRetryable};
const UploadFailureInfo kDossierNotFound{
    QStringLiteral("Dossier introuvable. Verifiez l’immatriculation."), UploadStatus::failedAction};
const UploadFailureInfo kServerTooSlow{
    QStringLiteral("Serveur trop lent. Reessayez plus tard."), UploadStatus::failedRetryable};
const UploadFailureInfo kValidation{
    QStringLiteral("Fichier refuse par le serveur (validation)."), UploadStatus::failedAction};
const UploadFailureInfo kTooManyRequests{
    QStringLiteral("Trop de requetes. Attendez puis relancez."), UploadStatus::failedRetryable};
const UploadFailureInfo kServerUnavailable{
    QStringLiteral("Serveur indisponible. Reessayez plus tard."), UploadStatus::failedRetryable};
const UploadFailureInfo kFtpDenied{
    QStringLiteral("Acces FTP refuse (droits). Contactez le support."), UploadStatus::failedAction};
const UploadFailureInfo kTimeout{
    QStringLiteral("Delai depasse. Reessayez plus tard."), UploadStatus::failedRetryable};
const UploadFailureInfo kNoConnection{
    QStringLiteral("Pas de connexion. Verifiez le reseau."), UploadStatus::failedRetryable};
const UploadFailureInfo kNetworkError{
    QStringLiteral("Erreur reseau. Reessayez plus tard."), UploadStatus::failedRetryable};
const UploadFailureInfo kFileMissing{
    QStringLiteral("Fichier introuvable. Reprenez la photo."), UploadStatus::failedAction};
const UploadFailureInfo kSendFailed{
    QStringLiteral("Erreur d’envoi. Reessayez plus tard."), UploadStatus::failedRetryable};
const UploadFailureInfo kRefusedWithoutReason{
    QStringLiteral("Fichier refuse par le serveur."), UploadStatus::failedAction};
const UploadFailureInfo kFtpFailed{
    QStringLiteral("Echec FTP. Reessayez plus tard."), UploadStatus::failedRetryable};
const QString kNoServerResult = QStringLiteral("Pas de resultat serveur.");
// A 2xx answer that is not JSON: a captive portal's login page, a proxy's notice. It says nothing of the
// files.
const UploadFailureInfo kInvalidAnswer{
    QStringLiteral("Réponse serveur invalide."), UploadStatus::failedRetryable};

// Counted in UTF-16 units of the decoded text, not in bytes; a longer body leaves only its length
// in the log.
constexpr qsizetype kBodyLogLimit = 2000;
// Once the headers are in, the rest of the answer may not stall longer than this.
constexpr std::chrono::milliseconds kBodyStallLimit{60000};

PhotosService::Timing &timingState()
{
    static PhotosService::Timing timing;
    return timing;
}

// Ends the photo requests in flight and the pauses between attempts (abortRequests()).
struct AbortState {
    // The flag stops retry loops at their next turn, while the canceller reaches only what is
    // waiting at that moment. Neither replaces the other.
    bool aborted = false;
    HttpCanceller canceller;
};

AbortState &abortState()
{
    static AbortState state;
    return state;
}

// Parsed JSON, or a discarded value when the text does not parse.
Json parseJson(const QString &text)
{
    // With exceptions turned off, a syntax error comes back as a discarded value, which callers
    // must test for before reading it.
    return Json::parse(text.toStdString(), nullptr, false);
}

// An answer's body as JSON: null when blank, a discarded value when it is not JSON (a captive portal's
// login page, a proxy's notice), which says nothing of the files.
Json parseAnswer(const QString &body)
{
    // The null given for a blank body is neither discarded nor an object, so a 2xx answer without
    // a body ends up judged by its status alone.
    return body.trimmed().isEmpty() ? Json() : parseJson(body);
}

// A JSON value as text the way the answer's readers take it: a text as such, null as empty, anything
// else in its JSON form.
QString jsonText(const Json &value)
{
    if (value.is_null() || value.is_discarded())
        return QString();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // The replace handler substitutes bytes that are not valid UTF-8, where the default one would
    // throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString memberText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? QString() : jsonText(*it);
}

bool isExactlyTrue(const Json &object, const char *key)
{
    // Only the JSON literal true counts: "true" as a text, the number 1 or a missing member all
    // read as not accepted.
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The per-file results of a parsed answer.
QList<UploadItem> resultsOf(const Json &answer)
{
    // An answer of another shape gives an empty list rather than an error, so callers cannot tell
    // it from an empty "results" array.
    QList<UploadItem> items;
    if (!answer.is_object())
        return items;
    const auto results = answer.find("results");
    if (results == answer.end() || !results->is_array())
        return items;
    for (const Json &entry : *results) {
        if (!entry.is_object())
            continue;
        UploadItem item;
        item.filename = memberText(entry, "filename").trimmed();
        item.accepted = isExactlyTrue(entry, "accepted");
        const QString reason = memberText(entry, "reason").trimmed();
        // A blank reason stays unset.
        if (!reason.isEmpty())
            item.reason = reason;
        items.append(item);
    }
    return items;
}

// type/subtype of a file name by its extension, lower case; "application/octet-stream" when unknown.
QString contentTypeOf(const QString &fileName)
{
    // MatchExtension judges by the name alone, so the file is neither opened nor required to exist
    // here.
    static const QMimeDatabase database;
    QString type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    if (type.isEmpty())
        type = QStringLiteral("application/octet-stream");
    const QStringList pieces = type.split(QLatin1Char('/'));
    const QString subtype = pieces.size() > 1 ? pieces.at(1) : QStringLiteral("octet-stream");
    return pieces.at(0).toLower() + QLatin1Char('/') + subtype.toLower();
}

// "site" first, then the caller's fields in their order; a later field of the same name replaces the
// earlier value in its place.
PhotosService::Fields mergeFields(PhotosService::Fields base, const PhotosService::Fields &extra)
{
    // For example, site=A merged with x=1, site=B, x=2 gives site=B, x=2: positions come from the
    // first appearance, values from the last.
    for (const auto &[key, value] : extra) {
        auto it = std::find_if(base.begin(), base.end(), [&key](const auto &f) { return f.first == key; });
        if (it != base.end())
            it->second = value;
        else
            base.append({key, value});
    }
    return base;
}

QString fieldsText(const PhotosService::Fields &fields)
{
    QStringList pairs;
    // Merging into an empty list collapses repeated names, so the log shows the value that will be
    // sent and not the ones it replaced.
    for (const auto &[key, value] : mergeFields({}, fields))
        pairs.append(key + QStringLiteral(": ") + value);
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Sends one POST and waits for the whole answer. The status line and headers must come within the
// response limit; after that the body may not stall longer than kBodyStallLimit.
QCoro::Task<HttpResponse> post(
    QUrl endpoint, QString token, PhotosService::Fields fields, QList<HttpFilePart> files, bool batch)
{
    // The token is copied here, not moved, because it is needed again after the answer to mask it
    // in the log.
    HttpRequest request
        = HttpRequest::post(std::move(endpoint), HttpBody::multipart(std::move(fields), std::move(files)), token);
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    request.responseLimit = PhotosService::timing().responseLimit;
    request.bodyStallLimit = kBodyStallLimit;
    // A redirect is an answer like any other: the bearer token never follows it.
    request.redirects = HttpRequest::Redirects::Answer;
    // All photo requests share this canceller, so one cancel() ends every one in flight.
    request.canceller = &abortState().canceller;

    PhotosService::_log(batch ? QStringLiteral("Envoi de la requete POST (batch)…")
                              : QStringLiteral("Envoi de la requête POST…"));
    QElapsedTimer stopwatch;
    stopwatch.start();
    HttpResponse response;
    try {
        // Only an abort changes type here; the other transport errors pass through as they are,
        // because sendWithRetries decides by their type whether to try again. An answer with an
        // error status is returned, not thrown.
        response = co_await HttpAgent::send(std::move(request));
    } catch (const HttpAbortedException &) {
        throw UploadAbortedException();
    }

    const QString ms = QString::number(stopwatch.elapsed());
    PhotosService::_log(batch ? QStringLiteral("Reponse recue en ") + ms + QStringLiteral(" ms")
                              : QStringLiteral("Réponse reçue en ") + ms + QStringLiteral(" ms"));
    PhotosService::_log(QStringLiteral(" → HTTP ") + QString::number(response.statusCode));
    const QString text = response.text();
    if (!text.isEmpty()) {
        PhotosService::_log(
            QStringLiteral(" → Body (") + QString::number(text.size()) + QStringLiteral(" chars)"));
        if (PhotosService::_looksLikeBase64(text) || text.size() > kBodyLogLimit) {
            PhotosService::_log(QStringLiteral(" → Body omitted (base64/large payload)"));
        } else {
            // A server that echoes the request must not put the token into the log.
            QString shown = text;
            // An empty search text would match at every position and fill the body with asterisks,
            // hence the test.
            if (!token.isEmpty())
                shown.replace(token, QStringLiteral("***"));
            PhotosService::_log(shown);
        }
    }
    co_return response;
}

void logRequestHeadAndFields(const PhotosService::Fields &fields)
{
    // The header is logged as a fixed text, so the token never gets here. The fields are the
    // caller's own, before "site" is merged in.
    PhotosService::_log(QStringLiteral(" → Authorization: Bearer ***"));
    if (!fields.isEmpty())
        PhotosService::_log(QStringLiteral(" → Champs additionnels : ") + fieldsText(fields));
}

// Timeouts, socket errors and protocol errors may pass with time. Anything else, such as a missing
// file or an abort, would end the same way again. The pointer must not be null, since rethrowing a
// null one is undefined.
bool isRetryableTransport(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTimeoutException &) {
        return true;
    } catch (const HttpSocketException &) {
        return true;
    } catch (const HttpProtocolException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

const char *SessionExpiredException::what() const noexcept
{
    // This opening, "Session expiree", is also one of the prefixes failureFromException looks for.
    return "Session expiree ou non autorisee. Reconnectez-vous.";
}

UploadAbortedException::UploadAbortedException()
    : AppException(QStringLiteral("Envoi interrompu : arrêt demandé."))
{
}

// Rethrowing is how the type behind an exception_ptr is found out; classes derived from this one
// match too. The pointer must hold an exception.
bool UploadAbortedException::matches(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UploadAbortedException &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool SessionExpiredException::matches(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        return true;
    } catch (...) {
        return false;
    }
}

void PhotosService::abortRequests()
{
    // The flag has to be up before cancel(): a coroutine resumed from inside that call may reach
    // the retry loop's check at once, and would start another request if it still read false.
    abortState().aborted = true;
    // Ending a request resumes its coroutine at once, which may end other waits too.
    abortState().canceller.cancel();
}

// Lowers the flag only; requests already ended stay ended. Until this is called after an abort,
// each new upload throws UploadAbortedException before its first attempt.
void PhotosService::allowRequests()
{
    abortState().aborted = false;
}

bool PhotosService::requestsAborted()
{
    return abortState().aborted;
}

void PhotosService::setTiming(Timing timing)
{
    // Timing is read again at each request and each pause, so a change also reaches uploads
    // already running, from their next step on.
    timingState() = timing;
}

PhotosService::Timing PhotosService::timing()
{
    return timingState();
}

void PhotosService::_log(const QString &text)
{
    Log::line(QStringLiteral("[PhotosService] ") + text);
}

QString PhotosService::_shortPath(const QString &path)
{
    // Windows paths separate with "\", ours with "/": the last segment either way.
    return lastComponent(path);
}

QString PhotosService::_normalizeBase(const QString &text)
{
    QString base = text.trimmed();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QUrl PhotosService::_ensurePhotosEndpoint(const QUrl &uri)
{
    // An empty path and "/" both become "/photos", and "/api/" becomes "/api/photos". A path
    // already ending in "/photos", with or without a final slash, is returned untouched, so the
    // setting may name either the base or the endpoint.
    QString path = uri.path();
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.endsWith(QLatin1String("/photos")))
        return uri;
    QUrl endpoint = uri;
    if (path.isEmpty() || path == QLatin1String("/"))
        endpoint.setPath(QStringLiteral("/photos"));
    else
        endpoint.setPath(path + QStringLiteral("/photos"));
    return endpoint;
}

PhotosService::Config PhotosService::_loadConfig()
{
    _log(QStringLiteral("Chargement de la configuration…"));
    PreferenceStore &preferences = AppContext::preferences();
    // The default address stands in only for an absent setting. One stored as blank stays blank
    // and is refused just below.
    const QString raw = preferences.getString(PrefKeys::apiUrl).value_or(ApiDefaults::baseUrl()).trimmed();
    const QUrl parsed(raw, QUrl::StrictMode);
    // Only an absolute http(s) address can receive the photos (and the bearer token).
    const auto usable = [](const QUrl &url) {
        return url.isValid() && !url.host().isEmpty()
            && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    };
    if (!usable(parsed))
        throw AppException(QStringLiteral("URL API invalide (Paramètres)."));
    // The slash is removed from the text, so the result is parsed and checked a second time before
    // a request is built on it.
    const QUrl base(_normalizeBase(parsed.toString()), QUrl::StrictMode);
    if (!usable(base))
        throw AppException(QStringLiteral("URL API invalide (Paramètres)."));
    const QUrl endpoint = _ensurePhotosEndpoint(base);

    const QString region = preferences.getString(PrefKeys::region).value_or(QString()).trimmed();
    // The region is required because it is sent as the "site" field of each upload.
    if (region.isEmpty())
        throw AppException(QStringLiteral("Plaque de rattachement manquante (Paramètres)."));
    _log(QStringLiteral("Config OK"));
    // The address may carry user information; its password is kept out of the log.
    _log(QStringLiteral(" → Endpoint : ") + endpoint.toString(QUrl::RemovePassword));
    _log(QStringLiteral(" → Plaque   : ") + region);
    return Config{endpoint, region};
}

// Parameters are taken by value because the coroutine's frame must own them across the co_await;
// references could outlive the caller's variables.
QCoro::Task<HttpResponse> PhotosService::_uploadOnce(
    QString token, Config config, Fields fields, QString file)
{
    // Checked at each attempt, so a file that disappears during a pause ends the upload instead of
    // being retried. failureFromException finds this case by the words "Fichier introuvable",
    // which must therefore stay in the message.
    if (!QFileInfo(file).isFile())
        throw AppException(QStringLiteral("Fichier introuvable: ") + file);
    const QString name = lastComponent(file);
    const qint64 size = QFileInfo(file).size();
    const QString contentType = contentTypeOf(name);
    _log(QStringLiteral("Préparation upload"));
    _log(QStringLiteral(" → Fichier : ") + name);
    _log(QStringLiteral(" → Taille  : ") + QString::number(size) + QStringLiteral(" octets"));
    _log(QStringLiteral(" → MIME    : ") + contentType);
    const QString trimmed = token.trimmed();
    logRequestHeadAndFields(fields);
    // "site" serves as the base of the merge, so it comes first in the body, and a caller's field
    // of that name overrides the configured value.
    Fields all = mergeFields({{QStringLiteral("site"), config.plaque}}, fields);
    QList<HttpFilePart> parts{HttpFilePart{QStringLiteral("photos"), name, file, contentType}};
    co_return co_await post(config.endpoint, trimmed, std::move(all), std::move(parts), false);
}

QCoro::Task<HttpResponse> PhotosService::_uploadBatchOnce(
    QString token, Config config, Fields fields, QStringList files)
{
    if (files.isEmpty())
        throw AppException(QStringLiteral("Aucun fichier a envoyer"));
    // One missing file fails the batch before anything is sent; the others are not sent without
    // it.
    for (const QString &file : files)
        if (!QFileInfo(file).isFile())
            throw AppException(QStringLiteral("Fichier introuvable: ") + file);
    _log(QStringLiteral("Preparation upload batch"));
    _log(QStringLiteral(" → Fichiers : ") + QString::number(files.size()));
    const QString trimmed = token.trimmed();
    logRequestHeadAndFields(fields);
    QList<HttpFilePart> parts;
    for (const QString &file : files) {
        const QString name = lastComponent(file);
        // The parts share one field name and keep the order of the list. The server sees just the
        // last path component, so two files of the same name in different folders look alike in
        // its results.
        parts.append(HttpFilePart{QStringLiteral("photos"), name, file, contentTypeOf(name)});
    }
    Fields all = mergeFields({{QStringLiteral("site"), config.plaque}}, fields);
    co_return co_await post(config.endpoint, trimmed, std::move(all), std::move(parts), true);
}

int PhotosService::pauseMs(int attempt, bool longer)
{
    // The pause grows with the attempt: 3000 to 3599 ms after the first, 6000 to 6599 ms after the
    // second, and 2000 ms more when longer is set. The random part keeps several devices from
    // coming back at the same moment.
    return attempt * 3000 + int(QRandomGenerator::global()->bounded(600)) + (longer ? 2000 : 0);
}

// Runs "once" until an answer is final, the error is not worth repeating or the attempts are used
// up. Settings are loaded a single time, outside the try, so a bad configuration reaches the
// caller at once and a change made during the pauses has no effect on this upload. With retry off
// there is one attempt, though a refused token can still be renewed.
QCoro::Task<HttpResponse> PhotosService::sendWithRetries(QString accessToken, bool retry,
    QString attemptLabel, QString finalFailure, TokenRefresh onRefresh,
    std::function<QCoro::Task<HttpResponse>(QString token, Config config)> once)
{
    QString token = accessToken.trimmed();
    if (token.isEmpty())
        throw AppException(QStringLiteral("Access token manquant"));
    const Config config = _loadConfig();
    const int attempts = retry ? kMaxAttempts : 1;
    // Counted over the whole upload, not per attempt, which bounds the loop even though a renewal
    // does not use up an attempt.
    int refreshes = 0;
    std::optional<HttpResponse> last;
    QString lastError;

    int attempt = 1;
    while (attempt <= attempts) {
        // Tested at the top of each turn, so it also catches an abort that came during a pause or
        // a token refresh.
        if (abortState().aborted)
            throw UploadAbortedException();
        _log(QStringLiteral("--- Upload ") + attemptLabel + QStringLiteral(" : tentative ")
            + QString::number(attempt) + QLatin1Char('/') + QString::number(attempts)
            + QStringLiteral(" ---"));
        // A co_await is not allowed inside a catch handler, so the error is kept here and the
        // pause happens after the try block.
        std::exception_ptr failure;
        int pause = 0;
        try {
            HttpResponse response = co_await once(token, config);
            const int status = response.statusCode;
            // A 2xx answer ends the loop whatever its per-file results say; reading those is up to
            // the caller, through summarizeUploadResponse or batchOutcome.
            if (response.isSuccess())
                co_return response;
            // Once the renewals are spent, a further 401 or 403 falls through to the tests below
            // like any other status.
            if ((status == 401 || status == 403) && refreshes < kMaxRefreshes) {
                ++refreshes;
                _log(QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(" -> refresh token (")
                    + QString::number(refreshes) + QLatin1Char('/') + QString::number(kMaxRefreshes)
                    + QLatin1Char(')'));
                std::optional<QString> fresh;
                // Without a callback "fresh" stays empty and the session counts as expired. A
                // transport error thrown by the callback lands in the handler below and is retried
                // like one from the upload itself.
                if (onRefresh)
                    fresh = co_await onRefresh();
                if (!fresh || fresh->trimmed().isEmpty())
                    throw SessionExpiredException();
                token = fresh->trimmed();
                continue; // the same attempt again, at once
            }
            last = response;
            const bool more = retry && attempt < attempts;
            // These statuses speak of a passing state of the server: a timeout, too many requests
            // or a 5xx. On the last attempt "more" is false, so the answer is returned as it is,
            // for the caller to classify.
            if (more && (status == 408 || status == 429 || (status >= 500 && status <= 599))) {
                pause = pauseMs(attempt, false);
                _log(QStringLiteral("HTTP ") + QString::number(status)
                    + QStringLiteral(" retryable -> attente ") + QString::number(pause)
                    + QStringLiteral(" ms"));
            } else if (more && _isRetryableBody(response.text())) {
                pause = pauseMs(attempt, true);
                _log(QStringLiteral("Retryable body detected -> attente ") + QString::number(pause)
                    + QStringLiteral(" ms"));
            } else {
                co_return response;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The original exception is rethrown rather than wrapped, because failureFromException
            // tells a timeout from a lost connection by its type.
            if (SessionExpiredException::matches(failure) || !retry || attempt >= attempts
                || !isRetryableTransport(failure))
                std::rethrow_exception(failure);
            lastError = failureText(failure);
            pause = pauseMs(attempt, false);
            _log(QStringLiteral("Erreur retryable (") + lastError + QStringLiteral(") -> attente ")
                + QString::number(pause) + QStringLiteral(" ms"));
        }
        // The scale shortens or stretches the pause: 3200 ms at 0.5 gives 1600 ms, and at 0 the
        // wait lasts only until the event loop's next turn.
        const auto scaled = std::chrono::milliseconds(qint64(std::llround(pause * timing().pauseScale)));
        QTimer pauseTimer;
        pauseTimer.setSingleShot(true);
        // An abort restarts the timer at zero instead of stopping it, since a stopped timer would
        // never fire and the coroutine would wait forever. The check at the top of the loop then
        // throws. As the timer is also the connection's context, the connection goes away with it
        // at the end of the turn.
        QObject::connect(&abortState().canceller, &HttpCanceller::cancelled, &pauseTimer,
            [&pauseTimer] { pauseTimer.start(0); });
        pauseTimer.start(scaled);
        co_await qCoro(pauseTimer).waitForTimeout();
        ++attempt;
    }
    if (last)
        co_return *last;
    throw AppException(finalFailure + lastError);
}

QCoro::Task<HttpResponse> PhotosService::uploadFile(
    QString accessToken, Fields fields, QString file, TokenRefresh onRefresh, bool retry)
{
    const QString shortName = _shortPath(file);
    // The lambda holds its own copies, because it is called again at each attempt and lives in the
    // retry coroutine's frame.
    auto once
        = [fields, file](QString token, Config config) { return _uploadOnce(token, config, fields, file); };
    co_return co_await sendWithRetries(accessToken, retry, shortName,
        QStringLiteral("Upload échoué: ") + shortName + QStringLiteral(". Dernière erreur: "), onRefresh,
        std::move(once));
}

QCoro::Task<HttpResponse> PhotosService::uploadFilesBatch(
    QString accessToken, Fields fields, QStringList files, TokenRefresh onRefresh, bool retry)
{
    auto once = [fields, files](
                    QString token, Config config) { return _uploadBatchOnce(token, config, fields, files); };
    co_return co_await sendWithRetries(accessToken, retry, QStringLiteral("batch"),
        QStringLiteral("Upload batch echoue. Derniere erreur: "), onRefresh, std::move(once));
}

bool PhotosService::_isRetryableBody(const QString &body)
{
    // Refused items are read in order and the first telling reason decides. The permission test
    // comes first, so "FTP upload failed: 550" is final, while "FTP upload failed: timeout" is
    // worth another try.
    for (const UploadItem &item : parseUploadResults(body)) {
        if (item.accepted)
            continue;
        const QString reason = item.reason.value_or(QString()).toLower();
        if (reason.contains(QLatin1String("550")) || reason.contains(QLatin1String("permission denied")))
            return false;
        if (reason.contains(QLatin1String("ftp upload failed")))
            return true;
    }
    return false;
}

bool PhotosService::_looksLikeBase64(const QString &text)
{
    const QString t = text.trimmed();
    // Short texts are never taken for base64, as an ordinary word or a short identifier would fit
    // the pattern below.
    if (t.size() < 200)
        return false;
    if (t.contains(QLatin1String("data:image")) || t.contains(QLatin1String("base64,")))
        return true;
    // White space is allowed for encoders that wrap their lines. A long text of nothing but
    // letters, digits and spaces matches as well, and is then left out of the log.
    static const QRegularExpression onlyBase64(QStringLiteral("^[A-Za-z0-9+/=\\s]+$"));
    return onlyBase64.match(t).hasMatch();
}

// --- Reading answers and failures ---

bool PhotosService::_containsFtpPermissionDenied(const QString &text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("550")) || lower.contains(QLatin1String("permission denied"));
}

UploadFailureInfo PhotosService::failureFromResponse(const QString &body, int status)
{
    // The status decides first and the body is read only for what remains: a 500 whose body
    // mentions "550" is an unavailable server, a 400 with the same body an FTP refusal.
    if (status == 401 || status == 403)
        return kSessionExpired;
    if (status == 404)
        return kDossierNotFound;
    if (status == 408)
        return kServerTooSlow;
    if (status == 422)
        return kValidation;
    if (status == 429)
        return kTooManyRequests;
    if (status >= 500 && status <= 599)
        return kServerUnavailable;
    if (_containsFtpPermissionDenied(body))
        return kFtpDenied;
    return {QStringLiteral("Erreur d’envoi (HTTP ") + QString::number(status) + QStringLiteral(")."),
        UploadStatus::failedRetryable};
}

UploadFailureInfo PhotosService::failureFromException(const std::exception &error)
{
    // Rethrown through a pointer to the original object would slice it: classify on the reference.
    if (dynamic_cast<const SessionExpiredException *>(&error))
        return kSessionExpired;
    QString untouched;
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        untouched = app->text();
    else
        untouched = QString::fromUtf8(error.what());

    QString t = untouched;
    static const QString prefix = QStringLiteral("Exception: ");
    if (t.startsWith(prefix))
        t.remove(0, prefix.size());
    t = t.trimmed();
    // Messages opening with known words are already written for the user and are returned as they
    // stand, only trimmed and without "Exception: ". This comes before the tests on the transport
    // types, so such a wording wins over the general text of a timeout or a lost connection.
    const auto startsWithAny = [&t](std::initializer_list<const char *> prefixes) {
        for (const char *p : prefixes)
            if (t.startsWith(QLatin1String(p)))
                return true;
        return false;
    };
    if (t.startsWith(QLatin1String("Session expiree")))
        return {t, UploadStatus::failedRetryable};
    if (startsWithAny({"Dossier introuvable", "Acces FTP refuse", "Fichier refuse"}))
        return {t, UploadStatus::failedAction};
    if (startsWithAny({"Serveur", "Trop de requetes"}))
        return {t, UploadStatus::failedRetryable};
    if (dynamic_cast<const HttpTimeoutException *>(&error))
        return kTimeout;
    if (dynamic_cast<const HttpSocketException *>(&error))
        return kNoConnection;
    if (dynamic_cast<const HttpProtocolException *>(&error))
        return kNetworkError;
    // Must stay ahead of the FTP test: the message contains the file's path, and a photo named
    // "IMG_550.jpg" would otherwise be reported as an FTP refusal.
    if (untouched.toLower().contains(QLatin1String("fichier introuvable")))
        return kFileMissing;
    if (_containsFtpPermissionDenied(untouched))
        return kFtpDenied;
    return kSendFailed;
}

// Catching by reference keeps the object's real type, which the dynamic_casts of the other
// overload depend on. Something thrown that is no std::exception gets the general message. The
// pointer must not be null.
UploadFailureInfo PhotosService::failureFromException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureFromException(e);
    } catch (...) {
        return kSendFailed;
    }
}

UploadFailureInfo PhotosService::failureFromReason(const std::optional<QString> &reason)
{
    const QString r = reason.value_or(QString()).trimmed();
    if (r.isEmpty())
        return kRefusedWithoutReason;
    // Comes before the general FTP test because a reason may satisfy both, and a denied permission
    // needs the user or the support to act, not another try.
    if (_containsFtpPermissionDenied(r))
        return kFtpDenied;
    const QString lower = r.toLower();
    if (lower.contains(QLatin1String("ftp upload failed")))
        return kFtpFailed;
    if (lower.contains(QLatin1String("validation")) || r.contains(QLatin1String("422")))
        return kValidation;
    return {QStringLiteral("Fichier refuse: ") + r, UploadStatus::failedAction};
}

// Reads a count leniently: 12, 12.9 and " 12 " all give 12. A boolean, null, an array, an object
// or a text that is no whole number gives nothing, which callers treat like an absent count.
std::optional<qint64> PhotosService::_asInt(const Json &value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // An unsigned value above the signed range is capped; a plain conversion would turn it
            // into a negative count.
            return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                         : qint64(u);
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (std::isnan(d))
            return std::nullopt;
        // Beyond the integer range the count saturates rather than overflow.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// Expects an object with a "results" array, which _summarizeUploadBody has checked; at() would
// throw without the member.
UploadSummary PhotosService::_summarizeResults(const Json &answer, int status)
{
    int kept = 0;
    bool rejection = false;
    for (const Json &entry : answer.at("results")) {
        if (!entry.is_object())
            continue;
        if (isExactlyTrue(entry, "accepted"))
            ++kept;
        else
            rejection = true;
    }
    std::optional<qint64> accepted;
    if (const auto it = answer.find("accepted"); it != answer.end())
        accepted = _asInt(*it);
    // The server's own count takes precedence over the tally. Two accepted entries with
    // "accepted": 0 are therefore no success, and neither is an empty "results" without a count,
    // while a single refused entry spoils the whole whatever the count.
    const qint64 count = accepted.value_or(kept);
    return UploadSummary{status >= 200 && status <= 299 && !rejection && count > 0};
}

UploadSummary PhotosService::_summarizeUploadBody(const QString &body, int status)
{
    const Json answer = parseAnswer(body);
    // Text that is not JSON fails even under a 2xx status.
    if (status == 422 || answer.is_discarded())
        return UploadSummary{false};
    if (answer.is_object()) {
        const auto results = answer.find("results");
        if (results != answer.end() && results->is_array())
            return _summarizeResults(answer, status);
    }
    // Without a "results" array the status alone decides; an "accepted" count standing by itself
    // is not looked at here.
    return UploadSummary{status >= 200 && status <= 299};
}

UploadSummary PhotosService::summarizeUploadResponse(const HttpResponse &response)
{
    return _summarizeUploadBody(response.text(), response.statusCode);
}

QList<UploadItem> PhotosService::parseUploadResults(const QString &body)
{
    return resultsOf(parseAnswer(body));
}

// Groups indexes into "sizes", in their order, without looking ahead to fill gaps. With a limit of
// 10, the sizes 4, 5, 3, 20, 1 give [0, 1], [2], [3], [4]: a file over the limit travels alone
// rather than being dropped. No sizes give no batches.
QList<QList<int>> PhotosService::splitBySize(const QList<qint64> &sizes, qint64 limit)
{
    QList<QList<int>> batches;
    QList<int> current;
    qint64 total = 0;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // A negative size counts as zero, so it cannot make room for others in the total.
        const qint64 size = std::max<qint64>(sizes.at(i), 0);
        if (!current.isEmpty() && total + size > limit) {
            batches.append(current);
            current.clear();
            total = 0;
        }
        current.append(int(i));
        total += size;
    }
    if (!current.isEmpty())
        batches.append(current);
    return batches;
}

// Gives either a batchFailure with no file entries, or one entry for each distinct name sent.
// Callers must look at batchFailure first, as an empty file list does not mean that nothing went
// wrong.
BatchOutcome PhotosService::batchOutcome(int status, const QString &body, const QStringList &sentNames)
{
    BatchOutcome outcome;
    if (status < 200 || status > 299) {
        outcome.batchFailure = failureFromResponse(body, status);
        return outcome;
    }
    const Json answer = parseAnswer(body);
    if (answer.is_discarded()) {
        outcome.batchFailure = kInvalidAnswer;
        return outcome;
    }
    // Results are matched by name, so files sharing one cannot be told apart and get a single
    // entry between them.
    QStringList names;
    for (const QString &name : sentNames)
        if (!names.contains(name))
            names.append(name);
    const QList<UploadItem> items = resultsOf(answer);
    // Without per-file results, a count of kept files below the number sent leaves unknown which were kept:
    // none is taken for sent.
    bool allKept = true;
    if (items.isEmpty() && answer.is_object()) {
        if (const auto it = answer.find("accepted"); it != answer.end()) {
            const std::optional<qint64> accepted = _asInt(*it);
            // With three files sent, "accepted": 2 marks none as sent and "accepted": 3 marks all.
            // An absent or unreadable count leaves the 2xx status to speak for the batch. The
            // comparison uses the full list, repeated names included.
            allKept = !accepted || *accepted >= sentNames.size();
        }
    }
    const UploadFailureInfo noResult{kNoServerResult, UploadStatus::failedRetryable};
    for (const QString &name : names) {
        BatchOutcome::File file{name, false, {}};
        // The first result of a name decides; results naming files outside the batch are ignored.
        const auto it = std::find_if(
            items.begin(), items.end(), [&name](const UploadItem &item) { return item.filename == name; });
        // When there are no items "it" is the end iterator, so the conditional takes allKept and
        // never dereferences it. Otherwise a name needs a result of its own that says accepted;
        // one the server passed over becomes a retryable failure, not a success.
        if (items.isEmpty() ? allKept : it != items.end() && it->accepted)
            file.sent = true;
        else if (it != items.end())
            file.failure = failureFromReason(it->reason);
        else
            file.failure = noResult;
        outcome.files.append(file);
    }
    return outcome;
}
