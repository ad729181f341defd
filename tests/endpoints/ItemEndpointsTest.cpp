/*
 * Exercises writes to a single item and what they leave behind: the request, the service's state,
 * the offline queue and the request id held for a deletion. Faults are set on the dev service
 * before the call they are meant for, and the outcome is then read from the log and the queue.
 * Table cases share one fixture, so each round first resets whatever the previous one may have
 * left.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "platform/JsonReader.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class ItemEndpoints : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        // The slash in the id makes each path check also prove that the id is encoded as one
        // segment, i%2F1.
        addItem(QStringLiteral("i/1"));
    }

    // Reads the key of the latest deletion in the log, so call it before another one goes out. It
    // is empty both when no request was sent and when the header is missing.
    QByteArray sentKey()
    {
        const auto sent = lastRequest("DELETE", "/api/items/i%2F1");
        return sent ? sent->header("Idempotency-Key").value_or(QByteArray()) : QByteArray();
    }
};

} // namespace

TEST_F(ItemEndpoints, PinSendsItsFlagAndQueuesTheNewestWhileOffline)
{
    runTask(client().setItemPinned("i/1", true));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/items/i%2F1/pin")), (QJsonObject{{"pinned", true}}));
    EXPECT_TRUE(service().state().findItem(accountId(), "i/1")->pinned);

    // A 403 is an answer from the service, so it reaches the caller as an APIError and nothing is
    // queued for later.
    service().faults().failNext("POST", "/api/items/i%2F1/pin", 403, QJsonObject{{"error", "forbidden"}});
    expectThrow<APIError>([&] { runTask(client().setItemPinned("i/1", false)); });
    EXPECT_TRUE(queued().isEmpty());

    goOffline();
    // Offline, both calls return normally. They share the key pin:i/1, so the second replaces the
    // first and one operation with pinned "0" remains.
    runTask(client().setItemPinned("i/1", true));
    runTask(client().setItemPinned("i/1", false));
    ASSERT_EQ(queued().size(), 1);
    EXPECT_EQ(queued()[0].kind, OpQueue::Kind::pin);
    EXPECT_EQ(queued()[0].key, QStringLiteral("pin:i/1"));
    EXPECT_EQ(queued()[0].payload, (OpQueue::Payload{{"itemId", "i/1"}, {"pinned", "0"}}));
}

// A write that goes out in one session and fails after it ended (sign-out, another account)
// is not queued for the next one. The writes that queue in place of the request tell their
// caller of the failure instead; the local-first ones already hold the text in their drafts.
TEST_F(ItemEndpoints, AWriteOfAnEndedSessionIsNotQueuedForTheNextOne)
{
    struct Case {
        const char *name;
        QByteArray method;
        QByteArray path;
        std::function<QCoro::Task<void>()> write;
        // The rename and the document save set this to false, because they return normally even
        // when their request fails.
        bool throws = true;
    };
    // Wraps analyzeURL, whose task yields a value, as the Task<void> the table needs. The lambda
    // is itself a coroutine and reaches this through its closure, so the closure must outlive the
    // task; the copy stored in cases does.
    const auto savedLink = [this]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> saving = client().analyzeURL("https://example.com/a", false);
        co_await std::move(saving);
    };
    const std::vector<Case> cases{
        {"pin", "POST", "/api/items/i%2F1/pin", [this] { return client().setItemPinned("i/1", true); }},
        {"folder move", "POST", "/api/items/i%2F1/folders", [this] { return client().addItemToFolders("i/1", "f1"); }},
        {"saved link", "POST", "/api/analyze", savedLink},
        {"deletion", "DELETE", "/api/items/i%2F1", [this] { return client().deleteItem("i/1", false, false, std::nullopt); }},
        {"rename", "PATCH", "/api/items/i%2F1/title", [this] { return client().renameItem("i/1", "Renamed", false); }, false},
        {"document save", "PATCH", "/api/items/i%2F1/outputs/o1",
         [this] { return client().saveItemOutput("i/1", "o1", "text", false, false, QDateTime::currentDateTimeUtc()); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round ended offline, so the service has to listen again. Clearing the log
        // keeps the wait below from being met by an older request.
        service().resumeListening();
        service().requestLog().clear();
        // The hanging answer keeps the write in flight while the session ends underneath it.
        service().faults().hangNext(QString::fromLatin1(c.method), QString::fromLatin1(c.path));
        QCoro::Task<void> writing = c.write();
        // The queue may be reset only once the request has arrived; resetting earlier would test a
        // write begun after the sign-out instead of one that spans it.
        ASSERT_TRUE(test::waitUntil([&] { return lastRequest(c.method, c.path).has_value(); }));
        // Signed out: the queue is emptied for whoever signs in next.
        queue().reset();
        // Going offline makes the hanging request fail, which is the moment a write of a live
        // session would be queued.
        goOffline();
        if (c.throws) {
            expectThrow<TransportError>([&] { runTask(std::move(writing)); });
        } else {
            runTask(std::move(writing));
        }
        EXPECT_TRUE(queued().isEmpty());
    }
}

TEST_F(ItemEndpoints, TrashAndPurgeUseTheirOwnKeysAndQuery)
{
    runTask(client().deleteItem("i/1", false, false, std::nullopt));
    const auto trash = lastRequest("DELETE", "/api/items/i%2F1");
    EXPECT_TRUE(trash->rawQuery.isEmpty());
    const QByteArray trashKey = sentKey();
    EXPECT_TRUE(service().state().findItem(accountId(), "i/1")->isInTrash());

    // The permanent deletion of the same item must carry a different key from the move to Trash,
    // or the service would take it for a repeat of the first request.
    runTask(client().deleteItem("i/1", true, false, std::nullopt));
    EXPECT_EQ(lastRequest("DELETE", "/api/items/i%2F1")->rawQuery, "permanent=1");
    EXPECT_NE(sentKey(), trashKey);
    EXPECT_EQ(service().state().findItem(accountId(), "i/1"), nullptr);
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(ItemEndpoints, FailuresKeepQueueOrSettleTheDeletion)
{
    // fromQueue marks the replay of a queued operation, which brings its own operation id. queues
    // tells whether one operation is left in the queue afterwards, and released whether the id
    // held for the deletion was given up.
    struct Case {
        const char *name;
        std::function<void(dev::DevService &)> fault;
        bool fromQueue;
        bool throws;
        bool queues;
        bool released;
    };
    const QByteArray path = "/api/items/i%2F1";
    const auto status = [path](int code, const char *error) {
        return [path, code, error](dev::DevService &s) { s.faults().failNext("DELETE", path, code, QJsonObject{{"error", error}}); };
    };
    // Two drops cover the first attempt and a possible resend by the network layer, so the call
    // can't succeed on the second try.
    const auto drop = [path](dev::DevService &s) { s.faults().dropNext("DELETE", path, 2); };
    // Unreachable and 503 both queue the deletion, but just the 503 is also thrown to a direct
    // caller. Replays throw and add nothing to the queue. A 404 ends the deletion and gives up its
    // id; 409, 429 and 400 queue nothing but keep the id, so another attempt would send the same
    // key.
    const Case cases[] = {
        {"unreachable", drop, false, false, true, false},
        {"unreachable, replayed", drop, true, true, false, false},
        {"503", status(503, "down"), false, true, true, false},
        {"503, replayed", status(503, "down"), true, true, false, false},
        {"404", status(404, "not_found"), false, true, false, true},
        {"in Trash", status(409, "item_in_trash"), false, true, false, false},
        {"429", status(429, "rate_limited"), false, true, false, false},
        {"400", status(400, "bad_request"), false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A dropped request may be resent once by the network layer, or not: no leftovers.
        service().faults().clear();
        queue().reset();
        // Ids kept by an earlier case would otherwise be sent again here and blur the released
        // check.
        requestIds().clear();
        const std::optional<QString> operationId = c.fromQueue ? std::optional<QString>(QStringLiteral("11111111-2222-4333-8444-555555555555")) : std::nullopt;
        c.fault(service());
        bool threw = false;
        try {
            runTask(client().deleteItem("i/1", false, c.fromQueue, operationId));
        } catch (const QuillaryError &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        const QByteArray key = sentKey();
        ASSERT_FALSE(key.isEmpty());
        if (operationId) {
            // A replay must send the queued id unchanged, since that is how the service recognises
            // the operation.
            EXPECT_EQ(key, operationId->toUtf8());
        }
        EXPECT_EQ(queued().size(), c.queues ? 1 : 0);
        if (c.queues) {
            EXPECT_EQ(queued()[0].kind, OpQueue::Kind::deleteItem);
            EXPECT_EQ(queued()[0].key, QStringLiteral("delete:i/1"));
            // The queued payload stores the very key that was sent, so a later replay repeats it.
            EXPECT_EQ(queued()[0].payload, (OpQueue::Payload{{"itemId", "i/1"}, {"permanent", "0"}, {"operationId", key}}));
        }
        if (!c.fromQueue) {
            // Asking for the id again returns the key just sent while it is still held, and a
            // different one once it was released. Replays are left out because their id came in as
            // an argument.
            EXPECT_EQ(requestIds().requestID("trash:i/1").toUtf8() != key, c.released);
        }
    }
}

TEST_F(ItemEndpoints, ARetriedDeletionSendsTheSameKeyAndItsSuccessSettlesTheQueue)
{
    service().faults().failNext("DELETE", "/api/items/i%2F1", 503, QJsonObject{{"error", "down"}});
    // The caller sees the 503 although the deletion was also queued.
    expectThrow<APIError>([&] { runTask(client().deleteItem("i/1", false, false, std::nullopt)); });
    const QByteArray first = sentKey();
    ASSERT_EQ(queued().size(), 1);

    // The replay sends the queued id; its success completes the queued operation.
    runTask(client().deleteItem("i/1", false, true, queued()[0].payload.value("operationId")));
    EXPECT_EQ(sentKey(), first);
    EXPECT_TRUE(queued().isEmpty());
    // Success also gives up the held id, so a later deletion of this item starts with a new key.
    EXPECT_NE(requestIds().requestID("trash:i/1").toUtf8(), first);

    // The service answers a repeated key as it answered first.
    APIRequest again;
    // Built by hand because deleteItem without an operation id would now take a new key, and this
    // check needs the old one.
    again.method = "DELETE";
    again.path = "/api/items/i%2F1";
    again.headers = {{"Idempotency-Key", first}};
    EXPECT_EQ(parseJsonObject(runTask(client().sendRequest(again))).value("ok"), true);
}
