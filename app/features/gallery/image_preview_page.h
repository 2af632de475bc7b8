#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// One photo full screen with its annotation editor.
class ImagePreviewPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ImagePreviewPage(QObject *parent = nullptr);
};
