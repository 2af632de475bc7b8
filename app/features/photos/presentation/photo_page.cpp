/*
 * Runs the photo screen: finding a dossier by number plate, opening the camera, and showing,
 * deleting or sending the last photo. Long actions are coroutines that keep a QPointer to the page
 * and test it after waiting, because the page can be destroyed meanwhile. m_busy marks a running
 * upload and makes other actions refuse to start. The dossier field feeds the camera, the upload
 * and the remembered preferences. The plate and upload dialogs are published as maps with change
 * signals and answered through answerPlateDialog and answerUploadPrompt. start() must run before
 * the page reflects any stored settings.
 */
#include "app/features/photos/presentation/photo_page.h"

#include "app/controllers/auth_controller.h"
#include "app/services/api_defaults.h"
#include "app/services/app_context.h"
#include "app/services/http/http_agent.h"
#include "app/services/image_prepare.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/send_request_bus.h"
#include "app/services/settings_bus.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "platform/connectivity.h"
#include "platform/preference_store.h"
#include "platform/wake_lock.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// Message colours by outcome: green for success or good conditions, orange for a notice, red for
// an error or a blocked upload.
const QString kGreen = QStringLiteral("#2E7D32");
const QString kOrange = QStringLiteral("#E65100");
const QString kRed = QStringLiteral("#C62828");
constexpr Ui::Duration kSearchMessage{2000};

const QString kSeveralFound = QStringLiteral("Plusieurs dossiers trouvés. Sélectionnez-en un.");
const QString kNoneFound = QStringLiteral("Aucun dossier trouvé pour cette immatriculation.");

QString prefText(const QString &key)
{
    // An absent preference and a blank one both come back as empty text, so callers need a single
    // isEmpty() test.
    return AppContext::preferences().getString(key).value_or(QString()).trimmed();
}

QString imageSizePref()
{
    const QString code = prefText(PrefKeys::imageResize);
    // "original" stands for "no choice made"; imageSizeLabel has no case for it and shows the
    // label for unresized photos.
    return code.isEmpty() ? QStringLiteral("original") : code;
}

// A JSON value as text: strings as they are, whole numbers without a fraction.
QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // The round trip through qint64 recognises whole numbers: 1234.0 survives it and gives
        // "1234", while 12.5 becomes 12, differs, and is printed as a fraction. Seventeen
        // significant digits are enough to restore any double exactly.
        const double number = value.toDouble();
        const auto whole = qint64(number);
        return double(whole) == number ? QString::number(whole) : QString::number(number, 'g', 17);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return QString();
}

// The dossier numbers of a search answer: a list's objects in order without repeats, or one object's.
QStringList dossiersOf(const QJsonDocument &answer)
{
    QStringList found;
    // Elements that are not objects, or whose number is absent, null or blank, are skipped. The
    // comparison is made on trimmed text, so the number 12 and the string " 12 " count as one
    // dossier, "12".
    const auto take = [&found](const QJsonValue &element) {
        if (!element.isObject())
            return;
        const QJsonValue numero = element.toObject().value(QStringLiteral("numero_dossier"));
        if (numero.isNull() || numero.isUndefined())
            return;
        const QString text = jsonText(numero).trimmed();
        if (!text.isEmpty() && !found.contains(text))
            found.append(text);
    };
    // A body that was not valid JSON arrives as a null document, which is neither array nor object
    // and yields an empty list.
    if (answer.isArray())
        for (const QJsonValue &element : answer.array())
            take(element);
    else if (answer.isObject())
        take(answer.object());
    return found;
}

// Writes the remembered last photo; an empty file forgets it.
void rememberLastPhoto(const QString &file, const QString &dossier)
{
    PreferenceStore &prefs = AppContext::preferences();
    if (file.isEmpty()) {
        prefs.remove(PrefKeys::lastPhotoPath);
        prefs.remove(PrefKeys::lastPhotoDossier);
        return;
    }
    prefs.setString(PrefKeys::lastPhotoPath, file);
    // A blank dossier removes the old entry instead of leaving it, as the new photo would
    // otherwise be paired with the dossier of an earlier one.
    if (dossier.trimmed().isEmpty())
        prefs.remove(PrefKeys::lastPhotoDossier);
    else
        prefs.setString(PrefKeys::lastPhotoDossier, dossier.trimmed());
}

} // namespace

using TextFormat::hasText;
using TextFormat::lastComponent;
using TextFormat::megabytes;

PhotoPage::PhotoPage(QObject *parent)
    : QObject(parent)
{
}

PhotoPage::~PhotoPage()
{
    routeObserver().unsubscribe(this);
    // A plate question still open is answered with "no value". The coroutine waiting in
    // _handlePlateScanResult then resumes and stops at that empty answer, instead of staying
    // suspended on a page that is gone.
    if (m_plateAnswer) {
        m_plateAnswer->addResult(std::nullopt);
        m_plateAnswer->finish();
    }
}

QObject *PhotoPage::auth() const
{
    return m_auth;
}

void PhotoPage::setAuth(QObject *auth)
{
    // The cast gives null for an object of another type, so assigning one clears the controller
    // just as assigning null does.
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
}

void PhotoPage::start()
{
    // A second call does nothing; without this guard the settings signal would be connected twice
    // and the camera could open again.
    if (m_started)
        return;
    m_started = true;
    connect(&SettingsBus::instance(), &SettingsBus::settingsRevisionChanged, this, &PhotoPage::_reloadDynamicPrefs);
    m_route = Ui::instance().currentRoute();
    routeObserver().subscribe(this, m_route);
    // A dossier given by the opener is written before _restoreLastPhoto, which fills a blank field
    // and nothing else, so the given one wins over the remembered one.
    if (!m_initialDossier.trimmed().isEmpty())
        _writeDossierField(m_initialDossier.trimmed());
    _reloadDynamicPrefs();
    _restoreLastPhoto();
    // This comes last because _openCameraFlow reads the dossier at once and must see the field as
    // filled in above.
    if (m_openCameraOnStart)
        _openCameraFlow();
}

// --- Dossier field ---

QString PhotoPage::filterDossierInput(const QString &text)
{
    // Keeps ASCII letters, digits, whitespace and hyphens: "AB_12/é" becomes "AB12". The pattern
    // is static so that it is built once, not on every keystroke.
    static const QRegularExpression refused(QStringLiteral("[^A-Za-z0-9\\s-]"));
    QString kept = text;
    return kept.remove(refused);
}

void PhotoPage::setDossierText(const QString &text)
{
    const QString kept = filterDossierInput(text);
    if (kept == m_dossierText) {
        // The field may still hold a refused character: it takes the kept text back.
        if (kept != text)
            Q_EMIT dossierTextChanged();
        return;
    }
    m_dossierText = kept;
    // Text typed by the user makes the offered dossiers obsolete, so they are cleared. A write by
    // the page itself leaves them, and callers that want them gone clear them explicitly.
    if (!m_programmaticChange)
        _setLookupOptions({});
    Q_EMIT dossierTextChanged();
}

void PhotoPage::_writeDossierField(const QString &text)
{
    // The flag works because setDossierText finishes, signals included, before it is lowered
    // again. dossierWritten follows even when the text was already the same, which
    // dossierTextChanged does not do.
    m_programmaticChange = true;
    setDossierText(text);
    m_programmaticChange = false;
    Q_EMIT dossierWritten();
}

QString PhotoPage::effectiveDossier() const
{
    return StorageService::effectiveDossier(m_dossierText);
}

std::optional<QString> PhotoPage::_normalizePlateInput(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("[\\s-]"));
    static const QRegularExpression recent(QStringLiteral("^([A-Z]{2})([0-9]{3})([A-Z]{2})$"));
    static const QRegularExpression older(QStringLiteral("^([0-9]{3,4})([A-Z]{2,3})([0-9]{2})$"));
    // Case, blanks and hyphens are removed first, so spacing in the input does not matter. "ab
    // 123-cd" becomes "AB123CD" and returns as "AB-123-CD"; "1234ab56" returns as "1234 AB 56".
    // Other shapes, such as "123456", give no value.
    const QString compact = text.toUpper().remove(blanks);
    if (const QRegularExpressionMatch m = recent.match(compact); m.hasMatch())
        return m.captured(1) + u'-' + m.captured(2) + u'-' + m.captured(3);
    if (const QRegularExpressionMatch m = older.match(compact); m.hasMatch())
        return m.captured(1) + u' ' + m.captured(2) + u' ' + m.captured(3);
    return std::nullopt;
}

QString PhotoPage::plateSuggestion(const QString &scanned)
{
    const std::optional<QString> plate = _normalizePlateInput(scanned);
    // Nothing is suggested when the scan is not a recognised plate or is already in its standard
    // form: "ab123cd" gets a suggestion, "AB-123-CD" does not.
    return plate && *plate != scanned ? QStringLiteral("Format propose: ") + *plate : QString();
}

void PhotoPage::chooseLookupOption(int index)
{
    // The index is checked against the current list, which may have changed or been emptied since
    // the view displayed it.
    if (m_busy || index < 0 || index >= m_lookupOptions.size())
        return;
    _writeDossierField(m_lookupOptions[index]);
    // The write above counts as programmatic and leaves the options in place, so they are cleared
    // here. It has to happen afterwards, because the text passed on is a reference into this list.
    _setLookupOptions({});
}

void PhotoPage::_setLookupOptions(const QStringList &options)
{
    if (options == m_lookupOptions)
        return;
    m_lookupOptions = options;
    Q_EMIT lookupOptionsChanged();
}

void PhotoPage::_setSearching(bool searching)
{
    if (searching == m_searching)
        return;
    m_searching = searching;
    Q_EMIT searchingChanged();
}

// --- Dossier search ---

QCoro::Task<> PhotoPage::_onDossierSearchRequested()
{
    QPointer<PhotoPage> self(this);
    const QString typed = m_dossierText.trimmed();
    if (m_searching || m_busy || typed.isEmpty())
        co_return;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Digits alone are taken to be a dossier number already, so there is nothing to look up. Text
    // that is neither digits nor a plate is ignored below without a message.
    if (digits.match(typed).hasMatch())
        co_return;
    const std::optional<QString> plate = _normalizePlateInput(typed);
    if (!plate)
        co_return;
    // Raised before the first wait, so a second request arriving during the search stops at the
    // test above.
    _setSearching(true);
    try {
        // _fetchDossiersFromAPI logs standard exceptions and returns an empty list, so a failed
        // request shows as "Aucun dossier trouvé". The error message below is left for failures
        // elsewhere, such as in the confirmation step.
        const QStringList found = co_await _fetchDossiersFromAPI(*plate);
        if (self)
            co_await _offerDossiers(found);
    } catch (const std::exception &) {
        if (self)
            Ui::instance().showColoredSnackBar(this,
                QStringLiteral("Erreur recherche dossier: ") + failureText(std::current_exception()), kRed);
    }
    // Reached after success and after a caught error alike. As _offerDossiers is awaited, the
    // searching state also covers the time its confirmation stays open.
    if (self)
        _setSearching(false);
}

QCoro::Task<> PhotoPage::_offerDossiers(QStringList found)
{
    QPointer<PhotoPage> self(this);
    // A single match is put to the user before it replaces the field, several become a list to
    // pick from, and none gives a message. In the last two cases the field keeps its text.
    if (found.size() == 1) {
        const QString numero = found.constFirst();
        ConfirmRequest request;
        request.title = QStringLiteral("Dossier trouvé");
        request.message = QStringLiteral("Numéro de dossier: ") + numero
            + QStringLiteral("\n\nVoulez-vous utiliser ce dossier ?");
        const bool use = co_await Ui::instance().confirm(request);
        if (!self || !use)
            co_return;
        _writeDossierField(numero);
        Ui::instance().showColoredSnackBar(
            this, QStringLiteral("Dossier ") + numero + QStringLiteral(" sélectionné"), kGreen, kSearchMessage);
    } else if (found.size() > 1) {
        // The choice is made later through chooseLookupOption; until then, typing in the field
        // withdraws the list.
        _setLookupOptions(found);
        Ui::instance().showColoredSnackBar(this, kSeveralFound, kOrange, kSearchMessage);
    } else {
        Ui::instance().showColoredSnackBar(this, kNoneFound, kOrange, kSearchMessage);
    }
}

QCoro::Task<QStringList> PhotoPage::_fetchDossiersFromAPI(QString plate)
{
    // Copied before the first wait. From there on the search works with local values and not with
    // the page's members, so it can finish after the page has been destroyed.
    QPointer<AuthController> auth = m_auth;
    try {
        QString base = AppContext::preferences().getString(PrefKeys::apiUrl).value_or(QString()).trimmed();
        if (base.isEmpty())
            base = ApiDefaults::baseUrl().trimmed();
        // The stored address may be the root or the upload path, with or without a final slash. A
        // path "/api/photos/" loses the slash, then the 7 characters of "/photos", leaving "/api",
        // to which "dossier" is added. The slash must go first, or the second test would not
        // match.
        if (base.endsWith(u'/'))
            base.chop(1);
        if (base.endsWith(QStringLiteral("/photos")))
            base.chop(7);
        static const QRegularExpression notPlate(QStringLiteral("[^A-Z0-9]"));
        // The service is queried with the compact form: "AB-123-CD" becomes "AB123CD".
        const QString immatriculation = plate.toUpper().remove(notPlate);
        const QString site = prefText(PrefKeys::region);
        HttpRequest request = HttpRequest::get(HttpUrl::build(QUrl(base), {QStringLiteral("dossier")},
            {{QStringLiteral("immatriculation"), immatriculation}, {QStringLiteral("site"), site}}));
        Log::line(QStringLiteral("🔍 Recherche dossier: ") + request.url.toString(QUrl::FullyEncoded));
        Log::line(QStringLiteral("🔍 Params dossier: site=") + site + QStringLiteral(" | immatriculation=")
            + immatriculation);
        const std::optional<QString> token = co_await AuthController::accessTokenOf(auth);
        // Without a token the request is still sent, just with no bearer; a refusal then counts as
        // a status other than 200.
        if (hasText(token))
            request.bearer = token->trimmed();
        request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
        // The whole exchange, not only the wait for the answer's head, is bounded.
        const std::chrono::milliseconds limit{kSearchLimitMs};
        request.responseLimit = limit;
        request.bodyStallLimit = limit;
        // The canceller lives in this coroutine's frame and so outlasts the request that points to
        // it. It is also the timer's receiver: when the exchange ends early and the frame goes,
        // the pending timer call goes with it.
        HttpCanceller deadline;
        request.canceller = &deadline;
        QTimer::singleShot(limit, &deadline, &HttpCanceller::cancel);

        const HttpResponse response = co_await HttpAgent::send(request);
        Log::line(QStringLiteral("📡 Réponse API: ") + QString::number(response.statusCode));
        // A status other than 200, other success codes included, is logged and reported to callers
        // as no result.
        if (response.statusCode != 200) {
            Log::line(QStringLiteral("⚠️ Statut HTTP: ") + QString::number(response.statusCode) + QStringLiteral(" - ")
                + response.text());
            co_return QStringList();
        }
        const QJsonDocument answer = QJsonDocument::fromJson(response.body);
        // When the body could not be parsed, its raw text is logged in place of the JSON.
        Log::line(QStringLiteral("📦 Données reçues: ")
            + (answer.isNull() ? response.text() : QString::fromUtf8(answer.toJson(QJsonDocument::Compact))));
        const QStringList found = dossiersOf(answer);
        if (!found.isEmpty())
            Log::line(QStringLiteral("✅ Dossier(s) trouvé(s): ") + found.join(QStringLiteral(", ")));
        co_return found;
    } catch (const std::exception &) {
        Log::line(QStringLiteral("❌ Erreur requête API dossier: ") + failureText(std::current_exception()));
    }
    co_return QStringList();
}

// --- Plate scanner ---

QCoro::Task<> PhotoPage::_openLicensePlateScanner()
{
    QPointer<PhotoPage> self(this);
    if (m_busy)
        co_return;
    // An absent scanner view and a failing scan share one catch block, so both end in a log line
    // and a red message.
    try {
        // The scanner screen comes with its own module; without it a push would open an empty route.
        if (!QFile::exists(kPlateScannerView.mid(3)))
            throw std::runtime_error("Scanner de plaque indisponible");
        const QVariant result = co_await Ui::instance().pushForResult(QUrl(kPlateScannerView));
        if (!self)
            co_return;
        const QString scanned = result.toString();
        // Leaving the scanner without a result gives an empty text and ends here without a
        // message.
        if (scanned.trimmed().isEmpty())
            co_return;
        co_await _handlePlateScanResult(scanned);
    } catch (const std::exception &) {
        const QString error = failureText(std::current_exception());
        Log::line(QStringLiteral("❌ Erreur scanner de plaque: ") + error);
        if (self)
            Ui::instance().showColoredSnackBar(this, QStringLiteral("Erreur: ") + error, kRed);
    }
}

QCoro::Task<> PhotoPage::_handlePlateScanResult(QString scanned)
{
    QPointer<PhotoPage> self(this);
    // One plate question at a time: a result arriving while one is open is dropped, as replacing
    // the promise would abandon the coroutine that waits on the first.
    if (m_plateAnswer)
        co_return;
    // The promise turns a dialog answer into something this coroutine can await. It has to be
    // started, and its future taken, before the signal below shows the dialog, because
    // answerPlateDialog moves the promise out of the page.
    m_plateAnswer = std::make_shared<QPromise<std::optional<QString>>>();
    m_plateAnswer->start();
    QFuture<std::optional<QString>> answer = m_plateAnswer->future();
    m_plateDialog = {{QStringLiteral("scanned"), scanned}, {QStringLiteral("suggestion"), plateSuggestion(scanned)}};
    Q_EMIT plateDialogChanged();
    const std::optional<QString> corrected = co_await answer;
    // No value means the dialog was cancelled or the page is being destroyed; a blank correction
    // is treated the same way.
    if (!self || !corrected || corrected->trimmed().isEmpty())
        co_return;
    const int dialog = Ui::instance().showProgress(QStringLiteral("Recherche en cours"), false);
    // The search turns every failure into "nothing found": the dialog always closes.
    const QStringList found = co_await _fetchDossiersFromAPI(corrected->trimmed());
    // Closed before the page is tested, since the progress dialog belongs to the shared Ui object
    // and would otherwise stay open after the page has gone.
    Ui::instance().closeProgress(dialog);
    if (self)
        co_await _offerDossiers(found);
}

void PhotoPage::answerPlateDialog(bool proceed, const QString &plate)
{
    if (!m_plateAnswer)
        return;
    // The promise is taken out of the page before any signal is sent, so a second answer, even one
    // triggered by that signal, finds none and returns. The local pointer keeps the promise alive
    // until it is finished.
    const std::shared_ptr<QPromise<std::optional<QString>>> answer = std::exchange(m_plateAnswer, nullptr);
    m_plateDialog.clear();
    Q_EMIT plateDialogChanged();
    // finish() lets the waiting coroutine go on, so the dialog data is cleared before this and a
    // new question can be opened afterwards.
    answer->addResult(proceed ? std::optional<QString>(plate.toUpper()) : std::nullopt);
    answer->finish();
}

// --- Camera and last photo ---

QCoro::Task<> PhotoPage::_openCameraFlow()
{
    QPointer<PhotoPage> self(this);
    if (m_busy)
        co_return;
    const QString dossier = effectiveDossier();
    QVariantMap arguments;
    arguments.insert(QStringLiteral("dossier"), dossier);
    arguments.insert(QStringLiteral("captureCode"), captureCode());
    const QVariant result = co_await Ui::instance().pushForResult(QUrl(kCameraView), arguments);
    const QString file = result.toString();
    // An empty path means the camera was left without a photo; the previous last photo then stays
    // as it was.
    if (!self || file.isEmpty())
        co_return;
    _setLastPhoto(file);
    _saveLastPhoto(file);
}

bool PhotoPage::isInsideStore(const QString &file)
{
    if (file.isEmpty())
        return false;
    // The canonical path resolves ".." and symbolic links, and is empty when nothing exists there.
    // With the store at "/data/photos", "/data/photos/../x.jpg" resolves to "/data/x.jpg" and is
    // refused.
    const QString real = QFileInfo(file).canonicalFilePath();
    const QString root = QFileInfo(StorageService::_rootDir()).canonicalFilePath();
    // The added slash matters: without it "/data/photos2/a.jpg" would pass as part of
    // "/data/photos". The final test refuses directories.
    return !real.isEmpty() && !root.isEmpty() && real.startsWith(root + u'/') && QFileInfo(real).isFile();
}

void PhotoPage::_restoreLastPhoto()
{
    const QString path = prefText(PrefKeys::lastPhotoPath);
    const QString dossier = prefText(PrefKeys::lastPhotoDossier);
    // Only a photo of the store is shown, deleted or sent: the preference file is no authority on paths.
    if (isInsideStore(path)) {
        _setLastPhoto(path);
    } else if (!path.isEmpty() && QFileInfo::exists(path)) {
        // Logged when the file exists elsewhere; a remembered photo that has since vanished is
        // passed over silently.
        Log::line(QStringLiteral("⚠️ Dernière photo hors du dossier des photos, ignorée: ") + path);
    }
    // Fills a blank field and nothing else, so a dossier set before this call is kept.
    if (m_dossierText.trimmed().isEmpty() && !dossier.isEmpty())
        _writeDossierField(dossier);
}

void PhotoPage::_saveLastPhoto(const QString &file)
{
    // Stores the field as typed, not effectiveDossier(), so that a later start restores what the
    // user entered.
    rememberLastPhoto(file, m_dossierText);
}

void PhotoPage::_setLastPhoto(const QString &file)
{
    if (file == m_lastPhoto)
        return;
    // The photo's URL and name are both computed from this path, so this one change signal has to
    // serve for them too.
    m_lastPhoto = file;
    Q_EMIT lastPhotoChanged();
}

bool PhotoPage::_stillInStore(const QString &file)
{
    // Tested again just before sending, because the file may have been moved or deleted since it
    // was first shown. On refusal the photo is forgotten in memory and in the preferences, so it
    // is not offered again.
    if (isInsideStore(file))
        return true;
    Log::line(QStringLiteral("⚠️ Dernière photo hors du dossier des photos, envoi refusé: ") + file);
    _forgetLastPhoto();
    return false;
}

void PhotoPage::_forgetLastPhoto()
{
    _setLastPhoto(QString());
    rememberLastPhoto(QString(), QString());
}

QUrl PhotoPage::lastPhotoUrl() const
{
    return m_lastPhoto.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_lastPhoto);
}

QString PhotoPage::lastPhotoName() const
{
    return lastComponent(m_lastPhoto);
}

QCoro::Task<> PhotoPage::_deleteSaved()
{
    QPointer<PhotoPage> self(this);
    if (m_busy || m_lastPhoto.isEmpty())
        co_return;
    // The path is copied before the question is asked, so the file deleted is the one named in the
    // dialog even if another photo is taken meanwhile.
    const QString file = m_lastPhoto;
    ConfirmRequest request;
    request.title = QStringLiteral("Supprimer la photo ?");
    request.message = lastComponent(file);
    request.confirmLabel = QStringLiteral("Supprimer");
    const bool yes = co_await Ui::instance().confirm(request);
    // m_busy is tested a second time because an upload can have started while the dialog was open,
    // and it needs the file.
    if (!self || !yes || m_busy)
        co_return;
    // Never a file outside the store, whatever the shown path has become meanwhile: it is only forgotten.
    if (QFileInfo(file).exists() && !isInsideStore(file)) {
        Log::line(QStringLiteral("⚠️ Dernière photo hors du dossier des photos, non supprimée: ") + file);
        _forgetLastPhoto();
        co_return;
    }
    try {
        co_await StorageService::deleteImage(file);
    } catch (const std::exception &) {
        Log::line(QStringLiteral("⚠️ Suppression de la photo impossible: ") + failureText(std::current_exception()));
    }
    if (!self)
        co_return;
    // A different photo may have become the last one during the deletion; it stays shown and
    // remembered.
    if (m_lastPhoto == file)
        _forgetLastPhoto();
    Ui::instance().showSnackBar(this, QStringLiteral("Photo supprimée"));
}

// --- New dossier ---

QCoro::Task<> PhotoPage::_confirmReset()
{
    QPointer<PhotoPage> self(this);
    if (m_busy)
        co_return;
    ConfirmRequest request;
    request.title = QStringLiteral("Nouveau dossier");
    request.message = QStringLiteral("Reinitialiser l'interface et effacer le dossier en cours ?");
    request.confirmLabel = QStringLiteral("Reinitialiser");
    const bool yes = co_await Ui::instance().confirm(request);
    // The state is tested again after the wait: clearing the page during an upload would wipe the
    // progress being shown.
    if (self && yes && !m_busy)
        _resetToDefaults();
}

void PhotoPage::_resetToDefaults()
{
    // A programmatic write does not clear the offered dossiers, hence the separate call below. The
    // photo's file stays in the store; the page just stops pointing to it.
    _writeDossierField(QString());
    _setLastPhoto(QString());
    m_progress = 0;
    m_progressText.clear();
    Q_EMIT uploadProgressChanged();
    _setLookupOptions({});
    // Without this, the next start would bring the old photo and dossier back through
    // _restoreLastPhoto.
    rememberLastPhoto(QString(), QString());
}

// --- Upload ---

PhotoPage::NetworkInfo PhotoPage::_getNetworkInfo()
{
    return NetworkInfo::current();
}

QString PhotoPage::imageSizeLabel(const QString &code)
{
    if (code == QStringLiteral("1600"))
        return QStringLiteral("Moyen – 1600 px");
    if (code == QStringLiteral("2048"))
        return QStringLiteral("Standard – 2048 px");
    if (code == QStringLiteral("2560"))
        return QStringLiteral("Haute qualité – 2560 px");
    // Any code other than the three above, "original" included, is described as no resizing.
    return QStringLiteral("Ne pas retailler (original)");
}

QCoro::Task<> PhotoPage::_promptUploadThisPhoto()
{
    QPointer<PhotoPage> self(this);
    // The last test keeps a second prompt from replacing one that is still waiting for its answer.
    if (m_busy || m_lastPhoto.isEmpty() || uploadPromptOpen())
        co_return;
    const QString file = m_lastPhoto;
    if (!_stillInStore(file))
        co_return;
    const QString region = prefText(PrefKeys::region);
    QString endpoint = prefText(PrefKeys::apiUrl);
    // Built for display in the prompt: "/api/" is shown as "/api/photos". With no custom address
    // the endpoint line is left out.
    if (!endpoint.isEmpty()) {
        if (endpoint.endsWith(u'/'))
            endpoint.chop(1);
        endpoint += QStringLiteral("/photos");
    }
    const QString sizeCode = imageSizePref();
    if (sizeCode != m_imageSizeCode) {
        m_imageSizeCode = sizeCode;
        Q_EMIT prefsChanged();
    }
    const NetworkInfo network = _getNetworkInfo();
    const QString size = megabytes(QFileInfo(file).size());
    const std::optional<QString> token = co_await AuthController::accessTokenOf(m_auth);
    if (!self)
        co_return;
    // Sending needs both a session and a region. sendAllowed further requires a network and no
    // running upload, but the prompt is shown even when it is false, so that the user can read
    // why.
    const bool ready = hasText(token) && !region.isEmpty();
    const bool allowed = ready && !network.isOffline && !m_busy;

    QVariantList lines;
    // The role tells the view what kind of line it has. The colour is optional and stays empty for
    // neutral lines.
    const auto line = [&lines](const QString &role, const QString &text, const QString &color = QString()) {
        lines.append(
            QVariantMap{{QStringLiteral("role"), role}, {QStringLiteral("text"), text}, {QStringLiteral("color"), color}});
    };
    line(QStringLiteral("plaque"), QStringLiteral("Plaque : ") + (region.isEmpty() ? QStringLiteral("—") : region));
    line(QStringLiteral("dossier"), QStringLiteral("Dossier : ") + effectiveDossier());
    line(QStringLiteral("file"), QStringLiteral("Fichier : ") + lastComponent(file));
    line(QStringLiteral("quality"), QStringLiteral("Qualité (envoi) : ") + imageSizeLabel(m_imageSizeCode));
    line(QStringLiteral("size"), QStringLiteral("Taille : ") + size + QStringLiteral(" Mo"));
    line(QStringLiteral("network"), QStringLiteral("Réseau : ") + network.label);
    if (network.isOffline)
        line(QStringLiteral("advice"), QStringLiteral("Pas de connexion : envoi impossible."), kRed);
    else if (network.isWifi)
        line(QStringLiteral("advice"), QStringLiteral("Wi-Fi détecté : envoi recommandé."), kGreen);
    else
        line(QStringLiteral("advice"), QStringLiteral("Pas de Wi-Fi : l’envoi peut être plus lent."), kOrange);
    if (!endpoint.isEmpty())
        line(QStringLiteral("endpoint"), QStringLiteral("Endpoint : ") + endpoint);
    if (!ready) {
        line(QStringLiteral("unavailable"), QStringLiteral("Configuration indisponible :"), kRed);
        // When region and session are both lacking, the region is the reason given; the session
        // message appears once the region is set.
        line(QStringLiteral("reason"), region.isEmpty() ? QStringLiteral("Plaque manquante (Paramètres).")
                                                        : QStringLiteral("Session expirée : reconnectez-vous."));
    }
    // answerUploadPrompt reads sendAllowed back from this map, so the decision reflects the
    // network and session as they were when the prompt was built.
    m_uploadPrompt = {{QStringLiteral("lines"), lines}, {QStringLiteral("sendAllowed"), allowed}};
    Q_EMIT uploadPromptChanged();
}

void PhotoPage::answerUploadPrompt(bool send)
{
    if (!uploadPromptOpen())
        return;
    // Read before the map is cleared. A yes from the view is not enough by itself: the prompt must
    // have allowed sending and no other upload may have begun since.
    const bool allowed = m_uploadPrompt.value(QStringLiteral("sendAllowed")).toBool();
    m_uploadPrompt.clear();
    Q_EMIT uploadPromptChanged();
    if (send && allowed && !m_busy)
        _uploadSingle();
}

void PhotoPage::_setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void PhotoPage::_setProgress(double fraction, const QString &text, int dialog)
{
    // Updates the page's own progress and the dialog together. The fractions are fixed steps (0,
    // 0.2, 0.4, 1) marking stages, not bytes sent.
    m_progress = fraction;
    m_progressText = text;
    Q_EMIT uploadProgressChanged();
    Ui::instance().updateProgress(dialog, QStringLiteral("Envoi en cours"), text, fraction);
}

QCoro::Task<> PhotoPage::_uploadSingle()
{
    QPointer<PhotoPage> self(this);
    if (m_busy || m_lastPhoto.isEmpty())
        co_return;
    const QString file = m_lastPhoto;
    if (!_stillInStore(file))
        co_return;
    const QString dossier = effectiveDossier();
    // Two forms are kept: the effective dossier goes to the server and the store, the text as
    // typed goes to the preferences. Both are copied now, as the field may change during the
    // upload.
    const QString rememberedDossier = m_dossierText;
    QPointer<AuthController> auth = m_auth;
    std::optional<QString> token;
    try {
        token = co_await AuthController::accessTokenOf(auth);
    } catch (const std::exception &) {
        // A failure to obtain a token is treated like having none and leads to the session dialog.
        token.reset();
    }
    // m_busy is still false during the wait above, so another upload may have passed the first
    // test; this second one stops the later of the two.
    if (!self || m_busy)
        co_return;
    if (!hasText(token)) {
        co_await _showSessionExpiredDialog();
        co_return;
    }

    // From here to the cleanup there is no early return, so what is acquired below is released
    // after success and after a caught error.
    _setBusy(true);
    std::unique_ptr<WakeLock::Hold> awake = AppContext::wakeLock().acquire(QStringLiteral("Envoi de la photo"));
    const int dialog = Ui::instance().showProgress(QStringLiteral("Préparation…"), false);
    _setProgress(0, QStringLiteral("Préparation…"), dialog);

    std::exception_ptr failure;
    std::unique_ptr<PrivateTemp::WorkFolder> work;
    QString prepared;
    try {
        const bool retry = AppContext::preferences().getBool(PrefKeys::apiRetry).value_or(true);
        if (self)
            _setProgress(0.2, QStringLiteral("Compression…"), dialog);
        work = std::make_unique<PrivateTemp::WorkFolder>(QStringLiteral("upload"));
        // The result may be the original file itself, which is why the cleanup compares the two
        // paths before removing anything.
        prepared = co_await prepareImageForUpload(file, work->path());
        if (self)
            _setProgress(0.4, QStringLiteral("Envoi… (") + megabytes(QFileInfo(prepared).size()) + QStringLiteral(" Mo)"),
                dialog);
        // The callback holds the controller and not the page, so a token can still be refreshed
        // after the page has closed.
        const PhotosService::TokenRefresh refresh = [auth] { return AuthController::forceRefreshOf(auth); };
        const PhotosService::Fields fields{{QStringLiteral("dossier"), dossier}};
        const HttpResponse response = co_await PhotosService::uploadFile(*token, fields, prepared, refresh, retry);
        // A refused upload is turned into an exception, so that it joins network and file errors
        // in one path and the photo is not marked as sent.
        if (!PhotosService::summarizeUploadResponse(response).ok)
            throw AppException(PhotosService::failureFromResponse(response.text(), response.statusCode).message);
        // The server has the photo: its status is recorded even when the screen has gone meanwhile, so that
        // it is not sent twice.
        const QString sentFile = co_await StorageService::markAsSent(dossier, file);
        // Stands outside the page test on purpose: the path returned by markAsSent must be
        // remembered even when nobody is left to show it.
        rememberLastPhoto(sentFile, rememberedDossier);
        if (self) {
            _setLastPhoto(sentFile);
            _setProgress(1, QStringLiteral("Terminé"), dialog);
        }
    } catch (const std::exception &) {
        // The error is kept for later because C++ does not allow co_await inside a catch block,
        // and the session dialog below has to be awaited.
        failure = std::current_exception();
    }

    awake.reset();
    // The comparison protects the stored photo: when no separate copy was made, both names point
    // to the original.
    if (!prepared.isEmpty() && prepared != file)
        QFile::remove(prepared);
    work.reset();
    // Cleanup and closing the dialog come before the page test, since they must happen even if the
    // page has been destroyed.
    Ui::instance().closeProgress(dialog);
    if (!self)
        co_return;
    _setBusy(false);
    const SnackBarAction close{QStringLiteral("Fermer"), {}};
    if (!failure) {
        Ui::instance().showSnackBar(this, QStringLiteral("Photo envoyée"), Ui::kUntilClosed, close);
    } else if (SessionExpiredException::matches(failure)) {
        co_await _showSessionExpiredDialog();
    } else {
        Ui::instance().showSnackBar(this,
            QStringLiteral("Échec envoi : ") + PhotosService::failureFromException(failure).message, Ui::kUntilClosed,
            close);
    }
}

QCoro::Task<> PhotoPage::_showSessionExpiredDialog()
{
    QPointer<PhotoPage> self(this);
    ConfirmRequest request;
    request.title = QStringLiteral("Session expirée");
    request.message = QStringLiteral("Votre session a expiré. Veuillez vous reconnecter avant l'envoi.");
    request.confirmLabel = QStringLiteral("Se reconnecter");
    request.cancelLabel = QStringLiteral("Fermer");
    const bool again = co_await Ui::instance().confirm(request);
    // The controller is tested after the wait, as it may have been removed while the dialog was
    // open. The upload is not resumed after signing in; the user starts it again.
    if (self && again && m_auth)
        m_auth->signIn();
}

void PhotoPage::_goToServerForDossier()
{
    if (m_busy)
        return;
    SendRequestBus::instance().request(effectiveDossier());
}

void PhotoPage::_reloadDynamicPrefs()
{
    // Runs at start and again whenever the settings change. The scanner stays off until it has
    // been enabled, and one signal announces both values.
    m_plateScannerEnabled = AppContext::preferences().getBool(PrefKeys::enablePlateScanner).value_or(false);
    m_imageSizeCode = imageSizePref();
    Q_EMIT prefsChanged();
}
