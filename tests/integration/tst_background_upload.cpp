// The unattended upload against the development stack (real provider, real API server with planned
// faults): batches under 12 MiB, accepted and refused photos, per-file fall-back, skipped photos, expired
// sign-in, token refresh; no photo is ever lost; copies only in the run's private work folder. Also the
// cleanup of sent photos and the batch split.

#include "app/services/app_context.h"
#include "app/services/background_upload_service.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/secure_storage.h"
#include "app/services/storage_service.h"
#include "app/services/windows_oauth.h"
#include "app/utils/image_codec.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/time_format.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/integration/dev_stack_fixture.h"
#include "tests/support/isolated_home.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// JWT segments use the URL-safe alphabet without padding, hence both options; a trailing "=" would
// not belong in a compact token.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds an unsigned token whose only claim is exp, enough for code that reads the expiry locally.
// A negative argument gives a token already out of date: jwtWithExp(-100) expired 100 seconds ago.
QString jwtWithExp(qint64 secondsFromNow)
{
    return base64Url("{\"alg\":\"none\"}") + QLatin1Char('.')
        + base64Url("{\"exp\":" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + secondsFromNow) + "}")
        + QStringLiteral(".sig");
}

// A JPEG of noise: it stays large after the preparation's re-encoding.
QByteArray noiseJpeg(int width, int height, quint32 seed)
{
    Picture p = Picture::blank(width, height);
    // A fixed seed gives the same pixels on each run, so sizes are repeatable, while different
    // seeds give different photos.
    QRandomGenerator random(seed);
    // The upper bound is exclusive, so the values are 0 to 255 and fit the byte they are cast to.
    for (std::size_t i = 0; i < p.byteCount(); ++i)
        p.rgb[i] = std::uint8_t(random.bounded(256));
    return ImageCodec::encode(p, 90);
}

} // namespace

// One stack and one sign-in serve the whole class. Qt Test runs init() and cleanup() around each
// data row, so a test may change preferences, tokens or faults and rely on init() to put them
// back. The issuer, the timing and the stop request are not reset there: a test that changes those
// restores them itself.
class TestBackgroundUpload : public QObject {
    Q_OBJECT

    DevStack m_stack;
    // Obtained once in initTestCase() and copied into m_secure before each row. A test that would
    // use up the refresh token must sign in separately, or the later rows would start with a dead
    // one.
    OidcTokens m_tokens;
    // Declared before m_prefs, so the folder holding prefs.json is removed only after the store
    // has been destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<JsonPreferenceStore> m_prefs;
    MemorySecureStore m_secure;
    // Holds plain pointers to m_prefs and m_secure and owns neither; being declared after them, it
    // is destroyed first.
    PlatformRegistry m_platform;
    // Must stay declared before m_sink: the sink's lambda appends here, and reverse destruction
    // order removes the sink first.
    QStringList m_log;
    std::unique_ptr<ScopedLogSink> m_sink;
    // Filled by addPhoto() alone, and read after each row by verifyNothingLost(). Files a test
    // creates by other means are not checked there.
    QHash<QString, QStringList> m_created; // dossier -> photo names
    QByteArray m_small;

    // A dossier text as photo names and the server's folders carry it.
    static QString safe(QString text)
    {
        // Compiled once and kept. Each character outside the set becomes one underscore, so "AB
        // 12" gives "AB_12".
        static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_-]"));
        return text.replace(other, QStringLiteral("_"));
    }

    // init() deletes this tree recursively, so the home path must be the test's isolated one,
    // never a real user's.
    QString root() const { return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro"); }

    // The index becomes the day of December 2024 in the file name: 0 gives 20241210, 15 gives
    // 20241225. It must be unique within a dossier, and stay at 21 or below for the date to exist.
    QString addPhoto(const QString &dossier, int index, const QByteArray &bytes)
    {
        const QString dir = root() + QLatin1Char('/') + dossier;
        QDir().mkpath(dir);
        const QString name = QStringLiteral("Keltrix.202412") + QString::number(10 + index) + QStringLiteral("093000.")
            + safe(dossier) + QStringLiteral(".jpg");
        QFile file(dir + QLatin1Char('/') + name);
        // QVERIFY cannot be used in a function that returns a value, so a failed or short write
        // aborts the whole program.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write photo");
        // Keyed by the dossier as typed, not by its safe() form, because the local folder carries
        // the raw text.
        m_created[dossier].append(name);
        return name;
    }

    // Folds a stored entry into one comparable string: no entry gives "pending", status and
    // message give for example "failed_action:x", and a status without message stands alone.
    QString statusOf(const QString &dossier, const QString &name)
    {
        const auto entry = waitTask(StorageService::getFileStatus(dossier, name));
        if (!entry)
            return QStringLiteral("pending");
        QString text = QString::fromStdString((*entry)["status"].get<std::string>());
        if (entry->contains("message"))
            text += QLatin1Char(':') + QString::fromStdString((*entry)["message"].get<std::string>());
        return text;
    }

    // Judged by the file's place, not by its recorded status; the two can differ, as
    // sentPhotosStayOut() shows.
    bool isSent(const QString &dossier, const QString &name) const
    {
        return QFile::exists(root() + QLatin1Char('/') + dossier + QStringLiteral("/_sent/") + name);
    }

    // The "idf" folder matches the region that init() puts in the preferences, and the dossier is
    // looked up in its safe() form: photos of "AB 12" are under idf/AB_12.
    bool onServer(const QString &dossier, const QString &name) const
    {
        return QFile::exists(m_stack.dataDir() + QStringLiteral("/idf/") + safe(dossier) + QLatin1Char('/') + name);
    }

    // Every photo is still in the store, pending or sent; a sent photo is on the server.
    void verifyNothingLost()
    {
        for (auto it = m_created.cbegin(); it != m_created.cend(); ++it) {
            for (const QString &name : it.value()) {
                const QString pending = root() + QLatin1Char('/') + it.key() + QLatin1Char('/') + name;
                const bool sent = isSent(it.key(), name);
                // The inequality works as an exclusive or: it fails when the photo is in neither
                // place, which is a loss, and also when it is in both, which would be a copy
                // instead of a move.
                QVERIFY2(QFile::exists(pending) != sent, qPrintable(it.key() + QLatin1Char('/') + name));
                if (sent) {
                    QVERIFY2(onServer(it.key(), name), qPrintable(name));
                    QCOMPARE(statusOf(it.key(), name), QStringLiteral("sent"));
                }
            }
        }
    }

    // Takes one JSON fault or an array of them. The macro returns from this helper only, so by
    // default a rejected plan marks the test as failed while the caller carries on.
    void plan(const QByteArray &fault) { QVERIFY(m_stack.plan(fault)); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // The stack comes first, since the sign-in, the issuer and the API address used below all
        // come from it.
        QVERIFY2(m_stack.start(600, &error), qPrintable(error));
        m_tokens = m_stack.signIn(QStringLiteral("jdupont"), &error);
        QVERIFY2(!m_tokens.accessToken.isEmpty(), qPrintable(error));
        m_prefs = std::make_unique<JsonPreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        m_platform.preferences = m_prefs.get();
        m_platform.secureStore = &m_secure;
        // The preferences and secure store are set in the registry before it is handed over, so
        // the services find both when they first ask.
        AppContext::setPlatform(&m_platform);
        WindowsOAuth::setIssuer(m_stack.issuer());
        // The 2000 ms limit is what the planned 2600 ms delay of the time-out row has to exceed.
        // Raising it above that delay would turn that row into a plain success.
        PhotosService::setTiming({0.001, std::chrono::milliseconds(2000)});
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_log.append(line); });
        m_small = noiseJpeg(64, 48, 1);
        // A shared temporary folder of this test's own, to see that the job leaves nothing there.
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        // On Unix QDir::tempPath() reads this variable, so from here on shared temporary files
        // would land in the empty folder just made. sendsEveryDossierInBatches() checks that the
        // setting took effect.
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
    }

    void init()
    {
        // The photos and m_created must go together: names kept from an earlier row would be
        // reported as lost by verifyNothingLost().
        QDir(root()).removeRecursively();
        m_created.clear();
        m_log.clear();
        // Written again for each row because stopGivesUpTheRequestInFlight() points it at its own
        // scripted server and may end early on a failed check.
        m_prefs->setString(PrefKeys::apiUrl, m_stack.api(QStringLiteral("/v1/mobile")).toString());
        m_prefs->setString(PrefKeys::region, QStringLiteral("idf"));
        // Replaces the whole map, which also drops tokens that a run has refreshed or a test has
        // planted.
        m_secure.entries = {{SecureStorage::kAccessToken, m_tokens.accessToken},
            {SecureStorage::kRefreshToken, m_tokens.refreshToken}};
        // The unreadable keyring row plants a read failure that would otherwise block the token in
        // later rows.
        m_secure.readFailure.clear();
        HttpClient http;
        // A row may plan more faults than its requests use up; the remainder would strike the next
        // row. This clears faults, and tests that count requests still reset the record or compare
        // against an earlier count.
        http.send("DELETE", m_stack.api(QStringLiteral("/_control/faults")));
    }

    void cleanup()
    {
        // A request the client gave up on (a planned delay) is still handled: let it end within its test.
        QVERIFY(m_stack.waitServerIdle());
        // Covers the shared tokens only; expiredTokenIsRefreshedFirst() checks its own. The
        // failure text is fixed so that the token is not printed by the check itself.
        for (const QString &line : std::as_const(m_log))
            QVERIFY2(!line.contains(m_tokens.accessToken) && !line.contains(m_tokens.refreshToken), "token in the log");
        // Qt Test calls cleanup() after a failed test too, so the store is also checked when a run
        // went wrong halfway.
        verifyNothingLost();
    }

    void sendsEveryDossierInBatches()
    {
        // 16 photos of noise, more than 12 MiB together once prepared: at least two batches.
        for (int i = 0; i < 16; ++i)
            addPhoto(QStringLiteral("BIG1"), i, noiseJpeg(1400, 1000, quint32(i + 10)));
        addPhoto(QStringLiteral("AB 12"), 0, m_small);
        // C3 holds one photo of each failed kind: failed_action waits for the user and stays out,
        // failed_retryable goes again. That is why the log expects "C3: 1 fichiers" for two photos
        // on disk.
        const QString skipped = addPhoto(QStringLiteral("C3"), 0, m_small);
        const QString retried = addPhoto(QStringLiteral("C3"), 1, m_small);
        waitTask(StorageService::setFileStatus(QStringLiteral("C3"), skipped, UploadStatus::failedAction, QStringLiteral("x")));
        waitTask(StorageService::setFileStatus(QStringLiteral("C3"), retried, UploadStatus::failedRetryable, QStringLiteral("y")));
        // The copies of a killed run: no lock held on its owner file any more.
        const QString killed = PrivateTemp::folder() + QStringLiteral("/work_upload_killed");
        QVERIFY(QDir().mkpath(killed));
        // The temporary QFile is closed at the end of the statement, so the owner file exists but
        // nobody holds it, as after a process that died.
        QVERIFY(QFile(killed + QStringLiteral("/.owner")).open(QIODevice::WriteOnly));

        // The result is true although one photo is left behind: a skipped photo does not make the
        // run a failure.
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(!QFileInfo::exists(killed));
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Copies d'un envoi interrompu supprimees: work_upload_killed")));

        for (const QString &name : m_created.value(QStringLiteral("BIG1")))
            QVERIFY2(isSent(QStringLiteral("BIG1"), name), qPrintable(name));
        QVERIFY(isSent(QStringLiteral("AB 12"), m_created.value(QStringLiteral("AB 12")).first()));
        QVERIFY(isSent(QStringLiteral("C3"), retried));
        QVERIFY(!isSent(QStringLiteral("C3"), skipped));
        QCOMPARE(statusOf(QStringLiteral("C3"), skipped), QStringLiteral("failed_action:x"));

        // The server's data folder holds the prepared copies: every batch's total stays under the limit.
        QMap<QString, qint64> batchBytes;
        // Collects the distinct upload_id values, one per batch, so their number is the number of
        // batches sent for BIG1.
        QSet<QString> ids;
        // The record covers all dossiers, so others are filtered out. For BIG1, each accepted name
        // adds the size of the file the server stored to the total of its upload_id.
        for (const QJsonValue &entry : m_stack.posted(QStringLiteral("photos"))) {
            const QJsonObject o = entry.toObject();
            if (o.value(QStringLiteral("dossier")).toString() != QLatin1String("BIG1"))
                continue;
            const QString id = o.value(QStringLiteral("upload_id")).toString();
            ids.insert(id);
            for (const QJsonValue &name : o.value(QStringLiteral("acceptes")).toArray())
                batchBytes[id] += QFileInfo(m_stack.dataDir() + QStringLiteral("/idf/BIG1/") + name.toString()).size();
        }
        qint64 total = 0;
        for (auto it = batchBytes.cbegin(); it != batchBytes.cend(); ++it) {
            QVERIFY2(it.value() <= BackgroundUploadService::kBatchLimit, qPrintable(it.key()));
            total += it.value();
        }
        // Guards the test itself: if the noise photos compressed to less than one limit, a single
        // batch would pass and the split would go unproved.
        QVERIFY(total > BackgroundUploadService::kBatchLimit);
        // Rounds the division up: with a 12 MiB limit, 20 MiB in total expects 2 batches and
        // exactly 12 MiB expects 1. Equality holds only while photos are small against the limit
        // and fill batches well; three photos of 7 MiB would need 3 batches where this formula
        // gives 2. Keep that in mind when changing the number or size of the photos.
        QCOMPARE(ids.size(), int((total + BackgroundUploadService::kBatchLimit - 1) / BackgroundUploadService::kBatchLimit));
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Dossier BIG1: 16 fichiers")));
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Dossier C3: 1 fichiers")));
        // The prepared copies were made in a work folder of the run's own in the private folder, gone now;
        // nothing was ever written to the shared temporary folder.
        QVERIFY(QDir(PrivateTemp::folder()).entryList({QStringLiteral("work_*")}, QDir::AllEntries).isEmpty());
        // Without this, the emptiness check below could be looking at a folder other than the one
        // the run would use.
        QCOMPARE(QDir::tempPath(), m_dir.filePath(QStringLiteral("tmp")));
        QVERIFY(QDir::temp().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    void refusedAndUnnamedPhotos()
    {
        const QString a = addPhoto(QStringLiteral("D4"), 0, m_small);
        const QString b = addPhoto(QStringLiteral("D4"), 1, m_small);
        const QString c = addPhoto(QStringLiteral("D4"), 2, m_small);
        // One planned fault shapes a single answer with three outcomes: a is refused with a
        // reason, b is missing from the results, and c is accepted normally.
        plan("{\"route\":\"photos\",\"refuse_file\":\"" + a.toUtf8() + "\",\"refuse_reason\":\"550 Permission denied\","
             "\"omit_file\":\"" + b.toUtf8() + "\"}");
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        // The server's "550 Permission denied" must arrive as the user's French text with a status
        // that stops automatic retries.
        QCOMPARE(statusOf(QStringLiteral("D4"), a), QStringLiteral("failed_action:Acces FTP refuse (droits). Contactez le support."));
        // Silence about a photo is not a refusal: it stays retryable, because the client cannot
        // tell whether the server kept it.
        QCOMPARE(statusOf(QStringLiteral("D4"), b), QStringLiteral("failed_retryable:Pas de resultat serveur."));
        QVERIFY(isSent(QStringLiteral("D4"), c));

        // The next run leaves the refused photo alone and sends the other one.
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(isSent(QStringLiteral("D4"), b));
        QVERIFY(!isSent(QStringLiteral("D4"), a));
    }

    // A batch that still fails after its retries is sent again one file per request, same upload_id.
    void batchFailureFallsBackPerFile_data()
    {
        QTest::addColumn<QByteArray>("fault");
        // The count has to cover the tries of the whole batch. Once the planned failures are used
        // up, the single-file requests get real answers and both photos can arrive.
        QTest::newRow("503 six times") << QByteArray(R"({"route":"photos","status":503,"count":6})");
        // The answer comes after 2600 ms, past the 2000 ms limit set in initTestCase(), so the
        // client gives up while the server still handles the request.
        QTest::newRow("time-out six times") << QByteArray(R"({"route":"photos","delay_ms":2600,"count":6})");
        QTest::newRow("connection dropped") << QByteArray(R"({"route":"photos","drop":true,"count":12})");
    }
    void batchFailureFallsBackPerFile()
    {
        QFETCH(QByteArray, fault);
        addPhoto(QStringLiteral("E5"), 0, m_small);
        addPhoto(QStringLiteral("E5"), 1, m_small);
        HttpClient http;
        // The rows share dossier E5, so the server's record is emptied first; otherwise the single
        // upload_id expected below would be mixed with those of the previous row.
        http.send("POST", m_stack.api(QStringLiteral("/_control/reset")));
        plan(fault);
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        for (const QString &name : m_created.value(QStringLiteral("E5")))
            QVERIFY2(isSent(QStringLiteral("E5"), name), qPrintable(name));
        // The fall-back is logged once for the batch, not once per photo.
        QCOMPARE(m_log.filter(QStringLiteral("[BackgroundUpload] Batch echec (fallback individuel): ")).size(), 1);
        // The last two requests carried one photo each, under the batch's upload_id.
        const QJsonArray posted = m_stack.posted(QStringLiteral("photos"));
        QSet<QString> ids;
        for (const QJsonValue &entry : posted)
            ids.insert(entry.toObject().value(QStringLiteral("upload_id")).toString());
        // Retries and single-file requests must all reuse the batch's identifier; a new one per
        // request would raise this count.
        QCOMPARE(ids.size(), 1);
        // A lower bound, not an exact count: a batch request that the client timed out on may
        // still be handled and recorded by the server. Therefore only the last two entries are
        // examined.
        QVERIFY(posted.size() >= 2);
        for (qsizetype i = posted.size() - 2; i < posted.size(); ++i)
            QCOMPARE(posted.at(i).toObject().value(QStringLiteral("acceptes")).toArray().size(), 1);
    }

    void singleFileFailuresAreRecorded()
    {
        const QString a = addPhoto(QStringLiteral("F6"), 0, m_small);
        const QString b = addPhoto(QStringLiteral("F6"), 1, m_small);
        // The batch is refused; then a is not found, b is sent.
        plan("[{\"route\":\"photos\",\"status\":400},{\"route\":\"photos\",\"status\":404}]");
        // The faults are consumed in order: 400 for the batch, 404 for a sent alone, then none for
        // b. This relies on a 400 not being retried, or the retry would take the 404 meant for a.
        // A photo's own failure still leaves the run's result true.
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QCOMPARE(statusOf(QStringLiteral("F6"), a), QStringLiteral("failed_action:Dossier introuvable. Verifiez l’immatriculation."));
        QVERIFY(isSent(QStringLiteral("F6"), b));
    }

    void expiredSessionStopsTheRun()
    {
        const QString a = addPhoto(QStringLiteral("G7"), 0, m_small);
        const QString b = addPhoto(QStringLiteral("H8"), 0, m_small);
        // The first value cannot be parsed as a JWT and the second is unknown to the provider, so
        // neither the stored token nor a refresh can give a valid session.
        m_secure.entries = {{SecureStorage::kAccessToken, QStringLiteral("not-a-jwt")},
            {SecureStorage::kRefreshToken, QStringLiteral("revoked")}};
        QVERIFY(!waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Erreur upload background: Session expiree ou non autorisee. Reconnectez-vous.")));
        // "pending" means no entry at all: a sign-in problem is not recorded against the photo,
        // which goes out after the next sign-in.
        QCOMPARE(statusOf(QStringLiteral("G7"), a), QStringLiteral("pending"));
        QCOMPARE(statusOf(QStringLiteral("H8"), b), QStringLiteral("pending"));
        // The run stops at the first dossier, so H8 is not even announced in the log.
        QVERIFY(m_log.filter(QStringLiteral("Dossier H8")).isEmpty());
    }

    void expiredTokenIsRefreshedFirst()
    {
        const QString a = addPhoto(QStringLiteral("J9"), 0, m_small);
        // A fresh sign-in of its own: its refresh token is rotated here.
        QString error;
        // A different user is signed in because rotation would invalidate the shared refresh token
        // that init() hands to the other tests.
        const OidcTokens own = m_stack.signIn(QStringLiteral("mlefebvre"), &error);
        QVERIFY2(!own.refreshToken.isEmpty(), qPrintable(error));
        // Ten seconds remain, yet a refresh is expected: a token close to its expiry counts as
        // expired, so that it does not lapse during the upload.
        m_secure.entries = {{SecureStorage::kAccessToken, jwtWithExp(10)}, {SecureStorage::kRefreshToken, own.refreshToken}};
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(isSent(QStringLiteral("J9"), a));
        QVERIFY(m_secure.entries.value(SecureStorage::kAccessToken) != jwtWithExp(10));
        QVERIFY(!m_secure.entries.value(SecureStorage::kRefreshToken).isEmpty());
        // The provider issued a new refresh token, and it must replace the old one in the store or
        // the next refresh would fail.
        QVERIFY(m_secure.entries.value(SecureStorage::kRefreshToken) != own.refreshToken);
        // cleanup() knows only the shared tokens, so the old refresh token and the new access
        // token of this sign-in are searched for here.
        for (const QString &line : std::as_const(m_log))
            QVERIFY(!line.contains(own.refreshToken) && !line.contains(m_secure.entries.value(SecureStorage::kAccessToken)));
    }

    // The provider cannot be reached: the run logs why it has no token and sends nothing.
    void failedRefreshIsLogged()
    {
        addPhoto(QStringLiteral("R1"), 0, m_small);
        m_secure.entries = {{SecureStorage::kAccessToken, jwtWithExp(-100)}, {SecureStorage::kRefreshToken, QStringLiteral("r")}};
        // Port 1 on the local machine, where no provider is expected to listen, makes the refresh
        // fail on the network without an answer.
        WindowsOAuth::setIssuer(QStringLiteral("http://127.0.0.1:1/realms/zentova"));
        // The result is kept and checked after the issuer is restored, since a failing QVERIFY
        // returns at once and would leave later tests with the unreachable address.
        const bool ok = waitTask(BackgroundUploadService::uploadPending());
        WindowsOAuth::setIssuer(m_stack.issuer());
        QVERIFY(!ok);
        QCOMPARE(m_log.filter(QStringLiteral("[BackgroundUpload] Refresh token echoue: ")).size(), 1);
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Token manquant ou expire")));
        // A network failure says nothing about the refresh token's validity, so it must survive
        // for a later run.
        QCOMPARE(m_secure.entries.value(SecureStorage::kRefreshToken), QStringLiteral("r"));
    }

    void noTokenNoDossierNoFile_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("line");
        // Columns: the situation to set up, the expected result, and the start of the expected log
        // line. Having nothing to send is a success; having no usable token is a failure.
        QTest::newRow("no token") << "token" << false << "Token manquant ou expire";
        QTest::newRow("expired, not refreshable") << "expired" << false << "Token manquant ou expire";
        QTest::newRow("no dossier") << "none" << true << "Aucun dossier a envoyer";
        QTest::newRow("only failed_action") << "action" << true << "Aucun fichier en attente";
        QTest::newRow("only sent, left in place") << "sent" << true << "Aucun fichier en attente";
        // A locked keyring: the tokens are there but cannot be read, which is not a missing sign-in.
        QTest::newRow("keyring unreadable")
            << "keyring" << false << "Trousseau de cles verrouille ou injoignable, jetons illisibles: ";
    }
    void noTokenNoDossierNoFile()
    {
        QFETCH(QString, case_);
        QFETCH(bool, result);
        QFETCH(QString, line);
        if (case_ == QLatin1String("token"))
            m_secure.entries.clear();
        // Only an access token is stored, with 20 seconds left: too close to expiry to use, and
        // without a refresh token nothing can replace it.
        if (case_ == QLatin1String("expired"))
            m_secure.entries = {{SecureStorage::kAccessToken, jwtWithExp(20)}};
        // The tokens stay in the store and only reading the access token fails, which lets the row
        // tell a locked keyring from a missing sign-in.
        if (case_ == QLatin1String("keyring"))
            m_secure.readFailure.insert(SecureStorage::kAccessToken,
                {QStringLiteral("Trousseau verrouillé"), QStringLiteral("Locked")});
        int skipped = 0;
        if (case_ == QLatin1String("action") || case_ == QLatin1String("sent")) {
            const QString status
                = case_ == QLatin1String("sent") ? UploadStatus::sent : UploadStatus::failedAction;
            const QString a = addPhoto(QStringLiteral("K1"), 0, m_small);
            // Only the status changes; the file stays in the dossier, where the run finds it and
            // has to leave it out.
            waitTask(StorageService::setFileStatus(QStringLiteral("K1"), a, status));
            // A dossier without photos must neither fail the run nor add to the skipped count.
            QDir().mkpath(root() + QStringLiteral("/EMPTY"));
            skipped = 1;
        }
        QCOMPARE(waitTask(BackgroundUploadService::uploadPending()), result);
        // Anchored at the start only, because the keyring line goes on with details after its
        // colon. The text is escaped so that its punctuation is matched literally.
        QVERIFY2(!m_log
                      .filter(QRegularExpression(
                          QStringLiteral("^\\[BackgroundUpload\\] ") + QRegularExpression::escape(line)))
                      .isEmpty(),
            qPrintable(m_log.join(QLatin1Char('\n'))));
        // Compares two booleans: the missing-token line must appear in the "token" and "expired"
        // rows and be absent from the others, the keyring row included.
        QCOMPARE(m_log.filter(QStringLiteral("Token manquant")).isEmpty(),
            case_ != QLatin1String("token") && case_ != QLatin1String("expired"));
        // The summary is the last line even when the run ends early, with the photo left out
        // counted as skipped.
        QCOMPARE(m_log.last(),
            QStringLiteral("[BackgroundUpload] Bilan: 0 photos envoyees, 0 en echec, %1 ignorees")
                .arg(skipped));
        // Nothing of this row's store reached the server.
        for (const QJsonValue &entry : m_stack.posted(QStringLiteral("photos")))
            QVERIFY(!m_created.contains(entry.toObject().value(QStringLiteral("dossier")).toString()));
    }

    // Answers that do not say which photos the server kept leave every photo of the batch to send again.
    void answersThatKeepNothing_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("status");
        // A hotel Wi-Fi's login page, answered to the batch and to each photo of the per-file fall-back.
        const QJsonObject portal{{"route", "photos"}, {"status", 200},
            {"content_type", "text/html; charset=utf-8"}, {"count", 3},
            {"body",
                QStringLiteral(
                    "<!DOCTYPE html><html><body><form>Connexion au Wi-Fi de l’hôtel</form></body></html>")}};
        // A 200 status alone does not count as success: the page is not a valid answer, so the
        // batch falls back. Three faults cover the batch and one request for each of the two
        // photos.
        QTest::newRow("captive portal page") << QJsonDocument(portal).toJson(QJsonDocument::Compact)
                                             << QStringLiteral("failed_retryable:Réponse serveur invalide.");
        // Without a count it answers one request. This reply is well formed and merely names
        // nobody, so no per-file fall-back follows; one would get real answers and send the
        // photos.
        const QJsonObject keptNone{{"route", "photos"}, {"status", 200},
            {"body", QStringLiteral("{\"results\": [], \"accepted\": 0}")}};
        QTest::newRow("no results, none accepted") << QJsonDocument(keptNone).toJson(
            QJsonDocument::Compact) << QStringLiteral("failed_retryable:Pas de resultat serveur.");
    }
    void answersThatKeepNothing()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, status);
        const QString a = addPhoto(QStringLiteral("P1"), 0, m_small);
        const QString b = addPhoto(QStringLiteral("P1"), 1, m_small);
        plan(fault);
        // True although nothing was sent: failures recorded per photo do not fail the run.
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        for (const QString &name : {a, b}) {
            QVERIFY2(!isSent(QStringLiteral("P1"), name), qPrintable(name));
            QCOMPARE(statusOf(QStringLiteral("P1"), name), status);
        }
        QCOMPARE(m_log.last(),
            QStringLiteral("[BackgroundUpload] Bilan: 0 photos envoyees, 2 en echec, 0 ignorees"));

        // They go with the next run.
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(isSent(QStringLiteral("P1"), a) && isSent(QStringLiteral("P1"), b));
        QCOMPARE(m_log.last(),
            QStringLiteral("[BackgroundUpload] Bilan: 2 photos envoyees, 0 en echec, 0 ignorees"));
    }

    // A photo a screen recorded "sent" without moving it is not sent again.
    void sentPhotosStayOut()
    {
        const QString done = addPhoto(QStringLiteral("Q1"), 0, m_small);
        const QString pending = addPhoto(QStringLiteral("Q1"), 1, m_small);
        waitTask(StorageService::setFileStatus(QStringLiteral("Q1"), done, UploadStatus::sent));
        // Taken as a baseline because the server's record still holds requests of earlier tests.
        const qsizetype posted = m_stack.posted(QStringLiteral("photos")).size();
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(isSent(QStringLiteral("Q1"), pending));
        QVERIFY(QFile::exists(root() + QStringLiteral("/Q1/") + done));
        QCOMPARE(statusOf(QStringLiteral("Q1"), done), QStringLiteral("sent"));
        QVERIFY(!onServer(QStringLiteral("Q1"), done));
        // Exactly one more request, for the pending photo alone.
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), posted + 1);
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Dossier Q1: 1 fichiers")));
        QCOMPARE(m_log.last(),
            QStringLiteral("[BackgroundUpload] Bilan: 1 photos envoyees, 0 en echec, 1 ignorees"));
    }

    // A stop while a batch waits for its answer gives the request up: the photos keep their status, nothing
    // else is sent, the copies are gone and the run reports a failure.
    void stopGivesUpTheRequestInFlight()
    {
        const QString a = addPhoto(QStringLiteral("S1"), 0, m_small);
        const QString b = addPhoto(QStringLiteral("S2"), 0, m_small);
        // The message "avant" is a marker: finding it unchanged afterwards shows that the
        // interrupted run did not rewrite the status.
        waitTask(StorageService::setFileStatus(
            QStringLiteral("S1"), a, UploadStatus::failedRetryable, QStringLiteral("avant")));
        ScriptedHttpServer server;
        ScriptedHttpServer::Answer never;
        // The server accepts the request and leaves it unanswered, which holds the run at a known
        // point.
        never.silent = true;
        server.fallback = never;
        m_prefs->setString(PrefKeys::apiUrl, server.base() + QStringLiteral("/v1/mobile"));
        // No time limit ends the wait before the stop does.
        PhotosService::setTiming({0.001, std::chrono::milliseconds(600000)});

        // The coroutine starts at the call and runs to its first suspension; it then advances
        // whenever the event loop turns, as in the wait below.
        QCoro::Task<bool> run = BackgroundUploadService::uploadPending();
        QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == 1; }, 60000));
        // Seeing the work folder during the run gives meaning to the later check that it is gone.
        QCOMPARE(QDir(PrivateTemp::folder()).entryList({QStringLiteral("work_upload_*")}, QDir::Dirs).size(), 1);
        BackgroundUploadService::requestStop();
        const bool ok = waitTask(std::move(run));
        // The stop stays in force until cleared. It is lifted, and the timing restored, before the
        // first check that follows, so a failure there does not disturb later tests.
        BackgroundUploadService::clearStop();
        PhotosService::setTiming({0.001, std::chrono::milliseconds(2000)});

        QVERIFY(!ok);
        // Still the one request: the stop causes neither a retry nor a per-file fall-back, and S2
        // is not started.
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(statusOf(QStringLiteral("S1"), a), QStringLiteral("failed_retryable:avant"));
        QCOMPARE(statusOf(QStringLiteral("S2"), b), QStringLiteral("pending"));
        QVERIFY(m_log.filter(QStringLiteral("Dossier S2")).isEmpty());
        QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Envoi interrompu : arret demande, les "
                                              "photos non confirmees restent a envoyer")));
        // Photos interrupted by a stop count as neither failed nor skipped, so all three figures
        // are zero.
        QCOMPARE(m_log.last(),
            QStringLiteral("[BackgroundUpload] Bilan: 0 photos envoyees, 0 en echec, 0 ignorees"));
        QVERIFY(QDir(PrivateTemp::folder()).entryList({QStringLiteral("work_upload_*")}, QDir::AllEntries).isEmpty());

        // Once the stop is lifted, the next run sends them.
        m_prefs->setString(PrefKeys::apiUrl, m_stack.api(QStringLiteral("/v1/mobile")).toString());
        QVERIFY(waitTask(BackgroundUploadService::uploadPending()));
        QVERIFY(isSent(QStringLiteral("S1"), a) && isSent(QStringLiteral("S2"), b));
    }

    void cleanupOfSentPhotos_data()
    {
        QTest::addColumn<QString>("enabled"); // "", "yes", "no"
        QTest::addColumn<int>("days");        // 0: absent
        QTest::addColumn<int>("deleted");
        // The test places sent photos aged 40 and 20 days: a limit of 30 removes the first, 60
        // removes none, and 10 removes both.
        QTest::newRow("defaults: 30 days") << "" << 0 << 1;
        QTest::newRow("switched off") << "no" << 0 << 0;
        QTest::newRow("60 days") << "yes" << 60 << 0;
        QTest::newRow("10 days") << "yes" << 10 << 2;
    }
    void cleanupOfSentPhotos()
    {
        QFETCH(QString, enabled);
        QFETCH(int, days);
        QFETCH(int, deleted);
        // These files bypass addPhoto(), so verifyNothingLost() does not look for them on the
        // server or miss the deleted ones.
        const QString sent = root() + QStringLiteral("/L2/_sent/");
        QDir().mkpath(sent);
        // The age exists only in the name's timestamp. The files themselves are new, so a deletion
        // proves that the cleanup reads the name and not the file's modification time.
        const auto name = [](int daysAgo) {
            return QStringLiteral("Keltrix.") + TimeFormat::timestamp14(QDateTime::currentDateTime().addDays(-daysAgo))
                + QStringLiteral(".L2.jpg");
        };
        for (int age : {40, 20})
            QFile(sent + name(age)).open(QIODevice::WriteOnly);
        // As old as the photo that gets deleted, but not yet sent: age alone must never remove a
        // pending photo.
        const QString pendingOld = root() + QStringLiteral("/L2/") + name(40);
        QFile(pendingOld).open(QIODevice::WriteOnly);
        // init() leaves these keys alone, so they are removed here; a last run recorded by the
        // previous row could influence this one.
        m_prefs->remove(PrefKeys::cleanupEnabled);
        m_prefs->remove(PrefKeys::cleanupDays);
        m_prefs->remove(PrefKeys::cleanupLastRun);
        // An empty value leaves the key absent, which is how the first row exercises the default:
        // enabled, 30 days.
        if (!enabled.isEmpty())
            m_prefs->setBool(PrefKeys::cleanupEnabled, enabled == QLatin1String("yes"));
        if (days)
            m_prefs->setInt(PrefKeys::cleanupDays, days);

        QCOMPARE(waitTask(BackgroundUploadService::cleanupSentIfEnabled()), deleted);
        QVERIFY(QFile::exists(pendingOld));
        const auto lastRun = m_prefs->getString(PrefKeys::cleanupLastRun);
        if (enabled == QLatin1String("no")) {
            // A cleanup that is switched off must not record a run.
            QVERIFY(!lastRun);
            QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Nettoyage auto desactive")));
        } else {
            // The presence test comes first, since dereferencing an absent value is undefined. The
            // 60 second margin allows for the time between the cleanup and this check.
            QVERIFY(lastRun && qAbs(TimeFormat::parseIso8601Local(*lastRun).secsTo(QDateTime::currentDateTime())) < 60);
            QVERIFY(m_log.contains(QStringLiteral("[BackgroundUpload] Nettoyage auto: %1 fichiers supprimes (> %2 jours)")
                                       .arg(deleted)
                                       .arg(days ? days : 30)));
        }
        QDir(root()).removeRecursively();
    }

    void splitBySize_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("batchLengths");
        QTest::newRow("empty") << QList<qint64>{} << QList<int>{};
        // All rows use a limit of 10. Here 6 + 4 = 10 fits in one batch, so the limit is
        // inclusive; the next row's 6 + 5 = 11 does not.
        QTest::newRow("exactly the limit") << QList<qint64>{6, 4} << QList<int>{2};
        QTest::newRow("one over") << QList<qint64>{6, 5} << QList<int>{1, 1};
        // 2 + 30 passes the limit, so 2 is closed off; 30 exceeds it alone but still forms a
        // batch, since a file cannot be divided; 3 + 3 = 6 share the last one.
        QTest::newRow("large file alone") << QList<qint64>{2, 30, 3, 3} << QList<int>{1, 1, 2};
        // An oversized first file must not leave an empty batch in front of it.
        QTest::newRow("large first") << QList<qint64>{30, 1} << QList<int>{1, 1};
    }
    void splitBySize()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, batchLengths);
        QList<std::pair<QString, qint64>> entries;
        // Each entry is named by its position, "0", "1" and so on, as the list grows.
        for (qint64 s : sizes)
            entries.append({QString::number(entries.size()), s});
        QList<int> lengths;
        QStringList order;
        for (const auto &batch : BackgroundUploadService::_splitBySize(entries, 10)) {
            lengths.append(int(batch.size()));
            for (const auto &e : batch)
                order.append(e.first);
        }
        QCOMPARE(lengths, batchLengths);
        // The flattened count reveals an entry dropped by the split.
        QCOMPARE(order.size(), sizes.size());
    }

};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// class definition it refers to.
ZENTOVA_TEST_MAIN(TestBackgroundUpload)
#include "tst_background_upload.moc"
