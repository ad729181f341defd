#include "HttpConnection.h"

#include "HttpExchange.h"
#include "platform/Clock.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

#include <sys/socket.h>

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

HttpConnection::HttpConnection(QTcpSocket *socket, quint64 id, HttpLimits limits, Handler handler, Clock &clock,
                               std::shared_ptr<HttpHeldBytes> held, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_id(id)
    , m_handler(std::move(handler))
    , m_parser(limits)
    , m_limits(limits)
    , m_clock(clock)
    , m_held(std::move(held))
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    if (m_socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
    }
    updateTimer();
}

HttpConnection::~HttpConnection()
{
    if (m_timer != 0) {
        m_clock.cancel(m_timer);
    }
    m_held->used -= m_heldHere;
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
    const QByteArray incoming = m_socket->readAll();
    if (m_closing || incoming.isEmpty()) {
        return; // nothing more is read from a connection on its way out
    }
    if (m_held->used + incoming.size() > m_held->limit) {
        // The connections together hold all the server takes: this one gives way. With an
        // answer under way no refusal can be sent in its place.
        if (m_current) {
            abort();
        } else {
            rejectAndClose(503, QStringLiteral("server_busy"), QStringLiteral("The service is holding too many unfinished requests."));
        }
        return;
    }
    m_buffer.append(incoming);
    if (m_readingBody) {
        m_lastBodyBytesMs = m_clock.monotonicMs();
    }
    // A client that keeps pipelining while an answer is pending cannot make the buffer grow
    // past what one request may hold.
    if (m_buffer.size() > m_parser.limits().maxHeadBytes + m_parser.limits().maxBodyBytes) {
        abort();
        return;
    }
    if (!m_current) {
        processBuffer();
    }
    updateHeld();
    updateTimer();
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
    m_buffer.clear();
    updateHeld();
    updateTimer();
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
            updateHeld();
            updateTimer();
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
            m_readingBody = true;
            m_lastBodyBytesMs = m_clock.monotonicMs();
            if (m_parser.expectsContinue()) {
                m_socket->write(statusLine(100) + "\r\n");
            }
            break;
        case HttpRequestParser::Status::Failed:
            rejectAndClose(m_parser.errorStatus(), m_parser.errorCode(), m_parser.errorMessage());
            return;
        case HttpRequestParser::Status::Complete: {
            m_readingBody = false;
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
    closeGracefully();
}

void HttpConnection::closeGracefully()
{
    m_closing = true;
    m_readingBody = false;
    // Whatever was read of further requests will never be answered.
    m_buffer.clear();
    m_parser = HttpRequestParser(m_limits);
    if (m_socket) {
        m_socket->disconnectFromHost();
    }
    updateHeld();
    updateTimer();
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
        closeGracefully();
        return;
    }
    if (withBody) {
        out += response.body;
    }
    // One write: a head written apart goes out as a small segment of its own, and the body's
    // last segment may then wait for its acknowledgement.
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

void HttpConnection::sendStreamChunkStart(HttpExchange *exchange, const QByteArray &chunk, qsizetype bytes)
{
    if (exchange != m_current.get() || !m_socket || chunk.isEmpty()) {
        return;
    }
    if (m_streamChunked) {
        m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk.left(bytes));
    } else {
        m_socket->write(chunk.left(bytes));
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

void HttpConnection::resetFor(HttpExchange *exchange)
{
    if (exchange != m_current.get() || !m_socket) {
        return;
    }
    // What was written goes out first; a zero linger then makes the close a reset.
    m_socket->flush();
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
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
    updateHeld();
    updateTimer();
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
        closeGracefully();
    } else {
        m_streamChunked = false;
        scheduleProcessing();
    }
    updateHeld();
    updateTimer();
}

HttpConnection::Wait HttpConnection::currentWait() const
{
    if (m_finished || !m_socket) {
        return Wait::Nothing;
    }
    if (m_closing) {
        return Wait::Close;
    }
    if (m_current) {
        return Wait::Nothing; // a route answers in its own time (a hanging service included)
    }
    if (m_readingBody) {
        return Wait::Body;
    }
    if (!m_buffer.isEmpty() || !m_parser.current().rawHead.isEmpty()) {
        return Wait::Head;
    }
    return Wait::Request;
}

void HttpConnection::updateTimer()
{
    const Wait wait = currentWait();
    if (wait == m_wait) {
        return; // a head's time runs from its first byte; a body's pauses are checked when the timer fires
    }
    if (m_timer != 0) {
        m_clock.cancel(m_timer);
        m_timer = 0;
    }
    m_wait = wait;
    qint64 ms = 0;
    switch (wait) {
    case Wait::Nothing:
        return;
    case Wait::Request:
    case Wait::Close:
        ms = m_limits.idleTimeoutMs;
        break;
    case Wait::Head:
        ms = m_limits.headerTimeoutMs;
        break;
    case Wait::Body:
        ms = m_limits.bodyTimeoutMs;
        break;
    }
    armTimer(ms);
}

void HttpConnection::armTimer(qint64 ms)
{
    QPointer<HttpConnection> self(this);
    m_timer = m_clock.schedule(ms, [self] {
        if (self) {
            self->onTimer();
        }
    });
}

void HttpConnection::onTimer()
{
    m_timer = 0;
    const Wait wait = m_wait;
    m_wait = Wait::Nothing;
    switch (wait) {
    case Wait::Nothing:
        return;
    case Wait::Body: {
        const qint64 quiet = m_clock.monotonicMs() - m_lastBodyBytesMs;
        if (quiet < m_limits.bodyTimeoutMs) {
            m_wait = Wait::Body;
            armTimer(m_limits.bodyTimeoutMs - quiet);
            return;
        }
        rejectAndClose(408, QStringLiteral("request_timeout"), QStringLiteral("The request body stopped arriving."));
        return;
    }
    case Wait::Head:
        rejectAndClose(408, QStringLiteral("request_timeout"), QStringLiteral("The request head did not arrive in time."));
        return;
    case Wait::Request:
        closeGracefully();
        return;
    case Wait::Close:
        // The peer does not take the last answer: give up on it.
        abort();
        return;
    }
}

qsizetype HttpConnection::heldBytes() const
{
    if (m_finished || m_closing) {
        return 0;
    }
    qsizetype bytes = m_buffer.size() + m_parser.current().rawHead.size() + m_parser.current().body.size();
    if (m_current) {
        bytes += m_current->request().rawHead.size() + m_current->request().body.size();
    }
    return bytes;
}

void HttpConnection::updateHeld()
{
    const qsizetype now = heldBytes();
    m_held->used += now - m_heldHere;
    m_heldHere = now;
}

} // namespace quillary::dev
