#include "app/features/server/server_page.h"

#include "app/controllers/auth_controller.h"

ServerPage::ServerPage(QObject *parent)
    : QObject(parent)
{
}

ServerPage::~ServerPage()
{
    routeObserver().unsubscribe(this);
    if (m_run)
        m_run->requestCancel();
}

QObject *ServerPage::auth() const
{
    return m_auth;
}

void ServerPage::setAuth(QObject *auth)
{
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
}

void ServerPage::setConfirmBeforeSending(bool) { }
void ServerPage::setRetry(bool) { }
void ServerPage::setSelectAll(bool) { }
void ServerPage::setSelected(int, bool) { }
bool ServerPage::cancelRequested() const { return m_run && m_run->cancelRequested(); }
int ServerPage::total() const { return m_run ? m_run->counters().total : 0; }
int ServerPage::processed() const { return m_run ? m_run->counters().processed : 0; }
int ServerPage::dossierCount() const { return m_run ? m_run->counters().dossierCount : 0; }
int ServerPage::dossiersDone() const { return m_run ? m_run->counters().dossiersDone : 0; }
QString ServerPage::currentDossier() const { return m_run ? m_run->counters().currentDossier : QString(); }
int ServerPage::currentFileCount() const { return m_run ? m_run->counters().currentFileCount : 0; }
int ServerPage::currentFilesDone() const { return m_run ? m_run->counters().currentFilesDone : 0; }
QString ServerPage::step() const { return m_run ? m_run->counters().step : QString(); }
QString ServerPage::file() const { return m_run ? m_run->counters().file : QString(); }
void ServerPage::setDebugShown(bool) { }
void ServerPage::refresh() { }
void ServerPage::uploadSelected() { }
void ServerPage::requestCancel() { }
void ServerPage::copyRawLog() { }
void ServerPage::shareRawLog() { }
void ServerPage::shareRawLogFile() { }
std::optional<QDateTime> ServerPage::_dossierDate(const QStringList &, const QList<QDateTime> &) { return std::nullopt; }
QString ServerPage::_debugFileName(const QDateTime &) { return QString(); }
void ServerPage::_bootstrap() { }
QCoro::Task<> ServerPage::_loadDossiers(bool) { co_return; }
QCoro::Task<bool> ServerPage::_hasConfigAndToken() { co_return false; }
QCoro::Task<> ServerPage::_uploadSelected() { co_return; }
void ServerPage::_requestCancel() { }
void ServerPage::_copyRawLog() { }
QCoro::Task<> ServerPage::_shareRawLog() { co_return; }
QCoro::Task<> ServerPage::_shareRawLogFile() { co_return; }
void ServerPage::_showUploadSuccess(int, int) { }
QCoro::Task<> ServerPage::_showUploadError() { co_return; }
QCoro::Task<> ServerPage::_showSessionExpiredDialog() { co_return; }
void ServerPage::didPush() { }
void ServerPage::didPopNext() { }
void ServerPage::_readConfig() { }
void ServerPage::_setBusy(bool) { }
