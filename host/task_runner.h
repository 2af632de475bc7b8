#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// `photos_zentova --task NAME`: one unattended job of the application (the upload of pending photos, or
// the cleanup of sent ones) without a window and without the single-instance lock, so that a systemd user
// timer or cron can run it while the program is open.
namespace TaskRunner {

// The task name when the arguments ask for a task ("--task NAME" or "--task=NAME"; an empty name when it is
// missing).
std::optional<QString> taskName(const QStringList &arguments);

// Runs the task with the application library in the folder "data" beside the executable and returns the
// process exit code: 0 when the job got through, 1 otherwise (also when SIGTERM or SIGINT stopped it).
// Creates the process's (non-graphical) application object itself.
int run(int &argc, char **argv, const QString &taskName);

} // namespace TaskRunner
