// The per-account agent switch: on for the demo account, off for any other, flipped by the
// dev control, and read by the app from the usage record's "bot".
#include "DevServiceFixture.h"

#include "devservice/DevState.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

namespace quillary::test {

// Both accounts live in one service and each client is signed in as one of them, so a flip that
// reached the wrong account would show in the reads that follow it.
TEST(AgentSwitchTest, EachAccountHasItsOwnAgentSwitch)
{
    ManualClock clock;
    dev::DevServiceOptions options;
    // The test flips the switch through /__dev/agent, and the dev controls are off unless the
    // options ask for them.
    options.devControls = true;
    dev::DevService service(options);
    service.setClock(&clock);
    ASSERT_TRUE(service.start(0));
    dev::DevAccount second;
    second.id = QStringLiteral("second-account");
    second.email = QStringLiteral("second@quillary.test");
    second.createdAt = clock.now();
    // The password goes in before push_back, which copies the account: setting it on `second`
    // afterwards would not reach the service.
    dev::DevState::setPassword(second, QStringLiteral("second-password"));
    service.state().accounts.push_back(second);

    const QString base = service.baseUrl().toString();
    const auto send = [&](QNetworkAccessManager &network, const QByteArray &method, const QString &path, const QByteArray &body = {}) {
        QNetworkRequest request(QUrl(base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        // Deletion waits for the event loop, so the reply can still be read on the next line.
        reply->deleteLater();
        return answerOf(reply);
    };
    // Two managers mean two cookie jars, so both accounts stay signed in at once and the manager
    // passed to send() decides whose request it is.
    QNetworkAccessManager demo;
    QNetworkAccessManager other;
    ASSERT_EQ(send(demo, "POST", QStringLiteral("/api/auth/signin"),
                   R"({"email":")" + options.demoEmail.toUtf8() + R"(","password":")" + options.demoPassword.toUtf8() + R"("})")
                  .status,
              200);
    ASSERT_EQ(send(other, "POST", QStringLiteral("/api/auth/signin"), R"({"email":"second@quillary.test","password":"second-password"})").status,
              200);
    // A missing "bot" would read as false here. The rows that expect true, the first for the demo
    // account and the third for the other, show that the field is really there.
    const auto agentOf = [&](QNetworkAccessManager &network) {
        const ClientAnswer usage = send(network, "GET", QStringLiteral("/api/me/usage"));
        EXPECT_EQ(usage.status, 200);
        return usage.json().value(QStringLiteral("bot")).toBool();
    };

    // Each row gives the state after its flip on top of the rows before it: in the third, the demo
    // account is still off from the second. Reordering them changes the expected values.
    const struct {
        const char *name;
        // Empty sends no flip, so the first row reads untouched defaults. A body without "email"
        // lands on the demo account.
        QByteArray flip;
        bool demoOn;
        bool otherOn;
    } steps[] = {
        {"the defaults", {}, true, false},
        {"the demo account's off", R"({"on":false})", false, false},
        {"the second account's on", R"({"email":"second@quillary.test","on":true})", false, true},
        {"both on", R"({"email":")" + options.demoEmail.toUtf8() + R"(","on":true})", true, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.flip.isEmpty()) {
            const ClientAnswer flipped = send(demo, "POST", QStringLiteral("/__dev/agent"), step.flip);
            // A failed flip ends the test, because the later rows build on it.
            ASSERT_EQ(flipped.status, 200);
        }
        EXPECT_EQ(agentOf(demo), step.demoOn);
        EXPECT_EQ(agentOf(other), step.otherOn);
        // Reading the switch by email through the control must agree with what the account's own
        // usage record said.
        EXPECT_EQ(send(demo, "GET", QStringLiteral("/__dev/agent?email=second@quillary.test")).json().value(QStringLiteral("agent")).toBool(),
                  step.otherOn);
    }
    EXPECT_EQ(send(demo, "POST", QStringLiteral("/__dev/agent"), R"({"email":"nobody@quillary.test","on":true})").status, 404);
    EXPECT_EQ(send(demo, "POST", QStringLiteral("/__dev/agent"), R"({"on":"yes"})").status, 400);
}

} // namespace quillary::test
