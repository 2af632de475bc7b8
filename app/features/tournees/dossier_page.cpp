/*
 * Backs the screen of one dossier: it loads the detail, turns it into ready-to-show text for QML,
 * and sends absence changes and the vehicle-seen notification to the server. Data goes from
 * _load() or showRow() through _setDetail() into m_detail, which detailView() formats on each
 * read. Network work runs in coroutines that may resume after the screen is gone, so they hold a
 * QPointer to the page or own copies of what they need. A generation counter discards answers of
 * superseded loads. Absence changes go through a shared queue that shows the new state first and
 * falls back to the last accepted one on failure.
 */
#include "app/features/tournees/dossier_page.h"

#include "app/features/tournees/tournees_page.h"

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/http/http_agent.h"
#include "app/services/preference_keys.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "platform/preference_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <memory>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

// An unset preference and a blank one both come out as an empty string, so callers need only test
// isEmpty().
QString prefText(const QString &key)
{
    return AppContext::preferences().getString(key).value_or(QString()).trimmed();
}

// A title of the screen: a blank value counts as missing, so that no band or card heading is left empty.
QString orElse(const std::optional<QString> &value, const QString &fallback)
{
    return value && !value->trimmed().isEmpty() ? *value : fallback;
}

QVariantMap line(const QString &icon, const QString &label, const QString &value, bool highlight = false)
{
    return {{QStringLiteral("icon"), icon}, {QStringLiteral("label"), label}, {QStringLiteral("value"), value},
        {QStringLiteral("highlight"), highlight}};
}

QVariantMap contact(const ContactInfo &c)
{
    // A blank town or address becomes an empty string, just like an absent one; the name falls
    // back to "--" when it is absent.
    const auto shown = [](const std::optional<QString> &text) {
        return text && !text->trimmed().isEmpty() ? *text : QString();
    };
    return {{QStringLiteral("nom"), c.nom ? *c.nom : QStringLiteral("--")}, {QStringLiteral("ville"), shown(c.ville)},
        {QStringLiteral("adresse"), shown(c.adresse)}};
}

} // namespace

// The absence requests of one screen. It outlives the screen while a request is out, so that a wish made just
// before the screen closed still reaches the server.
struct DossierPage::AbsenceQueue {
    std::optional<bool> wish; // the latest change not sent yet
    bool sending = false;
    bool accepted = false;    // what the server last accepted; the loaded value until then
    QString dossier;          // the number the requests carry
};

// The route current at construction is kept because another route may be the current one by the
// time close() runs.
DossierPage::DossierPage(QObject *parent)
    : QObject(parent)
    , m_route(Ui::instance().currentRoute())
    , m_absence(std::make_shared<AbsenceQueue>())
{
}

DossierPage::~DossierPage() = default;

void DossierPage::componentComplete()
{
    // The first call sets the flag and loads; a repeated one finds it set and starts no second
    // load.
    if (std::exchange(m_started, true))
        return;
    _load();
}

QObject *DossierPage::auth() const
{
    return m_auth;
}

void DossierPage::setAuth(QObject *auth)
{
    // The cast gives null for an object of another type, so setting one clears the session instead
    // of storing a wrong pointer.
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
}

void DossierPage::setDossier(const QString &dossier)
{
    if (dossier == m_dossier)
        return;
    m_dossier = dossier;
    Q_EMIT dossierChanged();
}

void DossierPage::setTab(int tab)
{
    // Only the two tabs exist: 1 stays 1 and any other value, such as 5 or -1, becomes 0.
    tab = tab == 1 ? 1 : 0;
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

QString DossierPage::_fmtDate(const std::optional<QDateTime> &date)
{
    // An invalid date-time is passed on as no date, giving "--"; for a valid one the time of day
    // is dropped without a zone conversion.
    return TourneesPage::_fmtDate(date && date->isValid() ? std::optional<QDate>(date->date()) : std::nullopt);
}

QVariantMap DossierPage::detailView() const
{
    if (!m_detail)
        return {};
    const DossierDetail &detail = *m_detail;
    const QString none = QStringLiteral("--");
    const QVariantList lines{
        line(QStringLiteral("calendar"), QStringLiteral("Date sinistre"), _fmtDate(detail.dateSinistre)),
        line(QStringLiteral("eye"), QStringLiteral("Déjà vu"), _fmtDate(detail.dateEad)),
        line(QStringLiteral("glass"), QStringLiteral("Bris de glace"),
            detail.brisDeGlace.value_or(false) ? QStringLiteral("Oui") : none),
        line(QStringLiteral("impact"), QStringLiteral("Choc"), detail.choc.value_or(none)),
        line(QStringLiteral("place"), QStringLiteral("Lieu d’expertise"), detail.lieuExpertise.value_or(none)),
        line(QStringLiteral("euro"), QStringLiteral("Seuil Cie Rép."), detail.montantReparationTtc.value_or(none), true),
        line(QStringLiteral("tool"), QStringLiteral("Irrép."), detail.procedureVe.value_or(none)),
    };
    // Both headings prefer the plate. With a blank plate and vehicle "Clio", carTitle is "Clio"
    // while vehicleSection is "VÉHICULE"; without a vehicle either, carTitle is empty.
    return {
        {QStringLiteral("carTitle"), orElse(detail.immat, detail.vehicule.value_or(QString()))},
        {QStringLiteral("vehicleSection"), orElse(detail.immat, QStringLiteral("VÉHICULE"))},
        {QStringLiteral("vehicule"), detail.vehicule.value_or(QStringLiteral("-"))},
        {QStringLiteral("companySection"), orElse(detail.compagnie, QStringLiteral("COMPAGNIE"))},
        {QStringLiteral("lines"), lines},
        {QStringLiteral("alertes"), detail.alertes},
        {QStringLiteral("reparateur"), contact(detail.reparateur)},
        {QStringLiteral("assure"), contact(detail.assure)},
    };
}

void DossierPage::_setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void DossierPage::_setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

void DossierPage::_setDetail(std::optional<DossierDetail> detail)
{
    m_detail = std::move(detail);
    // A load that ends while an absence request is out must not touch the queue: resetting it
    // would drop a waiting wish and replace the value a failed request falls back to. With no
    // request out, the loaded value becomes that baseline.
    if (m_detail && !m_absence->sending) {
        m_absence->accepted = m_detail->absent;
        m_absence->wish.reset();
    }
    Q_EMIT detailChanged();
}

void DossierPage::_setAbsentShown(bool value)
{
    // An unchanged value emits nothing, and without a detail there is no switch state to change.
    if (!m_detail || m_detail->absent == value)
        return;
    m_detail = m_detail->withAbsent(value);
    Q_EMIT detailChanged();
}

QCoro::Task<> DossierPage::_load()
{
    QPointer<DossierPage> self(this);
    // A refresh while a load runs: only the latest one changes the screen.
    const quint64 generation = ++m_loadGeneration;
    // The pointer is tested first, since m_loadGeneration can't be read once the page is
    // destroyed. It has to be asked again after each wait.
    const auto current = [&self, generation] { return self && self->m_loadGeneration == generation; };
    _setLoading(true);
    _setErrorText(QString());
    // Copied before the first wait, so a number set while the token is fetched doesn't change what
    // this load asks for.
    const QString dossier = m_dossier;
    try {
        const QString token = co_await TourneesPage::_requireAccessToken(m_auth);
        if (!current())
            co_return;
        DossierDetail detail = co_await TourneesService::fetchDossierDetail(token, dossier);
        if (!current())
            co_return;
        _setDetail(std::move(detail));
    } catch (const std::exception &) {
        // A superseded load leaves without touching the error or the loading flag, which now
        // belong to the newer load. A failed current load keeps the detail shown before.
        if (!current())
            co_return;
        _setErrorText(failureText(std::current_exception()));
    }
    _setLoading(false);
}

void DossierPage::showRow(const QVariantMap &row)
{
    // Makes a load still running out of date, so its answer can't overwrite this row. That load
    // then no longer clears the loading flag, which is why it is cleared below.
    ++m_loadGeneration;
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(row)).toJson(QJsonDocument::Compact);
    // The row goes through compact JSON text because fromHydrateRow() takes the JSON library's
    // type, not Qt's.
    _setDetail(DossierDetail::fromHydrateRow(Json::parse(text.toStdString())));
    _setErrorText(QString());
    _setLoading(false);
}

// --- Absence ---

QCoro::Task<> DossierPage::_toggleAbsent(bool value)
{
    if (!m_detail)
        co_return;
    // The switch moves before the server has answered; _sendAbsences() moves it back if the
    // request fails and no newer wish waits.
    _setAbsentShown(value);
    // A row without its own number is the title's dossier: the server is never told an empty one.
    m_absence->dossier = m_detail->dossier.trimmed().isEmpty() ? m_dossier : m_detail->dossier;
    // Overwrites a wish that hasn't been sent yet. If "true" is out and the user picks false, then
    // true, the next request carries true and the false is never sent.
    m_absence->wish = value;
    // The loop already running picks the wish up on its next round; a second loop would let two
    // requests overtake each other.
    if (m_absence->sending)
        co_return;
    co_await _sendAbsences(this, m_absence, m_auth);
}

// Static, with its parameters held by value in the coroutine frame: the shared pointer keeps the
// queue alive after the page's own reference is gone.
QCoro::Task<> DossierPage::_sendAbsences(
    QPointer<DossierPage> self, std::shared_ptr<AbsenceQueue> queue, QPointer<AuthController> auth)
{
    // One request at a time, each carrying the latest wish, so the server ends where the switch is.
    queue->sending = true;
    while (queue->wish) {
        // Taken out before waiting, so a change made while the request is out shows up as a new
        // wish and gives the loop another round.
        const bool value = *std::exchange(queue->wish, std::nullopt);
        std::exception_ptr failure;
        try {
            // While the page lives its present session is used, which may have been replaced since
            // the first wish; afterwards the one handed over at the start serves.
            const QString token = co_await TourneesPage::_requireAccessToken(self ? self->m_auth : auth);
            co_await TourneesService::setAbsent(value, token, queue->dossier);
        } catch (const std::exception &) {
            failure = std::current_exception();
        }
        if (!failure)
            queue->accepted = value;
        // Without a screen there is nobody to tell, but the loop goes on so that a wish still
        // waiting is sent.
        if (!self)
            continue;
        if (!failure) {
            Ui::instance().showSnackBar(
                self, value ? QStringLiteral("Marqué absent") : QStringLiteral("Absence retirée"));
        } else {
            // A newer wish keeps the switch; otherwise it goes back to what the server holds.
            if (!queue->wish)
                self->_setAbsentShown(queue->accepted);
            Ui::instance().showSnackBar(self, QStringLiteral("Erreur: ") + failureText(failure));
        }
    }
    // Nothing is awaited between the last test of the wish and this line, so no change can slip in
    // between and stay unsent.
    queue->sending = false;
}

// --- Vehicle-seen notification ---

QCoro::Task<> DossierPage::_notifyVehicleSeen(QString comment)
{
    QPointer<DossierPage> self(this);
    // The flag is set before the first wait, so a second call during sending returns here and
    // posts no duplicate.
    if (m_notifying)
        co_return;
    m_notifying = true;
    Q_EMIT notifyingChanged();
    const QString title = QStringLiteral("Envoi en cours…");
    const int dialog = Ui::instance().showProgress(title, false);
    Ui::instance().updateProgress(dialog, title, QStringLiteral("Notification / mail…"), 0);
    std::exception_ptr failure;
    try {
        co_await _postNotification(m_auth, m_dossier, comment);
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    // Closed here on every path, once: the screen stays usable whatever the server did.
    Ui::instance().closeProgress(dialog);
    // The page may have been destroyed during the wait; members and "this" can be used below only
    // after this test.
    if (!self)
        co_return;
    m_notifying = false;
    Q_EMIT notifyingChanged();
    if (!failure)
        Ui::instance().showSnackBar(this, QStringLiteral("✅ Notification envoyée"));
    else
        Ui::instance().showSnackBar(this, QStringLiteral("❌ Erreur notification: ") + failureText(failure));
}

// Takes copies and no page, so the request can finish after the screen closes. Failures leave as
// exceptions, which _notifyVehicleSeen() turns into a message.
QCoro::Task<> DossierPage::_postNotification(QPointer<AuthController> auth, QString dossier, QString comment)
{
    const QString token = co_await TourneesPage::_requireAccessToken(auth);
    QString apiUrl = prefText(PrefKeys::apiUrl);
    // Keeps the joined path from getting a double slash: a base ending in "/api/" gives
    // "/api/notification".
    if (apiUrl.endsWith(u'/'))
        apiUrl.chop(1);
    const QString region = prefText(PrefKeys::region);
    const QString initiales = prefText(PrefKeys::initiales);
    // The settings are checked before the request is built, so a missing one is reported by name
    // and nothing is sent.
    if (apiUrl.isEmpty())
        throw AppException(QStringLiteral("api_url manquant (Paramètres)"));
    if (region.isEmpty())
        throw AppException(QStringLiteral("region/site manquant (Paramètres)"));
    if (initiales.isEmpty())
        throw AppException(QStringLiteral("initiales manquantes (Paramètres)"));

    Json body = Json::object();
    body["dossier"] = dossier.toStdString();
    body["site"] = region.toStdString();
    body["initiale"] = initiales.toStdString();
    body["commentaire"] = comment.trimmed().toStdString();
    HttpRequest request
        = TourneesService::_ctxRequest("POST", QUrl(apiUrl + QStringLiteral("/notification")), token);
    // The Content-Type travels in the request's headers, once.
    request.body = HttpBody::data(QByteArray::fromStdString(body.dump()), QByteArray());
    const HttpResponse response = co_await HttpAgent::send(std::move(request));
    // An HTTP error status comes back as a normal response, so it is raised here to reach the same
    // failure path, with the code and the server's text.
    if (!response.isSuccess())
        throw AppException(QStringLiteral("HTTP ") + QString::number(response.statusCode) + QStringLiteral(": ")
            + response.text());
}

// --- Navigation ---

void DossierPage::_openPhotoPage()
{
    if (m_loading)
        return;
    // The photo screen gets the number this screen was opened with, not the one in the loaded
    // detail.
    Ui::instance().push(QUrl(kPhotoView),
        {{QStringLiteral("auth"), QVariant::fromValue<QObject *>(m_auth.data())},
            {QStringLiteral("initialDossier"), m_dossier}, {QStringLiteral("openCameraOnStart"), true}});
}

void DossierPage::close()
{
    // The result is empty: TourneesPage::_openDossier() ignores what the screen it pushes returns
    // and reloads afterwards.
    Ui::instance().closeWithResult(m_route, QVariant());
}
