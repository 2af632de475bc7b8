// Entry of the application library for unattended tasks (`photos_zentova --task NAME`): the job runs on the
// host's event loop without any window, and its outcome becomes the process's exit code.

#include "app/services/app_context.h"
#include "app/services/background_upload_service.h"
#include "app/utils/log.h"
#include "platform/app_entry.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>
#include <QTimer>

namespace {

// The host asks the task to end (SIGTERM from systemd, Ctrl-C) with QCoreApplication::quit(). Quitting
// there and then would abandon the job mid-way, its prepared copies on disk: the job is asked to stop
// instead, and its own end exits the loop.
class StopOnQuit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return QObject::eventFilter(watched, event);
        if (!BackgroundUploadService::stopRequested()) {
            Log::line(QStringLiteral("[BackgroundUpload] Arret demande: fin de la tache en cours"));
            // Outside the event's delivery: stopping resumes the job's coroutines.
            QTimer::singleShot(0, this, [] { BackgroundUploadService::requestStop(); });
        }
        return true;
    }
};

QCoro::Task<> runTask(QString taskName)
{
    bool ok = false;
    try {
        ok = co_await BackgroundUploadService::callbackDispatcher(taskName);
    } catch (const std::exception &e) {
        Log::line(QStringLiteral("❌ Tâche ") + taskName + QStringLiteral(" échouée: ")
            + QString::fromUtf8(e.what()));
    } catch (...) {
        Log::line(QStringLiteral("❌ Tâche ") + taskName + QStringLiteral(" échouée"));
    }
    // A stopped job did not get through, whatever it had done so far.
    if (BackgroundUploadService::stopRequested())
        ok = false;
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
    auto *filter = new StopOnQuit(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
    runTask(args->taskName);
    return true;
}
