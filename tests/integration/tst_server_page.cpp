// The server screen's controller against the development stack (real provider, real API server with planned
// faults) and the fake Ui: the dossier list with its dates and ticks, the checks before a run, the
// confirmation, the outcome (snack bar, error dialog, sign-in again), a send request that replaces a busy
// screen, and the debug log's copy and shares.

#include "app/controllers/auth_controller.h"
#include "app/features/server/server_page.h"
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
#include "platform/platform_registry.h"
#include "tests/integration/dev_stack_fixture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <qplatformdefs.h>

#include <memory>

// Drives a ServerPage the way the QML engine and a user would, and compares what reaches the
// fakes, the status store and the API server. startedPage() or listedPage() builds the page; a
// test then calls its methods and reads the raw log, the dialogs and snack bars in FakeUi and the
// requests recorded by m_stack. The stack, the tokens and the fakes live for the whole class, so
// init() puts them back to a known state before each test. cleanup() first waits for the run
// registry, because a run can outlive its page.
Q_DECLARE_METATYPE(QList<Connectivity::Kind>)

namespace {

using Kind = Connectivity::Kind;

// The seed fixes the pixels, so photos written with different seeds differ in content and the same
// seed gives the same picture again. bounded(256) yields 0 to 255, which fits the byte it is cast
// to.
QByteArray noiseJpeg(quint32 seed)
{
    Picture p = Picture::blank(96, 64);
    QRandomGenerator random(seed);
    for (std::size_t i = 0; i < p.byteCount(); ++i)
        p.rgb[i] = std::uint8_t(random.bounded(256));
    return ImageCodec::encode(p, 90);
}

// init() deletes this folder with everything in it before each test, so the home folder in force
// must belong to the test and not to a real user.
QString root()
{
    return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro");
}

// The dossier may hold a subfolder, as in "A1/_sent": mkpath creates the whole parent path. A
// failure ends the process through qFatal, since QVERIFY has a bare return and cannot be used in a
// function that returns a value.
QString writePhoto(const QString &dossier, const QString &name, quint32 seed = 1)
{
    const QString path = root() + u'/' + dossier + u'/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray bytes = noiseJpeg(seed);
    // A short write counts as a failure too; a truncated photo would otherwise surface later as a
    // puzzling upload result.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write photo");
    return path;
}

// A photo named after its capture time, as the camera screen leaves it.
QString datedPhoto(const QString &dossier, const QDateTime &taken, quint32 seed = 1)
{
    return writePhoto(dossier, StorageService::photoFileName(dossier, taken), seed);
}

// The entry is looked up by dossier and bare file name; the folder part of the path plays no role.
// A photo without an entry gives an empty string, which is what a test compares with to show that
// nothing was recorded.
QString statusOf(const QString &dossier, const QString &path)
{
    const auto entry = waitTask(StorageService::getFileStatus(dossier, QFileInfo(path).fileName()));
    return entry ? QString::fromStdString((*entry)["status"].get<std::string>()) : QString();
}

QStringList rowNames(const ServerDossierList &list)
{
    QStringList names;
    for (const auto &row : list.rows())
        names.append(row.name);
    return names;
}

} // namespace

// One object serves all the tests. The fakes are plain members that m_platform points to, while
// m_ui and m_auth are rebuilt by init(). Members are destroyed in reverse order, so a member that
// refers to another one has to be declared after it.
class TestServerPage : public QObject {
    Q_OBJECT

    DevStack m_stack;
    OidcTokens m_tokens;
    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    FakeConnectivity m_connectivity;
    FakeWakeLock m_wakeLock;
    FakeShareSheet m_share;
    FakeClipboard m_clipboard;
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;
    std::unique_ptr<AuthController> m_auth;
    QStringList m_console;
    // Declared after m_console because its callback appends there: being destroyed first, it stops
    // listening before the list goes.
    std::unique_ptr<ScopedLogSink> m_sink;

    // Plays the QML engine's part by hand: the properties first, then componentComplete(). With
    // autoStart the page begins sending by itself, so a test that needs to prepare something must
    // do it before this call.
    std::unique_ptr<ServerPage> startedPage(const QString &initialDossier = {}, bool autoStart = false)
    {
        auto page = std::make_unique<ServerPage>();
        page->setAuth(m_auth.get());
        // setProperty takes the name as text. A misspelt one would compile and merely create a
        // dynamic property, leaving the page with its default.
        page->setProperty("initialDossier", initialDossier);
        page->setProperty("autoStart", autoStart);
        page->componentComplete();
        return page;
    }

    // The page once its first listing is shown.
    std::unique_ptr<ServerPage> listedPage(int dossiers, const QString &initialDossier = {})
    {
        auto page = startedPage(initialDossier);
        // Waits for exactly this number of rows while the event loop runs. After 10 s it only
        // warns and still returns the page, so the test's own comparisons report the failure.
        if (!QTest::qWaitFor([&] { return page->dossiers()->count() == dossiers; }, 10000))
            qWarning("the dossier list did not show up");
        return page;
    }

    QStringList rawLines(const ServerPage &page) const
    {
        // Each raw line ends with a newline, so the split leaves one empty piece at the end:
        // "a\nb\n" gives "a", "b" and "". Dropping it also turns an empty log into an empty list.
        QStringList lines = const_cast<ServerPage &>(page).log()->raw().split(u'\n');
        lines.removeLast();
        return lines;
    }

    static QStringList uploadFolders()
    {
        return QDir(PrivateTemp::folder()).entryList({QStringLiteral("upload*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    // Starts the stack and signs in once for the whole class, as each test can reuse the same
    // tokens. If a check fails here, Qt Test runs none of the test functions.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_stack.start(600, &error), qPrintable(error));
        m_tokens = m_stack.signIn(QStringLiteral("jdupont"), &error);
        QVERIFY2(!m_tokens.accessToken.isEmpty(), qPrintable(error));
        // The registry keeps bare pointers to the members, so the fakes can be changed by a test
        // at any time and the code under test sees the new values.
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.connectivity = &m_connectivity;
        m_platform.wakeLock = &m_wakeLock;
        m_platform.shareSheet = &m_share;
        m_platform.clipboard = &m_clipboard;
        // The platform and the issuer are set before init() creates the first AuthController,
        // which then starts against the fakes and the stack's provider.
        AppContext::setPlatform(&m_platform);
        WindowsOAuth::setIssuer(m_stack.issuer());
        // The 5000 ms limit for an answer must stay above the 1500 ms delay planned in
        // sendRequestDuringARun, or that batch would time out instead of being recorded.
        PhotosService::setTiming({0.001, std::chrono::milliseconds(5000)});
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_console.append(line); });
    }

    // Runs before every test and data row. The order matters: preferences, tokens and the server's
    // state are in place before the AuthController is created, since it reads its starting state
    // while it initialises.
    void init()
    {
        QDir(root()).removeRecursively();
        m_console.clear();
        // Clearing everything also drops apiConfirm, which several tests change; a test that wants
        // no dialog has to set it to false itself.
        m_prefs.values.clear();
        m_prefs.setString(PrefKeys::apiUrl, m_stack.api(QStringLiteral("/v1/mobile")).toString());
        m_prefs.setString(PrefKeys::region, QStringLiteral("idf"));
        m_prefs.setString(PrefKeys::imageResize, QStringLiteral("original"));
        // The whole map is replaced, which undoes tests that empty the store or put unusable
        // tokens in it.
        m_secure.entries = {{SecureStorage::kAccessToken, m_tokens.accessToken},
            {SecureStorage::kRefreshToken, m_tokens.refreshToken}};
        m_connectivity.kinds = {Kind::wifi};
        m_wakeLock.acquired = 0;
        m_share.shared.clear();
        m_clipboard.content.clear();
        HttpClient http;
        // Faults that a test planned but did not use up would hit the next test's requests. The
        // reset matters as much, because tests compare the complete list of posted requests and
        // not just what was added.
        http.send("DELETE", m_stack.api(QStringLiteral("/_control/faults")));
        http.send("POST", m_stack.api(QStringLiteral("/_control/reset")));
        m_ui = std::make_unique<FakeUi>();
        m_auth = std::make_unique<AuthController>();
        // Initialisation finishes through the event loop, so a page built earlier could meet a
        // controller that does not know yet whether anyone is signed in.
        QTRY_VERIFY(m_auth->initialized());
    }

    // Qt Test calls this after a failed test as well. The test's page is already destroyed by
    // then, but its run may still be stopping and using m_auth, so the run and the server must
    // come to rest before the objects are released.
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!ServerRunRegistry::instance().isRunning(), 30000);
        QVERIFY(m_stack.waitServerIdle());
        m_auth.reset();
        m_ui.reset();
        // Counts locks still held, so a run that ends without releasing its lock fails the test
        // that started it.
        QCOMPARE(m_wakeLock.held, 0);
        QCOMPARE(uploadFolders(), QStringList());
        for (const QString &line : std::as_const(m_console))
            QVERIFY2(!line.contains(m_tokens.accessToken) && !line.contains(m_tokens.refreshToken), "token in the log");
    }

    // Dates from the names or else the modification times, and the ticks across reloads.
    void dossierListAndSelection()
    {
        // Both A1 photos were written just now, so their modification times are today's. The
        // expected "05/03/2025 09:07" can come only from the newer of the two names, with the
        // seconds (30) left out.
        datedPhoto(QStringLiteral("A1"), QDateTime(QDate(2025, 3, 5), QTime(9, 7, 30)), 1);
        // An older photo in "_sent" and one with a later modification time but a name date: the names win.
        datedPhoto(QStringLiteral("A1/_sent"), QDateTime(QDate(2024, 1, 1), QTime(8, 0)), 2);
        // The name holds no capture time, which leaves the modification time set below as the date
        // to show.
        const QString plain = writePhoto(QStringLiteral("B2"), QStringLiteral("plain.jpg"), 3);
        {
            QFile file(plain);
            // ReadWrite keeps the content, where WriteOnly would truncate the photo. setFileTime
            // needs the file open, and the enclosing block closes it before the page lists the
            // store.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime(QDate(2024, 11, 2), QTime(17, 45)), QFileDevice::FileModificationTime));
        }
        // A dossier without photos is listed as well, with "Date inconnue" in place of a date.
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/C3")));

        auto page = listedPage(3);
        ServerDossierList &list = *page->dossiers();
        QCOMPARE(rowNames(list), (QStringList{"A1", "B2", "C3"}));
        QStringList dates;
        for (int row = 0; row < list.rowCount(); ++row)
            dates.append(list.data(list.index(row), ServerDossierList::DateTextRole).toString());
        QCOMPARE(dates, (QStringList{"05/03/2025 09:07", "02/11/2024 17:45", "Date inconnue"}));
        QVERIFY(!page->selectAll());
        QCOMPARE(list.selectedNames(), QStringList());

        // "Tout sélectionner" ticks every dossier, and a new one found by the delayed refresh too.
        page->setSelectAll(true);
        QCOMPARE(list.selectedNames(), (QStringList{"A1", "B2", "C3"}));
        // Created after the first listing and with no call to the page, so only the page's own
        // delayed refresh can bring it in.
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/D4")));
        QTRY_COMPARE_WITH_TIMEOUT(list.count(), 4, 5000);
        QCOMPARE(list.selectedNames(), (QStringList{"A1", "B2", "C3", "D4"}));
        QVERIFY(page->selectAll());

        // One tick off: the box follows; a reload keeps the ticks and a new dossier takes the box's value.
        page->setSelected(0, false);
        QVERIFY(!page->selectAll());
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/E5")));
        // Leaving the screen and coming back makes the page list the store again. E5 exists before
        // that, so the reload has one new dossier to place.
        m_ui->push(QUrl(QStringLiteral("qrc:/elsewhere.qml")));
        m_ui->pop();
        QTRY_COMPARE(list.count(), 5);
        // A1 stays unticked, the three others keep their ticks, and E5 starts unticked because the
        // box is now off.
        QCOMPARE(list.selectedNames(), (QStringList{"B2", "C3", "D4"}));
        QVERIFY(!page->selectAll());
    }

    // A send request's dossier: exactly that one ticked, none when the store does not have it.
    void initialDossier_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QStringList>("ticked");
        // The spaces around B2 must be ignored when the name is looked up, so " B2 " ticks the row
        // "B2".
        QTest::newRow("present") << " B2 " << QStringList{"B2"};
        QTest::newRow("absent") << "Z9" << QStringList();
        // With a single dossier, ticking it means that everything is ticked, so this is the one
        // row where the "select all" box is expected to be on.
        QTest::newRow("the only one") << "A1" << QStringList{"A1"};
    }
    void initialDossier()
    {
        QFETCH(QString, initial);
        QFETCH(QStringList, ticked);
        // Compares contents by way of QByteArray; two char pointers would be compared by address.
        const bool alone = QTest::currentDataTag() == QByteArray("the only one");
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/A1")));
        if (!alone)
            QVERIFY(QDir().mkpath(root() + QStringLiteral("/B2")));
        auto page = listedPage(alone ? 1 : 2, initial);
        QTRY_COMPARE(page->dossiers()->selectedNames(), ticked);
        // The delayed refresh keeps the ticks; the box follows them.
        QTest::qWait(ServerPage::kFirstRefreshMs + 200);
        // A plain comparison after a fixed wait: QTRY_COMPARE would succeed at once on the first
        // listing's ticks and miss a refresh that changes them.
        QCOMPARE(page->dossiers()->selectedNames(), ticked);
        QCOMPARE(page->selectAll(), alone);
    }

    // The checks before a run: the first failing one logs its line and nothing else happens.
    void checksBeforeTheRun_data()
    {
        // Nothing is ticked in any row, so the first three rows would fail the last check too.
        // Their single expected line shows that checking stops at the first failure.
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("line");
        QTest::newRow("no plaque") << "" << "http://h/v1/" << true << "http://h/v1/photos"
                                   << "❌ Plaque non définie (Paramètres)";
        // An address made of blanks counts as not set and gives an empty endpoint, not "/photos".
        QTest::newRow("no endpoint") << "idf" << " " << true << "" << "❌ Endpoint non défini (Paramètres)";
        QTest::newRow("no token") << "idf" << "http://h/v1" << false << "http://h/v1/photos"
                                  << "❌ Session non valide (token manquant)";
        QTest::newRow("nothing ticked") << " idf " << "http://h/v1//" << true << "http://h/v1//photos"
                                        << "ℹ️ Aucun dossier sélectionné";
    }
    void checksBeforeTheRun()
    {
        QFETCH(QString, region);
        QFETCH(QString, apiUrl);
        QFETCH(bool, signedIn);
        QFETCH(QString, endpoint);
        QFETCH(QString, line);
        datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime());
        if (!signedIn)
            m_secure.entries.clear();
        auto page = listedPage(1);
        // Changed after the list is shown: the page must read the settings when sending starts and
        // not keep those it was built with.
        m_prefs.setString(PrefKeys::region, region);
        m_prefs.setString(PrefKeys::apiUrl, apiUrl);
        waitTask(page->_uploadSelected());
        // The whole raw log is compared, so a second check that also logged its line would fail
        // here.
        QCOMPARE(rawLines(*page), QStringList{line});
        QCOMPARE(page->endpoint(), endpoint);
        QCOMPARE(page->plaque(), region.trimmed());
        QVERIFY(m_ui->confirmations.isEmpty());
        QCOMPARE(m_wakeLock.acquired, 0);
    }

    // The confirmation as the expert reads it; offline its "Envoyer" cannot be pressed, and without
    // confirmation an offline send only logs why it does not start.
    void confirmation_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QList<Kind>>("kinds");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("advice");
        QTest::newRow("wifi") << true << QList<Kind>{Kind::wifi} << "Wi-Fi" << "✅ Wi-Fi détecté : envoi recommandé.";
        QTest::newRow("ethernet") << true << QList<Kind>{Kind::ethernet} << "Ethernet"
                                  << "⚠️ Pas de Wi-Fi : l’envoi peut être plus lent.";
        QTest::newRow("offline") << true << QList<Kind>() << "Hors ligne" << "❌ Hors ligne : envoi impossible.";
        // Network and advice stay empty because the branch without confirmation does not read
        // them.
        QTest::newRow("offline without confirmation") << false << QList<Kind>() << "" << "";
    }
    void confirmation()
    {
        QFETCH(bool, confirm);
        QFETCH(QList<Kind>, kinds);
        QFETCH(QString, network);
        QFETCH(QString, advice);
        // The capture time makes the file name, so the two photos of A1 need different times; with
        // equal ones the second would overwrite the first.
        const QString sent = datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime().addSecs(-60), 1);
        datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime(), 2);
        datedPhoto(QStringLiteral("B2"), QDateTime::currentDateTime(), 3);
        // Recorded before the page counts: of three photos, one in A1 is already sent, which
        // leaves the 2 files to send in the message.
        waitTask(StorageService::setFileStatus(QStringLiteral("A1"), QFileInfo(sent).fileName(), QStringLiteral("sent")));
        m_prefs.setBool(PrefKeys::apiConfirm, confirm);
        m_connectivity.kinds = kinds;
        auto page = listedPage(2);
        QCOMPARE(page->confirmBeforeSending(), confirm);
        page->setSelectAll(true);
        // Declines the dialog, so even the rows with a network must end without a request, a wake
        // lock or a busy page.
        m_ui->answers = {false};
        waitTask(page->_uploadSelected());

        if (confirm) {
            QCOMPARE(m_ui->confirmations.size(), 1);
            const ConfirmRequest &request = m_ui->confirmations[0];
            QCOMPARE(request.title, QStringLiteral("Envoyer ?"));
            QCOMPARE(request.message,
                QStringLiteral("Plaque: idf\nDossiers sélectionnés: 2\nDossier(s): A1, B2\nEndpoint: ")
                    + m_stack.api(QStringLiteral("/v1/mobile/photos")).toString()
                    + QStringLiteral("\nFichiers (à envoyer): 2\nRéseau: ") + network + QStringLiteral("\n\n") + advice
                    + QStringLiteral("\n\nAprès succès: aucun déplacement"));
            QCOMPARE(request.confirmLabel, QStringLiteral("Envoyer"));
            QCOMPARE(request.cancelLabel, QStringLiteral("Annuler"));
            // Any connection allows sending; Ethernet changes the advice alone, while an empty
            // list of kinds disables the button.
            QCOMPARE(request.confirmEnabled, !kinds.isEmpty());
        } else {
            QVERIFY(m_ui->confirmations.isEmpty());
            // Only the last line is compared, since the point is the reason given at the end.
            QCOMPARE(rawLines(*page).constLast(), QStringLiteral("❌ Hors ligne : envoi impossible."));
        }
        QVERIFY(!page->busy());
        QCOMPARE(m_wakeLock.acquired, 0);
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), 0);
    }

    // A run over two dossiers: progress follows the run, the visible log starts afresh, the ticks are
    // reloaded, and the outcome is the snack bar that stays until closed.
    void runOfTwoDossiersEndsWithTheSnackBar()
    {
        const QString a = datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime().addSecs(-5), 1);
        const QString b = datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime(), 2);
        const QString c = datedPhoto(QStringLiteral("B2"), QDateTime::currentDateTime(), 3);
        m_prefs.setBool(PrefKeys::apiConfirm, false);
        auto page = listedPage(2);
        waitTask(page->_uploadSelected()); // nothing ticked: one line in the visible log
        QCOMPARE(page->log()->count(), 1);
        page->setSelectAll(true);
        // The spies are attached after the fruitless first call, so they count the signals of the
        // real run alone.
        QSignalSpy progress(page.get(), &ServerPage::progressChanged);
        QSignalSpy busy(page.get(), &ServerPage::busyChanged);
        waitTask(page->_uploadSelected());

        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Envoi termine: 3/3 envoyes.")});
        QCOMPARE(m_ui->snackBars[0].actionLabel, QStringLiteral("Fermer"));
        // The bar has to stay until closed, since a run can end while nobody is looking at the
        // screen.
        QCOMPARE(m_ui->snackBars[0].duration, Ui::kUntilClosed);
        QVERIFY(m_ui->confirmations.isEmpty());
        for (const auto &[dossier, photo] : {std::pair{"A1", a}, std::pair{"A1", b}, std::pair{"B2", c}})
            QCOMPARE(statusOf(QString::fromLatin1(dossier), photo), QStringLiteral("sent"));
        QVERIFY(QFile::exists(a) && QFile::exists(c)); // this screen moves nothing
        // One change to busy and one back: the flag must not flicker between the two dossiers.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!page->busy());
        // At least four signals for three photos, so progress is reported more finely than once
        // per photo.
        QVERIFY(progress.size() > 3);
        QCOMPARE(page->total(), 3);
        QCOMPARE(page->processed(), 3);
        QCOMPARE(page->dossiersDone(), 2);
        QVERIFY(!page->log()->visibleLines().contains(QStringLiteral("ℹ️ Aucun dossier sélectionné")));
        // The visible log is cleared when a run starts, but the raw log keeps the earlier attempt,
        // so a shared log still tells what came before.
        QVERIFY(page->log()->raw().startsWith(QStringLiteral("ℹ️ Aucun dossier sélectionné\n")));
        // The lock is taken once for the run and not once for each dossier.
        QCOMPARE(m_wakeLock.acquired, 1);
        QVERIFY(!page->log()->raw().contains(m_tokens.accessToken));
        // Reloaded without keeping the ticks: every dossier takes the box's value.
        QCOMPARE(page->dossiers()->selectedNames(), (QStringList{"A1", "B2"}));
        QVERIFY(!page->debugShown());
    }

    // A file the batch answer leaves out fails: the debug panel opens with the error dialog, whose first
    // button shares the log as a file.
    void omittedFileOpensTheErrorDialog()
    {
        datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime().addSecs(-5), 1);
        const QString omitted = datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime(), 2);
        // The server still answers the batch successfully but leaves this name out, so the page
        // has to notice the gap itself.
        QVERIFY(m_stack.plan("{\"route\":\"photos\",\"omit_file\":\"" + QFileInfo(omitted).fileName().toUtf8() + "\"}"));
        m_prefs.setBool(PrefKeys::apiConfirm, false);
        auto page = listedPage(1);
        page->setSelectAll(true);
        // Accepting the dialog is what presses "Partager le debug".
        m_ui->answers = {true};
        waitTask(page->_uploadSelected());

        QVERIFY(page->debugShown());
        QCOMPARE(m_ui->confirmations.size(), 1);
        const ConfirmRequest &dialog = m_ui->confirmations[0];
        QCOMPARE(dialog.title, QStringLiteral("Erreur d'envoi"));
        QCOMPARE(dialog.message,
            QStringLiteral("Des erreurs sont survenues pendant l'envoi.\nMerci de partager le debug d'envoi via le bouton "
                           "de partage."));
        QCOMPARE(dialog.confirmLabel, QStringLiteral("Partager le debug"));
        QCOMPARE(dialog.cancelLabel, QStringLiteral("OK"));
        QCOMPARE(statusOf(QStringLiteral("A1"), omitted), QStringLiteral("failed_retryable"));
        // The log file is written and shared after the dialog is answered, so the share may come
        // later than the end of the awaited task.
        QTRY_COMPARE(m_share.shared.size(), 1);
        QCOMPARE(m_share.shared[0].kind, FakeShareSheet::Shared::Kind::files);
        QCOMPARE(m_share.shared[0].subject, QStringLiteral("Debug envoi serveur (brut)"));
        // The error dialog takes the place of the snack bar; the user does not get both.
        QVERIFY(m_ui->snackTexts().isEmpty());
    }

    // Sign-in lost during the run: the sign-in-again dialog, and "Fermer" signs nobody in.
    void signInLostAsksToSignInAgain()
    {
        datedPhoto(QStringLiteral("A1"), QDateTime::currentDateTime());
        // The access token is not empty, so the check for a missing token passes and the loss
        // shows up in the run. A refresh cannot repair it, as the other token is unusable too.
        m_secure.entries = {{SecureStorage::kAccessToken, QStringLiteral("not-a-jwt")},
            {SecureStorage::kRefreshToken, QStringLiteral("revoked")}};
        m_prefs.setBool(PrefKeys::apiConfirm, false);
        auto page = listedPage(1);
        page->setSelectAll(true);
        m_ui->answers = {false};
        waitTask(page->_uploadSelected());

        // Exactly one dialog: the lost session must not also be reported as an upload error.
        QCOMPARE(m_ui->confirmations.size(), 1);
        QCOMPARE(m_ui->confirmations[0].title, QStringLiteral("Session expirée"));
        QCOMPARE(m_ui->confirmations[0].message,
            QStringLiteral("Votre session a expiré. Veuillez vous reconnecter avant l'envoi."));
        QCOMPARE(m_ui->confirmations[0].confirmLabel, QStringLiteral("Se reconnecter"));
        QCOMPARE(m_ui->confirmations[0].cancelLabel, QStringLiteral("Fermer"));
        QVERIFY(!m_auth->isSigningIn());
        QVERIFY(m_ui->snackTexts().isEmpty());
        QVERIFY(!page->debugShown());
    }

    // A send request while a batch is in flight: the busy screen is discarded and stops like the stop button;
    // the batch's outcome is still recorded, its copies and wake lock go, and the new screen's run starts only
    // once the first one has ended.
    void sendRequestDuringARun()
    {
        const QString x1 = datedPhoto(QStringLiteral("X1"), QDateTime::currentDateTime().addSecs(-5), 1);
        const QString x2 = datedPhoto(QStringLiteral("X1"), QDateTime::currentDateTime(), 2);
        const QString x3 = datedPhoto(QStringLiteral("X2"), QDateTime::currentDateTime(), 3);
        const QString y = datedPhoto(QStringLiteral("Y1"), QDateTime::currentDateTime(), 4);
        QVERIFY(m_stack.plan(R"({"route":"photos","delay_ms":1500})"));
        m_prefs.setBool(PrefKeys::apiConfirm, false);

        QStringList events;
        // Receiver for the connections below. The registry outlives this test, and guard is
        // destroyed before events, so the lambda cannot write to a list that is gone.
        QObject guard;
        connect(&ServerRunRegistry::instance(), &ServerRunRegistry::runningChanged, &guard, [&events] {
            events.append(ServerRunRegistry::instance().isRunning() ? QStringLiteral("on") : QStringLiteral("off"));
        });
        auto first = listedPage(3);
        first->setSelected(0, true);
        first->setSelected(1, true);
        // Started without waiting for its end, because the page has to be destroyed while the run
        // is under way.
        first->uploadSelected();
        // This step shows that preparation is over. A page discarded earlier would stop before
        // sending anything, which is another case.
        QTRY_VERIFY_WITH_TIMEOUT(first->step().startsWith(QStringLiteral("Envoi batch")), 10000);
        // Gives the request time to leave. The answer is held back for 1500 ms, so about 1200 ms
        // remain in which the batch is in flight.
        QTest::qWait(300);
        first.reset();

        auto second = startedPage(QStringLiteral("Y1"), true);
        // The header line "Plaque: " marks the moment the second run really begins; recording it
        // in the same list as the registry's changes makes the order comparable.
        connect(second->log(), &QAbstractItemModel::rowsInserted, &guard, [&events, page = second.get()] {
            if (page->log()->visibleLines().constLast().startsWith(QStringLiteral("Plaque: ")))
                events.append(QStringLiteral("second run"));
        });
        QTRY_VERIFY(second->waitingForPreviousRun());
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->snackTexts(), QStringList{QStringLiteral("Envoi termine: 1/1 envoyes.")}, 30000);
        QVERIFY(!second->waitingForPreviousRun());

        // The first "off" before the second "on" shows that the runs do not overlap, and the
        // header comes inside the second pair. A run that did not wait would log it before the
        // first "off".
        QCOMPARE(events, (QStringList{"on", "off", "on", "second run", "off"}));
        QCOMPARE(statusOf(QStringLiteral("X1"), x1), QStringLiteral("sent"));
        QCOMPARE(statusOf(QStringLiteral("X1"), x2), QStringLiteral("sent"));
        QCOMPARE(statusOf(QStringLiteral("X2"), x3), QString()); // the stop came before it
        QCOMPARE(statusOf(QStringLiteral("Y1"), y), QStringLiteral("sent"));
        QStringList dossiers;
        for (const QJsonValue &entry : m_stack.posted(QStringLiteral("photos")))
            dossiers.append(entry.toObject().value(QStringLiteral("dossier")).toString());
        // Both photos of X1 travelled in one request, and X2 has none, so the stop took effect
        // between the dossiers.
        QCOMPARE(dossiers, (QStringList{"X1", "Y1"}));
        QCOMPARE(m_wakeLock.acquired, 2);
        QCOMPARE(m_wakeLock.held, 0);
        QCOMPARE(uploadFolders(), QStringList());
    }

    // Copy and shares hand over the raw log with bearer tokens blanked; the file is private to the user and
    // replaces the one shared before.
    void copyAndShare()
    {
        // The log is still empty, so each of the three actions must answer with its message and
        // leave the clipboard and the share sheet alone.
        auto page = startedPage();
        page->copyRawLog();
        page->shareRawLog();
        waitTask(page->_shareRawLogFile());
        QCOMPARE(m_ui->snackTexts(),
            (QStringList{"Aucun log à copier.", "Aucun log à partager.", "Aucun log à partager."}));
        QVERIFY(m_share.shared.isEmpty());
        QVERIFY(m_clipboard.content.isEmpty());

        page->_append(QStringLiteral("Authorization: Bearer abc.def"));
        page->_append(QStringLiteral("ligne ") + QString(2500, u'-'));
        // Only the token after "Bearer" is replaced. The line with 2500 dashes must come through
        // whole, so the raw log may not shorten long lines.
        const QString expected = QStringLiteral("Authorization: Bearer [redacted]\nligne ") + QString(2500, u'-') + u'\n';
        // Cleared so that the last comparison sees the copy's message alone; successful shares
        // show no snack bar.
        m_ui->snackBars.clear();
        page->copyRawLog();
        QCOMPARE(m_clipboard.content, expected);
        page->shareRawLog();
        QCOMPARE(m_share.shared.size(), 1);
        QCOMPARE(m_share.shared[0].kind, FakeShareSheet::Shared::Kind::text);
        QCOMPARE(m_share.shared[0].text, expected);

        const QString folder = PrivateTemp::folder();
        // The stamp in this name lies far in the past, so it cannot coincide with the name of the
        // file about to be written.
        const QString earlier = folder + QStringLiteral("/debug_upload_20000101_000000.txt");
        QFile old(earlier);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        waitTask(page->_shareRawLogFile());
        QCOMPARE(m_share.shared.size(), 2);
        const FakeShareSheet::Shared &file = m_share.shared[1];
        QCOMPARE(file.kind, FakeShareSheet::Shared::Kind::files);
        QCOMPARE(file.subject, QStringLiteral("Debug envoi serveur (brut)"));
        QCOMPARE(file.paths.size(), 1);
        QCOMPARE(QFileInfo(file.paths[0]).absolutePath(), folder);
        QVERIFY(QFileInfo(file.paths[0]).fileName().startsWith(QStringLiteral("debug_upload_")));
        QT_STATBUF info;
        QCOMPARE(QT_STAT(QFile::encodeName(file.paths[0]).constData(), &info), 0);
        // The mask drops the file type and keeps the permission bits; 0600 lets the owner read and
        // write and gives nobody else access.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QFile written(file.paths[0]);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), expected);
        QVERIFY(!QFile::exists(earlier));
        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Log brut copié dans le presse-papier.")});
        // Removed by the test itself, since the page leaves the shared file in place for the app
        // that receives it.
        QVERIFY(QFile::remove(file.paths[0]));
    }

    // A debug file that cannot be written is said so, and nothing is shared.
    void debugFileWriteFailure()
    {
        auto page = startedPage();
        page->_append(QStringLiteral("ligne"));
        // Folders under every name the file may take in the next seconds.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList blockers;
        for (int s = 0; s < 5; ++s) {
            // File names change every second, so five folders cover now to now + 4 s, in case the
            // clock moves on before the file is opened. A folder of that name cannot be opened for
            // writing.
            blockers.append(PrivateTemp::folder() + u'/' + ServerPage::_debugFileName(now.addSecs(s)));
            QVERIFY(QDir().mkpath(blockers.constLast()));
        }
        waitTask(page->_shareRawLogFile());
        // The folders go before the comparisons: a failing QCOMPARE returns at once and would
        // leave them behind for later tests.
        for (const QString &blocker : std::as_const(blockers))
            QDir(blocker).removeRecursively();
        QCOMPARE(m_ui->snackTexts().size(), 1);
        // Only the start is fixed; the rest is the system's reason and can vary.
        QVERIFY2(m_ui->snackTexts()[0].startsWith(QStringLiteral("Fichier de debug non écrit: ")),
            qPrintable(m_ui->snackTexts()[0]));
        QVERIFY(m_share.shared.isEmpty());
    }

    // Each part is padded to its full width, so 9:07:03 becomes 090703. The resolution of one
    // second is what debugFileWriteFailure relies on when it blocks the coming names.
    void debugFileName()
    {
        QCOMPARE(ServerPage::_debugFileName(QDateTime(QDate(2025, 3, 5), QTime(9, 7, 3))),
            QStringLiteral("debug_upload_20250305_090703.txt"));
    }
};

ZENTOVA_TEST_MAIN(TestServerPage)
#include "tst_server_page.moc"
