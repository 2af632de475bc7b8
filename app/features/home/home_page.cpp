/*
 * Decides which main page is current and what the drawer offers. One static table describes the
 * entries, and the titles, icons, views and drawer actions are looked up in it. Page changes made
 * here go through selectPage(), whether they come from the drawer, from the check of required
 * settings or from a send request posted on the bus. The greeting is separate: a coroutine asks
 * the session controller for a name and updates the text when it arrives.
 */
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
    // Delayed until the event loop runs, because signals emitted inside the constructor would come
    // before the view could connect to them.
    QTimer::singleShot(0, this, &HomePage::checkRequiredSettings);
}

HomePage::~HomePage() = default;

QObject *HomePage::auth() const
{
    return m_auth;
}

void HomePage::setAuth(QObject *auth)
{
    // Null, or an object of another type, gives a null controller and so detaches the current one.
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
    // One bit per page index: with pages 0 and 3 visited the mask is 1 + 8 = 9.
    for (int index : m_visited)
        mask |= 1 << index;
    return mask;
}

const QList<HomePage::EntryRow> &HomePage::entryTable()
{
    static const QString views = QStringLiteral("qrc:/qt/qml/Zentova/");
    // Built on first use and kept until the program ends, so the row pointers returned by
    // entryRow() and pageRow() stay valid. Rows follow the drawer's order, not the page numbers:
    // the second row is page 2. Look rows up by their fields, not by position.
    static const QList<EntryRow> table = {
        {PhotoEntry, PhotoIndex, QStringLiteral("Prendre une photo"), {}, {}, QStringLiteral("camera"),
            views + QStringLiteral("Photos/PhotoView.qml"), QStringLiteral("photoEntry")},
        {TourneesEntry, TourneesIndex, QStringLiteral("Tournées"), {}, {}, QStringLiteral("route"),
            views + QStringLiteral("Tournees/TourneesView.qml"), QStringLiteral("tourneesEntry")},
        {SettingsEntry, SettingsIndex, QStringLiteral("Paramètres"), QStringLiteral("Paramètres (obligatoires)"), {},
            QStringLiteral("settings"), views + QStringLiteral("Settings/SettingsView.qml"),
            QStringLiteral("settingsEntry")},
        {GalleryEntry, GalleryIndex, QStringLiteral("Galerie"), {}, {}, QStringLiteral("library"),
            views + QStringLiteral("Gallery/GalleryView.qml"), QStringLiteral("galleryEntry")},
        {ServerEntry, ServerIndex, QStringLiteral("Serveur"), {}, QStringLiteral("Envois au serveur"),
            QStringLiteral("upload"), views + QStringLiteral("Server/ServerView.qml"), QStringLiteral("serverEntry")},
        {HelpEntry, -1, QStringLiteral("Aide"), {}, {}, QStringLiteral("help"), kHelpView, QStringLiteral("helpEntry")},
        {SignOutEntry, -1, QStringLiteral("Déconnexion"), {}, {}, QStringLiteral("logout"), {},
            QStringLiteral("signOutEntry"), true, true},
    };
    return table;
}

const HomePage::EntryRow *HomePage::entryRow(int entry)
{
    for (const EntryRow &row : entryTable())
        if (row.entry == entry)
            return &row;
    return nullptr;
}

const HomePage::EntryRow *HomePage::pageRow(int index)
{
    // Help and sign-out carry -1 as their page, so without this test an index of -1 would match
    // the help row.
    if (index < 0)
        return nullptr;
    for (const EntryRow &row : entryTable())
        if (row.page == index)
            return &row;
    return nullptr;
}

QString HomePage::pageTitle(int index, bool settingsMissing)
{
    const EntryRow *row = pageRow(index);
    if (!row)
        return QString();
    // With settings missing, page 1 reads "Paramètres (obligatoires)"; rows without a second title
    // keep their usual one.
    return settingsMissing && !row->missingTitle.isEmpty() ? row->missingTitle : row->title;
}

QString HomePage::pageIcon(int index)
{
    const EntryRow *row = pageRow(index);
    return row ? row->icon : QString();
}

QVariantList HomePage::entries()
{
    QVariantList list;
    for (const EntryRow &row : entryTable())
        list.append(QVariantMap{{QStringLiteral("entry"), int(row.entry)}, {QStringLiteral("page"), row.page},
            {QStringLiteral("label"), row.label.isEmpty() ? row.title : row.label},
            {QStringLiteral("icon"), row.icon}, {QStringLiteral("name"), row.name},
            {QStringLiteral("danger"), row.danger}, {QStringLiteral("separatorBefore"), row.separatorBefore}});
    return list;
}

QString HomePage::title() const
{
    return pageTitle(m_currentIndex, m_settingsMissing);
}

QString HomePage::serverPageKey() const
{
    // The number is 0 until a first request arrives, then the request's id, so a request with a
    // new id gives a new key.
    return QStringLiteral("server_") + QString::number(m_sendRequest ? m_sendRequest->id : 0);
}

QString HomePage::pageView(int index)
{
    const EntryRow *row = pageRow(index);
    if (!row)
        return QString();
    // QFile knows resources by ":/..." and not "qrc:/...", so the first three characters are cut
    // for the test. The full address is what the view receives.
    return QFile::exists(row->view.mid(3)) ? row->view : QString();
}

void HomePage::selectPage(int index)
{
    if (index < 0 || index >= kPageCount)
        index = PhotoIndex;
    // Marked as visited before the signal, because visitedMask is notified by currentIndexChanged
    // too and would otherwise be read without the new page.
    m_visited.insert(index);
    m_currentIndex = index;
    Q_EMIT currentIndexChanged();
    Q_EMIT titleChanged();
}

void HomePage::activateEntry(int entry)
{
    // Settings must stay reachable to complete them, and signing out needs none of them.
    const bool alwaysAllowed = entry == SettingsEntry || entry == SignOutEntry;
    if (m_settingsMissing && !alwaysAllowed) {
        Ui::instance().showSnackBar(this, kMissingSettingsMessage);
        return;
    }
    const EntryRow *row = entryRow(entry);
    if (!row)
        return;
    // Entries with a page switch to it; help is pushed as a screen over the home screen instead.
    if (row->page >= 0) {
        selectPage(row->page);
    } else if (entry == HelpEntry) {
        Ui::instance().push(QUrl(row->view));
    } else if (entry == SignOutEntry) {
        if (m_auth)
            m_auth->requestSignOut();
    }
}

void HomePage::checkRequiredSettings()
{
    PreferenceStore &prefs = AppContext::preferences();
    // An absent key and a value of blanks both end up empty, and so both count as missing.
    const auto text = [&prefs](const QString &key) { return prefs.getString(key).value_or(QString()).trimmed(); };
    m_settingsMissing
        = text(PrefKeys::initiales).isEmpty() || text(PrefKeys::region).isEmpty() || text(PrefKeys::apiUrl).isEmpty();
    // Both flags are set before settingsChanged, which notifies them together.
    m_settingsChecked = true;
    Q_EMIT settingsChanged();
    Q_EMIT titleChanged();
    // A complete result leaves the current page alone; moving on is left to onSettingsSaved().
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
    // Screens stacked over the home screen are closed first, as they would hide the server page.
    Ui::instance().closeAllAboveFirst();
    // Stored before serverPageChanged, since the key, dossier and opened-by-request properties
    // read it.
    m_sendRequest = request;
    Q_EMIT serverPageChanged();
    selectPage(ServerIndex);
}

QString HomePage::greetingFor(const std::optional<QString> &displayName)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Trimmed before splitting, so the first piece cannot be empty: "  A  B " gives "Bonjour, A".
    const QString name = displayName.value_or(QString()).trimmed();
    if (name.isEmpty())
        return QStringLiteral("Connecté");
    return QStringLiteral("Bonjour, ") + name.split(blanks).constFirst();
}

void HomePage::refreshGreeting()
{
    // The returned task is not awaited; the coroutine carries on by itself and reports through
    // greetingChanged.
    _refreshGreeting();
}

QCoro::Task<> HomePage::_refreshGreeting()
{
    // The page may be destroyed while the coroutine waits for the name. This guard lives in the
    // coroutine, not in the page, and is tested before any member is touched again.
    QPointer<HomePage> self(this);
    QPointer<AuthController> auth = m_auth;
    if (!auth)
        co_return;
    std::optional<QString> name;
    try {
        name = co_await auth->getDisplayName();
    } catch (const std::exception &) {
        // A failed request counts as having no name, which greetingFor() turns into "Connecté".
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
