#include "app/features/home/home_page.h"

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/ui.h"
#include "platform/preference_store.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <exception>

HomePage::HomePage(QObject *parent)
    : QObject(parent)
{
    // Only requests posted from now on are acted upon.
    connect(&SendRequestBus::instance(), &SendRequestBus::changed, this, &HomePage::_onSendRequest);
    QTimer::singleShot(0, this, &HomePage::checkRequiredSettings);
}

HomePage::~HomePage() = default;

QObject *HomePage::auth() const
{
    return m_auth;
}

void HomePage::setAuth(QObject *auth)
{
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
    refreshGreeting();
}

int HomePage::visitedMask() const
{
    int mask = 0;
    for (int index : m_visited)
        mask |= 1 << index;
    return mask;
}

QString HomePage::pageTitle(int index, bool settingsMissing)
{
    switch (index) {
    case PhotoIndex:
        return QStringLiteral("Prendre une photo");
    case SettingsIndex:
        return settingsMissing ? QStringLiteral("Paramètres (obligatoires)") : QStringLiteral("Paramètres");
    case TourneesIndex:
        return QStringLiteral("Tournées");
    case GalleryIndex:
        return QStringLiteral("Galerie");
    case ServerIndex:
        return QStringLiteral("Serveur");
    default:
        return QString();
    }
}

QString HomePage::title() const
{
    return pageTitle(m_currentIndex, m_settingsMissing);
}

QString HomePage::serverPageKey() const
{
    return QStringLiteral("server_") + QString::number(m_sendRequest ? m_sendRequest->id : 0);
}

QString HomePage::pageView(int index)
{
    static const QStringList views = {
        QStringLiteral("qrc:/qt/qml/Zentova/Photos/PhotoView.qml"),
        QStringLiteral("qrc:/qt/qml/Zentova/Settings/SettingsView.qml"),
        QStringLiteral("qrc:/qt/qml/Zentova/Tournees/TourneesView.qml"),
        QStringLiteral("qrc:/qt/qml/Zentova/Gallery/GalleryView.qml"),
        QStringLiteral("qrc:/qt/qml/Zentova/Server/ServerView.qml"),
    };
    if (index < 0 || index >= views.size())
        return QString();
    const QString &view = views[index];
    return QFile::exists(view.mid(3)) ? view : QString();
}

void HomePage::selectPage(int index)
{
    if (index < 0 || index >= kPageCount)
        index = PhotoIndex;
    m_visited.insert(index);
    m_currentIndex = index;
    Q_EMIT currentIndexChanged();
    Q_EMIT titleChanged();
}

void HomePage::activateEntry(int entry)
{
    const bool alwaysAllowed = entry == SettingsEntry || entry == SignOutEntry;
    if (m_settingsMissing && !alwaysAllowed) {
        Ui::instance().showSnackBar(this, kMissingSettingsMessage);
        return;
    }
    switch (entry) {
    case PhotoEntry:
        selectPage(PhotoIndex);
        break;
    case SettingsEntry:
        selectPage(SettingsIndex);
        break;
    case TourneesEntry:
        selectPage(TourneesIndex);
        break;
    case GalleryEntry:
        selectPage(GalleryIndex);
        break;
    case ServerEntry:
        selectPage(ServerIndex);
        break;
    case HelpEntry:
        Ui::instance().push(QUrl(kHelpView));
        break;
    case SignOutEntry:
        if (m_auth)
            m_auth->requestSignOut();
        break;
    default:
        break;
    }
}

void HomePage::checkRequiredSettings()
{
    PreferenceStore &prefs = AppContext::preferences();
    const auto text = [&prefs](const QString &key) { return prefs.getString(key).value_or(QString()).trimmed(); };
    m_settingsMissing
        = text(PrefKeys::initiales).isEmpty() || text(PrefKeys::region).isEmpty() || text(PrefKeys::apiUrl).isEmpty();
    m_settingsChecked = true;
    Q_EMIT settingsChanged();
    Q_EMIT titleChanged();
    if (m_settingsMissing)
        selectPage(SettingsIndex);
}

void HomePage::onSettingsSaved()
{
    checkRequiredSettings();
    if (!m_settingsMissing)
        selectPage(PhotoIndex);
}

void HomePage::_onSendRequest()
{
    const std::optional<SendRequest> request = SendRequestBus::instance().value();
    if (!request)
        return;
    Ui::instance().closeAllAboveFirst();
    m_sendRequest = request;
    Q_EMIT serverPageChanged();
    selectPage(ServerIndex);
}

QString HomePage::greetingFor(const std::optional<QString> &displayName)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString name = displayName.value_or(QString()).trimmed();
    if (name.isEmpty())
        return QStringLiteral("Connecté");
    return QStringLiteral("Bonjour, ") + name.split(blanks).constFirst();
}

void HomePage::refreshGreeting()
{
    _refreshGreeting();
}

QCoro::Task<> HomePage::_refreshGreeting()
{
    QPointer<HomePage> self(this);
    QPointer<AuthController> auth = m_auth;
    if (!auth)
        co_return;
    std::optional<QString> name;
    try {
        name = co_await auth->getDisplayName();
    } catch (const std::exception &) {
        name.reset();
    }
    if (!self)
        co_return;
    const QString greeting = greetingFor(name);
    if (greeting == m_greeting)
        co_return;
    m_greeting = greeting;
    Q_EMIT greetingChanged();
}
