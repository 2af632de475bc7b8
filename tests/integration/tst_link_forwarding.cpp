// The running instance's link socket: only this user may hand it a link.

#include "host/single_instance.h"
#include "tests/support/isolated_home.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process running as `nobody`: connect to the socket and send a link. Exit status 10 when the
// connection is refused, 20 when the server dropped it unanswered, 0 when it acknowledged the link.
int forwardAsAnotherUser(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(30);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(10);
        const QByteArray line
            = QByteArrayLiteral("com.zentovamobile:/oauthredirect?code=evil").toBase64() + '\n';
        // The server may drop the connection before the write: that is EPIPE here, not a SIGPIPE death.
        if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) < 0)
            ::_exit(20);
        char answer[8] = {};
        ::_exit(::read(fd, answer, sizeof answer) > 0 ? 0 : 20);
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0)
        QTest::qWait(20); // the server accepts on this thread's event loop
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class TestLinkForwarding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void socketIsTheOwnersOnly()
    {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.acquire(QString()), SingleInstance::Role::Primary);
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(running.socketPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
    }

    void anotherUserCannotHandOverALink()
    {
        if (::geteuid() != 0)
            QSKIP("acting as another user needs root");
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        SingleInstance running(dir.path());
        QCOMPARE(running.acquire(QString()), SingleInstance::Role::Primary);
        QSignalSpy spy(&running, &SingleInstance::activationRequested);

        // The socket's mode keeps the other user out ...
        QCOMPARE(forwardAsAnotherUser(running.socketPath()), 10);
        // ... and were it widened, the peer check would.
        ::chmod(QFile::encodeName(running.socketPath()).constData(), 0777);
        QCOMPARE(forwardAsAnotherUser(running.socketPath()), 20);
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }
};

ZENTOVA_TEST_MAIN(TestLinkForwarding)
#include "tst_link_forwarding.moc"
