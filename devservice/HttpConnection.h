#pragma once

#include "HttpRequestParser.h"
#include "HttpResponse.h"

#include <QObject>

#include <functional>
#include <memory>

class QTcpSocket;

namespace quillary {
class Clock;
}

namespace quillary::dev {

class HttpExchange;

// Request bytes that the connections of one server hold: read and not yet answered.
struct HttpHeldBytes {
    qsizetype limit = 0;
    qsizetype used = 0;
};

// One accepted TCP connection: reads requests one after another (keep-alive and pipelining),
// hands each to the server's handler as an HttpExchange, and writes answers in request order.
// A request is only parsed once the previous answer is finished, so pipelined answers can
// never overtake each other. Owns its socket; deletes itself when the socket closes.
// Waits are bounded by the limits' timeouts on the given clock: an idle connection, a head or
// a body that does not arrive in time, and a closing peer that does not take its last answer.
// Only a request being answered may take as long as its route wants.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const std::shared_ptr<HttpExchange> &)>;

    HttpConnection(QTcpSocket *socket, quint64 id, HttpLimits limits, Handler handler, Clock &clock,
                   std::shared_ptr<HttpHeldBytes> held, QObject *parent);
    ~HttpConnection() override;

    quint64 id() const { return m_id; }
    // Closes the socket at once, discarding anything unsent.
    void abort();
    // True once the connection decided to close (or was closed).
    bool isClosing() const { return m_closing; }

Q_SIGNALS:
    void closed(quint64 id);

private:
    friend class HttpExchange;

    void onReadyRead();
    void onDisconnected();
    void processBuffer();
    void scheduleProcessing();
    void rejectAndClose(int status, const QString &code, const QString &message);

    // Called by the exchange.
    void sendWhole(HttpExchange *exchange, const HttpResponse &response);
    void sendStreamHead(HttpExchange *exchange, int status, const HttpHeaders &headers);
    void sendStreamChunk(HttpExchange *exchange, const QByteArray &chunk);
    // The start of a chunk: its framing as for the whole chunk, then only its first bytes.
    void sendStreamChunkStart(HttpExchange *exchange, const QByteArray &chunk, qsizetype bytes);
    void sendStreamEnd(HttpExchange *exchange);
    void dropFor(HttpExchange *exchange);
    // Sends what was written, then a TCP reset instead of an orderly close.
    void resetFor(HttpExchange *exchange);
    QTcpSocket *releaseSocket(HttpExchange *exchange);

    void finishExchange();
    // Stops reading and closes once what was written has gone out.
    void closeGracefully();
    QByteArray statusLine(int status) const;
    QByteArray headerBlock(const HttpHeaders &headers) const;
    QByteArray persistenceHeader() const;

    // What the connection waits for, and the timer that bounds it.
    enum class Wait { Nothing, Request, Head, Body, Close };
    Wait currentWait() const;
    void updateTimer();
    void armTimer(qint64 ms);
    void onTimer();
    // Brings this connection's share of the server's held bytes up to date.
    void updateHeld();
    qsizetype heldBytes() const;

    QTcpSocket *m_socket;
    quint64 m_id;
    Handler m_handler;
    HttpRequestParser m_parser;
    HttpLimits m_limits;
    Clock &m_clock;
    std::shared_ptr<HttpHeldBytes> m_held;
    qsizetype m_heldHere = 0;
    QByteArray m_buffer;
    std::shared_ptr<HttpExchange> m_current;
    Wait m_wait = Wait::Nothing;
    int m_timer = 0;
    qint64 m_lastBodyBytesMs = 0;
    bool m_readingBody = false;
    bool m_closeAfterAnswer = false;
    bool m_streamChunked = false;
    bool m_processingScheduled = false;
    bool m_closing = false;
    bool m_finished = false;
};

} // namespace quillary::dev
