#pragma once

// The stages of a load, shared by the files of the Notes database reader: open and check
// (NotesStoreOpen.cpp: the private copy, its connection and the checks of its schema), scan
// (NotesStoreScan.cpp: the statements and their rows) and convert (NotesStoreConvert.cpp: the
// bodies, decoded on threads of their own). Not for use outside the reader.

#include "import/NotesStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace quillary::AppleNotesStore::stages {

using Row = std::map<QByteArray, QVariant>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor &operator=(FileDescriptor &&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// When a load must end: its deadline and the caller's stop.
struct LoadClock {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool> *stop = nullptr;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
    bool late() const { return std::chrono::steady_clock::now() >= deadline; }
    // Throws when the load is to end here.
    void check() const
    {
        if (stopped())
            throw StoreError(StoreError::Kind::Stopped);
        if (late())
            throw StoreError(StoreError::Kind::TooSlow);
    }
};

[[noreturn]] void throwFileError(int error, const QString &path);

// A row's column as an integer, a text or a Notes date; nothing when absent or of another kind.
std::optional<qint64> integerColumn(const Row &row, const char *name);
std::optional<QString> textColumn(const Row &row, const char *name);
std::optional<QDateTime> dateColumn(const Row &row, const char *name);
// Spaces and tabs trimmed from both ends.
QString trimHorizontal(const QString &text);

// ---- Open and check -----------------------------------------------------------------------

// Copies the database and its "-wal" and "-shm" files into `folder`; see copyToTemporaryFolder.
QString copyIntoFolder(const QString &path, const QString &folder, const Limits &limits, const LoadClock &clock);
// Removes the private copies that loads killed before they could clean up left in `root`.
void removeLeftoverCopies(const QString &root);

// SQLite's temporary files of a load share one budget: a statement that would need more
// fails as on a full disk. The budget belongs to the thread that runs the load, which is the
// thread that steps the statements and so opens and grows the temporary files.
struct TemporaryBudget {
    qint64 limit = 0;
    qint64 used = 0;
};
extern thread_local TemporaryBudget *t_temporaryBudget;

// The default file layer, with temporary files counted against the running load's budget.
const char *boundedVfs();

class Connection {
public:
    // `statementDuration` bounds the work of each statement on its own, `onWork` (when set)
    // hears of the work as it is done (see Limits).
    Connection(const LoadClock &clock, std::chrono::milliseconds statementDuration, std::function<void()> onWork)
        : m_clock(clock)
        , m_statementDuration(statementDuration)
        , m_onWork(std::move(onWork))
    {
    }
    ~Connection()
    {
        if (m_db)
            sqlite3_close(m_db);
    }
    // Opens the copy so that nothing in its schema runs work of its own: no views, no
    // triggers, no functions the schema names that are not harmless; and every statement gives
    // way when the load's time or its own is up, or the load is stopped. The copy is ours and
    // opened for writing (see prepareCopy); nothing but our own statements runs on it.
    void open(const QString &path, qint64 longestValue)
    {
        m_path = path;
        m_longestValue = longestValue;
        const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                           SQLITE_OPEN_READWRITE, boundedVfs());
        if (status != SQLITE_OK || !m_db)
            throw StoreError(StoreError::Kind::Sqlite,
                             m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(status)));
        // No text or blob the reader takes (a title, an identifier, a body) may be larger than
        // the largest it accepts: SQLite refuses to make one rather than allocate it.
        sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, int(std::clamp<qint64>(longestValue, 1, std::numeric_limits<int>::max())));
        // The copy is thrown away: closing it need not write its log back.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_limit(m_db, SQLITE_LIMIT_ATTACHED, 0);
        sqlite3_progress_handler(
            m_db, 4096,
            [](void *context) {
                auto &connection = *static_cast<Connection *>(context);
                if (connection.m_onWork)
                    connection.m_onWork();
                if (connection.m_clock.stopped() || connection.m_clock.late())
                    return 1;
                if (connection.spentOnStatement() > connection.m_statementDuration) {
                    connection.m_statementLate = true;
                    return 1;
                }
                return 0;
            },
            this);
    }
    // Closes the connection and opens the same file again, as open did.
    void reopen()
    {
        sqlite3_close(m_db);
        m_db = nullptr;
        open(m_path, m_longestValue);
    }
    // Runs one statement of our own to its end; any failure fails the load.
    void execute(const QString &sql)
    {
        const QByteArray text = sql.toUtf8();
        char *message = nullptr;
        startStatement();
        startStep();
        const int status = sqlite3_exec(m_db, text.constData(), nullptr, nullptr, &message);
        endStep();
        const QString failure = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        if (status != SQLITE_OK) {
            checkTime();
            throw StoreError(StoreError::Kind::Sqlite, failure);
        }
    }
    // Steps the statement through all its rows, handing each to `onRow`. A row's bytes point
    // into SQLite's own buffers, so `onRow` copies those it keeps. With `tooLarge`, a value
    // larger than SQLite may make ends the rows there and sets it, rather than failing the load.
    void query(const QString &sql, const QVector<qint64> &bindings, const std::function<void(const Row &)> &onRow,
               bool *tooLarge = nullptr)
    {
        sqlite3_stmt *statement = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK || !statement) {
            sqlite3_finalize(statement);
            m_clock.check();
            throw StoreError(StoreError::Kind::Sqlite, QString::fromUtf8(sqlite3_errmsg(m_db)));
        }
        struct Finalize {
            sqlite3_stmt *statement;
            ~Finalize() { sqlite3_finalize(statement); }
        } finalize{statement};
        for (int index = 0; index < bindings.size(); ++index)
            sqlite3_bind_int64(statement, index + 1, bindings.at(index));
        const int columns = sqlite3_column_count(statement);
        Row row;
        int step = SQLITE_ROW;
        startStatement();
        for (;;) {
            startStep();
            step = sqlite3_step(statement);
            endStep();
            if (step != SQLITE_ROW)
                break;
            row.clear();
            for (int column = 0; column < columns; ++column) {
                const QByteArray name(sqlite3_column_name(statement, column));
                switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER:
                    row[name] = QVariant(qlonglong(sqlite3_column_int64(statement, column)));
                    break;
                case SQLITE_FLOAT:
                    row[name] = QVariant(sqlite3_column_double(statement, column));
                    break;
                case SQLITE_TEXT:
                    row[name] = QVariant(QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                        sqlite3_column_bytes(statement, column)));
                    break;
                case SQLITE_BLOB: {
                    // Not copied: valid only while `onRow` runs, which copies what it keeps.
                    const void *blob = sqlite3_column_blob(statement, column);
                    const int size = sqlite3_column_bytes(statement, column);
                    if (blob && size >= 1)
                        row[name] = QVariant(QByteArray::fromRawData(static_cast<const char *>(blob), size));
                    break;
                }
                default:
                    break;
                }
            }
            onRow(row);
            m_clock.check();
        }
        // A damaged file ends its rows early, as before; running out of time or temporary
        // space, or being stopped, ends the load.
        const int primary = step & 0xFF;
        if (primary == SQLITE_INTERRUPT)
            checkTime();
        if (primary == SQLITE_TOOBIG && tooLarge) {
            *tooLarge = true;
            return;
        }
        if (primary == SQLITE_INTERRUPT || primary == SQLITE_FULL || primary == SQLITE_NOMEM || primary == SQLITE_TOOBIG)
            throw StoreError(StoreError::Kind::Sqlite, QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

private:
    using Clock = std::chrono::steady_clock;

    // A statement's own time is the time spent in SQLite on it, not what the caller does with
    // its rows (waiting for the decode threads, for one).
    void startStatement()
    {
        m_statementSpent = Clock::duration::zero();
        m_statementLate = false;
    }
    void startStep() { m_stepStarted = Clock::now(); }
    void endStep() { m_statementSpent += Clock::now() - m_stepStarted; }
    Clock::duration spentOnStatement() const { return m_statementSpent + (Clock::now() - m_stepStarted); }
    void checkTime() const
    {
        m_clock.check();
        if (m_statementLate)
            throw StoreError(StoreError::Kind::TooSlow);
    }

    const LoadClock &m_clock;
    const std::chrono::milliseconds m_statementDuration;
    const std::function<void()> m_onWork;
    sqlite3 *m_db = nullptr;
    QString m_path;
    qint64 m_longestValue = 0;
    Clock::time_point m_stepStarted = Clock::now();
    Clock::duration m_statementSpent = Clock::duration::zero();
    bool m_statementLate = false;
};

// The checks and preparation of an opened copy before it is read.
void refuseActiveSchema(Connection &connection);
void refuseTextKeys(Connection &connection);
QString rowIdName(const QString &table, const QSet<QString> &columns);
void prepareCopy(Connection &connection);

// ---- Convert ------------------------------------------------------------------------------

QThreadPool &notesDecodePool();

// Copies stored bodies into large blocks taken straight from the system, in huge pages
// where the system gives them: filling fresh memory page by page is what costs most in a
// large library.
class BodyArena {
public:
    StoredBody keep(QByteArrayView bytes)
    {
        if (bytes.size() > m_room)
            startBlock(bytes.size());
        char *const at = m_next;
        std::memcpy(at, bytes.data(), std::size_t(bytes.size()));
        m_next += bytes.size();
        m_room -= bytes.size();
        return StoredBody(m_block, QByteArrayView(at, bytes.size()));
    }

private:
    static constexpr qsizetype kFirstBlock = 2 * 1024 * 1024;
    static constexpr qsizetype kLargestBlock = 32 * 1024 * 1024;

    void startBlock(qsizetype atLeast)
    {
        // Blocks grow from small, so a small library takes little.
        m_blockSize = m_block ? std::min(m_blockSize * 2, kLargestBlock) : kFirstBlock;
        const qsizetype size = std::max(m_blockSize, atLeast);
        void *const memory = ::mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(memory, std::size_t(size), MADV_HUGEPAGE);
        m_block = std::shared_ptr<void>(memory, [size](void *block) { ::munmap(block, std::size_t(size)); });
        m_next = static_cast<char *>(memory);
        m_room = size;
    }

    std::shared_ptr<void> m_block;
    char *m_next = nullptr;
    qsizetype m_room = 0;
    qsizetype m_blockSize = 0;
};

struct PendingNote {
    Note note;
    StoredBody stored;
};

// What a decode thread made of one stored body.
struct DecodedBody {
    bool readable = false;
    QString markdown; // empty when the conversion was put off
    QString title;    // from the Markdown, for a note without a stored title
};

// Notes per decode task: small enough that the threads share out a library of bodies from
// 1 KB to 200 KB evenly, large enough that queueing costs nothing.
constexpr qsizetype kDecodeChunk = 16;
// The longest note identifier taken.
constexpr qsizetype kLongestIdentifier = 1000;

// Bytes a load holds for its notes, kept or still on their way: the stored bodies, and the
// Markdown of a load that converts at once, taken by the decode threads as they make it.
class HeldBytes {
public:
    explicit HeldBytes(qint64 limit) : m_limit(limit) {}
    // False, taking nothing, when `bytes` more would pass the limit.
    bool take(qint64 bytes)
    {
        qint64 held = m_held.load(std::memory_order_relaxed);
        do {
            if (bytes > m_limit - held)
                return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        return true;
    }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_held{0};
};

// `title` cut to at most `length` code units, never inside a surrogate pair.
QString boundedTitle(QString title, qsizetype length);

// Never throws: a body whose decoding runs out of memory is one that does not read, and a
// chunk that cannot even be set out is a chunk of such bodies.
QVector<DecodedBody> decodeChunk(const QVector<PendingNote> &chunk, Bodies bodies, LoadClock clock, qsizetype titleLength,
                                 HeldBytes *held) noexcept;

// ---- Scan ---------------------------------------------------------------------------------

Result readNotesStore(Connection &connection, Bodies bodies, const Limits &limits, const LoadClock &clock);

} // namespace quillary::AppleNotesStore::stages
