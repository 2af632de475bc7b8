#pragma once

#include <QString>

#include <functional>

// The diagnostic log: lines on standard output, flushed at once; never shown to the expert.
// Tests attach a sink to read the lines. Safe to call from any thread.
class Log {
public:
    using Sink = std::function<void(const QString &line)>;

    static void line(const QString &text);

    static int addSink(Sink sink);
    static void removeSink(int id);
};

// Attaches a sink for the lifetime of the object (tests).
class ScopedLogSink {
public:
    explicit ScopedLogSink(Log::Sink sink)
        : m_id(Log::addSink(std::move(sink)))
    {
    }
    ~ScopedLogSink() { Log::removeSink(m_id); }
    ScopedLogSink(const ScopedLogSink &) = delete;
    ScopedLogSink &operator=(const ScopedLogSink &) = delete;

private:
    int m_id;
};
