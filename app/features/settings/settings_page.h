/*
 * Holds the state of the settings form and exposes it to QML as properties. QML creates the
 * object, sets its properties and then calls componentComplete, which starts the loading. Form
 * edits go through setters or straight into MEMBER fields and share the formChanged signal, while
 * lenses, profile, cleanup label and busy flag have signals of their own. Nothing typed reaches
 * the preferences before savePrefs.
 */
#pragma once

#include "app/shell/frame_timings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AuthController;

// The settings screen: every preference on screen, stored together by "Enregistrer"; the directory profile,
// the lenses to choose from and the cleanup of sent photos on demand.
class SettingsPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

    Q_PROPERTY(QString initialsText MEMBER m_initialsText NOTIFY formChanged)
    Q_PROPERTY(int regionIndex READ regionIndex WRITE setRegionIndex NOTIFY formChanged)
    Q_PROPERTY(int imageSizeIndex READ imageSizeIndex WRITE setImageSizeIndex NOTIFY formChanged)
    Q_PROPERTY(bool cleanupEnabled READ cleanupEnabled WRITE setCleanupEnabled NOTIFY formChanged)
    Q_PROPERTY(int cleanupDays READ cleanupDays NOTIFY formChanged)
    Q_PROPERTY(int retentionIndex READ retentionIndex NOTIFY formChanged)
    Q_PROPERTY(QString customDaysText READ customDaysText WRITE setCustomDaysText NOTIFY formChanged)
    Q_PROPERTY(bool customDaysVisible READ customDaysVisible NOTIFY formChanged)
    Q_PROPERTY(bool orientationLock MEMBER m_orientationLock NOTIFY formChanged)
    Q_PROPERTY(bool plateScanner MEMBER m_plateScanner NOTIFY formChanged)
    Q_PROPERTY(bool gps MEMBER m_gps NOTIFY formChanged)
    Q_PROPERTY(bool watermark MEMBER m_watermark NOTIFY formChanged)
    Q_PROPERTY(QStringList lensLabels READ lensLabels NOTIFY lensesChanged)
    Q_PROPERTY(int selectedLens MEMBER m_selectedLens NOTIFY lensesChanged)
    Q_PROPERTY(QString apiUrlText MEMBER m_apiUrlText NOTIFY formChanged)
    Q_PROPERTY(QString nextCleanupLabel READ nextCleanupLabel NOTIFY nextCleanupLabelChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
    Q_PROPERTY(QString profileEmail READ profileEmail NOTIFY profileChanged)
    Q_PROPERTY(QString profileJobTitle READ profileJobTitle NOTIFY profileChanged)
    Q_PROPERTY(bool cleaning READ cleaning NOTIFY cleaningChanged)
    Q_PROPERTY(QStringList regionLabels READ regionLabels CONSTANT)
    Q_PROPERTY(QStringList imageSizeLabels READ imageSizeLabels CONSTANT)
    Q_PROPERTY(QStringList retentionLabels READ retentionLabels CONSTANT)

public:
    // A marker held in m_cleanupDays, never a real number of days: custom was chosen but no number
    // taken yet. savePrefs replaces it before storing.
    static constexpr int kCustomDays = -1;
    static constexpr qint64 kRedrawEveryMs = 400;

    explicit SettingsPage(QObject *parent = nullptr);
    ~SettingsPage() override;

    void classBegin() override { }
    // Loading waits for this call because QML has by then assigned the initial properties, among
    // them `auth`, which the profile load needs.
    void componentComplete() override { start(); }
    // The three loads: stored values (at once), lenses (at once), profile (in the background).
    void start();

    // Typed as QObject because AuthController is only declared here; the conversion both ways is
    // done in the source file, where the class is complete.
    QObject *auth() const;
    void setAuth(QObject *auth);
    // The frame timings hold the window, so the page keeps no second copy that could differ.
    QQuickWindow *window() const { return m_frames.window(); }
    void setWindow(QQuickWindow *window);

    QString initialsText() const { return m_initialsText; }
    QString regionCode() const { return m_regionCode; }
    int regionIndex() const;
    void setRegionIndex(int index);
    QString imageSizeCode() const { return m_imageSizeCode; }
    int imageSizeIndex() const;
    void setImageSizeIndex(int index);
    bool cleanupEnabled() const { return m_cleanupEnabled; }
    void setCleanupEnabled(bool enabled);
    // May return kCustomDays; callers that need a real count have to allow for it.
    int cleanupDays() const { return m_cleanupDays; }
    int retentionIndex() const;
    // 0: 30 days, 1: 60 days, 2: "Personnalisé". Ignored while cleanup is disabled.
    Q_INVOKABLE void chooseRetention(int index);
    QString customDaysText() const { return m_customDaysText; }
    void setCustomDaysText(const QString &text);
    // Disabling cleanup hides the field without ending the custom choice, so enabling it again
    // brings the field back.
    bool customDaysVisible() const { return m_cleanupEnabled && m_customEditing; }
    QStringList lensLabels() const;
    int lensCount() const { return m_lensCount; }
    int selectedLens() const { return m_selectedLens; }
    QString apiUrlText() const { return m_apiUrlText; }
    // Empty when no valid last run is known.
    std::optional<QDateTime> nextCleanup() const { return m_nextCleanup; }
    QString nextCleanupLabel() const;
    QString profileName() const { return m_profileName; }
    QString profileEmail() const { return m_profileEmail; }
    QString profileJobTitle() const { return m_profileJobTitle; }
    bool cleaning() const { return m_cleaning; }
    static QStringList regionLabels();
    static QStringList imageSizeLabels();
    static QStringList retentionLabels();

    static QString _lensLabel(int index, int count);
    // Static, with the time passed in, so the wording depends on the arguments alone.
    static QString _nextCleanupLabel(int cleanupDays, const std::optional<QDateTime> &nextCleanup, const QDateTime &now);

    // "Enregistrer".
    Q_INVOKABLE void savePrefs();
    // "Nettoyer maintenant".
    Q_INVOKABLE void runCleanupNow();
    // Await this one to know when the cleanup has ended; runCleanupNow starts it and returns
    // without waiting for the end.
    QCoro::Task<> _runCleanupNow();
    // The directory profile; the tests await it.
    QCoro::Task<> _loadProfile();
    // Where the profile is read (a build setting; tests point it at their own server).
    void setProfileUrl(const QUrl &url) { m_profileUrl = url; }

    // Frames drawn: the next cleanup label is recomputed at most every 400 ms.
    void onFramesReported(const QDateTime &now);

Q_SIGNALS:
    void authChanged();
    void windowChanged();
    // Shared by the whole form: one emission makes QML read all the properties bound to it again,
    // so a setter that affects several of them needs to emit it only once.
    void formChanged();
    void lensesChanged();
    // Also emitted as time passes, with no change of data, because the label counts down.
    void nextCleanupLabelChanged();
    void profileChanged();
    void cleaningChanged();
    // After every save: the home screen checks the required settings again.
    void settingsSaved();

private:
    void _loadStored();
    void _loadLenses();

    // Not owned; becomes null by itself if the controller is destroyed first.
    QPointer<AuthController> m_auth;
    FrameTimings m_frames;
    // Starts at the epoch so that the first frame report refreshes the label at once.
    QDateTime m_lastRedraw = QDateTime::fromMSecsSinceEpoch(0);
    QUrl m_profileUrl;
    // Set by the first start and never reset.
    bool m_started = false;

    // Written directly by QML through the MEMBER property, and trimmed only when saved.
    QString m_initialsText;
    QString m_regionCode;    // empty: none chosen
    QString m_imageSizeCode; // empty: none chosen
    bool m_cleanupEnabled = true;
    // A number of days or kCustomDays; the retention choice shown is derived from it.
    int m_cleanupDays = 30;
    // The raw text of the field, kept apart from the count because it may be empty or unreadable
    // while being typed.
    QString m_customDaysText;
    // Kept apart from the count so that the field stays open when the typed number happens to be
    // 30 or 60.
    bool m_customEditing = false;
    bool m_orientationLock = true;
    bool m_plateScanner = false;
    bool m_gps = true;
    bool m_watermark = true;
    int m_lensCount = 0;
    // An index into lensLabels, stored as the preferred back camera; 0 also when there is no lens.
    int m_selectedLens = 0;
    QString m_apiUrlText;
    // The last known cleanup plus 24 hours.
    std::optional<QDateTime> m_nextCleanup;
    QString m_profileName;
    QString m_profileEmail;
    QString m_profileJobTitle;
    // True from the start of a manual cleanup until it ends, whether it succeeds or fails.
    bool m_cleaning = false;
};
