// The host process: single instance, main window, platform adapters; the application runs from the
// library in data/ beside the executable.

#include "host/host_window.h"
#include "host/launch_arguments.h"
#include "host/ocr_channel_service.h"
#include "host/single_instance.h"
#include "host/task_runner.h"
#include "platform/method_channel.h"
#include "platform/platform_registry.h"
#include "platform/qt/dbus_wake_lock.h"
#include "platform/qt/desktop_share_sheet.h"
#include "platform/qt/desktop_url_launcher.h"
#include "platform/qt/gui_clipboard.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "platform/qt/link_stream.h"
#include "platform/qt/linux_connectivity.h"
#include "platform/qt/portal_picture_picker.h"
#include "platform/qt/qt_camera_provider.h"
#include "platform/qt/qt_location_provider.h"
#include "platform/qt/qt_sound_player.h"
#include "platform/qt/virtual_camera.h"
#include "platform/qt/xdg_url_scheme_registry.h"

#include <QGuiApplication>

#include <memory>

int main(int argc, char *argv[])
{
    const QStringList arguments = LaunchArguments::fromArgv(argc, argv);

    QGuiApplication::setOrganizationName(QStringLiteral("Zentova"));
    QGuiApplication::setApplicationName(QStringLiteral("photos_zentova"));
    QGuiApplication::setApplicationVersion(QStringLiteral("0.2.0+1"));
    // An unattended task (systemd timer, cron): no window, no single-instance lock.
    if (const std::optional<QString> task = TaskRunner::taskName(arguments))
        return TaskRunner::run(argc, argv, *task);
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
    KeychainSecureStore secureStore(QStringLiteral("photos_zentova"));
    DesktopUrlLauncher urlLauncher;
    XdgUrlSchemeRegistry urlSchemes;
    platform.secureStore = &secureStore;
    platform.urlLauncher = &urlLauncher;
    platform.urlSchemes = &urlSchemes;
    // ZENTOVA_CAMERA_DIR=<folder>: a virtual camera serves the photos of that folder instead of a device.
    const QString cameraFolder = qEnvironmentVariable("ZENTOVA_CAMERA_DIR");
    std::unique_ptr<CameraProvider> cameras;
    if (cameraFolder.isEmpty())
        cameras = std::make_unique<QtCameraProvider>();
    else
        cameras = std::make_unique<VirtualCameraProvider>(cameraFolder);
    platform.cameras = cameras.get();
    DBusWakeLock wakeLock;
    DesktopShareSheet shareSheet;
    PortalPicturePicker picturePicker;
    QtSoundPlayer sound;
    GuiClipboard clipboard;
    // The host's channels (OCR) register their handlers here.
    MethodChannels methodChannels;
    // After the registry, so that it goes first: its worker may still answer through the registry.
    OcrChannelService ocr;
    ocr.registerOn(methodChannels);
    platform.wakeLock = &wakeLock;
    platform.shareSheet = &shareSheet;
    platform.picturePicker = &picturePicker;
    platform.sound = &sound;
    platform.clipboard = &clipboard;
    platform.methodChannels = &methodChannels;

    auto window = std::make_unique<HostWindow>();
    QObject::connect(&instance, &SingleInstance::activationRequested, window.get(),
        [&window, &links](const QString &link) {
            window->bringToFront();
            // Any local program of this user can start us with an argument: only our own links go on.
            if (IncomingLinks::isAppLink(link))
                links.deliver(link);
        });

    if (!window->create(
            QCoreApplication::applicationDirPath() + QStringLiteral("/data"), arguments, &platform))
        return 1;

    const int code = application.exec();
    window.reset();
    return code;
}
