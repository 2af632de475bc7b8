#include "host/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessage = 64 * 1024;
const QByteArray kAck = QByteArrayLiteral("ok\n");

// The socket file admits only its owner; the peer's credentials are checked as well, so that a link
// from another user never reaches the application even if the file's mode were widened.
bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && credentials.uid == ::geteuid();
}

void diagnostic(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::defaultFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

QString SingleInstance::lockPath() const
{
    return m_folder + QStringLiteral("/photos_zentova.lock");
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/photos_zentova.sock");
}

SingleInstance::Role SingleInstance::acquire(const QString &link, int patienceMs)
{
    QDir().mkpath(m_folder);
    const QDeadlineTimer deadline(patienceMs);
    for (;;) {
        auto lock = std::make_unique<QLockFile>(lockPath());
        // Only a dead holder makes a lock stale, never its age: a long session keeps its lock.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            return listen() ? Role::Primary : Role::Failed;
        }
        // Someone holds the lock: hand the link over, unless it is still starting up (not listening yet)
        // or has just died (its lock turns stale on the next round).
        if (forward(link, int(qMax<qint64>(100, deadline.remainingTime()))))
            return Role::Forwarded;
        if (deadline.hasExpired()) {
            diagnostic(QStringLiteral("⚠️ Instance en cours injoignable, lien non transmis"));
            return Role::Failed;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // A socket file left by a crashed instance would make listen() fail: we hold the lock, so any
    // socket there is stale.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath())) {
        diagnostic(QStringLiteral("❌ Écoute impossible sur ") + socketPath() + QStringLiteral(": ")
            + m_server.errorString());
        return false;
    }
    return true;
}

bool SingleInstance::forward(const QString &link, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(qMin(timeoutMs, 1000)))
        return false;
    socket.write(link.toUtf8().toBase64() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    const QDeadlineTimer deadline(timeoutMs);
    while (!answer.endsWith('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        answer += socket.readAll();
    }
    return answer == kAck;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            diagnostic(QStringLiteral("⚠️ Lien refusé: il ne vient pas de cet utilisateur"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage).trimmed();
            const auto decoded
                = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
            socket->write(kAck);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT activationRequested(decoded ? QString::fromUtf8(*decoded) : QString());
        });
    }
}
