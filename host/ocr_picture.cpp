#include "host/ocr_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

constexpr const char *kUnreadable = "Image illisible";
constexpr const char *kTooLarge = "Image trop grande (plus de 50 mégapixels)";

void checkFileStatus(const struct stat &status)
{
    if (!S_ISREG(status.st_mode))
        fail("Pas un fichier ordinaire");
    if (status.st_size > OcrPicture::kMaxFileBytes)
        fail("Fichier trop volumineux (plus de 50 Mo)");
}

QByteArray readFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        fail(errno == ENOENT || errno == ENOTDIR ? "Fichier introuvable" : "Fichier inaccessible");
    checkFileStatus(status);
    // O_NONBLOCK: a FIFO put in the file's place since the check must not hang the worker on open().
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(errno == ENOENT ? "Fichier introuvable" : "Fichier illisible");
    const auto closer = [](const int *descriptor) { ::close(*descriptor); };
    const std::unique_ptr<const int, decltype(closer)> guard(&fd, closer);
    if (::fstat(fd, &status) != 0)
        fail("Fichier illisible");
    checkFileStatus(status);
    QByteArray data;
    data.resize(qsizetype(status.st_size));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t got = ::read(fd, data.data() + done, std::size_t(data.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("Fichier illisible");
        if (got == 0)
            break; // shortened meanwhile: decode what there is
        done += got;
    }
    data.truncate(done);
    return data;
}

bool isJpeg(const QByteArray &data)
{
    return data.size() > 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 && uchar(data[2]) == 0xFF;
}

// Camera pictures: libjpeg-turbo decodes the luminance only, scaled down by the decoder when the picture is
// large, which costs a fraction of a full colour decode. Empty when the data is not a JPEG it can read.
QImage decodeJpeg(const QByteArray &data)
{
    const tjhandle handle = tjInitDecompress();
    if (!handle)
        return {};
    const std::unique_ptr<void, int (*)(tjhandle)> guard(handle, tjDestroy);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colourspace) != 0)
        return {};
    if (width <= 0 || height <= 0)
        fail(kUnreadable);
    if (qint64(width) * height > OcrPicture::kMaxPixels)
        fail(kTooLarge);
    // The largest scale (the factors come largest first) that brings the long side within the limit.
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    int scaledWidth = width, scaledHeight = height;
    for (int i = 0; factors && i < count; ++i) {
        if (factors[i].num > factors[i].denom)
            continue;
        scaledWidth = TJSCALED(width, factors[i]);
        scaledHeight = TJSCALED(height, factors[i]);
        if (std::max(scaledWidth, scaledHeight) <= OcrPicture::kMaxLongSide)
            break;
    }
    QImage grey(scaledWidth, scaledHeight, QImage::Format_Grayscale8);
    if (grey.isNull())
        fail(kUnreadable);
    // Without TJFLAG_STOPONWARNING: a few stray bytes in a photo still leave a readable picture. What it
    // cannot decode at all (a CMYK JPEG, say) goes to Qt's reader.
    if (tjDecompress2(handle, bytes, size, grey.bits(), scaledWidth, int(grey.bytesPerLine()), scaledHeight,
            TJPF_GRAY, 0)
            != 0
        && tjGetErrorCode(handle) == TJERR_FATAL)
        return {};
    return grey;
}

// Any other format Qt reads, within a memory budget.
QImage decodeOther(QByteArray data)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A 50-megapixel picture in 32 bits, and no more, whatever its header claims.
    reader.setAllocationLimit(int(OcrPicture::kMaxPixels * 4 / (1024 * 1024)) + 1);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > OcrPicture::kMaxPixels)
        fail(kTooLarge);
    QImage picture = reader.read();
    if (picture.isNull())
        fail(kUnreadable);
    return picture.convertToFormat(QImage::Format_Grayscale8);
}

} // namespace

QImage OcrPicture::load(const QString &path)
{
    const QByteArray data = readFile(path);
    QImage picture;
    if (isJpeg(data))
        picture = decodeJpeg(data);
    if (picture.isNull())
        picture = decodeOther(data);
    if (std::max(picture.width(), picture.height()) > kMaxLongSide)
        picture = picture.scaled(kMaxLongSide, kMaxLongSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}
