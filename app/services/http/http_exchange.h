#pragma once

#include "app/services/http/http_message.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

class QTcpSocket;

// A request body as a sequence of pieces held in memory or read from files, produced in large blocks. Files
// are opened when their turn comes; one that changed size since the body was measured fails the request
// rather than send a body that disagrees with its Content-Length.
class HttpBodyStream {
public:
    // The body's bytes and Content-Type; raises AppException when a file cannot be read.
    explicit HttpBodyStream(const HttpBody &body);

    qint64 size() const { return m_size; }
    const QByteArray &contentType() const { return m_contentType; }
    bool atEnd() const { return m_sent == m_size; }
    // The next block of at most maxBytes; raises HttpClientException when a file no longer reads back.
    QByteArray next(qint64 maxBytes);

private:
    struct Piece {
        QByteArray bytes;
        QString path;
        qint64 size = 0;
    };
    QList<Piece> m_pieces;
    QByteArray m_contentType;
    qint64 m_size = 0;
    qint64 m_sent = 0;
    qsizetype m_piece = 0;
    qint64 m_offset = 0; // within the current piece
    std::unique_ptr<QFile> m_file;
};

// One request and its answer on one connection of the calling thread's pool: writes the head and streams
// the body as the socket drains, reads the answer, keeps the time limits, and hands the connection back
// to the pool when it may be used again. Ends with finished(), once.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    // `reuse`: may take an idle kept-alive connection of the pool.
    HttpExchange(const HttpRequest &request, bool reuse);
    ~HttpExchange() override;

    void start();
    bool isDone() const { return m_done; }
    // Set once done: the failure, or else the answer.
    std::exception_ptr failure() const { return m_failure; }
    const HttpResponse &response() const { return m_response; }
    // A kept-alive connection the server had closed before any byte of an answer: worth one more try on a
    // new connection.
    bool staleConnection() const { return m_stale; }

Q_SIGNALS:
    void finished();

private:
    void connectSocket();
    void onConnected();
    void pump();
    void onReadyRead();
    void onClosed();
    void onTimeout();
    void parse();
    bool parseHead(qsizetype end);
    bool parseChunks();
    void complete();
    void fail(std::exception_ptr failure);
    void release(bool keep);

    HttpRequest m_request;
    bool m_reuse;
    QString m_origin;
    QPointer<QTcpSocket> m_socket;
    bool m_reused = false;
    std::unique_ptr<HttpBodyStream> m_body;
    QByteArray m_head;
    bool m_headWritten = false;
    QTimer m_timer;
    bool m_headersIn = false;
    QByteArray m_in;
    qint64 m_received = 0; // bytes of the answer so far, over the connection
    enum class Framing { None, Length, Chunked, Close } m_framing = Framing::None;
    qint64 m_remaining = 0; // of the body, or of the current chunk (-1: size line next, -2: its CRLF)
    bool m_chunkTrailer = false;
    bool m_keepAlive = true;
    HttpResponse m_response;
    bool m_done = false;
    bool m_stale = false;
    std::exception_ptr m_failure;
};

namespace HttpPool {
// Idle kept-alive connections of the calling thread.
int idleCount();
} // namespace HttpPool
