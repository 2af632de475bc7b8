#include "app/features/gallery/dossier_gallery_page.h"

#include "app/features/gallery/gallery_common.h"
#include "app/services/send_request_bus.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

const QString kSent = QStringLiteral("sent");
// A failure without a message from the server still says what happened.
const QString kFailedWithoutMessage = QStringLiteral("Échec de l'envoi");

} // namespace

DossierGalleryPage::DossierGalleryPage(QObject *parent)
    : QObject(parent)
{
}

void DossierGalleryPage::setDossier(const QString &dossier)
{
    // Fixed once the screen has started.
    if (m_started || dossier == m_dossier)
        return;
    m_dossier = dossier;
    Q_EMIT dossierChanged();
}

void DossierGalleryPage::start()
{
    if (m_started)
        return;
    m_started = true;
    _applyOrientationPreference();
    _load();
}

void DossierGalleryPage::_applyOrientationPreference()
{
    // A desktop window does not turn: the reading is kept for the platforms that do.
    const bool locked = GalleryCommon::orientationLocked();
    if (locked != m_portraitOnly) {
        m_portraitOnly = locked;
        Q_EMIT orientationChanged();
    }
}

QVariantMap DossierGalleryPage::_item(const StorePhoto &photo)
{
    const bool isSent = photo.sent || photo.status == kSent;
    const bool failed = !isSent
        && (photo.status == QLatin1String("failed_action")
            || photo.status == QLatin1String("failed_retryable"));
    return {
        {QStringLiteral("file"), photo.path},
        {QStringLiteral("url"), QUrl::fromLocalFile(photo.path)},
        {QStringLiteral("name"), photo.name},
        {QStringLiteral("sizeText"),
            photo.size >= 0 ? GalleryCommon::formatBytes(photo.size) : QStringLiteral("—")},
        {QStringLiteral("isSent"), isSent},
        {QStringLiteral("failed"), failed},
        {QStringLiteral("failureText"),
            failed ? (photo.message.isEmpty() ? kFailedWithoutMessage : photo.message) : QString()},
    };
}

QCoro::Task<> DossierGalleryPage::_load()
{
    QPointer<DossierGalleryPage> self(this);
    // Loads may overlap (a pull-down during the reload after a delete): only the latest one is shown.
    const int generation = ++m_loadGeneration;
    QList<StorePhoto> photos;
    try {
        // Pending and sent photos with their statuses, the status file read once.
        photos = co_await StorageService::listDossierPhotos(m_dossier);
    } catch (const std::exception &) {
        Log::line(
            QStringLiteral("⚠️ Lecture du dossier impossible: ") + failureText(std::current_exception()));
        photos.clear();
    }
    if (!self || generation != m_loadGeneration)
        co_return;
    // By the full path, descending, and nothing else.
    std::sort(photos.begin(), photos.end(),
        [](const StorePhoto &a, const StorePhoto &b) { return a.path > b.path; });
    QVariantList items;
    items.reserve(photos.size());
    for (const StorePhoto &photo : std::as_const(photos))
        items.append(_item(photo));
    m_photos = std::move(items);
    m_loaded = true;
    Q_EMIT photosChanged();
    Q_EMIT reloaded();
}

QCoro::Task<> DossierGalleryPage::_openPreview(QString file)
{
    QPointer<DossierGalleryPage> self(this);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("file"), file);
    co_await Ui::instance().pushForResult(QUrl(kPreviewView), arguments);
    // Saved, rotated or closed without saving: the grid follows the store.
    if (self)
        _load();
}

QCoro::Task<> DossierGalleryPage::_deleteImage(QString file)
{
    QPointer<DossierGalleryPage> self(this);
    ConfirmRequest request;
    request.title = QStringLiteral("Supprimer cette image ?");
    request.message = QFileInfo(file).fileName();
    request.cancelLabel = QStringLiteral("Annuler");
    request.confirmLabel = QStringLiteral("Supprimer");
    const bool yes = co_await Ui::instance().confirm(request);
    if (!yes || !self)
        co_return;
    try {
        co_await StorageService::deleteImage(file);
    } catch (const std::exception &) {
        // No message and no reload: the photo stays in the grid as it stays in the store.
        Log::line(QStringLiteral("⚠️ Suppression impossible: ") + failureText(std::current_exception()));
        co_return;
    }
    if (self)
        _load();
}

QCoro::Task<> DossierGalleryPage::_importFromGallery()
{
    QPointer<DossierGalleryPage> self(this);
    GalleryCommon::ImportTexts texts;
    texts.nothingPicked = QStringLiteral("Aucune photo sélectionnée.");
    texts.countFormat = QStringLiteral("%1 photo(s) importée(s) dans \"%2\".");
    const GalleryCommon::ImportOutcome outcome
        = co_await GalleryCommon::importPictures(QPointer<QObject>(this), m_dossier, texts);
    if (self && outcome.picked)
        _load();
}

QCoro::Task<> DossierGalleryPage::_untagDossier()
{
    QPointer<DossierGalleryPage> self(this);
    // A run sending this dossier would write its statuses back over the cleared ones.
    if (GalleryCommon::refuseWhileSending(this, m_dossier))
        co_return;
    ConfirmRequest request;
    request.title = QStringLiteral("Marquer comme non envoyées ?");
    request.message = QStringLiteral(
        "Toutes les photos de ce dossier seront repassées en « à envoyer ». Si elles étaient déjà sur le "
        "serveur, un nouvel envoi en créera une copie.");
    request.cancelLabel = QStringLiteral("Annuler");
    request.confirmLabel = QStringLiteral("Détaguer");
    const bool yes = co_await Ui::instance().confirm(request);
    if (!yes || !self)
        co_return;
    // A run may have started while the question was open.
    if (GalleryCommon::refuseWhileSending(this, m_dossier))
        co_return;
    int count = 0;
    try {
        count = co_await StorageService::unmarkDossierSent(m_dossier);
    } catch (const std::exception &) {
        const QString text = failureText(std::current_exception());
        if (self)
            Ui::instance().showSnackBar(this, QStringLiteral("Erreur: ") + text);
        co_return;
    }
    if (!self)
        co_return;
    _load();
    Ui::instance().showSnackBar(
        this, QString::number(count) + QStringLiteral(" photo(s) repassée(s) en « à envoyer »."));
}

void DossierGalleryPage::close()
{
    Ui::instance().pop();
}

void DossierGalleryPage::_sendDossier()
{
    // The home screen closes the screens down to itself and shows the server screen sending this dossier.
    SendRequestBus::instance().request(m_dossier);
}
