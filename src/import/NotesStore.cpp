#include "import/NotesStore.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "markdown/NotePlainText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillary::AppleNotesStore {

StoreError::StoreError(Kind errorKind, const QString &errorDetail)
    : std::runtime_error(errorDetail.toStdString())
    , kind(errorKind)
    , detail(errorDetail)
{
}

QString StoreError::description() const
{
    switch (kind) {
    case Kind::Schema:
        return QStringLiteral("Unrecognized Notes database layout (%1).").arg(detail);
    case Kind::Sqlite:
        return QStringLiteral("Couldn't read the Notes database: %1").arg(detail);
    case Kind::NoAccess:
        return QStringLiteral("Couldn't open the chosen Notes database for reading. Check the file's permissions and choose it again.");
    case Kind::Missing:
        return QStringLiteral("Couldn't find the Apple Notes database on this computer.");
    case Kind::File:
        return QStringLiteral("Couldn't copy the Notes database: %1").arg(detail);
    case Kind::TooSlow:
        return QStringLiteral("Reading the Notes database took too long, so it was stopped. The file may be damaged.");
    case Kind::Stopped:
        return QStringLiteral("Reading the Notes database was stopped.");
    case Kind::UnreadableName:
        return QStringLiteral("Couldn't open the Notes database: the name of the file or of a folder on its path is not "
                              "valid UTF-8, so the file can't be opened by that name. Rename it or move the file, then "
                              "choose it again.");
    }
    return detail;
}

namespace {

// Bodies are decoded on a pool of their own, a thread fewer than the cores and at low
// priority, so the window's thread keeps a core while a large library is read.
QThreadPool &notesDecodePool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        // At most eight: each keeps an inflate buffer, and more would only wait on the budget.
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 8));
        made->setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *pool;
}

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

[[noreturn]] void throwFileError(int error, const QString &path)
{
    if (error == EACCES || error == EPERM)
        throw StoreError(StoreError::Kind::NoAccess);
    throw StoreError(StoreError::Kind::File,
                     QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error)), QFileInfo(path).fileName()));
}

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

[[noreturn]] void throwNotPlain(const QString &path)
{
    throw StoreError(StoreError::Kind::File, QStringLiteral("%1 is not a plain file").arg(QFileInfo(path).fileName()));
}

// One file to copy, opened and checked before anything is copied.
struct CopySource {
    FileDescriptor file;
    QString from;
    QString to;
    qint64 size = 0;      // what the file held when it was opened: growth meanwhile is not followed
    qint64 allocated = 0; // what its data takes on disk: a sparse file's holes take nothing
};

// Opens one regular file of at most `maximumBytes` to copy. Anything else beside a database (a
// link, a pipe, a device) is refused before a byte is read: a pipe would block the scan and a
// device would fill the disk. The chosen file itself may be reached through a link
// (`followLink`); its neighbours may not.
CopySource openCopySource(const QString &from, const QString &to, bool followLink, qint64 maximumBytes)
{
    FileDescriptor source(::open(QFile::encodeName(from).constData(),
                                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW)));
    if (source.get() < 0) {
        if (errno == ELOOP)
            throwNotPlain(from);
        throwFileError(errno, from);
    }
    struct stat status{};
    if (::fstat(source.get(), &status) != 0)
        throwFileError(errno, from);
    if (!S_ISREG(status.st_mode))
        throwNotPlain(from);
    if (status.st_size > maximumBytes)
        throw StoreError(StoreError::Kind::File, QStringLiteral("%1 is too large").arg(QFileInfo(from).fileName()));
    const qint64 allocated = std::min<qint64>(qint64(status.st_blocks) * 512, status.st_size);
    return CopySource{std::move(source), from, to, qint64(status.st_size), allocated};
}

// Copies the source into a new file that only the user can read, its data extents only: a hole
// in the source (a sparse log of gigabytes holds almost nothing) stays a hole in the copy.
void copyKeepingHoles(const CopySource &source, const LoadClock &clock)
{
    const FileDescriptor target(
        ::open(QFile::encodeName(source.to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (target.get() < 0)
        throwFileError(errno, source.to);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 size = source.size;
    bool seeksData = true;
    for (qint64 position = 0; position < size;) {
        clock.check();
        qint64 from = position;
        qint64 to = size;
        if (seeksData) {
            const off_t data = ::lseek(source.file.get(), off_t(position), SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break; // only a hole is left
            if (data < 0) {
                // A file system that cannot tell holes: copy the rest as it reads.
                seeksData = false;
            } else {
                from = qint64(data);
                const off_t hole = ::lseek(source.file.get(), data, SEEK_HOLE);
                to = hole < 0 ? size : std::min<qint64>(qint64(hole), size);
            }
        }
        for (qint64 at = from; at < to;) {
            const ssize_t got = ::pread(source.file.get(), buffer.data(), size_t(std::min<qint64>(to - at, buffer.size())),
                                        off_t(at));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throwFileError(errno, source.from);
            }
            if (got == 0) {
                // The file shrank while it was copied: the copy ends where it did.
                size = at;
                break;
            }
            for (ssize_t written = 0; written < got;) {
                const ssize_t put = ::pwrite(target.get(), buffer.constData() + written, size_t(got - written),
                                             off_t(at + written));
                if (put < 0) {
                    if (errno == EINTR)
                        continue;
                    throwFileError(errno, source.to);
                }
                written += put;
            }
            at += got;
        }
        position = std::max(to, from);
        if (position > size)
            position = size;
    }
    // The holes at the end, and the size.
    if (::ftruncate(target.get(), off_t(size)) != 0)
        throwFileError(errno, source.to);
}

// Copies the database and its "-wal" and "-shm" files into `folder`; see the header.
QString copyIntoFolder(const QString &path, const QString &folder, const Limits &limits, const LoadClock &clock)
{
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    std::vector<CopySource> sources;
    sources.push_back(openCopySource(path, copy, true, limits.fileBytes));
    qint64 logSize = 0;
    for (const QLatin1String suffix : {QLatin1String("-wal"), QLatin1String("-shm")}) {
        struct stat status{};
        if (::lstat(QFile::encodeName(path + suffix).constData(), &status) != 0)
            continue;
        // A real log is checkpointed long before its bound; the shared-memory file is the log's
        // index, about a sixty-fourth of the log at the smallest page size, and SQLite rebuilds
        // it anyway when it opens the copy alone.
        const bool log = suffix == QLatin1String("-wal");
        const qint64 bound = log ? limits.logBytes : 64 * 1024 + logSize / 64;
        sources.push_back(openCopySource(path + suffix, copy + suffix, false, bound));
        if (log)
            logSize = sources.back().size;
    }
    // Room for the copies, with some to spare for what the reader adds to them (an index, a
    // journal), before a byte is written: a copy that fills the disk (or, where the temporary
    // folder is in memory, the memory) fails everything else on the computer too.
    qint64 needed = 0;
    for (const CopySource &source : sources)
        needed += source.allocated;
    needed += needed / 8 + 1024 * 1024;
    qint64 free = -1;
    if (limits.freeBytes) {
        free = limits.freeBytes(folder);
    } else if (struct statvfs space{}; ::statvfs(QFile::encodeName(folder).constData(), &space) == 0) {
        free = qint64(space.f_bavail) * qint64(space.f_frsize);
    }
    if (free >= 0 && free < needed)
        throw StoreError(StoreError::Kind::File,
                         QStringLiteral("the temporary folder has too little free space (%1 MB needed)")
                             .arg((needed + 1024 * 1024 - 1) / (1024 * 1024)));
    for (const CopySource &source : sources)
        copyKeepingHoles(source, clock);
    return copy;
}

// Removes the private copies that loads killed before they could clean up left in `root`.
// A folder is ours when its name has our prefix, it is a folder (not a link) of this user
// with mode 0700, and no running load holds its lock.
void removeLeftoverCopies(const QString &root)
{
    const QByteArray prefix(kCopyFolderPrefix);
    const QStringList names = QDir(root).entryList({QString::fromLatin1(prefix) + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        const QString path = root + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status{};
        if (::lstat(encoded.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()
            || (status.st_mode & 07777) != 0700)
            continue;
        const FileDescriptor folder(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        QDir(path).removeRecursively();
    }
}

// SQLite's temporary files of a load share one budget: a statement that would need more
// fails as on a full disk. The budget belongs to the thread that runs the load, which is the
// thread that steps the statements and so opens and grows the temporary files.
struct TemporaryBudget {
    qint64 limit = 0;
    qint64 used = 0;
};
thread_local TemporaryBudget *t_temporaryBudget = nullptr;

struct BoundedFile {
    sqlite3_file base;
    TemporaryBudget *budget;
    qint64 size; // the furthest byte written, as counted against the budget
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

BoundedFile *bounded(sqlite3_file *file)
{
    return reinterpret_cast<BoundedFile *>(file);
}

const sqlite3_io_methods kBoundedFileMethods = {
    3,
    [](sqlite3_file *file) {
        BoundedFile *own = bounded(file);
        if (own->budget)
            own->budget->used -= own->size;
        return own->real()->pMethods ? own->real()->pMethods->xClose(own->real()) : SQLITE_OK;
    },
    [](sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
        return bounded(file)->real()->pMethods->xRead(bounded(file)->real(), buffer, amount, offset);
    },
    [](sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
        BoundedFile *own = bounded(file);
        const qint64 end = qint64(offset) + amount;
        if (own->budget && end > own->size) {
            if (own->budget->used + (end - own->size) > own->budget->limit)
                return SQLITE_FULL;
            own->budget->used += end - own->size;
            own->size = end;
        }
        return own->real()->pMethods->xWrite(own->real(), buffer, amount, offset);
    },
    [](sqlite3_file *file, sqlite3_int64 size) {
        return bounded(file)->real()->pMethods->xTruncate(bounded(file)->real(), size);
    },
    [](sqlite3_file *file, int flags) { return bounded(file)->real()->pMethods->xSync(bounded(file)->real(), flags); },
    [](sqlite3_file *file, sqlite3_int64 *size) {
        return bounded(file)->real()->pMethods->xFileSize(bounded(file)->real(), size);
    },
    [](sqlite3_file *file, int lock) { return bounded(file)->real()->pMethods->xLock(bounded(file)->real(), lock); },
    [](sqlite3_file *file, int lock) { return bounded(file)->real()->pMethods->xUnlock(bounded(file)->real(), lock); },
    [](sqlite3_file *file, int *out) {
        return bounded(file)->real()->pMethods->xCheckReservedLock(bounded(file)->real(), out);
    },
    [](sqlite3_file *file, int op, void *argument) {
        return bounded(file)->real()->pMethods->xFileControl(bounded(file)->real(), op, argument);
    },
    [](sqlite3_file *file) { return bounded(file)->real()->pMethods->xSectorSize(bounded(file)->real()); },
    [](sqlite3_file *file) { return bounded(file)->real()->pMethods->xDeviceCharacteristics(bounded(file)->real()); },
    // Temporary files have no shared memory and are never mapped.
    [](sqlite3_file *, int, int, int, void volatile **) { return SQLITE_IOERR_SHMMAP; },
    [](sqlite3_file *, int, int, int) { return SQLITE_IOERR_SHMLOCK; },
    [](sqlite3_file *) {},
    [](sqlite3_file *, int) { return SQLITE_OK; },
    [](sqlite3_file *, sqlite3_int64, int, void **pointer) {
        *pointer = nullptr;
        return SQLITE_OK;
    },
    [](sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; },
};

constexpr char kBoundedVfsName[] = "quillary-notes";

// The default file layer, with temporary files counted against the running load's budget.
// Every other file is the default layer's own.
const char *boundedVfs()
{
    static const bool registered = [] {
        sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        if (!real)
            return false;
        static sqlite3_vfs vfs = *real;
        vfs.pAppData = real;
        vfs.zName = kBoundedVfsName;
        vfs.pNext = nullptr;
        vfs.szOsFile = int(sizeof(BoundedFile)) + real->szOsFile;
        vfs.xOpen = [](sqlite3_vfs *self, const char *name, sqlite3_file *file, int flags, int *outFlags) {
            auto *underlying = static_cast<sqlite3_vfs *>(self->pAppData);
            constexpr int temporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB
                | SQLITE_OPEN_SUBJOURNAL;
            if (name && !(flags & temporary))
                return underlying->xOpen(underlying, name, file, flags, outFlags);
            BoundedFile *own = bounded(file);
            own->base.pMethods = nullptr;
            own->budget = t_temporaryBudget;
            own->size = 0;
            const int status = underlying->xOpen(underlying, name, own->real(), flags, outFlags);
            if (status == SQLITE_OK)
                own->base.pMethods = &kBoundedFileMethods;
            return status;
        };
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? kBoundedVfsName : nullptr;
}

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

std::optional<qint64> integerColumn(const Row &row, const char *name)
{
    const auto found = row.find(QByteArray(name));
    if (found == row.end() || found->second.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return found->second.toLongLong();
}

std::optional<QString> textColumn(const Row &row, const char *name)
{
    const auto found = row.find(QByteArray(name));
    if (found == row.end() || found->second.typeId() != QMetaType::QString)
        return std::nullopt;
    return found->second.toString();
}

std::optional<QDateTime> dateColumn(const Row &row, const char *name)
{
    const auto found = row.find(QByteArray(name));
    if (found == row.end())
        return std::nullopt;
    const int type = found->second.typeId();
    if (type != QMetaType::LongLong && type != QMetaType::Double)
        return std::nullopt;
    return noteDate(found->second.toDouble());
}

QString trimHorizontal(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto horizontal = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && horizontal(text.at(first)))
        ++first;
    while (last > first && horizontal(text.at(last - 1)))
        --last;
    return text.sliced(first, last - first);
}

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
// A decode thread's inflate buffer larger than this is let go after its chunk rather than
// kept for the thread's life; larger bodies are inflated into a buffer of their own.
constexpr qsizetype kKeptInflateBuffer = 1024 * 1024;
// Inflated bytes that all the decodes of the process hold at once, whatever the number of
// threads: a body costs several times its inflated size while its text, runs and Markdown are
// built, so without a shared bound a library of large bodies would take more memory the more
// cores the machine has. A body larger than this waits to take all of it, and is decoded alone.
constexpr qsizetype kInflatedBudget = 4 * 1024 * 1024;
// Markdown a note may become whatever its stored size, and per stored byte beyond that. A real
// note's Markdown runs to a few characters per stored byte; a few hundred bytes of runs (one
// deep indent or long link over thousands of short lines) can ask for millions.
constexpr qsizetype kMarkdownFloor = 64 * 1024;
constexpr qsizetype kMarkdownPerStoredByte = 64;
// The longest note identifier taken.
constexpr qsizetype kLongestIdentifier = 1000;

// The process's share of kInflatedBudget, taken by every body while it is inflated and decoded.
class InflatedBudget {
public:
    static InflatedBudget &shared()
    {
        static InflatedBudget budget;
        return budget;
    }
    // Waits for `bytes` (at most the whole budget) and returns what it took.
    qsizetype take(qsizetype bytes)
    {
        bytes = std::clamp<qsizetype>(bytes, 1, kInflatedBudget);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_freed.wait(lock, [&] { return m_used + bytes <= kInflatedBudget; });
        m_used += bytes;
        return bytes;
    }
    void give(qsizetype bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_used -= bytes;
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    qsizetype m_used = 0;
};

class InflatedShare {
public:
    explicit InflatedShare(qsizetype bytes) : m_bytes(InflatedBudget::shared().take(bytes)) {}
    ~InflatedShare() { InflatedBudget::shared().give(m_bytes); }
    InflatedShare(const InflatedShare &) = delete;
    InflatedShare &operator=(const InflatedShare &) = delete;
    bool isWhole() const { return m_bytes >= kInflatedBudget; }

private:
    qsizetype m_bytes;
};

// The inflated size a gzip member states in its trailer (modulo 4 GiB); 0 when too short.
qsizetype statedInflatedSize(QByteArrayView stored)
{
    const qsizetype n = stored.size();
    if (n < 4)
        return 0;
    const auto byte = [&](qsizetype index) { return qsizetype(static_cast<quint8>(stored[index])); };
    return byte(n - 4) | (byte(n - 3) << 8) | (byte(n - 2) << 16) | (byte(n - 1) << 24);
}

// The most Markdown, in UTF-16 code units, that a body stored in `storedBytes` may become.
qsizetype markdownLimitFor(qsizetype storedBytes)
{
    return qsizetype(std::min<qint64>(AppleNotesMarkdown::kMaximumMarkdownLength,
                                      kMarkdownFloor + kMarkdownPerStoredByte * qint64(storedBytes)));
}

// The most a body stored in `storedBytes` may inflate to: three UTF-8 bytes for each code unit
// of Markdown it may become, text and runs together. Inflating costs time in what comes out, so
// a few kilobytes that inflate to tens of megabytes stop early, as their Markdown would.
qsizetype inflatedLimitFor(qsizetype storedBytes)
{
    return std::min<qsizetype>(AppleNotesProto::kMaximumInflatedBodyBytes, 3 * markdownLimitFor(storedBytes));
}

// Calls `use` with the inflated body of `stored`; false when it does not unwrap or inflates past
// its limit. The body holds its share of the process's inflated budget meanwhile: what its
// trailer states, or, when it inflates past that, what its limit allows. `reused` is the
// caller's buffer for small bodies; a larger one is inflated into a buffer let go at once.
template <typename Use>
bool withInflatedBody(QByteArrayView stored, QByteArray &reused, Use &&use)
{
    const qsizetype limit = inflatedLimitFor(stored.size());
    qsizetype expected = std::clamp<qsizetype>(statedInflatedSize(stored), 1, limit);
    for (;;) {
        const InflatedShare share(expected);
        // Holding the whole budget, a body may take what its limit allows: it is alone.
        const qsizetype bound = share.isWhole() ? limit : expected;
        QByteArray own;
        QByteArray &buffer = bound <= kKeptInflateBuffer ? reused : own;
        bool overLimit = false;
        if (AppleNotesProto::gunzipNoteBodyInto(stored, buffer, bound, &overLimit)) {
            use(QByteArrayView(buffer));
            return true;
        }
        // A trailer that stated too little: once more, with what the limit allows.
        if (!overLimit || bound >= limit)
            return false;
        expected = limit;
    }
}

// The Markdown of an inflated body, given up past `limit` code units. A text of more than three
// UTF-8 bytes per allowed code unit cannot fit and is not decoded at all.
std::optional<QString> markdownOfInflated(QByteArrayView inflated, qsizetype limit)
{
    const auto body = AppleNotesProto::decodeNoteBody(inflated, limit * 3);
    if (!body)
        return std::nullopt;
    return AppleNotesMarkdown::notesToMarkdown(body->text, body->runs, limit);
}

// `title` cut to at most `length` code units, never inside a surrogate pair.
QString boundedTitle(QString title, qsizetype length)
{
    if (title.size() <= length)
        return title;
    qsizetype end = std::max<qsizetype>(length, 0);
    if (end > 0 && title.at(end - 1).isHighSurrogate())
        --end;
    title.truncate(end);
    return title;
}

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

void decodeOne(const PendingNote &pending, Bodies bodies, qsizetype titleLength, HeldBytes &held,
               QByteArray &inflated, DecodedBody &decoded)
{
    const QByteArrayView stored = pending.stored.bytes();
    // A deferred body with a stored title is only checked.
    if (bodies == Bodies::deferred && !pending.note.title.isEmpty()) {
        withInflatedBody(stored, inflated,
                         [&](QByteArrayView body) { decoded.readable = AppleNotesProto::readsAsNoteBody(body); });
        return;
    }
    withInflatedBody(stored, inflated, [&](QByteArrayView body) {
        std::optional<QString> markdown = markdownOfInflated(body, markdownLimitFor(stored.size()));
        if (!markdown)
            return;
        if (pending.note.title.isEmpty())
            decoded.title = boundedTitle(titleFromMarkdown(*markdown).value_or(QStringLiteral("Untitled note")), titleLength);
        // A deferred note keeps its stored body, whose Markdown is made again when it is
        // imported: only the title is kept of it now.
        if (bodies == Bodies::markdown) {
            if (!held.take(qint64(markdown->size()) * qint64(sizeof(QChar))))
                return;
            decoded.markdown = std::move(*markdown);
        }
        decoded.readable = true;
    });
}

// Never throws: a body whose decoding runs out of memory is one that does not read, and a
// chunk that cannot even be set out is a chunk of such bodies.
QVector<DecodedBody> decodeChunk(const QVector<PendingNote> &chunk, Bodies bodies, LoadClock clock, qsizetype titleLength,
                                 HeldBytes *held) noexcept
{
    // One buffer per thread, reused from body to body: fresh memory costs a page fault per
    // page touched, which for a library of gigabytes inflated is most of the time.
    thread_local QByteArray inflated;
    QVector<DecodedBody> decoded;
    try {
        decoded.resize(chunk.size());
    } catch (...) {
        return {};
    }
    for (qsizetype index = 0; index < chunk.size(); ++index) {
        // A load that is over reads no more bodies; it ends once this chunk is back.
        if (clock.stopped() || clock.late())
            break;
        try {
            decodeOne(chunk.at(index), bodies, titleLength, *held, inflated, decoded[index]);
        } catch (...) {
            // Out of memory (or past what a string may hold) while decoding: unreadable.
            decoded[index] = DecodedBody();
            inflated = QByteArray();
        }
    }
    if (inflated.capacity() > kKeptInflateBuffer)
        inflated = QByteArray();
    return decoded;
}

// The tables the reader reads must be plain tables: a view, a virtual table or a computed
// column runs whatever the file's author wrote each time it is read (an endless recursive
// view, a blob of a gigabyte), and a trigger is work the file brings along.
void refuseActiveSchema(Connection &connection)
{
    const QStringList tables = {QStringLiteral("Z_PRIMARYKEY"), QStringLiteral("ZICCLOUDSYNCINGOBJECT"),
                                QStringLiteral("ZICNOTEDATA")};
    const auto expected = [&](const std::optional<QString> &name) -> QString {
        if (!name)
            return {};
        for (const QString &table : tables) {
            if (name->compare(table, Qt::CaseInsensitive) == 0)
                return table;
        }
        return {};
    };
    std::optional<QString> refusal;
    connection.query(QStringLiteral("select type, name, tbl_name, sql from sqlite_master"), {}, [&](const Row &row) {
        const QString type = textColumn(row, "type").value_or(QString());
        const QString named = expected(textColumn(row, "name"));
        const QString on = expected(textColumn(row, "tbl_name"));
        if (refusal)
            return;
        if (!named.isEmpty()
            && (type != QLatin1String("table")
                || textColumn(row, "sql").value_or(QString()).simplified().startsWith(QLatin1String("create virtual"), Qt::CaseInsensitive)))
            refusal = named + QStringLiteral(" is not a table");
        else if (!on.isEmpty() && type == QLatin1String("trigger"))
            refusal = on + QStringLiteral(" has triggers");
    });
    for (const QString &table : tables) {
        if (refusal)
            break;
        connection.query(QStringLiteral("pragma table_xinfo(%1)").arg(quoteIdentifier(table)), {}, [&](const Row &row) {
            if (!refusal && integerColumn(row, "hidden").value_or(0) != 0)
                refusal = table + QStringLiteral(" has computed columns");
        });
    }
    // The reader reaches notes and bodies by their row ids, which a Core Data table always has.
    connection.query(QStringLiteral("pragma main.table_list"), {}, [&](const Row &row) {
        const QString named = expected(textColumn(row, "name"));
        if (!refusal && !named.isEmpty() && named != QLatin1String("Z_PRIMARYKEY") && integerColumn(row, "wr").value_or(0) != 0)
            refusal = named + QStringLiteral(" has no row ids");
    });
    if (refusal)
        throw StoreError(StoreError::Kind::Schema, *refusal);
}

// The keys and flags the reader joins and tests are integers, as Core Data stores them. A
// column declared with text affinity ("TEXT", "VARCHAR", ...) turns every number written to it
// into text, which no key matches: every note would be passed over without a word, so such a
// file is refused as a layout the reader does not know.
void refuseTextKeys(Connection &connection)
{
    const std::pair<const char *, std::vector<const char *>> keyed[] = {
        {"ZICCLOUDSYNCINGOBJECT", {"Z_PK", "Z_ENT", "ZFOLDER", "ZFOLDERTYPE", "ZMARKEDFORDELETION", "ZISPASSWORDPROTECTED"}},
        {"ZICNOTEDATA", {"ZNOTE"}},
    };
    for (const auto &entry : keyed) {
        const char *const table = entry.first;
        const std::vector<const char *> &keys = entry.second;
        std::optional<QString> refusal;
        connection.query(QStringLiteral("pragma table_info(%1)").arg(QLatin1String(table)), {}, [&](const Row &row) {
            const auto name = textColumn(row, "name");
            if (refusal || !name
                || std::none_of(keys.begin(), keys.end(), [&](const char *key) { return *name == QLatin1String(key); }))
                return;
            // SQLite's rules of affinity: "INT" anywhere makes it an integer column.
            const QString declared = textColumn(row, "type").value_or(QString());
            const QString upper = declared.toUpper();
            if (!upper.contains(QLatin1String("INT"))
                && (upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("CLOB"))
                    || upper.contains(QLatin1String("TEXT"))))
                refusal = QStringLiteral("%1.%2 is declared %3").arg(QLatin1String(table), *name, declared.left(40));
        });
        if (refusal)
            throw StoreError(StoreError::Kind::Schema, *refusal);
    }
}

// A name by which `table`'s row id can be written: one of SQLite's three that no column of
// the table takes (a column named "rowid" hides the row id under that name). A table whose
// columns take all three is no Notes table.
QString rowIdName(const QString &table, const QSet<QString> &columns)
{
    for (const char *name : {"_rowid_", "rowid", "oid"}) {
        const QString candidate = QString::fromLatin1(name);
        if (std::none_of(columns.cbegin(), columns.cend(),
                         [&](const QString &column) { return column.compare(candidate, Qt::CaseInsensitive) == 0; }))
            return candidate;
    }
    throw StoreError(StoreError::Kind::Schema, table + QStringLiteral(" has no row ids"));
}

// The file's planner statistics are its author's claims: two tables said to hold a row each
// make a join of the file's tables a nested full scan, for minutes over a hundred thousand
// rows. The copy is ours: its statistics go. (The note join itself runs on tables of our own,
// see keyNotesToBodies, whose lookups by row id no statistics should turn into scans.)
void prepareCopy(Connection &connection)
{
    for (const char *table : {"sqlite_stat1", "sqlite_stat2", "sqlite_stat3", "sqlite_stat4"})
        connection.execute(QStringLiteral("drop table if exists %1").arg(QLatin1String(table)));
    // What a connection read of them when it opened stays with it (a table said to hold one row
    // is scanned rather than searched by row id): the reader goes on on a fresh one.
    connection.reopen();
}

// The integer a key column holds, as SQL: its value when stored as an integer, or as a real
// with nothing after the point; null for anything else, which is never read (a key of text can
// be megabytes long, and reading it would fail the statement).
QString integerKey(const QString &column)
{
    return QStringLiteral("(case typeof(%1) when 'integer' then %1 when 'real' then "
                          "(case when %1 = cast(%1 as integer) then cast(%1 as integer) end) end)")
        .arg(column);
}

// Pairs every note of entity `noteEntity` with its bodies, by row id, in a table of our own:
// "temp.quillary_notes" (seq, object, body), seq numbering the pairs in the bodies' order. The
// file's declared types, keys and table kinds decide nothing here: the join runs on integer
// keys in our own tables, through our own index, so it is linear whatever the file declares.
// Only keys stored as numbers, as Core Data stores them, join (see integerKey).
void keyNotesToBodies(Connection &connection, qint64 noteEntity, const QString &objectRowId, const QString &bodyRowId)
{
    connection.execute(QStringLiteral("create temp table quillary_objects (pk INTEGER NOT NULL, object INTEGER NOT NULL)"));
    connection.execute(QStringLiteral("insert into temp.quillary_objects (pk, object)\n"
                                      "select %3, n.%1 from main.ZICCLOUDSYNCINGOBJECT n\n"
                                      " where %4 = %2 and %3 is not null")
                           .arg(objectRowId)
                           .arg(noteEntity)
                           .arg(integerKey(QStringLiteral("n.Z_PK")), integerKey(QStringLiteral("n.Z_ENT"))));
    connection.execute(QStringLiteral("create index temp.quillary_objects_pk on quillary_objects (pk)"));
    connection.execute(QStringLiteral("create temp table quillary_notes (seq INTEGER PRIMARY KEY, object INTEGER NOT NULL, "
                                      "body INTEGER NOT NULL)"));
    // CROSS JOIN keeps the bodies outside: one pass over them, each looked up in our index.
    connection.execute(QStringLiteral("insert into temp.quillary_notes (object, body)\n"
                                      "select o.object, d.%1 from main.ZICNOTEDATA d cross join temp.quillary_objects o\n"
                                      " where o.pk = %2\n"
                                      " order by d.%1")
                           .arg(bodyRowId, integerKey(QStringLiteral("d.ZNOTE"))));
}

// Runs `sql`, whose rows are ordered by the integer in their column "key" and start at the key
// bound to ?1 (the rest of `bindings` follow), to its end. A row holding a value larger than
// SQLite may make (a title of megabytes) does not fail the load: `nextKeySql`, which reads no
// value but the key under the same bindings, finds it, `onTooLarge` is told its key, and the
// rows go on after it.
void queryPastTooLarge(Connection &connection, const QString &sql, const QString &nextKeySql, QVector<qint64> bindings,
                       const std::function<void(const Row &)> &onRow, const std::function<void(qint64)> &onTooLarge)
{
    bindings.prepend(std::numeric_limits<qint64>::min());
    for (;;) {
        bool tooLarge = false;
        connection.query(sql, bindings, [&](const Row &row) {
            if (const auto key = integerColumn(row, "key"))
                bindings[0] = *key == std::numeric_limits<qint64>::max() ? *key : *key + 1;
            onRow(row);
        }, &tooLarge);
        if (!tooLarge)
            return;
        std::optional<qint64> next;
        connection.query(nextKeySql, bindings, [&](const Row &row) { next = integerColumn(row, "key"); });
        if (!next)
            return;
        onTooLarge(*next);
        if (*next == std::numeric_limits<qint64>::max())
            return;
        bindings[0] = *next + 1;
    }
}

// An entity name longer than this is no Core Data entity's, and more names than this are no
// Notes database's: neither is recorded, so a table of them costs nothing.
constexpr qsizetype kLongestEntityName = 1000;
constexpr std::size_t kMostEntities = 1000;

Result readNotesStore(Connection &connection, Bodies bodies, const Limits &limits, const LoadClock &clock)
{
    refuseActiveSchema(connection);
    refuseTextKeys(connection);
    prepareCopy(connection);
    std::map<QString, qint64> entities;
    connection.query(QStringLiteral("select Z_ENT as ent, Z_NAME as name from Z_PRIMARYKEY"), {}, [&](const Row &row) {
        const auto name = textColumn(row, "name");
        const auto entity = integerColumn(row, "ent");
        if (name && entity && name->size() <= kLongestEntityName
            && (entities.size() < kMostEntities || entities.count(*name)))
            entities[*name] = *entity;
    });
    if (!entities.count(QStringLiteral("ICNote")) || !entities.count(QStringLiteral("ICFolder"))) {
        QStringList names;
        for (const auto &[name, entity] : entities)
            names << name; // std::map keeps code-point order
        throw StoreError(StoreError::Kind::Schema,
                         QStringLiteral("missing ICNote/ICFolder; entities: ") + names.join(QLatin1String(", ")));
    }

    const auto columnsOf = [&](const char *table) {
        QSet<QString> names;
        connection.query(QStringLiteral("pragma table_info(%1)").arg(QLatin1String(table)), {}, [&](const Row &row) {
            if (const auto name = textColumn(row, "name"))
                names.insert(*name);
        });
        return names;
    };
    const QSet<QString> columns = columnsOf("ZICCLOUDSYNCINGOBJECT");
    const QString objectRowId = rowIdName(QStringLiteral("ZICCLOUDSYNCINGOBJECT"), columns);
    const QString bodyRowId = rowIdName(QStringLiteral("ZICNOTEDATA"), columnsOf("ZICNOTEDATA"));
    const auto written = [&](const char *column) {
        const QString name = QString::fromLatin1(column);
        return columns.contains(name) ? QLatin1String("n.") + quoteIdentifier(name) : QStringLiteral("null");
    };
    // An integer column's value when it is stored as one, read without reading any other kind.
    const auto integerOnly = [&](const char *column) {
        return QStringLiteral("(case when typeof(%1) = 'integer' then %1 end)").arg(written(column));
    };

    Result result;
    QSet<qint64> excludedFolders;
    std::map<qint64, QString> keptFolders;
    // Folders in row-id order, so that one whose title is too large to read is passed over alone
    // (neither kept nor, unless its flags say so, excluded).
    const QString folderWhere = QStringLiteral("  from main.ZICCLOUDSYNCINGOBJECT n\n"
                                               " where %2 = ?2\n"
                                               "   and n.%1 >= ?1\n order by n.%1")
                                    .arg(objectRowId, integerKey(QStringLiteral("n.Z_ENT")));
    const QString folderSql = QStringLiteral("select n.%1 as key, n.Z_PK as pk,\n       coalesce(").arg(objectRowId)
        + written("ZTITLE2") + QLatin1String(", ") + written("ZTITLE1") + QLatin1String(") as title,\n       coalesce(")
        + written("ZFOLDERTYPE") + QLatin1String(", 0) as folderType,\n       coalesce(") + written("ZMARKEDFORDELETION")
        + QLatin1String(", 0) as deleted\n") + folderWhere;
    const QString nextFolderSql = QStringLiteral("select n.%1 as key\n").arg(objectRowId) + folderWhere + QLatin1String(" limit 1");
    const QString folderFlagsSql = QStringLiteral("select ") + integerOnly("Z_PK") + QLatin1String(" as pk, ")
        + integerOnly("ZFOLDERTYPE") + QLatin1String(" as folderType, ") + integerOnly("ZMARKEDFORDELETION")
        + QStringLiteral(" as deleted\n  from main.ZICCLOUDSYNCINGOBJECT n where n.%1 = ?1").arg(objectRowId);
    const qint64 folderEntity = entities.at(QStringLiteral("ICFolder"));
    queryPastTooLarge(
        connection, folderSql, nextFolderSql, {folderEntity},
        [&](const Row &row) {
            const auto pk = integerColumn(row, "pk");
            if (!pk)
                return;
            if (integerColumn(row, "deleted") == 1 || integerColumn(row, "folderType") == 1) {
                excludedFolders.insert(*pk);
                return;
            }
            const auto title = textColumn(row, "title");
            if (!title)
                return;
            if (*title == QLatin1String("Recently Deleted")) {
                excludedFolders.insert(*pk);
                return;
            }
            if (!title->isEmpty())
                keptFolders[*pk] = boundedTitle(*title, limits.titleLength);
        },
        [&](qint64 key) {
            connection.query(folderFlagsSql, {key}, [&](const Row &row) {
                const auto pk = integerColumn(row, "pk");
                if (pk && (integerColumn(row, "deleted") == 1 || integerColumn(row, "folderType") == 1))
                    excludedFolders.insert(*pk);
            });
        });
    QSet<QString> folderTitles;
    for (const auto &[pk, title] : keptFolders)
        folderTitles.insert(title);
    result.folders = QStringList(folderTitles.cbegin(), folderTitles.cend());
    std::sort(result.folders.begin(), result.folders.end());

    keyNotesToBodies(connection, entities.at(QStringLiteral("ICNote")), objectRowId, bodyRowId);
    // The notes in the order of our table of pairs, each found by its row ids: CROSS JOIN keeps
    // that table outside.
    const QString noteFrom = QStringLiteral("  from temp.quillary_notes p\n"
                                            "  cross join main.ZICCLOUDSYNCINGOBJECT n\n"
                                            "  cross join main.ZICNOTEDATA d\n"
                                            " where n.%1 = p.object and d.%2 = p.body and p.seq >= ?1\n"
                                            " order by p.seq")
                                 .arg(objectRowId, bodyRowId);
    const QString noteSql = QStringLiteral("select p.seq as key, n.Z_PK as pk,\n       ") + written("ZIDENTIFIER")
        + QLatin1String(" as identifier,\n       ") + written("ZTITLE1") + QLatin1String(" as title,\n       ")
        + written("ZFOLDER") + QLatin1String(" as folderPk,\n       coalesce(") + written("ZISPASSWORDPROTECTED")
        + QLatin1String(", 0) as passwordProtected,\n       coalesce(") + written("ZMARKEDFORDELETION")
        + QLatin1String(", 0) as deleted,\n       ") + coalesceDateColumns(QStringLiteral("ZCREATIONDATE"), columns)
        + QLatin1String(" as createdAt,\n       ") + coalesceDateColumns(QStringLiteral("ZMODIFICATIONDATE"), columns)
        + QLatin1String(" as modifiedAt,\n"
                        // The stored size is read before the body: a body over the bound is
                        // never loaded, and a body stored as text is never read at all (its
                        // length would be counted in characters, by reading it).
                        "       typeof(d.ZDATA) as dataType,\n"
                        "       case when typeof(d.ZDATA) = 'blob' then length(d.ZDATA) end as dataLength,\n"
                        "       case when typeof(d.ZDATA) = 'blob' and length(d.ZDATA) <= ?2 then d.ZDATA end as data\n")
        + noteFrom;
    const QString nextNoteSql = QStringLiteral("select p.seq as key from temp.quillary_notes p where p.seq >= ?1 "
                                               "order by p.seq limit 1");
    // What decides whether a note is counted at all, read without reading any text.
    const QString noteFlagsSql = QStringLiteral("select ") + integerOnly("ZFOLDER") + QLatin1String(" as folderPk, ")
        + integerOnly("ZISPASSWORDPROTECTED") + QLatin1String(" as passwordProtected, ") + integerOnly("ZMARKEDFORDELETION")
        + QStringLiteral(" as deleted\n  from temp.quillary_notes p cross join main.ZICCLOUDSYNCINGOBJECT n\n"
                         " where n.%1 = p.object and p.seq = ?1")
              .arg(objectRowId);
    // Rows are handled as they are stepped, a chunk of bodies at a time going to the decode
    // threads while the statement steps on; results are taken in the statement's order, and
    // only a bounded number of chunks wait, so a large library never sits in memory twice.
    BodyArena bodyArena;
    // Bodies and Markdown held, kept or on their way, against limits.keptBytes. Declared before
    // the chunks waiting, which the decode threads fill: it outlives them.
    HeldBytes held(limits.keptBytes);
    QThreadPool &pool = notesDecodePool();
    const std::size_t maximumWaiting = std::size_t(4 * std::max(1, pool.maxThreadCount()));
    std::deque<std::pair<QVector<PendingNote>, QFuture<QVector<DecodedBody>>>> waiting;
    // The decode threads read the load's clock: none may outlive the load, however it ends.
    struct WaitForDecodes {
        std::deque<std::pair<QVector<PendingNote>, QFuture<QVector<DecodedBody>>>> &waiting;
        ~WaitForDecodes()
        {
            for (auto &entry : waiting) {
                try {
                    entry.second.waitForFinished();
                } catch (...) {
                    // Only its end matters here; a destructor throws nothing.
                }
            }
        }
    } waitForDecodes{waiting};
    QVector<PendingNote> pending;
    const auto takeOldest = [&] {
        auto &[chunk, future] = waiting.front();
        QVector<DecodedBody> decoded;
        try {
            decoded = future.result();
        } catch (...) {
            // A chunk whose task failed to run reads as bodies that do not read.
        }
        for (qsizetype index = 0; index < chunk.size(); ++index) {
            if (index >= decoded.size() || !decoded[index].readable) {
                ++result.undecodable;
                continue;
            }
            Note &note = chunk[index].note;
            // The Markdown, when made, was taken against the bound by the thread that made it.
            if (decoded[index].markdown.isEmpty())
                note.body = chunk[index].stored;
            else
                note.markdown = decoded[index].markdown;
            if (note.title.isEmpty())
                note.title = decoded[index].title;
            result.notes.append(std::move(note));
        }
        waiting.pop_front();
    };
    const auto decodePending = [&] {
        if (!pending.isEmpty())
            waiting.emplace_back(pending, QtConcurrent::run(&pool, decodeChunk, pending, bodies, clock,
                                                            limits.titleLength, &held));
        pending = {};
        while (waiting.size() > maximumWaiting)
            takeOldest();
    };
    // Whether a note is left out without a count, or counted locked; false for a note to read on.
    const auto leftOutByFlags = [&](const Row &row) {
        if (integerColumn(row, "deleted") == 1)
            return true;
        const auto folderPk = integerColumn(row, "folderPk");
        if (folderPk && excludedFolders.contains(*folderPk))
            return true;
        if (integerColumn(row, "passwordProtected") == 1) {
            ++result.passwordProtected;
            return true;
        }
        return false;
    };
    // A note holding a value too large to read (a title of megabytes) is one that does not read.
    const auto onNoteTooLarge = [&](qint64 key) {
        bool counted = false;
        connection.query(noteFlagsSql, {key}, [&](const Row &row) {
            counted = true;
            if (!leftOutByFlags(row))
                ++result.undecodable;
        });
        if (!counted)
            ++result.undecodable;
    };
    queryPastTooLarge(connection, noteSql, nextNoteSql, {limits.storedBodyBytes}, [&](const Row &row) {
        if (leftOutByFlags(row))
            return;
        const auto folderPk = integerColumn(row, "folderPk");
        const auto data = row.find(QByteArrayLiteral("data"));
        const auto identifier = textColumn(row, "identifier");
        const bool blob = textColumn(row, "dataType") == QLatin1String("blob");
        const qint64 storedSize = integerColumn(row, "dataLength").value_or(0);
        // A body too large to read counts as one that does not read, once it has an identifier.
        if (blob && storedSize > limits.storedBodyBytes && identifier) {
            ++result.undecodable;
            return;
        }
        // A body stored as text or a number is there but is no Notes body: unreadable, not empty.
        const auto dataType = textColumn(row, "dataType");
        if (identifier && dataType && *dataType != QLatin1String("blob") && *dataType != QLatin1String("null")) {
            ++result.undecodable;
            return;
        }
        if (data == row.end() || data->second.typeId() != QMetaType::QByteArray || !identifier) {
            ++result.empty;
            return;
        }
        // An identifier is a UUID: one of thousands of characters is no note's, and would be
        // kept with every note and sent to the service.
        if (identifier->size() > kLongestIdentifier) {
            ++result.undecodable;
            return;
        }
        const QByteArray bytes = data->second.toByteArray();
        if (!held.take(bytes.size())) {
            ++result.undecodable;
            return;
        }
        Note note;
        note.externalId = *identifier;
        if (folderPk) {
            const auto kept = keptFolders.find(*folderPk);
            if (kept != keptFolders.end())
                note.folder = kept->second;
        }
        note.createdAt = dateColumn(row, "createdAt");
        note.modifiedAt = dateColumn(row, "modifiedAt");
        note.title = boundedTitle(trimHorizontal(textColumn(row, "title").value_or(QString())), limits.titleLength);
        pending.append({std::move(note), bodyArena.keep(bytes)});
        if (pending.size() >= kDecodeChunk)
            decodePending();
    }, onNoteTooLarge);
    decodePending();
    while (!waiting.empty())
        takeOldest();
    return result;
}

} // namespace

QString copyToTemporaryFolder(const QString &path, const QString &folder, const Limits &limits)
{
    const LoadClock clock{std::chrono::steady_clock::now() + limits.duration, nullptr};
    return copyIntoFolder(path, folder, limits, clock);
}

bool canRead(const QString &path)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

Result load(const QString &path, const QString &temporaryRoot, Bodies bodies, const Limits &limits,
            const std::atomic<bool> *stop)
{
    const LoadClock clock{std::chrono::steady_clock::now() + limits.duration, stop};
    const QFileInfo info(path);
    // A name whose bytes are not UTF-8 reaches us with U+FFFD in their place (a file dialog,
    // the command line): such a path names nothing, though the file is there. That holds for
    // the file's own name as for its folders'.
    const bool unreadableName = path.contains(QChar::ReplacementCharacter);
    if (!QFileInfo::exists(info.absolutePath()))
        throw StoreError(unreadableName ? StoreError::Kind::UnreadableName : StoreError::Kind::Missing);
    if (!canRead(path))
        throw StoreError(unreadableName && !QFileInfo::exists(path) ? StoreError::Kind::UnreadableName
                                                                     : StoreError::Kind::NoAccess);

    const QString root = temporaryRoot.isEmpty() ? QDir::tempPath() : temporaryRoot;
    removeLeftoverCopies(root);
    // QTemporaryDir makes the folder 0700 and removes it, with the copy, however we leave. A
    // kill leaves it behind; its lock, held while this load runs, tells a later load whether
    // it is a leftover.
    QTemporaryDir folder(root + QLatin1Char('/') + QLatin1String(kCopyFolderPrefix)
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String("-XXXXXX"));
    if (!folder.isValid())
        throw StoreError(StoreError::Kind::File, folder.errorString());
    const FileDescriptor lock(::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        throw StoreError(StoreError::Kind::File, QStringLiteral("the private copy's folder cannot be locked"));
    const QString copy = copyIntoFolder(path, folder.path(), limits, clock);
    TemporaryBudget budget{limits.temporaryBytes, 0};
    t_temporaryBudget = &budget;
    struct ForgetBudget {
        ~ForgetBudget() { t_temporaryBudget = nullptr; }
    } forgetBudget;
    Connection connection(clock, limits.statementDuration, limits.onWork);
    // The largest value the reader accepts is a stored body; the schema's own text, read as the
    // file opens, may need more than a small bound leaves.
    connection.open(copy, std::max<qint64>(limits.storedBodyBytes, 1024 * 1024));
    Result result = readNotesStore(connection, bodies, limits, clock);
    // A load that ran out of time or was stopped while its last bodies were read ends here.
    clock.check();
    return result;
}

std::optional<QString> markdownOf(const Note &note)
{
    return markdownOf(note, AppleNotesMarkdown::kMaximumMarkdownLength, nullptr);
}

std::optional<QString> markdownOf(const Note &note, qsizetype maximumLength, bool *tooLong)
{
    if (tooLong)
        *tooLong = false;
    if (!note.markdown.isEmpty() || note.body.isEmpty()) {
        if (note.markdown.size() <= maximumLength)
            return note.markdown;
        if (tooLong)
            *tooLong = true;
        return std::nullopt;
    }
    const qsizetype ownLimit = markdownLimitFor(note.body.bytes().size());
    const qsizetype limit = std::min(ownLimit, std::max<qsizetype>(maximumLength, 0));
    std::optional<QString> markdown;
    try {
        QByteArray inflated;
        withInflatedBody(note.body.bytes(), inflated, [&](QByteArrayView body) {
            markdown = markdownOfInflated(body, limit);
            // Given up at the caller's bound, below the note's own: a body that reads is too long
            // for the caller, not unreadable.
            if (!markdown && limit < ownLimit && tooLong)
                *tooLong = AppleNotesProto::readsAsNoteBody(body);
        });
    } catch (...) {
        // Out of memory while converting: the note does not convert.
        return std::nullopt;
    }
    return markdown;
}

QString quoteIdentifier(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString coalesceDateColumns(const QString &prefix, const QSet<QString> &columns)
{
    std::vector<std::pair<qint64, QString>> found;
    for (const QString &column : columns) {
        if (!column.startsWith(prefix))
            continue;
        const QStringView suffix = QStringView(column).sliced(prefix.size());
        // Only plain digits: no sign, no spaces, nothing else a number parser might accept.
        if (!std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            continue;
        bool ok = true;
        const qint64 number = suffix.isEmpty() ? 0 : suffix.toLongLong(&ok);
        if (ok)
            found.emplace_back(number, column);
    }
    if (found.empty())
        return QStringLiteral("null");
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList written;
    for (const auto &[number, column] : found)
        written << QLatin1String("n.") + quoteIdentifier(column);
    // SQLite's coalesce wants two arguments or more: one column stands alone.
    if (written.size() == 1)
        return written.first();
    return QLatin1String("coalesce(") + written.join(QLatin1String(", ")) + QLatin1Char(')');
}

std::optional<QString> titleFromMarkdown(const QString &markdown)
{
    return notePlainTitle(markdown);
}

std::optional<QDateTime> noteDate(double seconds)
{
    if (!std::isfinite(seconds) || seconds == 0)
        return std::nullopt;
    // 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
    constexpr double referenceMs = 978307200000.0;
    const double ms = referenceMs + seconds * 1000.0;
    // Beyond what QDateTime holds the value is nonsense; treat it as absent.
    if (std::fabs(ms) > 8.0e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

} // namespace quillary::AppleNotesStore
