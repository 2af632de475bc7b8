/*
 * Writes log lines to standard output and passes them on to registered sinks, with one mutex
 * guarding the output, the sink table and the id counter.
 */
#include "app/utils/log.h"

#include <QMutex>

#include <cstdio>
#include <map>

namespace {

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

std::map<int, Log::Sink> &sinks()
{
    static std::map<int, Log::Sink> all;
    return all;
}

int g_nextSinkId = 1;

} // namespace

void Log::line(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QMutexLocker lock(&logMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // Sinks run with the mutex held, and QMutex is not recursive: a sink must not call Log itself.
    for (const auto &entry : sinks())
        entry.second(text);
}

int Log::addSink(Sink sink)
{
    QMutexLocker lock(&logMutex());
    const int id = g_nextSinkId++;
    sinks().emplace(id, std::move(sink));
    return id;
}

void Log::removeSink(int id)
{
    QMutexLocker lock(&logMutex());
    sinks().erase(id);
}
