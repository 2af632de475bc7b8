// The HTTP client against a raw loopback server that records every request as it came and answers with
// bytes the test writes: redirects, time limits, typed failures, encoded URLs, answer framing and charsets,
// kept-alive connections, aborts, and bodies streamed from files.

#include "app/services/http/http_agent.h"
#include "app/services/http/http_exchange.h"
#include "app/utils/http_errors.h"
#include "tests/support/isolated_home.h"
#include "tests/support/wait_task.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// A recognisable value that the tests look for in what a server received: redirects() compares it
// with the Authorization header of each recorded request, and tls() checks that it does not appear
// in the decrypted bytes.
const QString kToken = QStringLiteral("tok-SECRET-4711");

// A loopback server: each complete request (head and Content-Length body) is recorded with the connection
// it came on, then answered with whatever `respond` returns (nothing: no answer). `closeAfter` closes the
// connection once the answer is written.
class RawServer : public QObject {
public:
    // One request cut out of the byte stream by serve(). The head runs from the request line to
    // the last header line, without the blank line that ends it.
    struct Request {
        // Numbered from 1 in the order of acceptance, so keepAlive() can tell the first connection
        // from its replacement; 0 means not set.
        int connection = 0;
        QByteArray method;
        QByteArray target; // as written on the request line
        QByteArray head;
        QByteArray body;
        // Returns the value of the first header with this name, or an empty array when there is
        // none. Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. The request
        // line is scanned too, but what stands before a colon in it starts with the method and so
        // matches none of the names asked for here.
        QByteArray header(const QByteArray &name) const
        {
            for (const QByteArray &line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };
    // The two fields combine into four behaviours: bytes alone answer and keep the connection,
    // bytes with close answer and then hang up, close alone hangs up without an answer, and
    // neither leaves the client waiting.
    struct Reply {
        QByteArray bytes;
        bool close = false;
    };

    // Looked up anew for each request, so a test may swap it between two requests on the same
    // connection, as answers() and keepAlive() do. Lambdas that capture a test's locals by
    // reference are valid only while that test function runs.
    std::function<Reply(const Request &)> respond = [](const Request &) {
        return Reply{ok("{}"), false};
    };
    // Filled before `respond` is called, so a request that gets no answer is counted as well.
    QList<Request> requests;
    // Counts accepted connections and never goes down when one closes; a difference between this
    // and the number of requests shows reuse.
    int connections = 0;
    // In order of acceptance, so connection n sits at index n - 1. An entry turns null by itself
    // once its socket is deleted after the disconnect, which connectionsPerThread() uses to see
    // that a connection has ended.
    QList<QPointer<QTcpSocket>> sockets;

    RawServer()
    {
        // The server has no thread of its own: its slots run in the event loop of the thread that
        // created it. It accepts and answers only while a test waits with that loop running, so a
        // plain blocking wait in a test would stop the server too.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop until none is
            // left.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket, ++connections);
        });
        // Port 0 lets the system choose a free port, so servers that exist side by side, such as
        // the two in redirects(), do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    int port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Content-Length counts bytes, not characters: "Caf\xe9" announces 4 and the UTF-8 form of the
    // same word would announce 5. Without a Connection header, HTTP/1.1 keeps the connection open
    // after this answer.
    static QByteArray ok(const QByteArray &body, const QByteArray &type = "application/json")
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    }

    // Closes every connection the server holds (idle kept-alive ones included).
    void closeAll()
    {
        // Deletion is deferred through deleteLater, so closing a socket cannot invalidate the list
        // during the loop; entries already null belong to connections that ended earlier.
        for (const QPointer<QTcpSocket> &socket : std::as_const(sockets))
            if (socket)
                socket->close();
    }

private:
    void serve(QTcpSocket *socket, int number)
    {
        sockets.append(socket);
        // Holds the bytes not yet consumed on this connection. The lambda below shares ownership,
        // so the buffer lives as long as the signal connection does and is not mixed with that of
        // another socket.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, number, buffer] {
            *buffer += socket->readAll();
            // A single read may bring half a request or more than one. The loop takes out complete
            // requests until the rest is too short, and that rest waits in the buffer for the next
            // readyRead.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                Request request;
                request.connection = number;
                request.head = buffer->left(end);
                // A missing header gives an empty array, which converts to 0, so a GET counts as
                // complete right after its head.
                const qsizetype length = request.header("Content-Length").toLongLong();
                // The 4 is the length of the blank-line separator. Nothing has been removed yet,
                // so the head is simply parsed again when more of the body arrives.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                // Removes exactly one request; bytes of a following one must stay for the next
                // turn of the loop.
                buffer->remove(0, end + 4 + length);
                const QList<QByteArray> words = request.head.left(request.head.indexOf("\r\n")).split(' ');
                // value() gives an empty array for a missing word, so a malformed request line is
                // recorded with empty fields instead of stopping the test with an index error.
                request.method = words.value(0);
                request.target = words.value(1);
                requests.append(request);
                const Reply reply = respond(request);
                if (!reply.bytes.isEmpty())
                    socket->write(reply.bytes);
                if (reply.close) {
                    // disconnectFromHost() first sends what is still queued, so a truncated answer
                    // reaches the client with all of its written bytes before the close. An
                    // abort() could drop them and turn the truncated case into one without an
                    // answer.
                    socket->disconnectFromHost();
                    return;
                }
            }
        });
    }

    QTcpServer m_server;
};

// The failure's type name, or "" when the call answered.
template <typename T> QString failureOf(QCoro::Task<T> task, std::optional<T> *result = nullptr)
{
    // C++ takes the first handler that matches, so a handler for a base type must stay below those
    // for its derived types; placed higher, it would swallow them and the tests would see the
    // wrong name. The last handler adds the message because the type alone does not tell what went
    // wrong. An exception of a type not listed here passes through to the caller.
    try {
        T value = waitTask(std::move(task));
        // Written on success only. A caller that passes the same optional twice, as answers()
        // does, still holds the earlier response after a failure, so the returned name has to be
        // checked first.
        if (result)
            *result = std::move(value);
        return {};
    } catch (const HttpRedirectException &) {
        return QStringLiteral("redirect");
    } catch (const HttpAbortedException &) {
        return QStringLiteral("aborted");
    } catch (const HttpTimeoutException &) {
        return QStringLiteral("timeout");
    } catch (const HttpSocketException &) {
        return QStringLiteral("socket");
    } catch (const HttpProtocolException &) {
        return QStringLiteral("protocol");
    } catch (const HttpClientException &) {
        return QStringLiteral("client");
    } catch (const AppException &e) {
        return QStringLiteral("app: ") + e.message();
    }
}

} // namespace

// Servers are renewed for each row, but the connections HttpAgent keeps belong to the thread and
// not to this object. The tests that expect an exact idle count therefore rely on connections to
// an earlier row's server being gone by then.
class TestHttpClient : public QObject {
    Q_OBJECT

    std::unique_ptr<RawServer> m_server;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Assigning the new server
    // destroys the former one together with its sockets, so request lists and connection counts
    // start from zero.
    void init() { m_server = std::make_unique<RawServer>(); }

    // A redirect is followed on its own origin only; another origin (port or host) is never contacted, so
    // neither the token nor the body leaves the server the request was meant for.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location"); // %1: this server's port, %2: the other server's port
        QTest::addColumn<bool>("answerMode");
        QTest::addColumn<QString>("result"); // failure type or final status
        QTest::addColumn<QStringList>("seen"); // requests on this server: method and target

        QTest::newRow("another port") << QByteArray("GET") << 302 << "http://127.0.0.1:%2/x" << false
                                      << "redirect" << QStringList{"GET /start"};
        // The host is compared as written, not by where it leads. Because localhost normally
        // reaches this same loopback server, a redirect that was followed by mistake would show up
        // as a second entry in `seen`.
        QTest::newRow("another host on the same port") << QByteArray("POST") << 307 << "http://localhost:%1/x"
                                                       << false << "redirect" << QStringList{"POST /start"};
        QTest::newRow("another scheme") << QByteArray("GET") << 301 << "https://127.0.0.1:%1/x" << false
                                        << "redirect" << QStringList{"GET /start"};
        // With redirects taken as the answer, the 302 itself is the result and its Location is not
        // contacted, even though it names another origin.
        QTest::newRow("another origin, redirect as answer") << QByteArray("POST") << 302 << "http://127.0.0.1:%2/x"
                                                            << true << "302" << QStringList{"POST /start"};
        QTest::newRow("same origin, relative") << QByteArray("GET") << 302 << "/next?a=1" << false << "200"
                                               << QStringList{"GET /start", "GET /next?a=1"};
        QTest::newRow("same origin 307 keeps the POST") << QByteArray("POST") << 307 << "http://127.0.0.1:%1/next"
                                                        << false << "200" << QStringList{"POST /start", "POST /next"};
        // Unlike the 307 above, the follow-up must also drop the body; the body check in
        // redirects() expects an empty one for any method other than POST.
        QTest::newRow("same origin 303 turns a POST into a GET") << QByteArray("POST") << 303 << "/next" << false
                                                                 << "200" << QStringList{"POST /start", "GET /next"};
        // The first request plus kMaxRedirects followed ones are sent; the redirect that answers
        // the last of them ends the call with a client failure.
        QTest::newRow("same origin, loop") << QByteArray("GET") << 302 << "/start" << false << "client"
                                           << QStringList(HttpAgent::kMaxRedirects + 1, QStringLiteral("GET /start"));
    }
    void redirects()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(bool, answerMode);
        QFETCH(QString, result);
        QFETCH(QStringList, seen);
        RawServer other;
        // QString::arg() fills the lowest marker present first, so a row that has only %2 would
        // get this server's port with it. Plain replacement keeps the meaning of each marker
        // whichever ones a row uses.
        const QByteArray target
            = QString(location)
                  .replace(QStringLiteral("%1"), QString::number(m_server->port()))
                  .replace(QStringLiteral("%2"), QString::number(other.port()))
                  .toUtf8();
        // The target /start redirects every time, which is what makes the loop row endless; any
        // other target answers 200 and ends the chain.
        m_server->respond = [&](const RawServer::Request &request) {
            if (request.target != "/start")
                return RawServer::Reply{RawServer::ok("{}"), false};
            return RawServer::Reply{"HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + target
                    + "\r\nContent-Length: 0\r\n\r\n",
                false};
        };
        HttpRequest request;
        request.method = method;
        request.url = QUrl(m_server->base() + QStringLiteral("/start"));
        request.bearer = kToken;
        if (method == "POST")
            request.body = HttpBody::data("payload", "text/plain");
        if (answerMode)
            request.redirects = HttpRequest::Redirects::Answer;
        // Stays empty on failure, so a single comparison covers both kinds of row: the status code
        // when there is an answer, the failure's name when there is none.
        std::optional<HttpResponse> response;
        const QString failure = failureOf(HttpAgent::send(request), &response);
        QCOMPARE(response ? QString::number(response->statusCode) : failure, result);

        QStringList got;
        for (const RawServer::Request &r : std::as_const(m_server->requests)) {
            got.append(QString::fromUtf8(r.method + ' ' + r.target));
            // Checked on followed requests too: within the same origin the token has to be sent
            // again.
            QCOMPARE(r.header("Authorization"), "Bearer " + kToken.toUtf8());
            QCOMPARE(r.body, QByteArray(r.method == "POST" ? "payload" : ""));
        }
        QCOMPARE(got, seen);
        // Connections are counted rather than requests, so even a connection opened and dropped
        // without sending anything would fail the row.
        QCOMPARE(other.connections, 0);
    }

    // Every way a request can end without an answer has its own type, within its time limit.
    void transportFailures_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("failure");
        QTest::newRow("server that never answers") << "silent" << "timeout";
        QTest::newRow("answer that stalls after its headers") << "stall" << "timeout";
        QTest::newRow("connection refused") << "refused" << "socket";
        // Where the close falls decides the type: before any byte of the answer it is a socket
        // failure, while in the next row 5 of 10 announced bytes have arrived and the answer
        // itself is broken, a protocol failure.
        QTest::newRow("closed without an answer") << "closed" << "socket";
        QTest::newRow("closed in the middle of the body") << "truncated" << "protocol";
        // The server leaves the connection open here, so the failure has to come from reading the
        // bytes and not from a close.
        QTest::newRow("not HTTP") << "garbage" << "protocol";
        QTest::newRow("unsupported scheme") << "ftp" << "client";
        QTest::newRow("line break in the token") << "injection" << "client";
    }
    void transportFailures()
    {
        QFETCH(QString, case_);
        QFETCH(QString, failure);
        m_server->respond = [&case_](const RawServer::Request &) -> RawServer::Reply {
            if (case_ == QLatin1String("stall"))
                return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", false};
            if (case_ == QLatin1String("closed"))
                return {{}, true};
            if (case_ == QLatin1String("truncated"))
                return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", true};
            if (case_ == QLatin1String("garbage"))
                return {"SSH-2.0-OpenSSH\r\n\r\n", false};
            // An empty reply without a close is the silent server. The refused, ftp and injection
            // rows end here only in theory, since their requests are not meant to arrive.
            return {};
        };
        HttpRequest request = HttpRequest::get(QUrl(m_server->base() + QStringLiteral("/x")), kToken);
        if (case_ == QLatin1String("refused")) {
            // The address has to be read before the reset destroys the server. Afterwards nothing
            // listens on that port and the connection attempt is refused.
            const QString base = m_server->base();
            m_server.reset();
            request.url = QUrl(base + QStringLiteral("/x"));
        }
        if (case_ == QLatin1String("ftp"))
            request.url = QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        // A line break inside a header value would end that header and begin another one, so the
        // request has to fail before anything is sent.
        if (case_ == QLatin1String("injection"))
            request.bearer = kToken + QStringLiteral("\r\nX-Evil: 1");
        // Two waits need a limit: the silent row waits for the start of an answer, and the stall
        // row for the 5 bytes of its body that do not come.
        request.responseLimit = std::chrono::milliseconds(300);
        request.bodyStallLimit = std::chrono::milliseconds(300);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failureOf(HttpAgent::send(request)), failure);
        // Bounded by the limit, not by the test's patience (generous for a loaded machine).
        QVERIFY(clock.elapsed() < 10000);
        // The condition also protects the access: in the refused row m_server is null at this
        // point.
        if (case_ == QLatin1String("injection"))
            QVERIFY(m_server->requests.isEmpty());
    }

    // Path segments and query values are percent-encoded as one unit each.
    void urlEncoding_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("queryValue");
        QTest::addColumn<QByteArray>("target"); // empty: refused before any request
        // The base ends with a slash here and without one in the next row; both must give a single
        // slash before "dossiers".
        QTest::newRow("slash inside a dossier number")
            << "/v1/mobile/" << QStringList{"dossiers", "A24/1"} << "" << QByteArray("/v1/mobile/dossiers/A24%2F1");
        QTest::newRow("blank inside a dossier number")
            << "/v1/mobile" << QStringList{"dossiers", "12 B"} << "" << QByteArray("/v1/mobile/dossiers/12%20B");
        QTest::newRow("plain number unchanged")
            << "/v1/mobile" << QStringList{"dossiers", "4711"} << "" << QByteArray("/v1/mobile/dossiers/4711");
        // Segments are taken as plain text, not as text already encoded. The percent sign of "%41"
        // itself becomes %25, giving %2541; passed through unchanged, the server would read the
        // letter A.
        QTest::newRow("question mark and hash stay in the segment")
            << "" << QStringList{"a?b#c", "%41"} << "" << QByteArray("/a%3Fb%23c/%2541");
        // Encoding does not help here because dots are legal in a path and ".." would lead out of
        // /v1, so build() has to throw.
        QTest::newRow("a step up is refused") << "/v1" << QStringList{"dossiers", ".."} << "" << QByteArray();
        // A bare & or = would split the value into further fields. The blank is expected as %20,
        // not as a plus sign.
        QTest::newRow("query value with & and =") << "/search" << QStringList{} << "a&b=c d"
                                                  << QByteArray("/search?q=a%26b%3Dc%20d");
    }
    void urlEncoding()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, segments);
        QFETCH(QString, queryValue);
        QFETCH(QByteArray, target);
        // An empty value in a row means no query at all, so the expected target has no question
        // mark.
        const HttpFields query
            = queryValue.isEmpty() ? HttpFields{} : HttpFields{{QStringLiteral("q"), queryValue}};
        QUrl url;
        try {
            url = HttpUrl::build(QUrl(m_server->base() + base), segments, query);
        } catch (const HttpClientException &) {
            // A refusal passes only in a row that expects one. The reverse is caught at the end:
            // if build() accepted such a row, the recorded target could not equal the empty one.
            QVERIFY(target.isEmpty());
            return;
        }
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::get(url))), QString());
        QCOMPARE(m_server->requests.size(), 1);
        // Compares the bytes on the request line, so a second encoding or a decoding anywhere
        // between build() and the socket would show.
        QCOMPARE(m_server->requests.first().target, target);
    }

    // Answers framed by length, by chunks or by the connection's end, interim answers, bodiless answers,
    // and their text read in the charset they declare.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("ISO-8859-1 declared") << QByteArray("GET")
                                             << RawServer::ok("Caf\xe9", "text/plain; charset=iso-8859-1")
                                             << false << 200 << QStringLiteral("Café");
        QTest::newRow("JSON without charset is UTF-8")
            << QByteArray("GET") << RawServer::ok("\"Caf\xc3\xa9\"") << false << 200 << QStringLiteral("\"Café\"");
        // The two bytes of é are split over two chunks: the first holds C, a, f and C3, the second
        // only A9. Text decoded chunk by chunk would be damaged. The trailer after the zero chunk
        // has to be consumed as well, or it would be read as the start of the next answer on this
        // connection.
        QTest::newRow("chunked, with an extension and a trailer")
            << QByteArray("GET")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain; "
                          "charset=utf-8\r\n\r\n4;x=y\r\nCaf\xc3\r\n1\r\n\xa9\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << 200 << QStringLiteral("Café");
        // With neither a length nor chunks, only the close marks the end of the body. The
        // follow-up request therefore needs a second connection.
        QTest::newRow("until the connection closes")
            << QByteArray("GET") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << true << 200 << "hello";
        // Both answers come in one write, so the client must skip the interim head and go on
        // parsing the bytes it already has.
        QTest::newRow("interim 100 before the answer")
            << QByteArray("POST") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n" + RawServer::ok("ok"))
            << false << 200 << "ok";
        QTest::newRow("204 has no body") << QByteArray("GET") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n")
                                         << false << 204 << "";
        // The 99 describes what a GET would return. A client that waited for those bytes would
        // stall instead of finishing.
        QTest::newRow("HEAD has no body")
            << QByteArray("HEAD") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n") << false << 200
            << "";
        QTest::newRow("error status is an answer")
            << QByteArray("GET") << QByteArray("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy") << false
            << 503 << "busy";
    }
    void answers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(int, status);
        QFETCH(QString, text);
        m_server->respond = [&](const RawServer::Request &) { return RawServer::Reply{answer, close}; };
        HttpRequest request = HttpRequest::get(QUrl(m_server->base() + QStringLiteral("/a")));
        request.method = method;
        if (method == "POST")
            request.body = HttpBody::form({{QStringLiteral("k"), QStringLiteral("v w")}});
        std::optional<HttpResponse> response;
        QCOMPARE(failureOf(HttpAgent::send(request), &response), QString());
        QCOMPARE(response->statusCode, status);
        QCOMPARE(response->text(), text);
        // The connection stays usable unless the answer ended it: a second request on it is answered too.
        m_server->respond = [](const RawServer::Request &) { return RawServer::Reply{RawServer::ok("2"), false}; };
        // Also shows that the first answer was read to its exact end, since bytes left over from
        // it would be taken for the start of this one. The optional is overwritten, so the first
        // response must be checked above this line.
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::get(request.url)), &response), QString());
        QCOMPARE(response->body, QByteArray("2"));
        QCOMPARE(m_server->connections, close ? 2 : 1);
        if (method == "POST")
            QCOMPARE(m_server->requests.first().body, QByteArray("k=v%20w"));
    }

    // A kept-alive connection is used again; one the server has closed is replaced, and a request that
    // meets the server's close before any answer is sent once more on a new connection.
    void keepAlive_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("result");
        QTest::newRow("reused") << "reuse" << 1 << "";
        QTest::newRow("closed while idle") << "idle" << 2 << "";
        QTest::newRow("closed as the request arrives") << "race" << 2 << "";
        // The repeat happens once: connection 1 hangs up on the second request, connection 2 hangs
        // up on its repeat, and the call then fails instead of opening a third.
        QTest::newRow("closed again on the new connection") << "twice" << 2 << "socket";
    }
    void keepAlive()
    {
        QFETCH(QString, case_);
        QFETCH(int, connections);
        QFETCH(QString, result);
        const QUrl url(m_server->base() + QStringLiteral("/k"));
        // Warms up the pool: this answered request leaves the one idle connection that each row
        // then treats differently.
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::get(url, kToken))), QString());
        QCOMPARE(HttpAgent::idleConnections(), 1);
        if (case_ == QLatin1String("idle")) {
            m_server->closeAll();
            // The client learns of the close through its event loop. Sending before that would put
            // the request on the dying connection and test the race case instead of the idle one.
            QVERIFY(QTest::qWaitFor([] { return HttpAgent::idleConnections() == 0; }, 10000));
        }
        if (case_ == QLatin1String("race") || case_ == QLatin1String("twice")) {
            // The server hangs up on the next request without a byte of answer, as one whose idle time-out
            // fires at that moment does.
            m_server->respond = [&case_](const RawServer::Request &r) {
                // Connection 1 hangs up in both cases. Its replacement, connection 2, answers in
                // the race row and hangs up too in the other.
                const bool hangUp = r.connection == 1 || case_ == QLatin1String("twice");
                return hangUp ? RawServer::Reply{{}, true} : RawServer::Reply{RawServer::ok("{}"), false};
            };
        }
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::get(url, kToken))), result);
        QCOMPARE(m_server->connections, connections);
        // The warm-up and the second request make 2. In the rows with a hang-up the server has
        // also recorded the request it dropped, so the repeat makes 3.
        QCOMPARE(m_server->requests.size(), case_ == QLatin1String("idle") || case_ == QLatin1String("reuse") ? 2 : 3);
    }

    // A canceller ends the request in flight at once, and only the requests that carry it.
    void abortInFlight()
    {
        // The slow target gets an empty reply without a close, so its request stays open until
        // something on the client's side ends it.
        m_server->respond = [](const RawServer::Request &r) {
            return r.target == "/fast" ? RawServer::Reply{RawServer::ok("{}"), false} : RawServer::Reply{};
        };
        HttpCanceller canceller;
        HttpRequest request = HttpRequest::post(QUrl(m_server->base() + QStringLiteral("/slow")),
            HttpBody::data("x", "text/plain"), kToken);
        // The request holds only a pointer, so the canceller is declared before the task and
        // outlives it.
        request.canceller = &canceller;
        // Far longer than the test's own waits, so a time limit cannot be what ends the request.
        request.responseLimit = std::chrono::minutes(10);
        // A QCoro task starts running when it is called, not when it is awaited. The request
        // therefore goes out while the wait below runs the event loop.
        QCoro::Task<HttpResponse> call = HttpAgent::send(request);
        // Once the server has recorded the request, it has been sent completely and is waiting for
        // its answer; a cancel before that would test an earlier stage.
        QVERIFY(QTest::qWaitFor([&] { return m_server->requests.size() == 1; }, 10000));
        // Another request on its own connection is not touched by the cancel.
        QCoro::Task<HttpResponse> other = HttpAgent::send(HttpRequest::get(QUrl(m_server->base() + QStringLiteral("/fast"))));
        canceller.cancel();
        QCOMPARE(failureOf(std::move(call)), QStringLiteral("aborted"));
        QCOMPARE(failureOf(std::move(other)), QString());
        // The aborted connection is closed, not kept for later.
        QCOMPARE(HttpAgent::idleConnections(), 1);
    }

    // A multipart body: text parts first, then the files read from disk in blocks, with the exact length.
    void multipartStreamsFiles()
    {
        QTemporaryDir dir;
        // 3 MiB and 17 bytes, 3145745 in all: too large for one small block and not a multiple of
        // a power of two, so the last block is a partial one.
        QByteArray big(3 * 1024 * 1024 + 17, '\0');
        // The pattern repeats after 251 bytes. That is a prime, so no power-of-two block size is a
        // multiple of it, and a block that is repeated or put in the wrong place changes the
        // content.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 % 251);
        const QString path = dir.filePath(QStringLiteral("big.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(big) == big.size());
        // Flushes the buffered bytes to disk before anything reads the file's size or content.
        file.close();
        const HttpBody body = HttpBody::multipart({{QStringLiteral("site"), QStringLiteral("idf")},
                                                      {QStringLiteral("note"), QStringLiteral("é")}},
            {HttpFilePart{QStringLiteral("photos"), QStringLiteral("a\"b.jpg"), path, QStringLiteral("image/jpeg")}});
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::post(QUrl(m_server->base() + QStringLiteral("/up")), body))), QString());
        const RawServer::Request &request = m_server->requests.first();
        const QByteArray type = request.header("Content-Type");
        QVERIFY(type.startsWith("multipart/form-data; boundary="));
        const QByteArray boundary = type.mid(type.indexOf('=') + 1);
        // Written out by hand, byte for byte. Only the value with a character outside ASCII
        // carries a charset line, and the quote in the file name becomes %22 because a bare one
        // would end the quoted name.
        const QByteArray expected = "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"site\"\r\n\r\nidf\r\n--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"note\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "\xc3\xa9\r\n--"
            + boundary
            + "\r\nContent-Disposition: form-data; name=\"photos\"; filename=\"a%22b.jpg\"\r\nContent-Type: "
              "image/jpeg\r\n\r\n"
            + big + "\r\n--" + boundary + "--\r\n";
        QCOMPARE(request.header("Content-Length"), QByteArray::number(expected.size()));
        QVERIFY(request.body == expected);
    }

    // A file that changes size while it is being sent fails the request instead of sending a body that
    // disagrees with its announced length; a file gone before the start is named.
    void changedFileFailsTheBody()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(1000, 'x')) == 1000);
        file.close();
        const HttpBody body
            = HttpBody::multipart({}, {HttpFilePart{QStringLiteral("photos"), QStringLiteral("a.jpg"), path, {}}});
        // Created while the file still has the 1000 bytes it was written with, so the change comes
        // after the length has been settled.
        HttpBodyStream shrunk(body);
        QVERIFY(file.resize(10));
        // Asks for 1048576 bytes, more than the whole body, so this one call already reaches the
        // point where the file ends 990 bytes too early.
        QVERIFY_THROWS_EXCEPTION(HttpClientException, shrunk.next(1 << 20));
        // Back to the original length, so that the second stream starts from a file that agrees
        // with the body. The bytes that fill the gap do not matter.
        QVERIFY(file.resize(1000));
        HttpBodyStream grown(body);
        QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
        // Closing puts the 4 extra bytes on disk; the stream then meets 1004 bytes instead of
        // 1000.
        file.close();
        QVERIFY_THROWS_EXCEPTION(HttpClientException, grown.next(1 << 20));
        QVERIFY(file.remove());
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::post(QUrl(m_server->base()), body))),
            QStringLiteral("app: Fichier introuvable: ") + path);
        QVERIFY(m_server->requests.isEmpty());
    }

    // Each thread has its own connections: a worker's request does not use or leave one in this thread's
    // pool, and its connections end with it.
    void connectionsPerThread()
    {
        const QUrl url(m_server->base() + QStringLiteral("/t"));
        QCOMPARE(failureOf(HttpAgent::send(HttpRequest::get(url))), QString());
        QCOMPARE(HttpAgent::idleConnections(), 1);
        // Starts at -1 so that a worker that never got as far as this count cannot be mistaken for
        // one with an empty pool. Both variables are atomic because the worker writes them and
        // this thread reads them.
        std::atomic<int> workerIdle{-1};
        std::atomic<bool> workerOk{false};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            workerOk = failureOf(HttpAgent::send(HttpRequest::get(url))).isEmpty();
            workerIdle = HttpAgent::idleConnections();
        }));
        worker->start();
        // The server lives in this thread, so its event loop has to keep running for the worker to
        // get an answer. A blocking QThread::wait() would hold up both sides.
        QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, 20000));
        QVERIFY(workerOk);
        QCOMPARE(workerIdle.load(), 1);
        // One connection for each thread; a pool shared between them would have let the worker
        // reuse the first and left the count at 1.
        QCOMPARE(m_server->connections, 2);
        QCOMPARE(HttpAgent::idleConnections(), 1);
        // The worker's kept-alive connection was closed when the worker ended.
        QVERIFY(QTest::qWaitFor(
            [&] { return m_server->sockets.size() == 2 && !m_server->sockets.at(1); }, 10000));
    }

    // HTTPS: a server whose certificate the system's authorities vouch for answers; one they do not know, or
    // one whose certificate names another host, fails the handshake, and neither the request nor the token
    // reaches it.
    void tls_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("result");
        QTest::newRow("trusted certificate") << true << "127.0.0.1" << QString();
        QTest::newRow("unknown authority") << false << "127.0.0.1" << QStringLiteral("client");
        QTest::newRow("certificate of another name") << true << "localhost" << QStringLiteral("client");
    }
    void tls()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        QFETCH(QString, result);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        // Makes a fresh self-signed certificate for the row, which needs the openssl command on
        // the machine. The -nodes option leaves the key without a passphrase, so QSslKey can read
        // it directly, and subjectAltName carries the address the client compares with the host.
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1")});
        QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
        QCOMPARE(certificates.size(), 1);
        QFile keyFile(key);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        // The algorithm has to match the key type requested from openssl above, or the key is
        // null.
        const QSslKey privateKey(&keyFile, QSsl::Ec);
        QVERIFY(!privateKey.isNull());

        QSslServer server;
        QSslConfiguration serverSide = QSslConfiguration::defaultConfiguration();
        serverSide.setLocalCertificate(certificates.first());
        serverSide.setPrivateKey(privateKey);
        serverSide.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(serverSide);
        QByteArray received;
        // QSslServer queues a connection only after its handshake has succeeded. A client that
        // rejects the certificate therefore gives no socket here, and `received` stays empty.
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
                    received += socket->readAll();
                    if (received.contains("\r\n\r\n"))
                        socket->write(RawServer::ok(R"({"secure":true})"));
                });
            }
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        // The client trusts what the process's default configuration trusts: the system's authorities, and
        // here the test's own when the row says so.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        // A self-signed certificate is its own issuer, so adding it to the authorities is enough
        // to make the chain valid.
        if (trusted) {
            QSslConfiguration withTestAuthority = saved;
            withTestAuthority.addCaCertificates(certificates);
            QSslConfiguration::setDefaultConfiguration(withTestAuthority);
        }
        std::optional<HttpResponse> response;
        const QString failure = failureOf(
            HttpAgent::send(HttpRequest::get(
                QUrl(QStringLiteral("https://%1:%2/secure").arg(host).arg(server.serverPort())), kToken)),
            &response);
        // The default configuration belongs to the whole process. It is restored before the first
        // check because a failing QCOMPARE returns at once, which would leave the test's authority
        // in force for the following rows.
        QSslConfiguration::setDefaultConfiguration(saved);
        QCOMPARE(failure, result);
        if (result.isEmpty()) {
            QCOMPARE(response->statusCode, 200);
            QCOMPARE(response->text(), QStringLiteral(R"({"secure":true})"));
            QVERIFY(received.startsWith("GET /secure HTTP/1.1\r\n"));
        } else {
            QVERIFY(!received.contains(kToken.toUtf8()));
            QVERIFY(received.isEmpty());
        }
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included below, after the class is complete.
ZENTOVA_TEST_MAIN(TestHttpClient)
#include "tst_http_client.moc"
