#include "app/features/gallery/dossier_gallery_page.h"

DossierGalleryPage::DossierGalleryPage(QObject *parent)
    : QObject(parent)
{
}
