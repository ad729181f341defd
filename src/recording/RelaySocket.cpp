/*
 * Turns the callbacks of a QWebSocket into coroutines that wait and callbacks that report written
 * frames. Socket signals set the open flag, the failure or the inbox, and then wake the waiting
 * coroutines, which check that state again. Audio frames are queued to this object's thread and
 * matched with written bytes by their end offset in the outgoing stream. A failure or a close
 * reports the frames in flight as failed before it wakes the waiters.
 */
#include "RelaySocket.h"

#include "platform/DevelopmentKnobs.h"

#include <QFile>
#include <QSslCertificate>
#include <QWebSocket>


namespace quillary {

RelaySocket::RelaySocket(QUrl url, std::optional<QSslConfiguration> ssl, QObject *parent)
    : QObject(parent)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    , m_url(std::move(url))
{
    // Both bounds: the message cap alone lets one frame that declares a huge length be
    // buffered whole before the message is checked.
    m_socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    if (ssl) {
        m_socket->setSslConfiguration(*ssl);
    }
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_open = true;
        wake();
    });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        const QString reason = m_socket->closeReason().isEmpty() ? QStringLiteral("The relay connection closed.") : m_socket->closeReason();
        // UnknownSocketError is also what a socket without an error reports, so the close reason
        // is used then.
        fail(m_socket->errorString().isEmpty() || m_socket->error() == QAbstractSocket::UnknownSocketError ? reason
                                                                                                              : m_socket->errorString());
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) { fail(m_socket->errorString()); });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        if (m_closed) {
            return;
        }
        m_inbox.push_back(RelayMessage{false, text.toUtf8()});
        wake();
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        if (m_closed) {
            return;
        }
        m_inbox.push_back(RelayMessage{true, data});
        wake();
    });
    connect(m_socket, &QWebSocket::bytesWritten, this, &RelaySocket::bytesWritten);
}

RelaySocket::~RelaySocket()
{
    // Set before anything is woken, so that resumed coroutines stop waiting and throw. The signals
    // are disconnected before the abort, which would otherwise call back into an object being
    // destroyed.
    m_closed = true;
    failPending();
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    // Whoever still waits learns that the connection is gone.
    wake();
}

void RelaySocket::wake()
{
    // The list is taken out first because a resumed coroutine runs at once and may wait again; it
    // then joins the new list for the next change.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (const auto waiter : waiters) {
        waiter.resume();
    }
    Q_EMIT changed();
}

void RelaySocket::open()
{
    m_socket->open(m_url);
}

QCoro::Task<void> RelaySocket::sendText(QByteArray text)
{
    // Every change wakes all waiters, an incoming message included, so the condition is tested
    // again each time.
    while (!m_open && !m_closed && !m_failure) {
        co_await NextChange{this};
    }
    if (m_closed || m_failure) {
        throw RelayError(m_failure.value_or(QStringLiteral("The relay connection closed.")));
    }
    const qint64 sent = m_socket->sendTextMessage(QString::fromUtf8(text));
    if (sent < text.size()) {
        throw RelayError(QStringLiteral("The message could not be sent."));
    }
    // Text counts too, since the written byte count covers the whole connection. After 100 bytes
    // of text, a frame of 3840 bytes ends at 3940.
    m_handed += sent;
}

QCoro::Task<RelayMessage> RelaySocket::receive()
{
    while (m_inbox.empty() && !m_closed && !m_failure) {
        co_await NextChange{this};
    }
    // Messages that came before a failure can still be read; cancel discards them.
    if (!m_inbox.empty() && !m_closed) {
        RelayMessage message = std::move(m_inbox.front());
        m_inbox.pop_front();
        co_return message;
    }
    throw RelayError(m_failure.value_or(QStringLiteral("The relay connection closed.")));
}

void RelaySocket::cancel(QWebSocketProtocol::CloseCode code)
{
    if (m_closed) {
        return;
    }
    // Set before the callbacks and the wake, so whoever they reach already finds the connection
    // closed.
    m_closed = true;
    m_inbox.clear();
    failPending();
    m_socket->close(code);
    wake();
}

void RelaySocket::postBinary(QByteArray frame, std::function<void(bool ok)> done)
{
    // Queued calls from one thread to this object's thread run in the order they were posted.
    QMetaObject::invokeMethod(
        this, [this, frame = std::move(frame), done = std::move(done)]() mutable { writeBinary(frame, std::move(done)); },
        Qt::QueuedConnection);
}

void RelaySocket::writeBinary(const QByteArray &frame, std::function<void(bool ok)> done)
{
    // Unlike text, a frame does not wait for the connection to open: it is reported as failed at
    // once.
    if (m_closed || m_failure || !m_open) {
        done(false);
        return;
    }
    const qint64 sent = m_socket->sendBinaryMessage(frame);
    if (sent < frame.size()) {
        done(false);
        return;
    }
    // Written bytes are counted against message bytes: frame headers only make the count run
    // ahead by a few bytes, so a frame is never held in flight longer than its own bytes take.
    m_handed += sent;
    m_inFlight.push_back(InFlight{m_handed, std::move(done)});
}

void RelaySocket::bytesWritten(qint64 bytes)
{
    m_written += bytes;
    // End offsets rise in sending order, so the loop stops at the first unfinished frame, and one
    // report can complete several.
    while (!m_inFlight.empty() && m_inFlight.front().end <= m_written) {
        auto done = std::move(m_inFlight.front().done);
        m_inFlight.pop_front();
        done(true);
    }
}

void RelaySocket::fail(QString reason)
{
    // The first reason is kept, because a socket error is often followed by a disconnect that
    // calls this again.
    if (!m_failure) {
        m_failure = reason.isEmpty() ? QStringLiteral("The relay connection failed.") : std::move(reason);
    }
    failPending();
    wake();
}

void RelaySocket::failPending()
{
    // Emptying the queue before the callbacks run means that none of them is called twice.
    auto pending = std::move(m_inFlight);
    m_inFlight.clear();
    for (auto &frame : pending) {
        frame.done(false);
    }
}

std::optional<QSslConfiguration> RelaySocket::developmentTrust()
{
    const std::optional<QByteArray> path = DevelopmentKnobs::value("QUILLARY_DEV_CERTIFICATE");
    if (!path) {
        return std::nullopt;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(QFile::decodeName(*path), QSsl::Pem);
    // When no certificate can be read the result is the same as without the setting, and the
    // constructor leaves the socket's default trust in place.
    if (extra.isEmpty()) {
        return std::nullopt;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The extra certificates join the system's list in this configuration only; the process
    // default stays unchanged.
    QList<QSslCertificate> trusted = config.caCertificates();
    trusted.append(extra);
    config.setCaCertificates(trusted);
    return config;
}

} // namespace quillary
