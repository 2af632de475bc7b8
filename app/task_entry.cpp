// Entry of the application library for unattended tasks (`photos_zentova --task NAME`): the job runs on the
// host's event loop without any window, and its outcome becomes the process's exit code.

#include "app/services/app_context.h"
#include "app/services/background_upload_service.h"
#include "app/utils/log.h"
#include "platform/app_entry.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

namespace {

QCoro::Task<> runTask(QString taskName)
{
    bool ok = false;
    try {
        ok = co_await BackgroundUploadService::callbackDispatcher(taskName);
    } catch (const std::exception &e) {
        Log::line(QStringLiteral("❌ Tâche ") + taskName + QStringLiteral(" échouée: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log::line(QStringLiteral("❌ Tâche ") + taskName + QStringLiteral(" échouée"));
    }
    // Through the event loop: an exit asked before the loop runs would be lost.
    QTimer::singleShot(0, QCoreApplication::instance(), [ok] { QCoreApplication::exit(ok ? 0 : 1); });
}

} // namespace

extern "C" Q_DECL_EXPORT bool zentova_app_task(const AppTaskArgs *args)
{
    if (!args || !args->platform || !QCoreApplication::instance()) {
        Log::line(QStringLiteral("❌ Tâche lancée sans plate-forme"));
        return false;
    }
    AppContext::setPlatform(args->platform);
    runTask(args->taskName);
    return true;
}
