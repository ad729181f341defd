/*
 * Terminates TLS on loopback, passes each decrypted socket to a WebSocket server, and turns the
 * audio that arrives into a made-up transcript computed only from how much audio there was. A
 * client's first text must carry a ticket from issueTicket(); after that, binary messages go to
 * takeAudio() and texts to takeText(), and both answer through sendTranscript(). Per-socket state
 * lives in a Connection and goes when the socket disconnects, while the transcript lives in a
 * Session keyed by account and session, so a later connection with a new ticket continues it.
 * Deadlines run on m_clock, and their callbacks depend on being cancelled before the Connection
 * they use is freed.
 */
#include "DevLiveRelay.h"

#include "platform/Clock.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <QRandomGenerator>

#include <cmath>

namespace quillary::dev {

namespace {

constexpr qint64 kOversizedBytes = 2'000'000;
// Words are picked by their half-second slot in the session's audio, wrapping after the last, so
// the same audio timing gives the same text.
const QStringList kWords = {QStringLiteral("alpha"), QStringLiteral("bravo"),  QStringLiteral("charlie"), QStringLiteral("delta"),
                            QStringLiteral("echo"),  QStringLiteral("foxtrot"), QStringLiteral("golf"),    QStringLiteral("hotel")};

// The session id comes last, after a space, because authenticate() checks a ticket by that ending.
QString sessionKey(const QString &accountId, const QString &sessionId)
{
    return accountId + QLatin1Char(' ') + sessionId;
}

QString textOf(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Empty when the text is not a JSON object or has no string "type"; takeText() then logs the raw
// text instead.
QString typeOf(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? document.object().value(QStringLiteral("type")).toString() : QString();
}

} // namespace

// What a session has transcribed so far. It stays in m_sessions after its connection closes, so
// turns() and transcriptBlocks() still find it.
struct DevLiveRelay::Session {
    // Audio received over all the session's connections; turn starts and ends are read off this
    // running total.
    double audioSeconds = 0;
    std::vector<DevRelayTurn> turns;
    // True only while turns.back() is still growing, so a set flag also means that turns is not
    // empty.
    bool turnOpen = false;
};

// One client from TLS accept to disconnect. The socket's handlers keep raw pointers to it, so it
// is held by unique_ptr and its address survives growth of m_connections.
struct DevLiveRelay::Connection {
    // Null until accept() pairs the upgraded WebSocket with this entry.
    QPointer<QWebSocket> socket;
    QPointer<QSslSocket> tls;
    QString sessionId;
    // Empty until a ticket is accepted, which makes it the test for an authenticated connection.
    QString key;
    // Copied when the connection arrives, so a later setFault() affects only later connections.
    DevRelayFault fault;
    // Audio frames taken since authentication on this connection alone, compared with
    // fault.afterFrames.
    int frames = 0;
    bool faulted = false;
    // Id of the pending clock callback, or 0 for none: first the limit on the upgrade, then the
    // limit on the ticket.
    int deadline = 0;
};

// m_server never listens itself: m_tls accepts and decrypts, and handleConnection() passes the
// socket on, hence NonSecureMode. m_clock is initialised from m_realTime, which must therefore
// stay declared before it.
DevLiveRelay::DevLiveRelay(QObject *parent)
    : QObject(parent)
    , m_realTime(std::make_unique<SystemClock>())
    , m_clock(m_realTime.get())
    , m_server(new QWebSocketServer(QStringLiteral("quillary-dev-relay"), QWebSocketServer::NonSecureMode, this))
{
    m_server->setHandshakeTimeout(kHandshakeTimeoutMs);
    m_tls.setHandshakeTimeout(kHandshakeTimeoutMs);
    connect(&m_tls, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // A connection that never became a WebSocket has no disconnect handler to remove it, so
        // such entries are swept out when the next one arrives.
        forgetClosedHandshakes();
        while (m_tls.hasPendingConnections()) {
            auto *tls = qobject_cast<QSslSocket *>(m_tls.nextPendingConnection());
            if (!tls) {
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->tls = tls;
            connection->fault = m_fault;
            // A connection that never asks for the upgrade is closed as idle HTTP is: the
            // WebSocket server bounds only the handshakes it accepted itself.
            QPointer<QSslSocket> watched(tls);
            // The callback searches by socket instead of keeping a Connection pointer, and does
            // nothing once the socket is gone or has been upgraded.
            connection->deadline = m_clock->schedule(kHandshakeTimeoutMs, [this, watched] {
                for (const auto &candidate : m_connections) {
                    if (watched && candidate->tls == watched && !candidate->socket) {
                        candidate->deadline = 0;
                        watched->abort();
                        return;
                    }
                }
            });
            // Recorded before the socket is handed over, so that accept() can find the entry.
            m_connections.push_back(std::move(connection));
            // The TLS socket carries the WebSocket handshake from here.
            m_server->handleConnection(tls);
        }
    });
    connect(m_server, &QWebSocketServer::newConnection, this, &DevLiveRelay::accept);
}

DevLiveRelay::~DevLiveRelay()
{
    // The callbacks capture this, so none may stay scheduled on a clock that can outlive the
    // relay.
    for (const auto &connection : m_connections) {
        if (connection->deadline) {
            m_clock->cancel(connection->deadline);
        }
    }
    stop();
    // Deleted here rather than later: no event loop may run after the service is gone.
    for (const auto &socket : m_sockets) {
        if (socket) {
            // Cut off first, so that deleting the socket cannot call back into handlers that use
            // m_connections.
            disconnect(socket, nullptr, this, nullptr);
            delete socket.data();
        }
    }
}

// Null goes back to real time. Deadlines are cancelled on the current clock, not the one that
// issued their ids, so switch only while none is pending.
void DevLiveRelay::setClock(Clock *clock)
{
    m_clock = clock ? clock : m_realTime.get();
}

void DevLiveRelay::forgetClosedHandshakes()
{
    // A TLS connection whose WebSocket handshake failed or timed out is gone with its socket.
    std::erase_if(m_connections, [this](const std::unique_ptr<Connection> &connection) {
        // Before the upgrade only tls is set. An entry whose socket is alive is left to the
        // disconnect handler in accept().
        if (connection->socket || connection->tls) {
            return false;
        }
        if (connection->deadline) {
            m_clock->cancel(connection->deadline);
        }
        return true;
    });
}

QString DevLiveRelay::certificatePath()
{
    return QStringLiteral(QUILLARY_DEV_TLS_DIR "/dev-cert.pem");
}

bool DevLiveRelay::start(quint16 port)
{
    QFile certFile(certificatePath());
    QFile keyFile(QStringLiteral(QUILLARY_DEV_TLS_DIR "/dev-key.pem"));
    // A key file that cannot be opened gives the same error as a missing certificate.
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the relay certificate is missing");
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    // Clients identify themselves by ticket, so no client certificate is asked for.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls.setSslConfiguration(config);
    if (!m_tls.listen(QHostAddress::LocalHost, port)) {
        m_error = m_tls.errorString();
        return false;
    }
    return true;
}

void DevLiveRelay::stop()
{
    m_tls.close();
    // Aborting a socket runs its disconnect handler, which forgets the connection.
    std::vector<QPointer<QWebSocket>> sockets;
    // Copied out first, because those removals would invalidate a loop over m_connections.
    for (auto &connection : m_connections) {
        sockets.push_back(connection->socket);
    }
    for (const auto &socket : sockets) {
        if (socket) {
            socket->abort();
        }
    }
}

bool DevLiveRelay::isListening() const
{
    return m_tls.isListening();
}

// The port is known only while listening, so call this after start(). The rewrite changes what is
// advertised, not where the relay listens.
QUrl DevLiveRelay::urlFor(const QString &sessionId) const
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_tls.serverPort());
    url.setPath(QStringLiteral("/relay/") + sessionId);
    return m_rewrite ? m_rewrite(url) : url;
}

// 24 random bytes make a ticket of 48 hex characters. It has no expiry here and stays valid until
// used, and one session may hold several at once.
QString DevLiveRelay::issueTicket(const QString &accountId, const QString &sessionId)
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QString ticket = QString::fromLatin1(bytes.toHex());
    m_tickets[ticket] = sessionKey(accountId, sessionId);
    return ticket;
}

void DevLiveRelay::accept()
{
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        m_sockets.emplace_back(socket);
        Connection *connection = nullptr;
        for (auto &candidate : m_connections) {
            // Clients all connect from loopback, so the peer port tells open connections apart.
            // Entries that already have a socket are skipped.
            if (!candidate->socket && candidate->tls && candidate->tls->peerPort() == socket->peerPort()) {
                connection = candidate.get();
                break;
            }
        }
        if (!connection) {
            m_connections.push_back(std::make_unique<Connection>());
            connection = m_connections.back().get();
            connection->fault = m_fault;
        }
        connection->socket = socket;
        // The upgrade is done, so its limit gives way to the one for the ticket.
        if (connection->deadline) {
            m_clock->cancel(connection->deadline);
            connection->deadline = 0;
        }
        // Set before the event loop runs again, so before any frame of this connection is read.
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
        // Until a good ticket arrives the connection costs the service without serving anyone.
        QPointer<QWebSocket> watched(socket);
        // Holding the raw connection pointer works only because the disconnect handler cancels
        // this callback before freeing the entry.
        connection->deadline = m_clock->schedule(kAuthenticateWithinMs, [this, connection, watched] {
            connection->deadline = 0;
            if (watched && connection->key.isEmpty()) {
                watched->close(QWebSocketProtocol::CloseCodePolicyViolated);
                // Does not wait for the client's half of the close. The disconnect handler may
                // free the connection here, so nothing after this may use it.
                watched->abort();
            }
        });
        const QString path = socket->requestUrl().path();
        // "/relay/" is 7 characters, so "/relay/abc" gives "abc". Any other path gives an empty
        // id, which authenticate() refuses.
        connection->sessionId = path.startsWith(QLatin1String("/relay/")) ? path.mid(7) : QString();
        connect(socket, &QWebSocket::textMessageReceived, this, [this, connection](const QString &text) {
            if (connection->key.isEmpty()) {
                authenticate(connection, text);
            } else {
                takeText(connection, text);
            }
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, connection](const QByteArray &frame) {
            takeAudio(connection, frame);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, connection, socket] {
            Seen &seen = m_seen[connection->sessionId];
            seen.closeCode = static_cast<int>(socket->closeCode());
            // Copied because the entry is erased before the signal is emitted. The signal comes
            // last so that listeners find the connection already gone.
            const QString sessionId = connection->sessionId;
            // Deferred, since this handler runs inside one of the socket's own signals.
            socket->deleteLater();
            if (connection->deadline) {
                m_clock->cancel(connection->deadline);
            }
            for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
                if (it->get() == connection) {
                    m_connections.erase(it);
                    break;
                }
            }
            Q_EMIT connectionClosed(sessionId);
        });
    }
}

// Null before authentication: the key is then empty, and stored keys contain at least the
// separating space.
DevLiveRelay::Session *DevLiveRelay::sessionOf(Connection *connection)
{
    const auto found = m_sessions.find(connection->key);
    return found == m_sessions.end() ? nullptr : found->second.get();
}

void DevLiveRelay::authenticate(Connection *connection, const QString &text)
{
    m_seen[connection->sessionId].texts.append(QStringLiteral("authenticate"));
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject object = document.object();
    const auto ticket = m_tickets.find(object.value(QStringLiteral("ticket")).toString());
    // The ticket must belong to the session named in the path: "acct s1" passes for "s1" but not
    // for "s2". The leading space also stops "acct xs1" from passing for "s1". A refused attempt
    // does not use the ticket up.
    const bool valid = object.value(QStringLiteral("type")).toString() == QLatin1String("authenticate") && ticket != m_tickets.end()
                       && ticket->second.endsWith(QLatin1Char(' ') + connection->sessionId) && !connection->sessionId.isEmpty();
    if (!valid) {
        connection->socket->sendTextMessage(QStringLiteral("{\"type\":\"error\"}"));
        connection->socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    // One use only.
    connection->key = ticket->second;
    if (connection->deadline) {
        m_clock->cancel(connection->deadline);
        connection->deadline = 0;
    }
    // Only now, after the key has been copied out, because erasing invalidates the iterator.
    m_tickets.erase(ticket);
    // Creates the session on its first ticket; a later ticket finds the existing one and carries
    // on its turns.
    auto &session = m_sessions[connection->key];
    if (!session) {
        session = std::make_unique<Session>();
    }
    m_seen[connection->sessionId].authenticated = true;
    Q_EMIT seenChanged(connection->sessionId);
    // These two faults replace "ready", yet the connection already counts as authenticated and its
    // audio is still transcribed.
    switch (connection->fault.kind) {
    case DevRelayFault::Kind::noReady:
        return;
    case DevRelayFault::Kind::wrongReady:
        connection->socket->sendTextMessage(QStringLiteral("{\"type\":\"transcript\",\"turns\":[]}"));
        return;
    default:
        break;
    }
    connection->socket->sendTextMessage(QStringLiteral("{\"type\":\"ready\"}"));
    if (connection->fault.kind == DevRelayFault::Kind::slowReader && connection->tls) {
        // The socket stops taking data from the system, so the client's writes back up.
        connection->tls->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        connection->tls->setReadBufferSize(4096);
        // Keeps the WebSocket layer from hearing of new data, so it stops draining the socket.
        connection->tls->blockSignals(true);
    }
}

void DevLiveRelay::takeText(Connection *connection, const QString &text)
{
    const QString type = typeOf(text);
    m_seen[connection->sessionId].texts.append(type.isEmpty() ? text : type);
    m_seen[connection->sessionId].controls.append(text.toUtf8());
    Q_EMIT seenChanged(connection->sessionId);
    Session *session = sessionOf(connection);
    if (!session) {
        return;
    }
    // Neither control ends the session: the next audio frame simply opens a new turn.
    if (type == QLatin1String("pause")) {
        closeTurn(*session);
        sendTranscript(connection);
    } else if (type == QLatin1String("finish")) {
        closeTurn(*session);
        sendTranscript(connection);
        if (connection->fault.kind != DevRelayFault::Kind::noFinished) {
            connection->socket->sendTextMessage(QStringLiteral("{\"type\":\"finished\"}"));
        }
    }
}

// Does nothing without an open turn, so a repeated "pause" or one before any audio changes
// nothing.
void DevLiveRelay::closeTurn(Session &session)
{
    if (session.turnOpen) {
        session.turns.back().complete = true;
        session.turnOpen = false;
    }
}

void DevLiveRelay::takeAudio(Connection *connection, const QByteArray &frame)
{
    // Counted before the session check, so audio sent ahead of a good ticket shows up here
    // although it is not transcribed.
    Seen &seen = m_seen[connection->sessionId];
    seen.audioBytes += frame.size();
    ++seen.audioFrames;
    seen.largestFrame = std::max(seen.largestFrame, static_cast<int>(frame.size()));
    Session *session = sessionOf(connection);
    if (!session) {
        return;
    }
    ++connection->frames;
    const double from = session->audioSeconds;
    // Two bytes make a sample and 24,000 samples a second: a 3,840-byte frame is 1,920 samples, or
    // 0.08 s. An odd last byte is dropped.
    session->audioSeconds += static_cast<double>(frame.size() / 2) / 24000.0;
    if (!session->turnOpen) {
        DevRelayTurn turn;
        // Ids start at 1, so odd turns are Speaker 1 and even ones Speaker 2.
        turn.id = static_cast<qint64>(session->turns.size()) + 1;
        turn.speaker = turn.id % 2 == 1 ? QStringLiteral("Speaker 1") : QStringLiteral("Speaker 2");
        turn.start = from;
        turn.end = from;
        session->turns.push_back(turn);
        session->turnOpen = true;
    }
    // Taken after the push_back above, which may move the turns.
    DevRelayTurn &turn = session->turns.back();
    turn.end = session->audioSeconds;
    // One word per full half second: 6 frames of 0.08 s (0.48 s) give none, the 7th (0.56 s) gives
    // the first. The small addend keeps rounding in the running sum from missing an exact
    // boundary.
    const auto words = static_cast<qsizetype>(std::floor((turn.end - turn.start) / kWordSeconds + 1e-9));
    const bool grew = words > turn.words.size();
    while (turn.words.size() < words) {
        // Counts slots from the session's start, not the turn's: a turn starting at 3.0 s begins
        // at index 6, "golf", then "hotel", then wraps to "alpha".
        const auto index = static_cast<qsizetype>(std::floor(turn.start / kWordSeconds + 1e-9)) + turn.words.size();
        turn.words.append(kWords.at(index % kWords.size()));
    }
    // Frames are not split, so with 0.08 s frames a turn closes after 38 of them, at 3.04 s.
    // Closing before the send lets that transcript show the turn as complete.
    if (turn.end - turn.start >= kTurnSeconds - 1e-9) {
        closeTurn(*session);
    }
    if (grew) {
        sendTranscript(connection);
    }
    Q_EMIT seenChanged(connection->sessionId);
    // Checked after the frame has been handled normally, so afterFrames of 0 acts on the first
    // frame, just as 1 does.
    if (!connection->faulted && connection->frames >= connection->fault.afterFrames) {
        switch (connection->fault.kind) {
        case DevRelayFault::Kind::error:
            connection->faulted = true;
            connection->socket->sendTextMessage(QStringLiteral("{\"type\":\"error\"}"));
            break;
        case DevRelayFault::Kind::oversized: {
            connection->faulted = true;
            const QByteArray head = "{\"type\":\"transcript\",\"turns\":[{\"id\":1,\"complete\":false,\"text\":\"";
            const QByteArray tail = "\"}]}";
            // The filler is sized so that the whole message, JSON wrapper included, is exactly
            // kOversizedBytes; it is all ASCII, so characters equal bytes.
            connection->socket->sendTextMessage(QString::fromUtf8(head + QByteArray(kOversizedBytes - head.size() - tail.size(), 'x') + tail));
            break;
        }
        case DevRelayFault::Kind::drop:
            connection->faulted = true;
            // The disconnect handler frees the connection, so the flag is set before this and
            // nothing reads the connection afterwards.
            connection->socket->abort();
            break;
        default:
            break;
        }
    }
}

// Sends every turn of the session each time rather than only what changed.
void DevLiveRelay::sendTranscript(Connection *connection)
{
    Session *session = sessionOf(connection);
    if (!session || !connection->socket) {
        return;
    }
    QJsonArray turns;
    for (const DevRelayTurn &turn : session->turns) {
        turns.append(QJsonObject{{QStringLiteral("id"), turn.id},
                                 {QStringLiteral("text"), turn.words.join(QLatin1Char(' '))},
                                 {QStringLiteral("speaker"), turn.speaker},
                                 {QStringLiteral("complete"), turn.complete}});
    }
    connection->socket->sendTextMessage(textOf(QJsonObject{{QStringLiteral("type"), QStringLiteral("transcript")}, {QStringLiteral("turns"), turns}}));
}

// Returns a copy, which later audio does not alter; empty for an unknown session.
std::vector<DevRelayTurn> DevLiveRelay::turns(const QString &accountId, const QString &sessionId) const
{
    const auto found = m_sessions.find(sessionKey(accountId, sessionId));
    return found == m_sessions.end() ? std::vector<DevRelayTurn>{} : found->second->turns;
}

QJsonArray DevLiveRelay::transcriptBlocks(const QString &accountId, const QString &sessionId) const
{
    QJsonArray blocks;
    for (const DevRelayTurn &turn : turns(accountId, sessionId)) {
        // A turn shorter than half a second has no words yet and is left out; an incomplete turn
        // with words is kept.
        if (turn.words.isEmpty()) {
            continue;
        }
        blocks.append(QJsonObject{{QStringLiteral("speaker"), turn.speaker},
                                  {QStringLiteral("start"), turn.start},
                                  {QStringLiteral("text"), turn.words.join(QLatin1Char(' '))}});
    }
    return blocks;
}

// Uses the first authenticated connection of the session, whatever its account. True means handed
// to the socket, not received by the client.
bool DevLiveRelay::send(const QString &sessionId, const QByteArray &message, bool binary)
{
    for (const auto &connection : m_connections) {
        if (connection->socket && connection->sessionId == sessionId && !connection->key.isEmpty()) {
            if (binary) {
                connection->socket->sendBinaryMessage(message);
            } else {
                connection->socket->sendTextMessage(QString::fromUtf8(message));
            }
            return true;
        }
    }
    return false;
}

DevLiveRelay::Seen DevLiveRelay::seen(const QString &sessionId) const
{
    // Looks up without inserting, so asking about an unknown session leaves no entry behind.
    const auto found = m_seen.find(sessionId);
    return found == m_seen.end() ? Seen{} : found->second;
}

} // namespace quillary::dev
