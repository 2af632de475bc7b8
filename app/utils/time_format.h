#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>

// Local date-time texts used in stored files, photo names and the photo context line.
namespace TimeFormat {

using Clock = std::chrono::system_clock;

// ISO-8601 local time without zone designator: "2025-03-14T09:26:53.589" or, when the microseconds are not
// zero, "2025-03-14T09:26:53.589793".
QString iso8601Local(Clock::time_point when);
QString nowIso8601Local();

// Parses the form above (and the plain "yyyy-MM-ddTHH:mm:ss"); an invalid QDateTime when it does not read.
QDateTime parseIso8601Local(const QString &text);

// 14 digits YYYYMMDDHHMMSS of a local date-time.
QString timestamp14(const QDateTime &localTime);

} // namespace TimeFormat
