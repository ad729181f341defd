#pragma once

#include "api/ItemNote.h"
#include "api/LibraryItem.h"
#include "platform/Diagnostics.h"
#include "store/Database.h"
#include "store/StoreWorker.h"
#include "store/Transaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillary {

class WalCheckpointer;

// The local library database "quillary-library.sqlite": cached library rows, documents with
// the user's unsent drafts and edit bases, kept items and their media, the synced copy of the
// library and transcript blocks.
//
// Threading: the SQLite connection lives on the store's own worker thread (the serialized
// database queue); every read and write runs there, one at a time, each in one transaction.
// Callers co_await the result, which comes back on their own thread (that thread needs an
// event loop), or block on it with readBlocking()/writeBlocking().
//
// Two forms of operation:
//  - methods returning a task run their own read or write and never throw: a failed read
//    gives the empty result named, a failed write is rolled back and ignored;
//  - database closures take the Database of a read() or write() that the caller runs, so
//    several commit in one transaction; they throw DatabaseError and must only be called on
//    the worker, inside such a closure.
//
// Library items are stored as the JSON of their record (LibraryItem::toJson); documents come
// and go as ItemNote (id, title, contentMd, kind and revision are read); transcript blocks as
// the JSON array of their objects, kept exactly as given.
class LibraryStore {
public:
    static constexpr auto kDatabaseFileName = "quillary-library.sqlite";
    static constexpr auto kKeptMediaFolderName = "QuillaryKeptMedia";
    static constexpr auto kRecordingDraftFolderName = "QuillaryRecordingDraft";

    // A library_rows row.
    struct Row {
        QString id;
        QByteArray payload;
        QString section;
        qint64 position = 0;
        bool isLocal = false;
        bool operator==(const Row &) const = default;
    };
    // A docs row.
    struct Doc {
        QString id;
        QString itemId;
        QString kind;
        std::optional<QString> title;
        QString body;
        std::optional<qint64> revision;
        std::optional<QString> base;
        bool operator==(const Doc &) const = default;
    };
    // The local draft of a document or title. revision is an upper-case UUID per stored
    // version; editedAt is seconds since 1970 (none only in rows older than the column).
    struct LocalDraft {
        QString id;
        QString body;
        QString revision;
        bool pending = false;
        std::optional<double> editedAt;
        bool operator==(const LocalDraft &) const = default;
    };
    // A synced_items row.
    struct SyncedItem {
        QString id;
        QByteArray payload;
        std::optional<QString> fingerprint;
        bool operator==(const SyncedItem &) const = default;
    };
    // One pending draft with its document's item and kind (none for a draft without document).
    struct PendingDraft {
        QString id;
        QString body;
        std::optional<QString> itemId;
        std::optional<QString> kind;
        bool operator==(const PendingDraft &) const = default;
    };
    // A merge base and its revision.
    struct EditBase {
        std::optional<QString> base;
        std::optional<qint64> revision;
        bool operator==(const EditBase &) const = default;
    };
    // What a purge leaves to its caller: the text of the unsent drafts it removed and the
    // name of the item's kept media file.
    struct PurgeResult {
        std::optional<QString> pendingText;
        std::optional<QString> mediaFile;
        bool operator==(const PurgeResult &) const = default;
    };

    // One fetched item as the sync writes it (the arguments of writeSyncedItem).
    struct SyncedItemWrite {
        QString itemId;
        QList<ItemNote> notes;
        std::optional<QString> sourceMarkdown;
        qint64 sourceRevision = 0;
        std::optional<QJsonArray> blocks;
        QByteArray payload;
        std::optional<QString> fingerprint;
    };
    // The outcome of a batch: writeSyncedItem's answer for each item written, in order, and
    // the database error that stopped the batch (the items after it were not written).
    struct SyncBatchResult {
        QList<bool> written;
        std::exception_ptr error;
    };

    // The store of this process, opened and migrated on first use in the application data
    // folder; null for the rest of the run when that failed. Callers then do without it.
    static LibraryStore *shared();
    // Opens "quillary-library.sqlite" in folder (created when missing) and applies the
    // migrations; null when the folder, the file or a migration fails.
    static std::unique_ptr<LibraryStore> open(const QString &folder);
    // Bytes of "quillary-library.sqlite" plus "quillary-library.sqlite-wal"; missing files count 0.
    static qint64 databaseSize();
    static qint64 databaseSize(const QString &folder);

    // An item as stored in payload columns, and back; a payload that the record does not
    // decode gives none.
    static QByteArray encodeItem(const LibraryItem &item);
    static std::optional<LibraryItem> decodeItem(const QByteArray &payload);

    ~LibraryStore();
    LibraryStore(const LibraryStore &) = delete;
    LibraryStore &operator=(const LibraryStore &) = delete;

    const QString &folder() const { return m_folder; }
    QString databasePath() const;

    // Runs fn(Database &) on the worker in one transaction (writes roll back when fn throws).
    template <typename Fn>
    auto read(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, Database &>>
    {
        using R = std::invoke_result_t<Fn &, Database &>;
        return awaitCompletion<R>(submit<R>(Access::read, std::move(fn), std::nullopt));
    }
    template <typename Fn>
    auto write(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, Database &>>
    {
        using R = std::invoke_result_t<Fn &, Database &>;
        return awaitCompletion<R>(submit<R>(Access::write, std::move(fn), std::nullopt));
    }
    // The same, blocking the calling thread until done. Never call these on the worker.
    template <typename Fn>
    auto readBlocking(Fn fn) -> std::invoke_result_t<Fn &, Database &>
    {
        using R = std::invoke_result_t<Fn &, Database &>;
        return blockOn<R>(submit<R>(Access::read, std::move(fn), std::nullopt));
    }
    template <typename Fn>
    auto writeBlocking(Fn fn) -> std::invoke_result_t<Fn &, Database &>
    {
        using R = std::invoke_result_t<Fn &, Database &>;
        return blockOn<R>(submit<R>(Access::write, std::move(fn), std::nullopt));
    }

    // The draft of an open editor, written on the worker with no one waiting: typing never
    // waits for the disk. A step for a draft id replaces the one still queued for it when only
    // other drafts' steps were queued after it, so a burst of keystrokes behind a long write
    // costs one write, and the order against every other read and write stays the call order.
    // A failure is rolled back and reported. The quit path's finishPendingWork writes them all.
    void putDraft(const QString &draftId, const QString &text);
    // Any such step for the draft id (its removal), with the same replacing.
    void postDraftStep(const QString &draftId, std::function<void(Database &)> step);

    // Blocks until every read and write handed to the store so far has run, at most bound
    // (the application's quit path: the process ends right after). True when all ran.
    bool finishPendingWork(std::chrono::milliseconds bound);

    // Reads and writes run so far, each one transaction (benchmarks count them per save).
    quint64 transactionsRun() const;

    // Test hooks: the n-th statement from now fails; the clock used for keptAt, removedAt and
    // draft times.
    void failNthStatementForTesting(int n);
    void setNowForTesting(std::function<QDateTime()> now);
    // Test hook: called on each blocking read or write made on the application's main thread,
    // which a keystroke must never make (set and cleared on the main thread).
    void setMainThreadBlockingHookForTesting(std::function<void()> hook);
    // Test hook: called on the worker before each item of a synced batch is written (set it
    // while the store is idle).
    void setSyncedItemHookForTesting(std::function<void()> hook) { m_syncedItemHook = std::move(hook); }

    // --- Database and wipe ---------------------------------------------------------------
    // Closure: the number of wipes in this run.
    qint64 readGeneration(Database &db) const;
    // Empties every table and deletes the recording-draft folder; generation + 1 on success.
    // False when the tables could not be emptied (they are then as they were).
    QCoro::Task<bool> wipe();

    // --- Cached library rows -------------------------------------------------------------
    QCoro::Task<void> saveLocalRow(LibraryItem item);
    // The note born here now exists on the service: later edits are plain saves, and the sync
    // prunes it like any other item.
    QCoro::Task<void> clearLocalMark(QString noteId);
    QCoro::Task<QList<LibraryItem>> localRows();
    QCoro::Task<void> removeItem(QString itemId);
    QCoro::Task<QList<LibraryItem>> syncedItems(QStringList ids);
    // The same, blocking the caller: for callers that must answer at once (a short local read).
    QList<LibraryItem> syncedItemsBlocking(const QStringList &ids);
    QCoro::Task<QList<LibraryItem>> cachedLibraryRows();
    // The newest of the same rows, at most limit of them, newest activity first (activityAt,
    // else createdAt, compared as text; equal keys in storage order): a first screen's rows
    // without decoding the whole library.
    QCoro::Task<QList<LibraryItem>> newestCachedLibraryRows(int limit);
    // How many local rows the item has (0 or 1), read on the worker; a failed read throws.
    QCoro::Task<qint64> localRowCount(QString itemId);
    // Closures.
    qint64 localRowCount(Database &db, const QString &itemId);
    void patchCachedItem(Database &db, const QString &itemId, const std::function<void(LibraryItem &)> &change);

    // --- Documents, local drafts and edit bases ------------------------------------------
    QCoro::Task<QList<ItemNote>> cachedOutputs(QString itemId);
    QCoro::Task<void> saveNoteDoc(QString itemId, QString markdown, std::optional<QString> noteId);
    QCoro::Task<std::optional<QString>> docBodyIfChanged(QString docId, std::optional<QString> draftRevision);
    QCoro::Task<bool> hasPendingLocalChanges(QString itemId);
    // Closures.
    bool saveGuardedDoc(Database &db, const Doc &doc);
    bool replaceItemDocs(Database &db, const QString &itemId, const QList<ItemNote> &notes);
    void saveSourceDoc(Database &db, const QString &itemId, const QString &markdown);
    void saveSourceAndTranscript(Database &db, const QString &itemId, const QString &markdown,
                                 std::optional<qint64> revision, const std::optional<QJsonArray> &blocks);
    bool saveServerDoc(Database &db, const QString &docId, const std::optional<QString> &expectedRevision,
                       const QString &markdown, qint64 revision, const QString &itemId, const QString &kind);
    void setDocRevision(Database &db, bool onlyIfUnset, qint64 revision, const QString &base, const QString &docId);
    void setDocBody(Database &db, const QString &markdown, const QString &docId);
    std::optional<QString> docBody(Database &db, const QString &itemId);
    QString saveLocalDraft(Database &db, const QString &draftId, const QString &text);
    void markDraftSent(Database &db, const QString &draftId, const QString &revision);
    std::optional<LocalDraft> localDraft(Database &db, const QString &draftId);
    bool deleteLocalDraft(Database &db, const QString &draftId);
    std::optional<double> draftEditedAt(Database &db, const QString &draftId);
    QHash<QString, QString> draftRevisions(Database &db);
    qint64 pendingDraftCount(Database &db);
    QList<PendingDraft> pendingDrafts(Database &db);
    void captureEditBase(Database &db, const QString &docId, const QString &text);
    void setEditBase(Database &db, const QString &docId, const QString &base, std::optional<qint64> revision);
    std::optional<EditBase> editBase(Database &db, const QString &docId);

    // --- Kept items, kept media and media opt-outs ---------------------------------------
    QCoro::Task<QList<LibraryItem>> itemsNeedingMedia();
    QCoro::Task<PurgeResult> purgeItem(QString itemId);
    // "QuillaryKeptMedia" in the store's folder, created and excluded from backup on first use.
    QString keptMediaFolder();
    // The path of a kept media file; empty unless name is one plain path component.
    QString keptMediaPath(const QString &fileName);
    // Moves a downloaded file into the kept-media folder under fileName, replacing a file of
    // that name; its size, or none when the name is unsafe or the move failed. Synchronous,
    // and a copy across file systems: call it off the main thread.
    std::optional<qint64> moveIntoKeptMedia(const QString &fileLocation, const QString &fileName);
    void removeKeptMediaFile(const QString &fileName);
    void resetKeptMediaFolder();
    // Closures.
    void keepItem(Database &db, const LibraryItem &item, const std::optional<QString> &folderId);
    void setKeptMedia(Database &db, const QString &fileName, qint64 bytes, const QString &itemId);
    std::optional<QString> keptMediaFile(Database &db, const QString &itemId);
    void forgetKept(Database &db, const QString &itemId);
    qint64 keptMediaBytes(Database &db);
    QStringList keptItemIdsWithMedia(Database &db);
    void setMediaOptOut(Database &db, bool optOut, const QString &itemId);

    // --- Synced items and transcript blocks ----------------------------------------------
    QCoro::Task<QHash<QString, std::optional<QString>>> syncedFingerprints();
    QCoro::Task<void> storeTrashedItem(LibraryItem item);
    QCoro::Task<std::optional<QJsonArray>> transcriptBlocks(QString itemId);
    // Writes a fetched batch as writeSyncedItem would item by item, many items per transaction:
    // one commit per many items keeps a long sync from waiting on the disk for every item, and
    // a transaction ends at the next item when other work is queued. A database error at an item ends the batch with the
    // items before it committed and the error returned (not thrown), as if each item had had
    // its own write. The transactions wait in the worker's background lane: every other read
    // and write queued meanwhile runs first (a wipe since then makes the generation refuse
    // the items after it).
    QCoro::Task<SyncBatchResult> writeSyncedItems(std::optional<qint64> expectedGeneration,
                                                  QList<SyncedItemWrite> items);
    SyncBatchResult writeSyncedItemsBlocking(std::optional<qint64> expectedGeneration,
                                             const QList<SyncedItemWrite> &items);
    // Closures.
    bool writeSyncedItem(Database &db, std::optional<qint64> expectedGeneration, const QString &itemId,
                         const QList<ItemNote> &notes, const std::optional<QString> &sourceMarkdown,
                         qint64 sourceRevision, const std::optional<QJsonArray> &blocks, const QByteArray &payload,
                         const std::optional<QString> &fingerprint);
    void replaceTranscriptBlocks(Database &db, const QString &itemId, const std::optional<QJsonArray> &blocks);

private:
    enum class Access { read, write };

    explicit LibraryStore(QString folder);

    // Runs fn on the worker in a transaction; with a fallback, any failure resolves to it
    // (after the rollback) instead of being passed on.
    template <typename R, typename Fn>
    std::shared_ptr<StoreCompletion<R>> submit(Access access, Fn fn,
                                               std::optional<typename StoreCompletion<R>::Value> fallback)
    {
        auto completion = std::make_shared<StoreCompletion<R>>();
        if (m_worker->isCurrent()) {
            completion->fail(std::make_exception_ptr(std::logic_error("store job started on the store's own thread")));
            return completion;
        }
        m_worker->post([this, access, fn = std::move(fn), completion, fallback = std::move(fallback)]() mutable {
            try {
                Database &db = database();
                Transaction tx(db, access == Access::write ? Transaction::Mode::immediate : Transaction::Mode::deferred);
                if constexpr (std::is_void_v<R>) {
                    fn(db);
                    tx.commit();
                    completion->resolve({});
                } else {
                    R value = fn(db);
                    tx.commit();
                    completion->resolve(std::move(value));
                }
            } catch (...) {
                if (fallback) {
                    // The caller gets the empty answer; what failed still reaches the reports.
                    captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                                      {{QStringLiteral("step"), access == Access::write ? QStringLiteral("write")
                                                                                        : QStringLiteral("read")}},
                                      std::current_exception());
                    completion->resolve(std::move(*fallback));
                } else {
                    completion->fail(std::current_exception());
                }
            }
        });
        return completion;
    }

    template <typename R>
    R blockOn(std::shared_ptr<StoreCompletion<R>> completion)
    {
        noteBlockingCall();
        if constexpr (std::is_void_v<R>) {
            completion->wait();
        } else {
            return completion->wait();
        }
    }

    // A method's own read or write: failures give the fallback.
    template <typename R, typename Fn>
    QCoro::Task<R> readOr(typename StoreCompletion<R>::Value fallback, Fn fn)
    {
        return awaitCompletion<R>(submit<R>(Access::read, std::move(fn), std::move(fallback)));
    }
    template <typename R, typename Fn>
    QCoro::Task<R> writeOr(typename StoreCompletion<R>::Value fallback, Fn fn)
    {
        return awaitCompletion<R>(submit<R>(Access::write, std::move(fn), std::move(fallback)));
    }

    // Tells the test hook of a blocking call made on the main thread.
    void noteBlockingCall();

    // Worker-side state.
    Database &database();
    void openOnWorker();
    QDateTime now() const;
    QString isoNow() const;

    // Record operations (save = UPDATE, else INSERT).
    void saveRow(Database &db, const Row &row);
    std::optional<Row> fetchRow(Database &db, const QString &id);
    void saveDoc(Database &db, const Doc &doc);
    void saveDraft(Database &db, const LocalDraft &draft);
    void saveSyncedItem(Database &db, const SyncedItem &item);

    // Method bodies, run on the worker.
    QList<LibraryItem> syncedItemsIn(Database &db, const QStringList &ids);
    PurgeResult purgeItemIn(Database &db, const QString &itemId);
    struct SyncedBatchRun;
    std::shared_ptr<StoreCompletion<SyncBatchResult>> submitSyncedBatch(std::optional<qint64> expectedGeneration,
                                                                        QList<SyncedItemWrite> items);
    void postSyncedSlice(std::shared_ptr<SyncedBatchRun> run, bool ahead);
    // Items from `from` on, in one transaction of at most limit items that ends early when other
    // work waits; the result lists the items written.
    SyncBatchResult writeSyncedBatchOnWorker(std::optional<qint64> expectedGeneration,
                                             const QList<SyncedItemWrite> &items, qsizetype from, qsizetype limit);

    QString m_folder;
    // Main thread only.
    std::function<void()> m_mainThreadBlockingHook;
    // Worker-only.
    std::unique_ptr<Database> m_db;
    // Checkpoints m_db's write-ahead log off the worker; none when it could not start.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    std::function<void()> m_syncedItemHook;
    qint64 m_generation = 0;
    std::function<QDateTime()> m_now;
    // Resolved once per store on first use.
    std::once_flag m_keptMediaOnce;
    QString m_keptMediaFolder;
    // Last, so that it stops (running the jobs still queued) before the rest goes away.
    std::unique_ptr<StoreWorker> m_worker;
};

} // namespace quillary
