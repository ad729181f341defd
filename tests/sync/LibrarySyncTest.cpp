/*
 * Runs a library sync against the development service and checks what it asks for, what it stores
 * and how a run ends. The fixture builds one device: a store in a temporary folder, an operation
 * queue on top of it, a Trash record, and a sync that is handed all three. A test shapes the
 * service's items or arms faults, runs the sync, then compares the service's request log with the
 * rows in the store. A full run reads the manifest, fetches items whose fingerprint differs,
 * prunes what is no longer listed and ends with the media pass. The service outlives the device,
 * so a test can swap in an empty device and keep the items.
 */
#include "sync/LibrarySync.h"

#include "endpoints/EndpointFixture.h"

#include "store/Database.h"
#include "store/FileError.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "store/Statement.h"

#include "api/LibraryItemDisplay.h"
#include "platform/Diagnostics.h"
#include "support/RecordingDiagnostics.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>

using namespace quillary;
using quillary::test::runTask;
using quillary::test::waitUntil;

namespace {

constexpr const char *kManifestPath = "/api/library/sync/manifest";
constexpr const char *kItemsPath = "/api/library/sync/items";

// A library sync against the development service, with its own store, queue, Trash record and
// virtual clock. The demo library is emptied so every test says what the service lists.
class LibrarySyncTest : public test::EndpointTest {
public:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before the service is used.
        EndpointTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        service().state().items.clear();
        service().state().endpoints.documents.clear();
        freshDevice();
    }

    void TearDown() override
    {
        // Users go before what they use: the sync points at the queue and the Trash record, the
        // Trash record calls back into the queue, and the queue holds a raw pointer to the store.
        // The base class comes last because the sync's client belongs to it.
        sync.reset();
        trash.reset();
        queue.reset();
        store.reset();
        EndpointTest::TearDown();
    }

    // A new empty store, queue and sync, as on another device.
    void freshDevice()
    {
        // Same order as TearDown, and all of it before dir is replaced: assigning dir deletes the
        // old folder, which still holds the old store's files.
        sync.reset();
        trash.reset();
        queue.reset();
        store.reset();
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        store = LibraryStore::open(dir->path());
        ASSERT_NE(store, nullptr);
        queue = std::make_unique<OpQueue>(dir->filePath("ops.json"));
        queue->setStore(store.get());
        // The lambda looks the queue up through the fixture at each call, so the record must not
        // be used once queue is reset.
        trash = std::make_unique<ItemTrash>([this]() -> OpQueue & { return *queue; });
        LibrarySync::Services services;
        services.client = &client();
        // A getter rather than a pointer, because a device may have no store; the guard test
        // passes one that returns null.
        services.store = [this] { return store.get(); };
        services.queue = queue.get();
        services.trash = trash.get();
        services.clock = &clock;
        sync = std::make_unique<LibrarySync>(services);
        // Request counts in the tests are per device. The clock is not reset here, but the new
        // sync has no last run to wait for.
        service().requestLog().clear();
    }

    // Items "item-0001" ... on the service.
    void seed(int count, int first = 1)
    {
        // Four digits with leading zeros make text order equal number order, so item-0999 comes
        // before item-1000. The manifest's "after" cursor in the paging test relies on that.
        for (int i = first; i < first + count; ++i) {
            const QString id = QStringLiteral("item-%1").arg(i, 4, 10, QLatin1Char('0'));
            // The snippet is what the sync later stores as the body of the document "<id>:source".
            addItem(id, QStringLiteral("Title ") + id).sourceSnippet = QStringLiteral("Words of ") + id;
        }
    }

    // Forced by default, so that two runs in a row without moving the clock are not held back by
    // the 120 second wait.
    void runSync(bool force = true) { runTask(sync->run(force), 60000); }

    // Item id to fingerprint. An id with no value is a row that is still stored but whose
    // fingerprint was cleared, as for a trashed copy; an absent id means there is no synced row at
    // all.
    QHash<QString, std::optional<QString>> stored() { return runTask(store->syncedFingerprints()); }

    QList<dev::LoggedRequest> requests(const char *path) { return service().requestLog().matching("GET", path); }

    // The ids of each items request, in order.
    QList<QStringList> itemRequests()
    {
        QList<QStringList> result;
        for (const dev::LoggedRequest &request : requests(kItemsPath)) {
            // Decoded before the split, since the commas between ids may be percent-encoded.
            // "ids=a,b" becomes {a, b}; the fixed cut of four characters needs ids to be the first
            // and only parameter.
            QString query = QUrl::fromPercentEncoding(request.rawQuery);
            query.remove(0, 4); // "ids="
            result.append(query.split(QLatin1Char(',')));
        }
        return result;
    }

    // Starts a run whose answers on path come late, waits until the first such request reached
    // the service, and lets the test act while that answer is on its way.
    template <typename Act>
    void interruptFirstRequest(const char *path, Act act)
    {
        service().faults().delay("GET", QString::fromLatin1(path), 150, dev::FaultInjector::Always,
                                 dev::FaultInjector::PathMatch::Prefix);
        // A QCoro task starts at the call and runs to its first suspension. The wait below then
        // turns the event loop until the request is logged, and runTask later takes the same run
        // to its end.
        QCoro::Task<void> running = sync->run(true);
        ASSERT_TRUE(waitUntil([this, path] { return !requests(path).isEmpty(); }, 10000));
        act();
        runTask(std::move(running), 60000);
        // Also removes faults that act armed and the run did not use up, so a following run meets
        // a healthy service.
        service().faults().clear();
    }

    template <typename Act>
    void interruptFirstItemsRequest(Act act)
    {
        interruptFirstRequest(kItemsPath, act);
    }

    qint64 scalar(const QString &sql)
    {
        // -1 stands for "no row", which keeps it apart from a count of 0.
        return store->readBlocking([sql](Database &db) {
            Statement st = db.prepareUncached(sql);
            return st.step() ? st.int64(0) : qint64(-1);
        });
    }

    // A synced copy of an item that the service may no longer list, with an optional unsent
    // draft of one of its documents.
    void storeSynced(const QString &id, const std::optional<QString> &unsentText = std::nullopt)
    {
        LibraryItem row;
        row.userItemId = id;
        row.contentId = id;
        row.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        row.title = QStringLiteral("Stored ") + id;
        row.url = QStringLiteral("https://example.com/") + id;
        row.platform = QStringLiteral("web");
        ItemNote doc;
        doc.id = id + QStringLiteral("-doc");
        doc.title = QStringLiteral("Doc");
        doc.contentMd = QStringLiteral("server text");
        doc.kind = QStringLiteral("note");
        doc.revision = 1;
        LibraryStore *s = store.get();
        s->writeBlocking([s, id, row, doc, unsentText](Database &db) {
            // The made-up fingerprint makes the copy count as changed if the service does list the
            // item, so a run fetches it again.
            s->writeSyncedItem(db, std::nullopt, id, {doc}, std::nullopt, 0, std::nullopt, LibraryStore::encodeItem(row),
                               QStringLiteral("old-fingerprint"));
            // The draft hangs on the document written just above, so the order matters. It is what
            // makes hasPendingLocalChanges true for the item and sends the prune to the service
            // before it removes anything.
            if (unsentText) {
                s->saveLocalDraft(db, doc.id, *unsentText);
            }
        });
    }

    ManualClock clock;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<OpQueue> queue;
    std::unique_ptr<ItemTrash> trash;
    std::unique_ptr<LibrarySync> sync;
};

// The cases sit around the page limit: 999 and 1000 items fit one page, 1001 need a second. The
// case of exactly 1000 shows that a full page alone does not cause another request.
TEST_F(LibrarySyncTest, PagesTheManifestByThousandsAndFetchesChangedItemsInBatchesOf25)
{
    struct Case {
        int items;
        int manifestPages;
    };
    const std::vector<Case> cases{{999, 1}, {1000, 1}, {1001, 2}};
    int seeded = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items);
        // Only the difference is added, because the service keeps its items between cases: 999
        // from item-0001, then item-1000, then item-1001.
        seed(c.items - seeded, seeded + 1);
        seeded = c.items;
        freshDevice();

        runSync();

        const auto pages = requests(kManifestPath);
        ASSERT_EQ(pages.size(), c.manifestPages);
        EXPECT_EQ(pages[0].rawQuery, "limit=1000");
        if (c.manifestPages == 2) {
            EXPECT_EQ(pages[1].rawQuery, "limit=1000&after=item-1000");
        }
        const QList<QStringList> batches = itemRequests();
        // Rounded up: 999 and 1000 items give 40 batches, 1001 give 41, the last holding a single
        // id.
        EXPECT_EQ(batches.size(), (c.items + 24) / 25);
        QSet<QString> asked;
        for (const QStringList &batch : batches) {
            EXPECT_LE(batch.size(), 25);
            for (const QString &id : batch) {
                EXPECT_FALSE(asked.contains(id)) << id.toStdString() << " asked twice";
                asked.insert(id);
            }
        }
        EXPECT_EQ(asked.size(), c.items);
        const auto fingerprints = stored();
        EXPECT_EQ(fingerprints.size(), c.items);
        EXPECT_TRUE(std::all_of(fingerprints.cbegin(), fingerprints.cend(), [](const auto &fp) { return fp.has_value(); }));
        EXPECT_TRUE(sync->textOnDevice());
        EXPECT_FALSE(sync->syncing());
    }
    // The source text came along, and a run with nothing changed fetches nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE id = 'item-0500:source' AND body = 'Words of item-0500'"), 1);
    service().requestLog().clear();
    // Each stored fingerprint now equals the listed one, so the manifest alone settles the run.
    runSync();
    EXPECT_TRUE(itemRequests().isEmpty());
}

TEST_F(LibrarySyncTest, OnlyChangedItemsAreFetchedAgain)
{
    seed(30);
    runSync();
    // Two kinds of change: a field of the item itself, and a document added to an item that is
    // otherwise untouched. Both must alter the fingerprint in the manifest, or the second item
    // would be missed.
    service().state().findItem(accountId(), "item-0007")->title = QStringLiteral("Renamed");
    service().state().endpoints.documents.push_back({"d1", accountId(), "item-0012", "note", {}, "new note", 1, "", ""});
    service().requestLog().clear();

    runSync();

    const QList<QStringList> batches = itemRequests();
    ASSERT_EQ(batches.size(), 1);
    // Compared as sets, since the order within a batch is not part of what is tested.
    EXPECT_EQ(QSet<QString>(batches[0].cbegin(), batches[0].cend()), (QSet<QString>{"item-0007", "item-0012"}));
    const auto rows = runTask(store->syncedItems({"item-0007"}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].title, QStringLiteral("Renamed"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE id = 'd1' AND body = 'new note'"), 1);
}

TEST_F(LibrarySyncTest, DeferredItemsAreFetchedOneByOne)
{
    seed(25);
    // The first answer carries 10 items and defers the other 15, in this order.
    QJsonArray answered;
    QJsonArray deferred;
    for (int i = 1; i <= 25; ++i) {
        const QString id = QStringLiteral("item-%1").arg(i, 4, 10, QLatin1Char('0'));
        if (i <= 10) {
            const dev::DevItem *item = service().state().findItem(accountId(), id);
            answered.append(QJsonObject{{"id", id}, {"row", item->toWire(std::nullopt)}, {"outputs", QJsonArray()}});
        } else {
            // Prepending reverses the ids, item-0025 first and item-0011 last. Only so can the
            // check below tell the order of the answer from the order of the ids.
            deferred.prepend(id);
        }
    }
    service().faults().respondNext(
        "GET", QString::fromLatin1(kItemsPath),
        dev::HttpResponse::json(200, QJsonObject{{"items", answered}, {"deferred", deferred}, {"missing", QJsonArray()}}), 1,
        dev::FaultInjector::PathMatch::Prefix);

    runSync();

    const QList<QStringList> batches = itemRequests();
    // One batch of 25 and then 15 requests of one id each. The prepared answer serves a single
    // request, so the 15 reach the service's own handler.
    ASSERT_EQ(batches.size(), 16);
    EXPECT_EQ(batches[0].size(), 25);
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(batches[i], QStringList{deferred.at(i - 1).toString()});
    }
    const auto fingerprints = stored();
    EXPECT_EQ(fingerprints.size(), 25);
    EXPECT_TRUE(std::all_of(fingerprints.cbegin(), fingerprints.cend(), [](const auto &fp) { return fp.has_value(); }));
    EXPECT_TRUE(sync->textOnDevice());
}

// The 404 is armed for one request only, so a second request would succeed. A request count that
// stays at 1 therefore proves that the run did not ask, not that it failed again.
TEST_F(LibrarySyncTest, AManifestAnswered404TurnsSyncOffForTheProcess)
{
    seed(3);
    service().faults().failNext("GET", QString::fromLatin1(kManifestPath), 404, {{"error", "not_found"}}, 1,
                                dev::FaultInjector::PathMatch::Prefix);
    runSync();
    EXPECT_TRUE(sync->unavailable());
    EXPECT_FALSE(sync->syncing());

    runSync(true);
    EXPECT_EQ(requests(kManifestPath).size(), 1) << "a forced run does nothing either";
    EXPECT_TRUE(stored().isEmpty());
}

// Unlike a 404, a 500 leaves sync available: the next run asks again and stores all three items.
// Until a run gets through, textOnDevice stays false.
TEST_F(LibrarySyncTest, OtherManifestFailuresEndTheRunQuietly)
{
    seed(3);
    service().faults().failNext("GET", QString::fromLatin1(kManifestPath), 500, {{"error", "boom"}}, 1,
                                dev::FaultInjector::PathMatch::Prefix);
    runSync();
    EXPECT_FALSE(sync->unavailable());
    EXPECT_FALSE(sync->syncing());
    EXPECT_FALSE(sync->textOnDevice());
    runSync();
    EXPECT_EQ(stored().size(), 3);
}

// In seconds of the clock, the first run spans 0 to 100, the second starts at 120 and ends at 220,
// and the forced one spans 221 to 321. The last step comes only 100 s after the forced start, so
// it is skipped: a forced run restarts the wait too.
TEST_F(LibrarySyncTest, UnforcedRunsWait120SecondsFromTheStartOfTheLastRun)
{
    seed(2);
    // The run itself takes 100 s of the clock: the wait counts from its start.
    sync->setMediaDownloads([this]() -> QCoro::Task<void> {
        clock.advance(100 * 1000);
        co_return;
    });
    runSync(false);
    ASSERT_EQ(requests(kManifestPath).size(), 1);
    const QDateTime started = *sync->lastRun();
    EXPECT_EQ(started.msecsTo(clock.now()), 100 * 1000);

    struct Step {
        qint64 advanceMs;
        bool force;
        int manifestRequests;
    };
    const std::vector<Step> steps{
        {19 * 1000, false, 1},  // 119 s after the start
        {999, false, 1},        // 119.999 s
        {1, false, 2},          // 120 s: runs (and takes 100 s again)
        {1000, true, 3},        // forced, 1 s after that run ended
        {0, false, 3},          // unforced right after a forced run
    };
    for (const Step &step : steps) {
        clock.advance(step.advanceMs);
        runSync(step.force);
        EXPECT_EQ(requests(kManifestPath).size(), step.manifestRequests) << step.advanceMs << " " << step.force;
    }
}

// Three guards are tried: a suspended queue, no store and no session cookie. Leaving lastRun alone
// matters because a skipped run would otherwise hold back the next unforced one for 120 seconds.
TEST_F(LibrarySyncTest, GuardsSkipTheRunWithoutTouchingLastRun)
{
    seed(2);
    queue->suspend();
    runSync();
    EXPECT_FALSE(sync->lastRun().has_value());
    queue->resume();

    LibrarySync::Services services;
    services.client = &client();
    services.store = [] { return static_cast<LibraryStore *>(nullptr); };
    services.queue = queue.get();
    services.trash = trash.get();
    services.clock = &clock;
    LibrarySync withoutStore(services);
    runTask(withoutStore.run(true));
    EXPECT_FALSE(withoutStore.lastRun().has_value());

    services.store = [this] { return store.get(); };
    // The fixture leaves this callback unset and its runs go ahead, so signing out has to be
    // spelled out here.
    services.hasSessionCookie = [] { return false; };
    LibrarySync signedOut(services);
    runTask(signedOut.run(true));
    EXPECT_FALSE(signedOut.lastRun().has_value());
    EXPECT_TRUE(requests(kManifestPath).isEmpty());
}

TEST_F(LibrarySyncTest, AWipeOrAnEndedSessionMidRunWritesNothingMore)
{
    struct Case {
        const char *name;
        std::function<void(LibrarySyncTest &)> act;
        int itemRequests;
        bool textOnDevice;
    };
    const std::vector<Case> cases{
        // The store declines every write after the wipe; the run itself goes on.
        {"wipe", [](LibrarySyncTest &t) { runTask(t.store->wipe()); }, 2, true},
        // The session check after the answer stops the run before it writes.
        {"suspend", [](LibrarySyncTest &t) { t.queue->suspend(); }, 1, false},
        {"reset", [](LibrarySyncTest &t) { t.queue->reset(); }, 1, false},
    };
    // Thirty items make two batches, 25 and 5. The request count thus tells a run that went on (2)
    // from one that stopped after the first answer (1).
    seed(30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDevice();
        interruptFirstItemsRequest([&] { c.act(*this); });
        EXPECT_TRUE(stored().isEmpty());
        // Checked besides the fingerprints, since text could be left behind without a synced row
        // pointing to it.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
        EXPECT_EQ(itemRequests().size(), c.itemRequests);
        EXPECT_EQ(sync->textOnDevice(), c.textOnDevice);
        EXPECT_FALSE(sync->syncing());
    }
}

// An answer is decoded and made into the store's rows on the thread pool. A sign-out or a wipe
// that comes while that work is under way, after the answer arrived, still stops every write:
// the session is checked when the rows come back, and the store declines a wiped generation.
TEST_F(LibrarySyncTest, ASignOutWhileAnAnswerIsDecodedOffTheMainThreadWritesNothing)
{
    struct Case {
        const char *name;
        std::function<void(LibrarySyncTest &)> act;
        int itemRequests;
    };
    const std::vector<Case> cases{
        {"reset", [](LibrarySyncTest &t) { t.queue->reset(); }, 1},
        {"suspend", [](LibrarySyncTest &t) { t.queue->suspend(); }, 1},
        {"wipe", [](LibrarySyncTest &t) { runTask(t.store->wipe()); }, 2},
    };
    seed(30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDevice();
        bool answered = false;
        // The act begins when the service has logged the request, which is before the answer is
        // back. Only the network manager's signal shows that the answer has arrived.
        const QMetaObject::Connection watching =
            QObject::connect(&networkManager(), &QNetworkAccessManager::finished, [&answered](QNetworkReply *reply) {
                answered = answered || reply->url().path() == QLatin1String(kItemsPath);
            });
        // Every thread of the pool is taken until the act is done: the first answer's decode
        // waits behind them.
        QSemaphore release;
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        std::atomic<int> started{0};
        // The answer is held back for a moment, which gives the blockers time to take every thread
        // before the decode is handed to the pool.
        interruptFirstItemsRequest([&] {
            for (int i = 0; i < threads; ++i) {
                QThreadPool::globalInstance()->start([&release, &started] {
                    ++started;
                    release.acquire();
                });
            }
            // Both conditions are needed: the answer is in, and each blocker is running rather
            // than waiting in the pool's own queue.
            const bool decoding = waitUntil([&] { return answered && started == threads; }, 10000);
            if (decoding) {
                c.act(*this);
            }
            // Released whether or not the act ran. Otherwise the decode would stay behind the
            // blockers and the run would not finish.
            release.release(threads);
            EXPECT_TRUE(decoding) << "the first answer never arrived";
        });
        // The slot and the blockers refer to locals of this loop pass, so the slot is disconnected
        // and the pool drained before they go out of scope.
        QObject::disconnect(watching);
        QThreadPool::globalInstance()->waitForDone(10000);
        EXPECT_TRUE(stored().isEmpty());
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
        EXPECT_EQ(itemRequests().size(), c.itemRequests);
        EXPECT_FALSE(sync->syncing());
    }
}

// Sixty items make batches of 25, 25 and 10. The first is written, the second is dropped, and the
// run ends there without a prune: 25 items plus "stale" are 26 rows.
TEST_F(LibrarySyncTest, ADroppedConnectionMidRunKeepsWhatWasWrittenAndTheNextRunFinishes)
{
    seed(60);
    storeSynced("stale");
    // The first request has already reached the service when the drops are armed, so they hit the
    // second batch.
    interruptFirstItemsRequest([this] {
        // Dropped again when the network layer sends the request once more on a new connection.
        service().faults().dropNext("GET", QString::fromLatin1(kItemsPath), 3, dev::FaultInjector::PathMatch::Prefix);
    });
    EXPECT_FALSE(sync->syncing());
    EXPECT_FALSE(sync->textOnDevice());
    const auto afterDrop = stored();
    EXPECT_EQ(afterDrop.size(), 26) << "the first batch and the stale item, which is not pruned";
    EXPECT_TRUE(afterDrop.contains("stale"));
    // SQLite answers with the single row "ok" when it finds nothing wrong with the database.
    EXPECT_EQ(store->readBlocking([](Database &db) {
        Statement st = db.prepareUncached("PRAGMA integrity_check");
        return st.step() ? st.text(0) : QString();
    }),
              "ok");
    // Taken before the log is cleared below.
    QStringList first = itemRequests().at(0);

    service().requestLog().clear();
    runSync();
    QSet<QString> askedAgain;
    for (const QStringList &batch : itemRequests()) {
        for (const QString &id : batch) {
            askedAgain.insert(id);
        }
    }
    // 60 less the 25 already stored: the fingerprints written before the drop are what lets the
    // next run carry on.
    EXPECT_EQ(askedAgain.size(), 35);
    for (const QString &id : first) {
        EXPECT_FALSE(askedAgain.contains(id)) << id.toStdString();
    }
    const auto done = stored();
    EXPECT_EQ(done.size(), 60);
    EXPECT_FALSE(done.contains("stale"));
    EXPECT_TRUE(sync->textOnDevice());
}

// Each id stands for one way an item can be missing from the manifest. Without unsent work it is
// removed straight away; with unsent work the service is asked first, and the answer decides
// between keeping a trashed copy and removing the item. A local row or a queued creation keeps the
// item, since the service may not know it yet.
TEST_F(LibrarySyncTest, PruneRemovesUnlistedItemsButKeepsLocalWork)
{
    seed(1);
    // In Trash on the service, with an unsent draft here.
    addItem("trashed", "In Trash").deletedAt = QDateTime::currentDateTimeUtc();
    storeSynced("plain");
    storeSynced("trashed", QStringLiteral("draft of a trashed item"));
    storeSynced("gone", QStringLiteral("words the service never got"));
    // Its unsent work is an operation and not text, so the item is looked up but there is nothing
    // to turn into a new note.
    storeSynced("queued-pin");
    queue->enqueue(OpQueue::Kind::pin, OpQueue::pinKey("queued-pin"), {{"itemId", "queued-pin"}, {"pinned", "1"}});
    // Has a synced copy as well as a local row, so it is the local row that keeps it.
    storeSynced("born-here");
    runTask(store->saveLocalRow(manualNote("born-here", std::nullopt)));
    storeSynced("creation-queued");
    queue->enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("creation-queued"), {{"noteId", "creation-queued"}});

    runSync();

    const auto fingerprints = stored();
    EXPECT_TRUE(fingerprints.contains("item-0001"));
    EXPECT_FALSE(fingerprints.contains("plain"));
    EXPECT_FALSE(fingerprints.contains("gone"));
    EXPECT_FALSE(fingerprints.contains("queued-pin"));
    EXPECT_TRUE(fingerprints.contains("born-here"));
    EXPECT_TRUE(fingerprints.contains("creation-queued"));
    // Kept as a trashed copy, its draft intact, and parked in the Trash record.
    ASSERT_TRUE(fingerprints.contains("trashed"));
    // Still stored, but with its fingerprint cleared, which marks it as no longer in step with the
    // service.
    EXPECT_FALSE(fingerprints.value("trashed").has_value());
    EXPECT_TRUE(trash->parkedIds().contains("trashed"));
    EXPECT_TRUE(runTask(store->hasPendingLocalChanges("trashed")));
    // Only items with unsent work were looked up.
    EXPECT_TRUE(lastRequest("GET", "/api/items/gone").has_value());
    EXPECT_TRUE(lastRequest("GET", "/api/items/queued-pin").has_value());
    EXPECT_FALSE(lastRequest("GET", "/api/items/plain").has_value());

    // The unsent text of the purged item lives on as a new local note, queued for creation and
    // a final save.
    const auto rescued = runTask(store->localRows());
    QStringList rescuedIds;
    for (const LibraryItem &row : rescued) {
        // The note made here is a local row too, so it is left out to find the one the prune
        // added.
        if (row.userItemId != "born-here") {
            rescuedIds << row.userItemId;
        }
    }
    ASSERT_EQ(rescuedIds.size(), 1);
    const QString noteId = rescuedIds[0];
    EXPECT_FALSE(QUuid::fromString(noteId).isNull());
    EXPECT_EQ(noteId, noteId.toLower());
    // A note's own text is kept under the document id "<note id>:source", so the rescued words
    // must be a pending draft there.
    const auto draft = store->readBlocking([this, noteId](Database &db) { return store->localDraft(db, noteId + ":source"); });
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->body, "words the service never got");
    EXPECT_TRUE(draft->pending);
    EXPECT_TRUE(queue->hasPendingCreateNote(noteId));
    const auto &ops = queue->ops();
    // Found by key, because the queue also holds the operations enqueued above and the creation of
    // the rescued note.
    const auto edit = std::find_if(ops.cbegin(), ops.cend(), [&](const OpQueue::Op &op) { return op.key == OpQueue::noteKey(noteId); });
    ASSERT_NE(edit, ops.cend());
    EXPECT_EQ(edit->kind, OpQueue::Kind::editNote);
    EXPECT_EQ(edit->payload, (OpQueue::Payload{{"noteId", noteId}, {"markdown", "words the service never got"}, {"finalize", "1"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE itemId = 'gone'"), 0);
}

// A note made here that an earlier version left marked as made here although the service has
// it: once the service lists it, it is pruned like any other item when it is deleted elsewhere.
TEST_F(LibrarySyncTest, ANoteMadeHereThatTheServiceListsIsPrunedOnceDeletedElsewhere)
{
    // Starts with both a synced copy and a local row. The first run must drop the local row once
    // the service lists the note; otherwise it would shield the note from the prune, as it does
    // for "born-here" above.
    addItem("made-here", "Made here");
    storeSynced("made-here");
    runTask(store->saveLocalRow(manualNote("made-here", std::nullopt)));
    runSync();
    EXPECT_EQ(runTask(store->localRowCount("made-here")), 0);

    // Emptied after the first run, so the second gets an empty manifest and the lack of a local
    // row lets the note go.
    service().state().items.clear();
    runSync();
    EXPECT_FALSE(stored().contains("made-here")) << "a note deleted elsewhere stays here";
}

// A failed lookup says neither "in Trash" nor "gone", so the item and its draft stay as they are.
// The run still counts as complete, because all that the service lists is on the device.
TEST_F(LibrarySyncTest, AnEmptyManifestLeavesItemsWithUnsentWorkThatTheServiceCannotAnswerFor)
{
    storeSynced("offline-draft", QStringLiteral("kept while the lookup fails"));
    service().faults().failNext("GET", "/api/items/offline-draft", 500, {{"error", "boom"}});
    runSync();
    EXPECT_TRUE(stored().contains("offline-draft"));
    EXPECT_TRUE(runTask(store->hasPendingLocalChanges("offline-draft")));
    EXPECT_TRUE(sync->textOnDevice());
}

} // namespace

TEST_F(LibrarySyncTest, AFailedStoreWriteIsReportedOnceAndEndsTheRunBeforeThePrune)
{
    const auto sink = test::RecordingDiagnostics::startRecording();
    seed(10);
    storeSynced("stale");
    // Armed once the run has read the store, so the failing statement is inside the batch,
    // a few items in.
    interruptFirstItemsRequest([this] { store->failNthStatementForTesting(15); });
    test::RecordingDiagnostics::stopRecording();

    const auto fingerprints = stored();
    // The stale item is taken off the count. A result between 1 and 9 shows that items are
    // committed one by one: the failing statement does not undo the ones before it.
    const qsizetype written = fingerprints.size() - 1;
    EXPECT_GT(written, 0) << "the items before the failing one stay written";
    EXPECT_LT(written, 10);
    EXPECT_TRUE(fingerprints.contains("stale")) << "no prune after a failed write";
    // The whole list is compared, so a second report or one of another kind would fail here.
    EXPECT_EQ(sink->names(), QStringList{DiagnosticEvents::kStoreWriteFailed});
    EXPECT_FALSE(sync->textOnDevice());
    EXPECT_FALSE(sync->syncing());
}

// "Missing" in an items answer is not taken as a deletion, since the manifest still lists the
// item. The old fingerprint stays, so it differs from the listed one again and the next run
// repeats the request.
TEST_F(LibrarySyncTest, AnItemTheAnswerListsAsMissingIsAskedForAgainByTheNextRun)
{
    seed(2);
    runSync();
    service().state().findItem(accountId(), "item-0001")->title = QStringLiteral("Changed");
    service().faults().respondNext(
        "GET", QString::fromLatin1(kItemsPath),
        dev::HttpResponse::json(200, QJsonObject{{"items", QJsonArray()}, {"deferred", QJsonArray()}, {"missing", QJsonArray{"item-0001"}}}),
        1, dev::FaultInjector::PathMatch::Prefix);
    const std::optional<QString> before = stored().value("item-0001");
    runSync();
    EXPECT_EQ(stored().value("item-0001"), before) << "keeps its old fingerprint";
    EXPECT_TRUE(stored().contains("item-0001")) << "and is not removed";

    service().requestLog().clear();
    runSync();
    EXPECT_EQ(itemRequests(), (QList<QStringList>{{"item-0001"}}));
    EXPECT_NE(stored().value("item-0001"), before);
}

// A failed request ends the run quietly (the next run asks again); whatever else a run swallows,
// going on or ending, is reported.
TEST_F(LibrarySyncTest, WhatARunSwallowsIsReportedUnlessARequestFailed)
{
    // An empty events list means that nothing may be reported. textOnDevice separates failures
    // after the text was stored (true) from those that kept it from arriving (false).
    struct Case {
        const char *name;
        std::function<void()> before;
        // While the manifest's answer is on its way.
        std::function<void()> meanwhile;
        QStringList events;
        bool textOnDevice;
    };
    const Case cases[] = {
        {"the media pass after the sync throws",
         [this] {
             // The co_return after the throw makes the lambda a coroutine, so the error comes out
             // when the task is awaited and not from the call itself.
             sync->setMediaDownloads([]() -> QCoro::Task<void> {
                 throw FileError(FileError::Code::fileWriteUnknown);
                 co_return;
             });
         },
         [] {}, {LibrarySync::kPassFailedEvent}, true},
        // The stored-fingerprint read is the first statement after the manifest, the prune's
        // local-row count of the stale item the second.
        {"the prune's local-row read fails", [this] { storeSynced("stale"); },
         [this] { store->failNthStatementForTesting(2); }, {LibrarySync::kStoreReadFailedEvent}, true},
        {"an items request answered 500",
         [this] {
             seed(3);
             service().faults().failNext("GET", QString::fromLatin1(kItemsPath), 500, {{"error", "boom"}}, 1,
                                         dev::FaultInjector::PathMatch::Prefix);
         },
         [] {}, {}, false},
        {"an items request whose connection drops",
         [this] {
             seed(3);
             // Dropped again when the network layer sends the request once more.
             service().faults().dropNext("GET", QString::fromLatin1(kItemsPath), 3, dev::FaultInjector::PathMatch::Prefix);
         },
         [] {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().state().items.clear();
        service().faults().clear();
        freshDevice();
        // Comes after freshDevice because it configures the new sync and store, and before the
        // recording so that its own writes are not part of what is checked.
        c.before();
        const auto sink = test::RecordingDiagnostics::startRecording();
        interruptFirstRequest(kManifestPath, c.meanwhile);
        test::RecordingDiagnostics::stopRecording();
        EXPECT_EQ(sink->names(), c.events);
        EXPECT_EQ(sync->textOnDevice(), c.textOnDevice);
        EXPECT_FALSE(sync->syncing());
    }
}
