// The camera screen's controller: camera choice and opening failures, the shutter (interval, failure,
// sound), zoom, focus, saving into the store, leaving with or without a photo, and the dossier's batch
// upload against a local HTTP server.

#include "app/controllers/auth_controller.h"
#include "app/features/photos/presentation/camera_capture_page.h"
#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/storage_service.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "tests/support/fake_camera.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/quick_items.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

#include <memory>

// Tests the camera screen's controller with scripted cameras, a fake user interface and a clock
// that moves when a test moves it, and loads the real view in the last test. open() or build()
// starts a page, ready() tells when its camera is open, and shoot() takes one photo through to
// storage. init() resets preferences, tokens, cameras and the photo store, and cleanup() waits for
// work that a closed page left behind. A test therefore changes preferences before it opens a
// page, and signs in before it builds an AuthController. Upload tests talk to a scripted local
// server and check both its requests and the recorded statuses.
Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_PhotosPlugin)

Q_DECLARE_METATYPE(LocationPermission)

namespace {

// Serves both as the address of the pushed route and as the component that view() loads.
const QUrl kView(QStringLiteral("qrc:/qt/qml/Zentova/Photos/CameraCaptureView.qml"));

// A real encoded picture, small to keep the tests quick. It is what the camera delivers and also
// the content of the photos put directly into the store.
QByteArray smallJpeg()
{
    return ImageCodec::encode(Fixtures::quadrants(64, 48), 90);
}

// Lists directories as well as files, sorted by name, so leftovers of either kind are seen and the
// result can be compared with a list. A folder that does not exist gives an empty list.
QStringList filesIn(const QString &folder, const QStringList &filters = {QStringLiteral("*")})
{
    return QDir(folder).entryList(filters, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestCameraCapturePage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    FakeWakeLock m_wakeLock;
    FakeSoundPlayer m_sound;
    FakeLocation m_location;
    FakeConnectivity m_connectivity;
    // Rebuilt for each test, with the platform's pointer renewed by init(); scripted failures and
    // recorded calls do not carry over.
    std::unique_ptr<ScriptedCameras> m_cameras;
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;
    // The page's clock, in microseconds. It stands still unless a test adds to it, so two presses
    // without a change are 0 ms apart, however long the test really took.
    qint64 m_nowUs = 1'000'000'000;
    // Lines come from worker threads too.
    QMutex m_logMutex;
    // Guarded by m_logMutex. Tests read it through logged() and not directly.
    QStringList m_log;
    std::unique_ptr<ScopedLogSink> m_sink;

    // Returns a copy made under the lock, so a test can search it while worker threads go on
    // adding lines.
    QStringList logged()
    {
        QMutexLocker lock(&m_logMutex);
        return m_log;
    }

    // Appends the name unchanged. Callers pass the name as the store writes it, such as D42 or
    // sans_dossier, and not one with blanks around it.
    QString dossierFolder(const QString &dossier) const
    {
        return StorageService::_rootDir() + QLatin1Char('/') + dossier;
    }

    // The screen as the photo screen opens it: a route of its own, then the view's controller.
    std::unique_ptr<CameraCapturePage> open(const QString &dossier = QStringLiteral("D42"))
    {
        // Gives the page a route to close. Tests that need the value handed back on leaving use
        // pushForResult() and build() instead.
        m_ui->push(kView, {{QStringLiteral("dossier"), dossier}, {QStringLiteral("captureCode"), QStringLiteral("720")}});
        return build(dossier);
    }
    // The dossier and the capture code are set before start(), which sets the page to work at
    // once: the focus hint's preference, for one, is already written when it returns.
    std::unique_ptr<CameraCapturePage> build(const QString &dossier)
    {
        auto page = std::make_unique<CameraCapturePage>();
        page->setDossier(dossier);
        page->setCaptureCode(QStringLiteral("720"));
        page->start();
        return page;
    }
    // Both parts count: a page that has stopped loading but holds no camera is not ready.
    static bool ready(const CameraCapturePage &page) { return !page.loading() && page.controller(); }

    // One accepted shot, taken to the end of its processing.
    static void shoot(CameraCapturePage &page)
    {
        // Right after the press the page may still look idle, so idleness alone proves nothing; a
        // new file name does. A refused or failed shot gives no new name and would wait out the 20
        // s, so tests of those cases press the shutter themselves.
        const QString before = page.lastSavedFile();
        page.shutterPressed();
        QTRY_VERIFY_WITH_TIMEOUT(!page.processing() && !page.takingPicture() && page.lastSavedFile() != before, 20000);
    }

    // Photos already in the store, with names of our choosing.
    QStringList storePhotos(const QString &dossier, int count)
    {
        QDir().mkpath(dossierFolder(dossier));
        QStringList names;
        for (int i = 0; i < count; ++i) {
            // For dossier D42 the first name is Keltrix.20250305090700.D42.jpg. The index is one
            // digit, so the names sort in creation order, as filesIn() returns them, for up to ten
            // photos.
            const QString name = QStringLiteral("Keltrix.2025030509070%1.%2.jpg").arg(i).arg(dossier);
            QFile file(dossierFolder(dossier) + QLatin1Char('/') + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(smallJpeg()) < 0)
                qFatal("cannot write a stored photo");
            names.append(name);
        }
        return names;
    }
    // Gives an empty string both when nothing is recorded and when the entry has no status.
    QString statusOf(const QString &dossier, const QString &name)
    {
        const auto entry = waitTask(StorageService::getFileStatus(dossier, name));
        return entry ? QString::fromStdString(entry->value("status", std::string())) : QString();
    }
    // The token has no expiry claim and comes without a refresh token. Call this before building
    // an AuthController, whose start-up check reads the store.
    void signedIn() { m_secure.entries.insert(QStringLiteral("kc_access_token"), makeJwt({{"sub", "jd"}})); }

private Q_SLOTS:
    void initTestCase()
    {
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.wakeLock = &m_wakeLock;
        m_platform.sound = &m_sound;
        m_platform.location = &m_location;
        m_platform.connectivity = &m_connectivity;
        AppContext::setPlatform(&m_platform);
        // Set once for the class and not for a page, so the pages of all tests read m_nowUs.
        CameraCapturePage::setClock([this] { return m_nowUs; });
        PhotosService::setTiming({0.0, std::chrono::milliseconds(10000)});
    }
    void init()
    {
        // Position and stamp are off and the hint counts as already shown. A test that needs the
        // default of one of them removes its key; setting a value would not test the default.
        m_prefs.values.clear();
        m_prefs.values.insert(PrefKeys::enableGps, false);
        m_prefs.values.insert(PrefKeys::focusHintShown, true);
        // The stamp only costs time here; the test of the finished photo turns it on.
        m_prefs.values.insert(PrefKeys::enableWatermark, false);
        m_prefs.values.insert(PrefKeys::region, QStringLiteral("idf"));
        m_secure.entries.clear();
        m_wakeLock.acquired = 0;
        m_sound.played.clear();
        m_sound.clicks = 0;
        m_sound.failing = false;
        m_cameras = std::make_unique<ScriptedCameras>();
        m_cameras->setPictures({smallJpeg()});
        m_platform.cameras = m_cameras.get();
        m_ui = std::make_unique<FakeUi>();
        m_log.clear();
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) {
            QMutexLocker lock(&m_logMutex);
            m_log.append(line);
        });
        // The clock does not restart between tests. Ten seconds is far more than the 350 ms
        // between shots, so a first press cannot be too close to an earlier one.
        m_nowUs += 10'000'000;
        // Empties the photo store, but not the private temporary folder: a test that leaves a file
        // there has to remove it.
        QDir(StorageService::_rootDir()).removeRecursively();
    }
    void cleanup()
    {
        // Goes first, so that lines still written by worker threads no longer reach this test's
        // log.
        m_sink.reset();
        m_ui.reset();
        // An upload can outlive its page, and its wake lock is released at its end, so waiting
        // here also waits for such an upload.
        QTRY_COMPARE(m_wakeLock.held, 0);
        // Work a closed screen left running ends before the next test (and before the program exits).
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QTest::qWait(20);
    }

    // Asked half a second after opening; refused: told for 3 s, and shots are taken without a position.
    void gpsPermission_data()
    {
        QTest::addColumn<LocationPermission>("permission");
        QTest::addColumn<bool>("granted");
        QTest::newRow("granted") << LocationPermission::whileInUse << true;
        QTest::newRow("refused") << LocationPermission::deniedForever << false;
    }
    void gpsPermission()
    {
        QFETCH(LocationPermission, permission);
        QFETCH(bool, granted);
        // With the key removed, the default applies; the check after opening shows that position
        // is on by default.
        m_prefs.values.remove(PrefKeys::enableGps);
        m_location.permission = permission;
        m_location.position = GeoPosition{48.85, 2.35, 35, 5};
        // init() does not reset the location fake, so the counter is cleared here for each row.
        m_location.positionCalls = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        auto page = open();
        QVERIFY(page->gpsEnabled());
        QTRY_VERIFY(logged().contains(granted ? QStringLiteral("✅ Permission GPS accordée") : QStringLiteral("❌ Permission GPS refusée")));
        // The limit is below the nominal 500 ms because Qt's coarse timers may fire up to 5 %
        // early, here after 475 ms.
        QVERIFY(elapsed.elapsed() >= 450);
        QCOMPARE(page->gpsPermission(), granted);
        if (granted) {
            QCOMPARE(m_ui->snackBars.size(), 0);
        } else {
            QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("⚠️ Permission GPS refusée - Les photos ne seront pas géolocalisées")});
            QCOMPARE(m_ui->snackBars.first().duration, std::chrono::milliseconds(3000));
        }
        QTRY_VERIFY(ready(*page));
        shoot(*page);
        // shoot() has returned, so the photo was saved in both rows; a refusal costs the position
        // and not the photo.
        QCOMPARE(m_location.positionCalls, granted ? 1 : 0);
    }

    // Shown once per installation: the preference is written at once, the hint shows 1.5 s later.
    void focusHintOnce()
    {
        m_prefs.values.remove(PrefKeys::focusHintShown);
        auto page = open();
        // Checked without running the event loop in between, so the write cannot depend on the
        // hint having been shown: a page closed early still counts as the one time.
        QCOMPARE(m_prefs.values.value(PrefKeys::focusHintShown), QVariant(true));
        QVERIFY(!page->hintVisible());
        QTRY_VERIFY(page->hintVisible());
        QCOMPARE(page->hintOpacity(), 1.0);
        auto again = open();
        // Longer than the 1.5 s delay, so a second hint would have appeared by now.
        QTest::qWait(1700);
        QVERIFY(!again->hintVisible());
    }

    // Back lenses first, else every camera; the stored preference clamped; else the second of several.
    void cameraChoice_data()
    {
        QTest::addColumn<int>("back");
        QTest::addColumn<int>("front");
        QTest::addColumn<QVariant>("preferred"); // invalid: none stored
        QTest::addColumn<QByteArray>("opened");
        // Index 3 does not exist with one camera, so it is clamped to 0.
        QTest::newRow("one camera, preference 3") << 1 << 0 << QVariant(qint64(3)) << QByteArray("back0");
        // With no stored choice and several candidates, index 1 is opened. The rows below clamp 7
        // to index 2 and -4 to index 0.
        QTest::newRow("three back, no preference") << 3 << 0 << QVariant() << QByteArray("back1");
        QTest::newRow("three back, preference 7") << 3 << 0 << QVariant(qint64(7)) << QByteArray("back2");
        QTest::newRow("negative preference") << 3 << 0 << QVariant(qint64(-4)) << QByteArray("back0");
        QTest::newRow("front lenses ignored") << 1 << 2 << QVariant() << QByteArray("back0");
        // With no back camera the front ones become the candidates, and the same rule picks the
        // second of the two.
        QTest::newRow("front only: all candidates") << 0 << 2 << QVariant() << QByteArray("front1");
    }
    void cameraChoice()
    {
        QFETCH(int, back);
        QFETCH(int, front);
        QFETCH(QVariant, preferred);
        QFETCH(QByteArray, opened);
        m_cameras->cameras = FakeCameras::make(back, front);
        if (preferred.isValid())
            m_prefs.values.insert(PrefKeys::preferredBackCamera, preferred);
        auto page = open();
        QTRY_VERIFY(ready(*page));
        QCOMPARE(m_cameras->opened.size(), 1);
        QCOMPARE(m_cameras->last().camera.id, opened);
        QCOMPARE(m_cameras->last().resolution, CameraResolution::max);
        // The list offered by the page holds the candidates alone: one back and two front cameras
        // give one entry.
        QCOMPARE(page->cameras().size(), back > 0 ? back : front);
        // Opening sets the flash mode exactly once, to automatic.
        QCOMPARE(m_cameras->last().flashModes, QList<CameraFlashMode>{CameraFlashMode::automatic});
        QCOMPARE(page->currentZoom(), 1.0);
    }

    // No permission, no camera or a camera that cannot start: the screen closes with nothing.
    void openingFailures_data()
    {
        QTest::addColumn<bool>("permission");
        QTest::addColumn<int>("cameras");
        QTest::addColumn<QString>("initFailure");
        QTest::addColumn<QStringList>("snackBars");
        QTest::newRow("permission refused") << false << 1 << QString() << QStringList();
        QTest::newRow("no camera") << true << 0 << QString() << QStringList();
        // This is the one case with a message, which carries the device's own reason; the two rows
        // above close the screen silently.
        QTest::newRow("busy device") << true << 1 << QStringLiteral("périphérique occupé")
                                     << QStringList{QStringLiteral("Camera error: périphérique occupé")};
    }
    void openingFailures()
    {
        QFETCH(bool, permission);
        QFETCH(int, cameras);
        QFETCH(QString, initFailure);
        m_cameras->permission = permission;
        m_cameras->cameras = FakeCameras::make(cameras);
        m_cameras->script->initializeFailure = initFailure;
        // Started before the page exists, because the page may close its route as soon as the
        // opening fails, and the result must have someone waiting for it.
        QCoro::Task<QVariant> leaving = Ui::instance().pushForResult(kView, {});
        auto page = build(QStringLiteral("D42"));
        const QVariant result = waitTask(std::move(leaving));
        QVERIFY(!result.isValid());
        QVERIFY(m_ui->routes.isEmpty());
        QFETCH(QStringList, snackBars);
        QCOMPARE(m_ui->snackTexts(), snackBars);
    }

    // Shots at least 350 ms apart; the shot is stored under the dossier, the camera's file removed, the
    // sound played, and leaving hands the stored photo back.
    void shotInterval_data()
    {
        QTest::addColumn<qint64>("gapUs");
        QTest::addColumn<int>("photos");
        // The first two rows fall short of the interval, the second by one microsecond, and their
        // second press is dropped. Exactly 350 000 µs is accepted, so the limit is inclusive.
        QTest::newRow("200 ms") << qint64(200'000) << 1;
        QTest::newRow("349 999 µs") << qint64(349'999) << 1;
        QTest::newRow("350 ms") << qint64(350'000) << 2;
    }
    void shotInterval()
    {
        QFETCH(qint64, gapUs);
        QFETCH(int, photos);
        QCoro::Task<QVariant> leaving = Ui::instance().pushForResult(kView, {});
        // The blanks are deliberate: the photos are looked up under D42 below, so the page must
        // have trimmed the name.
        auto page = build(QStringLiteral(" D42 "));
        QTRY_VERIFY(ready(*page));

        shoot(*page);
        const QString first = page->lastSavedFile();
        m_nowUs += gapUs;
        page->shutterPressed();
        // A refused press leaves nothing to wait for; the count of pictures below shows that it
        // did not reach the camera.
        if (photos == 2)
            QTRY_VERIFY_WITH_TIMEOUT(!page->processing() && page->lastSavedFile() != first, 20000);
        QCOMPARE(m_cameras->last().pictureFolders.size(), photos);
        // Even with two accepted shots, the camera was not asked for a second picture while the
        // first was pending.
        QCOMPARE(m_cameras->last().mostPicturesPending, 1);

        const QStringList stored = waitTask(StorageService::listImages(QStringLiteral("D42")));
        QCOMPARE(stored.size(), photos);
        // The count follows the store through a listing of its own, after the shot has ended.
        QTRY_COMPARE(page->photoCount(), photos);
        // The camera writes into the private folder, and the next check finds no .jpg left there:
        // once the photo is stored, its raw file is gone.
        QCOMPARE(m_cameras->last().pictureFolders.first(), PrivateTemp::folder());
        QCOMPARE(filesIn(PrivateTemp::folder(), {QStringLiteral("*.jpg")}), QStringList());
        QCOMPARE(m_sound.played.size(), photos);
        QCOMPARE(m_sound.played.first(), QUrl(CameraCapturePage::kSoundUrl));
        QCOMPARE(m_ui->snackTexts().first(), QStringLiteral("Saved: ") + TextFormat::lastComponent(first));

        page->finish();
        const QVariant result = waitTask(std::move(leaving));
        // With two shots, the later one is handed back.
        QCOMPARE(result.toString(), page->lastSavedFile());
        QVERIFY(stored.contains(result.toString()));
        QVERIFY(m_cameras->last().disposed);
    }

    void blankDossierGoesToSansDossier()
    {
        auto page = open(QStringLiteral("   "));
        QTRY_VERIFY(ready(*page));
        shoot(*page);
        // A name made of blanks is empty once trimmed, and the photo goes to the folder
        // sans_dossier instead of the store's root.
        QVERIFY(page->lastSavedFile().startsWith(dossierFolder(QStringLiteral("sans_dossier")) + QLatin1Char('/')));
    }

    void leavingWithoutAShotReturnsNothing()
    {
        QCoro::Task<QVariant> leaving = Ui::instance().pushForResult(kView, {});
        auto page = build(QStringLiteral("D42"));
        QTRY_VERIFY(ready(*page));
        page->finish();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
        QVERIFY(m_cameras->last().disposed);
    }

    // A failed picture: red shutter and the reason for 500 ms, then ready again; no photo, no sound.
    void failingPictureTurnsTheShutterRed()
    {
        auto page = open();
        QTRY_VERIFY(ready(*page));
        // Set once the camera is open, so that it is the picture that fails and not the opening.
        m_cameras->script->pictureFailure = QStringLiteral("capteur muet");
        QElapsedTimer elapsed;
        elapsed.start();
        page->shutterPressed();
        QTRY_COMPARE(page->shutterState(), CameraCapturePage::CaptureState::error);
        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Capture error: capteur muet")});
        QTRY_COMPARE(page->shutterState(), CameraCapturePage::CaptureState::idle);
        // Measured from just before the press. 470 ms instead of 500 allows for a timer that fires
        // a little early.
        QVERIFY2(elapsed.elapsed() >= 470, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(!page->takingPicture() && !page->processing() && page->shutterEnabled());
        QVERIFY(m_sound.played.isEmpty());
        QVERIFY(page->lastSavedFile().isEmpty());
    }

    // The store refuses the dossier: the expert is told, and the camera's file stays as the only copy.
    void refusedSaveIsShownAndKeepsTheCameraFile()
    {
        // A dossier name the store does not accept. The camera itself works, so the failure comes
        // at the saving step.
        auto page = open(QStringLiteral("_sent"));
        QTRY_VERIFY(ready(*page));
        page->shutterPressed();
        // shoot() cannot be used here, because it waits for a new saved file and there will be
        // none.
        QTRY_VERIFY_WITH_TIMEOUT(!page->processing() && !page->takingPicture(), 20000);
        QVERIFY(page->lastSavedFile().isEmpty());
        const QStringList snacks = m_ui->snackTexts();
        QCOMPARE(snacks.size(), 1);
        QVERIFY2(snacks.first().startsWith(QStringLiteral("Capture error: ")), qPrintable(snacks.first()));
        const QStringList kept = filesIn(PrivateTemp::folder(), {QStringLiteral("*.jpg")});
        QCOMPARE(kept.size(), 1);
        // Exactly one log line names the kept file, which is how the photo can be found again.
        QVERIFY(logged().filter(kept.first()).size() == 1);
        // init() does not empty this folder, and shotInterval() expects to find no .jpg in it.
        QFile::remove(PrivateTemp::folder() + QLatin1Char('/') + kept.first());
        QVERIFY(page->shutterEnabled());
    }

    void shutterSoundFallsBackToTheClick()
    {
        m_sound.failing = true;
        auto page = open();
        QTRY_VERIFY(ready(*page));
        shoot(*page);
        // The click is the replacement sound. It comes after a shot that was saved normally, so a
        // missing sound does not cost the photo.
        QTRY_COMPARE(m_sound.clicks, 1);
        QTRY_VERIFY(logged().contains(QStringLiteral("⚠️ Son de declenchement indisponible: no audio")));
    }

    void flashCycle_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QStringList>("modes"); // after each press
        // The page opens in auto, so the presses go to always, off, auto and always again. Without
        // support each press fails, and the mode stays at auto.
        QTest::newRow("supported") << true << QStringList{"always", "off", "auto", "always"};
        QTest::newRow("unsupported") << false << QStringList{"auto", "auto"};
    }
    void flashCycle()
    {
        QFETCH(bool, supported);
        QFETCH(QStringList, modes);
        auto page = open();
        QTRY_VERIFY(ready(*page));
        // Set after the opening, which sets a flash mode of its own and would otherwise meet the
        // failure too.
        m_cameras->script->flashUnsupported = !supported;
        for (const QString &mode : modes) {
            page->flashPressed();
            QTRY_COMPARE(page->property("flashMode").toString(), mode);
        }
        // The button does not lead to torch, but a page found in that mode must still have a way
        // back into the cycle.
        QCOMPARE(CameraCapturePage::_nextFlash(CameraFlashMode::torch), CameraFlashMode::automatic);
        if (!supported)
            QCOMPARE(logged().filter(QStringLiteral("❌ Erreur changement flash: ")).size(), modes.size());
    }

    // Pinch from the zoom at its start; the wheel by notches; both within 1…4 and only for 0.01 or more.
    void zoom_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("calls"); // after the opening's own
        QTest::newRow("pinch ×2") << QStringLiteral("pinch") << 2.0 << 2.0 << 1;
        // 1 × 10 is cut to 4, which still differs from the current zoom, so the camera gets one
        // call.
        QTest::newRow("pinch ×10 clamped") << QStringLiteral("pinch") << 10.0 << 4.0 << 1;
        // The zoom would move by 0.009, under the step of 0.01, so neither the camera nor the
        // page's value changes.
        QTest::newRow("pinch below 0.01") << QStringLiteral("pinch") << 1.009 << 1.0 << 0;
        // 0.5 is raised to the minimum of 1, which is already the current zoom, so no call is
        // made.
        QTest::newRow("pinch out below minimum") << QStringLiteral("pinch") << 0.5 << 1.0 << 0;
        // Qt reports one notch of a usual wheel as an angle of 120.
        QTest::newRow("wheel one notch") << QStringLiteral("wheel") << 120.0 << CameraCapturePage::kWheelStep << 1;
        QTest::newRow("wheel back at minimum") << QStringLiteral("wheel") << -120.0 << 1.0 << 0;
    }
    void zoom()
    {
        QFETCH(QString, gesture);
        QFETCH(double, amount);
        auto page = open();
        QTRY_VERIFY(ready(*page));
        // Opening the camera already set a zoom level, so the calls are counted from here.
        const qsizetype before = m_cameras->last().zoomLevels.size();
        if (gesture == QLatin1String("pinch")) {
            // The amount is a factor on the zoom held at this moment, not on the latest value, so
            // starting the pinch is what fixes its base.
            page->pinchStarted();
            page->pinchUpdated(amount);
        } else {
            page->wheelTurned(int(amount));
        }
        QFETCH(double, zoom);
        QFETCH(int, calls);
        QTRY_COMPARE(page->currentZoom(), zoom);
        QCOMPARE(m_cameras->last().zoomLevels.size() - before, calls);
    }

    // The ring where the tap was, the point in 0…1 of the preview, everything back to default 1200 ms later.
    void focusTap_data()
    {
        QTest::addColumn<QPointF>("tap");
        QTest::addColumn<QSizeF>("preview");
        QTest::addColumn<QVariant>("point"); // invalid: ignored
        // 50 of 100 across and 25 of 100 down give (0.5, 0.25). In the next row -10 of 100 and 300
        // of 200 give (-0.1, 1.5), which is clamped to (0, 1).
        QTest::newRow("inside") << QPointF(50, 25) << QSizeF(100, 100) << QVariant(QPointF(0.5, 0.25));
        QTest::newRow("outside clamped") << QPointF(-10, 300) << QSizeF(100, 200) << QVariant(QPointF(0, 1));
        // With a width of 0 there is nothing to divide by, so the tap is dropped: no ring and no
        // call to the camera.
        QTest::newRow("empty preview") << QPointF(5, 5) << QSizeF(0, 100) << QVariant();
    }
    void focusTap()
    {
        QFETCH(QPointF, tap);
        QFETCH(QSizeF, preview);
        QFETCH(QVariant, point);
        auto page = open();
        QTRY_VERIFY(ready(*page));
        const CameraCalls &calls = m_cameras->last();
        page->focusTapped(tap.x(), tap.y(), preview.width(), preview.height());
        if (!point.isValid()) {
            QVERIFY(!page->focusVisible());
            QVERIFY(calls.focusPoints.isEmpty());
            return;
        }
        QVERIFY(page->focusVisible());
        // The ring stays at the raw tap, even outside the preview; clamping applies to the point
        // sent to the camera.
        QCOMPARE(page->focusPoint(), tap);
        // Exposure is waited for and focus is then compared directly, so the focus point must have
        // been sent by the time exposure is.
        QTRY_COMPARE(calls.exposurePoints.size(), 1);
        QCOMPARE(calls.focusPoints, (QList<std::optional<QPointF>>{point.toPointF()}));
        QCOMPARE(calls.exposurePoints, calls.focusPoints);
        QElapsedTimer elapsed;
        elapsed.start();
        QTRY_VERIFY(!page->focusVisible());
        // The timer here starts later than the page's 1200 ms, after the camera calls have come
        // in, hence the lower limit.
        QVERIFY(elapsed.elapsed() >= 1000);
        // The second pair of calls carries no point, which returns focus and exposure to the
        // camera's default.
        QTRY_COMPARE(calls.exposurePoints.size(), 2);
        QCOMPARE(calls.focusPoints.last(), std::nullopt);
        QCOMPARE(calls.exposurePoints.last(), std::nullopt);
    }

    // 12 × 1 MiB is exactly the limit; a larger file is a batch of its own.
    void splitBySize_data()
    {
        const qint64 mib = 1048576;
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("batchSizes");
        // Twelve files make 12 582 912 bytes, the limit itself, and the thirteenth opens a second
        // batch with the remaining eight.
        QTest::newRow("20 × 1 MiB") << QList<qint64>(20, mib) << QList<int>{12, 8};
        QTest::newRow("none") << QList<qint64>() << QList<int>();
        // 13 MiB exceeds the limit alone. It is neither dropped nor joined to a neighbour, so
        // three batches of one file come out.
        QTest::newRow("oversized in the middle") << QList<qint64>{mib, 13 * mib, mib} << QList<int>{1, 1, 1};
        // Together the two files make 12 582 913 bytes, one too many.
        QTest::newRow("one byte over") << QList<qint64>{6 * mib, 6 * mib + 1} << QList<int>{1, 1};
    }
    void splitBySize()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, batchSizes);
        const QList<QList<int>> batches = CameraCapturePage::_splitBySize(sizes);
        QList<int> counts;
        QList<int> order;
        for (const QList<int> &batch : batches) {
            counts.append(int(batch.size()));
            // Joining the batches must give 0, 1, 2 and so on: no photo is lost, repeated or moved
            // when the list is split.
            order += batch;
        }
        QCOMPARE(counts, batchSizes);
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(order.at(i), i);
    }

    // What the server answers decides the banner and the statuses recorded; sent photos stay in place.
    void upload_data()
    {
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QList<int>>("sent"); // photo indexes recorded "sent"
        QTest::addColumn<int>("requests");
        const QByteArray dossier = "D42";
        // Must build the same names as storePhotos(), or the scripted results would match no
        // photo.
        auto name = [&](int i) { return "Keltrix.2025030509070" + QByteArray::number(i) + "." + dossier + ".jpg"; };
        // A success without details for the files counts for the whole batch.
        QTest::newRow("no per-file results") << 2 << 200 << QByteArray(R"({"ok":true})")
                                             << QStringLiteral("Envoi termine: 2 ok, 0 erreurs.") << false << QList<int>{0, 1} << 1;
        // Photos 1 and 3 are missing from the results. They count as errors and get no status, so
        // they remain to be sent.
        QTest::newRow("3 of 5 named") << 5 << 200
                                      << QByteArray(R"({"results":[{"filename":")" + name(0) + R"(","accepted":true},{"filename":")"
                                             + name(2) + R"(","accepted":true},{"filename":")" + name(4) + R"(","accepted":true}]})")
                                      << QStringLiteral("Envoi termine: 3 ok, 2 erreurs.") << true << QList<int>{0, 2, 4} << 1;
        // Photo 0 is refused first and accepted later, and the first answer holds. The accepted
        // "autre.jpg" was not sent, so it does not raise the count: 1 ok and 1 error.
        QTest::newRow("first result per name, strangers ignored")
            << 2 << 200
            << QByteArray(R"({"results":[{"filename":")" + name(0) + R"(","accepted":false,"reason":"flou"},{"filename":")"
                   + name(0) + R"(","accepted":true},{"filename":")" + name(1) + R"(","accepted":true},{"filename":"autre.jpg","accepted":true}]})")
            << QStringLiteral("Envoi termine: 1 ok, 1 erreurs.") << true << QList<int>{1} << 1;
        QTest::newRow("503 until the retries give up") << 1 << 503 << QByteArray(R"({"error":"busy"})")
                                                      << QStringLiteral("Erreur envoi: Exception: HTTP 503") << true << QList<int>()
                                                      << PhotosService::kMaxAttempts;
    }
    void upload()
    {
        QFETCH(int, photos);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedHttpServer server;
        server.fallback.status = status;
        server.fallback.body = body;
        m_prefs.values.insert(PrefKeys::apiUrl, server.base());
        // Comes before the AuthController below, whose start-up check would otherwise find no
        // token.
        signedIn();
        AuthController auth;
        QTRY_VERIFY(auth.initialized());
        const QStringList names = storePhotos(QStringLiteral("D42"), photos);
        auto page = open();
        page->setAuth(&auth);
        QTRY_VERIFY(ready(*page));
        // Waits until the page has listed the stored photos, so the upload starts from a settled
        // page.
        QTRY_COMPARE(page->photoCount(), photos);

        waitTask(page->_uploadCurrentDossierBatch());
        QFETCH(QString, banner);
        QFETCH(bool, error);
        QCOMPARE(page->resultText(), banner);
        QCOMPARE(page->resultIsError(), error);
        QVERIFY(!page->uploading());
        QCOMPARE(page->uploadProgressText(), QString());
        // Taken once for the whole upload, even in the row where the request is repeated, and
        // given back on failure as well as on success.
        QCOMPARE(m_wakeLock.acquired, 1);
        QCOMPARE(m_wakeLock.held, 0);
        QFETCH(int, requests);
        QCOMPARE(server.requests.size(), requests);
        const ScriptedHttpServer::Request &request = server.requests.constFirst();
        QCOMPARE(request.field("dossier"), QByteArray("D42"));
        // Only the end of the identifier is compared: the hash of the dossier's name, then 0.
        QVERIFY(request.field("upload_id").endsWith("_" + QByteArray::number(TextFormat::stableHash(QStringLiteral("D42"))) + "_0"));
        QCOMPARE(request.fileNames().size(), photos);
        QFETCH(QList<int>, sent);
        for (int i = 0; i < photos; ++i)
            QCOMPARE(statusOf(QStringLiteral("D42"), names.at(i)), sent.contains(i) ? QStringLiteral("sent") : QString());
        QCOMPARE(filesIn(dossierFolder(QStringLiteral("D42")), {QStringLiteral("*.jpg")}), names);
        // The copies made for sending are gone in every row, including the one where the sending
        // failed.
        QCOMPARE(filesIn(PrivateTemp::folder(), {QStringLiteral("upload*")}), QStringList());
    }

    // Nothing pending: a plain banner, no request, no wake lock.
    void nothingToSend()
    {
        const QStringList names = storePhotos(QStringLiteral("D42"), 1);
        // The photo is in the store but already marked as sent, so the dossier has nothing pending
        // although it is not empty.
        waitTask(StorageService::setFileStatus(QStringLiteral("D42"), names.first(), QStringLiteral("sent")));
        auto page = open();
        QTRY_VERIFY(ready(*page));
        // The page was given no AuthController, and it still ends with the plain banner: an empty
        // list needs no session.
        waitTask(page->_uploadCurrentDossierBatch());
        QCOMPARE(page->resultText(), QStringLiteral("Aucune photo a envoyer."));
        QVERIFY(!page->resultIsError());
        QCOMPARE(m_wakeLock.acquired, 0);
    }

    // No token, or a token the server refuses and no refresh: the reconnect dialog.
    void expiredSession_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("requests");
        // Without a token no request leaves. With one, the server answers 401 once, and since no
        // refresh token is stored there is no second try.
        QTest::newRow("no token") << false << 0;
        QTest::newRow("refresh refused") << true << 1;
    }
    void expiredSession()
    {
        QFETCH(bool, token);
        ScriptedHttpServer server;
        server.fallback.status = 401;
        server.fallback.body = R"({"error":"unauthorized"})";
        m_prefs.values.insert(PrefKeys::apiUrl, server.base());
        if (token)
            signedIn();
        AuthController auth;
        QTRY_VERIFY(auth.initialized());
        // A pending photo is needed; without one the upload would end with its "nothing to send"
        // banner before the session matters.
        storePhotos(QStringLiteral("D42"), 1);
        auto page = open();
        page->setAuth(&auth);
        QTRY_VERIFY(ready(*page));
        // Answers the dialog with its cancel button, so no new sign-in starts.
        m_ui->answers = {false};
        waitTask(page->_uploadCurrentDossierBatch());
        QTRY_COMPARE(m_ui->confirmations.size(), 1);
        const ConfirmRequest &dialog = m_ui->confirmations.first();
        QCOMPARE(dialog.title, QStringLiteral("Session expirée"));
        QCOMPARE(dialog.message, QStringLiteral("Votre session a expiré. Veuillez vous reconnecter avant l'envoi."));
        QCOMPARE(dialog.cancelLabel, QStringLiteral("Fermer"));
        QCOMPARE(dialog.confirmLabel, QStringLiteral("Se reconnecter"));
        QFETCH(int, requests);
        QCOMPARE(server.requests.size(), requests);
        QCOMPARE(page->resultText(), QString());
        QVERIFY(!page->uploading());
    }

    // The upload pressed while the last shot is still being finished sends it finished.
    void uploadWaitsForTheShotInProcessing()
    {
        // The stamp is turned on so that finishing the shot includes all its steps, and the upload
        // has something to wait for.
        m_prefs.values.insert(PrefKeys::enableWatermark, true);
        ScriptedHttpServer server;
        m_prefs.values.insert(PrefKeys::apiUrl, server.base());
        signedIn();
        AuthController auth;
        QTRY_VERIFY(auth.initialized());
        auto page = open();
        page->setAuth(&auth);
        QTRY_VERIFY(ready(*page));
        // Pressed the moment the picture is back, before the shot is stored: however fast the machine.
        std::optional<QCoro::Task<>> upload;
        connect(page.get(), &CameraCapturePage::shotChanged, this, [&] {
            // The signal comes more than once per shot; the test on upload keeps the batch from
            // being started again. The task is stored so that it can be awaited further down.
            if (page->processing() && !upload)
                upload.emplace(page->_uploadCurrentDossierBatch());
        });
        page->shutterPressed();
        QTRY_VERIFY(upload);
        QVERIFY(!page->shutterEnabled());
        waitTask(std::move(*upload));
        QCOMPARE(page->resultText(), QStringLiteral("Envoi termine: 1 ok, 0 erreurs."));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.first().fileNames(), QList<QByteArray>{TextFormat::lastComponent(page->lastSavedFile()).toUtf8()});
        // The file is the last part of the form. The code and the dossier are searched for in its
        // raw bytes, which the camera's own picture does not contain, so the finished photo was
        // sent.
        const QByteArray received = server.requests.first().parts.last().content;
        QVERIFY(received.contains("code=720"));
        QVERIFY(received.contains("dossier=D42"));
        QCOMPARE(statusOf(QStringLiteral("D42"), TextFormat::lastComponent(page->lastSavedFile())), QStringLiteral("sent"));
    }

    // Leaving while a batch is in flight: its answer is still recorded, its copies go, the wake lock ends.
    void leavingMidBatchRecordsTheBatch()
    {
        ScriptedHttpServer server;
        // The answer is held back for 300 ms, so the page is closed and destroyed while the
        // request is still open.
        server.fallback.delayMs = 300;
        m_prefs.values.insert(PrefKeys::apiUrl, server.base());
        signedIn();
        AuthController auth;
        QTRY_VERIFY(auth.initialized());
        const QStringList names = storePhotos(QStringLiteral("D42"), 2);
        auto page = open();
        page->setAuth(&auth);
        QTRY_VERIFY(ready(*page));
        // The button's entry point is used because the test must go on while the batch runs;
        // awaiting the coroutine would last until its end.
        page->uploadPressed();
        QTRY_COMPARE(server.requests.size(), 1);
        QCOMPARE(m_wakeLock.held, 1);
        page->finish();
        page.reset();
        // The release of the wake lock marks the end of the batch. The statuses are read right
        // after it without further waiting, so they must be recorded before the release.
        QTRY_COMPARE(m_wakeLock.held, 0);
        for (const QString &name : names)
            QCOMPARE(statusOf(QStringLiteral("D42"), name), QStringLiteral("sent"));
        QTRY_COMPARE(filesIn(PrivateTemp::folder(), {QStringLiteral("upload*")}), QStringList());
        // The batch went on with its one request; closing the page did not make it start over.
        QCOMPARE(server.requests.size(), 1);
    }

    // The view: its controls named for screen readers, the preview handed to the camera, the shutter at
    // the bottom when taller than wide and at the right when wider than tall, Escape leaving with the photo.
    void view_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("shutter"); // top-left corner
        // The button is 80 wide and stands 40 from the edge: 1280 - 40 - 80 = 1160 across and (720
        // - 80) / 2 = 320 down. Portrait swaps the two values.
        QTest::newRow("landscape") << QSize(1280, 720) << QPointF(1280 - 40 - 80, (720 - 80) / 2);
        QTest::newRow("portrait") << QSize(720, 1280) << QPointF((720 - 80) / 2, 1280 - 40 - 80);
    }
    void view()
    {
        QFETCH(QSize, size);
        QCoro::Task<QVariant> leaving = Ui::instance().pushForResult(kView, {});
        // Declared before the view and the window, so it is destroyed after them; the view's
        // bindings need the engine until the end.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, kView);
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("dossier"), QStringLiteral("D42")}, {QStringLiteral("captureCode"), QStringLiteral("720")}})));
        QVERIFY(root);
        QQuickWindow window;
        window.resize(size);
        // This sets the visual parent only. The view remains owned by the pointer above, and the
        // window, declared later, is destroyed first.
        root->setParentItem(window.contentItem());
        root->setSize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The view creates this page itself from the two initial properties, so build() is not
        // used here.
        auto *page = root->property("page").value<CameraCapturePage *>();
        QVERIFY(page);
        QTRY_VERIFY(ready(*page));
        QVERIFY(m_cameras->last().previewSink);

        const QList<std::pair<QString, QString>> names = {{QStringLiteral("finishButton"), QStringLiteral("Terminer")},
            {QStringLiteral("uploadButton"), QStringLiteral("Envoyer les photos du dossier")},
            {QStringLiteral("flashButton"), QStringLiteral("Mode flash")},
            {QStringLiteral("shutterButton"), QStringLiteral("Prendre une photo")},
            {QStringLiteral("closeResultButton"), QStringLiteral("Fermer")},
            {QStringLiteral("cameraPreview"), QStringLiteral("Aperçu de la caméra : prendre une photo")}};
        for (const auto &[objectName, accessibleName] : names) {
            QQuickItem *item = findItem(root.get(), objectName);
            QVERIFY2(item, qPrintable(objectName));
            // Accessible is an attached type, whose name is resolved through the item's QML
            // context; a plain property() call would not find it.
            QCOMPARE(QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString(), accessibleName);
        }
        QFETCH(QPointF, shutter);
        QQuickItem *button = findItem(root.get(), QStringLiteral("shutterButton"));
        // Waited for, because the position is settled by the layout, which may need another turn
        // of the event loop after the resize.
        QTRY_COMPARE(button->position(), shutter);
        QCOMPARE(button->size(), QSizeF(80, 80));
        QVERIFY(button->isEnabled());

        shoot(*page);
        const QString saved = page->lastSavedFile();
        QTest::keyClick(&window, Qt::Key_Escape);
        // The key closes the route with the same value that finish() gives, the last saved photo.
        QCOMPARE(waitTask(std::move(leaving)).toString(), saved);
    }
};

ZENTOVA_TEST_MAIN(TestCameraCapturePage)
#include "tst_camera_capture_page.moc"
