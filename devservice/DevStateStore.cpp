#include "DevStateStore.h"

#include "DevState.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>

namespace quillary::dev {

namespace {

constexpr int StoreVersion = 1;

struct Row {
    QString key;
    qint64 seq = 0;
    QByteArray body;
};

struct TableChanges {
    std::vector<Row> upserts;
    std::vector<QString> removals;
};

// Puts value at the path inside root, making the objects on the way.
void setAt(QJsonObject &root, const QStringList &path, qsizetype depth, const QJsonValue &value)
{
    if (depth == path.size() - 1) {
        root.insert(path.at(depth), value);
        return;
    }
    QJsonObject inner = root.value(path.at(depth)).toObject();
    setAt(inner, path, depth + 1, value);
    root.insert(path.at(depth), inner);
}

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_ok; }
    sqlite3_stmt *get() const { return m_statement; }
    void bindText(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int index, const QByteArray &bytes)
    {
        sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
    }
    // Runs a statement that returns no rows and makes it ready for the next bindings.
    bool run()
    {
        const int result = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return result == SQLITE_DONE;
    }

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_ok = false;
};

QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

} // namespace

// One collection of the state (the accounts, the items, the documents...): where its records
// sit in the state document, how to walk them with their keys, and the records as last written.
class DevStateStore::Table {
public:
    // An array in the document keeps its records in order; an object holds them by key.
    Table(QString name, QStringList path, bool array, bool ordered)
        : m_name(std::move(name))
        , m_path(std::move(path))
        , m_array(array)
        , m_ordered(ordered)
    {
    }
    virtual ~Table() = default;

    const QString &name() const { return m_name; }
    const QStringList &path() const { return m_path; }
    bool isArray() const { return m_array; }

    // The rows of the records added, changed or moved since the last call, and the keys of
    // those removed; the records are then remembered as written.
    virtual void collect(const DevState &state, TableChanges &changes) = 0;
    // Remembers the state's records as stored, by key, with their sequence numbers.
    virtual void adopt(const DevState &state, const QHash<QString, qint64> &stored) = 0;
    virtual void forget() = 0;

protected:
    QString m_name;
    QStringList m_path;
    bool m_array;
    bool m_ordered;
};

namespace {

// Whether two copies of a record are the same without reading their text: their shared data
// is the same data. A record copied from another and not changed since passes at the cost of
// comparing pointers; anything else is compared by value.
template <typename T>
bool sameShared(const T &a, const T &b)
{
    return a == b;
}

inline bool sameShared(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

template <typename T>
bool sameShared(const std::optional<T> &a, const std::optional<T> &b)
{
    return a.has_value() == b.has_value() && (!a || sameShared(*a, *b));
}

// Items are the many records of a large library (a sync seeds tens of thousands): compared
// field by field through their shared data, so an unchanged library costs pointer compares.
inline bool sameShared(const DevItem &a, const DevItem &b)
{
    // A field added to DevItem must be compared here too.
    static_assert(sizeof(DevItem) == 608, "compare every field of DevItem below");
    return sameShared(a.accountId, b.accountId) && a.pinned == b.pinned && a.folderIds == b.folderIds
        && sameShared(a.userItemId, b.userItemId) && sameShared(a.contentId, b.contentId) && a.createdAt == b.createdAt
        && a.activityAt == b.activityAt && sameShared(a.title, b.title) && sameShared(a.customTitle, b.customTitle)
        && sameShared(a.url, b.url) && sameShared(a.platform, b.platform) && sameShared(a.thumbnailUrl, b.thumbnailUrl)
        && a.durationSeconds == b.durationSeconds && sameShared(a.transcriptionStatus, b.transcriptionStatus)
        && sameShared(a.transcriptionError, b.transcriptionError) && sameShared(a.transformSkippedReason, b.transformSkippedReason)
        && a.transformFailedAt == b.transformFailedAt && a.autoTransform == b.autoTransform
        && sameShared(a.ingestSource, b.ingestSource) && sameShared(a.mediaKind, b.mediaKind)
        && sameShared(a.defaultOutputMd, b.defaultOutputMd) && sameShared(a.defaultOutputTitle, b.defaultOutputTitle)
        && sameShared(a.defaultOutputTldr, b.defaultOutputTldr) && sameShared(a.sourceSnippet, b.sourceSnippet)
        && a.deletedAt == b.deletedAt;
}

// A table of records of one type. Walk(state, visit) calls visit(keyOf, record) for each record
// in the state's order (keyOf() gives its key, asked for only when needed); Insert(state, key,
// record) puts one record into an empty state, so that its stored form is exactly the one
// DevState::toJson() gives it.
template <typename Record, typename Walk, typename Insert>
class RecordTable final : public DevStateStore::Table {
public:
    RecordTable(QString name, QStringList path, bool array, bool ordered, Walk walk, Insert insert)
        : Table(std::move(name), std::move(path), array, ordered)
        , m_walk(std::move(walk))
        , m_insert(std::move(insert))
    {
    }

    void collect(const DevState &state, TableChanges &changes) override
    {
        for (const QString &key : std::exchange(m_orphans, {})) {
            changes.removals.push_back(key);
        }
        if (!collectInPlace(state, changes)) {
            collectMoved(state, changes);
        }
    }

    void adopt(const DevState &state, const QHash<QString, qint64> &stored) override
    {
        forget();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            m_nextSeq = std::max(m_nextSeq, it.value());
        }
        QSet<QString> keysGiven;
        m_walk(state, [&](const auto &keyOf, const Record &record) {
            const QString baseKey = keyOf();
            QString key = baseKey;
            for (int repeat = 1; keysGiven.contains(key); ++repeat) {
                key = baseKey + QChar(0x1f) + QString::number(repeat);
            }
            keysGiven.insert(key);
            const auto found = stored.find(key);
            // A record with no row (none should be) is written by the next save.
            m_entries.push_back(Entry{key, baseKey, record, found != stored.end() ? found.value() : 0, found == stored.end()});
        });
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (!keysGiven.contains(it.key())) {
                m_orphans.append(it.key());
            }
        }
    }

    void forget() override
    {
        m_entries.clear();
        m_orphans.clear();
        m_nextSeq = 0;
    }

private:
    struct Entry {
        QString key;
        QString baseKey;
        Record record;
        qint64 seq = 0;
        bool unwritten = false;
    };

    // The common change: every record where it was, some changed. Those are written and
    // updated where they are; false (nothing done) when a record came, went or moved.
    bool collectInPlace(const DevState &state, TableChanges &changes)
    {
        std::vector<std::pair<std::size_t, const Record *>> changed;
        std::size_t at = 0;
        bool aligned = true;
        m_walk(state, [&](const auto &keyOf, const Record &record) {
            if (!aligned) {
                return;
            }
            if (at >= m_entries.size()) {
                aligned = false;
                return;
            }
            const Entry &entry = m_entries[at];
            if (entry.unwritten || !sameShared(entry.record, record)) {
                if (keyOf() != entry.baseKey) {
                    aligned = false;
                    return;
                }
                changed.emplace_back(at, &record);
            }
            ++at;
        });
        if (!aligned || at != m_entries.size()) {
            return false;
        }
        for (const auto &[index, record] : changed) {
            Entry &entry = m_entries[index];
            changes.upserts.push_back({entry.key, entry.seq, encode(entry.baseKey, *record)});
            entry.record = *record;
            entry.unwritten = false;
        }
        return true;
    }

    // Records came, went or moved: the records are matched to the ones written by key.
    void collectMoved(const DevState &state, TableChanges &changes)
    {
        std::vector<Entry> previous = std::exchange(m_entries, {});
        std::vector<bool> taken(previous.size(), false);
        // Built only when a record is not where it was: keys are not computed for the others.
        QHash<QString, std::size_t> index;
        bool indexed = false;
        QSet<QString> keysGiven;
        std::size_t next = 0; // the previous record expected at this place
        qint64 lastSeq = 0;
        m_walk(state, [&](const auto &keyOf, const Record &record) {
            while (next < previous.size() && taken[next]) {
                ++next;
            }
            // The common case: the record written last at this place, unchanged.
            if (next < previous.size() && previous[next].seq > lastSeq && !previous[next].unwritten
                && sameShared(previous[next].record, record)) {
                taken[next] = true;
                lastSeq = previous[next].seq;
                // The key stays behind for the index, should a later record need it.
                m_entries.push_back(Entry{previous[next].key, std::move(previous[next].baseKey), std::move(previous[next].record),
                                          previous[next].seq, false});
                ++next;
                return;
            }
            if (!indexed) {
                for (std::size_t i = 0; i < previous.size(); ++i) {
                    index.insert(previous[i].key, i);
                }
                indexed = true;
            }
            // Two records with one key (which the state tolerates for items) are told apart by
            // their place among the records of that key.
            const QString baseKey = keyOf();
            QString key = baseKey;
            const auto given = [&](const QString &candidate) {
                const auto found = index.find(candidate);
                return keysGiven.contains(candidate) || (found != index.end() && taken[found.value()]);
            };
            for (int repeat = 1; given(key); ++repeat) {
                key = baseKey + QChar(0x1f) + QString::number(repeat);
            }
            keysGiven.insert(key);
            const auto found = index.find(key);
            Entry entry;
            bool write = true;
            if (found != index.end()) {
                const std::size_t at = found.value();
                taken[at] = true;
                if (at >= next) {
                    next = at + 1;
                }
                entry = std::move(previous[at]);
                // A record now before one written after it gets a later place, so the stored
                // order stays the state's.
                const bool moved = m_ordered && entry.seq <= lastSeq;
                if (moved) {
                    entry.seq = ++m_nextSeq;
                }
                write = moved || entry.unwritten || !(entry.record == record);
            } else {
                entry.key = key;
                entry.seq = ++m_nextSeq;
            }
            entry.baseKey = baseKey;
            if (write) {
                changes.upserts.push_back({key, entry.seq, encode(baseKey, record)});
                entry.record = record;
                entry.unwritten = false;
            }
            lastSeq = entry.seq;
            m_entries.push_back(std::move(entry));
        });
        for (std::size_t i = 0; i < previous.size(); ++i) {
            if (!taken[i]) {
                changes.removals.push_back(previous[i].key);
            }
        }
    }

    // The record as the whole state document holds it, in a one-element array (a record may be
    // a bare text).
    QByteArray encode(const QString &key, const Record &record) const
    {
        DevState one;
        m_insert(one, key, record);
        QJsonValue value = one.toJson();
        for (const QString &segment : m_path) {
            value = value.toObject().value(segment);
        }
        const QJsonValue stored = m_array ? value.toArray().at(0) : value.toObject().value(key);
        return QJsonDocument(QJsonArray{stored}).toJson(QJsonDocument::Compact);
    }

    Walk m_walk;
    Insert m_insert;
    // The records as last written, in the state's order then (sequence numbers ascending in an
    // ordered table).
    std::vector<Entry> m_entries;
    QStringList m_orphans;
    qint64 m_nextSeq = 0;
};

template <typename Record, typename Walk, typename Insert>
std::unique_ptr<DevStateStore::Table> makeTable(const QString &name, bool array, bool ordered, Walk walk, Insert insert)
{
    return std::make_unique<RecordTable<Record, Walk, Insert>>(name, name.split(QLatin1Char('.')), array, ordered, std::move(walk),
                                                               std::move(insert));
}

// A vector of records in the state's order.
template <typename Record, typename Get, typename Key>
std::unique_ptr<DevStateStore::Table> vectorTable(const QString &name, Get get, Key key)
{
    return makeTable<Record>(
        name, true, true,
        [get, key](const DevState &state, const auto &visit) {
            for (const Record &record : get(state)) {
                visit([&] { return key(record); }, record);
            }
        },
        [get](DevState &one, const QString &, const Record &record) { get(one).push_back(record); });
}

// A map by key, an object of the document.
template <typename Record, typename Get>
std::unique_ptr<DevStateStore::Table> mapTable(const QString &name, Get get)
{
    return makeTable<Record>(
        name, false, false,
        [get](const DevState &state, const auto &visit) {
            for (const auto &[key, record] : get(state)) {
                visit([&k = key] { return k; }, record);
            }
        },
        [get](DevState &one, const QString &key, const Record &record) { get(one)[key] = record; });
}

QString ownedKey(const QString &accountId, const QString &id)
{
    return accountId + QLatin1Char(' ') + id;
}

std::vector<std::unique_ptr<DevStateStore::Table>> stateTables()
{
    std::vector<std::unique_ptr<DevStateStore::Table>> tables;
    tables.push_back(vectorTable<DevAccount>(QStringLiteral("accounts"), [](auto &s) -> auto & { return s.accounts; },
                                             [](const DevAccount &a) { return a.id; }));
    tables.push_back(vectorTable<DevSession>(QStringLiteral("sessions"), [](auto &s) -> auto & { return s.sessions; },
                                             [](const DevSession &x) { return QString::fromLatin1(x.tokenHash.toHex()); }));
    tables.push_back(vectorTable<DevFolder>(QStringLiteral("folders"), [](auto &s) -> auto & { return s.folders; },
                                            [](const DevFolder &f) { return ownedKey(f.accountId, f.id); }));
    tables.push_back(vectorTable<DevItem>(QStringLiteral("items"), [](auto &s) -> auto & { return s.items; },
                                          [](const DevItem &i) { return ownedKey(i.accountId, i.userItemId); }));
    tables.push_back(mapTable<DevProfile>(QStringLiteral("endpoints.profiles"), [](auto &s) -> auto & { return s.endpoints.profiles; }));
    tables.push_back(vectorTable<DevMemory>(QStringLiteral("endpoints.memories"), [](auto &s) -> auto & { return s.endpoints.memories; },
                                            [](const DevMemory &m) { return ownedKey(m.accountId, m.id); }));
    tables.push_back(vectorTable<DevDocument>(QStringLiteral("endpoints.documents"),
                                              [](auto &s) -> auto & { return s.endpoints.documents; },
                                              [](const DevDocument &d) { return ownedKey(d.accountId, d.id); }));
    tables.push_back(mapTable<QJsonObject>(QStringLiteral("endpoints.idempotent_answers"),
                                           [](auto &s) -> auto & { return s.endpoints.idempotentAnswers; }));
    tables.push_back(mapTable<QString>(QStringLiteral("endpoints.tour_states"), [](auto &s) -> auto & { return s.endpoints.tourStates; }));
    // Support messages have no id of their own: their place is their key.
    tables.push_back(makeTable<QJsonObject>(
        QStringLiteral("endpoints.support_messages"), true, true,
        [](const DevState &state, const auto &visit) {
            for (std::size_t i = 0; i < state.endpoints.supportMessages.size(); ++i) {
                visit([i] { return QString::number(i); }, state.endpoints.supportMessages[i]);
            }
        },
        [](DevState &one, const QString &, const QJsonObject &message) { one.endpoints.supportMessages.push_back(message); }));
    tables.push_back(vectorTable<DevShare>(QStringLiteral("endpoints.shares"), [](auto &s) -> auto & { return s.endpoints.shares; },
                                           [](const DevShare &x) { return x.id; }));
    tables.push_back(mapTable<QString>(QStringLiteral("endpoints.conversation_titles"),
                                       [](auto &s) -> auto & { return s.endpoints.conversationTitles; }));
    tables.push_back(mapTable<QString>(QStringLiteral("endpoints.imported_note_dates"),
                                       [](auto &s) -> auto & { return s.endpoints.importedNoteDates; }));
    tables.push_back(mapTable<DevSource>(QStringLiteral("endpoints.streams.sources"),
                                         [](auto &s) -> auto & { return s.endpoints.streams.sources; }));
    tables.push_back(mapTable<DevNoteImage>(QStringLiteral("endpoints.streams.note_images"),
                                            [](auto &s) -> auto & { return s.endpoints.streams.noteImages; }));
    tables.push_back(makeTable<QString>(
        QStringLiteral("endpoints.streams.running_transforms"), true, false,
        [](const DevState &state, const auto &visit) {
            for (const QString &key : state.endpoints.streams.runningTransforms) {
                visit([&key] { return key; }, key);
            }
        },
        [](DevState &one, const QString &, const QString &key) { one.endpoints.streams.runningTransforms.insert(key); }));
    tables.push_back(makeTable<DevAccountSignup>(
        QStringLiteral("signup.accounts"), true, false,
        [](const DevState &state, const auto &visit) {
            for (auto it = state.signup.accounts.cbegin(); it != state.signup.accounts.cend(); ++it) {
                visit([&it] { return it.key(); }, it.value());
            }
        },
        [](DevState &one, const QString &key, const DevAccountSignup &record) { one.signup.accounts.insert(key, record); }));
    tables.push_back(vectorTable<DevConversation>(QStringLiteral("chat.conversations"),
                                                  [](auto &s) -> auto & { return s.chat.conversations; },
                                                  [](const DevConversation &c) { return ownedKey(c.accountId, c.id); }));
    tables.push_back(vectorTable<DevResearchRun>(QStringLiteral("chat.research_runs"),
                                                 [](auto &s) -> auto & { return s.chat.researchRuns; },
                                                 [](const DevResearchRun &r) { return ownedKey(r.accountId, r.id); }));
    tables.push_back(vectorTable<DevChatAttachment>(QStringLiteral("chat.attachments"),
                                                    [](auto &s) -> auto & { return s.chat.attachments; },
                                                    [](const DevChatAttachment &a) { return ownedKey(a.accountId, a.id); }));
    tables.push_back(mapTable<QJsonArray>(QStringLiteral("chat.item_threads"), [](auto &s) -> auto & { return s.chat.itemThreads; }));
    tables.push_back(vectorTable<DevBotRun>(QStringLiteral("chat.bot_runs"), [](auto &s) -> auto & { return s.chat.botRuns; },
                                            [](const DevBotRun &r) { return ownedKey(r.accountId, r.id); }));
    return tables;
}

} // namespace

DevStateStore::DevStateStore()
    : m_tables(stateTables())
{
}

DevStateStore::~DevStateStore()
{
    close();
}

QString DevStateStore::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("the store is not open");
}

bool DevStateStore::execute(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        if (error) {
            *error = QString::fromUtf8(message ? message : "unknown error");
        }
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool DevStateStore::open(const QString &path, QString *error)
{
    close();
    const bool existed = QFile::exists(path);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (error) {
            *error = lastError();
        }
        close();
        return false;
    }
    if (!existed) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // WAL with full syncs: a commit is on disk before the answer that acknowledges it leaves.
    if (!execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE IF NOT EXISTS records(collection TEXT NOT NULL, key TEXT NOT NULL, seq INTEGER NOT NULL,"
                 " body BLOB NOT NULL, PRIMARY KEY(collection, key)) WITHOUT ROWID;"
                 "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);",
                 error)) {
        close();
        return false;
    }
    for (const auto &table : m_tables) {
        table->forget();
    }
    return true;
}

void DevStateStore::close()
{
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

bool DevStateStore::load(DevState &state, bool *found, QString *error)
{
    *found = false;
    Statement version(m_db, "SELECT value FROM meta WHERE name = 'version'");
    if (!version.ok()) {
        *error = lastError();
        return false;
    }
    const int step = sqlite3_step(version.get());
    if (step == SQLITE_DONE) {
        return true;
    }
    if (step != SQLITE_ROW) {
        *error = lastError();
        return false;
    }
    if (sqlite3_column_int(version.get(), 0) != StoreVersion) {
        *error = QStringLiteral("the store is of a version this service does not read");
        return false;
    }

    std::map<QString, Table *> byName;
    std::map<QString, QJsonArray> arrays;
    std::map<QString, QJsonObject> objects;
    std::map<QString, QHash<QString, qint64>> seqs;
    for (const auto &table : m_tables) {
        byName[table->name()] = table.get();
    }
    Statement rows(m_db, "SELECT collection, key, seq, body FROM records ORDER BY collection, seq");
    if (!rows.ok()) {
        *error = lastError();
        return false;
    }
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const QString collection = columnText(rows.get(), 0);
        const auto table = byName.find(collection);
        if (table == byName.end()) {
            continue;
        }
        const QString key = columnText(rows.get(), 1);
        const QByteArray body(static_cast<const char *>(sqlite3_column_blob(rows.get(), 3)), sqlite3_column_bytes(rows.get(), 3));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (!document.isArray() || document.array().size() != 1) {
            *error = QStringLiteral("a record of %1 cannot be read").arg(collection);
            return false;
        }
        const QJsonValue value = document.array().at(0);
        if (table->second->isArray()) {
            arrays[collection].append(value);
        } else {
            objects[collection].insert(key, value);
        }
        seqs[collection].insert(key, sqlite3_column_int64(rows.get(), 2));
    }
    if (result != SQLITE_DONE) {
        *error = lastError();
        return false;
    }
    // The version of the state document, which the store's records are the parts of.
    QJsonObject whole{{QStringLiteral("version"), 1}};
    for (const auto &table : m_tables) {
        const QJsonValue value = table->isArray() ? QJsonValue(arrays[table->name()]) : QJsonValue(objects[table->name()]);
        setAt(whole, table->path(), 0, value);
    }
    if (!state.fromJson(whole, error)) {
        return false;
    }
    for (const auto &table : m_tables) {
        table->adopt(state, seqs[table->name()]);
    }
    *found = true;
    return true;
}

bool DevStateStore::save(const DevState &state, QString *error)
{
    std::vector<std::pair<Table *, TableChanges>> changes;
    bool any = false;
    for (const auto &table : m_tables) {
        TableChanges tableChanges;
        table->collect(state, tableChanges);
        any = any || !tableChanges.upserts.empty() || !tableChanges.removals.empty();
        changes.emplace_back(table.get(), std::move(tableChanges));
    }
    if (!any) {
        return true;
    }
    const auto fail = [&] {
        *error = lastError();
        execute("ROLLBACK", nullptr);
        // What the tables remember was not written: the next save writes everything again.
        for (const auto &table : m_tables) {
            table->forget();
        }
        m_rewriteAll = true;
        return false;
    };
    if (!execute("BEGIN IMMEDIATE", error)) {
        return fail();
    }
    if (std::exchange(m_rewriteAll, false) && !execute("DELETE FROM records", error)) {
        return fail();
    }
    Statement upsert(m_db, "INSERT OR REPLACE INTO records(collection, key, seq, body) VALUES(?1, ?2, ?3, ?4)");
    Statement remove(m_db, "DELETE FROM records WHERE collection = ?1 AND key = ?2");
    Statement version(m_db, "INSERT OR REPLACE INTO meta(name, value) VALUES('version', ?1)");
    if (!upsert.ok() || !remove.ok() || !version.ok()) {
        return fail();
    }
    for (const auto &[table, tableChanges] : changes) {
        for (const QString &key : tableChanges.removals) {
            remove.bindText(1, table->name());
            remove.bindText(2, key);
            if (!remove.run()) {
                return fail();
            }
        }
        for (const Row &row : tableChanges.upserts) {
            upsert.bindText(1, table->name());
            upsert.bindText(2, row.key);
            sqlite3_bind_int64(upsert.get(), 3, row.seq);
            upsert.bindBlob(4, row.body);
            if (!upsert.run()) {
                return fail();
            }
        }
    }
    sqlite3_bind_int(version.get(), 1, StoreVersion);
    if (!version.run() || !execute("COMMIT", error)) {
        return fail();
    }
    return true;
}

} // namespace quillary::dev
