#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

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
// converted at once either way.
enum class Bodies { markdown, deferred };

struct Result {
    QVector<Note> notes; // in the order the database returned them
    qint64 passwordProtected = 0;
    qint64 undecodable = 0;
    qint64 empty = 0;
    QStringList folders; // distinct kept folder titles, code-point order
};

struct StoreError : std::runtime_error {
    enum class Kind { Schema, Sqlite, NoAccess, Missing, File };
    StoreError(Kind kind, const QString &detail = {});
    Kind kind;
    QString detail;
    // The text the import sheet shows.
    QString description() const;
};

// True when a file exists at `path` and opens for reading.
[[nodiscard]] bool canRead(const QString &path);

// Reads the database at `path`; throws StoreError. The private copy is made inside
// `temporaryRoot` (the system's temporary folder when empty).
[[nodiscard]] Result load(const QString &path, const QString &temporaryRoot = {}, Bodies bodies = Bodies::markdown);

// The note's Markdown: its field, or else the conversion of its kept body (which a load has
// found readable; one that is not reads as an empty note, "\n"). Pure: any thread.
[[nodiscard]] QString markdownOf(const Note &note);

// "coalesce(n."<prefix>N", ..., n."<prefix>")" over the columns named the prefix or the prefix
// and a decimal number (digits only), largest number first; a single column alone, and "null"
// when there are none.
[[nodiscard]] QString coalesceDateColumns(const QString &prefix, const QSet<QString> &columns);

// An identifier as SQL text, in double quotes with inner quotes doubled.
[[nodiscard]] QString quoteIdentifier(const QString &identifier);

// The first line of the Markdown with something left after its leading list, heading and
// quote markers; nothing when no line has.
[[nodiscard]] std::optional<QString> titleFromMarkdown(const QString &markdown);

// The moment a Notes date column means: seconds since 2001-01-01 UTC; nothing for 0.
[[nodiscard]] std::optional<QDateTime> noteDate(double secondsSinceReference);

} // namespace quillary::AppleNotesStore
