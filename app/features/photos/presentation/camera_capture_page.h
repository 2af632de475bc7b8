#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The full-screen camera of one dossier.
class CameraCapturePage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit CameraCapturePage(QObject *parent = nullptr);
    ~CameraCapturePage() override;
};
