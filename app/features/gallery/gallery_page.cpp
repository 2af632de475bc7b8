/*
 * Mirrors the photo store in memory and turns it into the rows a QML view shows. `_load` lists the
 * store, rebuilds names, dates, summaries and ticks together, sorts, then has `_publishRows`
 * filter the result into the list model. The operations that change the store end in a new `_load`
 * once they succeed, so the rows are not patched by hand. They are coroutines started from plain
 * slots, and they test a QPointer after a wait because the page may be destroyed meanwhile. Ticks
 * live in the page's map, keyed by name, so they survive both a reload and a search.
 */
#include "app/features/gallery/gallery_page.h"

#include "app/features/gallery/dossier_zip.h"
#include "app/features/gallery/gallery_common.h"
#include "app/features/gallery/thumbnail_provider.h"
#include "app/services/app_context.h"
#include "app/services/send_request_bus.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"

#include <QQmlEngine>
#include "platform/share_sheet.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

// --- GalleryDossierList ---

QVariant GalleryDossierList::data(const QModelIndex &index, int role) const
{
    // An invalid index or a row past the end gets an empty QVariant, the same answer as an unknown
    // role.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case SelectedRole:
        return row.selected;
    case PhotoCountRole:
        return row.photoCount;
    case CoverRole:
        // A photo rewritten in place keeps its path but not its modification time. With the time
        // in the address, a thumbnail cached under the old address is not shown for the new
        // pixels.
        return row.cover.isEmpty() ? QUrl() : ThumbnailProvider::url(row.cover, row.coverModified);
    case SummaryReadyRole:
        return row.summaryReady;
    default:
        return {};
    }
}

QHash<int, QByteArray> GalleryDossierList::roleNames() const
{
    // QML delegates bind to these strings, so renaming one here breaks the view without any
    // compile error.
    return {{NameRole, "name"}, {SelectedRole, "selected"}, {PhotoCountRole, "photoCount"}, {CoverRole, "cover"},
        {SummaryReadyRole, "summaryReady"}};
}

QStringList GalleryDossierList::names() const
{
    QStringList names;
    for (const Row &row : m_rows)
        names.append(row.name);
    return names;
}

void GalleryDossierList::setRows(QList<Row> rows)
{
    // Taken before the new rows are moved in, while the old size is still known. A rename resets
    // the model with an equal count, and countChanged then stays silent.
    const bool countChanges = rows.size() != m_rows.size();
    // Same dossiers in the same order: only the changed rows are told, so the delegates and their
    // thumbnails stay.
    bool sameNames = !countChanges;
    // The loop does not run when the counts differ, so `m_rows[i]` stays in range, and it stops at
    // the first name that differs.
    for (qsizetype i = 0; sameNames && i < rows.size(); ++i)
        sameNames = rows[i].name == m_rows[i].name;
    if (sameNames) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const Row &a = rows[i];
            const Row &b = m_rows[i];
            // The name is left out of the comparison because the loop above found it equal. A
            // field added to Row must be added here too, or its changes would not reach the view.
            if (a.selected != b.selected || a.photoCount != b.photoCount || a.cover != b.cover
                || a.coverModified != b.coverModified
                || a.summaryReady != b.summaryReady) {
                m_rows[i] = a;
                // No role list is given, which tells the view that any role of the row may have
                // changed.
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        }
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

// Stops at the first row with that name. A dossier hidden by the search matches no row, and its
// tick then lives in the page's map alone until the rows are published again.
void GalleryDossierList::setSelected(const QString &name, bool selected)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].name != name)
            continue;
        if (m_rows[i].selected != selected) {
            m_rows[i].selected = selected;
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {SelectedRole});
        }
        return;
    }
}

// --- GalleryPage ---

namespace {

// Indexed by the GallerySort value: 0 is DossierAsc, 1 DossierDesc, 2 DateDesc and 3 DateAsc.
// Reordering either list without the other would label the modes wrongly.
const QString kSortLabels[] = {QStringLiteral("Dossier ↑"), QStringLiteral("Dossier ↓"), QStringLiteral("Date ↓"),
    QStringLiteral("Date ↑")};

} // namespace

GalleryPage::GalleryPage(QObject *parent)
    : QObject(parent)
    , m_list(this)
{
}

GalleryPage::~GalleryPage() = default;

void GalleryPage::componentComplete()
{
    // Waits for componentComplete because the object has no QML engine yet in its constructor. The
    // provider goes in before the first load publishes rows whose covers need it.
    ThumbnailProvider::installInto(qmlEngine(this));
    start();
}

void GalleryPage::start()
{
    // A desktop window does not turn; the reading stays for the platforms that do.
    m_orientationLocked = GalleryCommon::orientationLocked();
    reload();
}

// Needs no read of the store: the filter runs again over the names already loaded. The text is
// kept as typed, and `_publishRows` trims its own copy.
void GalleryPage::setSearchText(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    Q_EMIT searchTextChanged();
    _publishRows();
}

void GalleryPage::setSort(int sort)
{
    // A number outside the enum is ignored. The reload below also runs when the mode is unchanged,
    // so choosing the current mode again refreshes the list.
    if (sort < DossierAsc || sort > DateAsc)
        return;
    if (sort != m_sort) {
        m_sort = sort;
        Q_EMIT sortChanged();
    }
    reload();
}

QStringList GalleryPage::sortLabels() const
{
    return {std::begin(kSortLabels), std::end(kSortLabels)};
}

// Writes the ticks in the map first, then publishes. The names stay the same, so setRows takes its
// row-by-row path and tells the view just about rows whose tick changed.
void GalleryPage::setAllSelected(bool on)
{
    m_allSelected = on;
    for (auto it = m_selected.begin(); it != m_selected.end(); ++it)
        it.value() = on;
    _publishRows();
    Q_EMIT selectionChanged();
}

int GalleryPage::selectedCount() const
{
    // Counts the whole map, so ticked dossiers hidden by the search are included, just as
    // deleteSelected includes them.
    return int(std::count(m_selected.cbegin(), m_selected.cend(), true));
}

void GalleryPage::reload()
{
    // The coroutine runs at once up to its first suspension and carries on after the returned task
    // is dropped. The other slots below rely on the same behaviour.
    _load();
}

void GalleryPage::setSelected(const QString &name, bool on)
{
    // An unknown name is refused, which keeps the map limited to known dossiers and the count
    // right. The all-selected flag is recomputed before the signal because both properties are
    // read again on it.
    if (!m_selected.contains(name))
        return;
    m_selected[name] = on;
    m_list.setSelected(name, on);
    _recomputeAllSelected();
    Q_EMIT selectionChanged();
}

void GalleryPage::toggleSelected(const QString &name)
{
    setSelected(name, !m_selected.value(name, false));
}

bool GalleryPage::mayChange(const QString &name)
{
    return !GalleryCommon::refuseWhileSending(this, name);
}

void GalleryPage::deleteDossier(const QString &name)
{
    _deleteDossier(name);
}

void GalleryPage::deleteSelected()
{
    _deleteSelectedDossiers();
}

void GalleryPage::renameDossier(const QString &oldName, const QString &typed)
{
    _renameDossier(oldName, typed);
}

void GalleryPage::openDossier(const QString &name)
{
    _openDossier(name);
}

void GalleryPage::send(const QString &name)
{
    SendRequestBus::instance().request(name);
}

void GalleryPage::shareZip(const QString &name)
{
    _shareDossierZip(name);
}

void GalleryPage::importInto(const QString &typedNumber)
{
    _importFromGallery(typedNumber);
}

std::optional<qint64> GalleryPage::dossierNumber(const QString &name)
{
    // Parsed in three steps: an optional sign, an optional "0x", then digits gathered in an
    // unsigned magnitude. "-0x1F" loses its sign, switches to base 16, gives 1 * 16 + 15 = 31 and
    // returns -31. One foreign character, as in "12a", makes the whole name a non-number.
    QStringView text = QStringView(name).trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    // Needs at least one character after "0x". A bare "0x" stays in base 10 and fails at the "x".
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.mid(2);
    }
    // Reached by a blank name and by a sign with nothing behind it.
    if (text.isEmpty())
        return std::nullopt;
    quint64 magnitude = 0;
    constexpr quint64 limit = quint64(1) << 63; // |INT64_MIN|
    for (const QChar c : text) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Tested before multiplying, so the product cannot wrap. In base 10 with
        // 922337203685477580 gathered, a digit 8 passes and reaches exactly 2^63, while for a
        // digit 9 the bound drops to 922337203685477579 and the name is refused.
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    // A magnitude of 2^63 fits as a negative number but not as a positive one. Negating it as
    // qint64 would overflow, so the minimum is named directly.
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    if (magnitude >= limit)
        return std::nullopt;
    return qint64(magnitude);
}

int GalleryPage::_compareDossierNumber(const QString &a, const QString &b)
{
    // "9" comes before "10" because the values are compared. "7" and "007" compare equal, and the
    // stable sort in `_load` then leaves them in the store's order.
    const auto na = dossierNumber(a);
    const auto nb = dossierNumber(b);
    if (na && nb)
        return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    if (na)
        return -1;
    if (nb)
        return 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

QString GalleryPage::sanitizedName(const QString &typed)
{
    return StorageService::safeNamePart(typed.trimmed());
}

int GalleryPage::_compareDossiers(const QString &a, const QString &b) const
{
    const auto order = [](qint64 x, qint64 y) { return x < y ? -1 : x > y ? 1 : 0; };
    // A descending mode swaps the arguments. DossierDesc therefore also puts names that are not
    // numbers ahead of the numbers. A dossier without a date counts as 0, which is last in
    // DateDesc and first in DateAsc.
    switch (m_sort) {
    case DossierAsc:
        return _compareDossierNumber(a, b);
    case DossierDesc:
        return _compareDossierNumber(b, a);
    case DateAsc:
        return order(m_dates.value(a, 0), m_dates.value(b, 0));
    case DateDesc:
    default:
        return order(m_dates.value(b, 0), m_dates.value(a, 0));
    }
}

void GalleryPage::_recomputeAllSelected()
{
    // The empty test is needed because all_of is true for an empty range. No signal is sent from
    // here; the callers emit selectionChanged once their state is complete.
    const bool all = !m_selected.isEmpty() && std::all_of(m_selected.cbegin(), m_selected.cend(), [](bool on) { return on; });
    m_allSelected = all;
}

void GalleryPage::_publishRows()
{
    // Matches a part of the name without regard to case, so " ab " finds "12-AB". A blank query
    // hides nothing, and the sort order of `m_names` carries over to the rows.
    const QString query = m_search.trimmed().toLower();
    QList<GalleryDossierList::Row> rows;
    rows.reserve(m_names.size());
    for (const QString &name : std::as_const(m_names)) {
        if (!query.isEmpty() && !name.toLower().contains(query))
            continue;
        const Summary summary = m_summaries.value(name);
        rows.append({name, m_selected.value(name, false), summary.photoCount, summary.cover, true, summary.coverModified});
    }
    m_list.setRows(std::move(rows));
}

QCoro::Task<> GalleryPage::_load()
{
    QPointer<GalleryPage> self(this);
    // Loads may overlap. If load 1 is still waiting when load 2 starts, the member becomes 2, and
    // load 1 finds its own number outdated and drops its result.
    const quint64 generation = ++m_generation;
    // A counter rather than a flag: loadingChanged is sent when the first load starts and when the
    // last one ends, not for the loads between.
    if (++m_loadsRunning == 1)
        Q_EMIT loadingChanged();
    QList<StoreDossier> store;
    bool listed = true;
    try {
        store = co_await StorageService::listStore();
    } catch (const std::exception &) {
        // A failed listing is logged and leaves the previous rows on screen.
        listed = false;
        Log::line(QStringLiteral("Galerie: lecture du stockage impossible: ") + failureText(std::current_exception()));
    }
    if (!self)
        co_return;
    // Comes before the check for a newer load, so that a failed or outdated load also gives back
    // its count. Otherwise `loading` would stay true.
    if (--m_loadsRunning == 0)
        Q_EMIT loadingChanged();
    // A newer load has started meanwhile: its result is the one to show.
    if (!listed || generation != m_generation)
        co_return;

    QHash<QString, qint64> dates;
    QHash<QString, Summary> summaries;
    QStringList names;
    names.reserve(store.size());
    for (const StoreDossier &dossier : std::as_const(store)) {
        names.append(dossier.name);
        dates.insert(dossier.name, dossier.modified.isValid() ? dossier.modified.toMSecsSinceEpoch() : 0);
        Summary summary;
        summary.photoCount = int(dossier.photos.size());
        for (const StorePhoto &photo : dossier.photos) {
            // The cover is the photo whose path sorts last as text, which need not be the one with
            // the latest modification time.
            if (summary.cover.isEmpty() || photo.path > summary.cover) {
                summary.cover = photo.path;
                summary.coverModified = photo.modified.isValid() ? photo.modified.toMSecsSinceEpoch() : 0;
            }
        }
        summaries.insert(dossier.name, summary);
    }
    // The dates must be in place before the sort below, because `_compareDossiers` reads them from
    // the member.
    m_dates = std::move(dates);
    m_summaries = std::move(summaries);
    std::stable_sort(names.begin(), names.end(), [this](const QString &a, const QString &b) { return _compareDossiers(a, b) < 0; });

    // Ticks are carried over by name after the wait, so one set while the store was being listed
    // is kept. New dossiers start unticked and vanished ones drop out.
    QHash<QString, bool> selected;
    for (const QString &name : std::as_const(names))
        selected.insert(name, m_selected.value(name, false));
    m_selected = std::move(selected);
    m_names = std::move(names);
    m_loaded = true;
    _recomputeAllSelected();
    _publishRows();
    // Sent last, when names, ticks and rows agree, because bindings read the properties during the
    // signal.
    Q_EMIT listChanged();
    Q_EMIT selectionChanged();
}

QCoro::Task<> GalleryPage::_deleteDossier(QString name)
{
    // The name is a parameter by value because a reference could dangle once the coroutine
    // suspends.
    QPointer<GalleryPage> self(this);
    if (GalleryCommon::refuseWhileSending(this, name))
        co_return;
    ConfirmRequest request;
    request.title = QStringLiteral("Supprimer le dossier ?");
    request.message = QStringLiteral("Dossier: ") + name + QStringLiteral("\nToutes les photos (y compris _sent) seront supprimées.");
    request.confirmLabel = QStringLiteral("Supprimer");
    request.cancelLabel = QStringLiteral("Annuler");
    const bool yes = co_await Ui::instance().confirm(request);
    if (!self || !yes)
        co_return;
    // A run may have started while the question was open.
    if (GalleryCommon::refuseWhileSending(this, name))
        co_return;
    try {
        co_await StorageService::deleteDossier(name);
    } catch (const std::exception &) {
        Log::line(QStringLiteral("Galerie: suppression impossible: ") + failureText(std::current_exception()));
        co_return;
    }
    if (self)
        co_await _load();
}

QCoro::Task<> GalleryPage::_deleteSelectedDossiers()
{
    QPointer<GalleryPage> self(this);
    QStringList names;
    // The list is fixed before the question is asked, so the number in the message and the
    // dossiers deleted match even if ticks change meanwhile.
    for (const QString &name : std::as_const(m_names)) {
        if (m_selected.value(name, false))
            names.append(name);
    }
    if (names.isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Aucun dossier selectionne."));
        co_return;
    }
    // Stops at the first dossier being sent, so a single message appears. One such dossier refuses
    // the whole batch before anything is deleted.
    const auto refused = [this, &names] {
        for (const QString &name : std::as_const(names)) {
            if (GalleryCommon::refuseWhileSending(this, name))
                return true;
        }
        return false;
    };
    if (refused())
        co_return;
    const qsizetype n = names.size();
    ConfirmRequest request;
    request.title = QStringLiteral("Supprimer les dossiers ?");
    request.message = QString::number(n)
        + QStringLiteral(" dossier(s) seront supprimes.\nToutes les photos (y compris _sent) seront supprimees.");
    request.confirmLabel = QStringLiteral("Supprimer");
    request.cancelLabel = QStringLiteral("Annuler");
    const bool yes = co_await Ui::instance().confirm(request);
    if (!self || !yes)
        co_return;
    if (refused())
        co_return;
    const int dialog = Ui::instance().showProgress(QStringLiteral("Suppression en cours…"), false);
    try {
        // Deletes one after the other. The first failure ends the loop, and the dossiers before it
        // stay deleted.
        for (const QString &name : std::as_const(names))
            co_await StorageService::deleteDossier(name);
    } catch (const std::exception &) {
        Ui::instance().closeProgress(dialog);
        Log::line(QStringLiteral("Galerie: suppression impossible: ") + failureText(std::current_exception()));
        co_return;
    }
    // Closed before the page is tested: the dialog is held by Ui under its number and would stay
    // open if the page were gone.
    Ui::instance().closeProgress(dialog);
    if (!self)
        co_return;
    co_await _load();
    if (self)
        Ui::instance().showSnackBar(this, QString::number(n) + QStringLiteral(" dossier(s) supprimes."));
}

QCoro::Task<> GalleryPage::_renameDossier(QString oldName, QString typed)
{
    QPointer<GalleryPage> self(this);
    const QString newName = sanitizedName(typed);
    if (newName.isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Nom invalide."));
        co_return;
    }
    // Compared after cleaning, so typing the present name with blanks around it changes nothing.
    if (newName == oldName)
        co_return;
    if (GalleryCommon::refuseWhileSending(this, oldName))
        co_return;
    try {
        co_await StorageService::renameDossier(oldName, newName);
    } catch (const std::exception &) {
        if (self)
            Ui::instance().showSnackBar(this, QStringLiteral("Erreur renommage: ") + failureText(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The new name keeps the old one's tick.
    if (m_selected.contains(oldName))
        m_selected.insert(newName, m_selected.value(oldName));
    // The reload copies the tick stored under the new name and drops the old name's entry, which
    // the store no longer lists.
    co_await _load();
    if (self)
        Ui::instance().showSnackBar(this, QStringLiteral("Dossier renomme en ") + newName);
}

QCoro::Task<> GalleryPage::_openDossier(QString name)
{
    QPointer<GalleryPage> self(this);
    // Named first: GCC 12 cannot build a braced temporary inside a co_await expression.
    QVariantMap properties;
    properties.insert(QStringLiteral("dossier"), name);
    // Resumes when the pushed view is closed. Its result is ignored and the list reloads in any
    // case, since the dossier may have changed there.
    co_await Ui::instance().pushForResult(QUrl(kDossierView), properties);
    if (self)
        co_await _load();
}

QCoro::Task<> GalleryPage::_shareDossierZip(QString name)
{
    QPointer<GalleryPage> self(this);
    const int dialog = Ui::instance().showProgress(QStringLiteral("Création du ZIP…"), false);
    QString path;
    try {
        path = co_await DossierZip::create(name, QDateTime::currentDateTime());
    } catch (const std::exception &) {
        Ui::instance().closeProgress(dialog);
        if (self)
            Ui::instance().showSnackBar(this, QStringLiteral("Erreur ZIP: ") + failureText(std::current_exception()));
        co_return;
    }
    Ui::instance().closeProgress(dialog);
    if (!self)
        co_return;
    // An empty path is no failure: the ZIP had no picture to hold, so there is nothing to hand to
    // the share sheet.
    if (path.isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Aucune image partageable dans ce dossier."));
        co_return;
    }
    AppContext::shareSheet().shareFiles({path}, QStringLiteral("Dossier ") + name, {},
        [self](ShareSheet::Result result) {
            // The sheet may answer after the page is gone, hence the captured QPointer. An outcome
            // other than a failure is passed over in silence.
            if (self && result.status == ShareSheet::Result::Status::failed)
                Ui::instance().showSnackBar(self, QStringLiteral("Erreur ZIP: ") + result.errorMessage);
        });
}

QCoro::Task<> GalleryPage::_importFromGallery(QString typedNumber)
{
    QPointer<GalleryPage> self(this);
    // Blank input ends here without a message. Other text is taken as it stands; it is not checked
    // to be a number.
    const QString dossier = typedNumber.trimmed();
    if (dossier.isEmpty())
        co_return;
    GalleryCommon::ImportTexts texts;
    texts.nothingPicked = QStringLiteral("Aucune photo selectionnee.");
    texts.countFormat = QStringLiteral("%1 photo(s) importee(s) dans \"%2\".");
    const GalleryCommon::ImportOutcome outcome = co_await GalleryCommon::importPictures(QPointer<QObject>(this), dossier, texts);
    // A failure may come after some pictures were saved, so an error reloads too. When nothing was
    // saved and nothing failed, the list is left alone.
    if (self && (outcome.saved > 0 || !outcome.error.isEmpty()))
        co_await _load();
}
