#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

// Prepares a photo for sending: an upright JPEG at quality 80 in the caller's work folder (a
// PrivateTemp::WorkFolder of its run), its longest side capped per the preference image_resize, with the
// photo's EXIF (Orientation set to 1). Whenever anything goes wrong the source file itself is the answer;
// callers compare paths, and the copy goes with their work folder. Only a failure of the preference store,
// or a missing work folder, reaches the caller. The photo itself is never modified.
QCoro::Task<QString> prepareImageForUpload(QString sourceFile, QString workFolder);

namespace ImagePrepare {

struct CompressJob {
    QByteArray bytes;
    int maxSide = 0; // 0 or less: keep the size
    int quality = 80;
};

// image_resize read as a whole number: 0 for "original", an absent value or any other text.
int maxSideFromPreference(const QString &value);
// Work folder + source name without its extension + ".jpg". Throws when no work folder is given.
QString outputPathFor(const QString &sourceFile, const QString &workFolder);
// Size of the upload copy of an upright width × height picture.
std::pair<int, int> targetSize(int width, int height, int maxSide);

QCoro::Task<QString> _prepareWithImagePackage(QString sourceFile, QString outputPath, int maxSide);
// The worker: the encoded copy, or nothing when the bytes are not a decodable picture.
std::optional<QByteArray> _compressInIsolate(const CompressJob &job);

} // namespace ImagePrepare
