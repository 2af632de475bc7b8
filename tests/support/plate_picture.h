#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>

// A camera frame of a car's registration plate, drawn in the test: a textured background (bodywork, a
// grille) and, in the middle, a white plate with its blue bands and the number in black. Needs a
// QGuiApplication (fonts).
namespace PlatePicture {

inline QImage frame(const QString &plate, QSize size = {1280, 720}, quint32 seed = 7)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Bodywork: a vertical grey-blue gradient with speckles and a few darker grille bars.
    QLinearGradient body(0, 0, 0, size.height());
    body.setColorAt(0, QColor(96, 104, 118));
    body.setColorAt(1, QColor(52, 56, 66));
    painter.fillRect(image.rect(), body);
    QRandomGenerator random(seed);
    for (int i = 0; i < size.width() * size.height() / 40; ++i) {
        const int shade = int(random.bounded(40)) - 20;
        painter.setPen(QColor(90 + shade, 96 + shade, 108 + shade));
        painter.drawPoint(int(random.bounded(size.width())), int(random.bounded(size.height())));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 32, 38));
    for (int y = size.height() / 8; y < size.height() / 3; y += size.height() / 24)
        painter.drawRoundedRect(QRectF(size.width() * 0.15, y, size.width() * 0.7, size.height() / 60.0), 4, 4);

    // The plate: 520 × 110 on a 1280-wide frame, scaled with the frame.
    const double scale = size.width() / 1280.0;
    const QRectF plateRect(size.width() / 2.0 - 260 * scale, size.height() * 0.55, 520 * scale, 110 * scale);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(20, 20, 20), 3 * scale));
    painter.drawRoundedRect(plateRect, 8 * scale, 8 * scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 51, 153));
    const double band = 44 * scale;
    painter.drawRect(QRectF(plateRect.left() + 2 * scale, plateRect.top() + 2 * scale, band,
        plateRect.height() - 4 * scale));
    painter.drawRect(QRectF(plateRect.right() - 2 * scale - band, plateRect.top() + 2 * scale, band,
        plateRect.height() - 4 * scale));

    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(int(78 * scale));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(plateRect.adjusted(band, 0, -band, 0), Qt::AlignCenter, plate);
    painter.end();
    return image;
}

// The frame saved as a JPEG file at `path` (quality 90); false when it cannot be written.
inline bool save(const QString &path, const QString &plate, QSize size = {1280, 720}, quint32 seed = 7)
{
    return frame(plate, size, seed).save(path, "JPEG", 90);
}

} // namespace PlatePicture
