// The server screen's run against the development stack (real provider, real API server with planned faults):
// batches by size, per-file results, the per-file fall-back, skipped and vanished photos, stop, one run at a
// time, lost sign-in, statuses under the stored names; no token in any line it writes; copies, wake lock and
// the run registry released however a run ends.

#include "app/controllers/auth_controller.h"
#include "app/features/server/server_upload_run.h"
#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/secure_storage.h"
#include "app/services/server_run_registry.h"
#include "app/services/storage_service.h"
#include "app/services/windows_oauth.h"
#include "app/utils/image_codec.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "platform/platform_registry.h"
#include "tests/integration/dev_stack_fixture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// The sizes are qint64 and this factor is too, so products such as 20 * kMiB are computed in 64
// bits.
constexpr qint64 kMiB = 1024 * 1024;

// Bytes the server takes for a JPEG (start marker) that no decoder reads: the preparation sends them as they
// are, so their size reaches the server unchanged.
QByteArray opaqueJpeg(qint64 size, quint32 seed)
{
    // The buffer starts uninitialised and the loop below fills every byte. The size must be at
    // least 6: four bytes at the start and two at the end are then overwritten without overlap or
    // a change in length.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    bytes.replace(0, 4, QByteArrayView("\xFF\xD8\xFF\xE0", 4));
    bytes.replace(size - 2, 2, QByteArrayView("\xFF\xD9", 2));
    return bytes;
}

// A real JPEG: the preparation re-encodes it into a copy of the run.
QByteArray noiseJpeg(quint32 seed)
{
    Picture p = Picture::blank(64, 48);
    QRandomGenerator random(seed);
    for (std::size_t i = 0; i < p.byteCount(); ++i)
        p.rgb[i] = std::uint8_t(random.bounded(256));
    return ImageCodec::encode(p, 90);
}

} // namespace

// Runs ServerUploadRun without a page: newRun() builds a run and records its signals, runOver()
// does the usual count and run, and the tests compare the outcome with the log lines, the stored
// statuses and the server's requests. m_onLine lets a test act at an exact point of the run,
// because it is called while the line is being logged. cleanup() checks after every test that
// nothing of a run is left.
class TestServerUploadRun : public QObject {
    Q_OBJECT

    DevStack m_stack;
    OidcTokens m_tokens;
    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    FakeWakeLock m_wakeLock;
    PlatformRegistry m_platform;
    std::unique_ptr<AuthController> m_auth;
    QStringList m_console; // Log::line
    QStringList m_lines; // the run's logLine and logBlock, as the screen's raw log gets them
    // Has to come after m_console, which its callback fills: members are destroyed in reverse
    // order, so the listening ends first.
    std::unique_ptr<ScopedLogSink> m_sink;
    // Called with every line the run logs, after it is recorded.
    std::function<void(const QString &)> m_onLine;

    // Deleted with its content by init() before each test, so the home folder in force must be one
    // that may lose it.
    QString root() const { return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro"); }

    // With sent set, the photo lands in the dossier's "_sent" subfolder; this moves the file only
    // and records no status. A failed or short write ends the process, as QVERIFY cannot be used
    // where a value is returned.
    QString addPhoto(const QString &dossier, const QString &name, const QByteArray &bytes, bool sent = false)
    {
        const QString dir = root() + QLatin1Char('/') + dossier + (sent ? QStringLiteral("/_sent") : QString());
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write photo");
        return path;
    }

    // Folds an entry into one string, "status" or "status:message", so one comparison covers both.
    // A photo without an entry gives "none", which keeps "not recorded" apart from an empty
    // status.
    QString statusOf(const QString &dossier, const QString &name)
    {
        const auto entry = waitTask(StorageService::getFileStatus(dossier, name));
        if (!entry)
            return QStringLiteral("none");
        QString text = QString::fromStdString((*entry)["status"].get<std::string>());
        if (entry->contains("message"))
            text += QLatin1Char(':') + QString::fromStdString((*entry)["message"].get<std::string>());
        return text;
    }

    // Builds a run but does not start it, which leaves room to set m_onLine or keep the pointer
    // for requestCancel(). Every run made here writes to the same m_lines, so the order of lines
    // across two runs can be compared.
    std::shared_ptr<ServerUploadRun> newRun(bool retry = true)
    {
        // The network is passed as text for the log header; the run is given its settings here,
        // which is why this class needs no connectivity fake.
        ServerUploadRun::Settings settings{QStringLiteral("idf"),
            m_stack.api(QStringLiteral("/v1/mobile/photos")).toString(), QStringLiteral("Wi-Fi"), retry};
        auto run = std::make_shared<ServerUploadRun>(settings, QPointer<AuthController>(m_auth.get()));
        connect(run.get(), &ServerUploadRun::logLine, this, [this](const QString &line) {
            m_lines.append(line);
            if (m_onLine)
                m_onLine(line);
        });
        connect(run.get(), &ServerUploadRun::logBlock, this, [this](const QString &title, const QString &body) {
            // A block becomes its title in brackets followed by one entry for each line of the
            // body, so count() and contains() can find single lines. Blocks do not trigger
            // m_onLine.
            m_lines.append(QLatin1Char('[') + title + QLatin1Char(']'));
            m_lines.append(body.split(QLatin1Char('\n')));
        });
        return run;
    }

    // What the screen does: the total first, then the run.
    ServerUploadRun::Outcome runOver(const QStringList &dossiers, bool retry = true)
    {
        const auto run = newRun(retry);
        // The total is fixed before the run and is the denominator in "1/5" and in the summary, so
        // photos that disappear later do not change it.
        const int total = waitTask(run->countUnsent(dossiers));
        return waitTask(run->run(dossiers, total));
    }

    // QVERIFY leaves only this helper when it fails. The test function goes on, but the failure is
    // recorded.
    void plan(const QByteArray &fault) { QVERIFY(m_stack.plan(fault)); }

    // Matches whole lines exactly, including the leading spaces that show the nesting.
    int count(const QString &line) const { return int(m_lines.count(line)); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_stack.start(600, &error), qPrintable(error));
        m_tokens = m_stack.signIn(QStringLiteral("jdupont"), &error);
        QVERIFY2(!m_tokens.accessToken.isEmpty(), qPrintable(error));
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.wakeLock = &m_wakeLock;
        AppContext::setPlatform(&m_platform);
        WindowsOAuth::setIssuer(m_stack.issuer());
        // The limit of 2000 ms for an answer belongs with the 2300 ms delay planned in
        // batchFailureFallsBackPerFile: the delay must stay above it for the request to time out.
        PhotosService::setTiming({0.001, std::chrono::milliseconds(2000)});
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_console.append(line); });
    }

    void init()
    {
        QDir(root()).removeRecursively();
        m_console.clear();
        m_lines.clear();
        // Reset before anything is logged, since a hook from an earlier test may hold references
        // to that test's local variables.
        m_onLine = nullptr;
        m_prefs.values.clear();
        m_prefs.setString(PrefKeys::apiUrl, m_stack.api(QStringLiteral("/v1/mobile")).toString());
        m_prefs.setString(PrefKeys::region, QStringLiteral("idf"));
        // Puts back both tokens, which signInLostMidRun partly overwrites.
        m_secure.entries = {{SecureStorage::kAccessToken, m_tokens.accessToken},
            {SecureStorage::kRefreshToken, m_tokens.refreshToken}};
        HttpClient http;
        // Left-over faults would hit the next test, and the tests count the requests from zero, so
        // both calls are needed.
        http.send("DELETE", m_stack.api(QStringLiteral("/_control/faults")));
        http.send("POST", m_stack.api(QStringLiteral("/_control/reset")));
        m_auth = std::make_unique<AuthController>();
        // A run started earlier could find the controller still initialising; the wait lets the
        // event loop finish that work.
        QTRY_VERIFY(m_auth->initialized());
    }

    void cleanup()
    {
        // A request the client gave up on (a time-out) is still handled: let it end within its test.
        QVERIFY(m_stack.waitServerIdle());
        // A hook may capture the test's locals by reference, and these are gone by now, so no
        // later line may reach it.
        m_onLine = nullptr;
        m_auth.reset();
        QCOMPARE(m_wakeLock.held, 0);
        // The registry is shared by the whole process; an entry left by one test would make the
        // next run wait for an end that does not come.
        QVERIFY(!ServerRunRegistry::instance().isRunning());
        // Looks for files as well as folders, so a single forgotten copy is enough to fail.
        QVERIFY(QDir(PrivateTemp::folder()).entryList({QStringLiteral("work_*")}, QDir::AllEntries).isEmpty());
        // Covers both outputs: the lines meant for the screen and those written to the console.
        const QStringList everything = m_lines + m_console;
        for (const QString &line : everything)
            QVERIFY2(!line.contains(m_tokens.accessToken) && !line.contains(m_tokens.refreshToken), "token logged");
    }

    void splitBySize_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<QList<int>>>("batches");
        // The limit is 12 MiB. 7 + 7 makes 14, so the second photo opens a new batch.
        QTest::newRow("7 + 7 MiB: two batches") << QList<qint64>{7 * kMiB, 7 * kMiB} << QList<QList<int>>{{0}, {1}};
        // 4 + 4 + 4 makes exactly 12 MiB, and a batch may reach the limit.
        QTest::newRow("4 + 4 + 4 MiB: exactly the limit")
            << QList<qint64>{4 * kMiB, 4 * kMiB, 4 * kMiB} << QList<QList<int>>{{0, 1, 2}};
        // The first two make 8 MiB; the third would bring the sum to 12 MiB and one byte, so it
        // starts the second batch.
        QTest::newRow("one byte over the limit")
            << QList<qint64>{4 * kMiB, 4 * kMiB, 4 * kMiB + 1} << QList<QList<int>>{{0, 1}, {2}};
        // A photo above the limit is not refused but goes alone. 1 + 20 is too much, so is 20 + 1,
        // and the last two make 3 MiB together. The small photos around it are not merged, as that
        // would change the order.
        QTest::newRow("20 MiB alone, order kept") << QList<qint64>{kMiB, 20 * kMiB, kMiB, 2 * kMiB}
                                                   << QList<QList<int>>{{0}, {1}, {2, 3}};
        // No photos means no batches at all, not one empty batch that would be posted.
        QTest::newRow("nothing") << QList<qint64>{} << QList<QList<int>>{};
    }
    void splitBySize()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<QList<int>>, batches);
        // The result holds positions in the list of sizes, so the caller can map each batch back
        // to its photos.
        QCOMPARE(ServerUploadRun::_splitBySize(sizes), batches);
    }

    // The server sees the grouping: 3 × 4 MiB in one request, each 7 MiB photo in a request of its own.
    void batchesReachTheServer()
    {
        // 26 MiB in all: the first three fill a batch to the limit of 12, and the two of 7 cannot
        // share one.
        const QList<qint64> sizes{4 * kMiB, 4 * kMiB, 4 * kMiB, 7 * kMiB, 7 * kMiB};
        QStringList names;
        for (int i = 0; i < sizes.size(); ++i)
            names.append(QFileInfo(addPhoto(QStringLiteral("BIG"), QStringLiteral("P%1.jpg").arg(i),
                                       opaqueJpeg(sizes.at(i), quint32(i + 1))))
                    .fileName());
        addPhoto(QStringLiteral("EMPTY"), QStringLiteral("done.jpg"), opaqueJpeg(1000, 9));
        // EMPTY has a photo but nothing left to send. It must still appear in the log, without
        // adding to the total or causing a request.
        waitTask(StorageService::setFileStatus(QStringLiteral("EMPTY"), QStringLiteral("done.jpg"), UploadStatus::sent));

        const ServerUploadRun::Outcome outcome = runOver({QStringLiteral("BIG"), QStringLiteral("EMPTY")});
        QVERIFY(!outcome.cancelled && !outcome.signInLost && !outcome.runError);
        QCOMPARE(outcome.total, 5);
        QCOMPARE(outcome.sent, 5);
        QCOMPARE(outcome.failed, 0);
        const QJsonArray requests = m_stack.posted(QStringLiteral("photos"));
        QCOMPARE(requests.size(), 3);
        const QList<int> perRequest{3, 1, 1};
        QString base;
        for (int b = 0; b < 3; ++b) {
            const QJsonObject request = requests.at(b).toObject();
            QCOMPARE(request.value(QStringLiteral("acceptes")).toArray().size(), perRequest.at(b));
            const QString id = request.value(QStringLiteral("upload_id")).toString();
            // The identifier ends with the batch's position counted from 0, so the three are "_0",
            // "_1" and "_2" after a common beginning.
            QVERIFY2(id.endsWith(QLatin1Char('_') + QString::number(b)), qPrintable(id));
            // Two characters are the underscore and one digit, which holds for fewer than eleven
            // batches.
            if (b == 0)
                base = id.chopped(2);
            QCOMPARE(id.chopped(2), base);
        }
        // The stored size equals the size written above, which shows that a photo no decoder reads
        // reaches the server unaltered.
        QCOMPARE(QFileInfo(m_stack.dataDir() + QStringLiteral("/idf/BIG/P3.jpg")).size(), 7 * kMiB);
        for (const QString &name : names)
            QCOMPARE(statusOf(QStringLiteral("BIG"), name), QStringLiteral("sent"));

        // The opening of the log in order. "1/5" counts across the whole run and not within the
        // dossier, and the sizes before and after are equal because these photos are not
        // re-encoded.
        const QStringList expected{QStringLiteral("Plaque: idf"),
            QStringLiteral("Endpoint: ") + m_stack.api(QStringLiteral("/v1/mobile/photos")).toString(),
            QStringLiteral("Dossiers: 2"), QStringLiteral("Fichiers à envoyer: 5"), QStringLiteral("Réseau: Wi-Fi"),
            QStringLiteral("Mode: pas de déplacement"), QStringLiteral("---"), QStringLiteral("> Dossier BIG"),
            QStringLiteral("  ↑ P0.jpg  —  1/5"), QStringLiteral("    ↳ compress: 4.00 Mo → 4.00 Mo")};
        // The header is searched for because countUnsent() has already logged a skip line before
        // it.
        const qsizetype start = m_lines.indexOf(QStringLiteral("Plaque: idf"));
        QVERIFY(start >= 0);
        QCOMPARE(m_lines.mid(start, expected.size()), expected);
        // "Mo" is computed with 1024 * 1024 here: 3 × 4 MiB is 12 582 912 bytes and is shown as
        // 12.00.
        for (const QString &line : {QStringLiteral("  • Batch 1/3: 3 fichiers (~12.00 Mo)"),
                 QStringLiteral("  • Batch 3/3: 1 fichiers (~7.00 Mo)"), QStringLiteral("[POST (multipart) - Batch]"),
                 QStringLiteral("Authorization: Bearer [redacted]"), QStringLiteral("fichiers=3"),
                 QStringLiteral("liste=P0.jpg, P1.jpg, P2.jpg"), QStringLiteral("upload_id=") + base + QStringLiteral("_2"),
                 QStringLiteral("> Dossier EMPTY"), QStringLiteral("  (vide ou déjà tout envoyé)")})
            QVERIFY2(m_lines.contains(line), qPrintable(line));
        // Skip lines: once for the total, once in the dossier's turn.
        QCOMPARE(count(QStringLiteral("  ⏭ done.jpg déjà envoyé (skip)")), 2);
        QCOMPARE(m_lines.last(), QStringLiteral("Terminé ✅ (5/5 ok) | ❌ échecs: 0 | ⚠ skipped: 0"));
        QCOMPARE(m_wakeLock.acquired > 0, true);
    }

    // Per-file results of a 2xx batch answer: refused, and not named at all.
    void batchResultsPerFile()
    {
        // Three photos of 2000 bytes fit in one batch, so one answer decides all three results.
        addPhoto(QStringLiteral("D4"), QStringLiteral("a.jpg"), opaqueJpeg(2000, 1));
        addPhoto(QStringLiteral("D4"), QStringLiteral("b.jpg"), opaqueJpeg(2000, 2));
        addPhoto(QStringLiteral("D4"), QStringLiteral("c.jpg"), opaqueJpeg(2000, 3));
        plan(R"({"route":"photos","omit_file":"b.jpg","refuse_file":"c.jpg","refuse_reason":"550 Permission denied"})");
        const ServerUploadRun::Outcome outcome = runOver({QStringLiteral("D4")});
        QCOMPARE(outcome.sent, 1);
        QCOMPARE(outcome.failed, 2);
        QVERIFY(!outcome.runError);
        QCOMPARE(statusOf(QStringLiteral("D4"), QStringLiteral("a.jpg")), QStringLiteral("sent"));
        // Silence about a file is recorded as a failure that may be retried, while the refusal
        // below needs action by the user. The batch's success status alone must not mark either as
        // sent.
        QCOMPARE(statusOf(QStringLiteral("D4"), QStringLiteral("b.jpg")),
            QStringLiteral("failed_retryable:Pas de resultat serveur."));
        QCOMPARE(statusOf(QStringLiteral("D4"), QStringLiteral("c.jpg")),
            QStringLiteral("failed_action:Acces FTP refuse (droits). Contactez le support."));
        QCOMPARE(count(QStringLiteral("    ❌ b.jpg: Pas de resultat serveur.")), 1);
        QCOMPARE(count(QStringLiteral("    ❌ c.jpg: Acces FTP refuse (droits). Contactez le support.")), 1);
        // A readable answer settles each file, even with failures in it, so nothing is sent a
        // second time and the server sees one request.
        QVERIFY(m_lines.filter(QStringLiteral("fallback")).isEmpty());
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), 1);
        QCOMPARE(m_lines.last(), QStringLiteral("Terminé ✅ (1/3 ok) | ❌ échecs: 2 | ⚠ skipped: 0"));
    }

    // A batch that fails as a whole goes again one photo per request; each photo's failure is its own.
    void batchFailureFallsBackPerFile_data()
    {
        QTest::addColumn<QByteArray>("batchFault");
        // Six faults use up every attempt at the batch; with fewer, a retry would succeed and the
        // fall-back would not begin.
        QTest::newRow("500 after the retries") << QByteArray(R"({"route":"photos","status":500,"count":6})");
        // One fault is enough here because this answer is not retried. If it were, the batch would
        // consume the 404 that is meant for a.jpg.
        QTest::newRow("2xx that is not JSON")
            << QByteArray(R"({"route":"photos","status":200,"body":"<html>proxy</html>","content_type":"text/html"})");
    }
    void batchFailureFallsBackPerFile()
    {
        QFETCH(QByteArray, batchFault);
        const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
        for (int i = 0; i < names.size(); ++i)
            addPhoto(QStringLiteral("E5"), names.at(i), opaqueJpeg(3000, quint32(i + 1)));
        // Then a: not found; b: no answer within the limit, six times; c: sent.
        plan("[" + batchFault + R"(,{"route":"photos","status":404},)"
             R"({"route":"photos","delay_ms":2300,"count":6}])");
        // Takes several seconds: b.jpg runs into the 2000 ms limit six times before it is given up
        // and c.jpg gets its turn.
        const ServerUploadRun::Outcome outcome = runOver({QStringLiteral("E5")});
        QVERIFY(!outcome.runError);
        QCOMPARE(outcome.sent, 1);
        QCOMPARE(outcome.failed, 2);
        QCOMPARE(count(QStringLiteral("  ⚠ Batch echec, fallback par fichier (3/3 à envoyer)")), 1);
        // A 404 is final: its single fault would be used up by the first attempt, and a retry
        // would then have met the delays planned for b.jpg.
        QCOMPARE(statusOf(QStringLiteral("E5"), QStringLiteral("a.jpg")),
            QStringLiteral("failed_action:Dossier introuvable. Verifiez l’immatriculation."));
        // Only the status is fixed; the message after the colon depends on how the time-out is
        // reported.
        QVERIFY(statusOf(QStringLiteral("E5"), QStringLiteral("b.jpg")).startsWith(QStringLiteral("failed_retryable:")));
        QCOMPARE(statusOf(QStringLiteral("E5"), QStringLiteral("c.jpg")), QStringLiteral("sent"));
        QCOMPARE(count(QStringLiteral("    ❌ Échec: Dossier introuvable. Verifiez l’immatriculation.")), 1);
        // One block for each photo and not for each attempt, although b.jpg is tried six times.
        QCOMPARE(count(QStringLiteral("[POST (multipart) - Rejouable Postman]")), 3);
        QCOMPARE(count(QStringLiteral("file=@c.jpg (3000 bytes)")), 1);
        // Each photo in a request of its own, under an identifier of its own.
        const QJsonArray requests = m_stack.posted(QStringLiteral("photos"));
        // The photos go out in order, so the last recorded request belongs to c.jpg.
        const QJsonObject last = requests.last().toObject();
        QCOMPARE(last.value(QStringLiteral("acceptes")).toArray(), QJsonArray{QStringLiteral("c.jpg")});
        const QString cPath = root() + QStringLiteral("/E5/c.jpg");
        // Built from a hash of the full path and the size in bytes, here 3000, so the same
        // unchanged photo carries the same identifier when it is sent again.
        QCOMPARE(last.value(QStringLiteral("upload_id")).toString(),
            QString::number(TextFormat::stableHash(cPath)) + QStringLiteral("_3000"));
        // The console gets the same request, item by item, without the token.
        const qsizetype start = m_console.lastIndexOf(QStringLiteral("================ POSTMAN DEBUG ================"));
        QVERIFY(start > 0);
        const QString endpoint = m_stack.api(QStringLiteral("/v1/mobile/photos")).toString();
        const QString id = last.value(QStringLiteral("upload_id")).toString();
        // Compared line by line because the block is meant to be copied: the quotes and the
        // trailing backslashes must form a valid command, with the token blanked in both places.
        const QStringList console{QString(), QStringLiteral("================ POSTMAN DEBUG ================"),
            QStringLiteral("POST ") + endpoint, QStringLiteral("Authorization: Bearer [redacted]"), QString(),
            QStringLiteral("multipart/form-data:"), QStringLiteral("  plaque=idf"), QStringLiteral("  dossier=E5"),
            QStringLiteral("  upload_id=") + id, QStringLiteral("  file=@c.jpg (3000 bytes)"), QString(),
            QStringLiteral("CURL (copiable):"), QStringLiteral("curl -X POST '") + endpoint + QStringLiteral("' \\"),
            QStringLiteral("  -H 'Authorization: Bearer [redacted]' \\"), QStringLiteral("  -F 'plaque=idf' \\"),
            QStringLiteral("  -F 'dossier=E5' \\"), QStringLiteral("  -F 'upload_id=") + id + QStringLiteral("' \\"),
            QStringLiteral("  -F 'file=@/chemin/vers/c.jpg'"),
            QStringLiteral("=============================================="), QString()};
        QCOMPARE(m_console.mid(start - 1, console.size()), console);
    }

    // Photos in "_sent" are sent again unless recorded "sent"; a store with nothing to send says so.
    void sentFolderAndNothingToSend()
    {
        // Both files lie in "_sent", and only the recorded status tells them apart: the folder
        // alone does not count as proof of sending.
        addPhoto(QStringLiteral("S1"), QStringLiteral("again.jpg"), opaqueJpeg(1000, 1), true);
        addPhoto(QStringLiteral("S1"), QStringLiteral("done.jpg"), opaqueJpeg(1000, 2), true);
        waitTask(StorageService::setFileStatus(QStringLiteral("S1"), QStringLiteral("done.jpg"), UploadStatus::sent));
        ServerUploadRun::Outcome outcome = runOver({QStringLiteral("S1")});
        QCOMPARE(outcome.total, 1);
        QCOMPARE(outcome.sent, 1);
        QCOMPARE(statusOf(QStringLiteral("S1"), QStringLiteral("again.jpg")), QStringLiteral("sent"));
        // The run leaves the file where it is, in keeping with the header line "Mode: pas de
        // déplacement".
        QVERIFY(QFile::exists(root() + QStringLiteral("/S1/_sent/again.jpg")));
        // Logged once by countUnsent() and once in the run.
        QCOMPARE(count(QStringLiteral("  ⏭ done.jpg déjà envoyé (skip)")), 2);
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).first().toObject().value(QStringLiteral("acceptes")).toArray(),
            QJsonArray{QStringLiteral("again.jpg")});

        m_lines.clear();
        // The first run recorded again.jpg as sent, so now neither photo is left. A total of 0 is
        // a normal end, not an error or a stop.
        outcome = runOver({QStringLiteral("S1")});
        QCOMPARE(outcome.total, 0);
        QVERIFY(!outcome.runError && !outcome.cancelled);
        QCOMPARE(m_lines.last(), QStringLiteral("ℹ️ Rien à envoyer (aucun .jpg trouvé)."));
        // Still the one request of the first run, so the second sent nothing.
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), 1);
    }

    // A stored "X.JPG" goes out as its copy "X.jpg"; its status is the stored photo's, so the next run skips it.
    void statusUnderTheStoredName()
    {
        // The photo must be decodable: only then is it re-encoded into a copy whose name ends in
        // ".jpg".
        addPhoto(QStringLiteral("K2"), QStringLiteral("X.JPG"), noiseJpeg(3));
        QCOMPARE(runOver({QStringLiteral("K2")}).sent, 1);
        QVERIFY(QFile::exists(m_stack.dataDir() + QStringLiteral("/idf/K2/X.jpg")));
        QCOMPARE(statusOf(QStringLiteral("K2"), QStringLiteral("X.JPG")), QStringLiteral("sent"));
        // With the status under the copy's name, the stored "X.JPG" would look unsent and go out
        // again in every run.
        QCOMPARE(statusOf(QStringLiteral("K2"), QStringLiteral("X.jpg")), QStringLiteral("none"));
        m_lines.clear();
        QCOMPARE(runOver({QStringLiteral("K2")}).total, 0);
        QVERIFY(m_lines.contains(QStringLiteral("  ⏭ X.JPG déjà envoyé (skip)")));
    }

    // A photo deleted while the run prepares another one is skipped.
    void vanishedPhotoIsSkipped()
    {
        addPhoto(QStringLiteral("V1"), QStringLiteral("a.jpg"), opaqueJpeg(1000, 1));
        const QString b = addPhoto(QStringLiteral("V1"), QStringLiteral("b.jpg"), opaqueJpeg(1000, 2));
        addPhoto(QStringLiteral("V1"), QStringLiteral("c.jpg"), opaqueJpeg(1000, 3));
        // Called while the line for a.jpg is logged, before b.jpg has its turn but after the total
        // of 3 was taken. The path is captured by value, so the hook does not depend on the local
        // variable.
        m_onLine = [b](const QString &line) {
            if (line.startsWith(QStringLiteral("  ↑ a.jpg")))
                QFile::remove(b);
        };
        const ServerUploadRun::Outcome outcome = runOver({QStringLiteral("V1")});
        QCOMPARE(outcome.sent, 2);
        // A vanished photo is counted as skipped and gets no status, so the summary reads 2/3 with
        // no failure.
        QCOMPARE(outcome.failed, 0);
        QCOMPARE(count(QStringLiteral("  ⚠ b.jpg introuvable (skip)")), 1);
        QCOMPARE(statusOf(QStringLiteral("V1"), QStringLiteral("b.jpg")), QStringLiteral("none"));
        QCOMPARE(m_lines.last(), QStringLiteral("Terminé ✅ (2/3 ok) | ❌ échecs: 0 | ⚠ skipped: 1"));
    }

    // The stop button, or a screen discarded during the preparation: nothing is sent and the copies go.
    void stopDuringPreparation()
    {
        // Real JPEGs, because only these are re-encoded into copies; with opaque bytes there would
        // be nothing to clean up.
        for (int i = 0; i < 3; ++i)
            addPhoto(QStringLiteral("T1"), QStringLiteral("p%1.jpg").arg(i), noiseJpeg(quint32(i + 1)));
        addPhoto(QStringLiteral("T2"), QStringLiteral("q.jpg"), noiseJpeg(7));
        const auto run = newRun();
        bool copiesSeen = false;
        // The hook refers to run and copiesSeen by reference, so it must not be called once this
        // test has returned; cleanup() removes it.
        m_onLine = [&](const QString &line) {
            if (line.startsWith(QStringLiteral("  ↑ p1.jpg"))) {
                // When p1.jpg is announced, p0.jpg has been prepared and its copy is on disk.
                // Without this check, the later test for left-over copies could pass because none
                // was ever made.
                copiesSeen = !QDir(PrivateTemp::folder()).entryList({QStringLiteral("work_*")}, QDir::Dirs).isEmpty();
                // The first request takes effect and returns true; the second finds the stop
                // already requested and returns false.
                QVERIFY(run->requestCancel());
                QVERIFY(!run->requestCancel());
            }
        };
        const QStringList dossiers{QStringLiteral("T1"), QStringLiteral("T2")};
        const int total = waitTask(run->countUnsent(dossiers));
        const ServerUploadRun::Outcome outcome = waitTask(run->run(dossiers, total));
        QVERIFY(copiesSeen);
        QVERIFY(outcome.cancelled && !outcome.runError && !outcome.signInLost);
        QCOMPARE(outcome.sent, 0);
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), 0);
        // A photo that was prepared but not sent keeps no trace, so the next run takes it up
        // again.
        QCOMPARE(statusOf(QStringLiteral("T1"), QStringLiteral("p0.jpg")), QStringLiteral("none"));
        // The stop is logged inside the dossier and again for the run. The summary keeps the total
        // of 4, which includes the photo of T2 that was not reached.
        const QStringList tail{QStringLiteral("  ⏹ Annule par utilisateur"), QStringLiteral("---"),
            QStringLiteral("Annule par utilisateur"), QStringLiteral("---"),
            QStringLiteral("Stoppe ⏹ (0/4 ok) | ❌ échecs: 0 | ⚠ skipped: 0")};
        QCOMPARE(m_lines.mid(m_lines.size() - tail.size()), tail);
        QVERIFY(m_lines.filter(QStringLiteral("Dossier T2")).isEmpty());
        QVERIFY(!run->isRunning());
    }

    // A second run started while the first one runs waits for it to end (a screen built anew while the
    // discarded one's run stops).
    void runsNeverOverlap()
    {
        addPhoto(QStringLiteral("R1"), QStringLiteral("a.jpg"), opaqueJpeg(1000, 1));
        addPhoto(QStringLiteral("R2"), QStringLiteral("b.jpg"), opaqueJpeg(1000, 2));
        const auto first = newRun();
        const auto second = newRun();
        // The task starts at the call and runs up to its first suspension, so the dossier is
        // registered as being sent before the next line. The total of 1 is given directly, without
        // countUnsent().
        QCoro::Task<ServerUploadRun::Outcome> firstTask = first->run({QStringLiteral("R1")}, 1);
        QVERIFY(ServerRunRegistry::instance().isSending(QStringLiteral("R1")));
        // Starts too, but has to wait for the first run, so R2 must not be registered yet.
        QCoro::Task<ServerUploadRun::Outcome> secondTask = second->run({QStringLiteral("R2")}, 1);
        // The first one is discarded with its screen: it ends at its next check.
        first->requestCancel();
        QVERIFY(!ServerRunRegistry::instance().isSending(QStringLiteral("R2")));
        // Waiting for the second run is enough for both, since it cannot begin until the first has
        // ended.
        const ServerUploadRun::Outcome secondOutcome = waitTask(std::move(secondTask));
        const ServerUploadRun::Outcome firstOutcome = waitTask(std::move(firstTask));
        QVERIFY(firstOutcome.cancelled);
        QCOMPARE(secondOutcome.sent, 1);
        // The first run usually stops before its photo; on a busy machine its worker steps can all end before
        // it suspends, and its request is then already out when the stop comes: it ends and is recorded.
        QVERIFY(firstOutcome.sent == 0 || firstOutcome.sent == 1);
        // The summary depends on how far the first run got, so it is built from its outcome: "0/1"
        // or "1/1", in both cases as stopped.
        const QString firstSummary = QStringLiteral("Stoppe ⏹ (%1/1 ok) | ❌ échecs: 0 | ⚠ skipped: 0").arg(firstOutcome.sent);
        QCOMPARE(statusOf(QStringLiteral("R1"), QStringLiteral("a.jpg")),
            firstOutcome.sent == 1 ? QStringLiteral("sent") : QStringLiteral("none"));
        // The second run's header comes after the first run's summary.
        const qsizetype stopped = m_lines.indexOf(firstSummary);
        QVERIFY2(stopped > 0, qPrintable(m_lines.join(QLatin1Char('\n'))));
        // The second header follows directly after the first summary, with no line of either run
        // in between.
        QCOMPARE(m_lines.lastIndexOf(QStringLiteral("Plaque: idf")), stopped + 1);
        QCOMPARE(m_lines.last(), QStringLiteral("Terminé ✅ (1/1 ok) | ❌ échecs: 0 | ⚠ skipped: 0"));
    }

    // Sign-in lost in the second dossier: the API keeps answering 401 and the refresh fails. What was
    // recorded before stays; the third dossier is not started.
    void signInLostMidRun()
    {
        addPhoto(QStringLiteral("L1"), QStringLiteral("a.jpg"), opaqueJpeg(1000, 1));
        addPhoto(QStringLiteral("L2"), QStringLiteral("b.jpg"), opaqueJpeg(1000, 2));
        addPhoto(QStringLiteral("L3"), QStringLiteral("c.jpg"), opaqueJpeg(1000, 3));
        // Acts when L2 is announced: L1 is finished by then, and the request for b.jpg has not
        // been made.
        m_onLine = [this](const QString &line) {
            if (line == QLatin1String("> Dossier L2")) {
                // Twenty refusals are more than this one photo can use up, so no attempt gets
                // through by running out of faults.
                plan(R"({"route":"photos","status":401,"count":20})");
                // The refresh has to fail as well; with a valid refresh token the run could renew
                // its access and try again.
                m_secure.entries[SecureStorage::kRefreshToken] = QStringLiteral("revoked");
            }
        };
        const ServerUploadRun::Outcome outcome
            = runOver({QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3")});
        QVERIFY(outcome.signInLost);
        QVERIFY(!outcome.runError);
        QCOMPARE(outcome.sent, 1);
        QCOMPARE(statusOf(QStringLiteral("L1"), QStringLiteral("a.jpg")), QStringLiteral("sent"));
        // The lost session is not the photo's fault, so it gets no failed status and remains
        // unsent.
        QCOMPARE(statusOf(QStringLiteral("L2"), QStringLiteral("b.jpg")), QStringLiteral("none"));
        QCOMPARE(count(QStringLiteral("⛔ Session expirée — envoi interrompu.")), 1);
        QVERIFY(m_lines.filter(QStringLiteral("Dossier L3")).isEmpty());
        // A lost sign-in must end the run at once; sending the photos one by one would only
        // collect more refusals.
        QVERIFY(m_lines.filter(QStringLiteral("fallback")).isEmpty());
    }
};

ZENTOVA_TEST_MAIN(TestServerUploadRun)
#include "tst_server_upload_run.moc"
