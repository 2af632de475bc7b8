// The whole sign-in, end to end, under Xvfb: the development stack on its default ports, the program in a
// private XDG environment whose default browser is a script that signs in on the provider's login page;
// the redirect comes back through the registered URL scheme to a second start of the program, which
// forwards it to the first. Then a restart (still signed in, without the provider), a silent refresh once
// the access token has expired, and sign-out. No token, code or verifier may appear in any log or file.

#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/isolated_home.h"
#include "tests/support/wait_task.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>
#include <sys/prctl.h>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
const QString kServerExe = QStringLiteral(ZENTOVA_DEV_SERVER_EXE);
const QString kIdpDir = QStringLiteral(ZENTOVA_DEV_IDP_DIR);
const QString kBrowserScript = QStringLiteral(ZENTOVA_BROWSER_SCRIPT);
constexpr int kAccessTokenTtl = 45; // seconds; counts as expired from 30 s before its end

// A child process whose output is kept; it ends with the test program.
class Child {
public:
    Child()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    ~Child() { stop(); }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
        output();
    }
    QString output()
    {
        m_output += process.readAll();
        return QString::fromUtf8(m_output);
    }
    // Waits until the output holds `text` (after `from`).
    bool waitFor(const QString &text, int timeoutMs, qsizetype from = 0)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (output().indexOf(text, from) >= 0)
                return true;
            if (process.state() == QProcess::NotRunning)
                return output().indexOf(text, from) >= 0;
            QTest::qWait(50);
        }
        return false;
    }
    QProcess process;

private:
    QByteArray m_output;
};

QString jwtClaim(const QString &token, const QString &name)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    const QJsonObject claims = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding))
                                   .object();
    return claims.value(name).toVariant().toString();
}

bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return false;
    if (out)
        *out = QString::fromUtf8(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestSignInEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    Child m_idp;
    Child m_server;
    KeychainSecureStore m_keychain{QStringLiteral("photos_zentova")};
    PlatformRegistry m_platform;
    QStringList m_secrets; // every token and code seen, searched for in logs and files
    QStringList m_logs;

    std::optional<QString> stored(const QString &key) { return waitTask(SecureStorage::read(key)); }

    QProcessEnvironment programEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("BROWSER"));
        return env;
    }

    void startProgram(Child &program)
    {
        program.process.setProcessEnvironment(programEnvironment());
        program.process.start(kHostExe, {});
        QVERIFY(program.process.waitForStarted(10000));
    }

    // The program's window on the display (empty when it does not show up).
    QString programWindow()
    {
        QString ids;
        QElapsedTimer clock;
        clock.start();
        while (ids.isEmpty() && clock.elapsed() < 15000) {
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^photos_zentova$")},
                &ids);
            if (ids.isEmpty())
                QTest::qWait(100);
        }
        if (ids.isEmpty())
            return QString();
        QTest::qWait(300);
        return ids.split(QLatin1Char('\n')).first();
    }

    // Presses Return in the program's window, on the button that has the keyboard focus.
    void pressReturn()
    {
        const QString window = programWindow();
        QVERIFY2(!window.isEmpty(), "the program's window is not on the display");
        QVERIFY(run(
            QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    }

    // Clicks at a point of the program's window (logical pixels of its 1280 x 720 content).
    void clickAt(int x, int y)
    {
        const QString window = programWindow();
        QVERIFY2(!window.isEmpty(), "the program's window is not on the display");
        QVERIFY(run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                QString::number(y), QStringLiteral("click"), QStringLiteral("1")}));
    }

    void keepLog(const QString &name, const QString &text)
    {
        m_logs.append(name + QStringLiteral(":\n") + text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QFAIL("needs an X display (scripts/test starts Xvfb)");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a D-Bus session with an unlocked keyring (run through scripts/test)");
        for (const char *tool : {"node", "xdg-open", "xdotool", "curl"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("missing tool: ") + QString::fromLatin1(tool)));
        m_platform.secureStore = &m_keychain;
        AppContext::setPlatform(&m_platform);
        for (const QString &key :
            {SecureStorage::kAccessToken, SecureStorage::kRefreshToken, SecureStorage::kIdToken})
            waitTask(SecureStorage::remove(key));

        // The development stack on the ports the program's build settings name.
        m_idp.process.setWorkingDirectory(kIdpDir);
        m_idp.process.start(QStandardPaths::findExecutable(QStringLiteral("node")),
            {QStringLiteral("server.js"), QStringLiteral("--port"), QStringLiteral("47081"),
                QStringLiteral("--access-token-ttl"), QString::number(kAccessTokenTtl)});
        QVERIFY(m_idp.waitFor(QStringLiteral("dev_idp: issuer"), 30000));
        m_server.process.start(kServerExe,
            {QStringLiteral("--port"), QStringLiteral("47080"), QStringLiteral("--data-dir"),
                m_work.filePath(QStringLiteral("server")), QStringLiteral("--quiet")});
        QVERIFY2(m_server.waitFor(QStringLiteral("dev_server: http://127.0.0.1:47080"), 30000),
            qPrintable(m_server.output()));

        // The private desktop: the browser script is the default handler of web links.
        const QString browser = m_work.filePath(QStringLiteral("browser/browser.sh"));
        QDir().mkpath(m_work.filePath(QStringLiteral("browser")));
        QVERIFY(QFile::copy(kBrowserScript, browser));
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString applications = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/applications");
        QDir().mkpath(applications);
        QFile entry(applications + QStringLiteral("/test-browser.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.toUtf8()
            + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        entry.close();
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QDir().mkpath(config);
        QFile mimeapps(config + QStringLiteral("/mimeapps.list"));
        QVERIFY(mimeapps.open(QIODevice::WriteOnly));
        mimeapps.write("[Default Applications]\nx-scheme-handler/http=test-browser.desktop;\n"
                       "x-scheme-handler/https=test-browser.desktop;\n");
    }

    void signInRestartRefreshSignOut()
    {
        // 1. First start: nobody signed in.
        Child first;
        startProgram(first);
        QVERIFY2(
            first.waitFor(QStringLiteral("[MyApp] écran: connexion"), 30000), qPrintable(first.output()));

        // 2. "Se connecter": browser, provider, redirect through the scheme to a second start, exchange.
        pressReturn();
        QVERIFY2(first.waitFor(QStringLiteral("[MyApp] écran: accueil"), 60000),
            qPrintable(first.output() + QStringLiteral("\n")
                + m_work.filePath(QStringLiteral("browser/browser.log"))));
        QVERIFY2(first.waitFor(QStringLiteral("STATUS: 200"), 15000), qPrintable(first.output()));
        QVERIFY(first.output().contains(QStringLiteral("BODY: {")));
        // The second start handed the link over and left with 0 (xdg-open passes on its status).
        const auto browserText = [this] {
            QFile log(m_work.filePath(QStringLiteral("browser/browser.log")));
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(browserText().contains(QStringLiteral("browser: xdg-open exit ")),
            qPrintable(browserText()), 15000);
        QVERIFY2(
            browserText().contains(QStringLiteral("browser: xdg-open exit 0")), qPrintable(browserText()));
        keepLog(QStringLiteral("browser"), browserText());
        QFile redirect(m_work.filePath(QStringLiteral("browser/redirect")));
        QVERIFY(redirect.open(QIODevice::ReadOnly));
        const QString code = QUrlQuery(QUrl(QString::fromUtf8(redirect.readAll()).trimmed()))
                                 .queryItemValue(QStringLiteral("code"));
        QVERIFY(code.size() > 10);
        m_secrets.append(code);

        // The scheme was registered for this program, whose path the desktop entry carries.
        const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/applications/photos_zentova-com.zentovamobile.desktop");
        QFile desktop(entry);
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        QVERIFY(desktop.readAll().contains("Exec=" + QFile::encodeName(kHostExe)));

        const QString access1 = stored(SecureStorage::kAccessToken).value_or(QString());
        const QString refresh1 = stored(SecureStorage::kRefreshToken).value_or(QString());
        const QString id1 = stored(SecureStorage::kIdToken).value_or(QString());
        QVERIFY(!access1.isEmpty() && !refresh1.isEmpty() && !id1.isEmpty());
        m_secrets << access1 << refresh1 << id1;
        QCOMPARE(jwtClaim(id1, QStringLiteral("name")), QStringLiteral("Julien Dupont"));
        const qint64 exp = jwtClaim(access1, QStringLiteral("exp")).toLongLong();
        QVERIFY(exp > QDateTime::currentSecsSinceEpoch());
        first.stop();
        keepLog(QStringLiteral("first run"), first.output());

        // 3. Restart while the access token is valid: signed in at once, the tokens untouched.
        QVERIFY2(QDateTime::currentSecsSinceEpoch() < exp - 32, "the token's lifetime was over too soon");
        Child second;
        startProgram(second);
        QVERIFY2(
            second.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(second.output()));
        QVERIFY(!second.output().contains(QStringLiteral("écran: connexion")));
        QCOMPARE(stored(SecureStorage::kAccessToken), access1);
        QCOMPARE(stored(SecureStorage::kRefreshToken), refresh1);
        second.stop();
        keepLog(QStringLiteral("second run"), second.output());

        // 4. Once the access token counts as expired, a start refreshes silently.
        while (QDateTime::currentSecsSinceEpoch() < exp - 29)
            QTest::qWait(250);
        Child third;
        startProgram(third);
        QVERIFY2(third.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(third.output()));
        QVERIFY(!third.output().contains(QStringLiteral("écran: connexion")));
        const QString access2 = stored(SecureStorage::kAccessToken).value_or(QString());
        const QString refresh2 = stored(SecureStorage::kRefreshToken).value_or(QString());
        m_secrets << access2 << refresh2;
        QVERIFY(access2 != access1);
        QVERIFY(jwtClaim(access2, QStringLiteral("exp")).toLongLong() > exp);
        QVERIFY2(refresh2 != refresh1, "the provider rotates refresh tokens");
        if (const auto id2 = stored(SecureStorage::kIdToken))
            m_secrets << *id2;

        // 5. Sign-out from the home screen's drawer: its menu button at the top left, then "Déconnexion".
        const qsizetype mark = third.output().size();
        QTest::qWait(1000);
        clickAt(28, 28);
        QTest::qWait(800);
        clickAt(160, 539);
        QVERIFY2(third.waitFor(QStringLiteral("[MyApp] écran: connexion"), 15000, mark),
            qPrintable(third.output()));
        QTRY_COMPARE(stored(SecureStorage::kAccessToken), std::nullopt);
        QCOMPARE(stored(SecureStorage::kRefreshToken), std::nullopt);
        QCOMPARE(stored(SecureStorage::kIdToken), std::nullopt);
        third.stop();
        keepLog(QStringLiteral("third run"), third.output());
    }

    void noSecretInLogsOrFiles()
    {
        QVERIFY(m_secrets.size() >= 6);
        keepLog(QStringLiteral("identity provider"), m_idp.output());
        keepLog(QStringLiteral("API server"), m_server.output());
        for (const QString &log : m_logs)
            for (const QString &secret : m_secrets)
                QVERIFY2(!log.contains(secret), qPrintable(log.left(log.indexOf(QLatin1Char('\n')))));
        // Nor in any file of the expert's home (preferences, desktop entries, caches ...).
        const QString home = QDir::homePath();
        QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QByteArray bytes = file.readAll();
            for (const QString &secret : m_secrets)
                QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(file.fileName()));
        }
        QVERIFY(files > 0);
    }
};

ZENTOVA_TEST_MAIN(TestSignInEndToEnd)
#include "tst_sign_in_e2e.moc"
