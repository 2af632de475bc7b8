/*
 * Collects the bytes of each connection in its own buffer and cuts them into requests. For a
 * request that is not dropped, read() parses the head, picks the answer, waits for the body,
 * splits it into parts, records the request, calls onRequest and, unless the answer is silent,
 * leaves the reply to a timer. The script, the fallback and the request list are shared by all
 * connections, so parallel clients draw from one script in the order their heads are parsed.
 * Nothing moves unless the event loop runs.
 */
#pragma once

// An HTTP/1.1 server on 127.0.0.1 driven by the test's own event loop: each request it receives takes the
// next planned answer (status and body, a delay, a connection closed mid-body, or no answer at all) and is
// recorded with its headers and its multipart parts in the order they came.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class ScriptedHttpServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body = R"({"ok":true})";
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool drop = false;   // close the connection once part of the body has come, without an answer
        bool silent = false; // read the request and never answer
    };

    struct Part {
        QByteArray name;
        QByteArray filename; // empty for a form field
        QByteArray contentType;
        QByteArray content;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QList<Part> parts;
        QByteArray field(const QByteArray &name) const
        {
            // A file part with this name is skipped; an absent field and an empty one both give an
            // empty result.
            for (const Part &p : parts)
                if (p.filename.isEmpty() && p.name == name)
                    return p.content;
            return {};
        }
        QList<QByteArray> fileNames() const
        {
            QList<QByteArray> names;
            for (const Part &p : parts)
                if (!p.filename.isEmpty())
                    names.append(p.filename);
            return names;
        }
    };

    ScriptedHttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port, which base() then reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QList<Answer> script;       // taken one per request; the default answer when empty
    Answer fallback;            // answered once the script is used up
    QList<Request> requests;    // every request whose head arrived, in order
    // Called with each complete request before it is answered (may change the script).
    std::function<void(const Request &)> onRequest;

private:
    // What one connection keeps between reads: buffer holds the bytes not yet consumed, while
    // length, request and answer belong to the head parsed last.
    struct Connection {
        QByteArray buffer;
        bool haveHead = false;
        qsizetype length = 0;
        Request request;
        Answer answer;
    };

    void serve(QTcpSocket *socket)
    {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Freed with its socket, so the reference handed to read() holds as long as readyRead can
        // fire.
        auto *state = new Connection;
        QObject::connect(socket, &QObject::destroyed, [state] { delete state; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { read(socket, *state); });
    }

    void read(QTcpSocket *socket, Connection &c)
    {
        c.buffer += socket->readAll();
        // One read may bring part of a request or several at once, so this loops until the
        // buffered bytes run short.
        for (;;) {
            if (!c.haveHead) {
                const qsizetype end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                parseHead(c, c.buffer.left(end));
                c.buffer.remove(0, end + 4);
                c.haveHead = true;
                // Chosen before the body is read and before onRequest runs, so a script changed
                // there applies from the next head on.
                c.answer = script.isEmpty() ? fallback : script.takeFirst();
            }
            if (c.answer.drop && !c.buffer.isEmpty()) {
                // The request is recorded with its body and parts still empty.
                requests.append(c.request);
                socket->close();
                return;
            }
            if (c.buffer.size() < c.length)
                return;
            c.request.body = c.buffer.left(c.length);
            c.buffer.remove(0, c.length);
            c.request.parts = parseParts(c.request);
            requests.append(c.request);
            if (onRequest)
                onRequest(c.request);
            c.haveHead = false;
            // Copied because the timer fires later, when c.answer may already belong to the next
            // request.
            const Answer answer = c.answer;
            if (answer.silent)
                return;
            // The socket may be deleted during the delay; the guard then turns null and nothing is
            // written.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(answer.delayMs, this, [guard, answer] {
                if (!guard)
                    return;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: "
                    + answer.contentType + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
                    + "\r\nConnection: keep-alive\r\n\r\n" + answer.body;
                guard->write(out);
            });
        }
    }

    static void parseHead(Connection &c, const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        c.request = Request{};
        c.request.method = first.value(0);
        c.request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            // Requires a name before the colon; trimming also removes the CR left by the split,
            // and a repeated header keeps its last value.
            if (colon > 0)
                c.request.headers.insert(
                    lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        // A missing header reads as 0, so a GET without a body is complete at once.
        c.length = c.request.headers.value("content-length").toLongLong();
    }

    static QByteArray parameter(const QByteArray &header, const QByteArray &name)
    {
        // The name must follow the start or a semicolon; otherwise a search for name could match
        // inside filename="a.jpg".
        const QRegularExpression re(
            QStringLiteral("(?:^|;)\\s*%1=\"([^\"]*)\"").arg(QString::fromLatin1(name)));
        return re.match(QString::fromUtf8(header)).captured(1).toUtf8();
    }

    static QList<Part> parseParts(const Request &request)
    {
        QList<Part> parts;
        const QByteArray type = request.headers.value("content-type");
        const qsizetype at = type.indexOf("boundary=");
        if (at < 0)
            return parts;
        QByteArray boundary = type.mid(at + 9);
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        const QByteArray delimiter = "--" + boundary;
        qsizetype pos = request.body.indexOf(delimiter);
        while (pos >= 0) {
            pos += delimiter.size();
            if (request.body.mid(pos, 2) == "--")
                break;
            pos += 2; // CRLF after the delimiter
            const qsizetype headEnd = request.body.indexOf("\r\n\r\n", pos);
            // The CRLF before a delimiter belongs to the delimiter, not to the content.
            const qsizetype next = request.body.indexOf("\r\n" + delimiter, headEnd);
            if (headEnd < 0 || next < 0)
                break;
            Part part;
            for (const QByteArray &line : request.body.mid(pos, headEnd - pos).split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.toLower().startsWith("content-disposition:")) {
                    part.name = parameter(l, "name");
                    part.filename = parameter(l, "filename");
                } else if (l.toLower().startsWith("content-type:")) {
                    part.contentType = l.mid(13).trimmed();
                }
            }
            // With headEnd at 50 and next at 60, the content is the 6 bytes from 54 to 59.
            part.content = request.body.mid(headEnd + 4, next - headEnd - 4);
            parts.append(part);
            // Steps over the CRLF to stand on the delimiter, where the loop expects to start.
            pos = next + 2;
        }
        return parts;
    }

    QTcpServer m_server;
};
