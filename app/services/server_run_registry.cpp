/*
 * Holds one process-wide run slot: begin() claims it, dossierEnded() shrinks the pending list, and
 * end() frees the slot and wakes whenIdle().
 */
#include "app/services/server_run_registry.h"

#include <QCoroSignal>

ServerRunRegistry &ServerRunRegistry::instance()
{
    static ServerRunRegistry registry;
    return registry;
}

bool ServerRunRegistry::isSending(const QString &dossier) const
{
    const QString wanted = dossier.trimmed();
    for (const QString &pending : m_pending)
        if (pending.trimmed() == wanted)
            return true;
    return false;
}

bool ServerRunRegistry::begin(const QStringList &dossiers)
{
    if (m_running)
        return false;
    // Both fields change before either signal, so a slot never sees a half-started run.
    m_running = true;
    m_pending = dossiers;
    Q_EMIT runningChanged();
    Q_EMIT pendingChanged();
    return true;
}

void ServerRunRegistry::dossierEnded(const QString &dossier)
{
    // Exact text, unlike isSending(), and one occurrence per call.
    if (m_pending.removeOne(dossier))
        Q_EMIT pendingChanged();
}

void ServerRunRegistry::end()
{
    if (!m_running)
        return;
    m_running = false;
    m_pending.clear();
    Q_EMIT pendingChanged();
    Q_EMIT runningChanged();
}

QCoro::Task<> ServerRunRegistry::whenIdle()
{
    // Checked again after each signal: another waiter may already have begun a new run.
    while (m_running)
        co_await qCoro(this, &ServerRunRegistry::runningChanged);
}
