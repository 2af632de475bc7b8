#include "app/features/gallery/thumbnail_provider.h"

#include "app/utils/image_codec.h"

#include <QFile>
#include <QImage>
#include <QQmlEngine>
#include <QRunnable>

#include <cstring>

namespace {

// The decoding of one thumbnail on the pool; the picture comes back through a queued signal.
class DecodeJob : public QObject, public QRunnable {
    Q_OBJECT

public:
    DecodeJob(QString path, QSize size)
        : m_path(std::move(path))
        , m_size(size)
    {
    }
    // Runs on a pool thread. decode() is static and works on this job's own path and size, so no
    // lock is needed.
    void run() override { Q_EMIT decoded(ThumbnailProvider::decode(m_path, m_size)); }

Q_SIGNALS:
    void decoded(const QImage &image);

private:
    QString m_path;
    QSize m_size;
};

class ThumbnailResponse : public QQuickImageResponse {
public:
    ThumbnailResponse(const QString &path, const QSize &size, QThreadPool &pool)
    {
        auto *job = new DecodeJob(path, size);
        // The pool deletes the job after run(), so the response keeps no pointer to it.
        job->setAutoDelete(true);
        // Queued to this object's thread; gone with it when the row is dropped before the job ends.
        connect(job, &DecodeJob::decoded, this, [this](const QImage &image) {
            // Image and error are stored before finished(), because the engine reads them in
            // answer to that signal. A failed decode must emit it too, or the request would stay
            // pending.
            m_image = image;
            if (m_image.isNull())
                m_error = QStringLiteral("Miniature illisible");
            Q_EMIT finished();
        }, Qt::QueuedConnection);
        // Started after the connection is made: a fast job could otherwise emit before anyone
        // listens.
        pool.start(job);
    }
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    QImage m_image;
    QString m_error;
};

} // namespace

ThumbnailProvider::ThumbnailProvider()
{
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

ThumbnailProvider::~ThumbnailProvider()
{
    // Jobs still waiting are dropped first, so the wait lasts no longer than the decodes already
    // running.
    m_pool.clear();
    m_pool.waitForDone();
}

void ThumbnailProvider::installInto(QQmlEngine *engine)
{
    // The engine takes ownership of the provider it is given.
    if (engine && !engine->imageProvider(kId))
        engine->addImageProvider(kId, new ThumbnailProvider);
}

QUrl ThumbnailProvider::url(const QString &path, qint64 modifiedMs)
{
    // The URL-safe alphabet has no `/`, `+` or `=`, so a path with slashes, `#` or `%` stays one
    // plain segment that requestImageResponse() can split off.
    const QByteArray encoded = path.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QUrl(QStringLiteral("image://") + kId + u'/' + QString::number(modifiedMs) + u'/'
        + QString::fromLatin1(encoded));
}

QImage ThumbnailProvider::decode(const QString &path, const QSize &size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto header = ImageCodec::readHeader(bytes);
    if (!header)
        return {};
    // A side that is zero or negative was not asked for and falls back to the photo's own. For a
    // 4000x3000 photo, a size of 200x0 becomes 200x3000, and `want` is then 3000.
    const int wantWidth = size.width() > 0 ? size.width() : header->width;
    const int wantHeight = size.height() > 0 ? size.height() : header->height;
    // The larger side both ways: the EXIF orientation, read with the pixels, may swap the sides.
    const int want = qMax(wantWidth, wantHeight);
    const auto [num, den] = ImageCodec::scaleAtLeast(header->width, header->height, want, want);
    std::optional<Picture> picture = ImageCodec::decode(bytes, num, den);
    if (!picture)
        return {};
    // Must come before the image is created, since turning the picture may exchange its width and
    // height.
    ImageCodec::applyOrientation(*picture);
    QImage image(picture->width, picture->height, QImage::Format_RGB888);
    // Copied row by row because QImage pads its lines to four bytes: a row 5 pixels wide holds 15
    // bytes but takes 16.
    const std::size_t rowBytes = std::size_t(picture->width) * 3;
    for (int y = 0; y < picture->height; ++y)
        std::memcpy(image.scanLine(y), picture->pixel(0, y), rowBytes);
    // Shrinks only when both sides are larger than wanted, so nothing is enlarged. Nothing is
    // cropped either: 500x375 for a wanted 200x200 becomes about 267x200.
    if (image.width() > wantWidth && image.height() > wantHeight)
        image = image.scaled(QSize(wantWidth, wantHeight), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image;
}

QQuickImageResponse *ThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // "<modification time>/<base64url of the path>"
    const QString encoded = id.section(u'/', 1);
    // The reverse of url(): the id "1700/L2E" gives the path "/a". The time in front is not used
    // here.
    const QString path = QString::fromUtf8(
        QByteArray::fromBase64(encoded.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return new ThumbnailResponse(path, requestedSize, m_pool);
}

#include "thumbnail_provider.moc"
