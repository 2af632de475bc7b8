#pragma once

// Driving the real program in a window test: the program as a child process whose output is kept, the
// desktop tools (xdotool), and its controls through the accessibility bus, as a screen reader would.

#include "tests/support/accessibility_bus.h"
#include "tests/support/stop_process.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/prctl.h>

// A child process whose output is kept; it ends with the test program.
class Child {
public:
    Child()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    ~Child() { stop(); }
    void stop()
    {
        stopProcess(process);
        output();
    }
    QString output()
    {
        m_output += process.readAll();
        return QString::fromUtf8(m_output);
    }
    // Waits until the output holds `text` (after `from`).
    bool waitFor(const QString &text, int timeoutMs, qsizetype from = 0)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (output().indexOf(text, from) >= 0)
                return true;
            if (process.state() == QProcess::NotRunning)
                return output().indexOf(text, from) >= 0;
            QTest::qWait(50);
        }
        return false;
    }
    QProcess process;

private:
    QByteArray m_output;
};

// Runs a tool to its end (20 s at most); its output in `out`. True when it ended with 0.
inline bool runTool(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return false;
    if (out)
        *out = QString::fromUtf8(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The environment of the program in a window test: on the X display, published on the accessibility bus (as
// when a screen reader runs), with `settings` (the development stack's addresses) added.
inline QProcessEnvironment windowProgramEnvironment(const QMap<QString, QString> &settings)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    for (auto it = settings.begin(); it != settings.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

namespace program_window {

// The program's window on the display (empty when it does not show up within 15 s).
inline QString find()
{
    QString ids;
    QElapsedTimer clock;
    clock.start();
    while (ids.isEmpty() && clock.elapsed() < 15000) {
        runTool(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^photos_zentova$")},
            &ids);
        if (ids.isEmpty())
            QTest::qWait(100);
    }
    if (ids.isEmpty())
        return QString();
    QTest::qWait(300);
    return ids.split(QLatin1Char('\n')).first();
}

// Presses keys (xdotool names, "Return") or types text in the program's window.
inline bool keys(const QStringList &keyNames)
{
    const QString window = find();
    if (window.isEmpty())
        return false;
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}))
        return false;
    return runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keyNames);
}
inline bool type(const QString &text)
{
    const QString window = find();
    if (window.isEmpty())
        return false;
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}))
        return false;
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
        QStringLiteral("40"), text});
}

} // namespace program_window
