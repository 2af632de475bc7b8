// The photo endpoint that reads every body and throws it away, in a process of its own for the upload
// benchmarks, so that its work is not counted with the client's.
//
//   discard_server [MAX_BODY_BYTES]
//
// Prints "discard_server: http://127.0.0.1:PORT" once it listens; ends on SIGTERM or SIGINT.

#include "bench_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>

int main(int argc, char **argv)
{
    // The server's threads never take the stop signals: this one waits for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::size_t maxBody = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::size_t(1) << 30;
    const bench::DiscardServer server(maxBody);
    std::printf("discard_server: http://127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
