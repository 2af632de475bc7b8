#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

// Prepares a photo for sending: an upright JPEG at quality 80 in the temporary folder, its longest side
// capped per the preference image_resize, with the photo's EXIF (Orientation set to 1). Whenever anything
// goes wrong the source file itself is the answer; callers compare paths and delete a copy after sending.
// Only a failure of the preference store reaches the caller. The photo itself is never modified.
QCoro::Task<QString> prepareImageForUpload(QString sourceFile);

namespace ImagePrepare {

struct CompressJob {
    QByteArray bytes;
    int maxSide = 0; // 0 or less: keep the size
    int quality = 80;
};

// image_resize read as a whole number: 0 for "original", an absent value or any other text.
int maxSideFromPreference(const QString &value);
// Temporary folder + source name without its extension + ".jpg". Throws when there is no temporary folder.
QString outputPathFor(const QString &sourceFile);
// Size of the upload copy of an upright width × height picture.
std::pair<int, int> targetSize(int width, int height, int maxSide);

QCoro::Task<QString> _prepareWithImagePackage(QString sourceFile, QString outputPath, int maxSide);
// The worker: the encoded copy, or nothing when the bytes are not a decodable picture.
std::optional<QByteArray> _compressInIsolate(const CompressJob &job);

} // namespace ImagePrepare
