/*
 * Runs curl and server programs as child processes and turns their timings into milliseconds. Both
 * paths start in one spawn helper that hands back the read end of a pipe on the child's standard
 * output. A curl run is read to its end, reaped and parsed in a single call. A server instead
 * lives as long as its object: the constructor waits for the line that names the port, then a
 * thread takes over the pipe until the destructor has ended the process. CPU time comes from the
 * kernel, through rusage, a process clock or /proc.
 */
#include "process_timing.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

double milliseconds(const timeval &time)
{
    return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0;
}

// Starts a program with its standard output into a pipe; the read end, or -1.
int spawnWithOutput(const std::vector<std::string> &args, bool searchPath, pid_t &pid)
{
    // Both ends close on exec in the child, which keeps only the copy made on its standard output.
    // The parent closes its write end as well, or its reads would never meet end of file.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // These pointers borrow the strings of `args`, which must stay unchanged until the spawn
    // returns.
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                   : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return -1;
    }
    return out[0];
}

// The whole text must be a number: empty text or a trailing character, even a newline, gives no
// value.
std::optional<double> parseSeconds(const std::string &text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// `args` must start with the program's name, since the timing options are inserted right after it.
std::optional<CurlRun> runCurlTimed(std::vector<std::string> args)
{
    // curl writes its timings the same way whatever the locale: "seconds.micro".
    args.insert(args.begin() + 1, {"-w", "%{time_pretransfer} %{time_total}"});
    pid_t pid = 0;
    const int fd = spawnWithOutput(args, true, pid);
    if (fd < 0)
        return std::nullopt;
    // Reading to end of file comes before the wait, so curl cannot block on a full pipe.
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    int status = 0;
    rusage usage{};
    // wait4 reaps curl and gives the usage of that one child.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    const std::size_t space = text.find(' ');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || space == std::string::npos)
        return std::nullopt;
    // "0.002000 0.050000" gives a total of 50 ms and a transfer of 48 ms.
    const auto pretransfer = parseSeconds(text.substr(0, space));
    const auto total = parseSeconds(text.substr(space + 1));
    if (!pretransfer || !total)
        return std::nullopt;
    CurlRun run;
    run.totalMs = *total * 1000.0;
    run.transferMs = (*total - *pretransfer) * 1000.0;
    run.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    return run;
}

ServerProcess::ServerProcess(const std::vector<std::string> &args)
{
    pid_t pid = 0;
    const int fd = spawnWithOutput(args, false, pid);
    if (fd < 0)
        return;
    m_pid = pid;
    std::string line;
    // One deadline covers the whole first line: each poll gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            break;
        // Single bytes are read so that nothing after the newline is consumed here.
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            break;
        line.push_back(c);
    }
    const std::string marker = "http://127.0.0.1:";
    if (const std::size_t at = line.find(marker); at != std::string::npos)
        m_port = std::atoi(line.c_str() + at + marker.size());
    // Whatever it prints later must not fill the pipe and stall it.
    m_drain = std::thread([fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0 || errno == EINTR) { }
        ::close(fd);
    });
}

// The process must end before the join, because the drain thread stops only once the pipe's write
// end is closed.
ServerProcess::~ServerProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Zero means still running; any other result ends the wait.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // No thread exists when the spawn failed.
    if (m_drain.joinable())
        m_drain.join();
}

double ServerProcess::cpuMs() const
{
    return processCpuMs(m_pid);
}

double processCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

double processCpuMs(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields after its last ')' start with the
    // third; utime and stime are the 14th and 15th, in clock ticks.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    int index = 3;
    for (; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::strtod(field.c_str(), nullptr);
    // The index reaches 16 only when both fields were read.
    if (index <= 15)
        return -1;
    // At 100 ticks per second, 12 user and 3 system ticks give 150 ms.
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

} // namespace bench
