#include "host/host_window.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

namespace {

void diagnostic(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// A point beyond every screen of the desktop (with room for a window manager's frame), so that a window
// placed there shows nowhere.
QPoint outsideEveryScreen()
{
    QRect desktop;
    for (const QScreen *screen : QGuiApplication::screens())
        desktop |= screen->virtualGeometry();
    return desktop.bottomRight() + QPoint(100, 100);
}

// Window opacity is for a compositor to honour; other platforms warn when it is set.
bool platformTakesOpacity()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows");
}

} // namespace

HostWindow::HostWindow()
{
    setTitle(QStringLiteral("photos_zentova"));
    setGeometry(QRect(kOrigin, kSize));
    m_firstFrameWait.setSingleShot(true);
    connect(&m_firstFrameWait, &QTimer::timeout, this, &HostWindow::_place);
    connect(
        this, &QQuickWindow::beforeSynchronizing, this, [this] { m_syncedPlaced = m_placed.load(); },
        Qt::DirectConnection);
    connect(
        this, &QQuickWindow::frameSwapped, this,
        [this] {
            const bool placed = m_syncedPlaced;
            QMetaObject::invokeMethod(
                this, [this, placed] { _onFrameSwapped(placed); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

HostWindow::~HostWindow()
{
    disconnect(this, &QQuickWindow::beforeSynchronizing, this, nullptr);
    disconnect(this, &QQuickWindow::frameSwapped, this, nullptr);
    // The application's items live in this window: release the application first.
    delete m_application.data();
}

bool HostWindow::create(const QString &dataFolder, const QStringList &arguments, PlatformRegistry *platform)
{
    m_library.setFileName(dataFolder + QStringLiteral("/app"));
    if (!m_library.load()) {
        diagnostic(QStringLiteral("❌ Bibliothèque de l'application introuvable: ") + m_library.errorString());
        return false;
    }
    const auto entry = reinterpret_cast<AppEntryFunction>(m_library.resolve(kAppEntrySymbol));
    if (!entry) {
        diagnostic(
            QStringLiteral("❌ Point d'entrée de l'application introuvable: ") + m_library.errorString());
        return false;
    }
    const AppStartArgs args{arguments, platform, this};
    m_application = entry(&args);
    if (!m_application) {
        diagnostic(QStringLiteral("❌ L'application n'a pas pu démarrer"));
        return false;
    }
    // The first screen is built: map the window out of sight; it comes to its place at its first frame.
    m_stage = Stage::DrawingFirstFrame;
    if (platformTakesOpacity())
        setOpacity(0);
    setPosition(outsideEveryScreen());
    setVisible(true);
    m_firstFrameWait.start(kFirstFrameWaitMs);
    return true;
}

void HostWindow::_onFrameSwapped(bool placed)
{
    switch (m_stage) {
    case Stage::DrawingFirstFrame:
        _place();
        break;
    case Stage::Placed:
        if (!placed)
            break;
        m_stage = Stage::Shown;
        Q_EMIT shown();
        break;
    case Stage::Hidden:
    case Stage::Shown:
        break;
    }
}

void HostWindow::_place()
{
    if (m_stage != Stage::DrawingFirstFrame)
        return;
    m_firstFrameWait.stop();
    m_stage = Stage::Placed;
    setPosition(kOrigin);
    if (platformTakesOpacity())
        setOpacity(1);
    m_placed = true;
    // A window that moves is not always exposed again: ask for the frame that confirms it is shown.
    update();
}

void HostWindow::bringToFront()
{
    if (m_stage == Stage::Hidden || m_stage == Stage::DrawingFirstFrame)
        return;
    const Qt::WindowStates states = windowStates();
    if (states & Qt::WindowMinimized)
        setWindowStates(states & ~Qt::WindowMinimized);
    else if (states & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
    raise();
    requestActivate();
}
