#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The application's look, shared by every screen: brand colour, backgrounds and the text scale.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor brand READ brand CONSTANT)
    Q_PROPERTY(QColor screenBackground READ screenBackground CONSTANT)
    Q_PROPERTY(qreal textScale READ textScale CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)

public:
    static constexpr QRgb kBrand = 0xFF0E1338;
    static constexpr qreal kTextScale = 0.92;

    using QObject::QObject;

    QColor brand() const { return QColor::fromRgba(kBrand); }
    QColor screenBackground() const { return QColor(0xF6, 0xF7, 0xFA); }
    qreal textScale() const { return kTextScale; }
    int cardRadius() const { return 12; }
    int buttonRadius() const { return 8; }

    // Pixel size of a text whose nominal size is `nominal` logical pixels; the system's text scaling is
    // replaced by ours.
    Q_INVOKABLE int px(qreal nominal) const { return qMax(1, qRound(nominal * kTextScale)); }
};
