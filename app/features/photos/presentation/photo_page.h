#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The photo screen: dossier entry, dossier search, camera, last photo and its single upload.
class PhotoPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PhotoPage(QObject *parent = nullptr);
    ~PhotoPage() override;
};
