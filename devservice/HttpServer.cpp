#include "HttpServer.h"

#include "HttpExchange.h"

#include <QPointer>
#include <QTcpSocket>

namespace quillary::dev {

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    m_server.close();
    // Connections are children and go with this object; they must not report back to it.
    for (auto &[id, connection] : m_connections) {
        disconnect(connection, nullptr, this, nullptr);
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
    QList<QPointer<HttpConnection>> open;
    for (auto &[id, connection] : m_connections) {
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
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Answers and stream lines go out at once instead of waiting for the peer's ACK.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const quint64 id = ++m_nextConnectionId;
        auto *connection = new HttpConnection(socket, id, m_limits, m_handler, this);
        m_connections.emplace(id, connection);
        connect(connection, &HttpConnection::closed, this, [this](quint64 closedId) { m_connections.erase(closedId); });
    }
}

} // namespace quillary::dev
