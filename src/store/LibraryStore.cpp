/*
 * Keeps the library database in one SQLite file and confines the connection to a worker thread.
 * Public methods wrap their SQL in closures, the worker runs them one at a time in a transaction,
 * and a completion object carries the value or the exception back to the caller. Opening must
 * finish on the worker before a store is handed out, because every later job depends on the
 * migrated connection made there. Items are stored as JSON payloads in two tables, library_rows
 * and synced_items, and lookups by id prefer the first. The wipe counter and the replaceable clock
 * are likewise touched only by worker jobs, which is why they need no lock.
 */
#include "LibraryStore.h"

#include "WalCheckpointer.h"

#include "DatabaseError.h"
#include "LibrarySchema.h"
#include "Migrator.h"

#include "platform/AppPaths.h"
#include "platform/Diagnostics.h"
#include "platform/Iso8601.h"
#include "platform/PrivateFile.h"
#include "platform/QuillaryError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

namespace quillary {

namespace {

// SQLite allows far more, but IN lists stay short enough to read in a query plan.
constexpr qsizetype kMaxInListIds = 500;

// Builds the inside of an IN list: 3 gives "?,?,?". That takes 2 * count - 1 characters, so the
// reserve covers it. A count of 0 gives an empty string, and callers avoid running a query with
// it.
QString placeholders(qsizetype count)
{
    QString marks;
    marks.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        marks += i == 0 ? QLatin1String("?") : QLatin1String(",?");
    }
    return marks;
}

} // namespace

// --- Opening ---------------------------------------------------------------------------------

LibraryStore::LibraryStore(QString folder)
    : m_folder(std::move(folder))
    , m_worker(std::make_unique<StoreWorker>([this] {
        // The checkpointer was built on *m_db, so it has to go before the database it refers to.
        m_checkpointer.reset();
        m_db.reset();
    }))
{
}

// Defined here because the header only forward-declares WalCheckpointer, and destroying its
// unique_ptr needs the complete type.
LibraryStore::~LibraryStore() = default;

// release() gives up ownership, so the shared store is never destroyed and no destructor drains
// its queue at exit. Work still queued when the process ends is written only if
// finishPendingWork() was called first.
LibraryStore *LibraryStore::shared()
{
    // Made once, even when several threads ask at the same time; a failed opening is kept.
    static LibraryStore *const instance = open(AppPaths::appSupportDir()).release();
    return instance;
}

std::unique_ptr<LibraryStore> LibraryStore::open(const QString &folder)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<LibraryStore> store(new LibraryStore(folder));
    auto completion = std::make_shared<StoreCompletion<void>>();
    LibraryStore *s = store.get();
    // The raw pointer stays valid because this thread waits for the completion before it returns
    // or destroys the store.
    store->m_worker->post([s, completion] {
        try {
            s->openOnWorker();
            completion->resolve({});
        } catch (...) {
            completion->fail(std::current_exception());
        }
    });
    try {
        completion->wait();
    } catch (...) {
        // The store is absent; the app runs on without it.
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                          {{QStringLiteral("step"), QStringLiteral("open")}}, std::current_exception());
        // Returning here also destroys the half-opened store, with whatever openOnWorker() had
        // already created.
        return nullptr;
    }
    return store;
}

// The order matters: the folder must exist before SQLite can create the file, and the checkpointer
// starts only on a migrated database. A throw from the first three steps makes open() return null,
// while a checkpointer failure is only reported.
void LibraryStore::openOnWorker()
{
    if (!PrivateFile::makePrivateDir(m_folder)) {
        throw DatabaseError(SQLITE_CANTOPEN, QStringLiteral("cannot create the database folder"));
    }
    m_db = Database::open(databasePath());
    Migrator::migrate(*m_db, libraryMigrations());
    try {
        m_checkpointer = std::make_unique<WalCheckpointer>(*m_db);
    } catch (...) {
        // Without a second connection the writer's commits checkpoint as SQLite does by default.
        captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                          {{QStringLiteral("step"), QStringLiteral("checkpointer")}}, std::current_exception());
    }
}

// Jobs call this inside their try block, so a missing connection becomes an ordinary job failure
// instead of a null dereference.
Database &LibraryStore::database()
{
    if (!m_db) {
        throw DatabaseError(SQLITE_MISUSE, QStringLiteral("database not open"));
    }
    return *m_db;
}

QString LibraryStore::databasePath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(kDatabaseFileName);
}

qint64 LibraryStore::databaseSize()
{
    return databaseSize(AppPaths::appSupportDir());
}

qint64 LibraryStore::databaseSize(const QString &folder)
{
    const QString base = folder + QLatin1Char('/') + QLatin1String(kDatabaseFileName);
    qint64 total = 0;
    // Commits stay in the "-wal" file until a checkpoint copies them over, so the main file alone
    // can understate the size. With 40,960 bytes in the main file and 8,192 in the log, the total
    // is 49,152.
    for (const QString &path : {base, base + QLatin1String("-wal")}) {
        const QFileInfo info(path);
        if (info.isFile()) {
            total += info.size();
        }
    }
    return total;
}

void LibraryStore::putDraft(const QString &draftId, const QString &text)
{
    postDraftStep(draftId, [this, draftId, text](Database &db) { saveLocalDraft(db, draftId, text); });
}

void LibraryStore::postDraftStep(const QString &draftId, std::function<void(Database &)> step)
{
    // The draft id is the replacement key. A replaced step never runs, so each step must carry the
    // full state it wants to leave and not build on an earlier step for the same id.
    m_worker->postReplacing(draftId.toStdString(), [this, step = std::move(step)] {
        try {
            Database &db = database();
            // Immediate mode takes the write lock at the start, so the step cannot read first and
            // then fail to upgrade to a writer.
            Transaction tx(db, Transaction::Mode::immediate);
            step(db);
            tx.commit();
        } catch (...) {
            // The editor keeps the text, and the service save that follows carries it.
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                              {{QStringLiteral("step"), QStringLiteral("draft")}}, std::current_exception());
        }
    });
}

quint64 LibraryStore::transactionsRun() const
{
    return m_worker->jobsRun();
}

bool LibraryStore::finishPendingWork(std::chrono::milliseconds bound)
{
    return m_worker->finishQueued(bound);
}

void LibraryStore::setMainThreadBlockingHookForTesting(std::function<void()> hook)
{
    m_mainThreadBlockingHook = std::move(hook);
}

void LibraryStore::noteBlockingCall()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // The hook belongs to the main thread, so it is tested last, after the thread check. Testing
    // it earlier would read it from other threads while the main thread may be setting it.
    if (app && QThread::currentThread() == app->thread() && m_mainThreadBlockingHook) {
        m_mainThreadBlockingHook();
    }
}

void LibraryStore::failNthStatementForTesting(int n)
{
    // Posted because m_db is worker-only. Jobs queued before this one are therefore not counted
    // towards n.
    m_worker->post([this, n] {
        if (m_db) {
            m_db->failNthStatementForTesting(n);
        }
    });
}

void LibraryStore::setNowForTesting(std::function<QDateTime()> now)
{
    // Jobs already queued still see the previous clock. An empty function restores the system
    // time, as now() falls back to it.
    m_worker->post([this, now = std::move(now)]() mutable { m_now = std::move(now); });
}

QDateTime LibraryStore::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTimeUtc();
}

QString LibraryStore::isoNow() const
{
    return Iso8601::format(now());
}

// --- Payloads --------------------------------------------------------------------------------

QByteArray LibraryStore::encodeItem(const LibraryItem &item)
{
    return QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact);
}

// Text that is not JSON, JSON that is not an object (such as "[]") and an object the record
// rejects all give none. Exceptions other than DecodeError pass through to the calling job.
std::optional<LibraryItem> LibraryStore::decodeItem(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    try {
        return LibraryItem::fromJson(doc.object());
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

// --- Generation and wipe ---------------------------------------------------------------------

qint64 LibraryStore::readGeneration(Database &) const
{
    // The counter lives in memory and starts at 0 for each store object, so a value is comparable
    // only within that store's lifetime. The unused Database parameter keeps the call inside a
    // worker closure, where the counter may be read.
    return m_generation;
}

QCoro::Task<bool> LibraryStore::wipe()
{
    auto completion = std::make_shared<StoreCompletion<bool>>();
    m_worker->post([this, completion] {
        // File removal is outside the transaction: a rollback does not bring the folder back, and
        // its result does not affect the answer.
        QDir(m_folder + QLatin1Char('/') + QLatin1String(kRecordingDraftFolderName)).removeRecursively();
        try {
            Database &db = database();
            Transaction tx(db, Transaction::Mode::immediate);
            db.prepare("DELETE FROM library_rows").run();
            // A table added by a later migration must be listed here too, or its rows survive a
            // wipe.
            for (const char *sql : {"DELETE FROM docs", "DELETE FROM local_drafts", "DELETE FROM kept",
                                    "DELETE FROM kept_folders", "DELETE FROM synced_items", "DELETE FROM media_optouts",
                                    "DELETE FROM edit_bases", "DELETE FROM transcript_blocks"}) {
                db.prepare(sql).run();
            }
            tx.commit();
            // Only the worker reads it, so no job sees the tables emptied with the old value.
            ++m_generation;
            completion->resolve(true);
        } catch (...) {
            // A failed wipe leaves every table and the generation as they were.
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                              {{QStringLiteral("step"), QStringLiteral("wipe")}}, std::current_exception());
            completion->resolve(false);
        }
    });
    return awaitCompletion<bool>(std::move(completion));
}

// --- Record operations -----------------------------------------------------------------------

void LibraryStore::saveRow(Database &db, const Row &row)
{
    // SQLite counts a matched row as changed even when the new values equal the old ones, so 0
    // changes means that the id does not exist. Saving an identical row therefore never falls
    // through to the INSERT. The id is bound last here but first in the INSERT.
    db.prepare("UPDATE library_rows SET payload = ?, section = ?, position = ?, isLocal = ? WHERE id = ?")
        .bindAll(row.payload, row.section, row.position, row.isLocal, row.id)
        .run();
    if (db.changes() == 0) {
        db.prepare("INSERT INTO library_rows (id, payload, section, position, isLocal) VALUES (?, ?, ?, ?, ?)")
            .bindAll(row.id, row.payload, row.section, row.position, row.isLocal)
            .run();
    }
}

std::optional<LibraryStore::Row> LibraryStore::fetchRow(Database &db, const QString &id)
{
    Statement st = db.prepare("SELECT id, payload, section, position, isLocal FROM library_rows WHERE id = ?");
    st.bindAll(id);
    if (!st.step()) {
        return std::nullopt;
    }
    return Row{st.text(0), st.blob(1), st.text(2), st.int64(3), st.boolean(4)};
}

// --- Cached library rows ---------------------------------------------------------------------

QCoro::Task<void> LibraryStore::saveLocalRow(LibraryItem item)
{
    return writeOr<void>({}, [this, item = std::move(item)](Database &db) {
        saveRow(db, Row{item.userItemId, encodeItem(item), QStringLiteral("items"), -1, true});
    });
}

QCoro::Task<void> LibraryStore::clearLocalMark(QString noteId)
{
    // Uses write() without a fallback, so a failure is passed to the awaiting caller instead of
    // being turned into an empty answer. An unknown id changes nothing.
    return write([noteId = std::move(noteId)](Database &db) {
        db.prepare("UPDATE library_rows SET isLocal = 0 WHERE id = ?").bindAll(noteId).run();
    });
}

QCoro::Task<QList<LibraryItem>> LibraryStore::localRows()
{
    // The query has no ORDER BY, so callers must not rely on the order. Rows that do not decode
    // are skipped, but items with deletedAt set are kept, unlike in cachedLibraryRows().
    return readOr<QList<LibraryItem>>({}, [](Database &db) {
        QList<LibraryItem> items;
        Statement st = db.prepare("SELECT payload FROM library_rows WHERE isLocal = 1");
        while (st.step()) {
            if (auto item = decodeItem(st.blob(0))) {
                items.append(*item);
            }
        }
        return items;
    });
}

QCoro::Task<void> LibraryStore::removeItem(QString itemId)
{
    // One transaction covers all four deletes, so an item never loses its row while its documents
    // remain. The draft key is derived from the item id: "a1" gives "a1:source". The item's
    // entries in synced_items and kept are not touched.
    return writeOr<void>({}, [itemId = std::move(itemId)](Database &db) {
        db.prepare("DELETE FROM library_rows WHERE id = ?").bindAll(itemId).run();
        db.prepare("DELETE FROM local_drafts WHERE id = ?").bindAll(itemId + QLatin1String(":source")).run();
        db.prepare("DELETE FROM docs WHERE itemId = ?").bindAll(itemId).run();
        db.prepare("DELETE FROM transcript_blocks WHERE itemId = ?").bindAll(itemId).run();
    });
}

QCoro::Task<QList<LibraryItem>> LibraryStore::syncedItems(QStringList ids)
{
    if (ids.isEmpty()) {
        // An empty request still goes through the queue, so its answer also comes after the work
        // queued before it.
        return readOr<QList<LibraryItem>>({}, [](Database &) { return QList<LibraryItem>{}; });
    }
    return readOr<QList<LibraryItem>>({}, [this, ids = std::move(ids)](Database &db) { return syncedItemsIn(db, ids); });
}

QList<LibraryItem> LibraryStore::syncedItemsBlocking(const QStringList &ids)
{
    if (ids.isEmpty()) {
        return {};
    }
    // There is no fallback here: a database failure is thrown to the blocked caller, while
    // syncedItems() would answer with an empty list.
    return readBlocking([this, ids](Database &db) { return syncedItemsIn(db, ids); });
}

QList<LibraryItem> LibraryStore::syncedItemsIn(Database &db, const QStringList &ids)
{
    QStringList unique = ids;
    // Duplicates are dropped only for the queries. The final loop walks the original ids, so a
    // repeated id is answered each time it was asked for.
    unique.removeDuplicates();

    QList<QByteArray> rowPayloads;
    QList<QByteArray> syncedPayloads;
    // 1,200 distinct ids make three rounds of 500, 500 and 200.
    for (qsizetype start = 0; start < unique.size(); start += kMaxInListIds) {
        const QStringList chunk = unique.mid(start, kMaxInListIds);
        QSet<QString> rowIds;
        // The SQL text varies with the number of ids, so it is prepared without the statement
        // cache.
        Statement rows = db.prepareUncached(QStringLiteral("SELECT id, payload FROM library_rows WHERE id IN (%1)")
                                                .arg(placeholders(chunk.size())));
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            // SQLite numbers parameters from 1, while the list index starts at 0.
            rows.bind(static_cast<int>(i + 1), chunk.at(i));
        }
        while (rows.step()) {
            // The id is recorded before the payload is decoded. A library row that is deleted or
            // unreadable therefore still hides the synced copy, and the item is left out of the
            // result.
            rowIds.insert(rows.text(0));
            rowPayloads.append(rows.blob(1));
        }
        QStringList rest;
        for (const QString &id : chunk) {
            if (!rowIds.contains(id)) {
                rest.append(id);
            }
        }
        if (rest.isEmpty()) {
            continue;
        }
        Statement synced = db.prepareUncached(QStringLiteral("SELECT payload FROM synced_items WHERE id IN (%1)")
                                                  .arg(placeholders(rest.size())));
        for (qsizetype i = 0; i < rest.size(); ++i) {
            synced.bind(static_cast<int>(i + 1), rest.at(i));
        }
        while (synced.step()) {
            syncedPayloads.append(synced.blob(0));
        }
    }

    // Library rows first, so that a library row wins over a synced item of the same item.
    QHash<QString, LibraryItem> byId;
    for (const QList<QByteArray> *payloads : {&rowPayloads, &syncedPayloads}) {
        for (const QByteArray &payload : *payloads) {
            const std::optional<LibraryItem> item = decodeItem(payload);
            if (!item || item->deletedAt) {
                continue;
            }
            // Items are keyed by the id inside the payload, not by the row's id column, and the
            // first one inserted stays.
            if (!byId.contains(item->userItemId)) {
                byId.insert(item->userItemId, *item);
            }
        }
    }
    QList<LibraryItem> result;
    // Results follow the request order and unknown ids leave no gap: asking for b, a, b when only
    // b exists returns b twice.
    for (const QString &id : ids) {
        const auto it = byId.constFind(id);
        if (it != byId.constEnd()) {
            result.append(*it);
        }
    }
    return result;
}

QCoro::Task<QList<LibraryItem>> LibraryStore::cachedLibraryRows()
{
    return readOr<QList<LibraryItem>>({}, [](Database &db) {
        QList<LibraryItem> items;
        Statement st = db.prepare("SELECT payload FROM synced_items");
        while (st.step()) {
            const std::optional<LibraryItem> item = decodeItem(st.blob(0));
            if (item && !item->deletedAt) {
                items.append(*item);
            }
        }
        return items;
    });
}

QCoro::Task<QList<LibraryItem>> LibraryStore::newestCachedLibraryRows(int limit)
{
    // Payloads are bound as blobs, hence the CAST before the JSON functions. Each json_extract
    // sits behind json_valid in a CASE because it raises an error on malformed text, which would
    // fail the whole query over one bad row. The limit applies before decoding, so a row that is
    // valid JSON but no valid item uses up a place and the list can be shorter than limit.
    return readOr<QList<LibraryItem>>({}, [limit](Database &db) {
        QList<LibraryItem> items;
        // Only the keys are read from the JSON of every row; a payload that is not JSON sorts
        // last and is skipped like any payload that does not decode.
        Statement st = db.prepare(
            "SELECT payload FROM synced_items"
            " WHERE CASE WHEN json_valid(CAST(payload AS TEXT))"
            "   THEN json_extract(CAST(payload AS TEXT), '$.deletedAt') IS NULL ELSE 0 END"
            " ORDER BY CASE WHEN json_valid(CAST(payload AS TEXT)) THEN coalesce("
            "   json_extract(CAST(payload AS TEXT), '$.activityAt'), json_extract(CAST(payload AS TEXT), '$.createdAt'))"
            "   END DESC, rowid"
            " LIMIT ?");
        // SQLite treats a negative LIMIT as no limit, so -1 is raised to 0 and gives an empty
        // list.
        st.bindAll(qint64(std::max(0, limit)));
        while (st.step()) {
            const std::optional<LibraryItem> item = decodeItem(st.blob(0));
            if (item && !item->deletedAt) {
                items.append(*item);
            }
        }
        return items;
    });
}

qint64 LibraryStore::localRowCount(Database &db, const QString &itemId)
{
    // A row whose local mark was cleared counts as 0, so this does not tell whether the item has a
    // row at all.
    Statement st = db.prepare("SELECT COUNT(*) FROM library_rows WHERE id = ? AND isLocal = 1");
    st.bindAll(itemId);
    return st.step() ? st.int64(0) : 0;
}

// Reads, changes and rewrites the payload, so it must run inside one write transaction for nothing
// to come in between. Section, position and the local mark are carried over from the fetched row.
// With no row, or one that does not decode, change is never called. A copy in synced_items keeps
// its old payload.
void LibraryStore::patchCachedItem(Database &db, const QString &itemId,
                                   const std::function<void(LibraryItem &)> &change)
{
    std::optional<Row> row = fetchRow(db, itemId);
    if (!row) {
        return;
    }
    std::optional<LibraryItem> item = decodeItem(row->payload);
    if (!item) {
        return;
    }
    change(*item);
    row->payload = encodeItem(*item);
    saveRow(db, *row);
}

} // namespace quillary
