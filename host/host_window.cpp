#include "host/host_window.h"

#include <cstdio>

namespace {

void diagnostic(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

HostWindow::HostWindow()
{
    setTitle(QStringLiteral("photos_zentova"));
    setGeometry(QRect(kOrigin, kSize));
}

HostWindow::~HostWindow()
{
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
    // The first screen is built: show the window, whose first frame is rendered on exposure.
    setVisible(true);
    return true;
}

void HostWindow::bringToFront()
{
    if (!isVisible())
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
