#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class TourneesPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
};
