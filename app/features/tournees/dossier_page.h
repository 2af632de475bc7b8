#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class DossierPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
};
