#include "host/task_runner.h"

#include "platform/app_entry.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "platform/qt/keychain_secure_store.h"
#include "platform/qt/linux_connectivity.h"
#include "platform/qt/lock_aware_secure_store.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// After a stop signal the job has this long to give up its request and remove its copies; then the
// process ends at once (the next run removes what it left).
constexpr int kStopGraceMs = 20000;

void diagnostic(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void endNow(const QString &why)
{
    diagnostic(why);
    std::_Exit(1);
}

// Write end of the socket pair that carries signals into the event loop.
int g_signalWriteFd = -1;

void forwardStopSignal(int signal)
{
    // Only async-signal-safe calls here: one byte into a non-blocking socket.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (::write(g_signalWriteFd, &byte, 1) < 0) {
        // A full socket already holds a pending signal.
    }
    errno = saved;
}

// SIGTERM (systemd's stop) and SIGINT (Ctrl-C) end the task cleanly: the first asks the application to quit,
// which lets the job give up its request and remove its copies; a second signal, or a job that does not end
// within the grace period, ends the process at once.
class StopSignals {
public:
    StopSignals()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0) {
            diagnostic(QStringLiteral("⚠️ Signaux d'arrêt non suivis: ")
                + QString::fromLocal8Bit(std::strerror(errno)));
            m_fds[0] = m_fds[1] = -1;
            return;
        }
        g_signalWriteFd = m_fds[1];
        m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
        QObject::connect(
            m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
        struct sigaction action { };
        action.sa_handler = forwardStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &m_previousTerm);
        ::sigaction(SIGINT, &action, &m_previousInt);
    }

    ~StopSignals()
    {
        if (m_fds[0] < 0)
            return;
        ::sigaction(SIGTERM, &m_previousTerm, nullptr);
        ::sigaction(SIGINT, &m_previousInt, nullptr);
        g_signalWriteFd = -1;
        m_notifier.reset();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    bool received() const { return m_received; }

private:
    void drain()
    {
        unsigned char byte = 0;
        while (::read(m_fds[0], &byte, 1) == 1) {
            const QString name = byte == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
            if (m_received)
                endNow(QStringLiteral("⏹ Second signal ") + name + QStringLiteral(" : arrêt immédiat"));
            m_received = true;
            diagnostic(QStringLiteral("⏹ Signal ") + name + QStringLiteral(" reçu : arrêt de la tâche"));
            QTimer::singleShot(kStopGraceMs, m_notifier.get(), [] {
                endNow(QStringLiteral("⏹ La tâche ne s'est pas arrêtée à temps : arrêt immédiat"));
            });
            // The application's task entry turns the quit into a stop of its job.
            QCoreApplication::quit();
        }
    }

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previousTerm { };
    struct sigaction m_previousInt { };
    bool m_received = false;
};

} // namespace

std::optional<QString> TaskRunner::taskName(const QStringList &arguments)
{
    static const QString option = QStringLiteral("--task");
    static const QString joined = option + QLatin1Char('=');
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == option)
            return arguments.value(i + 1);
        if (argument.startsWith(joined))
            return argument.mid(joined.size());
    }
    return std::nullopt;
}

int TaskRunner::run(int &argc, char **argv, const QString &taskName)
{
    // No display is needed (nor present under a timer): a plain core application.
    QCoreApplication application(argc, argv);
    StopSignals stopSignals;

    JsonPreferenceStore preferences(JsonPreferenceStore::defaultFilePath());
    KeychainSecureStore keychain(QStringLiteral("photos_zentova"));
    LockAwareSecureStore secureStore(keychain);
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
    const int code = application.exec();
    // A stopped job did not get through, whatever the application answered.
    return stopSignals.received() && code == 0 ? 1 : code;
}
