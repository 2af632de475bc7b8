#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

// One running instance per user: a per-user lock file decides who runs, and the running instance listens
// on a per-user local socket for the links that later starts forward to it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        Primary, // this process runs the application
        Forwarded, // another instance runs; our link was handed to it
        Failed, // neither could be done (diagnostic written)
    };

    // Files live in `folder` (the user's runtime folder by default).
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // Becomes the running instance, or forwards `link` to the one that runs. Waits at most `patienceMs`
    // for a running instance that is still starting to accept the link.
    Role acquire(const QString &link, int patienceMs = 5000);

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    // A later start asked for the window; `link` is its argument (empty when it had none).
    void activationRequested(const QString &link);

private:
    bool listen();
    bool forward(const QString &link, int timeoutMs);
    void onNewConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
