/*
 * Exercises the library's read calls: list pages, Trash, single items and the cached first page.
 * The first test looks at nothing but the request sent, the second at decoding, and the last two
 * at the response cache, which is filled by ordinary online fetches and then read offline or
 * through cachedLibraryPage. Those cache checks depend on which fetches ran before them.
 */
#include "EndpointFixture.h"

#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class LibraryEndpoints : public test::EndpointTest {
protected:
    // For tests that care about the request alone: the service may refuse a made-up cursor, so any
    // QuillaryError is dropped. Other exceptions still fail the test.
    template <typename T>
    void sendIgnoringAnswer(QCoro::Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (const QuillaryError &) {
        }
    }

    // Needs at least one folder in the service's state, since front() on an empty list is
    // undefined.
    QString firstFolderId() { return service().state().folders.front().id; }
};

} // namespace

TEST_F(LibraryEndpoints, ListRequestsCarryTheirQueryItemsInOrder)
{
    const QString folder = firstFolderId();
    struct Case {
        const char *name;
        std::function<QCoro::Task<LibraryPage>(APIClient &)> call;
        QByteArray query;
    };
    // The order is fixed as sort, cursor, q, folder. An empty cursor is still sent as "cursor=",
    // while an empty search text is left out. "C++ & co" becomes C%2B%2B%20%26%20co, because a
    // bare plus could be read as a space and a bare ampersand would start a new item.
    const std::vector<Case> cases{
        {"first page", [](APIClient &c) { return c.fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, "activity"); }, "sort=activity"},
        {"folder", [folder](APIClient &c) { return c.fetchLibraryPage(std::nullopt, std::nullopt, folder, "activity"); },
         "sort=activity&folder=" + folder.toUtf8()},
        {"empty cursor and empty query", [](APIClient &c) { return c.fetchLibraryPage(QString(""), QString(""), std::nullopt, "created"); },
         "sort=created&cursor="},
        {"search", [](APIClient &c) { return c.fetchLibraryPage(std::nullopt, QString("C++ & co"), std::nullopt, "activity"); },
         "sort=activity&q=C%2B%2B%20%26%20co"},
        {"all four", [folder](APIClient &c) { return c.fetchLibraryPage(QString("b2s6MjA"), QString("x"), folder, "activity"); },
         "sort=activity&cursor=b2s6MjA&q=x&folder=" + folder.toUtf8()},
        {"trash", [](APIClient &c) { return c.fetchTrashPage(std::nullopt); }, "trash=1"},
        {"trash page two", [](APIClient &c) { return c.fetchTrashPage(QString("b2s6MjA")); }, "trash=1&cursor=b2s6MjA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sendIgnoringAnswer(c.call(client()));
        const auto sent = lastRequest("GET", "/api/library/items");
        ASSERT_TRUE(sent.has_value());
        // The log isn't cleared between cases, but no two rows expect the same query, so a call
        // that sent nothing would show the previous row's query and fail.
        EXPECT_EQ(sent->rawQuery, c.query);
        EXPECT_TRUE(sent->body.isEmpty());
        EXPECT_FALSE(sent->header("Idempotency-Key").has_value());
    }
}

TEST_F(LibraryEndpoints, PagesDecodeTheServiceAnswer)
{
    const LibraryPage page = runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, "activity"));
    EXPECT_FALSE(page.rows.isEmpty());
    // A library page carries a pinned list, whereas a Trash page has none at all, which is
    // different from an empty one.
    ASSERT_TRUE(page.pinned.has_value());
    EXPECT_EQ(page.pinned->size(), 1);
    const LibraryPage trash = runTask(client().fetchTrashPage(std::nullopt));
    ASSERT_EQ(trash.rows.size(), 1);
    EXPECT_FALSE(trash.pinned.has_value());

    // A number where the row list belongs must be a DecodeError and not an empty page.
    service().faults().respondNext("GET", "/api/library/items", dev::HttpResponse::json(200, QJsonObject{{"rows", 3}}));
    expectThrow<DecodeError>([&] { runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, "activity")); });
}

TEST_F(LibraryEndpoints, FetchItemEncodesTheIdAsOneSegmentAndFallsBackToItsCacheEntry)
{
    // Unescaped, the slash would split the path, the question mark would start a query and the
    // space would be invalid, so all three must be percent-encoded.
    addItem(QStringLiteral("a/b?c d"), QStringLiteral("Odd id"));
    const LibraryItem item = runTask(client().fetchItem(QStringLiteral("a/b?c d")));
    EXPECT_EQ(item.userItemId, QStringLiteral("a/b?c d"));
    EXPECT_EQ(item.title, QStringLiteral("Odd id"));
    const auto sent = lastRequest("GET", "/api/items/a%2Fb%3Fc%20d");
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->rawQuery.isEmpty());

    // A 404 from a reachable service is passed on as an error.
    const APIError missing = expectThrow<APIError>([&] { runTask(client().fetchItem(QStringLiteral("nope"))); });
    EXPECT_EQ(missing.httpStatus(), 404);

    goOffline();
    // The answer now comes from the cache entry that the online fetch above left; an id never
    // fetched has none, so its transport error comes through.
    EXPECT_EQ(runTask(client().fetchItem(QStringLiteral("a/b?c d"))).title, QStringLiteral("Odd id"));
    expectThrow<TransportError>([&] { runTask(client().fetchItem(QStringLiteral("never-fetched"))); });
}

TEST_F(LibraryEndpoints, CachedFirstPageIsTheLastUnsearchedFirstPageOfThatSortAndFolder)
{
    const QString folder = firstFolderId();
    EXPECT_FALSE(client().cachedLibraryPage(std::nullopt, "activity").has_value()) << "nothing cached yet";

    const LibraryPage whole = runTask(client().fetchLibraryPage(std::nullopt, std::nullopt, std::nullopt, "activity"));
    // An empty search text counts as no search, so this page is stored where cachedLibraryPage
    // looks for the folder.
    const LibraryPage inFolder = runTask(client().fetchLibraryPage(std::nullopt, QString(""), folder, "activity"));
    // A search and a Trash page are stored under keys of their own.
    runTask(client().fetchLibraryPage(std::nullopt, QString("Writing"), std::nullopt, "activity"));
    runTask(client().fetchTrashPage(std::nullopt));

    const auto cached = client().cachedLibraryPage(std::nullopt, "activity");
    ASSERT_TRUE(cached.has_value());
    // The search and the Trash page fetched in between must not have replaced this entry.
    EXPECT_EQ(cached->rows.size(), whole.rows.size());
    const auto cachedFolder = client().cachedLibraryPage(folder, "activity");
    ASSERT_TRUE(cachedFolder.has_value());
    EXPECT_EQ(cachedFolder->rows.size(), inFolder.rows.size());
    // The sort is part of the key, and no page sorted by "created" was fetched.
    EXPECT_FALSE(client().cachedLibraryPage(std::nullopt, "created").has_value());

    // An entry that is no page reads as nothing.
    const QUrl url = *client().buildURL("/api/library/items", {{"sort", "activity"}});
    // The key is built from the fully encoded URL with the same query the client sends, so this
    // overwrites the good entry. With another key the valid page would still be found and the last
    // check would fail.
    ResponseCache::write(ResponseCache::keyForGet(url.toString(QUrl::FullyEncoded)), "{\"rows\": \"x\"}");
    EXPECT_FALSE(client().cachedLibraryPage(std::nullopt, "activity").has_value());
}
