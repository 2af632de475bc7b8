// CPU time of the program showing its login screen, against an idle Qt Quick window, under a private X
// server.
//
// Starts Xvfb, then in turn: (a) a minimal Qt Quick window that draws nothing after its first frame (this
// program again, with --reference); (b) the same window redrawn 20 times a second for a 2-pixel square, the
// floor of a frame; (c) the real program, signed out in a temporary home (a session bus that does not exist:
// the secure store cannot answer and the login screen shows, with its error line), with the scene graph Qt
// picks (OpenGL on llvmpipe under Xvfb) and (d) with the software scene graph. Each is left to settle, then
// its CPU time (user + system, from /proc/<pid>/stat) is read over a few seconds, with the X server's beside
// it. The goal is that the login screen costs at most 15 % of one core.
//
//   idle_cpu_bench [seconds]     (default 5; each measure settles 4 s first)

#include "process_timing.h"

#include "tests/support/stop_process.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
constexpr int kSettleMs = 4000;
constexpr double kGoalPercent = 15;

struct Usage {
    double processPercent = -1;
    double serverPercent = -1;
};

// Percent of one core used by `process` and by the X server over `seconds`, after it settled.
Usage measure(QProcess &process, qint64 serverPid, int seconds)
{
    if (!process.waitForStarted(10000))
        return {};
    QThread::msleep(kSettleMs);
    if (process.state() != QProcess::Running)
        return {};
    const double processStart = bench::processCpuMs(int(process.processId()));
    const double serverStart = bench::processCpuMs(int(serverPid));
    QThread::msleep(1000 * unsigned(seconds));
    const double processEnd = bench::processCpuMs(int(process.processId()));
    const double serverEnd = bench::processCpuMs(int(serverPid));
    if (processStart < 0 || processEnd < 0)
        return {};
    // Milliseconds of CPU per second of time, divided by 10: percent of one core.
    return {(processEnd - processStart) / (10.0 * seconds), (serverEnd - serverStart) / (10.0 * seconds)};
}

void print(const char *what, const Usage &usage)
{
    if (usage.processPercent < 0) {
        std::printf("%-34s not measured (the process ended)\n", what);
        return;
    }
    std::printf(
        "%-34s %5.1f %% of a core  (X server %5.1f %%)\n", what, usage.processPercent, usage.serverPercent);
}

// The references: a window of the login screen's size that draws its content once and then idles, or that
// moves a 2-pixel square 20 times a second.
int showReferenceWindow(int argc, char *argv[], bool redraw)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("redraw"), redraw}});
    engine.loadData(R"(
        import QtQuick
        Window {
            property bool redraw: false
            width: 1280
            height: 720
            visible: true
            color: "white"
            Text { anchors.centerIn: parent; text: "Référence" }
            Rectangle {
                id: dot
                width: 2
                height: 2
                color: "gray"
            }
            Timer {
                interval: 50
                repeat: true
                running: redraw
                onTriggered: dot.x = (dot.x + 1) % 100
            }
        }
    )");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--reference") == 0)
        return showReferenceWindow(argc, argv, argc > 2 && qstrcmp(argv[2], "redraw") == 0);

    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;

    QProcess server;
    server.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(10000)) {
        std::fprintf(stderr, "idle_cpu_bench: Xvfb does not start\n");
        return 1;
    }
    QByteArray display;
    while (!display.contains('\n') && server.waitForReadyRead(10000))
        display += server.readAllStandardOutput();
    display = display.trimmed();
    if (display.isEmpty()) {
        std::fprintf(stderr, "idle_cpu_bench: Xvfb gave no display\n");
        return 1;
    }

    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));

    std::printf("under Xvfb :%s, %d s measured after %d s of settling\n", display.constData(), seconds,
        kSettleMs / 1000);

    const auto run = [&](const QString &program, const QStringList &args, const QProcessEnvironment &with) {
        QProcess process;
        process.setProcessEnvironment(with);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, args);
        const Usage usage = measure(process, server.processId(), seconds);
        stopProcess(process);
        return usage;
    };
    QProcessEnvironment software = env;
    software.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));

    const QString self = QCoreApplication::applicationFilePath();
    const Usage idle = run(self, {QStringLiteral("--reference")}, env);
    const Usage redrawn = run(self, {QStringLiteral("--reference"), QStringLiteral("redraw")}, env);
    const Usage login = run(kHostExe, {}, env);
    const Usage loginSoftware = run(kHostExe, {}, software);
    stopProcess(server);

    print("idle Qt Quick window (reference):", idle);
    print("same, redrawn 20 times a second:", redrawn);
    print("photos_zentova, login screen:", login);
    print("same, software scene graph:", loginSoftware);
    if (login.processPercent < 0)
        return 1;
    std::printf("goal: at most %.0f %% of a core on the login screen: %s\n", kGoalPercent,
        login.processPercent <= kGoalPercent ? "met" : "NOT met");
    return 0;
}
