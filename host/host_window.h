#pragma once

#include "platform/app_entry.h"

#include <QLibrary>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>

// The main window: created hidden, filled by the application library, shown once its first frame has been
// drawn; closing it ends the process.
//
// A window's first frame takes a while (graphics context, shaders, glyphs, images), and until then the
// screen shows whatever lies under the window, black on a bare X server. So the window is mapped where no
// screen is and fully transparent, draws its first frame there, and then moves to its place and turns
// opaque. Off every screen covers X servers without a compositor; transparency covers compositing window
// managers that keep new windows on screen; Wayland never shows a window before its first frame anyway.
class HostWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr QPoint kOrigin{10, 10};
    static constexpr QSize kSize{1280, 720};
    // Without a frame by then (a display that never exposes the window), the window is shown as it is.
    static constexpr int kFirstFrameWaitMs = 10000;

    HostWindow();
    ~HostWindow() override;

    // Loads the application library from `dataFolder` and starts it in this window. False (with a
    // diagnostic line) when the library cannot be loaded or the application cannot start.
    bool create(const QString &dataFolder, const QStringList &arguments, PlatformRegistry *platform);

    // True once the window stands at its place with a drawn frame.
    bool isShown() const { return m_stage == Stage::Shown; }

    // Brings the window to the front for a later start: restored when minimised, still maximised when
    // maximised. A window not shown yet stays hidden until its first frame.
    void bringToFront();

Q_SIGNALS:
    // The window stands at its place and a frame has been drawn there.
    void shown();

private:
    enum class Stage { Hidden, DrawingFirstFrame, Placed, Shown };
    // A frame has been drawn; `placed`: it was synchronised after the window went to its place.
    void _onFrameSwapped(bool placed);
    void _place();

    QLibrary m_library;
    QPointer<QObject> m_application;
    Stage m_stage = Stage::Hidden;
    QTimer m_firstFrameWait;
    // The render loop may draw on a thread of its own, one frame behind the UI thread: a frame counts as
    // drawn in place only when it was synchronised (the UI thread waiting) after the move.
    std::atomic<bool> m_placed{false};
    bool m_syncedPlaced = false; // render side, read when the frame is swapped
};
