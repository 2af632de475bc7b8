#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class AuthController;

// The application below Root: the gate (splash, login screen or signed-in content, after the session
// controller's state) and the login action the login screen runs. Lives as long as Root, so the login
// action finishes even though the login screen goes away once the expert is signed in.
class MyApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *auth READ auth CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)

public:
    enum class Screen { Splash, Login, Home };
    Q_ENUM(Screen)

    explicit MyApp(AuthController *auth, QObject *parent = nullptr);

    QObject *auth() const;
    QString title() const { return QStringLiteral("Pexaro Dossier"); }
    // The version label of the login screen: "v" + the build's version.
    QString version() const;
    Screen screen() const { return m_screen; }

    // The login action: sign in, then probe the API's health with the new token (diagnostic log only).
    Q_INVOKABLE void login();
    QCoro::Task<> loginAction();

Q_SIGNALS:
    void screenChanged();

private:
    QCoro::Task<> _probeHealth(QString token);
    void _update();

    QPointer<AuthController> m_auth;
    Screen m_screen = Screen::Splash;
};
