#include "app/features/photos/presentation/photo_page.h"

PhotoPage::PhotoPage(QObject *parent)
    : QObject(parent)
{
}

PhotoPage::~PhotoPage() = default;
