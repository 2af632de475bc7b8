#pragma once

#include <QProcess>

// Ends a child process: SIGTERM, then SIGKILL when it is still running after five seconds.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
