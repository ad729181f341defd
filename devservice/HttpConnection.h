#pragma once

#include "HttpRequestParser.h"
#include "HttpResponse.h"

#include <QObject>

#include <functional>
#include <memory>

class QTcpSocket;

namespace quillary::dev {

class HttpExchange;

// One accepted TCP connection: reads requests one after another (keep-alive and pipelining),
// hands each to the server's handler as an HttpExchange, and writes answers in request order.
// A request is only parsed once the previous answer is finished, so pipelined answers can
// never overtake each other. Owns its socket; deletes itself when the socket closes.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const std::shared_ptr<HttpExchange> &)>;

    HttpConnection(QTcpSocket *socket, quint64 id, HttpLimits limits, Handler handler, QObject *parent);
    ~HttpConnection() override;

    quint64 id() const { return m_id; }
    // Closes the socket at once, discarding anything unsent.
    void abort();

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
    void sendStreamEnd(HttpExchange *exchange);
    void dropFor(HttpExchange *exchange);
    QTcpSocket *releaseSocket(HttpExchange *exchange);

    void finishExchange();
    QByteArray statusLine(int status) const;
    QByteArray headerBlock(const HttpHeaders &headers) const;
    QByteArray persistenceHeader() const;

    QTcpSocket *m_socket;
    quint64 m_id;
    Handler m_handler;
    HttpRequestParser m_parser;
    QByteArray m_buffer;
    std::shared_ptr<HttpExchange> m_current;
    bool m_closeAfterAnswer = false;
    bool m_streamChunked = false;
    bool m_processingScheduled = false;
    bool m_closing = false;
    bool m_finished = false;
};

} // namespace quillary::dev
