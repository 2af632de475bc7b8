/*
 * Maps the session controller's state to one of three screens and runs the sign-in followed by a
 * health request. Each change signal of the controller leads to _update, which announces a screen
 * only when it differs from the current one. The login coroutine never sets the screen itself;
 * that follows from the controller's signal.
 */
#include "app/my_app.h"

#include "app/controllers/auth_controller.h"
#include "app/services/http/http_agent.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"
#include "build_settings.h"

MyApp::MyApp(AuthController *auth, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
{
    connect(auth, &AuthController::changed, this, &MyApp::_update);
    // Picks up a state the controller reached before the connection existed; while it is
    // uninitialised, the screen stays Splash and nothing is emitted.
    _update();
}

QObject *MyApp::auth() const
{
    return m_auth.data();
}

QString MyApp::version() const
{
    return QStringLiteral("v") + QString::fromUtf8(BuildSettings::kVersion);
}

void MyApp::_update()
{
    const Screen screen = !m_auth->initialized() ? Screen::Splash
        : m_auth->isAuthenticated()              ? Screen::Home
                                                 : Screen::Login;
    if (screen == m_screen)
        return;
    m_screen = screen;
    // Indexed by the enum's value, so the order must follow Screen: Splash, Login, Home.
    static const char *const names[] = {"démarrage", "connexion", "accueil"};
    Log::line(QStringLiteral("[MyApp] écran: ") + QString::fromUtf8(names[int(screen)]));
    Q_EMIT screenChanged();
}

void MyApp::login()
{
    // The returned task is dropped; a QCoro coroutine keeps running to its end without it.
    loginAction();
}

QCoro::Task<> MyApp::loginAction()
{
    co_await m_auth->signIn();
    const std::optional<QString> token = co_await m_auth->getAccessToken();
    if (!token) {
        Log::line(QStringLiteral("❌ Pas de token"));
        co_return;
    }
    co_await _probeHealth(*token);
}

// Takes the token by value, so the coroutine owns its copy across the suspension.
QCoro::Task<> MyApp::_probeHealth(QString token)
{
    HttpRequest request = HttpRequest::get(QUrl(QString::fromUtf8(BuildSettings::kHealthUrl)), token);
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    HttpResponse response;
    try {
        response = co_await HttpAgent::send(std::move(request));
    } catch (const AppException &e) {
        Log::line(QStringLiteral("❌ Sonde de santé échouée: ") + e.message());
        co_return;
    }
    Log::line(QStringLiteral("STATUS: ") + QString::number(response.statusCode));
    Log::line(QStringLiteral("BODY: ") + response.text());
}
