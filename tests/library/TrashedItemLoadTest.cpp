/*
 * Checks the order in which loadTrashedItemDocs hands the sections of an item in Trash to its
 * callback: first what the store holds, then what the service's answers make of it. The fixture
 * gives the service and the store different texts for the same item, so each body tells which side
 * it came from. load() runs the task to its end and returns the states the callback received, and
 * the tests compare that whole history, not just the final state.
 */
#include "../app/LibraryModelFixture.h"

#include "library/TrashedItemDocs.h"
#include "store/Database.h"

namespace quillary::test {
namespace {

class TrashedItemLoadTest : public LibraryModelTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the rows, the service and the store used below belong
        // to that fixture.
        LibraryModelTest::SetUp();
        addRow("t", 1).sourceSnippet = QStringLiteral("served source");
        dev::DevDocument served;
        served.id = QStringLiteral("served-doc");
        served.accountId = accountId();
        served.itemId = QStringLiteral("t");
        served.kind = QStringLiteral("note");
        served.title = QStringLiteral("Served");
        served.markdown = QStringLiteral("served text");
        served.createdAt = served.editedAt = QStringLiteral("2026-01-02T00:00:00Z");
        service().state().endpoints.documents.push_back(served);

        resetCache();
        reload();
        // first() needs a list with a row in it, so the row is added and reload() has run before
        // the item is copied out.
        m_item = model().library().items().first();
    }

    // Each fetch of documents writes what it got to the store; every load starts from this cache.
    void resetCache()
    {
        ItemNote cached;
        cached.id = QStringLiteral("cached-doc");
        cached.kind = QStringLiteral("note");
        cached.title = QStringLiteral("Cached");
        cached.contentMd = QStringLiteral("cached text");
        store().writeBlocking([&](Database &db) {
            // The cached document has another id than the served one, so a load that merged the
            // two lists instead of replacing the old one would show both.
            store().replaceItemDocs(db, QStringLiteral("t"), {cached});
            store().saveSourceDoc(db, QStringLiteral("t"), QStringLiteral("cached source"));
        });
    }

    // "id=body" of the sections of every state the page went through.
    QList<QStringList> load(const std::function<bool()> &stillWanted = [] { return true; })
    {
        QList<QStringList> shown;
        // runTask comes back when the load has ended, so the callback may hold shown by reference.
        runTask(loadTrashedItemDocs(m_item, &store(), model().services().api, stillWanted,
                                    [&shown](const QList<TrashedItemDoc> &docs) {
                                        QStringList ids;
                                        for (const TrashedItemDoc &doc : docs) {
                                            ids.append(doc.id + QLatin1Char('=') + doc.body);
                                        }
                                        shown.append(ids);
                                    }));
        return shown;
    }

    LibraryItem m_item;
};

TEST_F(TrashedItemLoadTest, CachedSectionsFirstThenWhatTheServiceAnswered)
{
    const QStringList cached{"cached-doc=cached text", "source=cached source"};
    struct Case {
        const char *name;
        std::function<void(dev::DevService &)> faults;
        QList<QStringList> expected;
    };
    // An expected list has one entry for each call of the callback. When neither request is
    // answered there is no second call, so that case has one entry. When just the source is
    // answered the cached document goes away, while a refused source leaves the cached one beside
    // the served document.
    const std::vector<Case> cases{
        {"both answered", [](dev::DevService &) {},
         {cached, {"served-doc=served text", "source=served source"}}},
        // A source refused for the item in Trash; other failures fall back to the client's cache.
        {"documents only: the cached source stays", [](dev::DevService &s) {
             s.faults().failNext("GET", "/api/items/t/source", 409, QJsonObject{{"error", "item_in_trash"}});
         }, {cached, {"served-doc=served text", "source=cached source"}}},
        {"source only: no documents", [](dev::DevService &s) {
             s.faults().failNext("GET", "/api/items/t/outputs", 500, QJsonObject{{"error", "down"}});
         }, {cached, {"source=served source"}}},
        {"neither: the cached sections stay", [](dev::DevService &s) {
             s.faults().failNext("GET", "/api/items/t/outputs", 500, QJsonObject{{"error", "down"}});
             s.faults().failNext("GET", "/api/items/t/source", 409, QJsonObject{{"error", "item_in_trash"}});
         }, {cached}},
    };
    for (const Case &c : cases) {
        // Without this the second case would begin with the served texts that the first one
        // stored, and its first state would not match cached.
        resetCache();
        c.faults(service());
        EXPECT_EQ(load(), c.expected) << c.name;
    }
}

TEST_F(TrashedItemLoadTest, APageThatMovedOnAppliesNothingMore)
{
    int asked = 0;
    // Wanted while the cache is shown, not once the answers are in.
    const QList<QStringList> shown = load([&asked] { return ++asked == 1; });
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(requestCount("GET", "/api/items/t/source"), 0)
        << "a page gone during the first fetch sends no second one (its client may be gone too)";
}

} // namespace
} // namespace quillary::test
