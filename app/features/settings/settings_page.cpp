/*
 * Fills the settings form from the preference store, takes the edits made in QML and writes them
 * back together when savePrefs runs; until then an edit lives in the page's members alone. Stored
 * values and lenses are read synchronously, while the profile and the manual cleanup run as
 * coroutines that may outlive the page, so both hold a QPointer to it and test it after waiting.
 * The cleanup label is computed on each read from the day count, the due time and the clock, so
 * code that changes one of these emits nextCleanupLabelChanged.
 */
#include "app/features/settings/settings_page.h"

#include "app/controllers/auth_controller.h"
#include "app/services/api_defaults.h"
#include "app/services/app_context.h"
#include "app/services/background_upload_service.h"
#include "app/services/http/http_agent.h"
#include "app/services/preference_keys.h"
#include "app/services/settings_bus.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/time_format.h"
#include "build_settings.h"
#include "platform/camera.h"
#include "platform/preference_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// The bounds for a custom day count that savePrefs has to parse from the text: "0" becomes 1.
constexpr int kMinDays = 1;
constexpr int kMaxDays = 3650;
// Used when no retention is stored, when savePrefs cannot read the custom text as a number, and in
// the label for a day count below 1.
constexpr int kDefaultDays = 30;

// Returns the position of the first entry whose code matches exactly, or -1. The index getters
// hand that -1 on to QML, so a code unknown to the table shows as no selection.
template <typename Table> int indexOfCode(const Table &table, const QString &code)
{
    for (qsizetype i = 0; i < table.size(); ++i)
        if (table[i].code == code)
            return int(i);
    return -1;
}

} // namespace

SettingsPage::SettingsPage(QObject *parent)
    : QObject(parent)
    , m_profileUrl(QString::fromUtf8(BuildSettings::kProfileMeUrl))
{
    // The frame reports serve only as a clock tick here: their content is ignored, and
    // onFramesReported decides whether enough time has passed.
    connect(&m_frames, &FrameTimings::reported, this,
        [this](const QList<FrameTiming> &) { onFramesReported(QDateTime::currentDateTime()); });
}

SettingsPage::~SettingsPage() = default;

QObject *SettingsPage::auth() const
{
    return m_auth;
}

void SettingsPage::setAuth(QObject *auth)
{
    // The cast gives null for a null pointer or an object of another type, so either one clears
    // the controller. Setting a controller does not load the profile; it has to be in place before
    // start runs.
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
}

void SettingsPage::setWindow(QQuickWindow *window)
{
    if (window == m_frames.window())
        return;
    m_frames.setWindow(window);
    Q_EMIT windowChanged();
}

// Runs once per page: a second call would overwrite unsaved edits with the stored values.
void SettingsPage::start()
{
    if (m_started)
        return;
    m_started = true;
    _loadStored();
    _loadLenses();
    _loadProfile();
}

// Writes the members directly instead of going through the setters, then announces the form once,
// so QML never sees a half-loaded form.
void SettingsPage::_loadStored()
{
    PreferenceStore &prefs = AppContext::preferences();
    m_initialsText = prefs.getString(PrefKeys::initiales).value_or(QString());
    m_regionCode = prefs.getString(PrefKeys::region).value_or(QString());
    m_imageSizeCode = prefs.getString(PrefKeys::imageResize).value_or(QStringLiteral("original"));
    m_cleanupEnabled = prefs.getBool(PrefKeys::cleanupEnabled).value_or(true);
    m_cleanupDays = int(prefs.getInt(PrefKeys::cleanupDays).value_or(kDefaultDays));
    // A stored count other than the two fixed choices also fills the custom field: 45 gives the
    // text "45", while 30 or 60 leaves it empty.
    if (m_cleanupDays != 30 && m_cleanupDays != 60)
        m_customDaysText = QString::number(m_cleanupDays);
    m_orientationLock = prefs.getBool(PrefKeys::orientationLock).value_or(true);
    m_plateScanner = prefs.getBool(PrefKeys::enablePlateScanner).value_or(false);
    m_gps = prefs.getBool(PrefKeys::enableGps).value_or(true);
    m_watermark = prefs.getBool(PrefKeys::enableWatermark).value_or(true);
    const QString apiUrl = prefs.getString(PrefKeys::apiUrl).value_or(QString()).trimmed();
    // A missing or blank stored address shows the default one instead.
    m_apiUrlText = apiUrl.isEmpty() ? ApiDefaults::baseUrl().trimmed() : apiUrl;
    // Without a recorded run, or with a date that does not parse, the due time stays empty and the
    // label says "inconnu".
    m_nextCleanup.reset();
    if (const std::optional<QString> lastRun = prefs.getString(PrefKeys::cleanupLastRun)) {
        const QDateTime last = TimeFormat::parseIso8601Local(*lastRun);
        if (last.isValid())
            m_nextCleanup = last.addSecs(24 * 3600);
    }
    Q_EMIT formChanged();
    Q_EMIT nextCleanupLabelChanged();
}

// A missing camera provider or a failing camera query ends with zero lenses and an empty list, and
// the rest of the screen still loads.
void SettingsPage::_loadLenses()
{
    m_lensCount = 0;
    try {
        if (CameraProvider *cameras = AppContext::platform().cameras) {
            const QList<CameraDescription> all = cameras->availableCameras();
            // The back lenses are counted when there are some; otherwise all cameras are. Two back
            // cameras and one front camera give 2, a lone front camera gives 1.
            const auto back = std::count_if(all.cbegin(), all.cend(),
                [](const CameraDescription &camera) { return camera.lensDirection == LensDirection::back; });
            m_lensCount = int(back > 0 ? back : all.size());
        }
    } catch (const std::exception &) {
        m_lensCount = 0;
    }
    const qint64 preferred = AppContext::preferences().getInt(PrefKeys::preferredBackCamera).value_or(0);
    // The stored lens may no longer exist, so it is clamped: 5 with three lenses becomes 2. The
    // zero case is kept apart because std::clamp needs an upper bound that is not below the lower
    // one.
    m_selectedLens = m_lensCount > 0 ? int(std::clamp<qint64>(preferred, 0, m_lensCount - 1)) : 0;
    Q_EMIT lensesChanged();
}

// start drops the returned task: QCoro runs the body at once up to its first wait and resumes it
// later by itself. Nobody would see an exception there, so the whole body sits inside the try
// block.
QCoro::Task<> SettingsPage::_loadProfile()
{
    QPointer<SettingsPage> self(this);
    try {
        if (!m_auth)
            co_return;
        const std::optional<QString> token = co_await m_auth->getAccessToken();
        // The page may have been destroyed during the wait, so `self` is tested before any member
        // is used. A missing or empty token ends the load quietly.
        if (!self || !token || token->isEmpty())
            co_return;
        const QUrl url = HttpUrl::build(m_profileUrl, {},
            {{QStringLiteral("$select"), QStringLiteral("displayName,mail,userPrincipalName,jobTitle")}});
        const HttpResponse response = co_await HttpAgent::send(HttpRequest::get(url, *token));
        if (!self || response.statusCode != 200)
            co_return;
        const QJsonObject profile = QJsonDocument::fromJson(response.body).object();
        const auto text = [&profile](const char *key) {
            const QJsonValue value = profile.value(QLatin1String(key));
            return value.isString() ? value.toString() : QString();
        };
        m_profileName = text("displayName");
        // The principal name replaces the mail only when "mail" is absent or null; an empty string
        // is kept as it is.
        m_profileEmail = profile.contains(QStringLiteral("mail")) && !profile.value(QStringLiteral("mail")).isNull()
            ? text("mail")
            : text("userPrincipalName");
        m_profileJobTitle = text("jobTitle");
        Q_EMIT profileChanged();
    } catch (const std::exception &) {
        // No profile card: the profile is a courtesy.
    }
}

int SettingsPage::regionIndex() const
{
    return indexOfCode(PrefTables::regions, m_regionCode);
}

// An index outside the table is ignored, so a -1 coming back from QML does not erase a stored code
// that the table does not know.
void SettingsPage::setRegionIndex(int index)
{
    if (index < 0 || index >= PrefTables::regions.size() || index == regionIndex())
        return;
    m_regionCode = PrefTables::regions[index].code;
    Q_EMIT formChanged();
}

int SettingsPage::imageSizeIndex() const
{
    return indexOfCode(PrefTables::imageSizes, m_imageSizeCode);
}

void SettingsPage::setImageSizeIndex(int index)
{
    if (index < 0 || index >= PrefTables::imageSizes.size() || index == imageSizeIndex())
        return;
    m_imageSizeCode = PrefTables::imageSizes[index].code;
    Q_EMIT formChanged();
}

// formChanged is needed for customDaysVisible too, which depends on this flag.
void SettingsPage::setCleanupEnabled(bool enabled)
{
    if (enabled == m_cleanupEnabled)
        return;
    m_cleanupEnabled = enabled;
    Q_EMIT formChanged();
    Q_EMIT nextCleanupLabelChanged();
}

// Everything but 30 and 60 counts as the custom choice, including the kCustomDays marker.
int SettingsPage::retentionIndex() const
{
    return m_cleanupDays == 30 ? 0 : m_cleanupDays == 60 ? 1 : 2;
}

void SettingsPage::chooseRetention(int index)
{
    if (!m_cleanupEnabled || index < 0 || index > 2)
        return;
    if (index == 2) {
        // The marker means that no number has been taken yet. The text is left alone, so "45"
        // already in the field is still what savePrefs parses.
        m_cleanupDays = kCustomDays;
        m_customEditing = true;
    } else {
        m_cleanupDays = index == 0 ? 30 : 60;
        m_customDaysText.clear();
        m_customEditing = false;
    }
    Q_EMIT formChanged();
    Q_EMIT nextCleanupLabelChanged();
}

// The equality test also ends the echo when QML writes back a text it has just been given. Typing
// "45" sets the count to 4, then to 45; text that is not a positive number leaves the count
// unchanged.
void SettingsPage::setCustomDaysText(const QString &text)
{
    if (text == m_customDaysText)
        return;
    m_customDaysText = text;
    // A number is taken at once. The field stays open while the expert types (a longer number begins
    // with a shorter one); choosing 30 or 60 closes it.
    bool ok = false;
    const int days = text.toInt(&ok);
    if (ok && days > 0)
        m_cleanupDays = days;
    Q_EMIT formChanged();
    Q_EMIT nextCleanupLabelChanged();
}

QStringList SettingsPage::lensLabels() const
{
    QStringList labels;
    for (int i = 0; i < m_lensCount; ++i)
        labels.append(_lensLabel(i, m_lensCount));
    return labels;
}

// Labels follow the position and the number of lenses, not anything read from the camera. With
// four lenses the first three get names and the last is "Objectif 4"; a single lens is "Objectif
// 1".
QString SettingsPage::_lensLabel(int index, int count)
{
    if (count > 2 && index <= 2)
        return QStringList{QStringLiteral("Grand-angle"), QStringLiteral("Standard"), QStringLiteral("Zoom")}[index];
    if (count == 2 && index <= 1)
        return index == 0 ? QStringLiteral("Grand-angle") : QStringLiteral("Standard");
    return QStringLiteral("Objectif ") + QString::number(index + 1);
}

QString SettingsPage::nextCleanupLabel() const
{
    return _nextCleanupLabel(m_cleanupDays, m_nextCleanup, QDateTime::currentDateTime());
}

QString SettingsPage::_nextCleanupLabel(
    int cleanupDays, const std::optional<QDateTime> &nextCleanup, const QDateTime &now)
{
    // Covers the kCustomDays marker, which would otherwise read as "-1 jour".
    const int days = cleanupDays < 1 ? kDefaultDays : cleanupDays;
    const QString tail = QStringLiteral("photos de plus de ") + QString::number(days) + QStringLiteral(" jour")
        + (days >= 2 ? QStringLiteral("s") : QString());
    if (!nextCleanup)
        return QStringLiteral("Prochain nettoyage : inconnu · ") + tail;
    // Negative once the due time has passed; exactly zero still counts as ahead and gives "0 min".
    const qint64 seconds = now.secsTo(*nextCleanup);
    if (seconds < 0)
        return QStringLiteral("Prochain nettoyage : imminent · ") + tail;
    // Both divisions drop the remainder: 2700 seconds give "45 min", and 3900 give 1 hour and 5
    // minutes, padded to "1h05".
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    if (hours < 1)
        return QStringLiteral("Prochain nettoyage dans ") + QString::number(minutes) + QStringLiteral(" min · ") + tail;
    return QStringLiteral("Prochain nettoyage dans ") + QString::number(hours) + QStringLiteral("h")
        + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QStringLiteral(" · ") + tail;
}

// Keeps the table's order, because the position of a label is the index that setRegionIndex takes.
QStringList SettingsPage::regionLabels()
{
    QStringList labels;
    for (const LabeledCode &entry : PrefTables::regions)
        labels.append(entry.label);
    return labels;
}

QStringList SettingsPage::imageSizeLabels()
{
    QStringList labels;
    for (const LabeledCode &entry : PrefTables::imageSizes)
        labels.append(entry.label);
    return labels;
}

// The positions must agree with chooseRetention, where 0 is 30 days, 1 is 60 and 2 is custom.
QStringList SettingsPage::retentionLabels()
{
    QStringList labels;
    for (const PrefTables::RetentionChoice &entry : PrefTables::retention)
        labels.append(entry.label);
    return labels;
}

void SettingsPage::savePrefs()
{
    PreferenceStore &prefs = AppContext::preferences();
    int days = m_cleanupDays;
    // Still the marker when custom was chosen and no positive number typed since. An empty or
    // unreadable text then stores 30 days.
    if (days == kCustomDays) {
        bool ok = false;
        days = m_customDaysText.trimmed().toInt(&ok);
        days = qBound(kMinDays, ok ? days : kDefaultDays, kMaxDays);
    }
    // A blank address removes the key, so the next load shows the default again. An empty region
    // or image size code is skipped instead, leaving its stored value untouched, and does not
    // count as a refusal.
    const QString apiUrl = m_apiUrlText.trimmed();
    // The writes stop at the first one refused (a full disk): the expert sees it, and nothing is
    // announced as saved.
    const bool saved = prefs.setString(PrefKeys::initiales, m_initialsText.trimmed())
        && (m_regionCode.isEmpty() || prefs.setString(PrefKeys::region, m_regionCode))
        && (m_imageSizeCode.isEmpty() || prefs.setString(PrefKeys::imageResize, m_imageSizeCode))
        && prefs.setBool(PrefKeys::cleanupEnabled, m_cleanupEnabled)
        && prefs.setInt(PrefKeys::cleanupDays, days)
        && prefs.setBool(PrefKeys::orientationLock, m_orientationLock)
        && prefs.setBool(PrefKeys::enablePlateScanner, m_plateScanner)
        && prefs.setBool(PrefKeys::enableGps, m_gps) && prefs.setBool(PrefKeys::enableWatermark, m_watermark)
        && prefs.setInt(PrefKeys::preferredBackCamera, m_selectedLens)
        && (apiUrl.isEmpty() ? prefs.remove(PrefKeys::apiUrl) : prefs.setString(PrefKeys::apiUrl, apiUrl));
    if (!saved) {
        Ui::instance().showSnackBar(this, QStringLiteral("Erreur: Enregistrement des paramètres impossible"));
        return;
    }
    // Comes after the last write, so that whoever reacts by reading the preferences finds the new
    // values.
    SettingsBus::instance().bumpSettingsRevision();
    Ui::instance().showSnackBar(this, QStringLiteral("Paramètres enregistrés"));
    Q_EMIT settingsSaved();
}

void SettingsPage::runCleanupNow()
{
    _runCleanupNow();
}

// The failure is kept in a variable and shown after the try block, so success and failure share
// the same page test and the same reset of the busy flag.
QCoro::Task<> SettingsPage::_runCleanupNow()
{
    QPointer<SettingsPage> self(this);
    m_cleaning = true;
    Q_EMIT cleaningChanged();
    int deleted = 0;
    std::optional<QString> failure;
    try {
        deleted = co_await BackgroundUploadService::cleanupSentIfEnabled();
    } catch (const AppException &e) {
        // An AppException brings its own text; other exceptions get the "Exception: " prefix.
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_cleaning = false;
    Q_EMIT cleaningChanged();
    if (failure) {
        Ui::instance().showSnackBar(this, QStringLiteral("Erreur: ") + *failure);
        co_return;
    }
    // Reached only after a cleanup that did not throw; a failed one leaves the due time as it was.
    m_nextCleanup = QDateTime::currentDateTime().addSecs(24 * 3600);
    Q_EMIT nextCleanupLabelChanged();
    Ui::instance().showSnackBar(
        this, QStringLiteral("Nettoyage termine: ") + QString::number(deleted) + QStringLiteral(" fichiers supprimes."));
}

// Lets a report through when 400 ms or more have passed since the last one let through: after one
// at 0 ms, a report at 399 is dropped and one at 400 refreshes the label.
void SettingsPage::onFramesReported(const QDateTime &now)
{
    if (m_lastRedraw.msecsTo(now) < kRedrawEveryMs)
        return;
    m_lastRedraw = now;
    Q_EMIT nextCleanupLabelChanged();
}
