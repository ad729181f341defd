/*
 * Exercises the list of an item's documents, which the client builds from the service's answer,
 * the local store's drafts and, offline, the cached answer. The tests put documents straight into
 * the service's state and drafts into the store, then fetch and compare ids and texts. What
 * decides between the texts is whether a draft is still pending, or was confirmed before or during
 * the request, so the order of saving, confirming and fetching matters in each test.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"

#include <future>

using namespace quillary;
using quillary::test::runTask;

namespace {

class OutputsEndpoint : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        store = localStore();
        addItem(QStringLiteral("item 1"));
        addDocument("d1", "summary", "service summary");
        addDocument("d2", "note", "service note");
    }

    // Writes into the service's state without a client call, so the local store learns of the
    // document only through a fetch.
    void addDocument(const QString &id, const QString &kind, const QString &markdown)
    {
        dev::DevDocument document;
        document.id = id;
        document.accountId = accountId();
        document.itemId = QStringLiteral("item 1");
        document.kind = kind;
        document.markdown = markdown;
        document.createdAt = document.editedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
        service().state().endpoints.documents.push_back(document);
    }

    // Returns a token for the saved draft. Passing it to markSent confirms that draft; without
    // that it stays pending.
    QString saveDraft(const QString &id, const QString &text)
    {
        return store->writeBlocking([&](Database &db) { return store->saveLocalDraft(db, id, text); });
    }
    void markSent(const QString &id, const QString &token)
    {
        store->writeBlocking([&](Database &db) { store->markDraftSent(db, id, token); });
    }
    // Replaces the item's whole set of stored documents, so one call must list all that are to
    // remain.
    void storeDocs(const QList<ItemNote> &notes)
    {
        store->writeBlocking([&](Database &db) { return store->replaceItemDocs(db, QStringLiteral("item 1"), notes); });
    }

    // A note without text is entered as an empty string, and a lookup of an unknown id gives an
    // empty string too, so compare ids when presence matters.
    static QMap<QString, QString> texts(const QList<ItemNote> &notes)
    {
        QMap<QString, QString> map;
        for (const ItemNote &note : notes) {
            map.insert(note.id, note.contentMd.value_or(QString()));
        }
        return map;
    }
    // Keeps the order of the list, which the tests check as well.
    static QStringList ids(const QList<ItemNote> &notes)
    {
        QStringList list;
        for (const ItemNote &note : notes) {
            list.append(note.id);
        }
        return list;
    }

    LibraryStore *store = nullptr;
};

} // namespace

TEST_F(OutputsEndpoint, RequestShapeAndRefusals)
{
    runTask(client().fetchItemOutputs("item 1", true));
    ASSERT_TRUE(lastRequest("GET", "/api/items/item%201/outputs").has_value());
    EXPECT_EQ(lastRequest("GET", "/api/items/item%201/outputs")->rawQuery, "all=1");
    const QList<ItemNote> notes = runTask(client().fetchItemOutputs("item 1", false));
    EXPECT_TRUE(lastRequest("GET", "/api/items/item%201/outputs")->rawQuery.isEmpty());
    // Without all, the summary d1 is left out and just the note remains.
    EXPECT_EQ(ids(notes), QStringList{"d2"});

    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().fetchItemOutputs("missing", true)); }).httpStatus(), 404);
    // A well-formed answer with its list under the wrong name must be a DecodeError, not an empty
    // list.
    service().faults().respondNext("GET", "/api/items/item%201/outputs", dev::HttpResponse::json(200, QJsonObject{{"items", QJsonArray{}}}));
    expectThrow<DecodeError>([&] { runTask(client().fetchItemOutputs("item 1", true)); });
}

TEST_F(OutputsEndpoint, TheItemsOwnTextIsNotListedAmongItsDocuments)
{
    // The source comes from its own route; listing it again would resend a long transcript with
    // every list of documents (and show it twice where the documents and the source are shown).
    addDocument("item 1:source", "source", "the item's whole text");
    EXPECT_EQ(ids(runTask(client().fetchItemOutputs("item 1", true))), (QStringList{"d1", "d2"}));
}

TEST_F(OutputsEndpoint, PendingLocalWorkIsMergedAndAFullListRefreshesTheStore)
{
    saveDraft("d1", "local summary");                     // pending: wins
    markSent("d2", saveDraft("d2", "confirmed note"));    // confirmed before the request: service text
    // n3 and s4 exist in the store alone. A draft is saved with no more than an id and a text, so
    // their kind and title have to come from these rows.
    storeDocs({ItemNote{"n3", "Mine", "my new note", "note", {}, {}, {}, {}},
               ItemNote{"s4", {}, "my summary", "summary", {}, {}, {}, {}}});
    saveDraft("n3", "my new note");
    saveDraft("s4", "my summary");

    const QList<ItemNote> notes = runTask(client().fetchItemOutputs("item 1", false));
    // The summary s4 is left out here although its draft is pending too.
    EXPECT_EQ(ids(notes), (QStringList{"d2", "n3"})) << "without all only local notes are added";

    const QList<ItemNote> all = runTask(client().fetchItemOutputs("item 1", true));
    // The service's documents come first and the local ones follow.
    EXPECT_EQ(ids(all), (QStringList{"d1", "d2", "n3", "s4"}));
    EXPECT_EQ(texts(all).value("d1"), QStringLiteral("local summary"));
    EXPECT_EQ(texts(all).value("d2"), QStringLiteral("service note"));
    const QList<ItemNote> stored = runTask(store->cachedOutputs("item 1"));
    // The full list has written the service's text over the draft confirmed earlier.
    EXPECT_EQ(texts(stored).value("d2"), QStringLiteral("service note"));
}

TEST_F(OutputsEndpoint, ADraftChangedDuringTheRequestShowsOnlineButNotFromTheCache)
{
    const QString first = saveDraft("d2", "edit one");
    // Confirmed before the fetch, so the draft doesn't hide the service's text, and the cache
    // receives "service note".
    markSent("d2", first);
    runTask(client().fetchItemOutputs("item 1", true)); // fills the cache

    // Holding the answer back leaves time to change the draft while the request is out.
    service().faults().delay("GET", "/api/items/item%201/outputs", 300, 1);
    auto fetching = client().fetchItemOutputs("item 1", true);
    // The first fetch is already in the log, so a count of two means the second has arrived. An
    // edit made before that would count as confirmed before the request and lose to the service's
    // text.
    ASSERT_TRUE(test::waitUntil([&] { return service().requestLog().matching("GET", "/api/items/item%201/outputs").size() == 2; }));
    // This draft is confirmed as well, but only after the request went out, so the answer may be
    // older than the edit and the edit wins.
    markSent("d2", saveDraft("d2", "edit two"));
    EXPECT_EQ(texts(runTask(std::move(fetching))).value("d2"), QStringLiteral("edit two"));

    // Offline the cached answer stands; only pending drafts replace its text.
    goOffline();
    // Confirmed and no longer pending, so the cached answer hides it in the offline list.
    markSent("d2", saveDraft("d2", "edit three"));
    const QList<ItemNote> offline = runTask(client().fetchItemOutputs("item 1", true));
    EXPECT_EQ(texts(offline).value("d2"), QStringLiteral("service note"));
    saveDraft("d1", "pending offline");
    EXPECT_EQ(texts(runTask(client().fetchItemOutputs("item 1", true))).value("d1"), QStringLiteral("pending offline"));
    const QList<ItemNote> stored = runTask(store->cachedOutputs("item 1"));
    // The store must keep "edit three": writing the older cached text back would lose the newer
    // edit.
    EXPECT_NE(texts(stored).value("d2"), QStringLiteral("service note")) << "offline answers are not written back";

    // A list never received for this URL is a not-connected error.
    const TransportError e = expectThrow<TransportError>([&] { runTask(client().fetchItemOutputs("item 1", false)); });
    // The request without all has a URL of its own, and this test never fetched it while online.
    EXPECT_EQ(e.code(), TransportError::Code::notConnectedToInternet);
}

// The client's owner may go while the store still reads for one of its calls (a page's load):
// the call then ends as cancelled and sends nothing, instead of resuming in a freed client.
TEST_F(OutputsEndpoint, AClientGoneWhileTheStoreReadsForItSendsNothing)
{
    BundleInfo bundle(QVariantMap{{BundleInfo::kBaseURL, service().baseUrl().toString()},
                                  {BundleInfo::kShortVersion, QStringLiteral("1.2.3")},
                                  {BundleInfo::kBuild, QStringLiteral("45")}});
    QNetworkAccessManager manager;
    // Held by a unique_ptr so that the test can destroy this client in the middle of a call while
    // the fixture's own client stays.
    auto owned = std::make_unique<APIClient>(&manager, nullptr, &m_bus, &bundle, &Clock::shared());
    EndpointServices services;
    // The store belongs to the fixture and so outlives this client, which is the situation being
    // tested.
    services.store = store;
    services.queue = &queue();
    owned->setEndpointServices(services);

    // The store's worker is held busy, so the call's own read waits behind it.
    std::promise<void> release;
    // A shared_future can be copied, so the lambda that blocks the store's worker holds its own.
    std::shared_future<void> released = release.get_future().share();
    QCoro::Task<int> holding = store->read([released](Database &) {
        released.wait();
        return 0;
    });
    QCoro::Task<QList<ItemNote>> fetching = owned->fetchItemOutputs(QStringLiteral("item 1"), true);
    // The client must go before the worker is released; the other way round its read could finish
    // while it still exists.
    owned.reset();
    release.set_value();
    ASSERT_TRUE(store->finishPendingWork(std::chrono::seconds(10)));
    // Finishing the store's work doesn't run the handlers waiting on this thread. They arrive as
    // posted events, and a resumed step may post another, hence several rounds.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
    }
    // Checked before runTask, so a call that never ends fails here instead of being waited for.
    ASSERT_TRUE(fetching.isReady());
    expectThrow<CancelledError>([&] { runTask(std::move(fetching)); });
    EXPECT_FALSE(lastRequest("GET", "/api/items/item%201/outputs").has_value());
    runTask(std::move(holding));
}
