/*
 * Tests the client's folder calls against the in-process service: the requests they send, the
 * answers they decode, and what they keep when a call fails. Deleting a folder is tied to an
 * idempotency key held in the request ids, and these tests follow that key through lost answers,
 * refusals and success. Moving an item into a folder is sent at once while the service is
 * reachable and goes to the operation queue when it is not. Folders and items are placed directly
 * in the service's state, so the request log holds no calls for creating them.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "platform/QuillaryError.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class FolderEndpoints : public test::EndpointTest {
protected:
    QString addFolder(const QString &id)
    {
        service().state().folders.push_back({id, accountId(), QStringLiteral("F ") + id, std::nullopt, QDateTime::currentDateTimeUtc()});
        return id;
    }

    // Empty both when no DELETE reached the path and when it carried no key, so a test should
    // check that a key is not empty before comparing it with another.
    QByteArray sentKey(const QByteArray &rawPath)
    {
        const auto sent = lastRequest("DELETE", rawPath);
        return sent ? sent->header("Idempotency-Key").value_or(QByteArray()) : QByteArray();
    }
};

} // namespace

TEST_F(FolderEndpoints, RequestsHaveTheirShape)
{
    addItem(QStringLiteral("item/1"));
    addFolder(QStringLiteral("f/1"));
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(APIClient &)> call;
        QByteArray method;
        QByteArray path;
        QJsonObject body;
    };
    // The cases run in order against the same f/1: it is the parent, then renamed, then left, and
    // deleted last, which the check after the loop relies on. The slash in the ids shows that they
    // are escaped within a path (f/1 becomes f%2F1) but sent as they are in a body.
    const std::vector<Case> cases{
        {"create, no parent", [](APIClient &c) { return c.createFolder("Inbox", std::nullopt); }, "POST", "/api/folders",
         QJsonObject{{"name", "Inbox"}}},
        {"create in parent", [](APIClient &c) { return c.createFolder("Sub", QString("f/1")); }, "POST", "/api/folders",
         QJsonObject{{"name", "Sub"}, {"parent_id", "f/1"}}},
        {"rename", [](APIClient &c) { return c.renameFolder("f/1", "Renamed"); }, "PATCH", "/api/folders/f%2F1",
         QJsonObject{{"name", "Renamed"}}},
        {"leave folder", [](APIClient &c) { return c.removeItemFromFolder("item/1", "f/1"); }, "DELETE",
         "/api/items/item%2F1/folders/f%2F1", QJsonObject{}},
        {"delete", [](APIClient &c) { return c.deleteFolder("f/1"); }, "DELETE", "/api/folders/f%2F1", QJsonObject{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW(runTask(c.call(client())));
        const auto sent = lastRequest(c.method, c.path);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(bodyOf(*sent), c.body);
        // Only deleting a folder carries a key. Leaving a folder is a DELETE too, but its path
        // starts with /api/items/, so there the header must be absent.
        EXPECT_EQ(sent->header("Idempotency-Key").has_value(), c.method == "DELETE" && c.path.startsWith("/api/folders/"));
    }
    EXPECT_EQ(service().state().findFolder(accountId(), "f/1"), nullptr);
}

TEST_F(FolderEndpoints, ReadsDecodeTheListAndTheItemsFolders)
{
    addFolder(QStringLiteral("f2"));
    dev::DevItem &item = addItem(QStringLiteral("i2"));
    // Set through the reference into the service's state, which is what makes the folder's
    // itemCount 1 below.
    item.folderIds = {QStringLiteral("f2")};
    const FoldersResponse folders = runTask(client().fetchFolders());
    EXPECT_TRUE(std::any_of(folders.folders.begin(), folders.folders.end(), [](const Folder &f) { return f.id == "f2" && f.itemCount == 1; }));
    EXPECT_EQ(runTask(client().fetchItemFolders("i2")), QStringList{"f2"});

    // An item's folders may not come back as an empty "folders" list: the client must throw and
    // not return an empty result.
    service().faults().respondNext("GET", "/api/items/i2/folders", dev::HttpResponse::json(200, QJsonObject{{"folders", QJsonArray{}}}));
    expectThrow<DecodeError>([&] { runTask(client().fetchItemFolders("i2")); });
}

TEST_F(FolderEndpoints, DeletionKeepsItsKeyUntilTheAnswerSettlesIt)
{
    const QString folder = addFolder(QStringLiteral("f3"));
    const QByteArray path = "/api/folders/f3";
    const QString key = QStringLiteral("folder:f3");

    // A lost answer keeps the key; the retry sends the same one and succeeds, which releases it.
    service().faults().dropNext("DELETE", path, 2);
    // Two answers are dropped and the next call has to succeed, so this one call must use up both
    // drops, sending the request again by itself before it throws.
    expectThrow<TransportError>([&] { runTask(client().deleteFolder(folder)); });
    const QByteArray first = sentKey(path);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first, first.toLower());
    runTask(client().deleteFolder(folder));
    EXPECT_EQ(sentKey(path), first);
    // Asking for the id after a release makes a new one and keeps it, hence the clear() that
    // follows.
    EXPECT_NE(requestIds().requestID(key).toUtf8(), first) << "released after the success";
    requestIds().clear();

    struct Case {
        const char *name;
        int status;
        const char *code;
        bool released;
    };
    // An answer that settles the deletion releases the key: 404 and 409 here. After 500 or 403 the
    // key stays, so a later try sends the same one.
    const Case cases[] = {
        {"scope changed", 409, "scope_changed", true},
        {"gone", 404, "not_found", true},
        {"server error", 500, "internal", false},
        {"refused", 403, "forbidden", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // f3 was already deleted above; the fault supplies the answer, so the folder need not
        // exist.
        service().faults().failNext("DELETE", path, c.status, QJsonObject{{"error", c.code}});
        const APIError e = expectThrow<APIError>([&] { runTask(client().deleteFolder(folder)); });
        if (c.status == 409) {
            EXPECT_EQ(e.kind(), APIError::Kind::recoveryScopeChanged);
        } else {
            EXPECT_EQ(e.httpStatus(), c.status);
        }
        const QByteArray sent = sentKey(path);
        // The ids match exactly when the key was kept: for 500 the same id comes back (true ==
        // true), for 404 a new one does (false == false).
        EXPECT_EQ(requestIds().requestID(key).toUtf8() == sent, !c.released);
        requestIds().clear();
    }
}

TEST_F(FolderEndpoints, ServiceAnswersARepeatedDeletionKeyWithTheFirstResult)
{
    addFolder(QStringLiteral("f4"));
    // Taken before the deletion, which sends this same id and releases it on success; afterwards
    // it could no longer be looked up.
    const QString key = requestIds().requestID(QStringLiteral("folder:f4"));
    runTask(client().deleteFolder("f4"));
    // The same key again (a resend whose first answer was lost) is answered as the first was.
    APIRequest again;
    again.method = "DELETE";
    again.path = "/api/folders/f4";
    again.headers.append({"Idempotency-Key", key.toUtf8()});
    EXPECT_NO_THROW(runTask(client().sendRequest(again)));
    // With another key this is a new deletion of a folder that is gone, so it fails. That shows
    // the success above came from the repeated key.
    again.headers = {{"Idempotency-Key", "00000000-0000-4000-8000-000000000000"}};
    expectThrow<APIError>([&] { runTask(client().sendRequest(again)); });
}

TEST_F(FolderEndpoints, MovingIntoAFolderWhileOfflineQueuesTheNewestMoveOfTheItem)
{
    addItem(QStringLiteral("i/5"));
    addFolder(QStringLiteral("f5"));
    runTask(client().addItemToFolders("i/5", "f5"));
    const auto sent = lastRequest("POST", "/api/items/i%2F5/folders");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(bodyOf(*sent), (QJsonObject{{"folder_ids", QJsonArray{"f5"}}}));
    EXPECT_TRUE(queue().ops().isEmpty());

    // A refusal is thrown and queues nothing.
    service().faults().failNext("POST", "/api/items/i%2F5/folders", 403, QJsonObject{{"error", "forbidden"}});
    expectThrow<APIError>([&] { runTask(client().addItemToFolders("i/5", "f5")); });
    EXPECT_TRUE(queue().ops().isEmpty());

    goOffline();
    // Neither offline call throws: an unreachable service leads to a queued move, unlike the 403
    // above. f6 was never added to the service, which goes unnoticed as nothing reaches it.
    runTask(client().addItemToFolders("i/5", "f5"));
    runTask(client().addItemToFolders("i/5", "f6"));
    // Both moves share the key folder:i/5, made from the item and not the target, so the move to
    // f6 takes the place of the one to f5.
    ASSERT_EQ(queue().ops().size(), 1);
    const OpQueue::Op &op = queue().ops().front();
    EXPECT_EQ(op.kind, OpQueue::Kind::moveFolder);
    EXPECT_EQ(op.key, QStringLiteral("folder:i/5"));
    EXPECT_EQ(op.payload, (OpQueue::Payload{{"itemId", "i/5"}, {"folderId", "f6"}}));
}
