#pragma once

// Pieces the upload benchmarks share: a stand-in identity provider, servers on threads of their own, a
// photo endpoint that throws every body away and fixture photos.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Serves a server on its own thread until the object ends.
class Running {
public:
    Running(std::function<void()> serve, std::function<void()> stop);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    std::function<void()> m_stop;
    std::thread m_thread;
};

// The identity provider the API server checks tokens against: one RSA key, its discovery document and
// key set on a free loopback port, and one RS256 access token valid for an hour.
class BenchIssuer {
public:
    BenchIssuer();
    ~BenchIssuer();

    const std::string &issuer() const;
    const std::string &token() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A photo endpoint on a free loopback port that reads every body and throws it away.
class DiscardServer {
public:
    explicit DiscardServer(std::size_t maxBody);
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::unique_ptr<Running> m_running; // last: stopped before the server goes
};

// A file of random bytes framed as a JPEG (start and end markers).
void writeRandomJpeg(const std::filesystem::path &path, std::size_t size, std::mt19937 &random);

// `count` such files of `size` bytes in `folder`, named as the program names its photos; their paths.
std::vector<std::filesystem::path> writeBenchPhotos(
    const std::filesystem::path &folder, int count, std::size_t size, std::mt19937 &random);

double median(std::vector<double> values);

} // namespace bench
