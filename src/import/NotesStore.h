#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillary::AppleNotesStore {

// Reads a Notes database ("NoteStore.sqlite") copied from a Mac into notes with Markdown
// bodies. The picked file is never opened itself: it is copied, with its "-wal" and "-shm"
// files, into a private temporary folder that is removed on every path out, and the copy is
// opened read-only. Blocking: run it off the main thread. No state between calls.

// A note's body as stored (a gzip member), kept by a load with Bodies::deferred. One load's
// bodies sit together in a few large blocks that its notes share: a library's bodies run to
// hundreds of megabytes, and a few large blocks fill with far fewer page faults than a buffer
// per note.
class StoredBody {
public:
    StoredBody() = default;
    // `bytes` lie inside `block`, which the body keeps alive.
    StoredBody(std::shared_ptr<const void> block, QByteArrayView bytes)
        : m_block(std::move(block))
        , m_bytes(bytes)
    {
    }
    QByteArrayView bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    friend bool operator==(const StoredBody &a, const StoredBody &b) { return a.m_bytes == b.m_bytes; }

private:
    std::shared_ptr<const void> m_block;
    QByteArrayView m_bytes;
};

struct Note {
    QString externalId;
    QString title; // never empty
    std::optional<QString> folder;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
    QString markdown; // ends with one line feed; empty while `body` is kept instead
    // The stored body, kept unconverted by a load with Bodies::deferred (see markdownOf).
    StoredBody body;
    friend bool operator==(const Note &, const Note &) = default;
};

// What a load does with a readable note's body: convert it to Markdown at once, or check that
// it reads and keep it as stored, to be converted when the note is imported. The choose list
// shows titles and dates only, and the Markdown of a large library runs to gigabytes of
// memory, so the scan keeps the compressed bodies. A note whose title comes from its body is
// converted during the scan for its title, but keeps only its stored body. A converting load
// keeps a note's stored body too where its Markdown would pass Limits::keptBytes: the notes
// that read, and how they read, are the same whichever way a file is loaded.
enum class Bodies { markdown, deferred };

struct Result {
    QVector<Note> notes; // in the order the database returned them
    qint64 passwordProtected = 0;
    qint64 undecodable = 0;
    qint64 empty = 0;
    QStringList folders; // distinct kept folder titles, code-point order
};

// What one load may cost. The file comes from another machine or an archive, so every step is
// bounded: a note over a bound counts as undecodable and the rest still reads; a database over
// one (too large, too slow, too much temporary space) fails the load.
struct Limits {
    // The database file.
    qint64 fileBytes = qint64(8) * 1024 * 1024 * 1024;
    // Its write-ahead log ("-wal"); a real one is checkpointed long before. The shared-memory
    // file ("-shm") may be only as large as that log's index needs.
    qint64 logBytes = qint64(1) * 1024 * 1024 * 1024;
    // A note's body as stored; its length is read before the body itself.
    qint64 storedBodyBytes = 32 * 1024 * 1024;
    // A title, stored or taken from the body, is cut to this many UTF-16 code units.
    qsizetype titleLength = 1000;
    // Bodies and Markdown held across all the notes of one load, kept or still being read. A
    // stored body past it counts as undecodable; Markdown past it is not made (see Bodies).
    qint64 keptBytes = qint64(1) * 1024 * 1024 * 1024;
    // SQLite's temporary files while the statements run.
    qint64 temporaryBytes = 256 * 1024 * 1024;
    // The whole load, from the copy to the last row.
    std::chrono::milliseconds duration = std::chrono::minutes(10);
    // Each statement's own work in SQLite: every statement the reader runs is linear in the
    // file's rows, so one that runs for minutes is one the file defeats.
    std::chrono::milliseconds statementDuration = std::chrono::minutes(2);
    // Called on the loading thread about every 4,096 steps of SQLite's statements, when set:
    // how much work a load does, whatever the machine's speed.
    std::function<void()> onWork;
    // The bytes free for the copy in its folder, or -1 when unknown; the file system's own
    // figure when empty (tests give one of their own).
    std::function<qint64(const QString &folder)> freeBytes;
};

struct StoreError : std::runtime_error {
    // TooSlow: the load ran past its time; Stopped: the caller stopped it. UnreadableName: the
    // path is missing because the file's name or a folder's name on it is not UTF-8 and came to
    // us with its bytes replaced, so no file can be opened by it.
    enum class Kind { Schema, Sqlite, NoAccess, Missing, File, TooSlow, Stopped, UnreadableName };
    StoreError(Kind kind, const QString &detail = {});
    Kind kind;
    QString detail;
    // The text the import sheet shows.
    QString description() const;
};

// True when a file exists at `path` and opens for reading.
[[nodiscard]] bool canRead(const QString &path);

// Reads the database at `path`; throws StoreError. The private copy is made inside
// `temporaryRoot` (the system's temporary folder when empty); copies left there by a load that
// was killed are removed first. `stop`, when given, ends the load from another thread soon
// after it turns true (StoreError Stopped).
[[nodiscard]] Result load(const QString &path, const QString &temporaryRoot = {}, Bodies bodies = Bodies::markdown,
                          const Limits &limits = {}, const std::atomic<bool> *stop = nullptr);

// Copies the database at `path`, with its "-wal" and "-shm" files when present, into the
// existing private folder `folder` and returns the copy's path. Each must be a plain file within
// its bound, the folder's file system must have room for them all before a byte is written, and
// holes in a sparse file stay holes. Throws StoreError.
[[nodiscard]] QString copyToTemporaryFolder(const QString &path, const QString &folder, const Limits &limits = {});

// The prefix of the private copies' folders in the temporary folder.
inline constexpr char kCopyFolderPrefix[] = "quillary-notes-";

// The note's Markdown: its field, or else the conversion of its kept body; nothing when the
// kept body does not convert within the bounds. Pure: any thread.
[[nodiscard]] std::optional<QString> markdownOf(const Note &note);
// The same, given up as soon as the Markdown would grow past `maximumLength` UTF-16 code units
// (a note longer than its reader takes is never built whole): then nothing, with `tooLong` set
// when given. A note that does not convert at all gives nothing with `tooLong` clear.
[[nodiscard]] std::optional<QString> markdownOf(const Note &note, qsizetype maximumLength, bool *tooLong);

// "coalesce(n."<prefix>N", ..., n."<prefix>")" over the columns named the prefix or the prefix
// and a decimal number (digits only), largest number first; a single column alone, and "null"
// when there are none.
[[nodiscard]] QString coalesceDateColumns(const QString &prefix, const QSet<QString> &columns);

// An identifier as SQL text, in double quotes with inner quotes doubled.
[[nodiscard]] QString quoteIdentifier(const QString &identifier);

// The note's first line with text, as the note shows it: the block marker the reader takes for
// one (heading, bullet, number, quote, to-do box) gone, the line's own text kept, its escapes
// taken; nothing when no line has text.
[[nodiscard]] std::optional<QString> titleFromMarkdown(const QString &markdown);

// The moment a Notes date column means: seconds since 2001-01-01 UTC; nothing for 0.
[[nodiscard]] std::optional<QDateTime> noteDate(double secondsSinceReference);

} // namespace quillary::AppleNotesStore
