#include "RecordingFixture.h"

#include "devservice/DevCrashReceiver.h"
#include "recording/RelaySocket.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QWebSocket>

namespace quillary::test {
namespace {

constexpr qint64 kChunkBytes = 64 * 1024;
// What a peer sends at most before the test gives up on the other side closing.
constexpr qint64 kSendCap = 48 * 1024 * 1024;

QSslConfiguration devServerTls()
{
    QFile certFile(dev::DevCrashReceiver::certificatePath());
    QFile keyFile(dev::DevCrashReceiver::keyPath());
    EXPECT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

// The header of one unfinished binary frame that declares `length` payload bytes; masked as a
// client's frames must be.
QByteArray frameHeader(quint64 length, bool masked)
{
    QByteArray header;
    header.append(char(0x82));
    header.append(char((masked ? 0x80 : 0x00) | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((length >> shift) & 0xff));
    if (masked)
        header.append(QByteArray(4, '\0'));
    return header;
}

// Writes `head`, then zero bytes as fast as the connection drains them, up to kSendCap,
// counting what went out; notes when the other side closed.
class Flood : public QObject {
public:
    explicit Flood(QSslSocket *socket) : m_socket(socket)
    {
        connect(socket, &QSslSocket::bytesWritten, this, &Flood::pump);
        connect(socket, &QSslSocket::disconnected, this, [this] { closed = true; });
        connect(socket, &QSslSocket::errorOccurred, this, [this] { closed = true; });
    }
    void begin(const QByteArray &head)
    {
        m_socket->write(head);
        m_started = true;
        pump();
    }
    void pump()
    {
        while (m_started && !closed && sent < kSendCap && m_socket->encryptedBytesToWrite() + m_socket->bytesToWrite() < 4 * kChunkBytes) {
            m_socket->write(QByteArray(kChunkBytes, '\0'));
            sent += kChunkBytes;
        }
    }
    qint64 sent = 0;
    bool closed = false;

private:
    QSslSocket *m_socket;
    bool m_started = false;
};

// A relay that answers the WebSocket upgrade and then sends one binary frame that declares
// 1.5 GB, as fast as the client takes it.
class HostileRelay : public QObject {
public:
    HostileRelay()
    {
        m_server.setSslConfiguration(devServerTls());
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
            if (!socket || m_socket)
                return;
            m_socket = socket;
            flood = std::make_unique<Flood>(socket);
            connect(socket, &QSslSocket::readyRead, this, &HostileRelay::read);
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }
    QUrl url() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1/relay/s-1").arg(m_server.serverPort())); }

    std::unique_ptr<Flood> flood;

private:
    void read()
    {
        m_request.append(m_socket->readAll());
        if (m_upgraded || !m_request.contains("\r\n\r\n"))
            return;
        m_upgraded = true;
        QByteArray key;
        for (const QByteArray &line : m_request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        flood->begin("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept
                     + "\r\n\r\n" + frameHeader(1'500'000'000, false));
    }

    QSslServer m_server;
    QSslSocket *m_socket = nullptr;
    QByteArray m_request;
    bool m_upgraded = false;
};

// A client of the development relay that upgrades to a WebSocket and never authenticates.
class RawRelayClient : public QObject {
public:
    explicit RawRelayClient(quint16 port)
    {
        m_socket.setSslConfiguration(devRelayTrust());
        flood = std::make_unique<Flood>(&m_socket);
        connect(&m_socket, &QSslSocket::readyRead, this, [this] { answer.append(m_socket.readAll()); });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        m_socket.write("GET /relay/s-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    bool upgraded() const { return answer.startsWith("HTTP/1.1 101"); }

    QByteArray answer;
    std::unique_ptr<Flood> flood;

private:
    QSslSocket m_socket;
};

// Reads from the relay until the connection fails or closes; then `failed` is set.
QCoro::Task<void> receiveUntilItFails(std::shared_ptr<RelaySocket> relay, std::shared_ptr<bool> failed)
{
    try {
        while (true)
            co_await relay->receive();
    } catch (const RelayError &) {
    }
    *failed = true;
}

class HostilePeerTest : public RecordingFixture {};

// One frame that declares more than a message may hold ends the connection at its header,
// long before its bytes could be buffered.
TEST_F(HostilePeerTest, TheRelayConnectionRefusesAFrameLargerThanAMessage)
{
    HostileRelay hostile;
    auto socket = std::make_shared<RelaySocket>(hostile.url(), devRelayTrust());
    socket->open();
    auto failed = std::make_shared<bool>(false);
    receiveUntilItFails(socket, failed);
    ASSERT_TRUE(waitUntil([&] { return *failed; }, 20000)) << "sent " << (hostile.flood ? hostile.flood->sent : 0);
    EXPECT_LT(hostile.flood->sent, kSendCap);
    EXPECT_TRUE(waitUntil([&] { return hostile.flood->closed; }));
}

// The development relay bounds a client as its HTTP side does: a frame over its limit ends the
// connection before it is buffered.
TEST_F(HostilePeerTest, TheDevelopmentRelayRefusesAHugeFrameBeforeAnyTicket)
{
    RawRelayClient client(relay().urlFor(QStringLiteral("s-1")).port());
    ASSERT_TRUE(waitUntil([&] { return client.upgraded(); }, 10000)) << client.answer.toStdString();
    client.flood->begin(frameHeader(300'000'000, true));
    ASSERT_TRUE(waitUntil([&] { return client.flood->closed; }, 20000)) << "sent " << client.flood->sent;
    EXPECT_LT(client.flood->sent, kSendCap);
}

// A connection that presents no ticket is closed once the time for one is over; one that did
// stays.
TEST_F(HostilePeerTest, TheDevelopmentRelayClosesConnectionsThatNeverAuthenticate)
{
    ManualClock manual;
    relay().setClock(&manual);
    for (const bool authenticates : {false, true}) {
        SCOPED_TRACE(authenticates ? "authenticated" : "no ticket");
        const QString id = authenticates ? QStringLiteral("s-good") : QStringLiteral("s-idle");
        QWebSocket socket;
        socket.setSslConfiguration(devRelayTrust());
        socket.open(relay().urlFor(id));
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
        if (authenticates) {
            const QString ticket = relay().issueTicket(service().state().accounts.front().id, id);
            socket.sendTextMessage(QStringLiteral("{\"type\":\"authenticate\",\"ticket\":\"%1\"}").arg(ticket));
            ASSERT_TRUE(waitUntil([&] { return relay().seen(id).authenticated; }));
        }
        // The relay's deadline is armed once it accepted the connection, which the client may
        // see first: the clock moves on until the relay has answered one way or the other.
        const bool closed = waitUntil([&] {
            manual.advance(dev::DevLiveRelay::kAuthenticateWithinMs);
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 3000);
        EXPECT_EQ(closed, !authenticates);
    }
    relay().setClock(nullptr);
}

// The crash receiver takes a report up to its limit and refuses a larger body from its head.
TEST_F(HostilePeerTest, TheCrashReceiverRefusesABodyOverItsLimit)
{
    dev::DevCrashReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    struct Case {
        const char *name;
        qint64 declared;
        bool kept;
    };
    const Case cases[] = {
        {"a report at the limit", dev::DevCrashReceiver::kMaxReportBytes, true},
        {"a 300 MB body", 300'000'000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype keptBefore = receiver.reports().size();
        QSslSocket socket;
        socket.setSslConfiguration(devRelayTrust());
        Flood flood(&socket);
        QByteArray answer;
        QObject::connect(&socket, &QSslSocket::readyRead, [&] { answer.append(socket.readAll()); });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), receiver.port());
        ASSERT_TRUE(waitUntil([&] { return socket.isEncrypted(); }, 10000));
        const QByteArray head = "POST /api/diagnostics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(c.declared)
                                + "\r\n\r\n";
        if (c.kept) {
            // A report is one JSON object; the receiver refuses anything else.
            socket.write(head + "{\"a\":\"" + QByteArray(c.declared - 8, 'r') + "\"}");
            ASSERT_TRUE(waitUntil([&] { return !answer.isEmpty(); }, 10000));
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
            EXPECT_EQ(receiver.reports().size(), keptBefore + 1);
        } else {
            flood.begin(head);
            ASSERT_TRUE(waitUntil([&] { return flood.closed; }, 20000)) << "sent " << flood.sent;
            EXPECT_LT(flood.sent, kSendCap);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.toStdString();
            EXPECT_EQ(receiver.reports().size(), keptBefore);
        }
    }
}

} // namespace
} // namespace quillary::test
