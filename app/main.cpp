// Entry of the application library, called by the host once its window exists.

#include "app/root.h"
#include "app/services/app_context.h"
#include "app/services/background_upload_scheduler.h"
#include "app/utils/log.h"
#include "platform/app_entry.h"

#include <QLocale>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <exception>

Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HelpPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HomePlugin)
Q_IMPORT_QML_PLUGIN(Zentova_PhotosPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_ServerPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_GalleryPlugin)

extern "C" Q_DECL_EXPORT QObject *zentova_app_start(const AppStartArgs *args)
{
    if (!args || !args->platform || !args->window) {
        Log::line(QStringLiteral("❌ Démarrage de l'application sans fenêtre ni plate-forme"));
        return nullptr;
    }
    try {
        AppContext::setPlatform(args->platform);
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // The toolkit's own texts (date pickers and the like) come in its one supported locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Nothing schedules background work from inside the program: a user timer runs `--task` (README).
        BackgroundUploadScheduler::cancelPeriodicUpload();

        // The platform preparation steps of the mobile targets (and the orientation preference) have
        // nothing to do on a desktop.

        auto root = std::make_unique<Root>(args->arguments);
        if (!root->start(args->window))
            return nullptr;
        return root.release();
    } catch (const std::exception &e) {
        Log::line(QStringLiteral("❌ Démarrage de l'application échoué: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}
