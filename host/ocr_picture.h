#pragma once

#include <QImage>
#include <QString>

// Reads a picture file for recognition, defensively: the path comes from the application and the file from
// the camera's folder or anywhere else. The picture comes back as 8-bit grey, at most kMaxLongSide pixels
// on its long side.
namespace OcrPicture {

inline constexpr qint64 kMaxFileBytes = 50LL * 1000 * 1000;
inline constexpr qint64 kMaxPixels = 50LL * 1000 * 1000;
// Tesseract reads a plate as well at 2000 pixels as at 6000, in a fraction of the time.
inline constexpr int kMaxLongSide = 2000;

// Throws std::runtime_error with the French reason: missing, not a regular file (a FIFO or a device is
// refused before it is opened, and opened without blocking in case it was swapped in meanwhile), larger than
// kMaxFileBytes, a picture of more than kMaxPixels (seen in its header, before decoding), or undecodable.
QImage load(const QString &path);

} // namespace OcrPicture
