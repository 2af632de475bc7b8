#include "app/my_app.h"

#include "app/controllers/auth_controller.h"
#include "app/utils/http_text.h"
#include "app/utils/log.h"
#include "build_settings.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

MyApp::MyApp(AuthController *auth, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_network(new QNetworkAccessManager(this))
{
    connect(auth, &AuthController::changed, this, &MyApp::_update);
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
    static const char *const names[] = {"démarrage", "connexion", "accueil"};
    Log::line(QStringLiteral("[MyApp] écran: ") + QString::fromUtf8(names[int(screen)]));
    Q_EMIT screenChanged();
}

void MyApp::login()
{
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

QCoro::Task<> MyApp::_probeHealth(QString token)
{
    QNetworkRequest request{QUrl(QString::fromUtf8(BuildSettings::kHealthUrl))};
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(30000);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_network->get(request), [](QNetworkReply *r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        Log::line(QStringLiteral("❌ Sonde de santé échouée: ") + reply->errorString());
        co_return;
    }
    Log::line(QStringLiteral("STATUS: ") + QString::number(status.toInt()));
    Log::line(QStringLiteral("BODY: ") + HttpText::decode(reply.get(), reply->readAll()));
}
