#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

// Process-wide: the manual server run going on, if any. One run at a time: a screen built anew while an
// earlier screen's run is stopping waits for it to end. Other screens ask which dossiers the run still has
// to send, and leave those alone (a delete or rename under a run would be undone by its status writes).
class ServerRunRegistry : public QObject {
    Q_OBJECT

public:
    static ServerRunRegistry &instance();

    bool isRunning() const { return m_running; }
    // The dossiers of the run not yet ended (the one being sent and those after it); empty when idle.
    QStringList pendingDossiers() const { return m_pending; }
    // Whether `dossier` (compared trimmed) is among the pending dossiers.
    bool isSending(const QString &dossier) const;

    // Claims the registry for a run over `dossiers`; false when a run already holds it.
    bool begin(const QStringList &dossiers);
    // The run has ended `dossier` (done, empty, or left by a stop).
    void dossierEnded(const QString &dossier);
    // The run is over; waiting screens go on.
    void end();

    // Completes at once when no run is going, otherwise when the current one ends.
    QCoro::Task<> whenIdle();

Q_SIGNALS:
    void runningChanged();
    void pendingChanged();

private:
    ServerRunRegistry() = default;

    bool m_running = false;
    QStringList m_pending;
};
