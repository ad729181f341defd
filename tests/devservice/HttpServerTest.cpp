/*
 * Tests the HTTP server through a running service, partly with a network client and partly with
 * raw bytes where the exact wire form matters. Requests pass from the connection through routing
 * to a handler, and the request log shows what the server took in. Plain routes return a response,
 * while exchange routes get an object they can keep, stream through or trade for the socket.
 * Client and server share the test's event loop, so whatever depends on the other side is awaited
 * with waitUntil.
 */
#include "DevServiceFixture.h"

#include "support/TestSupport.h"
#include "devservice/HttpExchange.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace quillary::test {

namespace {

using Access = dev::DevService::Access;

class HttpServerTest : public DevServiceFixture {
};

// The demo account's valid credentials, so that posting them answers 200; tests that frame the
// body by hand take its length from size().
const QByteArray SignInBody = R"({"email":"demo@quillary.test","password":"quillary-demo"})";

} // namespace

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    signIn();
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
    const QList<dev::LoggedRequest> entries = service.requestLog().entries();
    // Signing in is the first logged request and the folder call the second; the same connection
    // id on both shows that the connection was reused.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).connectionId, entries.at(1).connectionId);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    // All three requests go out in one write. The expected statuses differ, 401 without a session,
    // 200 for the sign-in and 404 for an unknown path, so a swapped pair of answers would show.
    const QByteArray requests =
        "GET /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "POST /api/auth/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(SignInBody.size()) + "\r\n\r\n" + SignInBody
        + "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QList<RawResponse> answers = splitResponses(rawExchange(service.port(), requests, 3));
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers.at(0).status, 401);
    EXPECT_EQ(answers.at(1).status, 200);
    EXPECT_EQ(answers.at(2).status, 404);
    EXPECT_EQ(QJsonDocument::fromJson(answers.at(2).body).object().value(QStringLiteral("error")).toString(), QStringLiteral("not_found"));
}

TEST_F(HttpServerTest, HostileRequestsAreRefusedAndTheServerKeepsServing)
{
    // Each case breaks one rule of the request format. The two long ones tell limits apart: 9000
    // bytes in the request line give 414, while 40000 bytes in a header give 431.
    const struct {
        const char *name;
        QByteArray bytes;
        int status;
    } cases[] = {
        {"no request line", "GARBAGE\r\n\r\n", 400},
        {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"long request line", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"oversized header", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'b') + "\r\n\r\n", 431},
        {"header without colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n", 400},
        {"huge body", "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"length and chunks", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
    };
    for (const auto &c : cases) {
        const QList<RawResponse> answers = splitResponses(rawExchange(service.port(), c.bytes));
        // Exactly one answer also means that bytes left behind a refused head, such as "abcd"
        // after the conflicting lengths, are not read as another request.
        ASSERT_EQ(answers.size(), 1) << c.name;
        EXPECT_EQ(answers.first().status, c.status) << c.name;
        EXPECT_TRUE(QJsonDocument::fromJson(answers.first().body).object().value(QStringLiteral("error")).isString()) << c.name;
    }
    // Refused requests never reach the log, so it is still empty after all the cases; the sign-in
    // that follows shows the service still answers.
    EXPECT_TRUE(service.requestLog().isEmpty());
    EXPECT_EQ(call("POST", QStringLiteral("/api/auth/signin"), SignInBody).status, 200);
}

TEST_F(HttpServerTest, ChunkedRequestBodiesAreJoined)
{
    // Chunk sizes are hexadecimal: the 57-byte body is cut into 10 and 47 bytes, sent as "a" and
    // "2f". A decimal "10" would be read as 16.
    const QByteArray first = SignInBody.left(10);
    const QByteArray rest = SignInBody.mid(10);
    const QByteArray request = "POST /api/auth/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        + QByteArray::number(first.size(), 16) + ";ext=1\r\n" + first + "\r\n"
        + QByteArray::number(rest.size(), 16) + "\r\n" + rest + "\r\n0\r\nX-Trailer: t\r\n\r\n";
    const QList<RawResponse> answers = splitResponses(rawExchange(service.port(), request));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first().status, 200);
    // The logged body is the joined content alone, without chunk sizes, the extension or the
    // trailer.
    EXPECT_EQ(service.requestLog().last()->body, SignInBody);
}

TEST_F(HttpServerTest, RequestLogKeepsHeadersAsReceived)
{
    // This body is exactly 30 bytes, the Content-Length written out below; change the two
    // together.
    const QByteArray body = R"({"email":"demo@quillary.test"})";
    const QByteArray request =
        "POST /api/auth/forgot-password?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zeta: last-letter\r\naccept: application/json\r\n"
        "Idempotency-Key: 0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d\r\nX-Alpha: first-letter\r\nX-Zeta: again\r\n"
        "Content-Type: application/json\r\nContent-Length: 30\r\nConnection: close\r\n\r\n" + body;
    rawExchange(service.port(), request);
    // The entry is optional and empty when nothing was logged, so it is checked before it is used.
    const auto entry = service.requestLog().last();
    ASSERT_TRUE(entry.has_value());
    // A list of pairs rather than a map, because order, letter case and the repeated X-Zeta must
    // all survive. Comparing with a map would hide a reordered or merged header.
    const QList<QPair<QByteArray, QByteArray>> expected = {
        {"Host", "127.0.0.1"},
        {"X-Zeta", "last-letter"},
        {"accept", "application/json"},
        {"Idempotency-Key", "0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d"},
        {"X-Alpha", "first-letter"},
        {"X-Zeta", "again"},
        {"Content-Type", "application/json"},
        {"Content-Length", "30"},
        {"Connection", "close"},
    };
    EXPECT_EQ(entry->headers, expected);
    EXPECT_EQ(entry->method, "POST");
    EXPECT_EQ(entry->rawPath, "/api/auth/forgot-password");
    EXPECT_EQ(entry->rawQuery, "x=1");
    EXPECT_EQ(entry->body, body);
    // Looking a header up ignores case, although the stored name keeps the spelling it was sent
    // with.
    EXPECT_EQ(entry->header("idempotency-key"), QByteArray("0b4e1c9a-3f6d-4a2b-8e7c-1d2f3a4b5c6d"));
}

TEST_F(HttpServerTest, PathSegmentsAreDecodedOneByOneAndTheRawPathKept)
{
    // The handler writes into these locals by reference, and call() returns only after the answer,
    // so they are filled when they are checked.
    QString seenId;
    QString seenOutput;
    service.addRoute("GET", QStringLiteral("/api/items/{itemId}/outputs/{outputId}"), Access::Public,
                     [&](dev::DevCall &call) {
                         seenId = call.request.param(QStringLiteral("itemId"));
                         seenOutput = call.request.param(QStringLiteral("outputId"));
                         return dev::HttpResponse::json(200, {});
                     });
    // This route overlaps the one above and is added after it. Its own status, 201, shows which of
    // the two answered, so the literal segment has to win by its kind and not by being first.
    service.addRoute("GET", QStringLiteral("/api/items/recent/outputs/{outputId}"), Access::Public,
                     [](dev::DevCall &) { return dev::HttpResponse::json(201, {}); });

    // An encoded slash must not split the segment, and an encoded question mark must not start a
    // query: the handler sees "a/b c" and "?x".
    EXPECT_EQ(call("GET", QStringLiteral("/api/items/a%2Fb%20c/outputs/%3Fx")).status, 200);
    EXPECT_EQ(seenId, QStringLiteral("a/b c"));
    EXPECT_EQ(seenOutput, QStringLiteral("?x"));
    EXPECT_EQ(service.requestLog().last()->rawPath, "/api/items/a%2Fb%20c/outputs/%3Fx");
    // A literal segment wins over a parameter; a missing segment matches nothing.
    EXPECT_EQ(call("GET", QStringLiteral("/api/items/recent/outputs/1")).status, 201);
    EXPECT_EQ(call("GET", QStringLiteral("/api/items//outputs/1")).status, 404);
}

TEST_F(HttpServerTest, StreamedAnswersArriveChunkByChunk)
{
    // Holding the exchange here keeps it alive after the handler returns, so the test can go on
    // writing to the same answer.
    std::shared_ptr<dev::HttpExchange> stream;
    service.addExchangeRoute("GET", QStringLiteral("/stream"), Access::Public,
                             [&stream](dev::DevCall &, const std::shared_ptr<dev::HttpExchange> &exchange) {
                                 exchange->beginStream(200, {{"Content-Type", "text/event-stream"}});
                                 exchange->write("data: {\"n\":1}\n\n");
                                 stream = exchange;
                             });
    // send() hands back the reply without waiting for its end, which this answer reaches only when
    // the test calls end().
    QNetworkReply *reply = send("GET", QStringLiteral("/stream"));
    QByteArray received;
    // readAll() empties the reply's buffer, so the pieces are gathered across polls until the
    // first event is whole.
    ASSERT_TRUE(waitUntil([&] {
        received += reply->readAll();
        return received == "data: {\"n\":1}\n\n";
    }));
    // The first event is readable while the reply is still open, so the server did not hold the
    // data back until the end.
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(reply->rawHeader("Transfer-Encoding"), "chunked");

    stream->write("data: {\"n\":2}\n\n");
    stream->end();
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    // The wait above only looked at whether the reply had finished; what arrived in the meantime
    // is still to be read.
    received += reply->readAll();
    EXPECT_EQ(received, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\n");
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);

    // The connection is still good for the next request.
    EXPECT_EQ(call("GET", QStringLiteral("/nowhere")).status, 404);
}

TEST_F(HttpServerTest, ClientGoneIsReportedToAStreamingRoute)
{
    bool gone = false;
    std::shared_ptr<dev::HttpExchange> stream;
    service.addExchangeRoute("GET", QStringLiteral("/stream"), Access::Public,
                             [&](dev::DevCall &, const std::shared_ptr<dev::HttpExchange> &exchange) {
                                 // Connected before the stream begins, so that the signal has a
                                 // receiver from the first byte on.
                                 QObject::connect(exchange.get(), &dev::HttpExchange::clientGone, [&gone] { gone = true; });
                                 exchange->beginStream(200);
                                 exchange->write("data: 1\n");
                                 stream = exchange;
                             });
    QNetworkReply *reply = send("GET", QStringLiteral("/stream"));
    // Data must have arrived before the abort; otherwise the client could leave before the route
    // had run, and there would be no stream to report to.
    ASSERT_TRUE(waitUntil([reply] { return reply->bytesAvailable() > 0; }));
    reply->abort();
    // The abort reaches the server as a closed connection through the event loop, so the signal
    // comes later and has to be waited for.
    ASSERT_TRUE(waitUntil([&gone] { return gone; }));
    // The kept pointer holds the exchange beyond its connection, so it can still be asked and
    // written to.
    EXPECT_FALSE(stream->isConnected());
    stream->write("data: 2\n"); // writing after the client left is harmless
    stream->end();
}

TEST_F(HttpServerTest, UpgradeHandsTheSocketToAWebSocketServer)
{
    // This server never listens on a port of its own; its connections come only from the route
    // below, through handleConnection().
    QWebSocketServer sockets(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    QObject::connect(&sockets, &QWebSocketServer::newConnection, [&sockets] {
        QWebSocket *peer = sockets.nextPendingConnection();
        // The caller owns a pending connection; it goes with the server at the end of the test.
        peer->setParent(&sockets);
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer,
                         [peer](const QString &text) { peer->sendTextMessage(QStringLiteral("echo: ") + text); });
    });
    service.addExchangeRoute("GET", QStringLiteral("/ws"), Access::Public,
                             [&sockets](dev::DevCall &, const std::shared_ptr<dev::HttpExchange> &exchange) {
                                 // No socket comes back when the exchange has none to give, so the
                                 // result is checked before it is used.
                                 if (QTcpSocket *socket = exchange->takeSocketForUpgrade()) {
                                     // Handed over, the socket is deleted only once it disconnects,
                                     // which a test that ends connected never sees.
                                     socket->setParent(&sockets);
                                     sockets.handleConnection(socket);
                                 }
                             });

    QWebSocket client;
    QString echoed;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&echoed](const QString &text) { echoed = text; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(service.port())));
    // The client counts as connected only after the WebSocket handshake, so this also proves that
    // the handed-over socket still held the upgrade request for the second server to read.
    ASSERT_TRUE(waitUntil([&client] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage(QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&echoed] { return !echoed.isEmpty(); }));
    EXPECT_EQ(echoed, QStringLiteral("echo: hello"));
    // The upgrade went through routing like other requests, so it is in the log as well.
    EXPECT_EQ(service.requestLog().last()->rawPath, "/ws");
}

} // namespace quillary::test
