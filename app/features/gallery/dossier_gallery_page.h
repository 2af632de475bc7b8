#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The photos of one dossier.
class DossierGalleryPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DossierGalleryPage(QObject *parent = nullptr);
};
