#include "sync/LibrarySync.h"

#include "store/Database.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/LibraryItemDisplay.h"
#include "api/TransportError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/OffMainThread.h"
#include "platform/ProcessMemory.h"
#include "platform/QuillaryError.h"

#include <QJsonArray>
#include <QUuid>

namespace quillary {

namespace {

QCoro::Task<qint64> readGeneration(LibraryStore *store)
{
    return store->read([store](Database &db) { return store->readGeneration(db); });
}

QCoro::Task<void> writeRescuedDraft(LibraryStore *store, const QString &draftId, const QString &text)
{
    return store->write([store, draftId, text](Database &db) { store->saveLocalDraft(db, draftId, text); });
}

QCoro::Task<void> writeRescuedSource(LibraryStore *store, const QString &noteId, const QString &text)
{
    return store->write([store, noteId, text](Database &db) { store->saveSourceDoc(db, noteId, text); });
}

bool isNotFound(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.kind() == APIError::Kind::http && e.status() == 404;
    } catch (...) {
        // Rethrown only to be told apart: anything else is simply not a 404.
        return false;
    }
}

// A request that got no usable answer: no connection, a refusal, a body that does not decode,
// a cancelled call. The run ends or goes on quietly and the next run asks again.
bool isRequestFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &) {
        return true;
    } catch (const TransportError &) {
        return true;
    } catch (const DecodeError &) {
        return true;
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        // Rethrown only to be told apart: anything else is a fault of this device.
        return false;
    }
}

// What a run swallows that is not a failed request is a fault worth knowing about.
void reportUnlessRequestFailure(const std::exception_ptr &error)
{
    if (!isRequestFailure(error)) {
        captureDiagnostic(QLatin1String(LibrarySync::kPassFailedEvent), {}, error);
    }
}

// What the store is given for one fetched item; none when its row cannot be encoded or the
// manifest does not list it.
std::optional<LibraryStore::SyncedItemWrite> syncedWrite(const SyncItemsResponse::Item &item,
                                                         const QHash<QString, QString> &manifest)
{
    const auto listed = manifest.constFind(item.id);
    if (listed == manifest.cend()) {
        return std::nullopt;
    }
    LibraryStore::SyncedItemWrite write;
    if (item.source) {
        const SyncItemsResponse::Source &source = *item.source;
        if (source.transcriptBlocks) {
            QJsonArray blocks;
            for (const TranscriptBlock &block : *source.transcriptBlocks) {
                blocks.append(block.toJson());
            }
            write.blocks = blocks;
        }
        if (!source.transcriptOmitted.value_or(false) && source.transcript) {
            write.sourceMarkdown = *source.transcript;
            write.sourceRevision = source.revision.value_or(0);
        }
    }
    write.payload = LibraryStore::encodeItem(item.row);
    if (write.payload.isEmpty()) {
        return std::nullopt;
    }
    // The store keys everything by the record's own id.
    write.itemId = item.row.userItemId;
    write.notes = item.outputs;
    write.fingerprint = *listed;
    return write;
}

using SyncedWrites = QList<LibraryStore::SyncedItemWrite>;
using StoredFingerprints = QHash<QString, std::optional<QString>>;

// What the store is given for the items of one answer, in their order.
SyncedWrites syncedWrites(const QList<SyncItemsResponse::Item> &items, const QHash<QString, QString> &manifest)
{
    SyncedWrites writes;
    writes.reserve(items.size());
    if (!manifest.isEmpty()) {
        for (const SyncItemsResponse::Item &item : items) {
            if (auto write = syncedWrite(item, manifest)) {
                writes.append(std::move(*write));
            }
        }
    }
    return writes;
}

// The text a write carries, roughly as it lies in memory.
qint64 textBytes(const SyncedWrites &writes)
{
    qint64 bytes = 0;
    for (const LibraryStore::SyncedItemWrite &write : writes) {
        bytes += write.payload.size();
        if (write.sourceMarkdown) {
            bytes += write.sourceMarkdown->size() * qint64(sizeof(QChar));
        }
        for (const ItemNote &note : write.notes) {
            if (note.contentMd) {
                bytes += note.contentMd->size() * qint64(sizeof(QChar));
            }
        }
    }
    return bytes;
}

// What one piece of an items answer completed: the writes of its whole items, in order.
struct ReadPiece {
    SyncedWrites writes;
    qsizetype items = 0;
    qint64 bytes = 0;
    // The answer ended with this piece (an empty one), and these are the ids it deferred.
    bool last = false;
    QStringList deferred;
};

ReadPiece readPiece(SyncItemsReader &reader, const QByteArray &piece, const QHash<QString, QString> &manifest)
{
    ReadPiece read;
    QList<SyncItemsResponse::Item> items;
    if (piece.isEmpty()) {
        SyncItemsResponse rest = reader.finish();
        items = std::move(rest.items);
        read.deferred = std::move(rest.deferred);
        read.last = true;
    } else {
        items = reader.take(piece);
    }
    read.items = items.size();
    read.writes = syncedWrites(items, manifest);
    read.bytes = textBytes(read.writes);
    return read;
}

// Written text of a few megabytes or more was freed with its write: it goes back to the
// system rather than stay with the allocator for as long as the app runs.
void giveBackAfter(qint64 writtenBytes)
{
    static constexpr qint64 kWorthGivingBack = 1 << 20;
    if (writtenBytes >= kWorthGivingBack) {
        returnFreedMemorySoon();
    }
}

// The manifest's pages as one table, entry by entry in the order they came.
QHash<QString, QString> manifestOf(const QList<QList<SyncManifestPage::Entry>> &pages)
{
    QHash<QString, QString> manifest;
    for (const QList<SyncManifestPage::Entry> &entries : pages) {
        for (const SyncManifestPage::Entry &entry : entries) {
            manifest.insert(entry.id, entry.fingerprint);
        }
    }
    return manifest;
}

// The listed items whose fingerprint is not the stored one, in the manifest's order.
QStringList changedIds(const QHash<QString, QString> &manifest, const StoredFingerprints &stored)
{
    QStringList changed;
    for (auto it = manifest.cbegin(); it != manifest.cend(); ++it) {
        const auto known = stored.constFind(it.key());
        if (known == stored.cend() || !known->has_value() || **known != it.value()) {
            changed.append(it.key());
        }
    }
    return changed;
}

struct PruneSets {
    QSet<QString> listed;
    // Stored but no longer listed.
    QSet<QString> stale;
};

PruneSets pruneSets(const QHash<QString, QString> &manifest, const StoredFingerprints &stored)
{
    PruneSets sets;
    sets.listed.reserve(manifest.size());
    for (auto it = manifest.cbegin(); it != manifest.cend(); ++it) {
        sets.listed.insert(it.key());
    }
    QSet<QString> storedIds;
    storedIds.reserve(stored.size());
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        storedIds.insert(it.key());
    }
    sets.stale = storedIds.subtract(sets.listed);
    return sets;
}

} // namespace

LibrarySync &LibrarySync::shared()
{
    static LibrarySync *instance = new LibrarySync();
    return *instance;
}

LibrarySync::LibrarySync()
    : LibrarySync(Services{})
{
}

LibrarySync::LibrarySync(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

APIClient &LibrarySync::client() const
{
    return m_services.client != nullptr ? *m_services.client : APIClient::shared();
}

LibraryStore *LibrarySync::store() const
{
    return m_services.store ? m_services.store() : LibraryStore::shared();
}

OpQueue &LibrarySync::queue() const
{
    return m_services.queue != nullptr ? *m_services.queue : OpQueue::shared();
}

ItemTrash &LibrarySync::trash() const
{
    return m_services.trash != nullptr ? *m_services.trash : ItemTrash::shared();
}

Clock &LibrarySync::clock() const
{
    return m_services.clock != nullptr ? *m_services.clock : Clock::shared();
}

bool LibrarySync::hasSessionCookie() const
{
    return m_services.hasSessionCookie ? m_services.hasSessionCookie() : client().hasSessionCookie();
}

bool LibrarySync::sessionEnded(quint64 epoch) const
{
    return queue().suspended() || queue().sessionEpoch() != epoch;
}

void LibrarySync::setSyncing(bool on)
{
    if (m_syncing != on) {
        m_syncing = on;
        Q_EMIT syncingChanged(on);
    }
}

QCoro::Task<void> LibrarySync::run(bool force)
{
    if (m_syncing || m_unavailable || queue().suspended() || !hasSessionCookie()) {
        co_return;
    }
    LibraryStore *libraryStore = store();
    if (libraryStore == nullptr) {
        co_return;
    }
    const QDateTime now = clock().now();
    // A last run in the future (the clock was set back) keeps unforced runs off until the
    // clock has passed it by the whole interval.
    if (!force && m_lastRun && m_lastRun->msecsTo(now) < kThrottleMs) {
        co_return;
    }
    setSyncing(true);
    m_lastRun = now;
    const quint64 epoch = queue().sessionEpoch();
    // -1 matches no generation, so a store that cannot say which one it is takes no write.
    qint64 generation = -1;
    try {
        QCoro::Task<qint64> read = readGeneration(libraryStore);
        generation = co_await std::move(read);
    } catch (...) {
        captureDiagnostic(QLatin1String(kStoreReadFailedEvent), {}, std::current_exception());
    }
    try {
        QCoro::Task<void> work = pass(libraryStore, epoch, generation);
        co_await std::move(work);
    } catch (...) {
        // Whatever escaped the pass (a store that failed under it, a media pass that threw).
        captureDiagnostic(QLatin1String(kPassFailedEvent), {}, std::current_exception());
    }
    setSyncing(false);
}

QCoro::Task<void> LibrarySync::pass(LibraryStore *libraryStore, quint64 epoch, qint64 generation)
{
    // A run of a large library works with lists of every item it holds: those are built, read
    // and freed on the pool, so that the main thread is never held by one of them.
    struct LibraryLists {
        Manifest manifest;
        StoredFingerprints stored;
        QStringList changed;
        PruneSets prune;
        ~LibraryLists()
        {
            // Lists of this many entries take megabytes.
            const bool large = manifest.size() + stored.size() >= 10000;
            releaseOffMainThread(std::move(manifest), std::move(stored), std::move(changed), std::move(prune));
            if (large) {
                returnFreedMemorySoon();
            }
        }
    } lists;
    std::optional<Manifest> fetched;
    try {
        QCoro::Task<std::optional<Manifest>> manifestTask = fetchManifest();
        fetched = co_await std::move(manifestTask);
    } catch (...) {
        reportUnlessRequestFailure(std::current_exception());
        co_return;
    }
    if (!fetched || sessionEnded(epoch)) {
        co_return;
    }
    lists.manifest = std::move(*fetched);
    fetched.reset();
    const Manifest &manifest = lists.manifest;

    QCoro::Task<StoredFingerprints> storedTask = libraryStore->syncedFingerprints();
    lists.stored = co_await std::move(storedTask);
    QCoro::Task<QStringList> changedTask = offMainThread([manifest, stored = lists.stored] { return changedIds(manifest, stored); });
    lists.changed = co_await std::move(changedTask);
    const QStringList &changed = lists.changed;

    // The store writes what came in while the answers are read: the disk and the network
    // overlap, and what arrives during one write is written as the next lot, in fewer and
    // larger transactions the more the store falls behind. At most kMaxItemsAhead items, or
    // kMaxBytesAhead of their text, wait. Each answer is read a piece at a time, and each piece
    // is made into the store's rows on the pool: of a page of long notes only the note being
    // read, the one waiting and the one being written are in memory at once.
    SyncedWrites arrived;
    qsizetype arrivedItems = 0;
    qint64 arrivedBytes = 0;
    std::optional<QCoro::Task<bool>> writing;
    qint64 writingBytes = 0;
    // Items the service held back come one per request; what those answers defer or miss is
    // left to the next run.
    QStringList heldBack;
    qsizetype next = 0;
    std::unique_ptr<AnswerPieces> answer;
    std::shared_ptr<SyncItemsReader> reader;
    bool single = false;
    bool stopped = false;
    const auto moreToRead = [&] { return answer != nullptr || next < changed.size() || !heldBack.isEmpty(); };
    while (moreToRead() || arrivedItems > 0) {
        if (moreToRead()) {
            if (!answer) {
                QStringList ids;
                single = !heldBack.isEmpty();
                if (single) {
                    ids.append(heldBack.takeFirst());
                } else {
                    ids = changed.mid(next, kItemsPerRequest);
                    next += ids.size();
                }
                try {
                    QCoro::Task<std::unique_ptr<AnswerPieces>> request = client().openSyncItems(ids);
                    answer = co_await std::move(request);
                } catch (...) {
                    reportUnlessRequestFailure(std::current_exception());
                    stopped = true;
                    break;
                }
                reader = std::make_shared<SyncItemsReader>();
            }
            ReadPiece read;
            try {
                QCoro::Task<QByteArray> nextPiece = answer->next();
                QByteArray piece = co_await std::move(nextPiece);
                QCoro::Task<ReadPiece> decoding = offMainThread(
                    [reader, piece = std::move(piece), manifest] { return readPiece(*reader, piece, manifest); });
                read = co_await std::move(decoding);
            } catch (...) {
                reportUnlessRequestFailure(std::current_exception());
                stopped = true;
                break;
            }
            if (read.last) {
                answer.reset();
                reader.reset();
                if (!single) {
                    heldBack.append(read.deferred);
                }
            }
            if (sessionEnded(epoch)) {
                stopped = true;
                break;
            }
            arrived.append(std::move(read.writes));
            arrivedItems += read.items;
            arrivedBytes += read.bytes;
            if (moreToRead()
                && (arrivedItems == 0
                    || (arrivedItems < kMaxItemsAhead && arrivedBytes < kMaxBytesAhead && writing && !writing->isReady()))) {
                continue;
            }
        }
        if (writing) {
            QCoro::Task<bool> previous = std::move(*writing);
            writing.reset();
            if (!co_await std::move(previous)) {
                stopped = true;
                break;
            }
            giveBackAfter(writingBytes);
        }
        writing.emplace(writeSyncedItems(std::move(arrived), libraryStore, generation));
        writingBytes = arrivedBytes;
        arrived.clear();
        arrivedItems = 0;
        arrivedBytes = 0;
    }
    // Every exit waits for the write it started.
    if (writing) {
        QCoro::Task<bool> last = std::move(*writing);
        writing.reset();
        stopped = !co_await std::move(last) || stopped;
        giveBackAfter(writingBytes);
    }
    // The answer a stopped run left unread goes now, with its connection.
    answer.reset();
    if (stopped) {
        co_return;
    }

    QCoro::Task<PruneSets> setsTask = offMainThread([manifest, stored = lists.stored] { return pruneSets(manifest, stored); });
    lists.prune = co_await std::move(setsTask);
    trash().reconcileTrash(lists.prune.listed);
    QCoro::Task<void> pruning = prune(lists.prune.stale, libraryStore, epoch);
    co_await std::move(pruning);
    QCoro::Task<void> marking = clearListedLocalMarks(lists.prune.listed, libraryStore);
    co_await std::move(marking);
    if (!m_textOnDevice) {
        m_textOnDevice = true;
        Q_EMIT textOnDeviceChanged(true);
    }
    if (m_services.mediaDownloads) {
        QCoro::Task<void> downloads = m_services.mediaDownloads();
        co_await std::move(downloads);
    }
}

QCoro::Task<std::optional<LibrarySync::Manifest>> LibrarySync::fetchManifest()
{
    // The pages in the order they came, each kept whole: one list of every entry would move
    // tens of thousands of them on the main thread each time it grew. The table is built from
    // them on the pool.
    QList<QList<SyncManifestPage::Entry>> pages;
    std::optional<QString> cursor;
    for (;;) {
        SyncManifestPage page;
        std::exception_ptr failure;
        try {
            QCoro::Task<SyncManifestPage> request = client().fetchSyncManifestPage(cursor);
            page = co_await std::move(request);
        } catch (...) {
            // Not swallowed: a 404 turns sync off below, anything else goes on to the run.
            failure = std::current_exception();
        }
        if (failure) {
            // What came before the failure is freed on the pool too.
            releaseOffMainThread(std::move(pages));
            if (isNotFound(failure)) {
                m_unavailable = true;
                co_return std::nullopt;
            }
            std::rethrow_exception(failure);
        }
        pages.append(std::move(page.items));
        if (!page.nextAfter) {
            break;
        }
        cursor = page.nextAfter;
    }
    QCoro::Task<Manifest> building = offMainThread([pages = std::move(pages)] { return manifestOf(pages); });
    Manifest manifest = co_await std::move(building);
    co_return std::optional<Manifest>(std::move(manifest));
}

QCoro::Task<bool> LibrarySync::writeSyncedItems(QList<LibraryStore::SyncedItemWrite> writes, LibraryStore *libraryStore,
                                                qint64 generation)
{
    if (writes.isEmpty()) {
        co_return true;
    }
    // One transaction per batch on the store's worker; an item that the store declines (wiped
    // since the run began, or a document held back by an unsent draft) is left for a later run.
    QCoro::Task<LibraryStore::SyncBatchResult> write = libraryStore->writeSyncedItems(generation, std::move(writes));
    const LibraryStore::SyncBatchResult result = co_await std::move(write);
    if (result.error) {
        captureDiagnostic(QLatin1String(DiagnosticEvents::kStoreWriteFailed), {}, result.error);
        co_return false;
    }
    co_return true;
}

// Notes made here that the service lists are its own: an earlier version left some marked as
// made here, which kept them from the prune once they were deleted elsewhere.
QCoro::Task<void> LibrarySync::clearListedLocalMarks(QSet<QString> listed, LibraryStore *libraryStore)
{
    // An unreadable store answers with no rows.
    QCoro::Task<QList<LibraryItem>> read = libraryStore->localRows();
    const QList<LibraryItem> local = co_await std::move(read);
    for (const LibraryItem &row : std::as_const(local)) {
        if (!listed.contains(row.userItemId) || queue().hasPendingCreateNote(row.userItemId)) {
            continue;
        }
        try {
            QCoro::Task<void> clearing = libraryStore->clearLocalMark(row.userItemId);
            co_await std::move(clearing);
        } catch (...) {
            // Tried again by the next run.
        }
    }
}

QCoro::Task<void> LibrarySync::prune(QSet<QString> stale, LibraryStore *libraryStore, quint64 epoch)
{
    for (const QString &id : stale) {
        // A note born here whose creation is still queued.
        if (queue().hasPendingCreateNote(id)) {
            continue;
        }
        qint64 localRows = 0;
        try {
            QCoro::Task<qint64> count = libraryStore->localRowCount(id);
            localRows = co_await std::move(count);
        } catch (...) {
            // Goes on as if the item had no local rows.
            captureDiagnostic(QLatin1String(kStoreReadFailedEvent), {}, std::current_exception());
        }
        if (localRows > 0) {
            continue;
        }
        QCoro::Task<bool> pendingTask = libraryStore->hasPendingLocalChanges(id);
        const bool pendingLocal = co_await std::move(pendingTask);
        if (pendingLocal || queue().hasPendingOpForItem(id)) {
            // Unsent work: only the service's own word that the item is gone lets it go.
            std::optional<LibraryItem> current;
            std::exception_ptr failure;
            try {
                QCoro::Task<LibraryItem> request = client().fetchItem(id);
                current = co_await std::move(request);
            } catch (...) {
                // Looked at below: a 404 lets the item go, any other failure keeps it.
                failure = std::current_exception();
            }
            if (current) {
                if (!current->deletedAt) {
                    continue;
                }
                if (sessionEnded(epoch)) {
                    co_return;
                }
                QCoro::Task<void> keep = libraryStore->storeTrashedItem(*current);
                co_await std::move(keep);
                trash().markTrashed(id, true);
                continue;
            }
            if (!isNotFound(failure)) {
                reportUnlessRequestFailure(failure);
                continue;
            }
            if (sessionEnded(epoch)) {
                co_return;
            }
        }
        QCoro::Task<LibraryStore::PurgeResult> purge = libraryStore->purgeItem(id);
        const LibraryStore::PurgeResult purged = co_await std::move(purge);
        if (purged.mediaFile) {
            libraryStore->removeKeptMediaFile(*purged.mediaFile);
        }
        if (purged.pendingText) {
            QCoro::Task<void> rescue = saveRescuedText(*purged.pendingText);
            co_await std::move(rescue);
        }
    }
}

QCoro::Task<void> LibrarySync::saveRescuedText(QString markdown)
{
    const QString noteId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (LibraryStore *libraryStore = store()) {
        QCoro::Task<void> row = libraryStore->saveLocalRow(manualNote(noteId, std::nullopt));
        co_await std::move(row);
        const QString sourceId = noteId + QLatin1String(":source");
        try {
            QCoro::Task<void> draft = writeRescuedDraft(libraryStore, sourceId, markdown);
            co_await std::move(draft);
        } catch (...) {
            // The text still goes out with the queued first save below.
            captureDiagnostic(QLatin1String(DiagnosticEvents::kStoreWriteFailed), {}, std::current_exception());
        }
        try {
            QCoro::Task<void> source = writeRescuedSource(libraryStore, noteId, markdown);
            co_await std::move(source);
        } catch (...) {
            // As above: the queued save carries the text.
            captureDiagnostic(QLatin1String(DiagnosticEvents::kStoreWriteFailed), {}, std::current_exception());
        }
    }
    OpQueue &pending = queue();
    // The creation is queued at once; its immediate attempt goes on by itself.
    QCoro::Task<bool> creation = pending.enqueueCreateNote(noteId);
    Q_UNUSED(creation);
    pending.enqueue(OpQueue::Kind::editNote, OpQueue::noteKey(noteId),
                    {{QStringLiteral("noteId"), noteId},
                     {QStringLiteral("markdown"), markdown},
                     {QStringLiteral("finalize"), QStringLiteral("1")}});
}

} // namespace quillary
