#include "HttpConnection.h"

#include "HttpExchange.h"

#include <QJsonObject>
#include <QTcpSocket>

#include <algorithm>

namespace quillary::dev {

namespace {

bool isHopByHop(const QByteArray &name)
{
    // The connection decides framing and persistence itself; a handler cannot override them.
    return name.compare("Content-Length", Qt::CaseInsensitive) == 0
        || name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0
        || name.compare("Connection", Qt::CaseInsensitive) == 0;
}

bool statusHasNoBody(int status)
{
    return status < 200 || status == 204 || status == 304;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, quint64 id, HttpLimits limits, Handler handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_id(id)
    , m_handler(std::move(handler))
    , m_parser(limits)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    if (m_socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
    }
}

HttpConnection::~HttpConnection()
{
    if (m_current) {
        m_current->detach();
    }
}

void HttpConnection::abort()
{
    m_closing = true;
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->abort();
    }
    onDisconnected();
}

void HttpConnection::onReadyRead()
{
    if (!m_socket) {
        return;
    }
    m_buffer.append(m_socket->readAll());
    // A client that keeps pipelining while an answer is pending cannot make the buffer grow
    // past what one request may hold.
    if (m_buffer.size() > m_parser.limits().maxHeadBytes + m_parser.limits().maxBodyBytes) {
        abort();
        return;
    }
    if (!m_current && !m_closing) {
        processBuffer();
    }
}

void HttpConnection::onDisconnected()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_closing = true;
    if (m_current) {
        // The exchange may be the caller further up the stack (a drop); let it live until the
        // event loop runs again.
        auto exchange = std::move(m_current);
        exchange->detach();
        QMetaObject::invokeMethod(exchange.get(), [exchange] {}, Qt::QueuedConnection);
    }
    Q_EMIT closed(m_id);
    deleteLater();
}

void HttpConnection::scheduleProcessing()
{
    if (m_processingScheduled) {
        return;
    }
    m_processingScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_processingScheduled = false;
        if (!m_current && !m_closing) {
            processBuffer();
        }
    }, Qt::QueuedConnection);
}

void HttpConnection::processBuffer()
{
    while (!m_current && !m_closing) {
        switch (m_parser.feed(m_buffer)) {
        case HttpRequestParser::Status::NeedMore:
            return;
        case HttpRequestParser::Status::HeadComplete:
            if (m_parser.expectsContinue()) {
                m_socket->write(statusLine(100) + "\r\n");
            }
            break;
        case HttpRequestParser::Status::Failed:
            rejectAndClose(m_parser.errorStatus(), m_parser.errorCode(), m_parser.errorMessage());
            return;
        case HttpRequestParser::Status::Complete: {
            HttpRequest request = m_parser.takeRequest();
            request.connectionId = m_id;
            m_closeAfterAnswer = !request.wantsKeepAlive();
            m_current = std::make_shared<HttpExchange>(std::move(request), this);
            const std::shared_ptr<HttpExchange> exchange = m_current;
            m_handler(exchange);
            return;
        }
        }
    }
}

void HttpConnection::rejectAndClose(int status, const QString &code, const QString &message)
{
    m_closeAfterAnswer = true;
    const HttpResponse response = HttpResponse::error(status, code, message);
    QByteArray out = statusLine(status);
    for (const auto &[name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    m_socket->write(out);
    m_closing = true;
    m_socket->disconnectFromHost();
}

QByteArray HttpConnection::statusLine(int status) const
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

QByteArray HttpConnection::headerBlock(const HttpHeaders &headers) const
{
    QByteArray out;
    for (const auto &[name, value] : headers) {
        if (!isHopByHop(name)) {
            out += name + ": " + value + "\r\n";
        }
    }
    return out;
}

QByteArray HttpConnection::persistenceHeader() const
{
    if (m_closeAfterAnswer) {
        return "Connection: close\r\n";
    }
    return m_current && m_current->request().version == "HTTP/1.0" ? "Connection: keep-alive\r\n" : QByteArray();
}

void HttpConnection::sendWhole(HttpExchange *exchange, const HttpResponse &response)
{
    if (exchange != m_current.get() || !m_socket) {
        return;
    }
    QByteArray out = statusLine(response.status) + headerBlock(response.headers);
    const bool noBody = statusHasNoBody(response.status);
    if (!noBody) {
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    out += persistenceHeader() + "\r\n";
    const bool withBody = !noBody && exchange->request().method != "HEAD";
    if (exchange->m_answerCut) {
        // A connection lost in the middle of the body: the head promised more than arrives.
        if (withBody) {
            out += response.body.left(std::min(*exchange->m_answerCut, response.body.size() - 1));
        }
        m_socket->write(out);
        auto cut = std::move(m_current);
        QMetaObject::invokeMethod(cut.get(), [cut] {}, Qt::QueuedConnection);
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    if (withBody) {
        out += response.body;
    }
    m_socket->write(out);
    finishExchange();
}

void HttpConnection::sendStreamHead(HttpExchange *exchange, int status, const HttpHeaders &headers)
{
    if (exchange != m_current.get() || !m_socket) {
        return;
    }
    // An HTTP/1.0 client knows no chunks: the body simply runs until the connection closes.
    m_streamChunked = exchange->request().version != "HTTP/1.0";
    if (!m_streamChunked) {
        m_closeAfterAnswer = true;
    }
    QByteArray out = statusLine(status) + headerBlock(headers);
    if (m_streamChunked) {
        out += "Transfer-Encoding: chunked\r\n";
    }
    out += persistenceHeader() + "\r\n";
    m_socket->write(out);
    m_socket->flush();
}

void HttpConnection::sendStreamChunk(HttpExchange *exchange, const QByteArray &chunk)
{
    // An empty chunk would end the body, so it is not sent at all.
    if (exchange != m_current.get() || !m_socket || chunk.isEmpty()) {
        return;
    }
    if (m_streamChunked) {
        m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
    } else {
        m_socket->write(chunk);
    }
    m_socket->flush();
}

void HttpConnection::sendStreamEnd(HttpExchange *exchange)
{
    if (exchange != m_current.get() || !m_socket) {
        return;
    }
    if (m_streamChunked) {
        m_socket->write("0\r\n\r\n");
    }
    finishExchange();
}

void HttpConnection::dropFor(HttpExchange *exchange)
{
    if (exchange != m_current.get()) {
        return;
    }
    abort();
}

QTcpSocket *HttpConnection::releaseSocket(HttpExchange *exchange)
{
    if (exchange != m_current.get() || !m_socket) {
        return nullptr;
    }
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(nullptr);
    // Put back what was read, last byte first, so the new owner reads the head from the start.
    const QByteArray unread = exchange->request().rawHead + m_buffer;
    for (qsizetype i = unread.size() - 1; i >= 0; --i) {
        socket->ungetChar(unread.at(i));
    }
    m_buffer.clear();
    auto released = std::move(m_current);
    released->m_connection = nullptr;
    QMetaObject::invokeMethod(released.get(), [released] {}, Qt::QueuedConnection);
    m_finished = true;
    m_closing = true;
    Q_EMIT closed(m_id);
    deleteLater();
    return socket;
}

void HttpConnection::finishExchange()
{
    // The exchange is usually the caller; keep it alive until control returns to the event loop.
    auto finished = std::move(m_current);
    QMetaObject::invokeMethod(finished.get(), [finished] {}, Qt::QueuedConnection);
    if (m_closeAfterAnswer) {
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    m_streamChunked = false;
    scheduleProcessing();
}

} // namespace quillary::dev
