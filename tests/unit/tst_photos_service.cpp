// The photo upload client against a scripted server: configuration, the multipart body, retries with
// their pauses, token refreshes, transport failures, failures that stop at once, and the log.

#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_errors.h"
#include "app/utils/log.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/isolated_home.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_task.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The text is distinctive so that cleanup() can search the log lines for it after a test and prove
// that the token was not written there.
const QString kToken = QStringLiteral("tok-SECRET-4711");

using Answer = ScriptedHttpServer::Answer;

// The default body is small and carries no "results", so a row that uses it is decided by its
// status alone. Rows that test the body pass their own.
Answer answer(int status, QByteArray body = R"({"ok":true})")
{
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

Answer dropped()
{
    Answer a;
    a.drop = true;
    return a;
}

// The server keeps the request without answering, so the call ends through the client's answer
// limit, which init() sets to 400 ms.
Answer silent()
{
    Answer a;
    a.silent = true;
    return a;
}

// What one call gave: the response, or the failure's type and message.
struct Outcome {
    // Empty when the call threw; failureType then holds "session" or "app".
    std::optional<HttpResponse> response;
    QString failureType;
    QString failure;
};

// Drives the coroutine to its end and turns the two expected exception families into data, so a
// table row can compare a status and a failure in the same way. Other exception types are not
// caught here and leave through the caller. The concrete type within the "app" family is lost,
// which is why tests about exact types call waitTask() directly.
Outcome run(QCoro::Task<HttpResponse> task)
{
    Outcome outcome;
    try {
        outcome.response = waitTask(std::move(task));
    } catch (const SessionExpiredException &e) {
        outcome.failureType = QStringLiteral("session");
        outcome.failure = e.text();
    } catch (const AppException &e) {
        outcome.failureType = QStringLiteral("app");
        outcome.failure = e.message();
    }
    return outcome;
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test function and each
// data row. The store, platform and log sink therefore last for the whole run, while the server,
// log and refresh state start afresh for a row. Members are destroyed in reverse order, so their
// declaration order matters: the folder outlives the store, and the list of lines outlives the
// sink that appends to it.
class TestPhotosService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owned here; m_platform holds just the raw pointer taken in initTestCase().
    std::unique_ptr<JsonPreferenceStore> m_prefs;
    PlatformRegistry m_platform;
    std::unique_ptr<ScriptedHttpServer> m_server;
    QStringList m_log;
    std::unique_ptr<ScopedLogSink> m_sink;
    // Results for the refresh callback, consumed from the front; an empty optional stands for a
    // refresh that yields no token.
    QList<std::optional<QString>> m_refreshAnswers;
    int m_refreshCalls = 0;

    // Writes a fixture and returns its path. A name used twice is overwritten, since WriteOnly
    // truncates. The content need not be a real image: the tests expect image/jpeg for "AAAA" in a
    // .jpg file. A failed write aborts the whole run, because later assertions would mean nothing.
    QString photo(const QString &name, const QByteArray &content = "JPEGDATA")
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture");
        return path;
    }

    // Builds the callback that the service calls after a 401 or 403. The lambda captures this, so
    // the test object must outlive the call that received it.
    PhotosService::TokenRefresh refresher()
    {
        return [this]() -> QCoro::Task<std::optional<QString>> {
            ++m_refreshCalls;
            // With no answer left the callback behaves like a refresh that found no token, so an
            // unexpected extra call shows up as an expired session as well as in m_refreshCalls.
            co_return m_refreshAnswers.isEmpty() ? std::nullopt : m_refreshAnswers.takeFirst();
        };
    }

    // The pattern may match anywhere in a line. Parentheses and other special characters must be
    // escaped by the caller, or they are read as regular expression syntax.
    QStringList logMatching(const QString &pattern) const
    {
        const QRegularExpression re(pattern);
        QStringList lines;
        for (const QString &line : m_log)
            if (re.match(line).hasMatch())
                lines.append(line);
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_prefs = std::make_unique<JsonPreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        m_platform.preferences = m_prefs.get();
        AppContext::setPlatform(&m_platform);
        // The callback appends to m_log without filtering, so whatever reaches the sink during a
        // test is also subject to the checks in cleanup().
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_log.append(line); });
    }

    void init()
    {
        // A new server has its own base address, so the URL preference below must be written again
        // each time. This also restores what an earlier row changed.
        m_server = std::make_unique<ScriptedHttpServer>();
        // The trailing slash is deliberate input: the multipart test expects /v1/mobile/photos,
        // with no doubled slash.
        m_prefs->setString(PrefKeys::apiUrl, m_server->base() + QStringLiteral("/v1/mobile/"));
        // The blanks around the region must be trimmed by the service; the tests expect the field
        // "site" to be exactly "idf".
        m_prefs->setString(PrefKeys::region, QStringLiteral(" idf "));
        // The first value scales the real pauses and the second limits the wait for an answer. A
        // 3000 ms pause lasts about 3 ms, while the log still gives the unscaled figure that
        // retries() checks.
        PhotosService::setTiming({0.001, std::chrono::milliseconds(400)});
        // Cleared after the setup above, so that lines logged by the setup itself are not counted
        // by a test.
        m_log.clear();
        m_refreshAnswers.clear();
        m_refreshCalls = 0;
    }

    void cleanup()
    {
        // Applies to every test: no captured line may hold the first token or a refreshed one
        // ("tok-NEW" covers both tok-NEW1 and tok-NEW2), and each must carry the service's prefix.
        // A new log line that prints a header or body unmasked fails here.
        for (const QString &line : std::as_const(m_log)) {
            QVERIFY2(!line.contains(kToken) && !line.contains(QStringLiteral("tok-NEW")), qPrintable(line));
            QVERIFY2(line.startsWith(QStringLiteral("[PhotosService] ")), qPrintable(line));
        }
    }

    void multipartBodyInOrder()
    {
        const QStringList files{photo(QStringLiteral("Keltrix.20240315143005.D1.jpg"), "AAAA"),
            photo(QStringLiteral("scan.PNG"), "BB"), photo(QStringLiteral("notes.zzq"), "C")};
        // The blank before the token and the repeated "dossier" key are the edge cases: the header
        // must hold the trimmed token, and one "dossier" part must be sent with the later value,
        // D2.
        const Outcome out = run(PhotosService::uploadFilesBatch(QStringLiteral(" ") + kToken,
            {{QStringLiteral("dossier"), QStringLiteral("D1")},
                {QStringLiteral("upload_id"), QStringLiteral("u1")},
                {QStringLiteral("dossier"), QStringLiteral("D2")}},
            files, refresher(), true));
        QVERIFY(out.response);
        // No script was set, so this 200 is the scripted server's default answer.
        QCOMPARE(out.response->statusCode, 200);
        QCOMPARE(m_server->requests.size(), 1);
        const auto &request = m_server->requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/mobile/photos"));
        QCOMPARE(request.headers.value("authorization"), "Bearer " + kToken.toUtf8());
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        // Each part is flattened to name|filename|type|content, so one comparison covers both the
        // order and the details of the parts. A plain field has neither filename nor type, which
        // gives "site|||idf".
        QStringList order;
        for (const auto &part : request.parts)
            order.append(QString::fromUtf8(
                part.name + '|' + part.filename + '|' + part.contentType + '|' + part.content));
        // The region comes first, then the caller's fields, then the files in the order given. The
        // type follows the extension whatever its case (scan.PNG is image/png), and an unknown
        // extension falls back to application/octet-stream. The extra parentheses keep the commas
        // within the braces from splitting the macro's arguments.
        QCOMPARE(order,
            (QStringList{"site|||idf", "dossier|||D2", "upload_id|||u1",
                "photos|Keltrix.20240315143005.D1.jpg|image/jpeg|AAAA", "photos|scan.PNG|image/png|BB",
                "photos|notes.zzq|application/octet-stream|C"}));
        QCOMPARE(logMatching(QStringLiteral("Champs additionnels")),
            QStringList{"[PhotosService]  → Champs additionnels : {dossier: D2, upload_id: u1}"});
        QVERIFY(m_log.contains(QStringLiteral("[PhotosService]  → Endpoint : ") + m_server->base()
            + QStringLiteral("/v1/mobile/photos")));
        QVERIFY(m_log.contains(QStringLiteral("[PhotosService]  → Plaque   : idf")));
        QVERIFY(m_log.contains(QStringLiteral("[PhotosService]  → Authorization: Bearer ***")));
        QVERIFY(m_log.contains(QStringLiteral("[PhotosService]  → Fichiers : 3")));
    }

    void singleFileRequest()
    {
        const QString file = photo(QStringLiteral("Keltrix.20240315143005.D1.jpg"), QByteArray(1234, 'x'));
        // An empty refresh callback is accepted here, as a 200 gives no reason to call it.
        const Outcome out = run(PhotosService::uploadFile(
            kToken, {{QStringLiteral("dossier"), QStringLiteral("D1")}}, file, {}, false));
        QVERIFY(out.response);
        const auto &request = m_server->requests.first();
        QCOMPARE(request.fileNames(), QList<QByteArray>{"Keltrix.20240315143005.D1.jpg"});
        QCOMPARE(request.field("site"), QByteArray("idf"));
        QCOMPARE(request.parts.last().content.size(), 1234);
        // These are compared as whole lines, so wording and spacing both count. With retry off the
        // total number of attempts is 1, hence "1/1".
        for (const char *line :
            {"[PhotosService] --- Upload Keltrix.20240315143005.D1.jpg : tentative 1/1 ---",
                "[PhotosService]  → Taille  : 1234 octets", "[PhotosService]  → MIME    : image/jpeg",
                "[PhotosService]  → HTTP 200"})
            QVERIFY2(m_log.contains(QString::fromUtf8(line)), line);
    }

    // Statuses, bodies and transport failures with retry on: which requests are made, which pauses logged.
    void retries_data()
    {
        QTest::addColumn<QList<Answer>>("script");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("result"); // final status, or the failure's type
        QTest::addColumn<QStringList>("pauses"); // "kind:low" per logged pause

        // The bodies are numbered 1 to 6 so that the result shows which of the identical statuses
        // was handed back.
        QList<Answer> six503;
        for (int i = 1; i <= 6; ++i)
            six503.append(answer(503, QByteArray::number(i)));
        // The pause after attempt n starts at n * 3000 ms: 3000, 6000, up to 15000 after the
        // fifth. No pause follows the sixth, as no attempt is left.
        QTest::newRow("six 503: five growing pauses, sixth answer returned")
            << six503 << true << 6 << "503 body 6"
            << QStringList{
                   "HTTP 503:3000", "HTTP 503:6000", "HTTP 503:9000", "HTTP 503:12000", "HTTP 503:15000"};
        QTest::newRow("retry off: one request") << six503 << false << 1 << "503 body 1" << QStringList{};
        // The pause depends on the attempt number and not on the status: 408 on attempt 1 gives
        // 3000, 429 on attempt 2 gives 6000.
        QTest::newRow("408 and 429 then success") << QList<Answer>{answer(408), answer(429),
            answer(201)} << true << 3 << "201" << QStringList{"HTTP 408:3000", "HTTP 429:6000"};
        // The 200 behind the 400 is bait: a client that retried would return it and make two
        // requests.
        QTest::newRow("400 is returned at once")
            << QList<Answer>{answer(400), answer(200)} << true << 1 << "400" << QStringList{};
        const QByteArray ftp
            = R"({"results":[{"filename":"a.jpg","accepted":false,"reason":"FTP Upload Failed"}]})";
        // The same status as the row above is retried here because of the reason in its body. The
        // pause adds 2000 ms to the usual 3000 for attempt 1, giving 5000.
        QTest::newRow("retryable body: longer pause")
            << QList<Answer>{answer(400, ftp), answer(200)} << true << 2 << "200" << QStringList{"body:5000"};
        // The number 550 in the reason overrides the retryable wording, so the 400 comes back at
        // once. The next row checks the same for "Permission denied".
        QTest::newRow("retryable body naming 550: returned") << QList<Answer>{
            answer(400, R"({"results":[{"accepted":false,"reason":"ftp upload failed 550"}]})"),
            answer(200)} << true << 1 << "400" << QStringList{};
        QTest::newRow("retryable body naming permission denied: returned")
            << QList<Answer>{answer(
                   400, R"({"results":[{"reason":"ftp upload failed: Permission denied"}]})")}
            << true << 1 << "400" << QStringList{};
        // A new connection closed mid-body is the caller's to retry: the HTTP client resends by itself only
        // on a kept-alive connection that the server had closed while it was idle.
        QTest::newRow("connection closed mid-body") << QList<Answer>{dropped(), answer(200)} << true << 2
                                                    << "200" << QStringList{"error:3000"};
        // With no attempt left a transport failure has no response to return, so it must surface
        // as an exception, unlike a 503.
        QTest::newRow("closed connection with retry off is raised")
            << QList<Answer>{dropped(), answer(200)} << false << 1 << "app" << QStringList{};
        // The first request reaches the server and counts, then the 400 ms limit ends the wait.
        // This is handled as a transport error, with the pause of attempt 1.
        QTest::newRow("server that never answers")
            << QList<Answer>{silent(), answer(200)} << true << 2 << "200" << QStringList{"error:3000"};
        // Five timeouts use up attempts 1 to 5. The sixth gets an answer, and that answer is
        // returned even though its status is retryable; the earlier errors are not raised.
        QTest::newRow("a 503 on the last attempt is returned")
            << QList<Answer>{silent(), silent(), silent(), silent(), silent(), answer(503, "last")} << true
            << 6 << "503 body last"
            << QStringList{"error:3000", "error:6000", "error:9000", "error:12000", "error:15000"};
    }
    void retries()
    {
        QFETCH(QList<Answer>, script);
        QFETCH(bool, retry);
        QFETCH(int, requests);
        QFETCH(QString, result);
        QFETCH(QStringList, pauses);
        m_server->script = script;
        const Outcome out
            = run(PhotosService::uploadFilesBatch(kToken, {{QStringLiteral("dossier"), QStringLiteral("D")}},
                {photo(QStringLiteral("a.jpg"))}, refresher(), retry));
        // Starts as the failure type and is replaced by the status when there is a response. The
        // body is added for 503 alone, which is where the rows need to tell answers apart.
        QString got = out.failureType;
        if (out.response) {
            got = QString::number(out.response->statusCode);
            if (out.response->statusCode == 503)
                got += QStringLiteral(" body ") + QString::fromUtf8(out.response->body);
        }
        QCOMPARE(got, result);
        QCOMPARE(m_server->requests.size(), requests);
        // None of these failures may ask for a new token; that is reserved for 401 and 403.
        QCOMPARE(m_refreshCalls, 0);

        // Exactly one of groups 1 to 3 is filled and tells the cause: an HTTP status, a retryable
        // body or a transport error. Group 4 is the pause in milliseconds.
        const QRegularExpression pause(
            QStringLiteral("^\\[PhotosService\\] (?:(HTTP \\d+) retryable|(Retryable body) detected|(Erreur "
                           "retryable) \\(.*\\)) -> attente (\\d+) ms$"));
        QStringList seen;
        for (const QString &line : std::as_const(m_log)) {
            const auto m = pause.match(line);
            if (!m.hasMatch())
                continue;
            const int ms = m.captured(4).toInt();
            // Each matched pause belongs to one failed attempt, so the number already seen plus
            // one is the attempt that failed.
            const int attempt = seen.size() + 1;
            const bool body = !m.captured(2).isEmpty();
            // The pause may exceed its base by up to 599 ms. A 429 on attempt 2 gives a base of
            // 6000, so 6000 to 6599 passes; a retryable body on attempt 1 gives 5000 to 5599. The
            // base, not the measured value, goes into "seen", which keeps the comparison with the
            // table exact.
            const int low = attempt * 3000 + (body ? 2000 : 0);
            QVERIFY2(ms >= low && ms <= low + 599, qPrintable(line));
            seen.append((body                             ? QStringLiteral("body")
                                : m.captured(3).isEmpty() ? m.captured(1)
                                                          : QStringLiteral("error"))
                + QLatin1Char(':') + QString::number(low));
        }
        QCOMPARE(seen, pauses);
        const int attempts = retry ? 6 : 1;
        // Every attempt logs its own start, and a pause lies between two attempts, so there is one
        // more start than pauses. The total in the line must be 6 with retry on and 1 with it off.
        QCOMPARE(logMatching(QStringLiteral("--- Upload batch : tentative \\d/%1 ---").arg(attempts)).size(),
            pauses.size() + 1);
    }

    // 401 and 403 ask the caller for a new token: at most twice per call, without using up an attempt.
    void refreshes_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QStringList>("newTokens"); // "" for a refresh that yields nothing
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("bearers");
        QTest::addColumn<QStringList>("attempts");
        // The blanks around the new token must not reach the header. Both requests log 1/6,
        // because the refresh repeats the same attempt.
        QTest::newRow("401 then success with the new token")
            << QList<int>{401, 200} << QStringList{" tok-NEW1 "} << true << "200"
            << QStringList{kToken, "tok-NEW1"} << QStringList{"1/6", "1/6"};
        // After two refreshes the third refusal is returned as an ordinary response, not raised as
        // an expired session. The final 200 must stay unused.
        QTest::newRow("three 401: the third answer comes back")
            << QList<int>{401, 403, 401, 200} << QStringList{"tok-NEW1", "tok-NEW2"} << true << "401"
            << QStringList{kToken, "tok-NEW1", "tok-NEW2"} << QStringList{"1/6", "1/6", "1/6"};
        QTest::newRow("refresh yields nothing: session expired")
            << QList<int>{401, 200} << QStringList{""} << true << "session" << QStringList{kToken}
            << QStringList{"1/6"};
        // Blanks reach the service as a present value, unlike the empty string above, and must
        // still be treated as no token.
        QTest::newRow("refresh yields blanks: session expired")
            << QList<int>{403} << QStringList{"  "} << false << "session" << QStringList{kToken}
            << QStringList{"1/1"};
        QTest::newRow("refresh with retry off")
            << QList<int>{401, 200} << QStringList{"tok-NEW1"} << false << "200"
            << QStringList{kToken, "tok-NEW1"} << QStringList{"1/1", "1/1"};
        // The 503 moves the call on to attempt 2; the 401 then repeats attempt 2 with the new
        // token. The old token is thus seen twice.
        QTest::newRow("a refresh after a retried 503 keeps the attempt")
            << QList<int>{503, 401, 200} << QStringList{"tok-NEW1"} << true << "200"
            << QStringList{kToken, kToken, "tok-NEW1"} << QStringList{"1/6", "2/6", "2/6"};
    }
    void refreshes()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QStringList, newTokens);
        QFETCH(bool, retry);
        QFETCH(QString, result);
        QFETCH(QStringList, bearers);
        QFETCH(QStringList, attempts);
        for (int status : statuses)
            m_server->script.append(answer(status));
        // An empty string in the table becomes an empty optional, while "  " is passed on as it
        // is.
        for (const QString &token : newTokens)
            m_refreshAnswers.append(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        const QString file = photo(QStringLiteral("a.jpg"));
        const Outcome out = run(PhotosService::uploadFile(kToken, {}, file, refresher(), retry));
        QCOMPARE(out.response ? QString::number(out.response->statusCode) : out.failureType, result);
        if (result == QLatin1String("session"))
            QCOMPARE(out.failure, QStringLiteral("Session expiree ou non autorisee. Reconnectez-vous."));
        QStringList seen;
        // mid(7) cuts off "Bearer " with its blank, leaving the token to compare.
        for (const auto &request : std::as_const(m_server->requests))
            seen.append(QString::fromUtf8(request.headers.value("authorization").mid(7)));
        QCOMPARE(seen, bearers);
        // Every prepared answer was used and none was asked for beyond them, which also proves the
        // limit of two refreshes.
        QCOMPARE(m_refreshCalls, newTokens.size());
        QStringList attemptLog;
        // Such a line ends in "tentative 1/6 ---", so the second field from the end is the "1/6".
        for (const QString &line : logMatching(QStringLiteral("tentative")))
            attemptLog.append(line.section(QLatin1Char(' '), -2, -2));
        QCOMPARE(attemptLog, attempts);
        QCOMPARE(logMatching(QStringLiteral("-> refresh token \\(\\d/2\\)")).size(), newTokens.size());
        // A refresh is followed by the next request without a logged pause; the row that begins
        // with 503 has the one pause of its retry.
        QCOMPARE(logMatching(QStringLiteral("attente")).size(), statuses.first() == 503 ? 1 : 0);
    }

    void failuresBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank token") << "token"
                                     << "Access token manquant";
        QTest::newRow("missing file") << "single"
                                      << "Fichier introuvable: %1/nope.jpg";
        QTest::newRow("missing second file of a batch") << "batch"
                                                        << "Fichier introuvable: %1/nope.jpg";
        QTest::newRow("empty batch") << "empty"
                                     << "Aucun fichier a envoyer";
        QTest::newRow("region missing") << "region"
                                        << "Plaque de rattachement manquante (Paramètres).";
        QTest::newRow("api url without a host") << "url"
                                                << "URL API invalide (Paramètres).";
        QTest::newRow("api url that does not parse") << "url2"
                                                     << "URL API invalide (Paramètres).";
    }
    // Retry is on in every case, yet no request and no pause may follow: these errors cannot be
    // cured by another attempt. The changed preferences are put back by init() before the next
    // row.
    void failuresBeforeAnyRequest()
    {
        QFETCH(QString, case_);
        QFETCH(QString, message);
        const QString ok = photo(QStringLiteral("ok.jpg"));
        const QString missing = m_dir.filePath(QStringLiteral("nope.jpg"));
        if (case_ == QLatin1String("region"))
            m_prefs->setString(PrefKeys::region, QStringLiteral("  "));
        if (case_ == QLatin1String("url"))
            m_prefs->setString(PrefKeys::apiUrl, QStringLiteral("v1/mobile"));
        // The bracket of the IPv6 address is never closed, so the URL cannot be parsed at all; the
        // case above parses but has no host.
        if (case_ == QLatin1String("url2"))
            m_prefs->setString(PrefKeys::apiUrl, QStringLiteral("http://[::1/v1"));
        Outcome out;
        // The last branch also serves the region and URL cases, with a missing file in the list.
        // Their messages still win, so the configuration must be checked before the files. For
        // "batch" the good file comes first, which shows that all files are checked before
        // anything is sent.
        if (case_ == QLatin1String("token"))
            out = run(PhotosService::uploadFile(QStringLiteral("  "), {}, ok, refresher(), true));
        else if (case_ == QLatin1String("single"))
            out = run(PhotosService::uploadFile(kToken, {}, missing, refresher(), true));
        else if (case_ == QLatin1String("empty"))
            out = run(PhotosService::uploadFilesBatch(kToken, {}, {}, refresher(), true));
        else
            out = run(PhotosService::uploadFilesBatch(kToken, {}, {ok, missing}, refresher(), true));
        QCOMPARE(out.failureType, QStringLiteral("app"));
        // arg() is called just for messages with a placeholder, since QString warns when there is
        // none to fill.
        QCOMPARE(out.failure, message.contains(QLatin1String("%1")) ? message.arg(m_dir.path()) : message);
        QVERIFY(m_server->requests.isEmpty());
        QVERIFY(logMatching(QStringLiteral("attente")).isEmpty());
    }

    void bodyLogLimits_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        // The braces count too: 1 + 1998 + 1 is 2000, the longest body still logged. The next row
        // has one character more.
        QTest::newRow("2000 characters shown") << "{" + QByteArray(1998, 'x') + "}" << true;
        QTest::newRow("2001 characters omitted") << "{" + QByteArray(1999, 'x') + "}" << false;
        // At 602 characters this is far below the length limit, so it is left out for its base64
        // form alone.
        QTest::newRow("one base64 block omitted") << QByteArray(600, 'Q').append("==") << false;
        // The body is shown, but cleanup() fails if the token is still readable in it.
        QTest::newRow("echoed token is masked") << "{\"echo\":\"Bearer " + kToken.toUtf8() + "\"}" << true;
    }
    void bodyLogLimits()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        m_server->script = {answer(200, body)};
        m_server->script.first().contentType = "text/plain";
        const Outcome out
            = run(PhotosService::uploadFile(kToken, {}, photo(QStringLiteral("a.jpg")), refresher(), true));
        QVERIFY(out.response);
        // The limits concern the log alone: the caller gets the body whole and unmasked.
        QCOMPARE(out.response->body, body);
        QCOMPARE(logMatching(QStringLiteral("Body \\(%1 chars\\)").arg(body.size())).size(), 1);
        QCOMPARE(
            logMatching(QStringLiteral("Body omitted \\(base64/large payload\\)")).size(), shown ? 0 : 1);
        // Finds the body text itself in the log by a fragment of each row's content, independently
        // of the notice about omission.
        QCOMPARE(logMatching(QStringLiteral("xxxxxxxxxx|QQQQQQQQQQ|echo")).size(), shown ? 1 : 0);
    }

    void transportFailuresAreTyped()
    {
        // Nobody listens on a closed port: a socket-level failure, raised once retries are off.
        ScriptedHttpServer *gone = m_server.release();
        // The address is read before the server is deleted, as it is needed to aim at the port
        // that is then closed.
        const QString base = gone->base();
        delete gone;
        m_prefs->setString(PrefKeys::apiUrl, base + QStringLiteral("/v1/mobile"));
        bool socket = false;
        // run() would reduce the failure to "app", so the exact exception type is caught here.
        try {
            waitTask(
                PhotosService::uploadFile(kToken, {}, photo(QStringLiteral("a.jpg")), refresher(), false));
        } catch (const HttpSocketException &) {
            socket = true;
        }
        QVERIFY(socket);
        m_server = std::make_unique<ScriptedHttpServer>();
    }

    // A stopping process gives up the request it waits for, or the pause before the next attempt, at once;
    // later calls end the same way without a request until requests are allowed again.
    void abortEndsRequestsAndPauses_data()
    {
        QTest::addColumn<QList<Answer>>("script");
        QTest::addColumn<QString>("waitFor"); // log line that shows the call is waiting
        QTest::newRow("answer awaited") << QList<Answer>{silent()} << "Envoi de la requete POST (batch)";
        // A pause of at least 3000 ms, scaled by 100, lasts five minutes or more, well past the 30
        // s waits in the test.
        QTest::newRow("pause between attempts") << QList<Answer>{answer(503)} << "retryable -> attente";
    }
    void abortEndsRequestsAndPauses()
    {
        QFETCH(QList<Answer>, script);
        QFETCH(QString, waitFor);
        // Pauses and the answer limit far beyond the test's deadline: only the abort can end the call.
        PhotosService::setTiming({100.0, std::chrono::milliseconds(600000)});
        m_server->script = script;
        const QString file = photo(QStringLiteral("a.jpg"));
        // The task is kept in a variable while the event loop runs, so the call can be aborted
        // midway and its result collected afterwards.
        QCoro::Task<HttpResponse> call
            = PhotosService::uploadFilesBatch(kToken, {}, {file}, refresher(), true);
        QVERIFY(QTest::qWaitFor(
            [&] { return !logMatching(QRegularExpression::escape(waitFor)).isEmpty(); }, 30000));
        // The log line can appear before the server has received the request, so its arrival is
        // awaited separately; the count checked after the abort relies on it.
        QVERIFY(QTest::qWaitFor([&] { return m_server->requests.size() == 1; }, 30000));

        PhotosService::abortRequests();
        // True for UploadAbortedException alone; a normal return or another exception counts as
        // false.
        const auto aborted = [](QCoro::Task<HttpResponse> task) {
            try {
                waitTask(std::move(task));
            } catch (const UploadAbortedException &) {
                return true;
            } catch (...) {
            }
            return false;
        };
        QVERIFY(aborted(std::move(call)));
        // Started after the abort, this call must end the same way, and the request count below
        // must stay at 1.
        QVERIFY(aborted(PhotosService::uploadFile(kToken, {}, file, refresher(), true)));
        QCOMPARE(m_server->requests.size(), 1);
        // An aborted upload is classed as retryable, so that it is not taken for a final failure.
        QCOMPARE(
            PhotosService::failureFromException(std::make_exception_ptr(UploadAbortedException())).status,
            UploadStatus::failedRetryable);

        // The aborted state is not tied to one call, and init() does not lift it, so it has to be
        // ended here before the next row or test can send requests.
        PhotosService::allowRequests();
        m_server->script = {answer(200)};
        const Outcome out = run(PhotosService::uploadFile(kToken, {}, file, refresher(), true));
        QVERIFY(out.response && out.response->statusCode == 200);
    }
};

ZENTOVA_TEST_MAIN(TestPhotosService)
#include "tst_photos_service.moc"
