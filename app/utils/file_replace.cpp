#include "app/utils/file_replace.h"

#include "app/utils/app_exception.h"

#include <QFile>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace FileReplace {

void writeFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppException(QStringLiteral("Écriture impossible: %1 (%2)").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw AppException(QStringLiteral("Écriture impossible: %1 (%2)").arg(path, file.errorString()));
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        throw AppException(QStringLiteral("Écriture impossible: %1 (fsync)").arg(path));
#endif
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("Écriture impossible: %1 (%2)").arg(path, file.errorString()));
}

void replace(const QString &source, const QString &target)
{
    // std::filesystem::rename replaces an existing target atomically (rename(2); MoveFileExW on Windows).
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(source.toStdU16String()),
        std::filesystem::path(target.toStdU16String()), error);
    if (error)
        throw AppException(QStringLiteral("Remplacement impossible: %1 (%2)")
                               .arg(target, QString::fromStdString(error.message())));
}

} // namespace FileReplace
