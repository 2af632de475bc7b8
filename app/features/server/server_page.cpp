/*
 * Drives the server screen: it reads the settings, lists the dossiers with their ticks, and takes
 * the ticked ones through checks, confirmation and an upload run. The run reports through signals
 * into the log, and its counters are read through m_run, which stays set after the run ends.
 * m_starting covers the checks and m_busy the run itself; together they keep a second run from
 * starting. The coroutines may resume after the page is gone, so they test a QPointer to it after
 * a wait before touching members.
 */
#include "app/features/server/server_page.h"

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/network_info.h"
#include "app/services/preference_keys.h"
#include "app/services/server_run_registry.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "platform/clipboard.h"
#include "platform/preference_store.h"
#include "platform/share_sheet.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

using TextFormat::hasText;

namespace {

const QString kOffline = QStringLiteral("❌ Hors ligne : envoi impossible.");
const QString kNothingToShare = QStringLiteral("Aucun log à partager.");
const QString kDebugSubject = QStringLiteral("Debug envoi serveur (brut)");

QString prefText(const QString &key)
{
    return AppContext::preferences().getString(key).value_or(QString()).trimmed();
}

bool prefBool(const QString &key)
{
    // A switch that was never stored counts as on.
    return AppContext::preferences().getBool(key).value_or(true);
}

// The shown endpoint: `api_url` trimmed, one trailing "/" removed, + "/photos"; empty without `api_url`.
QString endpointOf(QString apiUrl)
{
    // Stays empty instead of becoming "/photos", so that _hasConfigAndToken() can tell that no
    // address is set.
    if (apiUrl.isEmpty())
        return {};
    if (apiUrl.endsWith(u'/'))
        apiUrl.chop(1);
    return apiUrl + QStringLiteral("/photos");
}

// The date a photo's name carries: the first dot-separated part of exactly 14 digits, read as
// yyyyMMddHHmmss in local time.
std::optional<QDateTime> nameDate(const QString &name)
{
    // "IMG.20250305090700.jpg" has the parts "IMG", "20250305090700" and "jpg"; the second gives 5
    // March 2025, 09:07:00.
    for (const QString &part : name.split(u'.')) {
        if (part.size() != 14
            || !std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        const auto number = [&part](int from, int length) { return part.mid(from, length).toInt(); };
        const QDate date(number(0, 4), number(4, 2), number(6, 2));
        const QTime time(number(8, 2), number(10, 2), number(12, 2));
        // Fourteen digits that form no real date, such as month 13, end the search; later parts
        // are not tried and _dossierDate() falls back to the file's modification time.
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        return QDateTime(date, time, Qt::LocalTime);
    }
    return std::nullopt;
}

// Writes `text` as a new file of mode 0600 at `path`, after removing the earlier debug logs of `folder`.
// Empty on success, otherwise why it failed. Blocking: runs on the worker.
QString writeDebugFile(const QString &folder, const QString &path, const QByteArray &text)
{
    QDir dir(folder);
    // The pattern has to match the names built by _debugFileName(), otherwise old logs would pile
    // up in the folder.
    const QStringList earlier
        = dir.entryList({QStringLiteral("debug_upload_*.txt")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : earlier)
        dir.remove(name);
    QFile file(path);
    // NewOnly makes the open fail if the path already exists, and the permissions are given at
    // creation so the file never exists with wider ones.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    // write() may only fill a buffer; flush() brings out errors such as a full disk while they can
    // still be reported.
    const bool written = file.write(text) == text.size() && file.flush();
    // Taken before close(), which resets the error string.
    const QString error = file.errorString();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        // A partly written file is removed so that it cannot be taken for a complete log.
        QFile::remove(path);
        return error;
    }
    return {};
}

} // namespace

ServerPage::ServerPage(QObject *parent)
    : QObject(parent)
{
}

ServerPage::~ServerPage()
{
    // The suspended _uploadSelected() holds its own shared pointer to the run, so releasing m_run
    // would not end it; it has to be asked to stop.
    routeObserver().unsubscribe(this);
    if (m_run)
        m_run->requestCancel();
}

QObject *ServerPage::auth() const
{
    return m_auth;
}

void ServerPage::setAuth(QObject *auth)
{
    // An object of another type casts to null and so clears the controller, just as passing null
    // does.
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
}

// --- Settings and switches ---

void ServerPage::_readConfig()
{
    const QString plaque = prefText(PrefKeys::region);
    const QString endpoint = endpointOf(prefText(PrefKeys::apiUrl));
    // Both values are stored before the one signal, so a listener never sees a new plaque with an
    // old endpoint.
    if (plaque != m_plaque || endpoint != m_endpoint) {
        m_plaque = plaque;
        m_endpoint = endpoint;
        Q_EMIT configChanged();
    }
}

void ServerPage::setConfirmBeforeSending(bool on)
{
    // The switches are the run's inputs: a change during a run is refused (the view shows the kept value).
    if (m_busy || on == m_confirm) {
        Q_EMIT switchesChanged();
        return;
    }
    m_confirm = on;
    // A failed save is logged but the switch keeps its new value for this screen.
    if (!AppContext::preferences().setBool(PrefKeys::apiConfirm, on))
        Log::line(QStringLiteral("⚠️ Préférence non enregistrée: ") + PrefKeys::apiConfirm);
    Q_EMIT switchesChanged();
}

void ServerPage::setRetry(bool on)
{
    if (m_busy || on == m_retry) {
        Q_EMIT switchesChanged();
        return;
    }
    m_retry = on;
    if (!AppContext::preferences().setBool(PrefKeys::apiRetry, on))
        Log::line(QStringLiteral("⚠️ Préférence non enregistrée: ") + PrefKeys::apiRetry);
    Q_EMIT switchesChanged();
}

// --- Dossiers and selection ---

void ServerPage::setSelectAll(bool on)
{
    // Nothing changed, but the signal makes the view read the kept value again after the user has
    // toggled the box.
    if (m_busy) {
        Q_EMIT selectAllChanged();
        return;
    }
    m_dossiers.setAllSelected(on);
    // The box is stored apart from the ticks: with an empty list it can be on although
    // allSelected() is false, and _loadDossiers() then ticks the dossiers that appear.
    if (on != m_selectAll) {
        m_selectAll = on;
        Q_EMIT selectAllChanged();
    }
}

void ServerPage::setSelected(int row, bool on)
{
    if (m_busy)
        return;
    m_dossiers.setSelected(row, on);
    // The box follows the rows: unticking one of three clears it, and ticking the last one sets it
    // again.
    const bool all = m_dossiers.allSelected();
    if (all != m_selectAll) {
        m_selectAll = all;
        Q_EMIT selectAllChanged();
    }
}

// Finds the dossier's latest photo date. `modified` runs parallel to `names`, and a date in the
// name wins over the modification time, which copying a file can change. A photo with neither is
// passed over, and the result is empty when no photo has a date.
std::optional<QDateTime> ServerPage::_dossierDate(const QStringList &names, const QList<QDateTime> &modified)
{
    std::optional<QDateTime> latest;
    for (qsizetype i = 0; i < names.size(); ++i) {
        std::optional<QDateTime> date = nameDate(TextFormat::lastComponent(names[i]));
        if (!date && i < modified.size() && modified[i].isValid())
            date = modified[i];
        if (date && (!latest || *latest < *date))
            latest = date;
    }
    return latest;
}

// Reads the store and rebuilds the rows. With preserveSelection, ticks are carried over by dossier
// name; without it, rows take the value of the select-all box. A pending initial dossier overrides
// both, once.
QCoro::Task<> ServerPage::_loadDossiers(bool preserveSelection)
{
    QPointer<ServerPage> self(this);
    // Loads may overlap (start, the delayed refresh, navigation, the end of a run): only the latest one
    // started is applied, so an older listing never replaces a newer one.
    const int generation = ++m_loadGeneration;
    QList<StoreDossier> store;
    try {
        store = co_await StorageService::listStore();
    } catch (const std::exception &) {
        // The rows on screen stay as they are, and a pending initial dossier is kept for the next
        // load that succeeds.
        Log::line(QStringLiteral("⚠️ Lecture des dossiers impossible: ") + failureText(std::current_exception()));
        co_return;
    }
    if (!self || generation != m_loadGeneration)
        co_return;

    // Collected after the wait, so ticks changed while the store was being read are kept.
    QHash<QString, bool> previous;
    for (const ServerDossierList::Row &row : m_dossiers.rows())
        previous.insert(row.name, row.selected);
    QList<ServerDossierList::Row> rows;
    rows.reserve(store.size());
    for (const StoreDossier &dossier : std::as_const(store)) {
        QStringList names;
        QList<QDateTime> modified;
        names.reserve(dossier.photos.size());
        modified.reserve(dossier.photos.size());
        for (const StorePhoto &photo : dossier.photos) {
            names.append(photo.name);
            modified.append(photo.modified);
        }
        // A dossier that was not listed before has no earlier tick and takes the value of the box.
        const bool selected = preserveSelection ? previous.value(dossier.name, m_selectAll) : m_selectAll;
        rows.append({dossier.name, _dossierDate(names, modified), selected});
    }

    bool initialTicked = false;
    if (m_pendingInitial) {
        // The send request's dossier: exactly that one ticked, none when it is not in the store, and the box
        // unticked.
        const QString initial = *std::exchange(m_pendingInitial, std::nullopt);
        for (ServerDossierList::Row &row : rows)
            row.selected = row.name == initial;
        initialTicked = true;
        // Deferred to the event loop, because the rows are replaced only further down and
        // uploadSelected() reads its ticks from them. With `this` as context, the call is dropped
        // if the page is destroyed first.
        if (m_autoStart)
            QTimer::singleShot(0, this, [this] {
                if (!m_busy)
                    uploadSelected();
            });
    }
    m_dossiers.replace(rows);
    // The box stays off after an initial dossier was ticked, even if it is the sole row; otherwise
    // dossiers appearing later would be ticked and sent too.
    const bool all = !initialTicked && m_dossiers.allSelected();
    if (all != m_selectAll) {
        m_selectAll = all;
        Q_EMIT selectAllChanged();
    }
}

void ServerPage::refresh()
{
    if (!m_busy)
        _loadDossiers(true);
}

// --- Start ---

void ServerPage::_bootstrap()
{
    if (m_started)
        return;
    // Set before the work below, so a repeated call neither loads again nor subscribes twice.
    m_started = true;
    _readConfig();
    m_confirm = prefBool(PrefKeys::apiConfirm);
    m_retry = prefBool(PrefKeys::apiRetry);
    Q_EMIT switchesChanged();
    // Has to be set before the first load starts, since the load that is applied first consumes
    // it.
    if (!m_initialDossier.trimmed().isEmpty())
        m_pendingInitial = m_initialDossier.trimmed();
    _loadDossiers(false);
    // Keeps the ticks made since the first load, and gives way to a run that has begun meanwhile.
    QTimer::singleShot(kFirstRefreshMs, this, [this] {
        if (!m_busy)
            _loadDossiers(true);
    });
    m_route = Ui::instance().currentRoute();
    routeObserver().subscribe(this, m_route);
}

void ServerPage::didPush()
{
    _loadDossiers(true);
}

void ServerPage::didPopNext()
{
    _loadDossiers(true);
}

// --- The run ---

QCoro::Task<bool> ServerPage::_hasConfigAndToken()
{
    QPointer<ServerPage> self(this);
    _readConfig();
    if (m_plaque.isEmpty()) {
        _append(QStringLiteral("❌ Plaque non définie (Paramètres)"));
        co_return false;
    }
    if (m_endpoint.isEmpty()) {
        _append(QStringLiteral("❌ Endpoint non défini (Paramètres)"));
        co_return false;
    }
    std::optional<QString> token;
    try {
        token = co_await AuthController::accessTokenOf(m_auth);
    } catch (const std::exception &) {
        token.reset();
    }
    if (!self)
        co_return false;
    if (!hasText(token)) {
        _append(QStringLiteral("❌ Session non valide (token manquant)"));
        co_return false;
    }
    co_return true;
}

void ServerPage::uploadSelected()
{
    _uploadSelected();
}

void ServerPage::_setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
    // The progress properties are announced too, so that bindings are refreshed when a run begins
    // or ends.
    Q_EMIT progressChanged();
}

void ServerPage::_setWaiting(bool waiting)
{
    if (waiting == m_waiting)
        return;
    m_waiting = waiting;
    Q_EMIT busyChanged();
}

// Takes one run from start to final message: wait for another screen's run, check settings and
// session, count the unsent files, confirm, upload, reload the list and report. An early exit
// while the page is alive must call endStart(), or m_starting would stay set and block later
// uploads.
QCoro::Task<> ServerPage::_uploadSelected()
{
    QPointer<ServerPage> self(this);
    // One run per screen at a time, from the first check to the last dialog.
    if (m_busy || m_starting)
        co_return;
    // Set before the first wait, so a second press during the checks returns above.
    m_starting = true;
    // A screen that replaced a busy one starts only once that one's run has ended.
    if (ServerRunRegistry::instance().isRunning()) {
        _setWaiting(true);
        co_await ServerRunRegistry::instance().whenIdle();
        if (!self)
            co_return;
        _setWaiting(false);
    }
    const auto endStart = [this] { m_starting = false; };

    const bool ready = co_await _hasConfigAndToken();
    if (!self)
        co_return;
    if (!ready) {
        endStart();
        co_return;
    }
    std::optional<QString> token;
    try {
        token = co_await AuthController::accessTokenOf(m_auth);
    } catch (const std::exception &) {
        token.reset();
    }
    if (!self)
        co_return;
    if (!hasText(token)) {
        endStart();
        co_await _showSessionExpiredDialog();
        co_return;
    }
    // The token was needed just to see that there is a session; the run is given m_auth instead,
    // so the text is not held through the dialog and the upload.
    token.reset();

    // The names are copied here, so the count, the dialog and the run work on the same list even
    // if ticks change during the waits.
    const QStringList selected = m_dossiers.selectedNames();
    if (selected.isEmpty()) {
        _append(QStringLiteral("ℹ️ Aucun dossier sélectionné"));
        endStart();
        co_return;
    }

    const NetworkInfo network = NetworkInfo::current();
    ServerUploadRun::Settings settings;
    settings.plaque = m_plaque;
    settings.endpoint = m_endpoint;
    settings.networkLabel = network.label;
    settings.retry = m_retry;
    // Shared between this coroutine and m_run, so the run stays alive until its work is over even
    // if the page goes first.
    auto run = std::make_shared<ServerUploadRun>(settings, m_auth);
    // With `this` as context, these connections end with the page, and a run that outlives it
    // cannot write to a destroyed log.
    connect(run.get(), &ServerUploadRun::logLine, this, [this](const QString &line) { m_log.append(line); });
    connect(run.get(), &ServerUploadRun::logBlock, this,
        [this](const QString &title, const QString &body) { m_log.appendBlock(title, body); });
    connect(run.get(), &ServerUploadRun::countersChanged, this, &ServerPage::progressChanged);
    m_run = run;
    // The counter getters now read the new run, so the view must drop the figures of the previous
    // one.
    Q_EMIT progressChanged();

    int total = 0;
    try {
        // The same number is shown in the dialog and passed to run() as its total.
        total = co_await run->countUnsent(selected);
    } catch (const std::exception &) {
        if (self) {
            _append(QStringLiteral("Erreur: ") + failureText(std::current_exception()));
            endStart();
        }
        co_return;
    }
    if (!self)
        co_return;

    QString advice;
    if (network.isOffline)
        advice = kOffline;
    else if (network.isWifi)
        advice = QStringLiteral("✅ Wi-Fi détecté : envoi recommandé.");
    else
        advice = QStringLiteral("⚠️ Pas de Wi-Fi : l’envoi peut être plus lent.");

    // Without the confirmation switch there is no dialog to explain a refusal, so the offline case
    // is logged instead.
    if (m_confirm) {
        ConfirmRequest request;
        request.title = QStringLiteral("Envoyer ?");
        request.message = QStringLiteral("Plaque: ") + (m_plaque.isEmpty() ? QStringLiteral("—") : m_plaque)
            + QStringLiteral("\nDossiers sélectionnés: ") + QString::number(selected.size())
            + QStringLiteral("\nDossier(s): ") + selected.join(QStringLiteral(", ")) + QStringLiteral("\nEndpoint: ")
            + (m_endpoint.isEmpty() ? QStringLiteral("Endpoint non configuré") : m_endpoint)
            + QStringLiteral("\nFichiers (à envoyer): ") + QString::number(total) + QStringLiteral("\nRéseau: ")
            + network.label + QStringLiteral("\n\n") + advice + QStringLiteral("\n\nAprès succès: aucun déplacement");
        request.confirmLabel = QStringLiteral("Envoyer");
        request.cancelLabel = QStringLiteral("Annuler");
        request.confirmEnabled = !network.isOffline;
        const bool yes = co_await Ui::instance().confirm(request);
        if (!self)
            co_return;
        // Offline, "Envoyer" cannot be pressed; a yes that still arrives sends nothing.
        if (!yes || network.isOffline) {
            endStart();
            co_return;
        }
    } else if (network.isOffline) {
        _append(kOffline);
        endStart();
        co_return;
    }

    // No wait lies between this and _setBusy(), which takes over the guard, so a second start
    // cannot slip in between.
    endStart();
    _setBusy(true);
    // Emptied only now, so the messages of a refused start stay readable until a run really
    // begins.
    m_log.clearVisible();
    const ServerUploadRun::Outcome outcome = co_await run->run(selected, total);
    if (!self)
        co_return;
    _setBusy(false);
    // Ticks are not carried over: with two of five dossiers ticked the box is off, so the reloaded
    // list has none ticked.
    co_await _loadDossiers(false);
    if (!self)
        co_return;

    // A lost sign-in comes before the other results. A cancelled run or one with nothing to send
    // ends without a message; otherwise 8 sent and 2 failed opens the error dialog, and 10 of 10
    // shows "10/10". A run error counts as a failure even if no file failed.
    if (outcome.signInLost) {
        co_await _showSessionExpiredDialog();
    } else if (outcome.total != 0 && !outcome.cancelled) {
        if (outcome.failed > 0 || outcome.runError)
            co_await _showUploadError();
        else
            _showUploadSuccess(outcome.sent, outcome.total);
    }
}

void ServerPage::requestCancel()
{
    _requestCancel();
}

void ServerPage::_requestCancel()
{
    // When the run itself answers false, nothing is logged or shown.
    if (!m_busy || !m_run || !m_run->requestCancel())
        return;
    _append(QStringLiteral("⏹ Annulation demandee"));
    Ui::instance().showSnackBar(this, QStringLiteral("Annulation en cours…"));
    Q_EMIT progressChanged();
}

// These getters give zero, false or empty text before the first run; afterwards they keep the last
// run's values until a new run replaces m_run.
bool ServerPage::cancelRequested() const { return m_run && m_run->cancelRequested(); }
int ServerPage::total() const { return m_run ? m_run->counters().total : 0; }
int ServerPage::processed() const { return m_run ? m_run->counters().processed : 0; }
int ServerPage::dossierCount() const { return m_run ? m_run->counters().dossierCount : 0; }
int ServerPage::dossiersDone() const { return m_run ? m_run->counters().dossiersDone : 0; }
QString ServerPage::currentDossier() const { return m_run ? m_run->counters().currentDossier : QString(); }
int ServerPage::currentFileCount() const { return m_run ? m_run->counters().currentFileCount : 0; }
int ServerPage::currentFilesDone() const { return m_run ? m_run->counters().currentFilesDone : 0; }
QString ServerPage::step() const { return m_run ? m_run->counters().step : QString(); }
QString ServerPage::file() const { return m_run ? m_run->counters().file : QString(); }

// --- Outcome dialogs ---

void ServerPage::_showUploadSuccess(int sent, int total)
{
    Ui::instance().showSnackBar(this,
        QStringLiteral("Envoi termine: ") + QString::number(sent) + u'/' + QString::number(total)
            + QStringLiteral(" envoyes."),
        Ui::kUntilClosed, SnackBarAction{QStringLiteral("Fermer"), {}});
}

QCoro::Task<> ServerPage::_showUploadError()
{
    QPointer<ServerPage> self(this);
    // Opened before the dialog, so the log is in view whichever button is pressed.
    setDebugShown(true);
    ConfirmRequest request;
    request.title = QStringLiteral("Erreur d'envoi");
    request.message = QStringLiteral("Des erreurs sont survenues pendant l'envoi.\nMerci de partager le debug d'envoi "
                                     "via le bouton de partage.");
    request.confirmLabel = QStringLiteral("Partager le debug");
    request.cancelLabel = QStringLiteral("OK");
    const bool share = co_await Ui::instance().confirm(request);
    if (self && share)
        co_await _shareRawLogFile();
}

QCoro::Task<> ServerPage::_showSessionExpiredDialog()
{
    QPointer<ServerPage> self(this);
    ConfirmRequest request;
    request.title = QStringLiteral("Session expirée");
    request.message = QStringLiteral("Votre session a expiré. Veuillez vous reconnecter avant l'envoi.");
    request.confirmLabel = QStringLiteral("Se reconnecter");
    request.cancelLabel = QStringLiteral("Fermer");
    const bool again = co_await Ui::instance().confirm(request);
    // m_auth is tested after the wait because setAuth() may have cleared it while the dialog was
    // open.
    if (self && again && m_auth)
        m_auth->signIn();
}

// --- Debug log ---

void ServerPage::setDebugShown(bool shown)
{
    if (shown == m_debugShown)
        return;
    m_debugShown = shown;
    Q_EMIT debugShownChanged();
}

void ServerPage::copyRawLog()
{
    _copyRawLog();
}

void ServerPage::shareRawLog()
{
    _shareRawLog();
}

void ServerPage::shareRawLogFile()
{
    _shareRawLogFile();
}

void ServerPage::_copyRawLog()
{
    // Tests the raw log, so text from earlier runs can still be copied after the visible lines
    // were cleared.
    if (m_log.raw().trimmed().isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Aucun log à copier."));
        return;
    }
    // The text comes from sharedText(), not raw(), so bearer tokens are blanked before it reaches
    // the clipboard.
    AppContext::clipboard().setText(m_log.sharedText());
    Ui::instance().showSnackBar(this, QStringLiteral("Log brut copié dans le presse-papier."));
}

// The result may arrive after the page has gone, so the callback holds a QPointer and then does
// nothing. A failure is shown; other results pass silently.
ShareSheet::Callback ServerPage::_shareDone()
{
    return [self = QPointer<ServerPage>(this)](ShareSheet::Result result) {
        if (self && result.status == ShareSheet::Result::Status::failed)
            Ui::instance().showSnackBar(self, QStringLiteral("Partage impossible: ") + result.errorMessage);
    };
}

QCoro::Task<> ServerPage::_shareRawLog()
{
    if (m_log.raw().trimmed().isEmpty()) {
        Ui::instance().showSnackBar(this, kNothingToShare);
        co_return;
    }
    AppContext::shareSheet().shareText(m_log.sharedText(), QString(), _shareDone());
}

QString ServerPage::_debugFileName(const QDateTime &localTime)
{
    // 5 March 2025, 09:07:00 gives "debug_upload_20250305_090700.txt". The prefix and ending are
    // what writeDebugFile() looks for when it removes earlier logs.
    return QStringLiteral("debug_upload_") + localTime.toString(QStringLiteral("yyyyMMdd_HHmmss"))
        + QStringLiteral(".txt");
}

QCoro::Task<> ServerPage::_shareRawLogFile()
{
    QPointer<ServerPage> self(this);
    if (m_log.raw().trimmed().isEmpty()) {
        Ui::instance().showSnackBar(this, kNothingToShare);
        co_return;
    }
    QString folder;
    try {
        folder = PrivateTemp::folder();
    } catch (const std::exception &) {
        Ui::instance().showSnackBar(this,
            QStringLiteral("Fichier de debug non écrit: ") + failureText(std::current_exception()));
        co_return;
    }
    const QString path = folder + u'/' + _debugFileName(QDateTime::currentDateTime());
    // The job owns copies of the paths and the text, taken before it is handed over, so the worker
    // never touches the page or its log.
    auto job = [folder, path, text = m_log.sharedText().toUtf8()] { return writeDebugFile(folder, path, text); };
    QString error;
    try {
        error = co_await Background::run(std::move(job));
    } catch (const std::exception &) {
        // Joins the two ways of failing: a returned message and an exception both end up in
        // `error`.
        error = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Fichier de debug non écrit: ") + error);
        co_return;
    }
    // The file is left in place for the share target to read; the next debug file written to this
    // folder removes it.
    AppContext::shareSheet().shareFiles({path}, QString(), kDebugSubject, _shareDone());
}
