/*
 * Converts between clock times and local date-time texts. Writing keeps microseconds, while
 * parsing cuts the fraction to milliseconds, the finest step QTime holds, so a round trip can lose
 * the last three digits.
 */
#include "app/utils/time_format.h"

#include <QRegularExpression>

#include <ctime>

namespace TimeFormat {

QString iso8601Local(Clock::time_point when)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    // The cast truncates towards zero: 0.25 s before the epoch gives 0 seconds and -250000
    // microseconds, which the correction below turns into -1 second and 750000.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    auto micros = (sinceEpoch - seconds).count();
    if (micros < 0) { // times before the epoch: keep the fraction positive
        micros += 1'000'000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = std::time_t(seconds.count());
    std::tm local{};
    // Fills the caller's own struct, unlike localtime, whose shared buffer another thread could
    // overwrite.
    localtime_r(&t, &local);

    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(local.tm_year + 1900, 4, 10, QLatin1Char('0'))
                       .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_min, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_sec, 2, 10, QLatin1Char('0'))
                       .arg(int(micros / 1000), 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(int(micros % 1000), 3, 10, QLatin1Char('0'));
    return text;
}

QString nowIso8601Local()
{
    return iso8601Local(Clock::now());
}

QDateTime parseIso8601Local(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int millis = 0;
    // Padding on the right comes before the cut, so ".5" reads as 500 ms rather than 5, and
    // ".589793" as 589.
    if (match.hasCaptured(7))
        millis = match.captured(7).leftJustified(6, QLatin1Char('0')).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), millis);
    // The pattern checks only digit counts; a month 13 or an hour 25 is rejected here.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

QString timestamp14(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyyyMMddHHmmss"));
}

} // namespace TimeFormat
