/*
 * Checks the two library sync reads: the manifest, fetched in pages, and the items, fetched by id.
 * Some tests use the service's real answers and compare the logged raw query; the decoding test
 * replaces the answer through answerNext and looks at whether a DecodeError comes out. The last
 * test shows that the manifest leaves nothing in the response cache and that both reads throw once
 * the service is offline.
 */
#include "EndpointFixture.h"

#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/QuillaryError.h"

using namespace quillary;
using quillary::test::runTask;

namespace {

class SyncEndpoints : public test::EndpointTest {
protected:
    // Arms a 200 answer for a GET on this path. The path carries no query, so the answer fits
    // whatever cursor or ids the client sends.
    void answerNext(const QByteArray &path, const QJsonObject &answer)
    {
        service().faults().respondNext("GET", path, dev::HttpResponse::json(200, answer));
    }
};

} // namespace

TEST_F(SyncEndpoints, ManifestPagesThroughTheWholeLibrary)
{
    const SyncManifestPage first = runTask(client().fetchSyncManifestPage(std::nullopt));
    EXPECT_EQ(lastRequest("GET", "/api/library/sync/manifest")->rawQuery, "limit=1000");
    EXPECT_FALSE(first.items.isEmpty());
    EXPECT_FALSE(first.nextAfter.has_value()) << "the demo library fits one page";

    // A cursor is percent-encoded, so the space in "a b" becomes %20. An empty cursor still sends
    // "after=", which keeps it distinct from nullopt, where the parameter is left out.
    runTask(client().fetchSyncManifestPage(QString("a b")));
    EXPECT_EQ(lastRequest("GET", "/api/library/sync/manifest")->rawQuery, "limit=1000&after=a%20b");
    runTask(client().fetchSyncManifestPage(QString("")));
    EXPECT_EQ(lastRequest("GET", "/api/library/sync/manifest")->rawQuery, "limit=1000&after=");

    // A changed document changes the item's fingerprint.
    const QString id = first.items.front().id;
    service().state().endpoints.documents.push_back({"doc", accountId(), id, "note", {}, "text", 1, "", ""});
    // The document was added to the first item, so its fingerprint must differ while the entries
    // from index 1 on stay equal.
    const SyncManifestPage again = runTask(client().fetchSyncManifestPage(std::nullopt));
    EXPECT_NE(again.items.front().fingerprint, first.items.front().fingerprint);
    EXPECT_EQ(again.items.mid(1), first.items.mid(1));
}

TEST_F(SyncEndpoints, ItemsAreAskedForInOneQueryValue)
{
    // The snippet set here comes back as the source transcript. s2 gets none, and its source must
    // then be absent rather than empty.
    addItem(QStringLiteral("s1"), QStringLiteral("One")).sourceSnippet = QStringLiteral("spoken words");
    addItem(QStringLiteral("s2"), QStringLiteral("Two"));
    // The ids are asked for in another order than the items were added, and the answer follows the
    // request: s2 is items[0], s1 is items[1], and the unknown id lands in missing.
    const SyncItemsResponse answer = runTask(client().fetchSyncItems({"s2", "gone", "s1"}));
    EXPECT_EQ(lastRequest("GET", "/api/library/sync/items")->rawQuery, "ids=s2,gone,s1");
    ASSERT_EQ(answer.items.size(), 2);
    EXPECT_EQ(answer.items[0].row.title, QStringLiteral("Two"));
    EXPECT_FALSE(answer.items[0].source.has_value());
    ASSERT_TRUE(answer.items[1].source.has_value());
    EXPECT_EQ(answer.items[1].source->transcript, QStringLiteral("spoken words"));
    EXPECT_EQ(answer.missing, QStringList{"gone"});

    // An empty list still makes a request, with an empty ids value.
    runTask(client().fetchSyncItems({}));
    EXPECT_EQ(lastRequest("GET", "/api/library/sync/items")->rawQuery, "ids=");
}

TEST_F(SyncEndpoints, StrictDecoding)
{
    // The row comes from the service's own wire form, so a case that fails does so because of the
    // field it leaves out and not because of the row.
    const QJsonObject row = service().state().items.front().toWire(std::nullopt);
    const QJsonObject goodItem{{"id", "x"}, {"row", row}, {"outputs", QJsonArray{}}, {"source", QJsonObject{}}};
    struct Case {
        const char *name;
        QByteArray path;
        QJsonObject answer;
        bool fails;
    };
    // The first case shows that a null nextAfter counts as no further page. The fourth shows that
    // an empty source object is accepted, while the last fails because one transcript block has
    // text but no start.
    const Case cases[] = {
        {"manifest, null next", "/api/library/sync/manifest", QJsonObject{{"items", QJsonArray{}}, {"nextAfter", QJsonValue::Null}}, false},
        {"manifest without items", "/api/library/sync/manifest", QJsonObject{{"next_after", "x"}}, true},
        {"manifest entry without fingerprint", "/api/library/sync/manifest", QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "x"}}}}}, true},
        {"items, empty source", "/api/library/sync/items",
         QJsonObject{{"items", QJsonArray{goodItem}}, {"deferred", QJsonArray{}}, {"missing", QJsonArray{}}}, false},
        {"items without missing", "/api/library/sync/items", QJsonObject{{"items", QJsonArray{}}, {"deferred", QJsonArray{}}}, true},
        {"block without start", "/api/library/sync/items",
         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "x"}, {"row", row}, {"outputs", QJsonArray{}},
                                                      {"source", QJsonObject{{"transcript_blocks", QJsonArray{QJsonObject{{"text", "t"}}}}}}}}},
                     {"deferred", QJsonArray{}}, {"missing", QJsonArray{}}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerNext(c.path, c.answer);
        // Only DecodeError sets this flag. Another exception type leaves the loop and fails the
        // test instead of passing as an expected failure.
        bool threw = false;
        try {
            if (c.path.endsWith("manifest")) {
                const SyncManifestPage page = runTask(client().fetchSyncManifestPage(std::nullopt));
                EXPECT_FALSE(page.nextAfter.has_value());
            } else {
                const SyncItemsResponse items = runTask(client().fetchSyncItems({"x"}));
                // The source must be present and equal to a default one; an absent source would
                // not compare equal. The ids sent do not matter, as the answer is already fixed.
                EXPECT_EQ(items.items.value(0).source, SyncItemsResponse::Source{});
            }
        } catch (const DecodeError &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.fails);
    }
}

TEST_F(SyncEndpoints, NeverCachedAndFailingOffline)
{
    runTask(client().fetchSyncManifestPage(std::nullopt));
    // This has to be the same URL as the first page request, limit included, or the cache lookup
    // would ask for a key that was not in use.
    const QUrl url = *client().buildURL("/api/library/sync/manifest", {{"limit", "1000"}});
    EXPECT_FALSE(ResponseCache::read(ResponseCache::keyForGet(url.toString(QUrl::FullyEncoded))).has_value());
    goOffline();
    expectThrow<TransportError>([&] { runTask(client().fetchSyncManifestPage(std::nullopt)); });
    expectThrow<TransportError>([&] { runTask(client().fetchSyncItems({"a"})); });
    EXPECT_TRUE(client().isOffline());
}
