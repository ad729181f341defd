/*
 * Accepts TCP connections and wraps each socket in an HttpConnection with its own id. The
 * connections share one clock and one counter of held bytes. An entry stays in m_connections until
 * the connection's closed signal erases it, so code that closes connections has to expect the map
 * to change under it.
 */
#include "HttpServer.h"

#include "HttpExchange.h"
#include "platform/Clock.h"

#include <QPointer>
#include <QTcpSocket>

namespace quillary::dev {

// Members are initialised in declaration order: m_realTime exists before m_clock takes its
// pointer, and m_limits has its defaults before m_held reads the total from it.
HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
    , m_realTime(std::make_unique<SystemClock>())
    , m_clock(m_realTime.get())
    , m_held(std::make_shared<HttpHeldBytes>(HttpHeldBytes{.limit = m_limits.maxHeldBytesTotal}))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

void HttpServer::setLimits(const HttpLimits &limits)
{
    m_limits = limits;
    // The counter object is changed in place, not replaced, because the connections already
    // accepted share it.
    m_held->limit = limits.maxHeldBytesTotal;
}

int HttpServer::activeConnectionCount() const
{
    int active = 0;
    for (const auto &[id, connection] : m_connections) {
        // A closing connection is still in the map until it reports closed, so the map's size
        // alone would count too many.
        active += connection->isClosing() ? 0 : 1;
    }
    return active;
}

HttpServer::~HttpServer()
{
    m_server.close();
    // Open connections go now, while the clock their timers run on still exists; they must
    // not report back to this object. Closed ones have no timer left.
    const std::map<quint64, HttpConnection *> open = std::move(m_connections);
    for (const auto &[id, connection] : open) {
        disconnect(connection, nullptr, this, nullptr);
        delete connection;
    }
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port)) {
        return false;
    }
    m_address = address;
    m_port = m_server.serverPort();
    return true;
}

void HttpServer::stopListening(quint64 exceptConnection)
{
    m_server.close();
    // abort() can lead to the closed signal, which erases from m_connections, so the loop runs
    // over a separate list. QPointer turns null if a connection is deleted before its turn.
    QList<QPointer<HttpConnection>> open;
    for (auto &[id, connection] : m_connections) {
        // Ids start at 1, so the default of 0 matches no connection and spares none.
        if (id != exceptConnection) {
            open.append(connection);
        }
    }
    for (const auto &connection : open) {
        if (connection) {
            connection->abort();
        }
    }
}

bool HttpServer::resumeListening()
{
    if (m_server.isListening()) {
        return true;
    }
    return m_server.listen(m_address, m_port);
}

void HttpServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the queue is emptied here.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Answers and stream lines go out at once instead of waiting for the peer's ACK.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const quint64 id = ++m_nextConnectionId;
        auto *connection = new HttpConnection(socket, id, m_limits, m_handler, *m_clock, m_held, this);
        m_connections.emplace(id, connection);
        connect(connection, &HttpConnection::closed, this, [this](quint64 closedId) { m_connections.erase(closedId); });
    }
}

} // namespace quillary::dev
