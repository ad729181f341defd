/*
 * Sets faults on a running service and checks what a client then sees: canned errors, delays,
 * dropped, cut or hanging answers, and refused connections. A fault is matched by method and path
 * and is used up after its count, so most tests end with a normal request to show that it is gone.
 * Delays and outages run on the fixture's virtual clock and end only when a test advances it.
 * Where the client library would hide the bytes or resend a request, the test uses a raw
 * connection with the signed-in cookie.
 */
#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTcpSocket>

namespace quillary::test {

namespace {

using PathMatch = dev::FaultInjector::PathMatch;

// Every test starts signed in and with an empty request log.
class FaultInjectionTest : public DevServiceFixture {
protected:
    void SetUp() override
    {
        DevServiceFixture::SetUp();
        // Signing in needs the started service, and the log is cleared last so that the sign-in is
        // not counted: waitForLoggedRequests(1) then means the test's own first request.
        signIn();
        service.requestLog().clear();
    }

    // "Cookie: name=value" of the signed-in session, for requests on raw connections.
    QByteArray sessionCookieHeader()
    {
        QByteArray header = "Cookie: ";
        for (const QNetworkCookie &cookie : network.cookieJar()->cookiesForUrl(url(QStringLiteral("/")))) {
            header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly) + "; ";
        }
        // The line end is included, so a caller adds one more "\r\n" to close the head.
        return header + "\r\n";
    }

    // Lets queued work run without any time passing on the service's clock.
    static void settle()
    {
        // Several rounds, because handling one event can queue the next. Without them a check that
        // a reply is not finished could pass just because its answer had not been delivered yet.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

} // namespace

TEST_F(FaultInjectionTest, FailNextAnswersMatchingRequestsThenExpires)
{
    const QJsonObject body{{QStringLiteral("error"), QStringLiteral("maintenance")}, {QStringLiteral("message"), QStringLiteral("Back soon.")}};
    service.faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/folders"), 503, body, 2);

    // The PUT also uses up none of the two failures, as both GETs below still get one.
    EXPECT_EQ(call("PUT", QStringLiteral("/api/folders")).status, 405); // another method is untouched
    for (int i = 0; i < 2; ++i) {
        const ClientAnswer answer = call("GET", QStringLiteral("/api/folders"));
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.json(), body);
    }
    // The third GET finds the rule spent.
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);

    // A prefix rule for any method covers every path below it.
    service.faults().failNext(QString(), QStringLiteral("/api/library/"), 500, {}, 1, PathMatch::Prefix);
    // This path is outside the prefix, so the single failure is still there for the next request.
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
    EXPECT_EQ(call("GET", QStringLiteral("/api/library/items?sort=activity")).status, 500);
    EXPECT_EQ(call("GET", QStringLiteral("/api/library/items?sort=activity")).status, 200);
}

TEST_F(FaultInjectionTest, DelayHoldsTheAnswerUntilTheClockMoves)
{
    service.faults().delay(QStringLiteral("GET"), QStringLiteral("/api/folders"), 5000);
    QNetworkReply *reply = send("GET", QStringLiteral("/api/folders"));
    // The request must have arrived before the clock moves. Otherwise its 5000 ms would start
    // after the first advance, and the last millisecond would not release it.
    ASSERT_TRUE(waitForLoggedRequests(1));
    settle();
    EXPECT_FALSE(reply->isFinished());

    // At 4999 ms the answer is still held; the one millisecond below makes it exactly 5000 and
    // lets it go.
    clock.advance(4999);
    settle();
    EXPECT_FALSE(reply->isFinished());

    clock.advance(1);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(answerOf(reply).status, 200);
}

TEST_F(FaultInjectionTest, DropClosesTheConnectionWithoutAnAnswer)
{
    // The client may resend a request whose connection closed before any answer, so every
    // attempt is dropped here.
    service.faults().dropNext(QStringLiteral("GET"), QStringLiteral("/api/folders"), dev::FaultInjector::Always);
    const ClientAnswer answer = call("GET", QStringLiteral("/api/folders"));
    EXPECT_EQ(answer.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(answer.status, 0);
    // Dropped requests are logged as well. There may be more than one, since the client can
    // resend.
    EXPECT_GE(service.requestLog().size(), 1);

    // A rule set with Always does not run out, so it has to be removed before the service answers
    // again.
    service.faults().clear();
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
}

TEST_F(FaultInjectionTest, DropOfOneRequestOnARawConnection)
{
    service.faults().dropNext(QStringLiteral("GET"), QStringLiteral("/api/folders"));
    // No count of answers is given, so this returns when the service closes the connection; an
    // empty result means that it closed without sending a byte.
    const QByteArray received = rawExchange(service.port(), "GET /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(received.isEmpty()) << received.constData();
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
}

TEST_F(FaultInjectionTest, DropAfterHandlingAppliesTheWriteAndAnswersNothing)
{
    service.faults().dropAfterHandlingNext(QStringLiteral("POST"), QStringLiteral("/api/folders"));
    const QByteArray body = R"({"name":"Made before the drop"})";
    // Sent raw so that the client library cannot resend the POST and create the folder twice. The
    // cookie ties the write to the account that the check below reads from.
    const QByteArray received = rawExchange(service.port(), "POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\n" + sessionCookieHeader()
                                                                + "Content-Type: application/json\r\nContent-Length: "
                                                                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(received.isEmpty()) << received.constData();
    // The folder is there although the sender got no answer, which is what sets this fault apart
    // from a plain drop.
    EXPECT_TRUE(call("GET", QStringLiteral("/api/folders")).body.contains("Made before the drop"));
}

TEST_F(FaultInjectionTest, TruncatedAnswerDeclaresMoreThanItSends)
{
    // Fetched before the fault is set, to have the full body for comparison. It must be longer
    // than 5 bytes, or nothing would be cut off.
    const QByteArray whole = call("GET", QStringLiteral("/api/folders")).body;
    ASSERT_GT(whole.size(), 5);
    service.faults().truncateAnswerNext(QStringLiteral("GET"), QStringLiteral("/api/folders"), 5);
    const QByteArray received = rawExchange(service.port(), "GET /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\n" + sessionCookieHeader() + "\r\n");

    // The head is located by hand because splitResponses() leaves out an answer whose body is
    // shorter than declared.
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0) << received.constData();
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 "));
    // The header still gives the full size, so a client can tell that the 5 bytes it received are
    // not the whole body.
    EXPECT_TRUE(received.left(headEnd).contains("Content-Length: " + QByteArray::number(whole.size())));
    EXPECT_EQ(received.mid(headEnd + 4), whole.left(5)); // and then the connection closed
}

TEST_F(FaultInjectionTest, HangKeepsTheRequestPendingUntilTheClientAborts)
{
    service.faults().hangNext(QStringLiteral("GET"), QStringLiteral("/api/folders"));
    QNetworkReply *reply = send("GET", QStringLiteral("/api/folders"));
    ASSERT_TRUE(waitForLoggedRequests(1));
    // Ten minutes on the service's clock change nothing: unlike a delay, a hang is not released by
    // time.
    clock.advance(10 * 60 * 1000);
    settle();
    EXPECT_FALSE(reply->isFinished());

    reply->abort();
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // The hang was set for one request and is spent, so the next one is answered.
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
}

TEST_F(FaultInjectionTest, RefusedConnectionsComeBackOnTheSamePort)
{
    // The fixture starts on port 0 and gets whichever port is free. It is noted here because
    // resuming must take that same number again, or clients holding the old address would not find
    // the service.
    const quint16 port = service.port();
    service.stopListening();
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).error, QNetworkReply::ConnectionRefusedError);
    ASSERT_TRUE(service.resumeListening());
    EXPECT_EQ(service.port(), port);
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);

    service.refuseConnectionsFor(30 * 1000);
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).error, QNetworkReply::ConnectionRefusedError);
    clock.advance(30 * 1000);
    // Checked without running the event loop in between, so the port has to be open again by the
    // time advance() returns.
    EXPECT_TRUE(service.isListening());
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
}

TEST_F(FaultInjectionTest, ControlsOverHttpOnlyWithDevControls)
{
    // The fixture's own service runs with default options, where the dev controls are off and
    // their paths answer 404.
    EXPECT_EQ(call("DELETE", QStringLiteral("/__dev/faults")).status, 404);

    dev::DevServiceOptions options;
    options.devControls = true;
    // A second service with the controls on. It shares the fixture's clock and client but has its
    // own port, so requests to it need its own base address.
    dev::DevService controlled(options);
    controlled.setClock(&clock);
    ASSERT_TRUE(controlled.start(0));
    const QString base = controlled.baseUrl().toString();
    const auto post = [this, &base](const QString &path, const QByteArray &body) {
        QNetworkRequest request(QUrl(base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.post(request, body);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        return answerOf(reply);
    };
    EXPECT_EQ(post(QStringLiteral("/__dev/faults"),
                   R"({"kind":"fail","method":"POST","path":"/api/auth/","match":"prefix","status":503,"body":{"error":"down"}})").status,
              200);
    // A body of "{}" would normally be a 400 for its missing fields; the 503 shows that the fault
    // comes before that check.
    const ClientAnswer faulted = post(QStringLiteral("/api/auth/signin"), "{}");
    EXPECT_EQ(faulted.status, 503);
    EXPECT_EQ(faulted.json().value(QStringLiteral("error")).toString(), QStringLiteral("down"));
    // An unknown kind is refused and not ignored, so a misspelt fault cannot go unnoticed.
    EXPECT_EQ(post(QStringLiteral("/__dev/faults"), R"({"kind":"explode","path":"/"})").status, 400);

    QNetworkReply *log = network.get(QNetworkRequest(QUrl(base + QStringLiteral("/__dev/requests"))));
    ASSERT_TRUE(waitUntil([log] { return log->isFinished(); }));
    const QJsonArray requests = QJsonDocument::fromJson(log->readAll()).object().value(QStringLiteral("requests")).toArray();
    ASSERT_EQ(requests.size(), 1); // the controls themselves are not logged
    EXPECT_EQ(requests.first().toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/api/auth/signin"));
}

} // namespace quillary::test
