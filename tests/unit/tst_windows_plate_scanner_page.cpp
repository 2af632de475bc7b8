// The plate scanner and its OCR client: the client's call and answers on the "zentova/ocr" channel; the
// scanner's vote over scripted readings, pause and resume, every failure's status text, the time limit of a
// step, closing while a step runs, the temporary pictures always removed, the loop on its own, and the
// photo screen receiving the scanner's plate through the real view.

#include "app/features/photos/presentation/photo_page.h"
#include "app/features/photos/presentation/windows_plate_scanner_page.h"
#include "app/services/app_context.h"
#include "app/services/windows_ocr.h"
#include "app/utils/image_codec.h"
#include "app/utils/private_temp.h"
#include "platform/method_channel.h"
#include "tests/support/fake_camera.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/quick_items.h"
#include "tests/support/wait_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace std::chrono_literals;

Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_PhotosPlugin)

namespace {

const QUrl kView(QStringLiteral("qrc:/qt/qml/Zentova/Photos/WindowsPlateScannerView.qml"));

// How the fake host answers one recognition: "text:<t>", "null", "error:<code>:<message>", "hang" (kept
// unanswered until the test answers it).
using Script = QStringList;

QStringList picturesLeft()
{
    return QDir(PrivateTemp::folder()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
}

} // namespace

class TestWindowsPlateScannerPage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    MethodChannels m_channels;
    std::unique_ptr<ScriptedCameras> m_cameras;
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;

    // The fake host's OCR service.
    Script m_script;
    QStringList m_paths;           // one per call, as received
    QList<bool> m_pictureExisted;  // whether the picture was there when the call came
    QList<QVariantMap> m_arguments;
    QList<MethodReply> m_held;     // "hang" calls, unanswered
    int m_delayMs = 0;             // answers come this much later
    int m_running = 0;
    int m_mostRunning = 0;

    void serveOcr()
    {
        m_channels.setHandler(WindowsOcr::kChannel, [this](const QString &method, const QVariantMap &arguments, MethodReply reply) {
            QVERIFY(method == WindowsOcr::kMethod);
            const QString path = arguments.value(QStringLiteral("path")).toString();
            m_arguments.append(arguments);
            m_paths.append(path);
            m_pictureExisted.append(QFile::exists(path));
            const QString line = m_script.isEmpty() ? QStringLiteral("text:") : m_script.takeFirst();
            if (line == QLatin1String("hang")) {
                m_held.append(reply);
                return;
            }
            m_mostRunning = std::max(m_mostRunning, ++m_running);
            auto give = [this, line, reply] {
                --m_running;
                if (line == QLatin1String("null"))
                    reply.success(QVariant());
                else if (line.startsWith(QLatin1String("error:")))
                    reply.error(line.section(QLatin1Char(':'), 1, 1), line.section(QLatin1Char(':'), 2));
                else
                    reply.success(line.mid(5));
            };
            if (m_delayMs > 0)
                QTimer::singleShot(m_delayMs, this, give);
            else
                give();
        });
    }

    // The scanner as the photo screen opens it: a route of its own, then the view's controller.
    struct Opened {
        QCoro::Task<QVariant> leaving;
        std::unique_ptr<WindowsPlateScannerPage> page;
    };
    Opened open()
    {
        QCoro::Task<QVariant> leaving = Ui::instance().pushForResult(kView, {});
        auto page = std::make_unique<WindowsPlateScannerPage>();
        page->start();
        return {std::move(leaving), std::move(page)};
    }
    static bool ready(const WindowsPlateScannerPage &page) { return !page.loading() && page.cameraReady(); }

    // One step driven to its end, with the statuses it showed on the way.
    static QStringList step(WindowsPlateScannerPage &page)
    {
        QStringList shown;
        const auto connection = connect(&page, &WindowsPlateScannerPage::stateChanged, &page, [&shown, &page] {
            if (shown.isEmpty() || shown.constLast() != page.statusText())
                shown.append(page.statusText());
        });
        waitTask(page._scanOnce());
        disconnect(connection);
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_platform.preferences = &m_prefs;
        m_platform.methodChannels = &m_channels;
        AppContext::setPlatform(&m_platform);
        // Steps are driven by the tests; the loop's own ticks would add pictures of their own.
        WindowsPlateScannerPage::setTickInterval(1h);
    }
    void init()
    {
        m_cameras = std::make_unique<ScriptedCameras>();
        m_cameras->setPictures({ImageCodec::encode(Fixtures::quadrants(64, 48), 90)});
        m_platform.cameras = m_cameras.get();
        m_ui = std::make_unique<FakeUi>();
        m_script.clear();
        m_paths.clear();
        m_pictureExisted.clear();
        m_arguments.clear();
        m_held.clear();
        m_delayMs = 0;
        m_running = 0;
        m_mostRunning = 0;
        serveOcr();
        WindowsPlateScannerPage::setStepLimit(0ms);
    }
    void cleanup()
    {
        for (const MethodReply &reply : std::exchange(m_held, {}))
            reply.success(QStringLiteral("AB-123-CD"));
        m_ui.reset();
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        // Nothing of any step stays behind, whatever the test did.
        QTRY_COMPARE(picturesLeft(), QStringList());
        WindowsPlateScannerPage::setTickInterval(1h);
    }

    // The client: one call with the picture's path as its only argument; the host's answers and failures.
    void client_data()
    {
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure"); // "platform:<code>:<message>", "missing", or empty
        QTest::newRow("text") << true << "text:AB 123 CD\nFRANCE" << "AB 123 CD\nFRANCE" << "";
        QTest::newRow("null answer") << true << "null" << "" << "";
        QTest::newRow("ocr failed") << true << "error:ocr_failed:Aucun moteur OCR : installez un module de langue"
                                    << "" << "platform:ocr_failed:Aucun moteur OCR : installez un module de langue";
        QTest::newRow("bad args") << true << "error:bad_args:Chemin manquant" << "" << "platform:bad_args:Chemin manquant";
        QTest::newRow("not served") << false << "" << "" << "missing";
    }
    void client()
    {
        QFETCH(bool, served);
        QFETCH(QString, answer);
        QFETCH(QString, text);
        QFETCH(QString, failure);
        if (!served)
            m_channels.setHandler(WindowsOcr::kChannel, {});
        m_script = {answer};
        QString read;
        QString caught;
        try {
            read = waitTask(WindowsOcr::recognizeFile(QStringLiteral("/tmp/une photo.jpg")));
        } catch (const PlatformException &error) {
            caught = QStringLiteral("platform:") + error.code() + QLatin1Char(':') + error.message();
        } catch (const MissingPluginException &error) {
            caught = QStringLiteral("missing");
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("zentova/ocr")));
        }
        QCOMPARE(caught, failure);
        QCOMPARE(read, text);
        if (served)
            QCOMPARE(m_arguments, (QList<QVariantMap>{{{QStringLiteral("path"), QStringLiteral("/tmp/une photo.jpg")}}}));
    }

    // The vote: readings of the host, picture after picture; the plate and the picture it is accepted at
    // (0: not accepted), and the status before the acceptance.
    void votes_data()
    {
        QTest::addColumn<Script>("readings");
        QTest::addColumn<int>("acceptedAt");
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("statusBefore");
        const Script nothing10 = Script(10, QStringLiteral("text:"));
        QTest::newRow("same plate twice, then another")
            << Script{"text:AB-123-CD", "text:AB 123 CD", "text:EF-456-GH"} << 3 << "AB-123-CD" << "Lecture: AB-123-CD";
        QTest::newRow("same plate twice, then nothing")
            << Script{"text:AB-123-CD", "text:AB-123-CD", "null"} << 3 << "AB-123-CD" << "Lecture: AB-123-CD";
        QTest::newRow("same plate twice, then unreadable words")
            << Script{"text:FRANCE AB-123-CD", "text:A8-I23-CD", "text:GARAGE"} << 3 << "AB-123-CD" << "Lecture: AB-123-CD";
        QTest::newRow("split, then the first again")
            << Script{"text:AB-123-CD", "text:EF-456-GH", "text:AB-123-CD"} << 3 << "AB-123-CD" << "Lecture: AB-123-CD";
        QTest::newRow("one read each, first read wins at twelve")
            << (Script{"text:AB-123-CD", "text:EF-456-GH"} + nothing10) << 12 << "AB-123-CD" << "Lecture: AB-123-CD";
        QTest::newRow("one read each the other way")
            << (Script{"text:EF-456-GH", "text:AB-123-CD"} + nothing10) << 12 << "EF-456-GH" << "Lecture: EF-456-GH";
        QTest::newRow("one plate late, alone") << (nothing10 + Script{"text:1234 ABC 56", "text:"}) << 12 << "1234 ABC 56"
                                               << "Lecture: 1234 ABC 56";
        QTest::newRow("twice, but from the fourth") << Script{"text:", "text:", "text:", "text:AB-123-CD", "text:AB-123-CD"} << 5
                                                   << "AB-123-CD" << "Lecture: AB-123-CD";
    }
    void votes()
    {
        QFETCH(Script, readings);
        QFETCH(int, acceptedAt);
        QFETCH(QString, plate);
        QFETCH(QString, statusBefore);
        m_script = readings;
        auto [leaving, page] = open();
        QTRY_VERIFY(ready(*page));
        QCOMPARE(page->statusText(), QStringLiteral("Centrez la plaque puis patientez…"));
        QCOMPARE(m_cameras->last().resolution, CameraResolution::high);

        for (int picture = 1; picture < acceptedAt; ++picture) {
            step(*page);
            QCOMPARE(page->attempts(), picture);
            QVERIFY2(!m_ui->routes.isEmpty(), qPrintable(QStringLiteral("closed at picture %1").arg(picture)));
            QVERIFY(!page->busy());
        }
        QCOMPARE(page->statusText(), statusBefore);
        // The plate stays on screen a quarter of a second before the screen closes (a coarse timer: 5 %).
        QElapsedTimer shownFor;
        const auto detected = connect(page.get(), &WindowsPlateScannerPage::stateChanged, page.get(), [&] {
            if (!shownFor.isValid() && page->statusText() == QStringLiteral("Plaque détectée: ") + plate)
                shownFor.start();
        });
        step(*page);
        disconnect(detected);
        QVERIFY(shownFor.isValid());
        QVERIFY2(shownFor.elapsed() >= 237, qPrintable(QString::number(shownFor.elapsed())));
        QCOMPARE(waitTask(std::move(leaving)).toString(), plate);
        QVERIFY(!page->loopRunning());
        QVERIFY(m_cameras->last().disposed);
        // Each picture was in the private folder while it was read, and is gone now.
        QCOMPARE(m_paths.size(), acceptedAt);
        QCOMPARE(m_pictureExisted, QList<bool>(acceptedAt, true));
        for (const QString &path : std::as_const(m_paths))
            QVERIFY(path.startsWith(PrivateTemp::folder() + QLatin1Char('/')));
        QCOMPARE(picturesLeft(), QStringList());
    }

    // Twelve pictures without a plate start the count again, with a message; the loop goes on.
    void twelveEmptyPicturesStartAgain()
    {
        m_script = Script(6, QStringLiteral("text:")) + Script(6, QStringLiteral("null"))
            + Script{"text:AB-123-CD", "text:AB-123-CD", "text:AB-123-CD"};
        auto [leaving, page] = open();
        QTRY_VERIFY(ready(*page));
        for (int picture = 1; picture <= 12; ++picture)
            step(*page);
        QCOMPARE(page->statusText(), QStringLiteral("Aucune plaque détectée. Réessayez."));
        QCOMPARE(page->attempts(), 0);
        QVERIFY(page->votes().isEmpty());
        QVERIFY(page->loopRunning());
        // The count starts again: two readings are not enough before the third picture.
        step(*page);
        step(*page);
        QCOMPARE(page->statusText(), QStringLiteral("Lecture: AB-123-CD"));
        QVERIFY(!m_ui->routes.isEmpty());
        step(*page);
        QCOMPARE(waitTask(std::move(leaving)).toString(), QStringLiteral("AB-123-CD"));
    }

    // Pause: steps do nothing; resume: the vote starts afresh. A step that was running when the button was
    // pressed belongs to the vote that is over: it does not count and leaves the status alone.
    void pauseAndResume()
    {
        m_script = {"text:AB-123-CD", "text:AB-123-CD", "hang", "text:AB-123-CD", "text:AB-123-CD"};
        auto [leaving, page] = open();
        QTRY_VERIFY(ready(*page));
        step(*page);
        step(*page);
        QCOMPARE(page->attempts(), 2);

        page->togglePause();
        QVERIFY(!page->scanning());
        QCOMPARE(page->statusText(), QStringLiteral("Scan en pause"));
        step(*page);
        QCOMPARE(m_paths.size(), 2);
        QVERIFY(!page->busy());
        QVERIFY(page->loopRunning());

        page->togglePause();
        QVERIFY(page->scanning());
        QCOMPARE(page->statusText(), QStringLiteral("Scan en cours…"));
        QCOMPARE(page->attempts(), 0);
        QVERIFY(page->votes().isEmpty());

        // A reading held by the host while the expert pauses.
        QCoro::Task<> running = page->_scanOnce();
        QTRY_COMPARE(m_held.size(), 1);
        page->togglePause();
        m_held.takeFirst().success(QStringLiteral("AB-123-CD"));
        waitTask(std::move(running));
        QCOMPARE(page->statusText(), QStringLiteral("Scan en pause"));
        QCOMPARE(page->attempts(), 0);
        QVERIFY(!page->busy());

        page->togglePause();
        step(*page);
        step(*page);
        QCOMPARE(page->attempts(), 2);
        QVERIFY(!m_ui->routes.isEmpty());
        page->back();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
    }

    // A failed step shows why, counts no picture, removes its picture, and the next step runs as usual.
    void stepFailures_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("served");
        QTest::addColumn<QString>("pictureFailure");
        QTest::addColumn<QString>("status");
        QTest::newRow("no OCR engine") << "error:ocr_failed:Installez un module de langue OCR" << true << ""
                                       << "OCR indisponible: Installez un module de langue OCR";
        QTest::newRow("unreadable file") << "error:ocr_failed:Fichier illisible" << true << ""
                                         << "OCR indisponible: Fichier illisible";
        QTest::newRow("channel missing") << "" << false << ""
                                         << "Erreur: aucune implémentation de la méthode recognize sur le canal zentova/ocr";
        QTest::newRow("picture not taken") << "" << true << "capteur débranché" << "Erreur: capteur débranché";
    }
    void stepFailures()
    {
        QFETCH(QString, answer);
        QFETCH(bool, served);
        QFETCH(QString, pictureFailure);
        QFETCH(QString, status);
        if (!served)
            m_channels.setHandler(WindowsOcr::kChannel, {});
        m_script = {answer};
        m_cameras->script->pictureFailure = pictureFailure;
        auto [leaving, page] = open();
        QTRY_VERIFY(ready(*page));
        step(*page);
        QCOMPARE(page->statusText(), status);
        QCOMPARE(page->attempts(), 0);
        QVERIFY(!page->busy());
        QVERIFY(page->loopRunning());
        QCOMPARE(picturesLeft(), QStringList());

        serveOcr();
        m_cameras->script->pictureFailure.clear();
        m_script = {"text:AB-123-CD"};
        step(*page);
        QCOMPARE(page->statusText(), QStringLiteral("Lecture: AB-123-CD"));
        page->back();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
    }

    // A step that does not end in time: the reason, the picture removed at once, the loop goes on; what the
    // step brings later is ignored (a late picture is removed when it comes).
    void stepTimeLimit_data()
    {
        QTest::addColumn<bool>("pictureHangs");
        QTest::newRow("recognition hangs") << false;
        QTest::newRow("picture hangs") << true;
    }
    void stepTimeLimit()
    {
        QFETCH(bool, pictureHangs);
        QCOMPARE(WindowsPlateScannerPage::stepLimit(), 10000ms);
        WindowsPlateScannerPage::setStepLimit(300ms);
        m_script = {QStringLiteral("text:EF-456-GH")};
        if (!pictureHangs)
            m_script.prepend(QStringLiteral("hang"));
        auto [leaving, page] = open();
        QTRY_VERIFY(ready(*page));
        if (pictureHangs)
            m_cameras->script->pictureDelayMs = 1500;
        QElapsedTimer clock;
        clock.start();
        step(*page);
        QVERIFY(clock.elapsed() >= 280); // a coarse timer: 5 % early at most
        QVERIFY(clock.elapsed() < 1400);
        QCOMPARE(page->statusText(), QStringLiteral("Erreur: délai de 300 ms dépassé"));
        QVERIFY(!page->busy());
        QCOMPARE(page->attempts(), 0);
        QVERIFY(page->loopRunning());
        if (pictureHangs) {
            // The late picture arrives, is removed, and is never read.
            QTRY_COMPARE(m_cameras->last().picturesPending, 0);
            QTest::qWait(50);
            QCOMPARE(m_paths, QStringList());
            m_cameras->script->pictureDelayMs = 0;
        } else {
            QCOMPARE(m_held.size(), 1);
            QVERIFY(!QFile::exists(m_paths.first()));
            m_held.takeFirst().success(QStringLiteral("AB-123-CD"));
            QTest::qWait(50);
            QCOMPARE(page->attempts(), 0);
        }
        QCOMPARE(picturesLeft(), QStringList());
        step(*page);
        QCOMPARE(page->attempts(), 1);
        QCOMPARE(page->statusText(), QStringLiteral("Lecture: EF-456-GH"));
        page->back();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
    }

    // Closing while a step runs: the camera is let go at once and never asked again, the screen is not
    // touched afterwards (also once destroyed), and the step's picture does not stay behind.
    void closingDuringAStep_data()
    {
        QTest::addColumn<bool>("duringPicture");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("back during recognition") << false << false;
        QTest::newRow("back during the picture") << true << false;
        QTest::newRow("destroyed during recognition") << false << true;
        QTest::newRow("destroyed during the picture") << true << true;
    }
    void closingDuringAStep()
    {
        QFETCH(bool, duringPicture);
        QFETCH(bool, destroy);
        m_script = {duringPicture ? QStringLiteral("text:AB-123-CD") : QStringLiteral("hang")};
        auto [leaving, page] = open();
        QTRY_VERIFY(ready(*page));
        if (duringPicture)
            m_cameras->script->pictureDelayMs = 300;
        QCoro::Task<> running = page->_scanOnce();
        if (!duringPicture)
            QTRY_COMPARE(m_held.size(), 1);
        const QString statusBefore = page->statusText();
        if (destroy) {
            // The route goes another way (everything above the first screen closed), then the view.
            m_ui->closeAllAboveFirst();
            page.reset();
        } else
            page->back();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
        QVERIFY(m_cameras->last().disposed);
        if (!duringPicture) {
            QVERIFY(!QFile::exists(m_paths.first()));
            m_held.takeFirst().success(QStringLiteral("AB-123-CD"));
        }
        waitTask(std::move(running));
        QTRY_COMPARE(m_cameras->last().picturesPending, 0);
        QTRY_COMPARE(picturesLeft(), QStringList());
        QCOMPARE(m_cameras->last().pictureFolders.size(), 1);
        if (page) {
            QCOMPARE(page->statusText(), statusBefore);
            QCOMPARE(page->attempts(), 0);
            QVERIFY(!page->loopRunning());
            // A tick after closing finds nothing to do.
            waitTask(page->_scanOnce());
            QCOMPARE(m_cameras->last().pictureFolders.size(), 1);
        }
    }

    // Opening: no camera, a camera that cannot be opened or listed, and a screen closed before the camera
    // is ready (the camera is then let go).
    void opening_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<QString>("listingFailure");
        QTest::addColumn<QString>("initFailure");
        QTest::addColumn<QString>("status");
        QTest::newRow("no camera") << 0 << "" << "" << "Aucune caméra détectée sur ce PC";
        QTest::newRow("busy device") << 1 << "" << "périphérique occupé" << "Erreur caméra: périphérique occupé";
        QTest::newRow("listing fails") << 1 << "liste indisponible" << "" << "Erreur caméra: liste indisponible";
    }
    void opening()
    {
        QFETCH(int, cameras);
        QFETCH(QString, listingFailure);
        QFETCH(QString, initFailure);
        QFETCH(QString, status);
        m_cameras->cameras = FakeCameras::make(cameras);
        m_cameras->listingFailure = listingFailure;
        m_cameras->script->initializeFailure = initFailure;
        auto [leaving, page] = open();
        QTRY_VERIFY(!page->loading());
        QCOMPARE(page->statusText(), status);
        QVERIFY(!page->cameraReady());
        QVERIFY(!page->loopRunning());
        waitTask(page->_scanOnce());
        QCOMPARE(m_paths, QStringList());
        page->back();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
    }
    void closedWhileOpening()
    {
        m_cameras->cameras = FakeCameras::make(2);
        auto [leaving, page] = open();
        QCOMPARE(m_cameras->opened.size(), 1);
        QCOMPARE(m_cameras->last().camera.id, QByteArray("back0"));
        page->back();
        QVERIFY(!waitTask(std::move(leaving)).isValid());
        QTRY_VERIFY(m_cameras->last().disposed);
        QTest::qWait(100);
        QVERIFY(!page->cameraReady());
        QVERIFY(!page->loopRunning());
    }

    // The loop on its own: a picture per tick, never two at once however slow the host is, and the plate
    // accepted at the third picture with nothing taken after it.
    void loopRunsByItself()
    {
        WindowsPlateScannerPage::setTickInterval(40ms);
        m_delayMs = 150;
        m_script = Script(6, QStringLiteral("text:AB-123-CD"));
        auto [leaving, page] = open();
        QCOMPARE(waitTask(std::move(leaving)).toString(), QStringLiteral("AB-123-CD"));
        QTest::qWait(200);
        QCOMPARE(m_paths.size(), 3);
        QCOMPARE(m_mostRunning, 1);
        QCOMPARE(m_cameras->last().mostPicturesPending, 1);
        QVERIFY(m_cameras->last().disposed);
    }

    // The view with a camera: controls named for screen readers and reached by Tab, the aiming frame
    // (70 % of the width × 120 px, green while a picture is read), the pause button's two faces, Escape.
    void viewWithACamera()
    {
        m_script = {"hang", "text:"};
        QCoro::Task<QVariant> leaving = Ui::instance().pushForResult(kView, {});
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, kView);
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY(root);
        QQuickWindow window;
        window.resize(1000, 700);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(1000, 700));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *page = root->property("page").value<WindowsPlateScannerPage *>();
        QVERIFY(page);
        QTRY_VERIFY(ready(*page));
        QVERIFY(m_cameras->last().previewSink);

        const auto accessibleName = [](QQuickItem *item) {
            return QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
        };
        QQuickItem *back = findItem(root.get(), QStringLiteral("scannerBackButton"));
        QQuickItem *pause = findItem(root.get(), QStringLiteral("scannerPauseButton"));
        QQuickItem *frame = findItem(root.get(), QStringLiteral("scannerFrame"));
        QQuickItem *status = findItem(root.get(), QStringLiteral("scannerStatus"));
        QQuickItem *title = findItem(root.get(), QStringLiteral("scannerTitle"));
        QVERIFY(back && pause && frame && status && title);
        QCOMPARE(accessibleName(back), QStringLiteral("Retour"));
        QCOMPARE(accessibleName(pause), QStringLiteral("Pause"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("Scanner une plaque"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Centrez la plaque puis patientez…"));
        QVERIFY(pause->isVisible() && frame->isVisible());
        QVERIFY(!findItem(root.get(), QStringLiteral("scannerSpinner"))->isVisible());

        // The frame: centred in the area under the title bar; white, green while a picture is being read.
        QQuickItem *area = frame->parentItem();
        QCOMPARE(frame->width(), 0.7 * 1000);
        QCOMPARE(frame->height(), 120.0);
        QVERIFY(qAbs(frame->x() + frame->width() / 2 - area->width() / 2) < 1);
        QVERIFY(qAbs(frame->y() + frame->height() / 2 - area->height() / 2) < 1);
        const auto border = [frame] { return frame->property("border").value<QObject *>()->property("color").value<QColor>(); };
        QCOMPARE(border(), QColor(Qt::white));
        QCoro::Task<> running = page->_scanOnce();
        QTRY_COMPARE(m_held.size(), 1);
        QVERIFY(page->busy());
        QCOMPARE(border(), QColor(QStringLiteral("#4CAF50")));
        m_held.takeFirst().success(QString());
        waitTask(std::move(running));
        QCOMPARE(border(), QColor(Qt::white));
        // The status box near the top; the button near the bottom.
        QQuickItem *statusBox = findItem(root.get(), QStringLiteral("scannerStatusBox"));
        QCOMPARE(statusBox->y(), 20.0);
        QCOMPARE(pause->y() + pause->height(), pause->parentItem()->height() - 40);
        QVERIFY(pause->width() > 4 * pause->height());

        // Tab reaches the pause button and the back action; the keyboard presses them.
        QSet<QQuickItem *> reached;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(&window, Qt::Key_Tab);
            reached.insert(window.activeFocusItem());
        }
        QVERIFY(reached.contains(pause));
        QVERIFY(reached.contains(back));
        pause->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        QVERIFY(!page->scanning());
        QCOMPARE(accessibleName(pause), QStringLiteral("Reprendre"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Scan en pause"));
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(accessibleName(pause), QStringLiteral("Pause"));

        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!waitTask(std::move(leaving)).isValid());
        QVERIFY(m_cameras->last().disposed);
    }

    // The photo screen opens the real view and gets its plate into the "Plaque reconnue" dialog.
    void photoScreenReceivesThePlate()
    {
        WindowsPlateScannerPage::setTickInterval(40ms);
        m_script = Script(3, QStringLiteral("text:AB 123 CD"));
        PhotoPage photo;
        photo.openPlateScanner();
        QCOMPARE(m_ui->pushes.size(), 1);
        QCOMPARE(m_ui->pushes.first().view, kView);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, m_ui->pushes.first().view);
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY(view);
        auto *page = view->property("page").value<WindowsPlateScannerPage *>();
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(photo.plateDialogOpen(), 10000);
        QCOMPARE(photo.plateDialog().value(QStringLiteral("scanned")).toString(), QStringLiteral("AB-123-CD"));
        QVERIFY(m_ui->routes.isEmpty());
        photo.answerPlateDialog(false, QString());
    }
};

ZENTOVA_TEST_MAIN(TestWindowsPlateScannerPage)
#include "tst_windows_plate_scanner_page.moc"
