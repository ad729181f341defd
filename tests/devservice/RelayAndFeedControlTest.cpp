#include "DevServiceFixture.h"

#include "devservice/DevLiveRelay.h"
#include "support/TestSupport.h"

#include <QSslSocket>

namespace quillary::test {

namespace {

RawResponse postFeed(quint16 port, const QByteArray &body)
{
    const QList<RawResponse> answers = splitResponses(rawExchange(
        port,
        "POST /__dev/update-feed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
        1));
    return answers.isEmpty() ? RawResponse{} : answers.first();
}

} // namespace

// A TLS connection to the relay that never asks for the WebSocket upgrade is closed once the
// handshake's time is over, as an idle HTTP connection is.
TEST(DevLiveRelayTest, ATlsConnectionThatNeverUpgradesIsClosed)
{
    ManualClock clock;
    dev::DevService service;
    ASSERT_TRUE(service.start(0)) << service.errorString().toStdString();
    service.liveRelay().setClock(&clock);
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.liveRelay().urlFor(QStringLiteral("s-1")).port());
    ASSERT_TRUE(waitUntil([&] { return socket.isEncrypted(); }, 10000)) << socket.errorString().toStdString();
    // The deadline is armed once the relay took the connection, which the client may see first:
    // the clock moves on until the relay has closed it.
    const bool closed = waitUntil([&] {
        clock.advance(dev::DevLiveRelay::kHandshakeTimeoutMs);
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 5000);
    EXPECT_TRUE(closed);
    service.liveRelay().setClock(nullptr);
}

// The development feed's control takes only a version and build the app's feed reader takes,
// so a script cannot set a feed that the app then refuses.
TEST(UpdateFeedControlTest, TheControlRefusesWhatTheAppsReaderRefuses)
{
    dev::DevServiceOptions options;
    options.devControls = true;
    dev::DevService service(options);
    ASSERT_TRUE(service.start(0));
    const struct {
        QByteArray body;
        int status;
    } cases[] = {
        {R"({"version":"1.4.0","build":"57"})", 200},
        {R"({"version":"1.4.0\n","build":"58"})", 400},
        {R"({"version":"1.4.0 ","build":"58"})", 400},
        {R"({"version":"\n1.4.0","build":"58"})", 400},
        {R"({"version":"1234567890.1","build":"58"})", 400},
        {R"({"version":"1.2.3.4.5.6.7","build":"58"})", 400},
        {R"({"version":"1.4.1","build":"58\n"})", 400},
        {R"({"version":"1.4.1","build":"1234567890123456789"})", 400},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(postFeed(service.port(), c.body).status, c.status) << c.body.constData();
    }
    // What was refused left the feed as the one accepted set it.
    const QList<RawResponse> feed = splitResponses(rawExchange(
        service.port(), "GET /__dev/update-feed HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 1));
    ASSERT_EQ(feed.size(), 1);
    EXPECT_TRUE(feed.first().body.contains("\"version\":\"1.4.0\"")) << feed.first().body.constData();
    EXPECT_TRUE(feed.first().body.contains("\"build\":\"57\"")) << feed.first().body.constData();
}

} // namespace quillary::test
