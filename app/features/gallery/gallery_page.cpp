#include "app/features/gallery/gallery_page.h"

GalleryPage::GalleryPage(QObject *parent)
    : QObject(parent)
{
}
