/*
 * Prints a line to standard output, then passes it to the registered sinks in id order.
 */
#include "platform/qt/diagnostic_line.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <map>

namespace {

QMutex g_mutex;
std::map<int, DiagnosticLine::Sink> g_sinks;
int g_nextSink = 1;

} // namespace

void DiagnosticLine::write(const QString &text)
{
    // Stays held while the sinks run, so a sink must not call back into DiagnosticLine: this mutex
    // is not recursive.
    QMutexLocker lock(&g_mutex);
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
    for (const auto &entry : g_sinks)
        entry.second(text);
}

int DiagnosticLine::addSink(Sink sink)
{
    QMutexLocker lock(&g_mutex);
    const int id = g_nextSink++;
    g_sinks.emplace(id, std::move(sink));
    return id;
}

void DiagnosticLine::removeSink(int id)
{
    QMutexLocker lock(&g_mutex);
    g_sinks.erase(id);
}
