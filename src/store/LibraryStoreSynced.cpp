// Synced items and transcript blocks of LibraryStore.
#include "LibraryStore.h"

#include <QJsonDocument>

namespace quillary {

namespace {

// A list of transcript blocks as their record reads them: objects with a number "start", a
// text "text" and, when present, a text "speaker".
bool isTranscriptBlockList(const QJsonArray &blocks)
{
    for (const QJsonValue &value : blocks) {
        if (!value.isObject()) {
            return false;
        }
        const QJsonObject block = value.toObject();
        const QJsonValue speaker = block.value(QLatin1String("speaker"));
        if (!block.value(QLatin1String("start")).isDouble() || !block.value(QLatin1String("text")).isString()
            || !(speaker.isUndefined() || speaker.isNull() || speaker.isString())) {
            return false;
        }
    }
    return true;
}

} // namespace

void LibraryStore::saveSyncedItem(Database &db, const SyncedItem &item)
{
    db.prepare("UPDATE synced_items SET payload = ?, fingerprint = ? WHERE id = ?")
        .bindAll(item.payload, item.fingerprint, item.id)
        .run();
    if (db.changes() == 0) {
        db.prepare("INSERT INTO synced_items (id, payload, fingerprint) VALUES (?, ?, ?)")
            .bindAll(item.id, item.payload, item.fingerprint)
            .run();
    }
}

QCoro::Task<QHash<QString, std::optional<QString>>> LibraryStore::syncedFingerprints()
{
    return readOr<QHash<QString, std::optional<QString>>>({}, [](Database &db) {
        QHash<QString, std::optional<QString>> fingerprints;
        Statement st = db.prepare("SELECT id, fingerprint FROM synced_items");
        while (st.step()) {
            fingerprints.insert(st.text(0), st.optText(1));
        }
        return fingerprints;
    });
}

bool LibraryStore::writeSyncedItem(Database &db, std::optional<qint64> expectedGeneration, const QString &itemId,
                                   const QList<ItemNote> &notes, const std::optional<QString> &sourceMarkdown,
                                   qint64 sourceRevision, const std::optional<QJsonArray> &blocks,
                                   const QByteArray &payload, const std::optional<QString> &fingerprint)
{
    if (expectedGeneration && *expectedGeneration != m_generation) {
        // Wiped since the sync began: nothing of the old account may land in the new store.
        return false;
    }
    bool allWritten = replaceItemDocs(db, itemId, notes);
    if (sourceMarkdown) {
        const bool sourceWritten = saveGuardedDoc(db, Doc{itemId + QLatin1String(":source"), itemId,
                                                          QStringLiteral("source"), std::nullopt, *sourceMarkdown,
                                                          sourceRevision, std::nullopt});
        replaceTranscriptBlocks(db, itemId, blocks);
        allWritten = allWritten && sourceWritten;
    }
    saveSyncedItem(db, SyncedItem{itemId, payload, allWritten ? fingerprint : std::nullopt});
    return allWritten;
}

QCoro::Task<LibraryStore::SyncBatchResult> LibraryStore::writeSyncedItems(std::optional<qint64> expectedGeneration,
                                                                         QList<SyncedItemWrite> items)
{
    return awaitCompletion<SyncBatchResult>(submitSyncedBatch(expectedGeneration, std::move(items)));
}

LibraryStore::SyncBatchResult LibraryStore::writeSyncedItemsBlocking(std::optional<qint64> expectedGeneration,
                                                                     const QList<SyncedItemWrite> &items)
{
    return blockOn<SyncBatchResult>(submitSyncedBatch(expectedGeneration, items));
}

namespace {

// A batch is written in transactions of up to this many items, each its own background job.
// A transaction ends early, after the item being written, once other work is queued: a save
// waits for one item and a commit at most, while a long sync commits (and the full-text index
// flushes a segment) once per many items instead of once per few.
constexpr qsizetype kMaxSyncedItemsPerTransaction = 250;

} // namespace

struct LibraryStore::SyncedBatchRun {
    std::optional<qint64> expectedGeneration;
    QList<SyncedItemWrite> items;
    qsizetype next = 0;
    SyncBatchResult result;
    std::shared_ptr<StoreCompletion<SyncBatchResult>> completion;
};

std::shared_ptr<StoreCompletion<LibraryStore::SyncBatchResult>>
LibraryStore::submitSyncedBatch(std::optional<qint64> expectedGeneration, QList<SyncedItemWrite> items)
{
    auto completion = std::make_shared<StoreCompletion<SyncBatchResult>>();
    auto run = std::make_shared<SyncedBatchRun>();
    run->expectedGeneration = expectedGeneration;
    run->items = std::move(items);
    run->completion = completion;
    postSyncedSlice(std::move(run), false);
    return completion;
}

void LibraryStore::postSyncedSlice(std::shared_ptr<SyncedBatchRun> run, bool ahead)
{
    // Background work: a save or draft queued meanwhile goes first. The rest of a batch goes
    // ahead of later background jobs, so that waiting for the store waits for all of it.
    m_worker->postBackground(
        [this, run] {
            const SyncBatchResult slice = writeSyncedBatchOnWorker(run->expectedGeneration, run->items, run->next,
                                                                   kMaxSyncedItemsPerTransaction);
            run->result.written += slice.written;
            run->next += slice.written.size();
            if (slice.error || run->next >= run->items.size()) {
                run->result.error = slice.error;
                run->completion->resolve(std::move(run->result));
                return;
            }
            postSyncedSlice(run, true);
        },
        ahead);
}

LibraryStore::SyncBatchResult LibraryStore::writeSyncedBatchOnWorker(std::optional<qint64> expectedGeneration,
                                                                     const QList<SyncedItemWrite> &items,
                                                                     qsizetype from, qsizetype limit)
{
    // Savepoints per item would copy every page an item touches into a sub-journal, which
    // costs more than the rare failure: on an error the transaction is rolled back and the
    // items before the failing one are written again in a second transaction.
    const auto writeItems = [this, expectedGeneration, &items, from](qsizetype count, bool yielding,
                                                                    SyncBatchResult &result) {
        Database &db = database();
        Transaction tx(db, Transaction::Mode::immediate);
        for (qsizetype i = from; i < from + count; ++i) {
            if (yielding && i > from && m_worker->hasWaitingWork()) {
                break;
            }
            if (m_syncedItemHook) {
                m_syncedItemHook();
            }
            const SyncedItemWrite &item = items.at(i);
            try {
                result.written.append(writeSyncedItem(db, expectedGeneration, item.itemId, item.notes,
                                                      item.sourceMarkdown, item.sourceRevision, item.blocks,
                                                      item.payload, item.fingerprint));
            } catch (...) {
                result.error = std::current_exception();
                return;
            }
        }
        tx.commit();
    };

    SyncBatchResult result;
    try {
        writeItems(std::min(limit, items.size() - from), true, result);
    } catch (...) {
        // BEGIN or COMMIT failed: nothing of the transaction was written.
        return SyncBatchResult{{}, std::current_exception()};
    }
    if (!result.error || result.written.isEmpty()) {
        return result;
    }
    SyncBatchResult before;
    try {
        writeItems(result.written.size(), false, before);
    } catch (...) {
        before.error = std::current_exception();
    }
    if (before.error) {
        return SyncBatchResult{{}, before.error};
    }
    before.error = result.error;
    return before;
}

QCoro::Task<void> LibraryStore::storeTrashedItem(LibraryItem item)
{
    return writeOr<void>({}, [this, item = std::move(item)](Database &db) {
        if (!item.deletedAt) {
            return;
        }
        const QString &id = item.userItemId;
        saveSyncedItem(db, SyncedItem{id, encodeItem(item), std::nullopt});
        db.prepare("DELETE FROM library_rows WHERE id = ? AND isLocal = 0").bindAll(id).run();
    });
}

QCoro::Task<std::optional<QJsonArray>> LibraryStore::transcriptBlocks(QString itemId)
{
    return readOr<std::optional<QJsonArray>>(std::nullopt, [itemId = std::move(itemId)](Database &db) {
        Statement st = db.prepare("SELECT json FROM transcript_blocks WHERE itemId = ?");
        st.bindAll(itemId);
        if (!st.step()) {
            return std::optional<QJsonArray>();
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(st.blob(0), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray() || !isTranscriptBlockList(doc.array())) {
            return std::optional<QJsonArray>();
        }
        return std::optional<QJsonArray>(doc.array());
    });
}

void LibraryStore::replaceTranscriptBlocks(Database &db, const QString &itemId, const std::optional<QJsonArray> &blocks)
{
    if (blocks && !blocks->isEmpty()) {
        // Blocks the store holds already are not written again.
        db.prepare("INSERT INTO transcript_blocks (itemId, json) VALUES (?, ?) ON CONFLICT(itemId) DO UPDATE SET "
                   "json = excluded.json WHERE json IS NOT excluded.json")
            .bindAll(itemId, QJsonDocument(*blocks).toJson(QJsonDocument::Compact))
            .run();
    } else {
        db.prepare("DELETE FROM transcript_blocks WHERE itemId = ?").bindAll(itemId).run();
    }
}

} // namespace quillary
