/*
 * Runs an HTTP server in a thread of its own and lets a test script its answers. The constructor
 * registers both routes, binds a free port and returns once the server runs. Each request is then
 * recorded and answered from the scripted settings under m_mutex, the lock that the test's setters
 * and getters take too. A setting applies from the next request on and stays until it is replaced.
 */
#pragma once

// A scripted OpenID provider on 127.0.0.1 for unit tests: discovery and token endpoint, with the
// requests it received recorded.

#include <httplib.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class FakeIdp {
public:
    struct Request {
        QString path;
        QByteArray body;
        // Form fields in the order they were sent.
        QList<std::pair<QString, QString>> fields() const
        {
            QList<std::pair<QString, QString>> out;
            // Percent escapes are decoded but a plus sign is kept: a%20b gives "a b", while a+b
            // stays "a+b".
            for (const auto &item : QUrlQuery(QString::fromUtf8(body)).queryItems(QUrl::FullyDecoded))
                out.append({item.first, item.second});
            return out;
        }
        QString field(const QString &name) const
        {
            // The first match wins: for a=1&a=2, field("a") is "1". A missing name gives a null
            // string.
            for (const auto &[key, value] : fields())
                if (key == name)
                    return value;
            return QString();
        }
    };

    FakeIdp()
    {
        m_server.set_tcp_nodelay(true);
        m_server.Get("/realms/zentova/.well-known/openid-configuration",
            [this](const httplib::Request &, httplib::Response &res) {
                std::lock_guard lock(m_mutex);
                m_discoveries++;
                res.status = discoveryStatus;
                res.set_content(
                    discoveryBody.empty() ? defaultDiscovery() : discoveryBody, "application/json");
            });
        m_server.Post("/realms/zentova/token", [this](const httplib::Request &req, httplib::Response &res) {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(m_mutex);
                m_tokenRequests.append(
                    Request{QString::fromStdString(req.path), QByteArray::fromStdString(req.body)});
                res.status = tokenStatus;
                res.set_content(tokenBody, tokenContentType);
                // A handler, once set, takes precedence over answerToken(). It runs with m_mutex
                // held, so calling tokenRequests() or a setter from inside it would deadlock.
                if (tokenHandler) {
                    const auto [status, body] = tokenHandler(m_tokenRequests.last());
                    res.status = status;
                    res.set_content(body, "application/json");
                }
                delay = tokenDelay;
            }
            // Sleeps with the lock released: the request is already recorded, and the test can go
            // on reading and scripting while this answer is held back.
            std::this_thread::sleep_for(delay);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() acts only on a running server, so returning earlier could leave the destructor
        // stuck in join().
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeIdp()
    {
        m_server.stop();
        m_thread.join();
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Ends in a slash, so appending ".well-known/openid-configuration" gives the discovery route;
    // the issuer in defaultDiscovery() has no slash.
    QString issuer() const { return base() + QStringLiteral("/realms/zentova/"); }
    // Takes no lock, because the discovery route calls it while holding m_mutex.
    std::string defaultDiscovery() const
    {
        const QString root = base() + QStringLiteral("/realms/zentova");
        return QStringLiteral(R"({"issuer":"%1","authorization_endpoint":"%1/auth?prompt=login&client_id=x",)"
                              R"("token_endpoint":"%1/token"})")
            .arg(root)
            .toStdString();
    }

    int discoveries()
    {
        std::lock_guard lock(m_mutex);
        return m_discoveries;
    }
    QList<Request> tokenRequests()
    {
        std::lock_guard lock(m_mutex);
        return m_tokenRequests;
    }
    void answerToken(int status, std::string body, std::string contentType = "application/json")
    {
        std::lock_guard lock(m_mutex);
        tokenStatus = status;
        tokenBody = std::move(body);
        tokenContentType = std::move(contentType);
    }
    void setTokenDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        tokenDelay = delay;
    }
    // Answers the token endpoint with (status, JSON body) from the request; called one request at a time.
    using TokenHandler = std::function<std::pair<int, std::string>(const Request &)>;
    void handleToken(TokenHandler handler)
    {
        std::lock_guard lock(m_mutex);
        tokenHandler = std::move(handler);
    }
    // An empty body selects the default document: answerDiscovery(500) sends that document with
    // status 500.
    void answerDiscovery(int status, std::string body = {})
    {
        std::lock_guard lock(m_mutex);
        discoveryStatus = status;
        discoveryBody = std::move(body);
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    int m_discoveries = 0;
    QList<Request> m_tokenRequests;
    int discoveryStatus = 200;
    std::string discoveryBody;
    int tokenStatus = 200;
    std::string tokenBody
        = R"({"access_token":"a","id_token":"i","refresh_token":"r","token_type":"Bearer"})";
    std::string tokenContentType = "application/json";
    std::chrono::milliseconds tokenDelay{0};
    TokenHandler tokenHandler;
};
