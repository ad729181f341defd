/*
 * Checks how a client lets go of requests that are still waiting. The fake network leaves each
 * request hanging, so the only thing that can end one is the client being destroyed or shut down.
 * Two requests are started, the client is taken away in one of the two ways, and the recorded
 * outcomes are read straight afterwards. The outcomes live in shared pointers, which the tasks
 * keep alive for themselves.
 */
#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/QuillaryError.h"

#include "support/FakeNetwork.h"
#include "support/TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

namespace quillary::test {

namespace {

enum class Outcome { pending, answered, cancelled, otherError };

// Sends one request and records how it ended.
QCoro::Task<void> sendAndRecord(APIClient *client, QString path, std::shared_ptr<Outcome> outcome)
{
    // A cancellation is kept apart from other exceptions, because the test has to tell an orderly
    // end from a failure.
    APIRequest request;
    request.method = QStringLiteral("GET");
    request.path = path;
    try {
        const QByteArray body = co_await client->sendRequest(std::move(request));
        *outcome = Outcome::answered;
    } catch (const CancelledError &) {
        *outcome = Outcome::cancelled;
    } catch (...) {
        *outcome = Outcome::otherError;
    }
}

class APIClientShutdownTest : public ::testing::Test {
protected:
    APIClientShutdownTest()
        : jar(testHome() + "/cookies-" + QString::number(QRandomGenerator::global()->generate()))
        , bundle(QVariantMap{{BundleInfo::kBaseURL, QStringLiteral("http://localhost:8080")}})
        , client(std::make_unique<APIClient>(&manager, &jar, &bus, &bundle, &clock))
    {
        manager.setHandler([](const FakeRequest &) { return FakeResponse::hanging(); });
    }

    // The client is declared last and so destroyed first, while the manager, jar, bus, bundle and
    // clock it points to still exist.
    FakeNetworkAccessManager manager;
    CookieJar jar;
    NotificationBus bus;
    BundleInfo bundle;
    ManualClock clock;
    std::unique_ptr<APIClient> client;
};

} // namespace

// Requests whose answer never comes end, with a cancellation, when their client goes away
// or is shut down; their tasks do not outlive it. Later requests are refused unsent.
TEST_F(APIClientShutdownTest, OutstandingRequestsEndWhenTheClientGoes)
{
    const struct {
        const char *name;
        bool destroy; // else shutDown()
    } cases[] = {{"client destroyed", true}, {"client shut down", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        client = std::make_unique<APIClient>(&manager, &jar, &bus, &bundle, &clock);
        manager.clearRequests();
        auto first = std::make_shared<Outcome>(Outcome::pending);
        auto second = std::make_shared<Outcome>(Outcome::pending);
        QCoro::Task<void> one = sendAndRecord(client.get(), QStringLiteral("/api/folders"), first);
        QCoro::Task<void> two = sendAndRecord(client.get(), QStringLiteral("/api/me/usage"), second);
        // Both requests must have reached the network before the client goes; otherwise the test
        // would cover unsent ones.
        ASSERT_TRUE(waitUntil([this] { return manager.requests().size() == 2; }));
        EXPECT_EQ(*first, Outcome::pending);

        if (c.destroy) {
            client.reset();
        } else {
            client->shutDown();
            EXPECT_TRUE(client->isShutDown());
        }
        // No event loop runs in between, so the cancellation has to be delivered inside reset() or
        // shutDown() itself.
        EXPECT_EQ(*first, Outcome::cancelled);
        EXPECT_EQ(*second, Outcome::cancelled);
        // A ready task shows that the coroutine ran to its end and is not left suspended on a
        // client that is gone.
        EXPECT_TRUE(one.isReady());
        EXPECT_TRUE(two.isReady());

        // Only the shut-down case still has a client to ask. Its refusal is immediate, and the
        // request count stays at the earlier two.
        if (client) {
            auto later = std::make_shared<Outcome>(Outcome::pending);
            QCoro::Task<void> refused = sendAndRecord(client.get(), QStringLiteral("/api/folders"), later);
            EXPECT_EQ(*later, Outcome::cancelled);
            EXPECT_EQ(manager.requests().size(), 2) << "nothing is sent after the shutdown";
        }
    }
}

} // namespace quillary::test
