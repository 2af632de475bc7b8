#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The gallery of dossiers.
class GalleryPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit GalleryPage(QObject *parent = nullptr);
};
