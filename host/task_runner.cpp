#include "host/task_runner.h"

#include "platform/app_entry.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "platform/qt/linux_connectivity.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstdio>

namespace {

void diagnostic(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

std::optional<QString> TaskRunner::taskName(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--task"));
    if (at < 0)
        return std::nullopt;
    return arguments.value(at + 1);
}

int TaskRunner::run(int &argc, char **argv, const QString &taskName)
{
    // No display is needed (nor present under a timer): a plain core application.
    QCoreApplication application(argc, argv);

    JsonPreferenceStore preferences(JsonPreferenceStore::defaultFilePath());
    KeychainSecureStore secureStore(QStringLiteral("photos_zentova"));
    LinuxConnectivity connectivity;
    PlatformRegistry platform;
    platform.preferences = &preferences;
    platform.secureStore = &secureStore;
    platform.connectivity = &connectivity;

    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/data/app"));
    if (!library.load()) {
        diagnostic(QStringLiteral("❌ Bibliothèque de l'application introuvable: ") + library.errorString());
        return 1;
    }
    const auto entry = reinterpret_cast<AppTaskFunction>(library.resolve(kAppTaskSymbol));
    if (!entry) {
        diagnostic(QStringLiteral("❌ Point d'entrée des tâches introuvable: ") + library.errorString());
        return 1;
    }
    const AppTaskArgs args{taskName, &platform};
    if (!entry(&args))
        return 1;
    return application.exec();
}
