// Substitute organisation API server for development and tests.
//
//   dev_server [--port 47080] [--issuer http://127.0.0.1:47081/realms/zentova] [--data-dir DIR] [--quiet]
//
// Environment fallbacks: DEV_SERVER_PORT, DEV_SERVER_ISSUER, DEV_SERVER_DATA_DIR. Port 0 picks a free port;
// the first line printed gives the address actually used.

#include "api_server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <pthread.h>

namespace {

// The command line wins over the environment, which wins over the fallback. The first occurrence
// of a repeated option counts, and an environment variable set to an empty string is treated as
// unset.
std::string setting(int argc, char **argv, const std::string &option, const char *env, const std::string &fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == option)
            return argv[i + 1];
    }
    const char *value = std::getenv(env);
    return value && *value ? value : fallback;
}

// Tries XDG_DATA_HOME, then the usual place under HOME, and falls back to the temporary directory
// when neither is set. The path is only computed here, not created.
std::filesystem::path defaultDataDir()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "zentova_dev_server";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local/share/zentova_dev_server";
    return std::filesystem::temp_directory_path() / "zentova_dev_server";
}

// Returns the exit code for a bad command line, 2, so that scripts can tell it from a failure at
// run time, which gives 1.
int usage(const char *message)
{
    std::cerr << "dev_server: " << message << "\n"
              << "usage: dev_server [--port N] [--issuer URL] [--data-dir DIR] [--quiet]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // This pass only validates; the values are read afterwards by setting(). An option that
    // expects a value but comes last falls through to the usage message.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet")
            continue;
        if ((arg == "--port" || arg == "--issuer" || arg == "--data-dir") && i + 1 < argc) {
            ++i;
            continue;
        }
        return usage(("argument inconnu : " + arg).c_str());
    }
    const std::string portText = setting(argc, argv, "--port", "DEV_SERVER_PORT", "47080");
    char *end = nullptr;
    const long port = std::strtol(portText.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "80a" leaves end on the "a" and is
    // refused. Empty text needs its own test because it would otherwise parse as 0, which is a
    // valid port here.
    if (portText.empty() || *end != '\0' || port < 0 || port > 65535)
        return usage("port invalide");

    ApiServer::Options options;
    options.issuer = setting(argc, argv, "--issuer", "DEV_SERVER_ISSUER", "http://127.0.0.1:47081/realms/zentova");
    options.dataDir = setting(argc, argv, "--data-dir", "DEV_SERVER_DATA_DIR", defaultDataDir().string());
    for (int i = 1; i < argc; ++i)
        options.quiet = options.quiet || std::string(argv[i]) == "--quiet";

    // Signals are taken by one thread that stops the server; the server's threads never see them.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the server and the thread below are created: new threads inherit the signal
    // mask, and sigwait needs these signals blocked to receive them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        ApiServer server(options);
        // Binding is separate from serving so that the real port is known, and can be printed,
        // before the first request is handled.
        const int bound = server.bind(static_cast<int>(port));
        if (bound < 0) {
            std::cerr << "dev_server: impossible d’écouter sur 127.0.0.1:" << port << std::endl;
            return 1;
        }
        // sigwait returns in an ordinary thread, so stop() is not bound by the limits of a signal
        // handler. The thread is detached because it would wait forever if no signal came, and a
        // join would then block the exit.
        std::thread([&server, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            server.stop();
        }).detach();
        // endl flushes, so a script reading this line through a pipe gets the address at once.
        std::cout << "dev_server: http://127.0.0.1:" << bound << " (émetteur " << options.issuer << ", photos dans "
                  << options.dataDir.string() << ")" << std::endl;
        return server.serve() ? 0 : 1;
    } catch (const std::exception &error) {
        std::cerr << "dev_server: " << error.what() << std::endl;
        return 1;
    }
}
