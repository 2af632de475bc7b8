/*
 * Loads the expert's stops, narrows them to one day and a search text, and keeps a list model in
 * step with the result. A load, a settled search or a picked day ends in _applyFilter(), which
 * rebuilds m_displayed and, alongside it, each stop's position in m_all; _publish() then adds the
 * same-place counts and feeds the model. A drag changes m_displayed, m_all and those positions
 * together before the new order is sent. The same stops also feed the Google Maps route.
 * Coroutines check that the page still exists before they touch it after a wait.
 */
#include "app/features/tournees/tournees_page.h"

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "build_settings.h"
#include "platform/clipboard.h"
#include "platform/url_launcher.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

// --- TourneesStopList ---

QVariant TourneesStopList::data(const QModelIndex &index, int role) const
{
    // An invalid index or a row past the end gives an empty QVariant.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    const DossierStop &stop = row.stop;
    switch (role) {
    case KeyRole:
        return QStringLiteral("stop_") + TourneesPage::_k(stop);
    case DossierRole:
    case Qt::DisplayRole:
        return stop.dossier;
    case AdresseRole:
        return stop.adresse;
    case ImmatRole:
        return stop.immat.value_or(QString());
    case EtatRole:
        return stop.etat.value_or(QString());
    case AnnuleRole:
        return stop.annule;
    case RdvTextRole:
        return TourneesPage::_fmtDate(stop.rdv ? std::optional<QDate>(stop.rdv->date()) : std::nullopt);
    case SameLieuCountRole:
        return row.sameLieuCount;
    default:
        return {};
    }
}

QHash<int, QByteArray> TourneesStopList::roleNames() const
{
    return {{KeyRole, "key"}, {DossierRole, "dossier"}, {AdresseRole, "adresse"}, {ImmatRole, "immat"},
        {EtatRole, "etat"}, {AnnuleRole, "annule"}, {RdvTextRole, "rdvText"}, {SameLieuCountRole, "sameLieuCount"}};
}

void TourneesStopList::setRows(QList<Row> rows)
{
    // Stops are compared first, leaving the counts aside. If they match in order, only
    // sameLieuCount can differ, and dataChanged goes out for just the rows where it does.
    bool sameStops = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameStops && i < rows.size(); ++i)
        sameStops = rows[i].stop == m_rows[i].stop;
    if (sameStops) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] != m_rows[i]) {
                m_rows[i] = rows[i];
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        }
        return;
    }
    // Worked out before the move below, which takes the contents of rows away.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

void TourneesStopList::moveRow(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= m_rows.size() || to >= m_rows.size())
        return;
    // beginMoveRows names the gap the row goes before, in the list as it is before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    m_rows.move(from, to);
    endMoveRows();
}

// --- TourneesPage ---

TourneesPage::TourneesPage(QObject *parent)
    : QObject(parent)
    , m_list(this)
    , m_day(QDate::currentDate())
    , m_thisYear(m_day.year())
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kSearchDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        // A single-shot timer is already inactive when it fires, so searchPending reads false
        // here. The signal has to come from this handler, as nothing else marks the end of the
        // wait.
        Q_EMIT searchPendingChanged();
        _takeSearch();
    });
}

TourneesPage::~TourneesPage() = default;

QObject *TourneesPage::auth() const
{
    return m_auth;
}

void TourneesPage::setAuth(QObject *auth)
{
    // An object that isn't an AuthController becomes null here and so signs the page out.
    auto *controller = qobject_cast<AuthController *>(auth);
    if (controller == m_auth)
        return;
    m_auth = controller;
    Q_EMIT authChanged();
}

bool TourneesPage::showTokenButton()
{
    return BuildSettings::kShowTokenButton;
}

void TourneesPage::reload()
{
    _load();
}

void TourneesPage::setError(const QString &text)
{
    if (text == m_error)
        return;
    m_error = text;
    Q_EMIT errorTextChanged();
}

QCoro::Task<> TourneesPage::_load()
{
    QPointer<TourneesPage> self(this);
    const quint64 generation = ++m_generation;
    // Overlapping loads are counted, and the signal goes out only on the change from 0 to 1 and
    // back. With two loads running, loading stays true until both have ended.
    if (++m_loadsRunning == 1)
        Q_EMIT loadingChanged();
    setError({});
    QList<DossierStop> stops;
    QString error;
    try {
        const QString token = co_await _requireAccessToken(m_auth);
        // The running count isn't lowered here, since it went away with the page.
        if (!self)
            co_return;
        stops = co_await TourneesService::fetchTournees(token);
    } catch (const std::exception &) {
        error = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    // Only the newest load shows its outcome: an older one ending later would bring back an older list.
    if (generation == m_generation) {
        if (error.isEmpty()) {
            // The stops are replaced only on success; after a failure the earlier list stays on
            // screen beside the error.
            m_all = std::move(stops);
            _applyFilter();
        } else {
            setError(error);
            Ui::instance().showSnackBar(this, QStringLiteral("Erreur de chargement: ") + error);
        }
    }
    // Runs for superseded loads too: each one raised the count, and skipping it would leave
    // loading true for good.
    if (--m_loadsRunning == 0)
        Q_EMIT loadingChanged();
}

QCoro::Task<QString> TourneesPage::_requireAccessToken(QPointer<AuthController> auth)
{
    const std::optional<QString> token = co_await AuthController::accessTokenOf(auth);
    // A missing token and a blank one are treated alike, so callers either get usable text or the
    // exception, which they catch and show as a message.
    if (!token || token->trimmed().isEmpty())
        throw AppException(QStringLiteral("Non connecté : access token manquant"));
    co_return token->trimmed();
}

bool TourneesPage::_matchSelectedDay(const DossierStop &stop, QDate day)
{
    // A stop without an appointment belongs to no day and so is never shown.
    return stop.rdv && stop.rdv->date() == day;
}

bool TourneesPage::_matchesFilter(const DossierStop &stop, QDate day, const QString &query)
{
    if (!_matchSelectedDay(stop, day))
        return false;
    if (query.isEmpty())
        return true;
    // Only the stop's text is lower-cased here, so the query must already be: "ab-1" finds
    // "AB-123", while "AB-1" would find nothing.
    const auto has = [&query](const QString &text) { return text.toLower().contains(query); };
    return has(stop.dossier) || has(stop.adresse) || has(stop.immat.value_or(QString()))
        || has(stop.etat.value_or(QString()));
}

QList<DossierStop> TourneesPage::filterStops(const QList<DossierStop> &stops, QDate day, const QString &query)
{
    QList<DossierStop> shown;
    for (const DossierStop &stop : stops) {
        if (_matchesFilter(stop, day, query))
            shown.append(stop);
    }
    return shown;
}

void TourneesPage::_applyFilter()
{
    const QString query = m_search.toLower();
    // The two lists are filled in parallel: m_displayedAt[i] is the index in m_all of
    // m_displayed[i]. Walking m_all forwards keeps these indexes ascending, which _onReorder()
    // depends on.
    m_displayed.clear();
    m_displayedAt.clear();
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        if (_matchesFilter(m_all[i], m_day, query)) {
            m_displayed.append(m_all[i]);
            m_displayedAt.append(i);
        }
    }
    _publish();
    Q_EMIT filtered();
}

// Makes spellings of one place comparable by ignoring case, commas and runs of blanks: "12, Rue
// Haute" and "12 rue haute" both give "12 rue haute". A blank address gives an empty key.
QString TourneesPage::_addrKey(const QString &adresse)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString key = adresse.trimmed().toLower();
    if (key.isEmpty())
        return {};
    key.replace(blanks, QStringLiteral(" "));
    key.remove(u',');
    return key;
}

QString TourneesPage::_k(const DossierStop &stop)
{
    // Not unique on its own: two appointments of one dossier at the same address get the same
    // text.
    return stop.dossier + QStringLiteral("||") + stop.adresse;
}

void TourneesPage::_publish()
{
    // How many shown stops share each place (a stop without a place shares it with none).
    QStringList keys;
    keys.reserve(m_displayed.size());
    QHash<QString, int> counts;
    for (const DossierStop &stop : std::as_const(m_displayed)) {
        keys.append(_addrKey(stop.adresse));
        // Empty keys are left out of the count, otherwise stops without an address would be marked
        // as sharing a place.
        if (!keys.constLast().isEmpty())
            ++counts[keys.constLast()];
    }
    QList<TourneesStopList::Row> rows;
    rows.reserve(m_displayed.size());
    for (qsizetype i = 0; i < m_displayed.size(); ++i) {
        // keys[i] belongs to m_displayed[i], as both were filled in one order. Stops at A, A and B
        // get 2, 2 and 0: a count of 1 means the stop is alone and is stored as 0.
        const int count = counts.value(keys[i], 0);
        rows.append({m_displayed[i], count > 1 ? count : 0});
    }
    m_list.setRows(std::move(rows));
}

void TourneesPage::_onSearchChanged(const QString &fieldText)
{
    m_fieldText = fieldText;
    // Must be read before start(), after which the timer is active either way. Only the first
    // keystroke of a burst changes searchPending, so only that one signals.
    const bool wasPending = m_debounce.isActive();
    m_debounce.start(); // restarts a pending one
    if (!wasPending)
        Q_EMIT searchPendingChanged();
}

void TourneesPage::_takeSearch()
{
    const QString text = m_fieldText.trimmed();
    // Typing a letter and deleting it within the delay, or adding only outer blanks, leaves the
    // search as it was and needs no new filtering.
    if (text == m_search)
        return;
    m_search = text;
    Q_EMIT searchTextChanged();
    _applyFilter();
}

void TourneesPage::_pickDay(QDate day)
{
    if (!day.isValid() || day < firstDay() || day > lastDay())
        return;
    if (day != m_day) {
        m_day = day;
        Q_EMIT selectedDayChanged();
    }
    // Also runs when the same day is picked again, so filtered() is emitted then too.
    _applyFilter();
}

void TourneesPage::_onReorder(int oldIndex, int newIndex)
{
    const int n = int(m_displayed.size());
    if (oldIndex < 0 || oldIndex >= n)
        return;
    // Taking the stop out shifts the later ones up by one. Dragging index 1 to gap 4 therefore
    // ends at index 3, while gap 2, just below the stop itself, gives index 1 again and counts as
    // no move.
    if (oldIndex < newIndex)
        newIndex -= 1;
    newIndex = std::clamp(newIndex, 0, n - 1);
    if (newIndex == oldIndex)
        return;
    m_displayed.move(oldIndex, newIndex);

    // The shown instances leave the whole list and come back as one block where the first of them was. A
    // stop of the same identity that is not shown (a twin on another day) is another instance and stays.
    const qsizetype at = m_displayedAt.constFirst();
    QList<DossierStop> all;
    all.reserve(m_all.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        // One forward pass is enough: next points at the next shown position, and ascending order
        // means none can be passed over.
        if (next < m_displayedAt.size() && m_displayedAt[next] == i) {
            ++next;
            continue;
        }
        all.append(m_all[i]);
    }
    // Nothing shown comes before the first shown instance, so its place is unchanged by the removal.
    for (qsizetype i = 0; i < m_displayed.size(); ++i) {
        // With m_all = a, X, b, c, Y and a, b, c shown, moving a to the end makes the shown order
        // b, c, a. Removal leaves X, Y, and inserting from 0 gives b, c, a, X, Y. The positions
        // become 0, 1, 2, so a second drag works without filtering again.
        all.insert(at + i, m_displayed[i]);
        m_displayedAt[i] = at + i;
    }
    m_all = std::move(all);

    // The model moves its row first, so _publish() then finds the same stops in the same order and
    // doesn't reset the list. The other way round, setRows() would see a changed order and rebuild
    // the delegates in mid-drag.
    m_list.moveRow(oldIndex, newIndex);
    _publish();
    _persistReorder();
}

QCoro::Task<> TourneesPage::_persistReorder()
{
    // The numbers of the whole round are sent, including stops hidden by the day or the search.
    // They are copied before the first wait and no member is read after it, so the page may go
    // away meanwhile.
    QStringList numbers;
    numbers.reserve(m_all.size());
    for (const DossierStop &stop : std::as_const(m_all))
        numbers.append(stop.dossier);
    try {
        const std::optional<QString> token = co_await AuthController::accessTokenOf(m_auth);
        // Without a token the new order stays local and no message is shown.
        if (!token || token->trimmed().isEmpty())
            co_return;
        co_await TourneesService::reorderStops(numbers, *token);
    } catch (const std::exception &) {
        // The order stays as dragged; the next load shows the server's.
    }
}

QString TourneesPage::_cleanAddr(const QString &adresse)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text = adresse;
    // The waypoints of the route are separated by "|", so one inside an address would split it in
    // two. Line breaks become blanks, and the next step reduces each run of blanks to one.
    text.replace(u'|', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
    text.replace(blanks, QStringLiteral(" "));
    return text.trimmed();
}

namespace {

// As JavaScript's encodeURIComponent: UTF-8, with letters, digits and - _ . ! ~ * ' ( ) kept.
QByteArray uriComponent(const QString &text)
{
    return text.toUtf8().toPercentEncoding(QByteArrayLiteral("!~*'()"));
}

} // namespace

QByteArray TourneesPage::_mapsDirUrl(const QStringList &places)
{
    QByteArray url = QByteArrayLiteral("https://www.google.com/maps/dir/?api=1");
    // Places A, B, C give origin A, destination C and waypoint B. A single place is only a
    // destination, with no origin named, and an empty list adds neither.
    if (places.size() == 1) {
        url += "&destination=" + uriComponent(places.constFirst());
    } else if (places.size() >= 2) {
        url += "&origin=" + uriComponent(places.constFirst());
        url += "&destination=" + uriComponent(places.constLast());
    }
    url += "&travelmode=driving";
    if (places.size() > 2) {
        QByteArrayList between;
        for (qsizetype i = 1; i + 1 < places.size(); ++i)
            between.append(uriComponent(places[i]));
        // The separator is written already encoded, because the address is put together as encoded
        // bytes and is not encoded again as a whole.
        url += "&waypoints=" + between.join("%7C");
    }
    return url;
}

void TourneesPage::openMaps()
{
    _openMaps();
}

QCoro::Task<> TourneesPage::_openMaps()
{
    QPointer<TourneesPage> self(this);
    QStringList places;
    for (const DossierStop &stop : std::as_const(m_displayed)) {
        // Cancelled stops and those whose cleaned address is empty are left out, so n can be
        // smaller than the number of stops shown.
        if (stop.annule)
            continue;
        const QString place = _cleanAddr(stop.adresse);
        if (!place.isEmpty())
            places.append(place);
    }
    const qsizetype n = places.size();
    Ui::instance().showSnackBar(
        this, QStringLiteral("MAP: %1 stop(s) actifs pour ").arg(n) + _fmtDate(m_day));
    if (n == 0) {
        Ui::instance().showSnackBar(this, QStringLiteral("Aucun stop actif (absents/annulés ?)"));
        co_return;
    }
    if (n > kMaxMapStops) {
        ConfirmRequest request;
        request.title = QStringLiteral("Trop de points pour Google Maps");
        request.message = QStringLiteral("Vous avez %1 stops.\nGoogle Maps peut refuser.\n\nOuvrir quand même avec les %2 premiers ?")
                              .arg(n)
                              .arg(kMaxMapStops);
        request.confirmLabel = QStringLiteral("Ouvrir");
        request.cancelLabel = QStringLiteral("Annuler");
        const bool yes = co_await Ui::instance().confirm(request);
        // The page is tested first, as it may have closed while the question was open; a refusal
        // ends here without a message.
        if (!self || !yes)
            co_return;
        // Keeps the first ten in the order of the round, so the tenth becomes the destination.
        places = places.mid(0, kMaxMapStops);
    }
    const QByteArray encoded = _mapsDirUrl(places);
    // Parsed strictly and checked to give the same bytes back, so the handler gets the address as written.
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    UrlLauncher *launcher = AppContext::platform().urlLauncher;
    // The tests run from left to right: the launcher is called only for an address that came
    // through parsing unchanged and only if there is a launcher. A failure at any step ends in the
    // same message.
    if (!url.isValid() || url.toEncoded() != encoded || !launcher || !launcher->openUrl(url))
        Ui::instance().showSnackBar(this, QStringLiteral("Impossible d’ouvrir Google Maps"));
}

void TourneesPage::copyToken()
{
    _debugBearerTokenToTerminal();
}

QCoro::Task<> TourneesPage::_debugBearerTokenToTerminal()
{
    QPointer<TourneesPage> self(this);
    // Tested here as well as offered to the view, because copyToken() can be called from QML
    // whether or not the button is shown.
    if (!showTokenButton())
        co_return;
    const std::optional<QString> token = co_await AuthController::accessTokenOf(m_auth);
    if (!self)
        co_return;
    if (!token || token->trimmed().isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Token manquant (reconnectez-vous)"));
        co_return;
    }
    // A live bearer: onto the clipboard as a secret, kept out of clipboard histories and never into the log.
    AppContext::clipboard().setSecretText(token->trimmed());
    Ui::instance().showSnackBar(this, QStringLiteral("Token copié dans le presse-papier"));
}

void TourneesPage::openDossier(const QString &dossier)
{
    _openDossier(dossier);
}

QCoro::Task<> TourneesPage::_openDossier(QString dossier)
{
    QPointer<TourneesPage> self(this);
    QVariantMap properties;
    properties.insert(QStringLiteral("dossier"), dossier);
    properties.insert(QStringLiteral("auth"), QVariant::fromValue<QObject *>(m_auth.data()));
    // Waits for the dossier screen to end; the reload after it picks up what was changed there,
    // such as an absence. The number is a by-value parameter, so it outlives the caller's string.
    co_await Ui::instance().pushForResult(QUrl(kDossierView), properties);
    if (self)
        co_await _load();
}

QString TourneesPage::_fmtDate(std::optional<QDate> date)
{
    if (!date || !date->isValid())
        return QStringLiteral("--");
    // Month and day are padded to two digits and the year to four: 5 March 2024 gives
    // "2024-03-05".
    return QStringLiteral("%1-%2-%3")
        .arg(date->year(), 4, 10, QLatin1Char('0'))
        .arg(date->month(), 2, 10, QLatin1Char('0'))
        .arg(date->day(), 2, 10, QLatin1Char('0'));
}
