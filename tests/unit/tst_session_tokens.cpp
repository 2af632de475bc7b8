// The session tokens: JWT expiry, and the refresh protocol. The provider rotates refresh tokens and revokes
// the sign-in when a used one comes back, so however many processes and callers find the token expired at
// once, one refresh request reaches it and everybody ends with its token.

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "app/services/session_tokens.h"
#include "app/services/windows_oauth.h"
#include "platform/platform_registry.h"
#include "tests/support/fake_idp.h"
#include "tests/support/file_secure_store.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/wait_task.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>
#include <memory>
#include <string>

namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString jwt(const QJsonObject &claims)
{
    return base64Url("{\"alg\":\"none\"}") + QLatin1Char('.')
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QStringLiteral(".sig");
}

const char *const kChildFlag = "--refresh-child";

// One process of the refresh test: waits for the start line on its standard input, then finds the stored
// token expired the way its mode does, and prints the token it ends with.
//   controller: the session controller's start-up check and two getAccessToken calls at once;
//   upload: two refreshes at once, as the unattended upload starts them, naming the expired token.
int refreshChild(const QStringList &args)
{
    const QString mode = args.value(2);
    FileSecureStore store(args.value(3));
    PlatformRegistry platform;
    platform.secureStore = &store;
    AppContext::setPlatform(&platform);
    WindowsOAuth::setIssuer(args.value(4));
    const QString expired = args.value(5);

    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);

    QStringList answers;
    if (mode == QLatin1String("controller")) {
        AuthController controller;
        QCoro::Task<std::optional<QString>> first = controller.getAccessToken();
        QCoro::Task<std::optional<QString>> second = controller.getAccessToken();
        answers << waitTask(std::move(first)).value_or(QStringLiteral("none"))
                << waitTask(std::move(second)).value_or(QStringLiteral("none"));
        if (!QTest::qWaitFor([&] { return controller.initialized(); }, 60000) || !controller.isAuthenticated())
            answers << QStringLiteral("signed-out");
    } else {
        QCoro::Task<std::optional<QString>> first = SessionTokens::refresh(expired);
        QCoro::Task<std::optional<QString>> second = SessionTokens::refresh(expired);
        answers << waitTask(std::move(first)).value_or(QStringLiteral("none"))
                << waitTask(std::move(second)).value_or(QStringLiteral("none"));
    }
    std::cout << answers.join(QLatin1Char(' ')).toStdString() << std::endl;
    return 0;
}

} // namespace

class TestSessionTokens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jwtExpiry_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expired");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("20 s ahead is within the margin") << makeJwt({}, 20) << true;
        QTest::newRow("40 s ahead") << makeJwt({}, 40) << false;
        QTest::newRow("past") << makeJwt({}, -5) << true;
        QTest::newRow("real-valued exp") << jwt({{"exp", double(now) + 20.5}}) << true;
        QTest::newRow("no exp") << jwt({{"sub", "a"}}) << false;
        QTest::newRow("exp as text") << jwt({{"exp", QString::number(now - 100)}}) << false;
        QTest::newRow("not a JWT") << QStringLiteral("opaque-token") << false;
        QTest::newRow("undecodable payload") << QStringLiteral("a.!!!.c") << false;
        QTest::newRow("payload not an object") << (QStringLiteral("a.") + base64Url("[1]") + QStringLiteral(".c"))
                                               << false;
        QTest::newRow("payload not UTF-8") << (QStringLiteral("a.") + base64Url("{\"exp\":1,\"n\":\"\xff\"}")
                                                  + QStringLiteral(".c"))
                                           << false;
        // Payloads whose base64url text needs "==" and "=" once padded: {"exp":N} and {"exp":N,"a":1}.
        const QString two = base64Url(QByteArray("{\"exp\":1}"));
        const QString three = base64Url(QByteArray("{\"exp\":10}"));
        QVERIFY(two.size() % 4 == 2 || three.size() % 4 == 2);
        QTest::newRow("length 4n+" + QByteArray::number(two.size() % 4))
            << (QStringLiteral("h.") + two + QStringLiteral(".s")) << true;
        QTest::newRow("length 4n+" + QByteArray::number(three.size() % 4))
            << (QStringLiteral("h.") + three + QStringLiteral(".s")) << true;
    }

    void jwtExpiry()
    {
        QFETCH(QString, token);
        QFETCH(bool, expired);
        QCOMPARE(SessionTokens::isJwtExpired(token), expired);
    }

    // Four processes of this user (two with the session controller, two as the unattended upload), each with
    // two callers, find the stored token expired at the same moment.
    void oneRefreshAcrossProcesses()
    {
        QTemporaryDir dir;
        FileSecureStore store(dir.filePath(QStringLiteral("secure.json")));
        const QString expired = makeJwt({{"n", 0}}, -60);
        store.setEntries({{SecureStorage::kAccessToken, expired}, {SecureStorage::kRefreshToken, "R1"}});

        // Rotates the refresh token at every use; a used one coming back revokes the sign-in.
        FakeIdp idp;
        idp.setTokenDelay(std::chrono::milliseconds(300)); // a refresh long enough for the others to collide
        const auto grant = std::make_shared<std::pair<QString, QStringList>>(QStringLiteral("R1"), QStringList());
        const QString issued = makeJwt({{"n", 1}}, 600);
        idp.handleToken([grant, issued](const FakeIdp::Request &request) -> std::pair<int, std::string> {
            const QString sent = request.field(QStringLiteral("refresh_token"));
            if (grant->first.isEmpty() || sent != grant->first) {
                if (grant->second.contains(sent))
                    grant->first.clear(); // replay: revoked
                return {400, R"({"error":"invalid_grant"})"};
            }
            grant->second.append(sent);
            grant->first = QStringLiteral("R2");
            return {200,
                QJsonDocument(QJsonObject{{"access_token", issued}, {"refresh_token", "R2"}, {"token_type", "Bearer"}})
                    .toJson(QJsonDocument::Compact)
                    .toStdString()};
        });

        std::vector<std::unique_ptr<QProcess>> children;
        for (const QString mode : {"controller", "upload", "controller", "upload"}) {
            auto child = std::make_unique<QProcess>();
            child->start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildFlag), mode, dir.filePath(QStringLiteral("secure.json")), idp.issuer(), expired});
            QVERIFY2(child->waitForStarted(), qPrintable(child->errorString()));
            children.push_back(std::move(child));
        }
        for (const auto &child : children) {
            QVERIFY(QTest::qWaitFor([&] { return child->canReadLine() || child->state() == QProcess::NotRunning; }, 60000));
            QCOMPARE(child->readLine().trimmed(), QByteArray("ready"));
        }
        // Written out at once: QProcess otherwise sends it only when its own event is processed.
        for (const auto &child : children) {
            child->write("go\n");
            QVERIFY(child->waitForBytesWritten(10000));
        }
        for (const auto &child : children) {
            QVERIFY(child->waitForFinished(60000));
            const QByteArray errors = child->readAllStandardError();
            QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0, errors.constData());
            QCOMPARE(child->readAllStandardOutput().trimmed(), (issued + QLatin1Char(' ') + issued).toUtf8());
        }

        QCOMPARE(idp.tokenRequests().size(), 1);
        QCOMPARE(idp.tokenRequests().first().field(QStringLiteral("refresh_token")), QStringLiteral("R1"));
        QCOMPARE(grant->first, QStringLiteral("R2")); // not revoked
        QCOMPARE(store.entries().value(SecureStorage::kAccessToken).toString(), issued);
        QCOMPARE(store.entries().value(SecureStorage::kRefreshToken).toString(), QStringLiteral("R2"));
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], kChildFlag) == 0) {
        // The parent's isolated home and application name: the same lock file.
        QCoreApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("photos_zentova_tests"));
        return refreshChild(app.arguments());
    }
    IsolatedHome home;
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("photos_zentova_tests"));
    QTEST_SET_MAIN_SOURCE_PATH
    TestSessionTokens tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_session_tokens.moc"
