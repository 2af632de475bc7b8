#pragma once

#include "platform/app_entry.h"

#include <QLibrary>
#include <QPointer>
#include <QQuickWindow>

// The main window: created hidden, filled by the application library, shown once the application has
// built its first screen; closing it ends the process.
class HostWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 10};
    static constexpr QSize kSize{1280, 720};

    HostWindow();
    ~HostWindow() override;

    // Loads the application library from `dataFolder` and starts it in this window. False (with a
    // diagnostic line) when the library cannot be loaded or the application cannot start.
    bool create(const QString &dataFolder, const QStringList &arguments, PlatformRegistry *platform);

    // Brings the window to the front for a later start: restored when minimised, still maximised when
    // maximised. A window not shown yet stays hidden until its first frame.
    void bringToFront();

private:
    QLibrary m_library;
    QPointer<QObject> m_application;
};
