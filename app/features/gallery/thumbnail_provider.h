#pragma once

#include <QQuickAsyncImageProvider>
#include <QString>
#include <QThreadPool>
#include <QUrl>

class QQmlEngine;

// Thumbnails of store photos for the gallery's rows: each decoded on a pool of worker threads (one per core,
// so that the rows in sight decode side by side) with libjpeg-turbo's DCT scaling at the smallest factor that
// still covers the size asked for, turned upright per the EXIF orientation. The engine's pixmap cache keeps
// them; the file's modification time is part of the address, so a rewritten photo is decoded anew.
class ThumbnailProvider : public QQuickAsyncImageProvider {
public:
    static inline const QString kId = QStringLiteral("thumbnail");

    ThumbnailProvider();
    ~ThumbnailProvider() override;

    // Adds the provider to the engine unless it has one already.
    static void installInto(QQmlEngine *engine);
    // The address of a photo's thumbnail; `modifiedMs` is its modification time.
    static QUrl url(const QString &path, qint64 modifiedMs);
    // The decoded picture, at least `size` where the photo is that large (scaled down to cover it); a null
    // image when the file cannot be read or decoded.
    static QImage decode(const QString &path, const QSize &size);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    QThreadPool m_pool;
};
