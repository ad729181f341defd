#pragma once

#include "HttpConnection.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <memory>

namespace quillary {
class SystemClock;
}

namespace quillary::dev {

// A small HTTP/1.1 server over QTcpServer. Every complete request reaches the handler as an
// HttpExchange; everything else (framing, keep-alive, limits, malformed input) is handled here.
// Listening can be stopped and resumed on the same port to model a service that is away.
// Lives on the thread that created it.
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    void setHandler(HttpConnection::Handler handler) { m_handler = std::move(handler); }
    // For connections accepted from then on.
    void setLimits(const HttpLimits &limits);
    const HttpLimits &limits() const { return m_limits; }
    // The time source of the connections' timeouts: real time unless set (before connections
    // are accepted). Independent of the process's shared clock, which tests move by minutes.
    void setClock(Clock *clock) { m_clock = clock; }
    // Request bytes the open connections hold now (bounded by limits().maxHeldBytesTotal).
    qsizetype heldBytes() const { return m_held->used; }

    // Port 0 picks a free port; the port actually bound is kept for resumeListening().
    bool listen(const QHostAddress &address, quint16 port);
    // Stops accepting and closes every open connection (but exceptConnection, when given), so
    // clients see the service gone.
    void stopListening(quint64 exceptConnection = 0);
    // Listens again on the address and port of the last successful listen().
    bool resumeListening();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_address; }
    QString errorString() const { return m_server.errorString(); }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Whether the connection of that id is still open (the client has not closed it yet).
    bool hasConnection(quint64 id) const { return m_connections.contains(id); }
    // Connections that are not on their way out.
    int activeConnectionCount() const;

private:
    void onNewConnection();

    QTcpServer m_server;
    HttpConnection::Handler m_handler;
    HttpLimits m_limits;
    std::unique_ptr<SystemClock> m_realTime;
    Clock *m_clock;
    std::shared_ptr<HttpHeldBytes> m_held;
    QHostAddress m_address;
    quint16 m_port = 0;
    quint64 m_nextConnectionId = 0;
    std::map<quint64, HttpConnection *> m_connections;
};

} // namespace quillary::dev
