#include "app/features/server/server_upload_run.h"

#include "app/controllers/auth_controller.h"

ServerUploadRun::ServerUploadRun(Settings settings, QPointer<AuthController> auth, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_auth(std::move(auth))
{
}

ServerUploadRun::~ServerUploadRun() = default;

bool ServerUploadRun::requestCancel()
{
    if (m_cancelRequested)
        return false;
    m_cancelRequested = true;
    Q_EMIT countersChanged();
    return true;
}

QCoro::Task<int> ServerUploadRun::countUnsent(QStringList) { co_return 0; }
QCoro::Task<ServerUploadRun::Outcome> ServerUploadRun::run(QStringList, int) { co_return Outcome{}; }
QCoro::Task<QStringList> ServerUploadRun::_getUnsentFiles(QString, QStringList files) { co_return files; }
QCoro::Task<void> ServerUploadRun::_uploadFilesBatchForDossier(QString, QStringList) { co_return; }
QCoro::Task<void> ServerUploadRun::_uploadFilesIndividually(QString, QStringList) { co_return; }
QList<QList<int>> ServerUploadRun::_splitBySize(const QList<qint64> &, qint64) { return {}; }
void ServerUploadRun::_logUploadBatchForPostman(const QString &, const QString &, const QStringList &) { }
void ServerUploadRun::_logUploadForPostman(const QString &, const QString &, const QString &, qint64) { }
