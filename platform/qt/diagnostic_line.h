#pragma once

#include <QString>

#include <functional>

// Diagnostic lines of the desktop adapters: written to standard output and flushed at once, like the
// application's own log. Tests attach a sink to read them. Safe to call from any thread.
namespace DiagnosticLine {

using Sink = std::function<void(const QString &line)>;

void write(const QString &text);
int addSink(Sink sink);
void removeSink(int id);

} // namespace DiagnosticLine
