// The photo screen's controller against the development stack (real provider, real API server with planned
// faults) and the fake Ui: dossier search by typed plate, lookup options, the camera hand-off, the last photo
// across restarts and its confinement to the photo store, delete and reset, the upload prompt and the
// single upload.

#include "app/controllers/auth_controller.h"
#include "app/features/photos/presentation/photo_page.h"
#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/secure_storage.h"
#include "app/services/send_request_bus.h"
#include "app/services/settings_bus.h"
#include "app/services/storage_service.h"
#include "app/services/windows_oauth.h"
#include "app/utils/image_codec.h"
#include "app/utils/log.h"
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
#include <QTest>

#include <memory>

// The "kinds" column of uploadPrompt_data() stores a QList<Connectivity::Kind>, and QTest passes
// column values through Qt's meta-type system. The declaration has to stand outside the anonymous
// namespace and before the first addColumn() or QFETCH of that type.
Q_DECLARE_METATYPE(QList<Connectivity::Kind>)

namespace {

using Kind = Connectivity::Kind;

// The seed fixes the pixels, so the same seed gives the same picture again and different seeds
// give different ones. At 96 × 64 pixels there are 18,432 raw bytes, few enough for the upload
// prompt to show a size starting with "0.0", which uploadPrompt() checks.
QByteArray noiseJpeg(quint32 seed)
{
    Picture p = Picture::blank(96, 64);
    QRandomGenerator random(seed);
    // The upper bound of bounded() is exclusive, so the values run from 0 to 255 and fit the byte
    // they are cast to.
    for (std::size_t i = 0; i < p.byteCount(); ++i)
        p.rgb[i] = std::uint8_t(random.bounded(256));
    return ImageCodec::encode(p, 90);
}

// Derived from the home directory on each call. init() deletes this folder with all its contents
// before each test, so the program must run with a home of its own and not the developer's.
QString root()
{
    return QDir::homePath() + QStringLiteral("/Documents/photos_pexaro");
}

// Creates missing parent folders and replaces an existing file. The result is false when the file
// cannot be opened or takes fewer bytes than given; a folder that could not be made shows up as a
// failed open.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Lines of the open upload prompt by role.
QMap<QString, QString> promptLines(const PhotoPage &page)
{
    // Keyed by role, so a second line with the same role would replace the first. A closed prompt
    // without a "lines" entry gives an empty map.
    QMap<QString, QString> lines;
    for (const QVariant &line : page.uploadPrompt().value(QStringLiteral("lines")).toList()) {
        const QVariantMap map = line.toMap();
        lines.insert(map.value(QStringLiteral("role")).toString(), map.value(QStringLiteral("text")).toString());
    }
    return lines;
}

} // namespace

// The server stack, the tokens and the platform fakes live for the whole run, while the fake Ui
// and the AuthController are rebuilt around each test and each data row. A test puts preferences
// and files in place, calls startedPage(), drives the page, and then compares what the page, the
// fake Ui, the preferences, the disk and the server hold. Because the fakes are shared, whatever a
// test changes in them has to be put back by init().
class TestPhotoPage : public QObject {
    Q_OBJECT

    DevStack m_stack;
    // Fetched once by sign-in, copied into the secure store before each test, and searched for in
    // the log after it.
    OidcTokens m_tokens;
    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    FakeConnectivity m_connectivity;
    FakeWakeLock m_wakeLock;
    // Holds plain pointers to the fakes declared above it. They are destroyed after it, since
    // members go in reverse order.
    PlatformRegistry m_platform;
    // A folder that is not under root(), for the files that the confinement tests try to reach
    // through the store. It lasts for the whole run, so its files are overwritten rather than
    // removed between rows.
    QTemporaryDir m_outside;
    std::unique_ptr<FakeUi> m_ui;
    std::unique_ptr<AuthController> m_auth;
    // Declared before m_sink so that it outlives it: the sink's callback appends to this list
    // until the sink is destroyed.
    QStringList m_log;
    std::unique_ptr<ScopedLogSink> m_sink;

    // The page reads the remembered photo and dossier when it starts, so a test must write those
    // preferences before calling this. The controller and the initial dossier are likewise set
    // before start(). The page keeps a plain pointer to m_auth; being a local of the test, it is
    // gone before cleanup() destroys the controller.
    std::unique_ptr<PhotoPage> startedPage(const QString &initialDossier = {})
    {
        auto page = std::make_unique<PhotoPage>();
        page->setAuth(m_auth.get());
        page->setProperty("initialDossier", initialDossier);
        page->start();
        return page;
    }

    // A photo of the store, as the camera screen leaves it.
    QString storedPhoto(const QString &dossier, quint32 seed = 1)
    {
        // The seed selects the picture and also moves the time given to photoFileName(): seed 1
        // means one second from now. The path is root()/dossier/name, the same layout the page
        // expects of the store.
        const QString path = root() + QLatin1Char('/') + dossier + QLatin1Char('/')
            + StorageService::photoFileName(dossier, QDateTime::currentDateTime().addSecs(seed));
        // QVERIFY2 contains a bare return and cannot be used in a function that returns a value,
        // so a failed write ends the program instead.
        if (!writeFile(path, noiseJpeg(seed)))
            qFatal("cannot write photo");
        return path;
    }

    // Tests count the server's recorded requests from zero and expect faults only where they plan
    // them. unavailableServerEndsWithTheMessage(), for one, plans two faults more than the allowed
    // attempts, and the surplus must not reach the next test.
    void resetServer()
    {
        HttpClient http;
        http.send("DELETE", m_stack.api(QStringLiteral("/_control/faults")));
        http.send("POST", m_stack.api(QStringLiteral("/_control/reset")));
    }

    // Runs the event loop until neither an upload nor a search is in progress, for at most a
    // minute. On a timeout the macro leaves this helper and marks the test failed, but the calling
    // test goes on with its next statement.
    void waitIdle(PhotoPage &page)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!page.busy() && !page.searching(), 60000);
    }

private Q_SLOTS:
    // Runs once, in an order that matters: the stack has to be up before the sign-in can obtain
    // tokens and before its issuer can be read, and the platform has to be set before init()
    // builds the first AuthController.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_stack.start(600, &error), qPrintable(error));
        // A failed sign-in shows as an empty access token, with the reason in the error text.
        m_tokens = m_stack.signIn(QStringLiteral("jdupont"), &error);
        QVERIFY2(!m_tokens.accessToken.isEmpty(), qPrintable(error));
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.connectivity = &m_connectivity;
        m_platform.wakeLock = &m_wakeLock;
        AppContext::setPlatform(&m_platform);
        WindowsOAuth::setIssuer(m_stack.issuer());
        PhotosService::setTiming({0.001, std::chrono::milliseconds(5000)});
        // Installed once for the run; init() empties the list, so each test is judged by its own
        // lines.
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_log.append(line); });
    }

    // Runs before each test and each data row, and after the _data() function. Files that a row
    // needs therefore have to be made in the test body, because those made in _data() would be
    // deleted here.
    void init()
    {
        QDir(root()).removeRecursively();
        m_log.clear();
        m_prefs.values.clear();
        m_prefs.setString(PrefKeys::apiUrl, m_stack.api(QStringLiteral("/v1/mobile")).toString());
        m_prefs.setString(PrefKeys::region, QStringLiteral("idf"));
        // Assigning the whole map also drops entries left by an earlier test and restores the
        // tokens for those that cleared them.
        m_secure.entries = {{SecureStorage::kAccessToken, m_tokens.accessToken},
            {SecureStorage::kRefreshToken, m_tokens.refreshToken}};
        m_connectivity.kinds = {Kind::wifi};
        // The number currently held is not reset here because cleanup() already requires it to be
        // 0.
        m_wakeLock.acquired = 0;
        resetServer();
        // The Ui comes before the controller and goes after it, so the controller has a Ui for its
        // whole life.
        m_ui = std::make_unique<FakeUi>();
        m_auth = std::make_unique<AuthController>();
        // The controller finishes its start through the event loop. Without this wait a page could
        // be started while the session is still being restored.
        QTRY_VERIFY(m_auth->initialized());
    }

    // Runs after each test, including failed ones, so two rules hold everywhere: a wake lock that
    // was taken has been released, and no token was written to the log.
    void cleanup()
    {
        m_auth.reset();
        m_ui.reset();
        QCOMPARE(m_wakeLock.held, 0);
        // The failure message leaves out the offending line, otherwise the token would end up in
        // the test output.
        for (const QString &line : std::as_const(m_log))
            QVERIFY2(!line.contains(m_tokens.accessToken) && !line.contains(m_tokens.refreshToken), "token in the log");
    }

    // What the field accepts, and which texts are plates.
    void fieldAndPlates_data()
    {
        // "kept" is the text left in the field, in the case and spacing that was typed. "plate" is
        // the normalised form, in capitals with the separators of its format.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("plate"); // empty: none
        QTest::newRow("recent plate") << "ab 123 cd" << "ab 123 cd" << "AB-123-CD";
        QTest::newRow("older plate") << "1234ab56" << "1234ab56" << "1234 AB 56";
        QTest::newRow("three letters") << "123-abc-45" << "123-abc-45" << "123 ABC 45";
        QTest::newRow("not a plate") << "hello" << "hello" << "";
        // Two letters, four digits, two letters fits neither format: the recent one has three
        // digits in the middle, and the older ones begin with digits.
        QTest::newRow("four digits in the middle") << "AB-1234-CD" << "AB-1234-CD" << "";
        // The slash, the underscore, the é and the exclamation mark go, and the rest closes up:
        // A24, 1187 and 52 become A24118752.
        QTest::newRow("pasted symbols dropped") << "A24/1187_52é!" << "A24118752" << "";
        QTest::newRow("accented letters dropped") << "ÀB123CD" << "B123CD" << "";
    }
    void fieldAndPlates()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, plate);
        auto page = startedPage();
        page->setDossierText(typed);
        QCOMPARE(page->dossierText(), kept);
        // Normalisation gets the raw typed text, not what the field kept, and reports "no plate"
        // as an empty optional, which is compared here as an empty string.
        QCOMPARE(PhotoPage::_normalizePlateInput(typed).value_or(QString()), plate);
    }

    // A suggestion appears only when the form would change. A plate that already has its hyphens
    // and a text that is no plate both give an empty string.
    void scannedPlateSuggestion()
    {
        QCOMPARE(PhotoPage::plateSuggestion(QStringLiteral("AB123CD")), QStringLiteral("Format propose: AB-123-CD"));
        QCOMPARE(PhotoPage::plateSuggestion(QStringLiteral("AB-123-CD")), QString());
        QCOMPARE(PhotoPage::plateSuggestion(QStringLiteral("XYZ")), QString());
    }

    // Search by the typed text: what the server received and what the expert sees.
    void search_data()
    {
        // The rows cover four outcomes: text that is no plate starts no search, several matches
        // become options, a single match is put to the expert, and no match gives a message. A
        // failed answer ends like no match.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("fault");  // planned on the search route
        // "immatriculation" as the server received it; empty: no request reached the search (a planned
        // fault answers before the search records its query).
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("confirm");      // answer to "Dossier trouvé"
        QTest::addColumn<QString>("dialog");    // its message; empty: none
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("field");
        const QString several = QStringLiteral("Plusieurs dossiers trouvés. Sélectionnez-en un.");
        const QString none = QStringLiteral("Aucun dossier trouvé pour cette immatriculation.");
        QTest::newRow("digits only") << "12345" << QByteArray() << "" << false << "" << QStringList() << "" << ""
                                     << "12345";
        QTest::newRow("no plate") << "hello" << QByteArray() << "" << false << "" << QStringList() << "" << ""
                                  << "hello";
        // Several matches open no dialog and leave the field as typed; the expert chooses among
        // the options instead.
        QTest::newRow("several") << "ab 123 cd" << QByteArray() << "AB123CD" << false << ""
                                 << QStringList{"123456", "A23-097311"} << several << "#E65100" << "ab 123 cd";
        // The query is sent trimmed, in capitals and without separators: " fg456hj " goes out as
        // FG456HJ. On confirmation the dossier number replaces the plate in the field.
        QTest::newRow("one, confirmed") << " fg456hj " << QByteArray() << "FG456HJ" << true
                                        << "Numéro de dossier: A24-118752\n\nVoulez-vous utiliser ce dossier ?"
                                        << QStringList() << "Dossier A24-118752 sélectionné" << "#2E7D32"
                                        << "A24-118752";
        // Declining leaves the field exactly as typed and shows no message, although the search
        // itself took place.
        QTest::newRow("one, cancelled") << "1234 ab 69" << QByteArray() << "1234AB69" << false
                                        << "Numéro de dossier: A24-118760\n\nVoulez-vous utiliser ce dossier ?"
                                        << QStringList() << "" << "" << "1234 ab 69";
        QTest::newRow("none") << "ZZ-999-ZZ" << QByteArray() << "ZZ999ZZ" << false << "" << QStringList() << none
                              << "#E65100" << "ZZ-999-ZZ";
        QTest::newRow("server error") << "FG-456-HJ" << QByteArray(R"({"route":"dossier","status":500})")
                                      << "" << false << "" << QStringList() << none << "#E65100"
                                      << "FG-456-HJ";
        // A success status with an unreadable body must not pass for a result: the expert sees the
        // same message as for a plate without a dossier.
        QTest::newRow("answer not JSON") << "FG-456-HJ"
                                         << QByteArray(R"({"route":"dossier","status":200,"body":"<html>"})")
                                         << "" << false << "" << QStringList() << none << "#E65100"
                                         << "FG-456-HJ";
    }
    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, fault);
        QFETCH(QString, query);
        QFETCH(bool, confirm);
        QFETCH(QString, dialog);
        QFETCH(QStringList, options);
        QFETCH(QString, snack);
        QFETCH(QString, color);
        QFETCH(QString, field);
        // Planned before the search starts; init() removes it before the next row.
        if (!fault.isEmpty())
            QVERIFY(m_stack.plan(fault));
        auto page = startedPage();
        page->setDossierText(typed);
        // The fake Ui answers while the search is running, so the reply has to be ready
        // beforehand. Rows without a dialog leave it unused.
        m_ui->answers = {confirm};
        waitTask(page->_onDossierSearchRequested());

        const QJsonArray searches = m_stack.posted(QStringLiteral("dossier"));
        // An exact count also catches a search that was sent twice.
        QCOMPARE(searches.size(), query.isEmpty() ? 0 : 1);
        if (!query.isEmpty()) {
            const QJsonObject received = searches[0].toObject();
            QCOMPARE(received.value(QStringLiteral("immatriculation")).toString(), query);
            QCOMPARE(received.value(QStringLiteral("site")).toString(), QStringLiteral("idf"));
        }
        QCOMPARE(m_ui->confirmations.size(), dialog.isEmpty() ? 0 : 1);
        if (!dialog.isEmpty()) {
            QCOMPARE(m_ui->confirmations[0].title, QStringLiteral("Dossier trouvé"));
            QCOMPARE(m_ui->confirmations[0].message, dialog);
        }
        QCOMPARE(page->lookupOptions(), options);
        QCOMPARE(m_ui->snackTexts(), snack.isEmpty() ? QStringList() : QStringList{snack});
        if (!snack.isEmpty()) {
            QCOMPARE(m_ui->snackBars[0].color, color);
            QCOMPARE(m_ui->snackBars[0].duration, Ui::Duration(2000));
        }
        QCOMPARE(page->dossierText(), field);
        // The flag must be cleared on each way out, including the failed answers and the rows that
        // send nothing.
        QVERIFY(!page->searching());
    }

    // A scanned plate: the dialog proposes the usual form and keeps the scanned text; the corrected text
    // is searched behind a "Recherche en cours" dialog that always closes.
    void scannedPlateIsConfirmedThenSearched_data()
    {
        QTest::addColumn<bool>("proceed");
        QTest::addColumn<QString>("corrected");
        QTest::addColumn<QString>("query"); // empty: no search
        QTest::addColumn<bool>("closeScreen"); // the screen goes while the dialog is open
        QTest::newRow("corrected") << true << "fg456hj" << "FG456HJ" << false;
        QTest::newRow("blank") << true << "  " << "" << false;
        QTest::newRow("cancelled") << false << "AB123CD" << "" << false;
        QTest::newRow("screen closed") << false << "" << "" << true;
    }
    // The scan handler suspends while its dialog is open, so it is started without waiting,
    // examined halfway, and then answered or abandoned.
    void scannedPlateIsConfirmedThenSearched()
    {
        QFETCH(bool, proceed);
        QFETCH(QString, corrected);
        QFETCH(QString, query);
        QFETCH(bool, closeScreen);
        auto page = startedPage();
        // Meant for the "Dossier trouvé" question that follows the search, not for the plate
        // dialog, which answerPlateDialog() answers. FG456HJ has one match, so the "corrected" row
        // needs it.
        m_ui->answers = {true};
        bool done = false;
        // The lambda captures nothing because its closure is gone once the call returns, while the
        // coroutine may still be suspended. Parameters are kept in the coroutine's frame, and the
        // flag it refers to outlives it in this function.
        [](PhotoPage *p, bool &finished) -> QCoro::Task<> {
            co_await p->_handlePlateScanResult(QStringLiteral("AB123CD"));
            finished = true;
        }(page.get(), done);
        // The coroutine runs at once up to its first suspension, so the dialog is already open
        // here without any wait.
        QVERIFY(page->plateDialogOpen());
        QCOMPARE(page->plateDialog().value(QStringLiteral("scanned")).toString(), QStringLiteral("AB123CD"));
        QCOMPARE(page->plateDialog().value(QStringLiteral("suggestion")).toString(),
            QStringLiteral("Format propose: AB-123-CD"));
        // Destroying the page must wake the waiting handler, or it would stay suspended for good.
        // After the wait the lambda touches only the flag, not the page that is gone.
        if (closeScreen) {
            page.reset();
            QTRY_VERIFY(done);
            return;
        }
        page->answerPlateDialog(proceed, corrected);
        QVERIFY(!page->plateDialogOpen());
        QTRY_VERIFY(done);
        const QJsonArray searches = m_stack.posted(QStringLiteral("dossier"));
        QCOMPARE(searches.size(), query.isEmpty() ? 0 : 1);
        if (!query.isEmpty()) {
            QCOMPARE(searches[0].toObject().value(QStringLiteral("immatriculation")).toString(), query);
            QCOMPARE(page->dossierText(), QStringLiteral("A24-118752"));
            QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Dossier A24-118752 sélectionné")});
        }
        QVERIFY(m_ui->openProgress.isEmpty());
    }

    // The expert's typing removes the options of a search; the screen's own writes do not; choosing one
    // writes it and removes them.
    void lookupOptionsFollowTheField()
    {
        // AB123CD has two matches on the server, which gives the options whose removal is tested
        // here.
        auto page = startedPage();
        page->setDossierText(QStringLiteral("AB123CD"));
        waitTask(page->_onDossierSearchRequested());
        const QStringList found{QStringLiteral("123456"), QStringLiteral("A23-097311")};
        QCOMPARE(page->lookupOptions(), found);
        // The text changes, yet the options stay, because this is the path for the screen's own
        // writes. The next change goes through setDossierText(), the path for typing, and clears
        // them.
        page->_writeDossierField(QStringLiteral("AB123CDE"));
        QCOMPARE(page->lookupOptions(), found);
        page->setDossierText(QStringLiteral("AB123CDEF"));
        QCOMPARE(page->lookupOptions(), QStringList());

        // Typing has just removed the options, so a second search is needed before one can be
        // chosen. The index counts from 0, so 1 is A23-097311.
        page->setDossierText(QStringLiteral("AB123CD"));
        waitTask(page->_onDossierSearchRequested());
        page->chooseLookupOption(1);
        QCOMPARE(page->dossierText(), QStringLiteral("A23-097311"));
        QCOMPARE(page->lookupOptions(), QStringList());
    }

    // The camera gets the effective dossier and "720"; its photo becomes the last one, remembered with its
    // dossier, and is shown again by a new screen.
    void cameraFlow_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dossier");
        QTest::newRow("no dossier") << "  " << "sans_dossier";
        QTest::newRow("dossier") << " A24-118752 " << "A24-118752";
    }
    // Plays the camera's part: openCamera() pushes its screen, the test writes a photo into the
    // store, and closing the route with that path hands it to the waiting page.
    void cameraFlow()
    {
        QFETCH(QString, typed);
        QFETCH(QString, dossier);
        auto page = startedPage();
        page->setDossierText(typed);
        page->openCamera();
        QCOMPARE(m_ui->pushes.size(), 1);
        QCOMPARE(m_ui->pushes[0].view, QUrl(PhotoPage::kCameraView));
        QCOMPARE(m_ui->pushes[0].properties.value(QStringLiteral("dossier")).toString(), dossier);
        QCOMPARE(m_ui->pushes[0].properties.value(QStringLiteral("captureCode")).toString(), QStringLiteral("720"));
        const QString photo = storedPhoto(dossier);
        Ui::instance().closeWithResult(m_ui->pushes[0].route, photo);
        // The result reaches the page through the event loop, so it is waited for; the preferences
        // are compared after that.
        QTRY_COMPARE(page->lastPhoto(), photo);
        QCOMPARE(m_prefs.getString(PrefKeys::lastPhotoPath), std::optional(photo));
        // "sans_dossier" stands in for an empty field and is not remembered as a dossier. A
        // restarted page finds no dossier and arrives at the same name again, as the last
        // comparison shows.
        QCOMPARE(m_prefs.getString(PrefKeys::lastPhotoDossier),
            dossier == QStringLiteral("sans_dossier") ? std::nullopt : std::optional(dossier));

        // The first page is destroyed so that the second can know the photo only from the
        // preferences.
        page.reset();
        auto restarted = startedPage();
        QCOMPARE(restarted->lastPhoto(), photo);
        QCOMPARE(restarted->effectiveDossier(), dossier);
    }

    void cameraClosedWithoutPhotoKeepsTheLastOne()
    {
        const QString photo = storedPhoto(QStringLiteral("D1"));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        auto page = startedPage();
        page->openCamera();
        m_ui->pop();
        // There is no change to wait for, so the page gets a short time in which it could wrongly
        // drop the photo.
        QTest::qWait(50);
        QCOMPARE(page->lastPhoto(), photo);
    }

    // A remembered path is shown only when it names a file of the store.
    void rememberedPathConfined_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("inside") << "inside";
        QTest::newRow("outside") << "outside";
        QTest::newRow("dot-dot escape") << "dotdot";
        QTest::newRow("link to outside") << "link";
        QTest::newRow("the store folder") << "folder";
        QTest::newRow("missing") << "missing";
    }
    void rememberedPathConfined()
    {
        QFETCH(QString, kind);
        const QString inside = storedPhoto(QStringLiteral("D1"));
        const QString outside = m_outside.filePath(QStringLiteral("private.jpg"));
        QVERIFY(writeFile(outside, noiseJpeg(7)));
        // Each kind but "inside" must be refused. The "dotdot" path starts with the store folder
        // and then climbs out of it, so comparing the beginning of the text would not be enough to
        // catch it.
        QString remembered;
        if (kind == QStringLiteral("inside"))
            remembered = inside;
        else if (kind == QStringLiteral("outside"))
            remembered = outside;
        else if (kind == QStringLiteral("dotdot"))
            remembered = root() + QStringLiteral("/D1/") + QDir(root() + QStringLiteral("/D1")).relativeFilePath(outside);
        else if (kind == QStringLiteral("link")) {
            // The link's own path lies inside the store and contains no "..", so it is recognised
            // only by resolving the link to its target.
            remembered = root() + QStringLiteral("/D1/Keltrix.link.jpg");
            QVERIFY(QFile::link(outside, remembered));
        } else if (kind == QStringLiteral("folder"))
            remembered = root() + QStringLiteral("/D1");
        else
            remembered = root() + QStringLiteral("/D1/gone.jpg");
        m_prefs.setString(PrefKeys::lastPhotoPath, remembered);
        m_prefs.setString(PrefKeys::lastPhotoDossier, QStringLiteral("D1"));

        auto page = startedPage();
        QCOMPARE(page->lastPhoto(), kind == QStringLiteral("inside") ? inside : QString());
        // The remembered dossier fills the field either way.
        QCOMPARE(page->dossierText(), QStringLiteral("D1"));
        // Refusing a path means not showing it; the file it names must be left alone.
        QVERIFY(QFile::exists(outside));
    }

    // A photo replaced by a link to a file elsewhere after it was shown: neither deleted nor sent, and no
    // longer shown.
    void swappedPhotoIsNeitherDeletedNorSent_data()
    {
        QTest::addColumn<bool>("send");
        QTest::newRow("delete") << false;
        QTest::newRow("send") << true;
    }
    // The path passes the check when the page starts and is replaced afterwards, so deleting and
    // sending each have to check it again at the moment of use.
    void swappedPhotoIsNeitherDeletedNorSent()
    {
        QFETCH(bool, send);
        const QString photo = storedPhoto(QStringLiteral("D1"));
        const QString outside = m_outside.filePath(QStringLiteral("secret.jpg"));
        QVERIFY(writeFile(outside, noiseJpeg(8)));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        auto page = startedPage();
        QCOMPARE(page->lastPhoto(), photo);
        QVERIFY(QFile::remove(photo));
        QVERIFY(QFile::link(outside, photo));

        // Confirms the deletion, so that it is the check on the path that stops it and not the
        // expert's answer.
        m_ui->answers = {true};
        waitTask(send ? page->_uploadSingle() : page->_deleteSaved());
        QVERIFY(QFile::exists(outside));
        // The link is left in place too: the page forgets the path without touching what is on
        // disk, and it does so without a message.
        QVERIFY(QFileInfo(photo).isSymLink());
        QCOMPARE(page->lastPhoto(), QString());
        QVERIFY(!m_prefs.values.contains(PrefKeys::lastPhotoPath));
        QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), 0);
        QCOMPARE(m_ui->snackTexts(), QStringList());
    }

    // "Supprimer" removes the file; "Nouveau dossier" keeps it; both forget the last photo.
    void deleteAndReset_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("delete") << false;
        QTest::newRow("reset") << true;
    }
    void deleteAndReset()
    {
        QFETCH(bool, reset);
        const QString photo = storedPhoto(QStringLiteral("D2"));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        m_prefs.setString(PrefKeys::lastPhotoDossier, QStringLiteral("D2"));
        auto page = startedPage();
        m_ui->answers = {true};
        waitTask(reset ? page->_confirmReset() : page->_deleteSaved());
        QCOMPARE(m_ui->confirmations.size(), 1);
        QCOMPARE(m_ui->confirmations[0].title, reset ? QStringLiteral("Nouveau dossier") : QStringLiteral("Supprimer la photo ?"));
        QCOMPARE(m_ui->confirmations[0].confirmLabel, reset ? QStringLiteral("Reinitialiser") : QStringLiteral("Supprimer"));
        QCOMPARE(page->lastPhoto(), QString());
        // Deleting keeps the dossier in the field so that the expert can take another photo for
        // it, while a reset empties the field.
        QCOMPARE(page->dossierText(), reset ? QString() : QStringLiteral("D2"));
        // The flag doubles as the expected result: the file is still there after a reset (true)
        // and gone after a deletion (false).
        QCOMPARE(QFile::exists(photo), reset);
        QVERIFY(!m_prefs.values.contains(PrefKeys::lastPhotoPath));
        QVERIFY(!m_prefs.values.contains(PrefKeys::lastPhotoDossier));
        QCOMPARE(m_ui->snackTexts(), reset ? QStringList() : QStringList{QStringLiteral("Photo supprimée")});
    }

    // The upload prompt: configuration and network decide whether "Envoyer maintenant" is allowed.
    void uploadPrompt_data()
    {
        // Sending needs both a complete configuration and a network. The first row has Wi-Fi but
        // no plaque, the second a plaque but no network, and both are refused; only the last row
        // has everything.
        QTest::addColumn<QString>("region");
        QTest::addColumn<QList<Kind>>("kinds");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("expected"); // lines that must be there
        QTest::addColumn<QStringList>("absent");   // roles that must not
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no plaque") << "" << QList<Kind>{Kind::wifi} << true
                                   << QStringList{"Plaque : —", "Configuration indisponible :",
                                          "Plaque manquante (Paramètres).", "Wi-Fi détecté : envoi recommandé."}
                                   << QStringList() << false;
        QTest::newRow("offline") << "idf" << QList<Kind>() << true
                                 << QStringList{"Plaque : idf", "Réseau : Hors ligne",
                                        "Pas de connexion : envoi impossible."}
                                 << QStringList{"unavailable", "reason"} << false;
        // A list holding only "none" counts as offline, just like the empty list in the row
        // before.
        QTest::newRow("none reported") << "idf" << QList<Kind>{Kind::none} << true
                                       << QStringList{"Réseau : Hors ligne"} << QStringList{"unavailable"} << false;
        // The network is good here, so the missing session alone forbids sending.
        QTest::newRow("signed out") << "idf" << QList<Kind>{Kind::ethernet} << false
                                    << QStringList{"Réseau : Ethernet", "Configuration indisponible :",
                                           "Session expirée : reconnectez-vous."}
                                    << QStringList() << false;
        // Without Wi-Fi the prompt warns but still allows sending.
        QTest::newRow("mobile, ready") << "idf" << QList<Kind>{Kind::mobile} << true
                                       << QStringList{"Réseau : Réseau mobile",
                                              "Pas de Wi-Fi : l’envoi peut être plus lent.", "Dossier : D3",
                                              "Qualité (envoi) : Standard – 2048 px"}
                                       << QStringList{"unavailable", "reason"} << true;
    }
    void uploadPrompt()
    {
        QFETCH(QString, region);
        QFETCH(QList<Kind>, kinds);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        QFETCH(bool, allowed);
        if (region.isEmpty())
            m_prefs.remove(PrefKeys::region);
        else
            m_prefs.setString(PrefKeys::region, region);
        m_connectivity.kinds = kinds;
        // The controller was started with the tokens in init(), so this stands for a session lost
        // afterwards.
        if (!signedIn)
            m_secure.entries.clear();
        m_prefs.setString(PrefKeys::imageResize, QStringLiteral("2048"));
        const QString photo = storedPhoto(QStringLiteral("D3"));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        m_prefs.setString(PrefKeys::lastPhotoDossier, QStringLiteral("D3"));
        auto page = startedPage();
        waitTask(page->_promptUploadThisPhoto());
        QVERIFY(page->uploadPromptOpen());
        const QMap<QString, QString> lines = promptLines(*page);
        const QStringList texts = lines.values();
        // Expected lines are looked up by text whatever their role, whereas absent ones are looked
        // up by role, since their text would vary.
        for (const QString &line : expected)
            QVERIFY2(texts.contains(line), qPrintable(line + QStringLiteral(" missing in ") + texts.join(" | ")));
        for (const QString &role : absent)
            QVERIFY2(!lines.contains(role), qPrintable(role));
        QCOMPARE(lines.value(QStringLiteral("file")), QStringLiteral("Fichier : ") + QFileInfo(photo).fileName());
        QCOMPARE(lines.value(QStringLiteral("endpoint")),
            QStringLiteral("Endpoint : ") + m_stack.api(QStringLiteral("/v1/mobile/photos")).toString());
        QVERIFY(lines.value(QStringLiteral("size")).startsWith(QStringLiteral("Taille : 0.0")));
        QCOMPARE(page->uploadPrompt().value(QStringLiteral("sendAllowed")).toBool(), allowed);

        // A send that is not allowed does nothing.
        page->answerUploadPrompt(true);
        // The prompt closes on the answer even when sending was not allowed.
        QVERIFY(!page->uploadPromptOpen());
        if (!allowed) {
            QTest::qWait(100);
            QVERIFY(!page->busy());
            QCOMPARE(m_stack.posted(QStringLiteral("photos")).size(), 0);
        }
        // On the allowed row a real upload may be running by now; it has to end before the page is
        // destroyed and cleanup() checks the wake lock.
        waitIdle(*page);
    }

    // A single upload: the photo reaches the server, moves to "_sent", and is shown from there after a
    // restart.
    void singleUploadMovesThePhotoToSent()
    {
        const QString photo = storedPhoto(QStringLiteral("A24-118752"));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        m_prefs.setString(PrefKeys::lastPhotoDossier, QStringLiteral("A24-118752"));
        auto page = startedPage();
        waitTask(page->_promptUploadThisPhoto());
        page->answerUploadPrompt(true);
        // The upload starts after the answer, not within it. Waiting for idle straight away could
        // succeed before the upload had begun, so the busy state is awaited first.
        QTRY_VERIFY(page->busy());
        waitIdle(*page);

        const QString sent = root() + QStringLiteral("/A24-118752/_sent/") + QFileInfo(photo).fileName();
        QVERIFY(QFile::exists(sent));
        QVERIFY(!QFile::exists(photo));
        QCOMPARE(page->lastPhoto(), sent);
        const QJsonArray uploads = m_stack.posted(QStringLiteral("photos"));
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads[0].toObject().value(QStringLiteral("dossier")).toString(), QStringLiteral("A24-118752"));
        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Photo envoyée")});
        QCOMPARE(m_ui->snackBars[0].actionLabel, QStringLiteral("Fermer"));
        QCOMPARE(m_ui->snackBars[0].duration, Ui::kUntilClosed);
        QStringList steps;
        // Cuts a text at its first parenthesis and trims it, so details given in brackets do not
        // affect the comparison.
        for (const FakeUi::ProgressUpdate &update : std::as_const(m_ui->progressUpdates))
            steps.append(update.text.section(QLatin1Char('('), 0, 0).trimmed());
        // The whole list is compared, so a repeated, missing or reordered step fails.
        QCOMPARE(steps, (QStringList{"Préparation…", "Compression…", "Envoi…", "Terminé"}));
        QCOMPARE(m_ui->progressUpdates.constFirst().title, QStringLiteral("Envoi en cours"));
        QCOMPARE(m_ui->progressUpdates.constLast().fraction, 1.0);
        QVERIFY(m_ui->openProgress.isEmpty());
        QCOMPARE(m_wakeLock.acquired, 1);
        // The status is stored under the plain file name, so it is still found after the photo has
        // moved to "_sent".
        QCOMPARE(waitTask(StorageService::getFileStatus(QStringLiteral("A24-118752"), QFileInfo(photo).fileName()))
                     .value()["status"]
                     .get<std::string>(),
            "sent");

        // The remembered path has to follow the move: the old one no longer names a file, and a
        // new page would show nothing.
        page.reset();
        auto restarted = startedPage();
        QCOMPARE(restarted->lastPhoto(), sent);
        QCOMPARE(restarted->dossierText(), QStringLiteral("A24-118752"));
    }

    // A server that stays unavailable: the retries give up, the photo stays pending and in place.
    void unavailableServerEndsWithTheMessage()
    {
        QByteArray faults = "[";
        // Builds a JSON array with a comma before each object but the first. Two faults more than
        // kMaxAttempts ensure that the server does not run out of them and accept a late attempt.
        for (int i = 0; i < PhotosService::kMaxAttempts + 2; ++i)
            faults += QByteArray(i ? "," : "") + R"({"route":"photos","status":503})";
        QVERIFY(m_stack.plan(faults + "]"));
        const QString photo = storedPhoto(QStringLiteral("D4"));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        auto page = startedPage();
        // Starts the upload directly, without the prompt, and waits until the last retry has
        // failed.
        waitTask(page->_uploadSingle());

        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Échec envoi : Serveur indisponible. Reessayez plus tard.")});
        QCOMPARE(m_ui->snackBars[0].actionLabel, QStringLiteral("Fermer"));
        QVERIFY(QFile::exists(photo));
        QCOMPARE(page->lastPhoto(), photo);
        // A pending photo has no recorded status at all, so an empty result is what is expected
        // here.
        QVERIFY(!waitTask(StorageService::getFileStatus(QStringLiteral("D4"), QFileInfo(photo).fileName())));
        QVERIFY(!page->busy());
        QVERIFY(m_ui->openProgress.isEmpty());
    }

    // Without a session the upload asks to sign in again instead of starting.
    void uploadWithoutSessionAsksToSignIn()
    {
        m_secure.entries.clear();
        const QString photo = storedPhoto(QStringLiteral("D5"));
        m_prefs.setString(PrefKeys::lastPhotoPath, photo);
        auto page = startedPage();
        // Declines to sign in again, so the test ends without a sign-in flow being started.
        m_ui->answers = {false};
        waitTask(page->_uploadSingle());
        QCOMPARE(m_ui->confirmations.size(), 1);
        QCOMPARE(m_ui->confirmations[0].title, QStringLiteral("Session expirée"));
        QCOMPARE(m_ui->confirmations[0].message,
            QStringLiteral("Votre session a expiré. Veuillez vous reconnecter avant l'envoi."));
        QCOMPARE(m_ui->confirmations[0].confirmLabel, QStringLiteral("Se reconnecter"));
        QCOMPARE(m_ui->confirmations[0].cancelLabel, QStringLiteral("Fermer"));
        // The session is checked before any work begins: no progress was shown and no wake lock
        // was taken.
        QVERIFY(m_ui->progressUpdates.isEmpty());
        QCOMPARE(m_wakeLock.acquired, 0);
    }

    void sendWholeDossierAsksTheServerScreen_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dossier");
        QTest::newRow("empty") << "" << "sans_dossier";
        QTest::newRow("typed") << " D6 " << "D6";
    }
    void sendWholeDossierAsksTheServerScreen()
    {
        QFETCH(QString, typed);
        QFETCH(QString, dossier);
        auto page = startedPage();
        page->setDossierText(typed);
        // The bus is a single instance shared by all tests, so its counter is compared with the
        // value just before the call and not with a fixed number.
        const int before = SendRequestBus::instance().counter();
        page->sendWholeDossier();
        QCOMPARE(SendRequestBus::instance().counter(), before + 1);
        QCOMPARE(SendRequestBus::instance().value()->dossier, dossier);
    }

    // The plate scanner switch and the image size follow the settings: on a save, and on the way back from
    // a screen above.
    void followsTheSettings()
    {
        // The dossier handed over at the start is trimmed before it reaches the field.
        auto page = startedPage(QStringLiteral(" D7 "));
        QCOMPARE(page->dossierText(), QStringLiteral("D7"));
        QVERIFY(!page->plateScannerEnabled());
        QCOMPARE(page->imageSizeCode(), QStringLiteral("original"));
        m_prefs.setBool(PrefKeys::enablePlateScanner, true);
        // The page reacts within this call, which is why the next check needs no wait.
        SettingsBus::instance().bumpSettingsRevision();
        QVERIFY(page->plateScannerEnabled());

        // This change is made without a notice on the settings bus. The page keeps the old size
        // while another screen covers it and reads the new one when that screen is popped.
        m_prefs.setString(PrefKeys::imageResize, QStringLiteral("1600"));
        m_ui->push(QUrl(QStringLiteral("qrc:/elsewhere.qml")));
        QCOMPARE(page->imageSizeCode(), QStringLiteral("original"));
        m_ui->pop();
        QCOMPARE(page->imageSizeCode(), QStringLiteral("1600"));
    }
};

// The class declares Q_OBJECT in a source file, so the generated moc code has to be included after
// it.
ZENTOVA_TEST_MAIN(TestPhotoPage)
#include "tst_photo_page.moc"
