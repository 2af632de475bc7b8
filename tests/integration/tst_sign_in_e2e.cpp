// The whole sign-in, end to end, under Xvfb: the development stack on free ports (the program finds it
// through its ZENTOVA_* environment variables), the program in a private XDG environment whose default
// browser is a script that signs in on the provider's login page; the redirect comes back through the
// registered URL scheme to a second start of the program, which forwards it to the first. Then a restart
// (still signed in), a silent refresh of an expired access token across a restart of the provider,
// sign-out through the accessibility bus (as a screen reader would), and the next expert's sign-in on the
// same browser. Then the sign-in's "Annuler", a late
// redirect after it, and the provider's own cancel. No token, code or verifier may appear in any log or
// file.

#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "dev_stack_fixture.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/accessibility_bus.h"
#include "tests/support/isolated_home.h"
#include "tests/support/program_driver.h"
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

#include <memory>

namespace {

const QString kHostExe = QStringLiteral(ZENTOVA_HOST_EXE);
const QString kBrowserScript = QStringLiteral(ZENTOVA_BROWSER_SCRIPT);
// Longer than the whole test takes on any machine: no access token expires by itself during the steps;
// the test makes one expire where it wants a refresh.
constexpr int kAccessTokenTtl = 4 * 3600;

QJsonObject jwtPart(const QString &token, int part)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() <= part)
        return {};
    return QJsonDocument::fromJson(
        QByteArray::fromBase64(parts.at(part).toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

QString jwtClaim(const QString &token, const QString &name)
{
    return jwtPart(token, 1).value(name).toVariant().toString();
}

// The same token with another end of life (its signature no longer matches, which the program does not
// check: it only reads the expiry to decide on a refresh).
QString withExpiry(const QString &token, qint64 exp)
{
    QStringList parts = token.split(QLatin1Char('.'));
    QJsonObject claims = jwtPart(token, 1);
    claims.insert(QStringLiteral("exp"), exp);
    parts[1]
        = QString::fromLatin1(QJsonDocument(claims)
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return parts.join(QLatin1Char('.'));
}

} // namespace

class TestSignInEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    DevStack m_stack;
    KeychainSecureStore m_keychain{QStringLiteral("photos_zentova")};
    PlatformRegistry m_platform;
    QStringList m_secrets; // every token and code seen, searched for in logs and files
    QStringList m_logs;
    std::unique_ptr<accessibility_bus::Client> m_a11y;

    std::optional<QString> stored(const QString &key) { return waitTask(SecureStorage::read(key)); }

    QString browserFile(const QString &name) const
    {
        return m_work.filePath(QStringLiteral("browser/") + name);
    }

    QString browserLog()
    {
        QFile log(browserFile(QStringLiteral("browser.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // What the person at the browser does next (see browser.sh).
    void setBrowser(const QString &mode, const QString &login = QStringLiteral("jdupont"))
    {
        for (const auto &[name, value] :
            {std::pair{QStringLiteral("mode"), mode}, std::pair{QStringLiteral("login"), login}}) {
            QFile file(browserFile(name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(value.toUtf8());
        }
    }

    QProcessEnvironment programEnvironment()
    {
        QProcessEnvironment env = windowProgramEnvironment(m_stack.programSettings());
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

    // Presses Return in the program's window, on the button that has the keyboard focus.
    void pressReturn()
    {
        QVERIFY2(program_window::keys({QStringLiteral("Return")}), "the program's window is not on the display");
    }

    // Presses the program's control of that role and accessible name through the accessibility bus, as a
    // screen reader does; waits (bounded) for the program to publish it.
    void pressControl(Child &program, const QString &role, const QString &name)
    {
        std::optional<accessibility_bus::Node> app;
        QVERIFY2(QTest::qWaitFor([&] { return (app = m_a11y->application(program.process.processId())).has_value(); },
                     30000),
            "the program is not on the accessibility bus");
        const auto control = m_a11y->waitFor(*app, role, name, 30000);
        QVERIFY2(control, qPrintable(role + QStringLiteral(" \"") + name + QStringLiteral("\" not found")));
        QVERIFY2(m_a11y->doAction(*control, QStringLiteral("Press")), qPrintable(name));
    }

    void keepLog(const QString &name, const QString &text)
    {
        m_logs.append(name + QStringLiteral(":\n") + text);
    }

    // The code of the last redirect the browser handed over.
    QString lastRedirect()
    {
        QFile redirect(browserFile(QStringLiteral("redirect")));
        return redirect.open(QIODevice::ReadOnly) ? QString::fromUtf8(redirect.readAll()).trimmed()
                                                  : QString();
    }

    void keepCodeOfLastRedirect()
    {
        const QString code = QUrlQuery(QUrl(lastRedirect())).queryItemValue(QStringLiteral("code"));
        QVERIFY2(code.size() > 10, qPrintable(browserLog()));
        m_secrets.append(code);
    }

    // Waits until the browser log, after `from`, holds `text`.
    bool browserDid(const QString &text, qsizetype from, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return browserLog().indexOf(text, from) >= 0; }, timeoutMs);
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
        // The session's accessibility bus, through which the test finds and presses the program's controls.
        QString a11yError;
        const QString a11yAddress = accessibility_bus::start(&a11yError);
        QVERIFY2(!a11yAddress.isEmpty(), qPrintable(a11yError));
        m_a11y = std::make_unique<accessibility_bus::Client>(a11yAddress);
        QVERIFY(m_a11y->connected());
        for (const QString &key :
            {SecureStorage::kAccessToken, SecureStorage::kRefreshToken, SecureStorage::kIdToken})
            waitTask(SecureStorage::remove(key));

        // The development stack on free ports; the program is pointed at it by its environment.
        QString error;
        QVERIFY2(m_stack.start(kAccessTokenTtl, &error), qPrintable(error));

        // The private desktop: the browser script is the default handler of web links.
        const QString browser = browserFile(QStringLiteral("browser.sh"));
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
        setBrowser(QStringLiteral("login"));
        pressReturn();
        QVERIFY2(first.waitFor(QStringLiteral("[MyApp] écran: accueil"), 60000),
            qPrintable(first.output() + QStringLiteral("\n") + browserLog()));
        // The health probe reached the API of this stack, at the address the environment gave.
        QVERIFY2(first.waitFor(QStringLiteral("STATUS: 200"), 15000), qPrintable(first.output()));
        QVERIFY(first.output().contains(QStringLiteral("BODY: {")));
        // The second start handed the link over and left with 0 (xdg-open passes on its status).
        QVERIFY2(browserDid(QStringLiteral("browser: xdg-open exit "), 0), qPrintable(browserLog()));
        QVERIFY2(browserLog().contains(QStringLiteral("browser: xdg-open exit 0")), qPrintable(browserLog()));
        // The provider is asked for its login page, whatever session the browser has.
        QVERIFY2(browserLog().contains(QStringLiteral("(prompt=login,")), qPrintable(browserLog()));
        keepCodeOfLastRedirect();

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
        QVERIFY(jwtClaim(access1, QStringLiteral("exp")).toLongLong() > QDateTime::currentSecsSinceEpoch());
        first.stop();
        keepLog(QStringLiteral("first run"), first.output());

        // 3. Restart while the access token is valid: signed in at once, the tokens untouched.
        Child second;
        startProgram(second);
        QVERIFY2(
            second.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(second.output()));
        QVERIFY(!second.output().contains(QStringLiteral("écran: connexion")));
        QCOMPARE(stored(SecureStorage::kAccessToken), access1);
        QCOMPARE(stored(SecureStorage::kRefreshToken), refresh1);
        second.stop();
        keepLog(QStringLiteral("second run"), second.output());

        // 4. The access token has run out, and the provider has restarted meanwhile (it keeps its keys and
        // grants in its data folder): a start refreshes silently with the refresh token issued before.
        const qint64 past = QDateTime::currentSecsSinceEpoch() - 60;
        const QString expired = withExpiry(access1, past);
        m_secrets << expired;
        waitTask(SecureStorage::write(SecureStorage::kAccessToken, expired));
        QString error;
        QVERIFY2(m_stack.restartIdp(&error), qPrintable(error));
        QVERIFY2(m_stack.idpOutput().contains(QStringLiteral("signing key kept")),
            qPrintable(m_stack.idpOutput()));
        Child third;
        startProgram(third);
        QVERIFY2(third.waitFor(QStringLiteral("[MyApp] écran: accueil"), 30000), qPrintable(third.output()));
        QVERIFY(!third.output().contains(QStringLiteral("écran: connexion")));
        const QString access2 = stored(SecureStorage::kAccessToken).value_or(QString());
        const QString refresh2 = stored(SecureStorage::kRefreshToken).value_or(QString());
        m_secrets << access2 << refresh2;
        QVERIFY(access2 != expired && access2 != access1);
        QVERIFY(jwtClaim(access2, QStringLiteral("exp")).toLongLong() > QDateTime::currentSecsSinceEpoch());
        QVERIFY2(refresh2 != refresh1, "the provider rotates refresh tokens");
        if (const auto id2 = stored(SecureStorage::kIdToken))
            m_secrets << *id2;
        // Signed with the key of before the restart, and taken by the API.
        QCOMPARE(jwtPart(access2, 0).value(QStringLiteral("kid")),
            jwtPart(access1, 0).value(QStringLiteral("kid")));
        HttpClient http;
        QCOMPARE(http.send("GET", m_stack.api(QStringLiteral("/v1/phealth")), {},
                         {{"Authorization", "Bearer " + access2.toUtf8()}})
                     .status,
            200);

        // 5. Sign-out from the home screen's drawer, by the names a screen reader speaks: the menu button,
        // then the drawer's "Déconnexion".
        qsizetype mark = third.output().size();
        pressControl(third, QStringLiteral("push button"), QStringLiteral("Ouvrir le menu"));
        if (QTest::currentTestFailed())
            return;
        pressControl(third, QStringLiteral("list item"), QStringLiteral("Déconnexion"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(third.waitFor(QStringLiteral("[MyApp] écran: connexion"), 30000, mark),
            qPrintable(third.output()));
        QTRY_COMPARE(stored(SecureStorage::kAccessToken), std::nullopt);
        QCOMPARE(stored(SecureStorage::kRefreshToken), std::nullopt);
        QCOMPARE(stored(SecureStorage::kIdToken), std::nullopt);

        // 6. The next expert at the same browser, whose provider session still knows the first one: the
        // provider shows its login page, and the new expert is the one signed in.
        mark = third.output().size();
        const qsizetype browserMark = browserLog().size();
        setBrowser(QStringLiteral("login"), QStringLiteral("mlefebvre"));
        pressReturn();
        QVERIFY2(third.waitFor(QStringLiteral("[MyApp] écran: accueil"), 60000, mark),
            qPrintable(third.output() + QStringLiteral("\n") + browserLog()));
        QVERIFY2(browserDid(QStringLiteral("browser: signed in on the login page"), browserMark),
            qPrintable(browserLog()));
        QVERIFY2(
            browserDid(QStringLiteral("browser: xdg-open exit 0"), browserMark), qPrintable(browserLog()));
        keepCodeOfLastRedirect();
        const QString id3 = stored(SecureStorage::kIdToken).value_or(QString());
        const QString access3 = stored(SecureStorage::kAccessToken).value_or(QString());
        m_secrets << id3 << access3 << stored(SecureStorage::kRefreshToken).value_or(QString());
        QCOMPARE(jwtClaim(id3, QStringLiteral("preferred_username")), QStringLiteral("mlefebvre"));
        QCOMPARE(jwtClaim(access3, QStringLiteral("sub")), QStringLiteral("mlefebvre"));
        third.stop();
        keepLog(QStringLiteral("third run"), third.output());
        keepLog(QStringLiteral("browser"), browserLog());
    }

    void cancelledAndRefusedSignIns()
    {
        for (const QString &key :
            {SecureStorage::kAccessToken, SecureStorage::kRefreshToken, SecureStorage::kIdToken})
            waitTask(SecureStorage::remove(key));
        Child program;
        startProgram(program);
        QVERIFY2(
            program.waitFor(QStringLiteral("[MyApp] écran: connexion"), 30000), qPrintable(program.output()));

        // 1. The browser's login page stays open; "Annuler" (which has the keyboard focus while the
        // sign-in waits) ends the wait at once instead of after 300 s.
        qsizetype mark = program.output().size();
        qsizetype browserMark = browserLog().size();
        setBrowser(QStringLiteral("hold"));
        pressReturn();
        QVERIFY2(browserDid(QStringLiteral("browser: the login page stays open"), browserMark),
            qPrintable(browserLog()));
        pressReturn();
        QVERIFY2(program.waitFor(QStringLiteral("[AuthController] connexion annulée"), 30000, mark),
            qPrintable(program.output()));
        QVERIFY(!program.output().mid(mark).contains(QStringLiteral("connexion échouée")));

        // 2. The expert finishes the abandoned sign-in in the browser afterwards: its redirect reaches the
        // program, which ignores it.
        QFile held(browserFile(QStringLiteral("held")));
        QVERIFY(held.open(QIODevice::ReadOnly));
        const QString heldUrl = QString::fromUtf8(held.readAll()).trimmed();
        setBrowser(QStringLiteral("login"));
        browserMark = browserLog().size();
        QProcess late;
        late.setProcessEnvironment(programEnvironment());
        late.start(browserFile(QStringLiteral("browser.sh")), {heldUrl});
        QVERIFY(late.waitForFinished(60000));
        QVERIFY2(browserLog().indexOf(QStringLiteral("browser: xdg-open exit 0"), browserMark) >= 0,
            qPrintable(browserLog()));
        keepCodeOfLastRedirect();
        QTest::qWait(1500);
        QVERIFY2(!program.output().mid(mark).contains(QStringLiteral("écran: accueil")),
            qPrintable(program.output()));
        QVERIFY(!program.output().mid(mark).contains(QStringLiteral("connexion échouée")));
        QCOMPARE(stored(SecureStorage::kAccessToken), std::nullopt);

        // 3. The provider's own "Annuler": its error text, sent with "+" for blanks, reads with blanks.
        mark = program.output().size();
        browserMark = browserLog().size();
        setBrowser(QStringLiteral("abort"));
        pressReturn();
        QVERIFY2(
            browserDid(QStringLiteral("browser: xdg-open exit 0"), browserMark), qPrintable(browserLog()));
        QVERIFY2(lastRedirect().contains(QStringLiteral("error_description=Connexion+annul")),
            qPrintable(lastRedirect()));
        QVERIFY2(program.waitFor(
                     QStringLiteral("[AuthController] connexion échouée: Exception: Connexion refusée: "
                                    "access_denied Connexion annulée par l’utilisateur"),
                     30000, mark),
            qPrintable(program.output()));
        QCOMPARE(stored(SecureStorage::kAccessToken), std::nullopt);
        program.stop();
        keepLog(QStringLiteral("cancelled and refused"), program.output());
        keepLog(QStringLiteral("browser"), browserLog());
    }

    void noSecretInLogsOrFiles()
    {
        QVERIFY(m_secrets.size() >= 6);
        keepLog(QStringLiteral("identity provider"), m_stack.idpOutput());
        keepLog(QStringLiteral("API server"), m_stack.serverOutput());
        for (const QString &log : m_logs)
            for (const QString &secret : m_secrets)
                QVERIFY2(secret.isEmpty() || !log.contains(secret),
                    qPrintable(log.left(log.indexOf(QLatin1Char('\n')))));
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
                QVERIFY2(secret.isEmpty() || !bytes.contains(secret.toUtf8()), qPrintable(file.fileName()));
        }
        QVERIFY(files > 0);
    }
};

ZENTOVA_TEST_MAIN(TestSignInEndToEnd)
#include "tst_sign_in_e2e.moc"
