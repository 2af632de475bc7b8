// The host process: single instance, main window, platform adapters; the application runs from the
// library in data/ beside the executable.

#include "host/host_window.h"
#include "host/launch_arguments.h"
#include "host/single_instance.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/link_stream.h"
#include "platform/qt/linux_connectivity.h"
#include "platform/qt/qt_location_provider.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    const QStringList arguments = LaunchArguments::fromArgv(argc, argv);

    QGuiApplication::setOrganizationName(QStringLiteral("Zentova"));
    QGuiApplication::setApplicationName(QStringLiteral("photos_zentova"));
    QGuiApplication::setApplicationVersion(QStringLiteral("0.2.0+1"));
    QGuiApplication application(argc, argv);

    SingleInstance instance;
    switch (instance.acquire(arguments.value(0))) {
    case SingleInstance::Role::Forwarded:
    case SingleInstance::Role::Failed:
        return 0;
    case SingleInstance::Role::Primary:
        break;
    }

    JsonPreferenceStore preferences(JsonPreferenceStore::defaultFilePath());
    LinkStream links;
    LinuxConnectivity connectivity;
    QtLocationProvider location;
    PlatformRegistry platform;
    platform.preferences = &preferences;
    platform.incomingLinks = &links;
    platform.connectivity = &connectivity;
    platform.location = &location;

    auto window = std::make_unique<HostWindow>();
    QObject::connect(&instance, &SingleInstance::activationRequested, window.get(),
        [&window, &links](const QString &link) {
            window->bringToFront();
            if (!link.isEmpty())
                links.deliver(link);
        });

    if (!window->create(
            QCoreApplication::applicationDirPath() + QStringLiteral("/data"), arguments, &platform))
        return 1;

    const int code = application.exec();
    window.reset();
    return code;
}
