#pragma once

#include "HttpResponse.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <optional>

class QTcpSocket;

namespace quillary::dev {

class HttpConnection;

// One request and the one answer it gets. The connection keeps the exchange alive until it is
// answered; a handler that answers later (a delay, a stream) keeps its own shared pointer.
// An exchange that is never answered leaves its connection waiting, which is how a hanging
// server is modelled. Lives on the server's thread.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    enum class State { Pending, Streaming, Finished, Dropped, Upgraded };

    explicit HttpExchange(HttpRequest request, HttpConnection *connection);

    const HttpRequest &request() const { return m_request; }
    HttpRequest &request() { return m_request; }
    State state() const { return m_state; }
    bool isPending() const { return m_state == State::Pending; }
    // False once the client went away (or the connection was dropped or handed over).
    bool isConnected() const;

    // Sends a whole answer. Ignored unless the exchange is pending.
    void respond(const HttpResponse &response);

    // Streaming: the status and headers go out at once, then each write() as one chunk of a
    // chunked body (or raw bytes to an HTTP/1.0 client, whose connection then closes at end()).
    void beginStream(int status, const HttpHeaders &headers = {});
    void write(const QByteArray &chunk);
    void end();

    // Closes the connection without (or in the middle of) an answer.
    void dropConnection();

    // Fault modelling, set before a route answers: the answer it gives later is not delivered
    // whole. With keepBodyBytes < 0 the connection closes before anything is sent; otherwise the
    // head (declaring the full length) and at most that many body bytes, always fewer than the
    // whole body, go out; then it closes. A
    // streamed answer is dropped before its head.
    void cutAnswer(qsizetype keepBodyBytes) { m_answerCut = keepBodyBytes; }
    // A streamed answer sends its head and only the first keepBodyBytes bytes of its body, then
    // the connection is reset; it never ends normally. A whole answer is not affected.
    void resetStreamAfter(qsizetype keepBodyBytes) { m_streamBytesLeft = std::max<qsizetype>(0, keepBodyBytes); }
    // A streamed answer sends its head and the chunks of its body that fit whole within
    // keepBodyBytes, then holds the rest back for good: it never ends, and the connection stays
    // open until the client closes it. A whole answer is not affected.
    void stallStreamAfter(qsizetype keepBodyBytes) { m_stallBytesLeft = std::max<qsizetype>(0, keepBodyBytes); }

    // Hands the socket over for a protocol upgrade: the request head is put back into the
    // socket's read buffer, so QWebSocketServer::handleConnection() can read the handshake
    // itself. The caller owns the socket afterwards. Null when the client is gone.
    QTcpSocket *takeSocketForUpgrade();

Q_SIGNALS:
    // The client closed the connection before the answer was finished.
    void clientGone();

private:
    friend class HttpConnection;
    void detach();

    HttpRequest m_request;
    QPointer<HttpConnection> m_connection;
    State m_state = State::Pending;
    std::optional<qsizetype> m_answerCut;
    std::optional<qsizetype> m_streamBytesLeft;
    std::optional<qsizetype> m_stallBytesLeft;
    bool m_stalled = false;

    void resetConnection();
};

} // namespace quillary::dev
