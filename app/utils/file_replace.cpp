#include "app/utils/file_replace.h"

#include "app/utils/app_exception.h"
#include "platform/atomic_write.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace FileReplace {

namespace {

[[noreturn]] void throwWriteFailure(const QString &path, const QString &reason)
{
    throw AppException(QStringLiteral("Écriture impossible: %1 (%2)").arg(path, reason));
}

} // namespace

void writeFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwWriteFailure(path, file.errorString());
    std::optional<QString> failure = AtomicWrite::writeAll(file, bytes);
    file.close();
    if (!failure && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    if (failure) {
        // A short or empty temporary must not stay beside the file it was meant to replace.
        file.remove();
        throwWriteFailure(path, *failure);
    }
}

void replace(const QString &source, const QString &target)
{
    // std::filesystem::rename replaces an existing target atomically (rename(2); MoveFileExW on Windows).
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(source.toStdU16String()),
        std::filesystem::path(target.toStdU16String()), error);
    if (error) {
        QFile::remove(source);
        throw AppException(QStringLiteral("Remplacement impossible: %1 (%2)")
                               .arg(target, QString::fromStdString(error.message())));
    }
}

} // namespace FileReplace
