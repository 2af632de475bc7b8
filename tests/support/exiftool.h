#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

// exiftool, an EXIF reader independent of ours, to read back what the code wrote.
namespace Exiftool {

inline QByteArray run(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    if (!process.waitForFinished(30000))
        return {};
    return process.readAllStandardOutput();
}

// Every tag as "Group:Name" → numeric value (-n), e.g. "IFD0:Orientation" → 1, "GPS:GPSLatitudeRef" → "S".
inline QJsonObject tags(const QString &path)
{
    const QByteArray json = run(
        {QStringLiteral("-json"), QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-n"), path});
    return QJsonDocument::fromJson(json).array().at(0).toObject();
}

// exiftool's validation of the file's metadata: "OK" when it finds nothing to report, else the summary and
// every warning, one a line ("[minor] Non-standard count (1) for GPS 0x0001 GPSLatitudeRef").
inline QString validation(const QString &path)
{
    return QString::fromUtf8(run({QStringLiteral("-validate"), QStringLiteral("-warning"),
                                 QStringLiteral("-a"), QStringLiteral("-s3"), path}))
        .trimmed();
}

// The stored bytes of one tag as lower-case hex pairs separated by blanks, from exiftool's verbose dump.
inline QString rawHex(const QString &path, const QString &tagName)
{
    const QString dump = QString::fromUtf8(run({QStringLiteral("-v3"), path}));
    const QStringList lines = dump.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QRegularExpression(QStringLiteral("\\)\\s+%1 = ").arg(tagName))))
            continue;
        QString hex;
        static const QRegularExpression row(QStringLiteral(R"(^[| ]+[0-9a-f]{4,}: ((?:[0-9a-f]{2} ?)+))"));
        for (qsizetype j = i + 2; j < lines.size(); ++j) {
            const auto match = row.match(lines[j]);
            if (!match.hasMatch())
                break;
            hex += match.captured(1).trimmed() + QLatin1Char(' ');
        }
        return hex.trimmed();
    }
    return {};
}

} // namespace Exiftool
