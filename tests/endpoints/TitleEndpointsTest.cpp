/*
 * Checks the writes that change an item: renaming it, deleting one of its documents and restoring
 * it from Trash. A rename is saved locally and then sent, and the tests follow it through the
 * cached row, the draft, the operations queue and the service's state. Deletion and restore carry
 * an Idempotency-Key, and the tests compare the key that was sent with the one requestIds() gives
 * afterwards, to see whether it was kept for a retry or released. The ids contain a slash, so the
 * expected paths hold %2F.
 */
#include "WriteEndpointFixture.h"

#include "api/TransportError.h"
#include "platform/JsonReader.h"
#include "store/RecoveryRequestIDs.h"


using namespace quillary;
using quillary::test::runTask;

namespace {

class TitleEndpoints : public test::WriteEndpointTest {
protected:
    // Puts the same item into the service and into the local store, so that a rename can be
    // checked on both sides.
    void SetUp() override
    {
        WriteEndpointTest::SetUp();
        addItem(QStringLiteral("i/1"), QStringLiteral("Service title"));
        LibraryItem row;
        row.userItemId = QStringLiteral("i/1");
        row.contentId = QStringLiteral("c1");
        row.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
        row.title = QStringLiteral("Service title");
        row.url = QStringLiteral("https://example.com/a");
        row.platform = QStringLiteral("web");
        runTask(store().saveLocalRow(row));
    }

    // Gives nullopt both when the row is missing and when it has no custom title, so comparing it
    // with a title checks both at once.
    std::optional<QString> cachedCustomTitle()
    {
        for (const LibraryItem &item : runTask(store().localRows())) {
            if (item.userItemId == QLatin1String("i/1")) {
                return item.customTitle;
            }
        }
        return std::nullopt;
    }
    // Gives an empty value when no such request was logged or the header was absent. Two empty
    // values would compare equal, so a test should first check that a key was there.
    QByteArray keyOf(const QByteArray &method, const QByteArray &path)
    {
        const auto sent = lastRequest(method, path);
        return sent ? sent->header("Idempotency-Key").value_or(QByteArray()) : QByteArray();
    }
};

} // namespace

TEST_F(TitleEndpoints, ARenameIsStoredFirstAndSentInOrder)
{
    runTask(client().renameItem("i/1", "Mine", false));
    EXPECT_EQ(bodyOf(*lastRequest("PATCH", "/api/items/i%2F1/title")), (QJsonObject{{"custom_title", "Mine"}}));
    EXPECT_EQ(service().state().findItem(accountId(), "i/1")->customTitle, QStringLiteral("Mine"));
    EXPECT_EQ(cachedCustomTitle(), QStringLiteral("Mine"));
    // The draft stays after a successful rename; what the service's answer changes is its pending
    // flag.
    EXPECT_EQ(draft("title:i/1")->body, QStringLiteral("Mine"));
    EXPECT_FALSE(draft("title:i/1")->pending);

    // An empty title is sent as it is.
    runTask(client().patchItemTitle("i/1", ""));
    EXPECT_EQ(bodyOf(*lastRequest("PATCH", "/api/items/i%2F1/title")), (QJsonObject{{"custom_title", ""}}));

    // Two renames in a row reach the service in call order.
    service().faults().delay("PATCH", "/api/items/i%2F1/title", 200, 1);
    // Both renames are started before either is waited for. The delay armed above holds a PATCH
    // back, so if the second did not wait for the first it could arrive ahead of it.
    auto first = client().renameItem("i/1", "First", false);
    auto second = client().renameItem("i/1", "Second", false);
    runTask(std::move(first));
    runTask(std::move(second));
    const auto sent = service().requestLog().matching("PATCH", "/api/items/i%2F1/title");
    // The log also holds the PATCH requests from earlier in this test, so the two renames are read
    // from its end.
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(bodyOf(sent[sent.size() - 2]).value("custom_title"), "First");
    EXPECT_EQ(bodyOf(sent.last()).value("custom_title"), "Second");
    EXPECT_EQ(service().state().findItem(accountId(), "i/1")->customTitle, QStringLiteral("Second"));
}

TEST_F(TitleEndpoints, FailuresQueueParkOrThrow)
{
    // fromQueue is handed to renameItem and marks a replay. queued means that one operation is
    // left in the queue, and parked that this operation has its blocked value set.
    struct Case {
        const char *name;
        int status; // 0: unreachable
        const char *error;
        bool fromQueue;
        bool throws;
        bool queued;
        bool parked;
    };
    // On a first attempt, an unreachable service or a 500 queues the rename and throws nothing,
    // while an item in Trash both queues it blocked and throws. On a replay the same failures
    // throw and add nothing to the queue, so the operation is not doubled. A 400 throws and queues
    // nothing.
    const Case cases[] = {
        {"unreachable", 0, "", false, false, true, false},
        {"unreachable, replayed", 0, "", true, true, false, false},
        {"500", 500, "oops", false, false, true, false},
        {"in Trash", 409, "item_in_trash", false, true, true, true},
        {"in Trash, replayed", 409, "item_in_trash", true, true, false, false},
        {"refused", 400, "bad_request", false, true, false, false},
    };
    const QByteArray path = "/api/items/i%2F1/title";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both must be cleared for each case. The drop fault is armed with Always, so it would
        // otherwise still swallow the request of the "500" case.
        queue().reset();
        service().faults().clear();
        if (c.status == 0) {
            service().faults().dropNext("PATCH", path, dev::FaultInjector::Always);
        } else {
            service().faults().failNext("PATCH", path, c.status, QJsonObject{{"error", c.error}, {"message", "Restore it first."}});
        }
        // The title differs from case to case, so the cached title checked at the end cannot be
        // left over from the case before.
        const QString title = QStringLiteral("Title ") + c.name;
        bool threw = false;
        try {
            runTask(client().renameItem("i/1", title, c.fromQueue));
        } catch (const APIError &e) {
            threw = true;
            if (c.status == 409) {
                EXPECT_EQ(e.kind(), APIError::Kind::itemInTrash);
                EXPECT_EQ(e.message(), QStringLiteral("Restore it first."));
            }
        } catch (const TransportError &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        // This stops the test before queued()[0] is read from an empty list.
        ASSERT_EQ(queued().size(), c.queued ? 1 : 0);
        if (c.queued) {
            EXPECT_EQ(queued()[0].kind, OpQueue::Kind::editTitle);
            EXPECT_EQ(queued()[0].key, QStringLiteral("title:i/1"));
            EXPECT_EQ(queued()[0].payload, (OpQueue::Payload{{"itemId", "i/1"}, {"title", title}}));
            EXPECT_EQ(queued()[0].blocked.has_value(), c.parked);
        }
        // Whatever the outcome, even a refusal, the new title stays in the local row and its draft
        // stays pending.
        EXPECT_TRUE(draft("title:i/1")->pending);
        EXPECT_EQ(cachedCustomTitle(), title);
    }
}

TEST_F(TitleEndpoints, OfflineRenamesLeaveTheNewestAndAWipeQueuesNothing)
{
    goOffline();
    runTask(client().renameItem("i/1", "One", false));
    runTask(client().renameItem("i/1", "Two", false));
    // Both renames use the key "title:i/1", so the second takes the first one's place: one
    // operation, with the title "Two".
    ASSERT_EQ(queued().size(), 1);
    EXPECT_EQ(queued()[0].payload.value("title"), QStringLiteral("Two"));

    queue().reset();
    service().resumeListening();
    service().faults().hangNext("PATCH", "/api/items/i%2F1/title");
    auto renaming = client().renameItem("i/1", "Lost", false);
    // The wipe must fall while the service is holding the request. Without this wait it could come
    // before the PATCH was sent, and a different path would be tested.
    ASSERT_TRUE(test::waitUntil([&] { return lastRequest("PATCH", "/api/items/i%2F1/title").has_value(); }));
    wipeStore();
    goOffline();
    // An unreachable service would normally leave one queued operation, as in the test above.
    // After the wipe the rename must end without throwing and must not write a queue entry or a
    // draft back.
    runTask(std::move(renaming));
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_FALSE(draft("title:i/1").has_value());
}

TEST_F(TitleEndpoints, ADocumentDeletionKeepsItsKeyUntilItSettles)
{
    addServiceDocument("i/1", "o/1", "text", 1);
    // Leaves a local edit on the document, so that the deletion has something to discard.
    store().writeBlocking([&](Database &db) { return store().saveLocalDraft(db, "o/1", "unsent edit"); });
    const QByteArray path = "/api/items/i%2F1/outputs/o%2F1";

    // After a dropped request the client cannot know whether the deletion was carried out, so the
    // next attempt has to carry the same key. The 503 below leaves the matter open in the same
    // way.
    service().faults().dropNext("DELETE", path, dev::FaultInjector::Always);
    expectThrow<TransportError>([&] { runTask(client().deleteItemOutput("i/1", "o/1")); });
    const QByteArray first = keyOf("DELETE", path);
    // The length check also shows that a key was sent at all; without it the comparisons below
    // could pass on two empty values.
    ASSERT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toLower());
    service().faults().clear();
    service().faults().failNext("DELETE", path, 503, QJsonObject{{"error", "down"}});
    expectThrow<APIError>([&] { runTask(client().deleteItemOutput("i/1", "o/1")); });
    EXPECT_EQ(keyOf("DELETE", path), first);

    runTask(client().deleteItemOutput("i/1", "o/1"));
    EXPECT_EQ(keyOf("DELETE", path), first);
    EXPECT_EQ(serviceDocument("o/1"), nullptr);
    EXPECT_FALSE(draft("o/1").has_value()) << "an unsent edit of a deleted document is dropped";
    // requestID gives back the key held under this name, or a new one if none is held, so a
    // different value means that the old key was let go.
    EXPECT_NE(requestIds().requestID("document:i/1:o/1").toUtf8(), first) << "released";

    // The service answers a repeated key as it answered first.
    APIRequest again;
    // The request is built by hand because deleteItemOutput would now use a new key. The document
    // is already gone, so the ok can come only from the answer remembered for the old key; the
    // fresh key used further down gets a 404.
    again.method = "DELETE";
    again.path = QString::fromLatin1(path);
    again.headers = {{"Idempotency-Key", first}};
    EXPECT_EQ(parseJsonObject(runTask(client().sendRequest(again))).value("ok"), true);

    // Gone already: the key is forgotten and the error still thrown.
    requestIds().clear();
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().deleteItemOutput("i/1", "o/1")); }).httpStatus(), 404);
    const QByteArray gone = keyOf("DELETE", path);
    EXPECT_NE(requestIds().requestID("document:i/1:o/1").toUtf8(), gone);
}

TEST_F(TitleEndpoints, ARestoreKeepsOrForgetsItsKeyByTheAnswer)
{
    const QByteArray path = "/api/items/i%2F1/restore";
    // arrange runs just before the call. An unset error means that the restore must succeed, and
    // released says whether the key must be gone afterwards.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::optional<APIError::Kind> error;
        bool released;
    };
    // A 500 does not settle whether the item was restored, so the key is kept for the retry.
    // Success and a conflict are both final answers, after which a later restore must use a new
    // key.
    const Case cases[] = {
        {"500 keeps", [&] { service().faults().failNext("POST", path, 500, QJsonObject{{"error", "oops"}}); }, APIError::Kind::http, false},
        {"restored", [&] { service().state().findItem(accountId(), "i/1")->deletedAt = QDateTime::currentDateTimeUtc(); }, std::nullopt, true},
        {"saved again meanwhile", [&] {
             service().state().findItem(accountId(), "i/1")->deletedAt = QDateTime::currentDateTimeUtc();
             // A second item with the same content as the trashed one is what makes the restore
             // conflict. This case comes last, as i/2 stays in the service's state.
             addItem("i/2").contentId = service().state().findItem(accountId(), "i/1")->contentId;
         }, APIError::Kind::restoreConflict, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        requestIds().clear();
        c.arrange();
        if (c.error) {
            EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().restoreItem("i/1")); }).kind(), *c.error);
        } else {
            runTask(client().restoreItem("i/1"));
            EXPECT_FALSE(service().state().findItem(accountId(), "i/1")->isInTrash());
        }
        const QByteArray sent = keyOf("POST", path);
        // Asking for the key again gives the one that was sent if it is still held, so a
        // difference means that it was released.
        EXPECT_EQ(requestIds().requestID("restore:i/1").toUtf8() != sent, c.released);
    }
}
