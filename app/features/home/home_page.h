#pragma once

#include "app/services/send_request_bus.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AuthController;

// The home screen: the main pages behind a drawer, kept alive once visited; the required-settings check
// that holds the expert on the settings page; the send requests that open the server page.
class HomePage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int visitedMask READ visitedMask NOTIFY currentIndexChanged)
    Q_PROPERTY(bool settingsMissing READ settingsMissing NOTIFY settingsChanged)
    Q_PROPERTY(bool settingsChecked READ settingsChecked NOTIFY settingsChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY greetingChanged)
    Q_PROPERTY(QString serverPageKey READ serverPageKey NOTIFY serverPageChanged)
    Q_PROPERTY(QString serverDossier READ serverDossier NOTIFY serverPageChanged)
    Q_PROPERTY(bool serverOpenedByRequest READ serverOpenedByRequest NOTIFY serverPageChanged)
    Q_PROPERTY(QVariantList entries READ entries CONSTANT)

public:
    enum Page { PhotoIndex = 0, SettingsIndex = 1, TourneesIndex = 2, GalleryIndex = 3, ServerIndex = 4 };
    Q_ENUM(Page)
    // The drawer's entries.
    enum Entry { PhotoEntry, SettingsEntry, TourneesEntry, GalleryEntry, ServerEntry, HelpEntry, SignOutEntry };
    Q_ENUM(Entry)

    // A drawer entry; the home screen's pages are those with a page index.
    struct EntryRow {
        Entry entry;
        int page; // -1: not one of the pages behind the drawer
        QString title; // the top bar's title, and the entry's text unless `label` is given
        QString missingTitle; // the title while required settings are missing, when it differs
        QString label;
        QString icon; // an AppIcon name
        QString view; // the screen's view; a page without a view in this build shows a placeholder
        QString name; // the entry's object name
        bool danger = false;
        bool separatorBefore = false;
    };
    // Every entry of the drawer, in its order.
    static const QList<EntryRow> &entryTable();
    static const EntryRow *entryRow(int entry);
    static const EntryRow *pageRow(int index);

    static constexpr int kPageCount = 5;
    static inline const QString kMissingSettingsMessage = QStringLiteral("Veuillez d'abord compléter les paramètres.");
    static inline const QString kHelpView = QStringLiteral("qrc:/qt/qml/Zentova/Help/HelpView.qml");

    // Attaches the send-request listener and schedules the first settings check.
    explicit HomePage(QObject *parent = nullptr);
    ~HomePage() override;

    QObject *auth() const;
    void setAuth(QObject *auth);

    int currentIndex() const { return m_currentIndex; }
    int visitedMask() const;
    Q_INVOKABLE bool isVisited(int index) const { return m_visited.contains(index); }
    bool settingsMissing() const { return m_settingsMissing; }
    bool settingsChecked() const { return m_settingsChecked; }
    QString title() const;
    Q_INVOKABLE static QString pageTitle(int index, bool settingsMissing);
    QString greeting() const { return m_greeting; }
    std::optional<SendRequest> sendRequest() const { return m_sendRequest; }
    QString serverPageKey() const;
    QString serverDossier() const { return m_sendRequest ? m_sendRequest->dossier : QString(); }
    bool serverOpenedByRequest() const { return m_sendRequest.has_value(); }

    // The view of a page, when that page's screen is part of this build; empty otherwise.
    Q_INVOKABLE static QString pageView(int index);
    Q_INVOKABLE static QString pageIcon(int index);
    // The drawer's entries for the view: entry, page, label, icon, name, danger, separatorBefore.
    static QVariantList entries();

    Q_INVOKABLE void selectPage(int index);
    // A drawer entry was chosen (the view closes the drawer first).
    Q_INVOKABLE void activateEntry(int entry);
    // The settings page saved: check again, and go to the photo page once complete.
    Q_INVOKABLE void onSettingsSaved();
    void checkRequiredSettings();

    // "Bonjour, " + the first word of the name, or "Connecté".
    static QString greetingFor(const std::optional<QString> &displayName);
    // Asks the session controller for the name again (each time the drawer is drawn).
    Q_INVOKABLE void refreshGreeting();
    QCoro::Task<> _refreshGreeting();

Q_SIGNALS:
    void authChanged();
    void currentIndexChanged();
    void settingsChanged();
    void titleChanged();
    void greetingChanged();
    void serverPageChanged();

private:
    void _onSendRequest();

    QPointer<AuthController> m_auth;
    int m_currentIndex = PhotoIndex;
    QSet<int> m_visited{PhotoIndex};
    bool m_settingsMissing = false;
    bool m_settingsChecked = false;
    std::optional<SendRequest> m_sendRequest;
    QString m_greeting = QStringLiteral("Connecté");
};
