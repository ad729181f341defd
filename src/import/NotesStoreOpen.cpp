// Opening and checking a picked database: its private copy, the connection to the copy and
// the checks of the copy's schema before any of it is read.

#include "import/NotesStoreStages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace quillary::AppleNotesStore {

namespace stages {

[[noreturn]] void throwFileError(int error, const QString &path)
{
    if (error == EACCES || error == EPERM)
        throw StoreError(StoreError::Kind::NoAccess);
    throw StoreError(StoreError::Kind::File,
                     QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error)), QFileInfo(path).fileName()));
}

thread_local TemporaryBudget *t_temporaryBudget = nullptr;

namespace {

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

} // namespace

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

} // namespace stages

using namespace stages;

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

} // namespace quillary::AppleNotesStore
