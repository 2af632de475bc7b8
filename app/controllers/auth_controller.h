#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// The expert's sign-in for the whole application: tokens in the secure store, the start-up check, the
// access token for every API call (refreshed when expired), browser sign-in and sign-out. One instance,
// owned by Root; observers listen to changed().
class AuthController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)

public:
    // Starts the start-up check without waiting for it.
    explicit AuthController(QObject *parent = nullptr);
    ~AuthController() override;

    bool initialized() const { return m_initialized; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isSigningIn() const { return m_isSigningIn; }
    // Null when there is no error.
    QString lastError() const { return m_lastError; }

    // The access token, refreshed first when it has expired; nothing when there is none.
    QCoro::Task<std::optional<QString>> getAccessToken();
    // A new access token regardless of expiry (the API rejected the current one); nothing on failure.
    QCoro::Task<std::optional<QString>> forceRefresh();
    // forceRefresh of a controller that may be gone by the time an upload asks: nothing then.
    static QCoro::Task<std::optional<QString>> forceRefreshOf(QPointer<AuthController> auth);
    // getAccessToken of a controller that may be gone (a screen's run outliving its screen): nothing then.
    static QCoro::Task<std::optional<QString>> accessTokenOf(QPointer<AuthController> auth);
    QCoro::Task<> signIn();
    QCoro::Task<> signOut();
    QCoro::Task<std::optional<QString>> getDisplayName();

    // Sign-out started from a screen.
    Q_INVOKABLE void requestSignOut();
    // The login screen's "Annuler" while a sign-in runs: the sign-in ends at once, without an error.
    Q_INVOKABLE void cancelSignIn();

Q_SIGNALS:
    void changed();

private:
    friend class TestAuthController;

    QCoro::Task<> _bootstrap();
    // Refreshes through the session tokens (shared with every other caller and process); false on any
    // failure. unusable: the access token found expired or rejected.
    QCoro::Task<bool> _refreshIfPossible(std::optional<QString> unusable);

    bool m_initialized = false;
    bool m_isAuthenticated = false;
    bool m_isSigningIn = false;
    QString m_lastError;
};
