#include "import/NotesStore.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"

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
#include <deque>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <functional>
#include <map>
#include <unistd.h>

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
        made->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        made->setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *pool;
}

using Row = std::map<QByteArray, QVariant>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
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

// Copies one file into a new file that only the user can read.
void copyPrivately(const QString &from, const QString &to)
{
    const FileDescriptor source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        throwFileError(errno, from);
    const FileDescriptor target(
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.get() < 0)
        throwFileError(errno, to);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwFileError(errno, from);
        }
        if (got == 0)
            return;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(target.get(), buffer.constData() + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throwFileError(errno, to);
            }
            written += put;
        }
    }
}

class Connection {
public:
    ~Connection()
    {
        if (m_db)
            sqlite3_close(m_db);
    }
    void open(const QString &path)
    {
        const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        if (status != SQLITE_OK || !m_db)
            throw StoreError(StoreError::Kind::Sqlite,
                             m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(status)));
    }
    // Steps the statement through all its rows, handing each to `onRow`. A row's bytes point
    // into SQLite's own buffers, so `onRow` copies those it keeps.
    void query(const QString &sql, const QVector<qint64> &bindings, const std::function<void(const Row &)> &onRow)
    {
        sqlite3_stmt *statement = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK || !statement) {
            sqlite3_finalize(statement);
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
        while (sqlite3_step(statement) == SQLITE_ROW) {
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
        }
    }

private:
    sqlite3 *m_db = nullptr;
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
};

// Notes per decode task: small enough that the threads share out a library of bodies from
// 1 KB to 200 KB evenly, large enough that queueing costs nothing.
constexpr qsizetype kDecodeChunk = 16;
// A decode thread's inflate buffer larger than this is let go after its chunk rather than
// kept for the thread's life.
constexpr qsizetype kKeptInflateBuffer = 4 * 1024 * 1024;

std::optional<QString> markdownOfInflated(QByteArrayView inflated)
{
    const auto body = AppleNotesProto::decodeNoteBody(inflated);
    if (!body)
        return std::nullopt;
    return AppleNotesMarkdown::notesToMarkdown(body->text, body->runs);
}

QVector<DecodedBody> decodeChunk(const QVector<PendingNote> &chunk, Bodies bodies)
{
    // One buffer per thread, reused from body to body: fresh memory costs a page fault per
    // page touched, which for a library of gigabytes inflated is most of the time.
    thread_local QByteArray inflated;
    QVector<DecodedBody> decoded(chunk.size());
    for (qsizetype index = 0; index < chunk.size(); ++index) {
        const PendingNote &pending = chunk.at(index);
        if (!AppleNotesProto::gunzipNoteBodyInto(pending.stored.bytes(), inflated))
            continue;
        // A note without a stored title takes it from its Markdown, so it is converted now.
        if (bodies == Bodies::deferred && !pending.note.title.isEmpty()) {
            decoded[index].readable = AppleNotesProto::readsAsNoteBody(inflated);
            continue;
        }
        if (std::optional<QString> markdown = markdownOfInflated(inflated)) {
            decoded[index].readable = true;
            decoded[index].markdown = std::move(*markdown);
        }
    }
    if (inflated.capacity() > kKeptInflateBuffer)
        inflated = QByteArray();
    return decoded;
}

Result readNotesStore(Connection &connection, Bodies bodies)
{
    std::map<QString, qint64> entities;
    connection.query(QStringLiteral("select Z_ENT as ent, Z_NAME as name from Z_PRIMARYKEY"), {}, [&](const Row &row) {
        const auto name = textColumn(row, "name");
        const auto entity = integerColumn(row, "ent");
        if (name && entity)
            entities[*name] = *entity;
    });
    if (!entities.count(QStringLiteral("ICNote")) || !entities.count(QStringLiteral("ICFolder"))) {
        QStringList names;
        for (const auto &[name, entity] : entities)
            names << name; // std::map keeps code-point order
        throw StoreError(StoreError::Kind::Schema,
                         QStringLiteral("missing ICNote/ICFolder; entities: ") + names.join(QLatin1String(", ")));
    }

    QSet<QString> columns;
    connection.query(QStringLiteral("pragma table_info(ZICCLOUDSYNCINGOBJECT)"), {}, [&](const Row &row) {
        if (const auto name = textColumn(row, "name"))
            columns.insert(*name);
    });
    const auto written = [&](const char *column) {
        const QString name = QString::fromLatin1(column);
        return columns.contains(name) ? QLatin1String("n.") + quoteIdentifier(name) : QStringLiteral("null");
    };

    Result result;
    QSet<qint64> excludedFolders;
    std::map<qint64, QString> keptFolders;
    const QString folderSql = QStringLiteral("select n.Z_PK as pk,\n       coalesce(") + written("ZTITLE2") + QLatin1String(", ")
        + written("ZTITLE1") + QLatin1String(") as title,\n       coalesce(") + written("ZFOLDERTYPE")
        + QLatin1String(", 0) as folderType,\n       coalesce(") + written("ZMARKEDFORDELETION")
        + QLatin1String(", 0) as deleted\n  from ZICCLOUDSYNCINGOBJECT n\n where n.Z_ENT = ?");
    connection.query(folderSql, {entities.at(QStringLiteral("ICFolder"))}, [&](const Row &row) {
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
            keptFolders[*pk] = *title;
    });
    QSet<QString> folderTitles;
    for (const auto &[pk, title] : keptFolders)
        folderTitles.insert(title);
    result.folders = QStringList(folderTitles.cbegin(), folderTitles.cend());
    std::sort(result.folders.begin(), result.folders.end());

    const QString noteSql = QStringLiteral("select n.Z_PK as pk,\n       ") + written("ZIDENTIFIER")
        + QLatin1String(" as identifier,\n       ") + written("ZTITLE1") + QLatin1String(" as title,\n       ")
        + written("ZFOLDER") + QLatin1String(" as folderPk,\n       coalesce(") + written("ZISPASSWORDPROTECTED")
        + QLatin1String(", 0) as passwordProtected,\n       coalesce(") + written("ZMARKEDFORDELETION")
        + QLatin1String(", 0) as deleted,\n       ") + coalesceDateColumns(QStringLiteral("ZCREATIONDATE"), columns)
        + QLatin1String(" as createdAt,\n       ") + coalesceDateColumns(QStringLiteral("ZMODIFICATIONDATE"), columns)
        + QLatin1String(" as modifiedAt,\n       d.ZDATA as data\n  from ZICCLOUDSYNCINGOBJECT n\n"
                        "  join ZICNOTEDATA d on d.ZNOTE = n.Z_PK\n where n.Z_ENT = ?");
    // Rows are handled as they are stepped, a chunk of bodies at a time going to the decode
    // threads while the statement steps on; results are taken in the statement's order, and
    // only a bounded number of chunks wait, so a large library never sits in memory twice.
    BodyArena bodyArena;
    QThreadPool &pool = notesDecodePool();
    const std::size_t maximumWaiting = std::size_t(4 * std::max(1, pool.maxThreadCount()));
    std::deque<std::pair<QVector<PendingNote>, QFuture<QVector<DecodedBody>>>> waiting;
    QVector<PendingNote> pending;
    const auto takeOldest = [&] {
        auto &[chunk, future] = waiting.front();
        const QVector<DecodedBody> decoded = future.result();
        for (qsizetype index = 0; index < chunk.size(); ++index) {
            if (!decoded[index].readable) {
                ++result.undecodable;
                continue;
            }
            Note &note = chunk[index].note;
            if (decoded[index].markdown.isEmpty())
                note.body = chunk[index].stored;
            else
                note.markdown = decoded[index].markdown;
            if (note.title.isEmpty())
                note.title = titleFromMarkdown(note.markdown).value_or(QStringLiteral("Untitled note"));
            result.notes.append(std::move(note));
        }
        waiting.pop_front();
    };
    const auto decodePending = [&] {
        if (!pending.isEmpty())
            waiting.emplace_back(pending, QtConcurrent::run(&pool, decodeChunk, pending, bodies));
        pending = {};
        while (waiting.size() > maximumWaiting)
            takeOldest();
    };
    connection.query(noteSql, {entities.at(QStringLiteral("ICNote"))}, [&](const Row &row) {
        if (integerColumn(row, "deleted") == 1)
            return;
        const auto folderPk = integerColumn(row, "folderPk");
        if (folderPk && excludedFolders.contains(*folderPk))
            return;
        if (integerColumn(row, "passwordProtected") == 1) {
            ++result.passwordProtected;
            return;
        }
        const auto data = row.find(QByteArrayLiteral("data"));
        const auto identifier = textColumn(row, "identifier");
        if (data == row.end() || data->second.typeId() != QMetaType::QByteArray || !identifier) {
            ++result.empty;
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
        note.title = trimHorizontal(textColumn(row, "title").value_or(QString()));
        pending.append({std::move(note), bodyArena.keep(data->second.toByteArray())});
        if (pending.size() >= kDecodeChunk)
            decodePending();
    });
    decodePending();
    while (!waiting.empty())
        takeOldest();
    return result;
}

} // namespace

bool canRead(const QString &path)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

Result load(const QString &path, const QString &temporaryRoot, Bodies bodies)
{
    const QFileInfo info(path);
    if (!QFileInfo::exists(info.absolutePath()))
        throw StoreError(StoreError::Kind::Missing);
    if (!canRead(path))
        throw StoreError(StoreError::Kind::NoAccess);

    // QTemporaryDir makes the folder 0700 and removes it, with the copy, however we leave.
    const QString root = temporaryRoot.isEmpty() ? QDir::tempPath() : temporaryRoot;
    QTemporaryDir folder(root + QLatin1String("/quillary-notes-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String("-XXXXXX"));
    if (!folder.isValid())
        throw StoreError(StoreError::Kind::File, folder.errorString());
    const QString copy = folder.filePath(info.fileName());
    copyPrivately(path, copy);
    for (const QLatin1String suffix : {QLatin1String("-wal"), QLatin1String("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            copyPrivately(path + suffix, copy + suffix);
    }
    Connection connection;
    connection.open(copy);
    return readNotesStore(connection, bodies);
}

QString markdownOf(const Note &note)
{
    if (!note.markdown.isEmpty() || note.body.isEmpty())
        return note.markdown;
    const auto inflated = AppleNotesProto::gunzipNoteBody(note.body.bytes());
    return (inflated ? markdownOfInflated(*inflated) : std::nullopt).value_or(QStringLiteral("\n"));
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
    static const QString markers = QStringLiteral("#>-*+ \t0123456789.[]");
    for (const QStringView line : QStringView(markdown).split(QLatin1Char('\n'))) {
        qsizetype start = 0;
        while (start < line.size() && markers.contains(line.at(start)))
            ++start;
        const QString rest = trimHorizontal(line.sliced(start).toString());
        if (!rest.isEmpty())
            return rest;
    }
    return std::nullopt;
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
