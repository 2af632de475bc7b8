#include "app/features/gallery/image_preview_page.h"

ImagePreviewPage::ImagePreviewPage(QObject *parent)
    : QObject(parent)
{
}
