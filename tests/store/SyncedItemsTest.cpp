/*
 * Checks how items from a sync are written into the local store, and what must survive such a
 * write. Most tests write through the store's API and then look at the tables with plain SQL, so
 * they depend on table names and on document ids such as "i:source". The first ones cover single
 * items: drafts not yet sent, source revisions and a wipe in between. Later ones cover whole
 * batches, with failures halfway, saves that overtake them and the size of the write-ahead log,
 * and the last ones trashed items and stored transcript blocks.
 */
#include "StoreTestSupport.h"

#include "store/DatabaseError.h"
#include "store/WalCheckpointer.h"
#include "store/Statement.h"
#include "support/StoreWorkerGate.h"

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace quillary;
using quillary::test::item;
using quillary::test::StoreTest;
using quillary::test::note;

namespace {

class SyncedItemsTest : public StoreTest {
protected:
    // Writes one item and returns what the store reports: false if a pending draft held a document
    // back or if the generation is out of date. With no generation the write is not tied to any
    // wipe.
    bool sync(const QString &id, const QList<ItemNote> &notes, std::optional<QString> source, qint64 revision,
              std::optional<QJsonArray> blocks, std::optional<QString> fingerprint,
              std::optional<qint64> generation = std::nullopt)
    {
        return write([=, this](Database &db) {
            return store().writeSyncedItem(db, generation, id, notes, source, revision, blocks,
                                           LibraryStore::encodeItem(item(id)), fingerprint);
        });
    }
    // Null means that the item is known but has no fingerprint. An item that is not known at all
    // fails the check here, so the two cannot be confused.
    std::optional<QString> fingerprint(const QString &id)
    {
        const auto map = test::runTask(store().syncedFingerprints());
        EXPECT_TRUE(map.contains(id));
        return map.value(id);
    }
    // A missing document gives an empty string, because scalar() then returns a null QVariant.
    QString body(const QString &docId)
    {
        return scalar("SELECT body FROM docs WHERE id = '" + docId + "'").toString();
    }
};

// The two blocks differ on purpose in shape: one has a speaker and a fractional start, the other
// has no speaker and a whole number.
const QJsonArray kBlocks{QJsonObject{{"speaker", "Ana"}, {"start", 0.5}, {"text", "Hello"}},
                         QJsonObject{{"start", 3}, {"text", "Hi"}}};
const QJsonArray kOtherBlocks{QJsonObject{{"start", 9}, {"text", "Later"}}};

} // namespace

TEST_F(SyncedItemsTest, APendingDraftHoldsBackTheFingerprintUntilItIsSent)
{
    write([](Database &db) { db.exec("INSERT INTO docs (id, itemId, kind, body) VALUES ('o', 'i', 'note', 'mine')"); });
    // The returned revision names this very draft and is needed below to mark it as sent.
    const QString revision = write([this](Database &db) { return store().saveLocalDraft(db, "o", "typing"); });

    EXPECT_FALSE(sync("i", {note("o", std::nullopt, "server", "note", 2)}, std::nullopt, 0, std::nullopt, "fp1"));
    EXPECT_EQ(fingerprint("i"), std::nullopt);
    // The body is neither the server's text nor "typing", so the draft is kept apart from the
    // document's body.
    EXPECT_EQ(body("o"), "mine");

    write([&](Database &db) { store().markDraftSent(db, "o", revision); });
    // The same arguments as before now succeed, so the refused attempt left nothing behind that
    // makes revision 2 look already stored.
    EXPECT_TRUE(sync("i", {note("o", std::nullopt, "server", "note", 2)}, std::nullopt, 0, std::nullopt, "fp1"));
    EXPECT_EQ(fingerprint("i"), "fp1");
    EXPECT_EQ(body("o"), "server");
}

TEST_F(SyncedItemsTest, SourceAndTranscriptRules)
{
    EXPECT_TRUE(sync("i", {}, QString("source v5"), 5, kBlocks, "fp1"));
    EXPECT_EQ(test::runTask(store().transcriptBlocks("i")), kBlocks);

    // An older source keeps the stored text, but the blocks are replaced and the fingerprint stored.
    EXPECT_TRUE(sync("i", {}, QString("source v4"), 4, kOtherBlocks, "fp2"));
    EXPECT_EQ(body("i:source"), "source v5");
    EXPECT_EQ(test::runTask(store().transcriptBlocks("i")), kOtherBlocks);
    EXPECT_EQ(fingerprint("i"), "fp2");

    // Without source text neither the source document nor the blocks are touched.
    EXPECT_TRUE(sync("i", {}, std::nullopt, 0, std::nullopt, "fp3"));
    EXPECT_EQ(body("i:source"), "source v5");
    EXPECT_EQ(test::runTask(store().transcriptBlocks("i")), kOtherBlocks);

    // An empty list deletes the blocks.
    EXPECT_TRUE(sync("i", {}, QString("source v6"), 6, QJsonArray{}, "fp4"));
    EXPECT_EQ(body("i:source"), "source v6");
    EXPECT_EQ(test::runTask(store().transcriptBlocks("i")), std::nullopt);

    // A source held by a pending draft: not written, no fingerprint, blocks still replaced.
    write([this](Database &db) { store().saveLocalDraft(db, "i:source", "local"); });
    EXPECT_FALSE(sync("i", {}, QString("source v7"), 7, kBlocks, "fp5"));
    EXPECT_EQ(body("i:source"), "source v6");
    // The previous sync had stored "fp4", so a held document also clears an older fingerprint
    // instead of leaving it in place.
    EXPECT_EQ(fingerprint("i"), std::nullopt);
    EXPECT_EQ(test::runTask(store().transcriptBlocks("i")), kBlocks);
}

TEST_F(SyncedItemsTest, AWipeSinceTheSyncBeganBlocksTheWrite)
{
    // The last argument is the generation the sync began with. A new store is at 0 and the wipe
    // moves it to 1, so after the wipe 0 is refused and 1 is accepted.
    EXPECT_TRUE(sync("a", {}, QString("s"), 1, std::nullopt, "fp", 0));
    test::runTask(store().wipe());
    EXPECT_FALSE(sync("b", {note("o", std::nullopt, "x", std::nullopt, 1)}, QString("s"), 1, kBlocks, "fp", 0));
    EXPECT_EQ(count("synced_items"), 0);
    EXPECT_EQ(count("docs"), 0);
    EXPECT_EQ(count("transcript_blocks"), 0);
    EXPECT_TRUE(sync("b", {}, std::nullopt, 0, std::nullopt, "fp", 1));
    // Without a generation the write goes through whatever the store's current one is.
    EXPECT_TRUE(sync("c", {}, std::nullopt, 0, std::nullopt, "fp", std::nullopt));
    EXPECT_EQ(count("synced_items"), 2);
}

TEST_F(SyncedItemsTest, BatchStopsAtAFailingItemAndKeepsTheOnesBefore)
{
    QList<LibraryStore::SyncedItemWrite> batch;
    for (const char *id : {"a", "b", "c", "d"}) {
        batch.append({id, {note(QString(id) + "-o", "T", "text", "summary", 1)}, QString("src"), 1, kBlocks,
                      LibraryStore::encodeItem(item(id)), QString("fp")});
    }
    // Each item runs 12 statements here; the 30th is inside the third item.
    store().failNthStatementForTesting(30);
    // Statements 1 to 12 belong to a, 13 to 24 to b and 25 to 36 to c, so the failure hits c after
    // part of it has run.
    const LibraryStore::SyncBatchResult result = store().writeSyncedItemsBlocking(std::nullopt, batch);
    // The list ends at the last item that was written; the failing item and those after it get no
    // entry, not a false.
    EXPECT_EQ(result.written, (QList<bool>{true, true}));
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), DatabaseError);
    EXPECT_EQ(test::runTask(store().syncedFingerprints()).keys().size(), 2);
    EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM synced_items ORDER BY id)"), "a,b");
    // Two items with a note and a source each make four documents, so nothing of the half-written
    // third item stayed.
    EXPECT_EQ(count("docs"), 4);
    EXPECT_EQ(count("transcript_blocks"), 2);

    // The injected failure strikes once. The whole batch can be sent again, with a and b written
    // over their own rows.
    const LibraryStore::SyncBatchResult again = test::runTask(store().writeSyncedItems(std::nullopt, batch));
    EXPECT_EQ(again.written, (QList<bool>{true, true, true, true}));
    EXPECT_FALSE(again.error);

    // An error at the first item writes nothing.
    store().failNthStatementForTesting(1);
    const LibraryStore::SyncBatchResult none = store().writeSyncedItemsBlocking(std::nullopt, {batch.first()});
    EXPECT_TRUE(none.written.isEmpty());
    EXPECT_TRUE(none.error);
}

// A user's save queued behind sync batches runs before them; the batches keep their own order,
// and waiting for the store's work waits for them too.
TEST_F(SyncedItemsTest, WorkQueuedBehindSyncBatchesGoesFirst)
{
    // Both batches write the same item and differ only in the fingerprint, so the one left at the
    // end tells which batch ran last.
    const auto batch = [](const char *fingerprint) {
        return QList<LibraryStore::SyncedItemWrite>{{"i", {note("o", "T", "text", "summary", 1)}, std::nullopt, 0,
                                                     std::nullopt, LibraryStore::encodeItem(item("i")),
                                                     QString(fingerprint)}};
    };
    // The tasks are declared outside the block because their results are taken after the gate is
    // gone, and are optional because they may be made only once the gate is there.
    std::optional<qint64> syncedWhenSaved;
    std::optional<QCoro::Task<LibraryStore::SyncBatchResult>> first;
    std::optional<QCoro::Task<void>> save;
    std::optional<QCoro::Task<LibraryStore::SyncBatchResult>> second;
    {
        // Holds the worker until all three pieces of work are queued; otherwise the first batch
        // could be done before the save exists.
        test::StoreWorkerGate gate(store());
        first.emplace(store().writeSyncedItems(std::nullopt, batch("fp1")));
        save.emplace(store().write([this, &syncedWhenSaved](Database &db) {
            store().saveLocalDraft(db, "note-1", "typed");
            Statement st = db.prepareUncached("SELECT COUNT(*) FROM synced_items");
            st.step();
            syncedWhenSaved = st.int64(0);
        }));
        second.emplace(store().writeSyncedItems(std::nullopt, batch("fp2")));
        gate.release();
        ASSERT_TRUE(store().finishPendingWork(std::chrono::seconds(10)));
    }
    // Zero items means that the save ran before the first batch too, although it was queued after
    // it.
    EXPECT_EQ(syncedWhenSaved, 0);
    EXPECT_EQ(scalar("SELECT fingerprint FROM synced_items WHERE id = 'i'"), "fp2");
    test::runTask(std::move(*save));
    EXPECT_FALSE(test::runTask(std::move(*first)).error);
    EXPECT_FALSE(test::runTask(std::move(*second)).error);
}

// A long batch commits many items at a time, but a save queued while it writes waits for the
// item being written and that commit only; then the batch goes on and writes every item.
TEST_F(SyncedItemsTest, ASaveQueuedDuringALongBatchWaitsForOneItemOnly)
{
    QList<LibraryStore::SyncedItemWrite> batch;
    for (int i = 0; i < 100; ++i) {
        const QString id = QString("item-%1").arg(i);
        batch.append({id, {}, QString("source of ") + id, 1, std::nullopt, LibraryStore::encodeItem(item(id)),
                      QString("fp")});
    }
    std::mutex mutex;
    std::condition_variable changed;
    int reached = 0;
    bool saveQueued = false;
    // The worker stops before the batch's third item until the save below is queued.
    store().setSyncedItemHookForTesting([&] {
        std::unique_lock lock(mutex);
        // Only the third call stops; the calls for later items just count and go on.
        if (++reached == 3) {
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test's thread see the count and later set
            // the flag.
            changed.wait(lock, [&] { return saveQueued; });
        }
    });
    QCoro::Task<LibraryStore::SyncBatchResult> writing = store().writeSyncedItems(std::nullopt, batch);
    {
        std::unique_lock lock(mutex);
        // The condition also covers a worker that got there first and sent its signal before this
        // wait began.
        changed.wait(lock, [&] { return reached >= 3; });
    }
    std::optional<qint64> syncedWhenSaved;
    QCoro::Task<void> save = store().write([this, &syncedWhenSaved](Database &db) {
        store().saveLocalDraft(db, "note-1", "typed");
        Statement st = db.prepareUncached("SELECT COUNT(*) FROM synced_items");
        st.step();
        syncedWhenSaved = st.int64(0);
    });
    {
        // The flag is set under the mutex so that the change cannot fall between the worker's
        // check and its sleep, where the signal would be lost.
        std::lock_guard lock(mutex);
        saveQueued = true;
        changed.notify_all();
    }
    const LibraryStore::SyncBatchResult result = test::runTask(std::move(writing));
    test::runTask(std::move(save));
    // The hook refers to local variables of this test, so it must be gone before they are, and
    // only after the batch has finished using it.
    store().setSyncedItemHookForTesting({});

    // Items 0 and 1 were written before the stop, and item 2, at which the worker was held, is
    // finished before the save gets its turn.
    EXPECT_EQ(syncedWhenSaved, 3) << "the save waited for the item being written, not for the batch";
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.written, QList<bool>(100, true));
    EXPECT_EQ(count("synced_items"), 100);
    EXPECT_EQ(count("docs"), 100);
}

// A long sync writes without a pause while its log is copied back into the file on another
// connection; the log still starts again from its beginning (it does not grow with the whole
// sync), and every item is in the file once the store is closed and opened again.
TEST_F(SyncedItemsTest, ALongSyncKeepsItsLogBoundedAndEveryItemIsThereAfterReopening)
{
    const QString text = QString("A paragraph of a long transcript, as a podcast has them. ").repeated(75);
    QList<LibraryStore::SyncedItemWrite> batch;
    for (int i = 0; i < 6000; ++i) {
        const QString id = QString("item-%1").arg(i);
        batch.append({id, {}, text + id, 1, std::nullopt, LibraryStore::encodeItem(item(id)), QString("fp")});
    }
    const QString log = store().databasePath() + "-wal";
    qint64 largestLog = 0;
    QCoro::Task<LibraryStore::SyncBatchResult> writing = store().writeSyncedItems(std::nullopt, batch);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The size is sampled at each poll, and a log that does not exist yet counts as 0.
            largestLog = std::max(largestLog, QFileInfo(log).size());
            return writing.isReady();
        },
        120000));
    EXPECT_FALSE(test::runTask(std::move(writing)).error);
    // Each item's text is stored twice (the document and its edit base): a log that kept every
    // page of the sync would be several times the bound.
    EXPECT_GT(2 * 6000 * text.size(), 3 * WalCheckpointer::kMaxLogPages * 4096);
    // Writing goes on during a checkpoint, so the log may pass kMaxLogPages; up to twice that is
    // accepted.
    EXPECT_LT(largestLog, 2 * WalCheckpointer::kMaxLogPages * 4096);

    // Closes the old store before the new one opens; a plain assignment would open the second
    // while the first still had the database.
    m_store.reset();
    m_store = LibraryStore::open(folder());
    ASSERT_NE(m_store, nullptr);
    EXPECT_EQ(count("synced_items"), 6000);
    EXPECT_EQ(count("docs"), 6000);
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
}

TEST_F(SyncedItemsTest, TrashedItemReplacesTheSyncedCopyAndItsKeptRowButNotALocalRow)
{
    // An item without a deletion date is not stored as trashed.
    test::runTask(store().storeTrashedItem(item("live")));
    EXPECT_EQ(count("synced_items"), 0);

    test::runTask(store().saveLocalRow(item("local")));
    // Both this and the local row above land in library_rows, so the table alone does not show
    // which may be deleted.
    write([this](Database &db) { store().keepItem(db, item("kept"), std::nullopt); });
    EXPECT_TRUE(sync("kept", {}, std::nullopt, 0, std::nullopt, "fp"));
    for (const char *id : {"local", "kept"}) {
        test::runTask(store().storeTrashedItem(item(id, {{"deletedAt", "2026-02-02T00:00:00Z"}})));
    }
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM library_rows"), "local");
    // Both trashed items are known to the sync but have no fingerprint, even "kept", which had one
    // before.
    EXPECT_EQ(fingerprint("kept"), std::nullopt);
    EXPECT_EQ(fingerprint("local"), std::nullopt);
    // The local row is still in its table, yet a trashed item must not show up in the cached
    // library.
    EXPECT_TRUE(test::runTask(store().cachedLibraryRows()).isEmpty());
}

TEST_F(SyncedItemsTest, TranscriptBlocksThatDoNotDecodeAreNone)
{
    // In order: no JSON at all, an object instead of a list, a start given as text, a missing text
    // and a speaker that is a number. One bad block makes the whole list count as absent.
    for (const char *json : {"garbage", "{}", "[{\"start\":\"1\",\"text\":\"x\"}]", "[{\"start\":1}]",
                             "[{\"start\":1,\"text\":\"x\",\"speaker\":3}]"}) {
        SCOPED_TRACE(json);
        write([json](Database &db) {
            db.prepare("INSERT OR REPLACE INTO transcript_blocks (itemId, json) VALUES ('i', ?)")
                .bindAll(QByteArray(json))
                .run();
        });
        EXPECT_EQ(test::runTask(store().transcriptBlocks("i")), std::nullopt);
    }
    EXPECT_EQ(test::runTask(store().transcriptBlocks("absent")), std::nullopt);

    // A null speaker is read like a missing one, so this list does decode, unlike the one above
    // with a number.
    write([](Database &db) {
        db.exec("INSERT OR REPLACE INTO transcript_blocks (itemId, json) VALUES ('i', "
                "'[{\"start\":1,\"text\":\"x\",\"speaker\":null}]')");
    });
    EXPECT_TRUE(test::runTask(store().transcriptBlocks("i")));
}
