#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include <QTcpSocket>

namespace quillary::test {

namespace {

constexpr qint64 kHeaderTimeoutMs = 1000;
constexpr qint64 kBodyTimeoutMs = 2000;
constexpr qint64 kIdleTimeoutMs = 5000;
constexpr qsizetype kHeldBytesTotal = 64 * 1024;

// A client on a raw connection that sends what it is told, when it is told.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // Everything the server sent until it closed the connection.
    QByteArray untilClosed()
    {
        EXPECT_TRUE(waitUntil([this] {
            m_received += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, 10000));
        return m_received;
    }

    // The first answer, once it is complete.
    RawResponse answer()
    {
        EXPECT_TRUE(waitUntil([this] {
            m_received += m_socket.readAll();
            return !splitResponses(m_received).isEmpty();
        }, 10000));
        return splitResponses(m_received).value(0);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

class HttpConnectionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev::HttpLimits limits;
        limits.headerTimeoutMs = kHeaderTimeoutMs;
        limits.bodyTimeoutMs = kBodyTimeoutMs;
        limits.idleTimeoutMs = kIdleTimeoutMs;
        limits.maxHeldBytesTotal = kHeldBytesTotal;
        service.httpServer().setLimits(limits);
        service.httpServer().setClock(&connectionClock);
        service.setClock(&serviceClock);
        ASSERT_TRUE(service.start(0));
    }

    dev::HttpServer &server() { return service.httpServer(); }
    // Waits until the server has read exactly this many request bytes on its open connections.
    bool serverHolds(qsizetype bytes)
    {
        return waitUntil([this, bytes] { return server().heldBytes() == bytes; }, 10000);
    }

    ManualClock connectionClock;
    ManualClock serviceClock;
    dev::DevService service;
};

QByteArray postHead(qsizetype contentLength)
{
    return "POST /api/auth/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(contentLength) + "\r\n\r\n";
}

} // namespace

// Waiting for a first request, the rest of a head, or the next piece of a body is bounded;
// the connection closes when the bound is reached and not a millisecond before.
TEST_F(HttpConnectionLimitsTest, EveryWaitForTheClientIsBounded)
{
    const struct {
        const char *name;
        QByteArray sent;
        qint64 timeoutMs;
        int status; // 0: closed without an answer
    } cases[] = {
        {"idle connection", {}, kIdleTimeoutMs, 0},
        {"head cut short", "GET /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\n", kHeaderTimeoutMs, 408},
        {"request line cut short", "GET /api/fol", kHeaderTimeoutMs, 408},
        {"body stalled", postHead(10) + "{\"em", kBodyTimeoutMs, 408},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(service.port());
        ASSERT_TRUE(waitUntil([this] { return server().activeConnectionCount() == 1; }));
        client.send(c.sent);
        ASSERT_TRUE(serverHolds(c.sent.size()));
        connectionClock.advance(c.timeoutMs - 1);
        EXPECT_EQ(server().activeConnectionCount(), 1);
        connectionClock.advance(1);
        EXPECT_EQ(server().activeConnectionCount(), 0);
        const QList<RawResponse> answers = splitResponses(client.untilClosed());
        if (c.status == 0) {
            EXPECT_TRUE(answers.isEmpty());
        } else {
            ASSERT_EQ(answers.size(), 1);
            EXPECT_EQ(answers.first().status, c.status);
        }
        EXPECT_EQ(server().heldBytes(), 0);
    }
}

// A body's bound is on each pause, so a long upload that keeps coming is never cut; a request
// being answered waits as long as its route takes (here: a hanging service).
TEST_F(HttpConnectionLimitsTest, OnlyPausesAndNotAnswersAreTimed)
{
    RawClient slow(service.port());
    const QByteArray head = postHead(4);
    slow.send(head + "ab");
    ASSERT_TRUE(serverHolds(head.size() + 2));
    connectionClock.advance(kBodyTimeoutMs - 1);
    slow.send("c");
    ASSERT_TRUE(serverHolds(head.size() + 3));
    connectionClock.advance(kBodyTimeoutMs - 1);
    EXPECT_EQ(server().activeConnectionCount(), 1) << "more than one bound in all, but no pause that long";
    connectionClock.advance(1);
    EXPECT_EQ(server().activeConnectionCount(), 0);
    ASSERT_EQ(splitResponses(slow.untilClosed()).size(), 1);

    service.faults().hangNext("GET", "/api/folders");
    RawClient waiting(service.port());
    waiting.send("GET /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([this] { return service.requestLog().size() == 1; }));
    connectionClock.advance(10 * kIdleTimeoutMs);
    EXPECT_EQ(server().activeConnectionCount(), 1);
}

// The bytes held for unfinished requests are bounded across connections: the one that would
// pass the bound is refused, the others carry on, and what is freed can be used again.
TEST_F(HttpConnectionLimitsTest, HeldRequestBytesAreBoundedAcrossConnections)
{
    constexpr qsizetype kBody = 40 * 1024;
    const QByteArray head = postHead(kBody);
    RawClient first(service.port());
    first.send(head + QByteArray(kBody - 100, 'a'));
    ASSERT_TRUE(serverHolds(head.size() + kBody - 100));

    RawClient second(service.port());
    second.send(head + QByteArray(kBody - 100, 'b'));
    const QList<RawResponse> refused = splitResponses(second.untilClosed());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().status, 503);
    EXPECT_EQ(server().heldBytes(), head.size() + kBody - 100) << "the refused request holds nothing";

    first.send(QByteArray(100, 'a'));
    EXPECT_EQ(first.answer().status, 400) << "the first request is read whole and answered";
    ASSERT_TRUE(serverHolds(0));

    RawClient third(service.port());
    third.send(head + QByteArray(kBody, 'c'));
    EXPECT_EQ(third.answer().status, 400);
}

} // namespace quillary::test
