// The folders panel's counts and the whole library's count follow every write the service
// accepts that changes what the library or a folder holds, whichever way the write was sent.
#include "LibraryModelFixture.h"

#include "endpoints/EndpointRequests.h"
#include "endpoints/LineStream.h"
#include "endpoints/ServiceStreamRequest.h"

#include <QJsonDocument>

namespace quillary::test {
namespace {

// Gives nullopt when no loaded folder has this id, which lets a caller tell a folder that has not
// arrived yet from one that holds nothing.
std::optional<qint64> folderCount(const AppModel &model, const QString &folderId)
{
    for (const Folder &folder : model.library().folders()) {
        if (folder.id == folderId) {
            return folder.itemCount;
        }
    }
    return std::nullopt;
}

// Method and path are taken by value because a coroutine may outlive the temporaries it was called
// with. The client is held by reference and must live until the task ends.
QCoro::Task<void> sendStream(APIClient &api, QByteArray method, QString path)
{
    LineStreamRequest request;
    request.request = serviceRequest(api, serviceURL(api, path), true, false);
    request.method = std::move(method);
    request.payload = QByteArrayLiteral("{}");
    // Neither callback touches the model, so a count that changes after a stream was brought up to
    // date by the app's own code, not by this helper.
    request.onHead = [](const LineStreamHead &) { return LineStreamMode::body; };
    request.onLine = [](QByteArrayView) { return true; };
    co_await runLineStream(api, std::move(request));
}

TEST_F(LibraryModelTest, EveryAcceptedWriteThatChangesTheLibraryBringsItsCountsUpToDate)
{
    struct Case {
        const char *method;
        const char *path;
        // Sent as the app sends it: through the request pipeline or as a stream of its own.
        bool stream;
    };
    const Case cases[] = {
        {"POST", "/api/uploads/finalize", false},
        {"POST", "/api/uploads/finalize-document", false},
        {"POST", "/api/recordings/live/save", false},
        {"POST", "/api/kb/chat/research/run-1/save", true},
        {"POST", "/api/kb/chat/attachments/att-1/save", true},
        {"POST", "/api/kb/chat/save-sources", true},
        {"POST", "/api/bot/drafts/draft-1/save", true},
        {"POST", "/api/bot/actions/action-1/undo", true},
        {"POST", "/api/bot/runs/run-1/undo", true},
        {"POST", "/api/bot/turn", true},
        {"POST", "/api/bot/runs/run-1/respond", true},
        {"DELETE", "/api/folders/gone", false},
        {"DELETE", "/api/items/some-item", false},
        {"POST", "/api/items/some-item/restore", false},
    };
    // Starts from one item in one folder, so both counts are 1 and the expected value after each
    // write is 1 plus the writes so far.
    const QString folderId = addFolder(QStringLiteral("f-counted"), QStringLiteral("Counted"));
    addRow(QStringLiteral("first"), 10).folderIds = {folderId};
    reload();
    model().library().refreshFolders();
    // The folder list arrives asynchronously, so the starting counts can be read only after it is
    // there.
    ASSERT_TRUE(waitUntil([&] { return folderCount(model(), folderId).has_value(); }));
    ASSERT_EQ(model().library().totalItems(), 1);
    ASSERT_EQ(folderCount(model(), folderId), 1);

    int added = 0;
    for (const Case &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        // What the write did at the service: one more item, filed in the folder.
        ++added;
        // The row goes straight into the service, so the model can learn of it only by asking
        // again. Even the DELETE rows add an item: the test is about counts being fetched afresh,
        // not about which way they move.
        addRow(QStringLiteral("added-%1").arg(added), 0).folderIds = {folderId};
        // The reply is prepared before sending because paths such as "/api/folders/gone" name
        // things the test never creates.
        service().faults().respondNext(QString::fromLatin1(c.method), path,
                                       dev::HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}));
        if (c.stream) {
            runTask(sendStream(client(), c.method, path));
        } else {
            runTask(client().sendRequest(endpoints::request(c.method, path, {})));
        }
        // Polls because the new counts may arrive after the write itself has finished. An empty
        // count is unequal to any number, so it keeps waiting. After the third write both must be
        // 4, after the fourteenth 15. As the total is cumulative, a row that fails does not spoil
        // the next: one later refresh catches up on both.
        EXPECT_TRUE(waitUntil([&] {
            return folderCount(model(), folderId) == 1 + added && model().library().totalItems() == 1 + added;
        })) << c.method << " " << c.path << ": folder " << folderCount(model(), folderId).value_or(-1) << ", All "
            << model().library().totalItems().value_or(-1);
    }
}

} // namespace
} // namespace quillary::test
