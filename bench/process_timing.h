#pragma once

// Timing the upload benchmarks' peers in processes of their own: curl timed by its own transfer timings,
// server programs started and stopped around a measurement, and the CPU time of each.

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// One curl run timed by curl itself (-w), so that the start of the curl process is left out.
struct CurlRun {
    double totalMs = 0; // time_total: from the start of the transfer, connection included
    double transferMs
        = 0; // time_total - time_pretransfer: once the connection is up, as a kept-alive client sends
    double cpuMs = 0; // user + system time of the whole curl process, its start-up included
};
// Empty when curl failed. `args` must not write the body to standard output (-o /dev/null).
std::optional<CurlRun> runCurlTimed(std::vector<std::string> args);

// A server program in a process of its own, so that its work is not measured with the client's. The port
// is read from the first line it prints ("...http://127.0.0.1:PORT..."); the process gets SIGTERM, then
// SIGKILL, when the object ends.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string> &args);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return m_port; } // -1 when it did not start
    double cpuMs() const; // user + system time so far

private:
    int m_pid = -1;
    int m_port = -1;
    std::thread m_drain; // reads what the server prints after its first line
};

// User + system time of this process so far, every thread included.
double processCpuMs();

// User + system time of process `pid` so far (from /proc/<pid>/stat), or -1 when it cannot be read.
double processCpuMs(int pid);

} // namespace bench
