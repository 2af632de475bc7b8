// The host: launch arguments, single instance (in process and with real processes), main window.

#include "host/host_window.h"
#include "host/launch_arguments.h"
#include "host/single_instance.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/link_stream.h"
#include "platform/secure_store.h"
#include "tests/support/isolated_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
const QString kDataDir = QStringLiteral(ZENTOVA_DATA_DIR);

// Starts the host with its own runtime folder (where the lock and socket live), offscreen.
class HostProcess {
public:
    HostProcess(const QString &runtimeDir, const QStringList &args = {}, const QString &exe = kHostExe)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(exe, args);
    }
    ~HostProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

QString makeRuntimeDir(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The running instance has come up once its socket answers.
bool waitUntilListening(const QString &runtimeDir)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        if (QFileInfo::exists(runtimeDir + QStringLiteral("/photos_zentova.sock")))
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Finds an item of the visual tree by its objectName.
QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// A secure store that never answers: the start-up check of the sign-in stays pending, the splash stays.
class PendingSecureStore : public SecureStore {
public:
    void read(const QString &, Callback) override { }
    void write(const QString &, const QString &, Callback) override { }
    void remove(const QString &, Callback) override { }
};

// What the application in a test window gets from the platform, kept in a temporary folder.
struct WindowPlatform {
    WindowPlatform()
    {
        registry.preferences = &preferences;
        registry.incomingLinks = &links;
        registry.secureStore = &secureStore;
    }
    QTemporaryDir dir;
    JsonPreferenceStore preferences{dir.filePath(QStringLiteral("preferences.json"))};
    LinkStream links;
    PendingSecureStore secureStore;
    PlatformRegistry registry;
};

} // namespace

class TestHost : public QObject {
    Q_OBJECT

    // A first frame under the sanitizers on a loaded machine takes seconds; this only bounds a hang.
    static constexpr int kFirstFrameDeadlineMs = 60000;

    static bool outOfSight(const HostWindow &window)
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        return std::none_of(screens.cbegin(), screens.cend(),
            [&window](const QScreen *screen) { return screen->geometry().intersects(window.geometry()); });
    }

    void firstFrameUnderX()
    {
        WindowPlatform platform;
        HostWindow window;
        QVERIFY(window.create(kDataDir, {}, &platform.registry));
        // Out of sight twice over: off every screen, and transparent for a compositing window manager.
        QVERIFY(outOfSight(window));
        QCOMPARE(window.opacity(), 0.0);
        QSignalSpy shown(&window, &HostWindow::shown);
        QVERIFY(shown.wait(kFirstFrameDeadlineMs));
        QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));
        QCOMPARE(window.opacity(), 1.0);
        // What the X server shows there now: the splash, white but for its logo, title and indicator.
        const QImage screen = window.screen()->grabWindow(0, 10, 10, 1280, 720).toImage();
        QCOMPARE(screen.size(), QSize(1280, 720));
        qsizetype dark = 0;
        for (int y = 0; y < screen.height(); y += 4) {
            for (int x = 0; x < screen.width(); x += 4)
                dark += qGray(screen.pixel(x, y)) < 40 ? 1 : 0;
        }
        const double share = double(dark) / double((screen.width() / 4) * (screen.height() / 4));
        QVERIFY2(share < 0.05, qPrintable(QStringLiteral("%1 % dark").arg(share * 100)));
    }

private Q_SLOTS:
    void launchArguments()
    {
        const char *argv[]
            = {"/opt/photos_zentova", "com.zentovamobile:/oauthredirect?code=é", "\xff\xfe bad", ""};
        const QStringList args = LaunchArguments::fromArgv(4, argv);
        QCOMPARE(args,
            (QStringList{QStringLiteral("com.zentovamobile:/oauthredirect?code=é"), QString(), QString()}));
    }

    void secondInstanceForwardsItsLink()
    {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.acquire(QString()), SingleInstance::Role::Primary);
        QSignalSpy spy(&running, &SingleInstance::activationRequested);

        const QString link = QStringLiteral("com.zentovamobile:/oauthredirect?code=Aé9&state=x y");
        // The later start blocks while it hands over the link: it runs on another thread.
        auto later = QtConcurrent::run([&] {
            SingleInstance second(dir.path());
            return second.acquire(link);
        });
        QTRY_COMPARE(spy.count(), 1);
        later.waitForFinished();
        QCOMPARE(later.result(), SingleInstance::Role::Forwarded);
        QCOMPARE(spy.at(0).at(0).toString(), link);

        // A start without a link only asks for the window.
        auto bare = QtConcurrent::run([&] { return SingleInstance(dir.path()).acquire(QString()); });
        QTRY_COMPARE(spy.count(), 2);
        bare.waitForFinished();
        QCOMPARE(spy.at(1).at(0).toString(), QString());
    }

    void leftoversOfACrashDoNotBlockTheNextStart()
    {
        QTemporaryDir dir;
        const QString runtime = makeRuntimeDir(dir, QStringLiteral("run"));
        {
            HostProcess first(runtime);
            QVERIFY(waitUntilListening(runtime));
            ::kill(pid_t(first.process.processId()), SIGKILL);
            QVERIFY(first.process.waitForFinished(5000));
        }
        QVERIFY(QFileInfo::exists(runtime + QStringLiteral("/photos_zentova.lock")));
        QVERIFY(QFileInfo::exists(runtime + QStringLiteral("/photos_zentova.sock")));

        HostProcess next(runtime);
        QVERIFY(waitUntilListening(runtime));
        QTest::qWait(300);
        QCOMPARE(next.process.state(), QProcess::Running);

        // And it is a working running instance: a later start hands over and leaves. A start that could not
        // hand over would also leave with 0, but only after its patience, with a warning line.
        HostProcess later(runtime, {QStringLiteral("com.zentovamobile:/oauthredirect?code=1")});
        QVERIFY(later.process.waitForFinished(60000));
        QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.process.exitCode(), 0);
        const QByteArray output = later.process.readAll();
        QVERIFY2(!output.contains("injoignable"), output.constData());
        QCOMPARE(next.process.state(), QProcess::Running);
    }

    void simultaneousStartsLeaveOneInstance()
    {
        QTemporaryDir dir;
        const QString runtime = makeRuntimeDir(dir, QStringLiteral("run"));
        HostProcess a(runtime, {QStringLiteral("x:/a")});
        HostProcess b(runtime, {QStringLiteral("x:/b")});
        // One of them hands over to the other and leaves with 0.
        QElapsedTimer timer;
        timer.start();
        while (a.process.state() != QProcess::NotRunning && b.process.state() != QProcess::NotRunning
            && timer.elapsed() < 15000)
            QTest::qWait(20);
        QTest::qWait(300);
        HostProcess &gone = a.process.state() == QProcess::Running ? b : a;
        HostProcess &kept = a.process.state() == QProcess::Running ? a : b;
        QCOMPARE(gone.process.state(), QProcess::NotRunning);
        QCOMPARE(gone.process.exitCode(), 0);
        QCOMPARE(kept.process.state(), QProcess::Running);
    }

    void missingApplicationLibraryExitsWithOne()
    {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("photos_zentova"));
        QVERIFY(QFile::copy(kHostExe, exe));
        HostProcess host(makeRuntimeDir(dir, QStringLiteral("run")), {}, exe);
        QVERIFY(host.process.waitForFinished(15000));
        QCOMPARE(host.process.exitCode(), 1);
        QVERIFY(host.process.readAll().contains("❌"));
    }

    void mainWindowShowsTheSplash()
    {
        WindowPlatform platform;

        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        HostWindow window;
        QVERIFY(!window.isVisible());
        QVERIFY(window.create(kDataDir, {}, &platform.registry));
        // Until its first frame is drawn the window is out of sight, and a later start does not change that.
        QVERIFY(window.isVisible());
        QVERIFY(!window.isShown());
        QVERIFY(outOfSight(window));
        window.bringToFront();
        QVERIFY(outOfSight(window));

        QSignalSpy shown(&window, &HostWindow::shown);
        QVERIFY(shown.wait(kFirstFrameDeadlineMs));
        QVERIFY(window.isShown());
        QCOMPARE(window.opacity(), 1.0);
        QCOMPARE(window.title(), QStringLiteral("photos_zentova"));
        QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));

        auto *splash = findItem(window.contentItem(), QStringLiteral("brandedSplash"));
        QVERIFY(splash);
        QTRY_COMPARE(splash->size(), QSizeF(1280, 720));
        auto *field = findItem(splash, QStringLiteral("particleField"));
        QVERIFY(field);
        QTRY_COMPARE(field->property("particleCount").toInt(), 50);
    }

    void unloadableApplicationFailsToCreate()
    {
        WindowPlatform platform;
        HostWindow window;
        QVERIFY(!window.create(platform.dir.path(), {}, &platform.registry));
        QVERIFY(!window.isVisible());
    }

    void laterStartBringsTheWindowBackAsItWas()
    {
        WindowPlatform platform;
        HostWindow window;
        QVERIFY(window.create(kDataDir, {}, &platform.registry));
        QTRY_VERIFY_WITH_TIMEOUT(window.isShown(), kFirstFrameDeadlineMs);

        window.setWindowStates(Qt::WindowMinimized);
        window.bringToFront();
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        window.showMaximized();
        window.bringToFront();
        QVERIFY(window.windowStates() & Qt::WindowMaximized);
    }

    // On a real X server the screen under the window shows the splash as soon as the window is there, never
    // the black of a window not drawn yet. Runs itself again under X (scripts/test starts Xvfb).
    void firstFrameIsDrawnBeforeTheWindowShows()
    {
        if (qEnvironmentVariableIsSet("ZENTOVA_HOST_TEST_UNDER_X")) {
            firstFrameUnderX();
            return;
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server");
        QProcess self;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ZENTOVA_HOST_TEST_UNDER_X"), QStringLiteral("1"));
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::MergedChannels);
        self.start(
            QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(self.waitForFinished(3 * kFirstFrameDeadlineMs));
        const QByteArray output = self.readAll();
        QVERIFY2(self.exitStatus() == QProcess::NormalExit && self.exitCode() == 0, output.constData());
    }

    // Last: it runs the application's event loop to its end.
    void closingTheWindowEndsTheApplicationWithZero()
    {
        WindowPlatform platform;
        HostWindow window;
        QVERIFY(window.create(kDataDir, {}, &platform.registry));
        QTimer::singleShot(200, &window, &QWindow::close);
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // safety net
        QCOMPARE(QGuiApplication::exec(), 0);
    }
};

ZENTOVA_TEST_MAIN(TestHost)
#include "tst_host.moc"
