// The secure store on the real Secret Service (gnome-keyring in the private D-Bus session of the test
// command), and the session controller on top of it.

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "platform/qt/keychain_secure_store.h"
#include "tests/support/isolated_home.h"
#include "tests/support/wait_task.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

// Checks the app's secure storage against a real keyring, first alone and then under the session
// controller. Each test builds a store on its stack and puts its address in the shared platform
// registry, which the static storage calls go through. The registry is installed once before the
// tests, so swapping its store pointer is enough to redirect later calls. The pointer must be
// replaced before a call whenever the store behind it has gone.
class TestKeychainStore : public QObject {
    Q_OBJECT

    // A service name of its own, so that runs never see each other's entries.
    const QString m_service
        = QStringLiteral("photos_zentova_test_") + QUuid::createUuid().toString(QUuid::Id128);
    PlatformRegistry m_platform;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("needs a D-Bus session with an unlocked keyring (run through scripts/test)");
        AppContext::setPlatform(&m_platform);
    }

    void readWriteRemove()
    {
        KeychainSecureStore store(m_service);
        m_platform.secureStore = &store;
        // Quotes, accents, a space and a line break, so that a store that escapes, trims or
        // re-encodes text fails the round trip.
        const QString value = QStringLiteral("eyJ.é€\"'\n token");
        QCOMPARE(waitTask(SecureStorage::read(QStringLiteral("kc_access_token"))), std::nullopt);
        waitTask(SecureStorage::write(QStringLiteral("kc_access_token"), value));
        QCOMPARE(waitTask(SecureStorage::read(QStringLiteral("kc_access_token"))), value);
        // The key already holds a value here: a write must replace it, as the read through the
        // second store shows.
        waitTask(SecureStorage::write(QStringLiteral("kc_access_token"), QStringLiteral("second")));

        {
            // Another store of the same service (the next run of the program) sees it.
            KeychainSecureStore again(m_service);
            m_platform.secureStore = &again;
            QCOMPARE(
                waitTask(SecureStorage::read(QStringLiteral("kc_access_token"))), QStringLiteral("second"));
            // Another service does not.
            KeychainSecureStore other(m_service + QStringLiteral("_other"));
            m_platform.secureStore = &other;
            QCOMPARE(waitTask(SecureStorage::read(QStringLiteral("kc_access_token"))), std::nullopt);
        }
        // Both inner stores ended with the block, so the pointer must return to the living one
        // before the next call.
        m_platform.secureStore = &store;
        waitTask(SecureStorage::remove(QStringLiteral("kc_access_token")));
        QCOMPARE(waitTask(SecureStorage::read(QStringLiteral("kc_access_token"))), std::nullopt);
        // Removing what is not there succeeds.
        waitTask(SecureStorage::remove(QStringLiteral("kc_access_token")));
        m_platform.secureStore = nullptr;
    }

    void sessionSurvivesARestartAndSignOutClearsIt()
    {
        KeychainSecureStore store(m_service);
        m_platform.secureStore = &store;
        // Expires ten minutes ahead, so the restored token still counts as current during the
        // test.
        const QJsonObject claims{{"exp", QDateTime::currentSecsSinceEpoch() + 600}};
        // Only the middle of the three dot-separated parts is real: the claims as unpadded
        // base64url JSON. The outer two are fillers.
        const QString token = QStringLiteral("h.")
            + QString::fromLatin1(
                QJsonDocument(claims)
                    .toJson(QJsonDocument::Compact)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            + QStringLiteral(".s");
        waitTask(SecureStorage::write(SecureStorage::kAccessToken, token));
        waitTask(SecureStorage::write(SecureStorage::kRefreshToken, QStringLiteral("R")));
        waitTask(SecureStorage::write(SecureStorage::kIdToken, QStringLiteral("I")));

        // Built after the three writes, because it stands for a fresh start that finds a stored
        // session.
        AuthController controller;
        QTRY_VERIFY(controller.initialized());
        QVERIFY(controller.isAuthenticated());
        QCOMPARE(waitTask(controller.getAccessToken()), token);

        waitTask(controller.signOut());
        QVERIFY(!controller.isAuthenticated());
        // A sign-out that works must leave no error behind.
        QVERIFY(controller.lastError().isNull());
        for (const QString &key :
            {SecureStorage::kAccessToken, SecureStorage::kRefreshToken, SecureStorage::kIdToken})
            QCOMPARE(waitTask(SecureStorage::read(key)), std::nullopt);
        m_platform.secureStore = nullptr;
    }
};

ZENTOVA_TEST_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
