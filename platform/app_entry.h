#pragma once

#include <QStringList>

class QObject;
class QQuickWindow;
struct PlatformRegistry;

// What the host hands to the application library when it starts it.
struct AppStartArgs {
    QStringList arguments; // command-line arguments after the program path, UTF-8 decoded
    PlatformRegistry *platform = nullptr;
    QQuickWindow *window = nullptr; // the host's main window, still hidden; the application fills it
};

// Entry exported by the application library under kAppEntrySymbol. On success it returns the object that
// owns the application (the host deletes it before the window); on failure it writes a diagnostic line and
// returns nullptr.
using AppEntryFunction = QObject *(*)(const AppStartArgs *args);
inline constexpr char kAppEntrySymbol[] = "zentova_app_start";

// What the host hands to the application library for an unattended task (`--task NAME`): no window.
struct AppTaskArgs {
    QString taskName;
    PlatformRegistry *platform = nullptr;
};

// Task entry exported by the application library under kAppTaskSymbol. It starts the task's job and
// returns at once; when the job ends, the application's event loop exits with 0 when the job got through
// and 1 otherwise. False (with a diagnostic line) when the job could not be started.
using AppTaskFunction = bool (*)(const AppTaskArgs *args);
inline constexpr char kAppTaskSymbol[] = "zentova_app_task";
