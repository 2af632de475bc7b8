/*
 * Carries out one HTTP/1.1 request on an event-driven socket and turns the bytes that come back
 * into a response or a typed exception. start() builds the whole head and the body plan,
 * connectSocket() takes an idle connection from the thread's pool or opens one, and pump() feeds
 * the socket as it drains. Incoming bytes gather in m_in and pass through parse(), which reads the
 * head, picks a framing and collects the body. Each run ends in complete() or fail(), which set
 * m_done, hand the socket to release() and then emit finished().
 */
#include "app/services/http/http_exchange.h"

#include "app/services/http/http_agent.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_errors.h"
#include "app/utils/http_text.h"

#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadStorage>

namespace {

// The body goes out in blocks of this size, topped up while less than kHighWater waits in the socket.
constexpr qint64 kBlock = 1024 * 1024;
constexpr qint64 kHighWater = 4 * 1024 * 1024;
// Bounds the bytes held while waiting for a terminator: the blank line after a response head, and
// the end of a line in a chunked body.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr int kIdlePerOrigin = 4;

// Idle kept-alive connections of one thread, by origin. A connection on which the server speaks or hangs
// up while idle is dropped.
class ConnectionPool : public QObject {
public:
    ~ConnectionPool() override
    {
        for (const QList<QTcpSocket *> &sockets : std::as_const(m_idle))
            qDeleteAll(sockets);
    }

    // Hands an idle connection over to the caller, who owns it from then on, or returns null when
    // none is usable. The newest is tried first, as it is the least likely to have been closed by
    // the server.
    QTcpSocket *take(const QString &origin)
    {
        QList<QTcpSocket *> &sockets = m_idle[origin];
        while (!sockets.isEmpty()) {
            QTcpSocket *socket = sockets.takeLast();
            // The pool's drop handlers must go before the socket is returned or aborted; otherwise
            // the first bytes of the next answer would make the pool close a connection in use.
            QObject::disconnect(socket, nullptr, this, nullptr);
            // Bytes waiting on an idle connection belong to no request, and would be read as the
            // start of the next answer.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                return socket;
            socket->abort();
            socket->deleteLater();
        }
        return nullptr;
    }

    void put(const QString &origin, QTcpSocket *socket)
    {
        QList<QTcpSocket *> &sockets = m_idle[origin];
        // With four sockets already idle for the origin, a fifth pushes out the first of the list,
        // the one idle longest.
        if (sockets.size() >= kIdlePerOrigin) {
            QTcpSocket *oldest = sockets.takeFirst();
            QObject::disconnect(oldest, nullptr, this, nullptr);
            oldest->abort();
            oldest->deleteLater();
        }
        sockets.append(socket);
        const auto drop = [this, origin, socket] {
            // One hang-up can raise both errorOccurred and disconnected. The first call removes
            // the socket from the list, and a later one finds nothing to remove and leaves.
            if (m_idle[origin].removeAll(socket) == 0)
                return;
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            // This runs inside a signal of the socket itself, so the deletion has to wait for the
            // event loop.
            socket->deleteLater();
        };
        QObject::connect(socket, &QAbstractSocket::disconnected, this, drop);
        QObject::connect(socket, &QIODevice::readyRead, this, drop);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, this, drop);
    }

    int idleCount() const
    {
        int count = 0;
        for (const QList<QTcpSocket *> &sockets : m_idle)
            count += int(sockets.size());
        return count;
    }

private:
    // Each list runs from the longest idle to the most recent: put() appends, take() takes from
    // the end, eviction from the front. The sockets in it belong to the pool.
    QHash<QString, QList<QTcpSocket *>> m_idle;
};

// One pool per thread: QThreadStorage deletes it when its thread ends (the main thread's with the
// application object), while the thread's event dispatcher still exists.
ConnectionPool &pool()
{
    static QThreadStorage<ConnectionPool *> pools;
    if (!pools.hasLocalData())
        pools.setLocalData(new ConnectionPool);
    return *pools.localData();
}

QString originOf(const QUrl &url)
{
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + url.host().toLower()
        + QLatin1Char(':') + QString::number(url.port(tls ? 443 : 80));
}

bool hasLineBreak(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n');
}

// A name inside a quoted Content-Disposition parameter, encoded as browsers do.
QByteArray dispositionName(const QString &name)
{
    // A raw quote would end the parameter early and a raw line break would start a new header line
    // in the part. For example, a"b.jpg is sent as a%22b.jpg.
    QByteArray bytes = name.toUtf8();
    bytes.replace("\r\n", "%0D%0A").replace('\r', "%0D").replace('\n', "%0A").replace('"', "%22");
    return bytes;
}

QByteArray randomBoundary()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray boundary = "zentova-";
    // The contents are not searched for the boundary; 32 random characters make a collision
    // negligible. The array's size counts its closing null, hence the - 1: bounded() then yields 0
    // to 61 for the 62 characters.
    for (int i = 0; i < 32; ++i)
        boundary += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
    return boundary;
}

// Sorts Qt's socket errors into three exception types: timeouts, failures to reach or keep the
// peer, and the rest. A failed TLS handshake, for instance, falls to the default branch and is
// thus not reported as a plain connection failure.
[[noreturn]] void raiseSocketFailure(const QAbstractSocket &socket)
{
    const QString text = socket.errorString();
    switch (socket.error()) {
    case QAbstractSocket::SocketTimeoutError:
        throw HttpTimeoutException(text);
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::UnknownSocketError:
        throw HttpSocketException(text);
    default:
        throw HttpClientException(text);
    }
}

} // namespace

int HttpPool::idleCount()
{
    return pool().idleCount();
}

// Lays the body out as a list of pieces, each either bytes in memory or a file path, with its
// size. The total is known before anything is sent, as Content-Length needs it, and files are not
// read here.
HttpBodyStream::HttpBodyStream(const HttpBody &body)
{
    switch (body.kind) {
    case HttpBody::Kind::None:
        break;
    case HttpBody::Kind::Bytes:
        m_pieces.append({body.bytes, {}, body.bytes.size()});
        m_contentType = body.contentType;
        break;
    case HttpBody::Kind::Form: {
        const QByteArray bytes = HttpText::formBody(body.fields);
        m_pieces.append({bytes, {}, bytes.size()});
        m_contentType = "application/x-www-form-urlencoded";
        break;
    }
    case HttpBody::Kind::Multipart: {
        const QByteArray boundary = randomBoundary();
        m_contentType = "multipart/form-data; boundary=" + boundary;
        QByteArray text;
        for (const auto &[name, value] : body.fields) {
            const QByteArray bytes = value.toUtf8();
            text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + dispositionName(name)
                + "\"\r\n";
            // The UTF-8 byte count equals the UTF-16 unit count just when the text is pure ASCII:
            // "abc" is 3 and 3, "é" is 2 and 1. So the charset is declared only for values that
            // need it.
            if (bytes.size() != value.size())
                text += "Content-Type: text/plain; charset=utf-8\r\n";
            text += "\r\n" + bytes + "\r\n";
        }
        for (const HttpFilePart &file : body.files) {
            const QFileInfo info(file.path);
            // Also keeps an empty path out of the pieces, since next() takes an empty path to mean
            // bytes in memory.
            if (!info.isFile() || !info.isReadable())
                throw AppException(QStringLiteral("Fichier introuvable: ") + file.path);
            text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + dispositionName(file.field)
                + "\"; filename=\"" + dispositionName(file.fileName) + "\"\r\nContent-Type: "
                + file.contentType.toUtf8() + "\r\n\r\n";
            m_pieces.append({text, {}, text.size()});
            // The size is fixed at this moment and goes into the announced length; next() checks
            // the file against it while reading.
            m_pieces.append({{}, file.path, info.size()});
            // The line break that ends the file's data opens the next text piece, ahead of the
            // following boundary.
            text = "\r\n";
        }
        text += "--" + boundary + "--\r\n";
        m_pieces.append({text, {}, text.size()});
        break;
    }
    }
    for (const Piece &piece : std::as_const(m_pieces))
        m_size += piece.size;
}

// Returns up to maxBytes, crossing from piece to piece. With a limit of 1048576 and a 300-byte
// part header before a large photo, the first block holds those 300 bytes and 1048276 bytes of the
// photo. An empty block means that nothing was left.
QByteArray HttpBodyStream::next(qint64 maxBytes)
{
    QByteArray block;
    while (m_piece < m_pieces.size() && block.size() < maxBytes) {
        const Piece &piece = m_pieces.at(m_piece);
        // Zero for an empty piece, such as an empty file: nothing is added, but the end test below
        // still moves on to the next piece.
        const qint64 wanted = std::min(maxBytes - block.size(), piece.size - m_offset);
        if (piece.path.isEmpty()) {
            block += piece.bytes.mid(m_offset, wanted);
        } else {
            if (!m_file) {
                m_file = std::make_unique<QFile>(piece.path);
                if (!m_file->open(QIODevice::ReadOnly))
                    throw AppException(QStringLiteral("Fichier introuvable: ") + piece.path);
            }
            const qsizetype before = block.size();
            block.resize(before + wanted);
            const qint64 got = m_file->read(block.data() + before, wanted);
            // A photo rewritten while it is sent: its bytes would no longer match the announced length.
            if (got != wanted || (m_offset + got == piece.size && m_file->size() != piece.size))
                throw HttpClientException(QStringLiteral("Fichier modifié pendant l'envoi: ") + piece.path);
        }
        m_offset += wanted;
        if (m_offset == piece.size) {
            // Closes the finished file, so at most one file is open at a time however many photos
            // the body holds.
            m_file.reset();
            ++m_piece;
            m_offset = 0;
        }
    }
    m_sent += block.size();
    return block;
}

HttpExchange::HttpExchange(const HttpRequest &request, bool reuse)
    : m_request(request)
    , m_reuse(reuse)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpExchange::onTimeout);
    // With this object as the connection's context, the link ends when the exchange is destroyed.
    // A cancel that comes after the end is ignored by fail().
    if (m_request.canceller)
        connect(m_request.canceller, &HttpCanceller::cancelled, this,
            [this] { fail(std::make_exception_ptr(HttpAbortedException())); });
}

HttpExchange::~HttpExchange()
{
    // Reached with a socket when the exchange is destroyed before its end; a half-used connection
    // must not go back to the pool.
    if (m_socket)
        release(false);
}

// Checks the request and composes the head before any connection is made, so an invalid request or
// a missing file costs no network traffic. Failures go through fail(), which can emit finished()
// before start() returns; a caller must therefore test isDone() before waiting for the signal.
void HttpExchange::start()
{
    try {
        const QUrl &url = m_request.url;
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            throw HttpClientException(
                QStringLiteral("Adresse non prise en charge: ") + url.toString(QUrl::RemoveUserInfo));
        m_body = std::make_unique<HttpBodyStream>(m_request.body);

        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        // An IPv6 address comes from QUrl without its brackets, and they are needed to tell its
        // colons from the port's: ::1 on port 8080 becomes [::1]:8080.
        if (host.contains(':'))
            host = '[' + host + ']';
        const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
        if (url.port(defaultPort) != defaultPort)
            host += ':' + QByteArray::number(url.port());
        m_head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host
            + "\r\nUser-Agent: photos_zentova\r\n";
        const QByteArray bearer = m_request.bearer.toUtf8();
        if (!bearer.isEmpty())
            m_head += "Authorization: Bearer " + bearer + "\r\n";
        for (const auto &[name, value] : std::as_const(m_request.headers))
            m_head += name + ": " + value + "\r\n";
        // A line break in one of these values would end its line and let the remainder count as a
        // further header. A space in the target would break up the request line. The throw comes
        // before a socket exists, so nothing of this head is sent.
        if (hasLineBreak(bearer) || hasLineBreak(m_request.method) || target.contains(' ')
            || std::any_of(m_request.headers.begin(), m_request.headers.end(),
                [](const auto &h) { return hasLineBreak(h.first) || hasLineBreak(h.second); }))
            throw HttpClientException(QStringLiteral("En-tête de requête invalide."));
        if (!m_body->contentType().isEmpty())
            m_head += "Content-Type: " + m_body->contentType() + "\r\n";
        // A POST, PUT or PATCH without a body still announces a length of 0, so the server does
        // not have to guess whether a body follows. A GET without a body carries no length.
        if (m_request.body.kind != HttpBody::Kind::None || m_request.method == "POST"
            || m_request.method == "PUT" || m_request.method == "PATCH")
            m_head += "Content-Length: " + QByteArray::number(m_body->size()) + "\r\n";
        m_head += "\r\n";
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // Started before the connection, so the limit also covers the name lookup, the connect and the
    // TLS handshake.
    m_timer.start(m_request.responseLimit);
    connectSocket();
}

void HttpExchange::connectSocket()
{
    // Kept in a member because release() files the socket under the same key later.
    m_origin = originOf(m_request.url);
    QTcpSocket *socket = m_reuse ? pool().take(m_origin) : nullptr;
    m_reused = socket != nullptr;
    if (!socket) {
        const bool tls = m_request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        socket = tls ? new QSslSocket : new QTcpSocket;
    }
    m_socket = socket;
    connect(socket, &QIODevice::readyRead, this, &HttpExchange::onReadyRead);
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        // Each write that gets through restarts the wait, so a long upload does not time out while
        // it progresses. Once the response head is in, only arriving bytes extend the limit.
        if (!m_headersIn)
            m_timer.start(m_request.responseLimit);
        pump();
    });
    // Both signals may come for one closure; the first to end the exchange sets m_done, and
    // onClosed() ignores the other.
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onClosed);
    // A pooled socket is already connected and will not emit connected or encrypted again, so the
    // next step is called directly.
    if (m_reused) {
        onConnected();
        return;
    }
    const QString host = m_request.url.host();
    const bool tls = qobject_cast<QSslSocket *>(socket) != nullptr;
    const quint16 port = quint16(m_request.url.port(tls ? 443 : 80));
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        // The default configuration verifies the peer against the system's authorities; errors are
        // never ignored.
        connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::onConnected);
        ssl->connectToHostEncrypted(host, port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::onConnected);
        socket->connectToHost(host, port);
    }
}

void HttpExchange::onConnected()
{
    if (m_done || !m_socket)
        return;
    // Small requests in one segment at once; Nagle would hold the last part of a body back.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    pump();
}

// Runs once on connection and again after each bytesWritten, so the body advances at the pace of
// the network. A read error in the body fails the whole exchange, because the announced length can
// no longer be met.
void HttpExchange::pump()
{
    if (m_done || !m_socket)
        return;
    try {
        if (!m_headWritten) {
            QByteArray first = m_head;
            // A body of up to 1 MiB leaves in the same write as the head; a larger one follows in
            // the loop below.
            if (m_body->size() <= kBlock)
                first += m_body->next(kBlock);
            m_socket->write(first);
            m_headWritten = true;
        }
        // A block is added while less than 4 MiB waits, so the queue stays below 5 MiB plus the
        // head, whatever the size of the upload.
        while (!m_body->atEnd() && m_socket->bytesToWrite() < kHighWater)
            m_socket->write(m_body->next(kBlock));
    } catch (...) {
        fail(std::current_exception());
    }
}

void HttpExchange::onReadyRead()
{
    if (m_done || !m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    // Counts every byte of the answer, interim ones included. onClosed() uses it to tell a
    // connection that died unused from an answer cut short.
    m_received += bytes.size();
    m_in += bytes;
    // While the head is incomplete the timer is left alone, so a server that sends it byte by byte
    // does not gain time.
    if (m_headersIn)
        m_timer.start(m_request.bodyStallLimit);
    parse();
}

void HttpExchange::onClosed()
{
    if (m_done || !m_socket)
        return;
    // The last bytes can arrive together with the closure. They are parsed first, since they may
    // complete the answer.
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
        if (m_done)
            return;
    }
    // Without a length or chunks, the end of the connection is what marks the end of the body.
    if (m_headersIn && m_framing == Framing::Close) {
        m_keepAlive = false;
        complete();
        return;
    }
    try {
        if (m_received > 0)
            throw HttpProtocolException(QStringLiteral("Réponse incomplète: le serveur a fermé la connexion."));
        // Marks a pooled connection that closed before a single byte of the answer;
        // HttpAgent::send() makes one more attempt on a new connection in that case.
        m_stale = m_reused;
        // This is also the value a socket holds when no error was recorded, so its own error text
        // would say nothing useful.
        if (m_socket->error() == QAbstractSocket::UnknownSocketError)
            throw HttpSocketException(QStringLiteral("Connexion fermée par le serveur."));
        raiseSocketFailure(*m_socket);
    } catch (...) {
        fail(std::current_exception());
    }
}

void HttpExchange::onTimeout()
{
    const auto waited = m_headersIn ? m_request.bodyStallLimit : m_request.responseLimit;
    fail(std::make_exception_ptr(
        HttpTimeoutException(QStringLiteral("Pas de réponse du serveur en %1 ms").arg(waited.count()))));
}

// Called after each arrival and resumes from the members: m_in holds what is not yet consumed,
// m_remaining and m_framing say where the body stands. Exceptions from the parsing helpers are
// turned into fail() here, so none escapes into the event loop.
void HttpExchange::parse()
{
    try {
        // Loops because an interim answer is consumed without setting m_headersIn; the real head
        // may already be in the same bytes.
        while (!m_done && !m_headersIn) {
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_in.size() > kMaxHead)
                    throw HttpProtocolException(QStringLiteral("En-têtes de réponse trop longs."));
                return;
            }
            if (!parseHead(end))
                return;
        }
        if (m_done)
            return;
        switch (m_framing) {
        case Framing::None:
            complete();
            return;
        case Framing::Length: {
            // Takes no more than the announced length. Anything beyond it stays in m_in, and
            // complete() then refuses to keep the connection. A length of 0 completes at once.
            const qint64 take = std::min<qint64>(m_remaining, m_in.size());
            m_response.body += m_in.left(take);
            m_in.remove(0, take);
            m_remaining -= take;
            if (m_remaining == 0)
                complete();
            return;
        }
        case Framing::Close:
            m_response.body += m_in;
            m_in.clear();
            break;
        case Framing::Chunked:
            if (parseChunks())
                complete();
            break;
        }
        // Applies to the two framings that announce no total, so the size is checked as the body
        // grows. An announced length was already checked in parseHead().
        if (m_response.body.size() > HttpAgent::kMaxBody)
            throw HttpProtocolException(QStringLiteral("Réponse trop volumineuse."));
    } catch (...) {
        fail(std::current_exception());
    }
}

bool HttpExchange::parseHead(qsizetype end)
{
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    // Drops the head and its four-byte terminator, leaving the start of the body, or of the next
    // head after an interim answer.
    m_in.remove(0, end + 4);
    const QByteArray statusLine = lines.value(0).trimmed();
    const QList<QByteArray> words = statusLine.split(' ');
    bool numeric = false;
    const int status = words.value(1).toInt(&numeric);
    if (!statusLine.startsWith("HTTP/1.") || !numeric || status < 100 || status > 999)
        throw HttpProtocolException(QStringLiteral("Ligne d'état HTTP illisible."));
    // An interim answer (100 Continue): the real one follows.
    if (status >= 100 && status < 200 && status != 101)
        return true;
    if (status == 101)
        throw HttpProtocolException(QStringLiteral("Changement de protocole inattendu."));
    m_response.statusCode = status;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    m_headersIn = true;
    m_timer.start(m_request.bodyStallLimit);

    const QByteArray connection = m_response.header("Connection").toLower();
    // HTTP/1.1 connections persist unless the server says close; an older version must ask for
    // keep-alive explicitly.
    m_keepAlive = statusLine.startsWith("HTTP/1.1") ? !connection.contains("close")
                                                    : connection.contains("keep-alive");
    const QByteArray length = m_response.header("Content-Length");
    // These answers have no body even when their headers give a length. Waiting for the 5000 bytes
    // announced in reply to a HEAD would end in a timeout.
    if (m_request.method == "HEAD" || status == 204 || status == 304) {
        m_framing = Framing::None;
    } else if (m_response.header("Transfer-Encoding").toLower().contains("chunked")) {
        m_framing = Framing::Chunked;
        m_remaining = -1;
        m_chunkTrailer = false;
    } else if (!length.isEmpty()) {
        bool ok = false;
        m_remaining = length.toLongLong(&ok);
        if (!ok || m_remaining < 0)
            throw HttpProtocolException(QStringLiteral("Longueur de réponse invalide."));
        if (m_remaining > HttpAgent::kMaxBody)
            throw HttpProtocolException(QStringLiteral("Réponse trop volumineuse."));
        m_framing = Framing::Length;
    } else {
        m_framing = Framing::Close;
        m_keepAlive = false;
    }
    return true;
}

// Returns true once the closing blank line is read, false when more bytes are needed. m_remaining
// is the state: above 0, data bytes still due; -2, the line break after the data; -1, a size line.
// "5", "hello", "0" and an empty line, each ended by CRLF, go -1, 5, -2, -1, then the trailer, and
// give "hello".
bool HttpExchange::parseChunks()
{
    for (;;) {
        if (m_remaining > 0) {
            const qint64 take = std::min<qint64>(m_remaining, m_in.size());
            m_response.body += m_in.left(take);
            m_in.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_remaining = -2; // the CRLF after the data
        }
        const qsizetype eol = m_in.indexOf("\r\n");
        if (eol < 0) {
            if (m_in.size() > kMaxHead)
                throw HttpProtocolException(QStringLiteral("Réponse par morceaux illisible."));
            return false;
        }
        const QByteArray line = m_in.left(eol);
        m_in.remove(0, eol + 2);
        // After the zero-size chunk, trailer lines are read and discarded up to the empty one.
        if (m_chunkTrailer) {
            if (line.isEmpty())
                return true;
            continue;
        }
        if (m_remaining == -2) {
            if (!line.isEmpty())
                throw HttpProtocolException(QStringLiteral("Réponse par morceaux illisible."));
            m_remaining = -1;
            continue;
        }
        bool ok = false;
        // The size is hexadecimal and may be followed by extensions, which are ignored: "1A;x=y"
        // gives 26.
        const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > HttpAgent::kMaxBody)
            throw HttpProtocolException(QStringLiteral("Réponse par morceaux illisible."));
        if (size == 0)
            m_chunkTrailer = true;
        else
            m_remaining = size;
    }
}

void HttpExchange::complete()
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    // An answer that came before the whole request was sent leaves the connection in an unknown state.
    const bool clean = m_keepAlive && m_body->atEnd() && m_socket && m_socket->bytesToWrite() == 0
        && m_in.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState;
    // The socket is back in the pool before finished() is emitted, so a request sent by whoever
    // was waiting can already reuse it.
    release(clean);
    Q_EMIT finished();
}

// The first outcome wins: a timeout, a cancel or a socket error after the end changes nothing. The
// connection is closed, since part of a request or an answer may still be on it.
void HttpExchange::fail(std::exception_ptr failure)
{
    if (m_done)
        return;
    m_done = true;
    m_failure = std::move(failure);
    m_timer.stop();
    release(false);
    Q_EMIT finished();
}

void HttpExchange::release(bool keep)
{
    QTcpSocket *socket = m_socket.data();
    // Cleared before the socket is touched, so a handler that runs again meanwhile finds no socket
    // and returns.
    m_socket = nullptr;
    if (!socket)
        return;
    // Without this, abort() would call back into onClosed(), and a pooled socket would go on
    // reporting to this exchange.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (keep) {
        pool().put(m_origin, socket);
        return;
    }
    socket->abort();
    // release() is often reached from one of the socket's own signals, where deleting it directly
    // would pull it from under the running code.
    socket->deleteLater();
}
