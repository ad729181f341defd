#pragma once

// Builds Notes-shaped databases and note bodies for the import tests, the benchmark and the
// demo-database tool: a small protobuf writer, gzip members, and a NoteStore.sqlite with the
// tables and columns the reader looks at.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace quillary::test::notes {

// A protobuf message written field by field.
class ProtoWriter {
public:
    ProtoWriter &varint(quint64 field, quint64 value);
    ProtoWriter &bytes(quint64 field, const QByteArray &payload);
    ProtoWriter &string(quint64 field, const QString &text) { return bytes(field, text.toUtf8()); }
    ProtoWriter &message(quint64 field, const ProtoWriter &inner) { return bytes(field, inner.data()); }
    ProtoWriter &raw(const QByteArray &encoded);
    const QByteArray &data() const { return m_data; }

    static QByteArray encodeVarint(quint64 value);

private:
    QByteArray m_data;
};

// One attribute run as the fixture writes it; unset fields are left out of the message.
struct RunSpec {
    qint64 length = 0;
    std::optional<qint64> style;
    std::optional<qint64> indent;
    std::optional<bool> checklistDone;
    bool quote = false;
    quint64 hints = 0; // 1 bold, 2 italic
    bool underlined = false;
    bool struck = false;
    std::optional<QString> link;
    std::optional<QString> font;
    std::optional<QString> attachmentType;
};

// The inflated body: outer field 2 > document field 3 > note with text (2) and runs (5).
QByteArray noteBody(const QString &text, const QVector<RunSpec> &runs = {});
// One gzip member around `payload`; with a name, the FNAME flag and the name are written.
QByteArray gzipMember(const QByteArray &payload, const QByteArray &name = {});
// The usual stored form of a note: gzip of noteBody.
QByteArray storedBody(const QString &text, const QVector<RunSpec> &runs = {});

// `length` characters of text as a long journal has it, lines of words and numbers that
// compress as real text does (one letter repeated would be a body far smaller than its Markdown,
// which the reader refuses).
QString journalText(qsizetype length);

// A note's text of 15,650,001 characters: one line repeated, then a random tail, so that its
// stored body is just large enough for the reader to take it (the longest such note).
QString longRepeatingText();

// The stored body of a note of `items` checklist items of one letter each at random depths:
// 235,000 of them inflate to 3.8 MB from some tens of kilobytes stored.
QByteArray storedListBody(int items = 235000);

// A line of /proc/self/status in kB ("VmSize", "VmHWM"); -1 when missing.
qint64 statusKilobytes(const char *name);

// Column layouts of the object table. Absent optional columns are left out of the table.
struct Layout {
    bool title2 = true;
    bool folderType = true;
    bool markedForDeletion = true;
    bool identifier = true;
    bool folder = true;
    bool passwordProtected = true;
    QStringList creationColumns{QStringLiteral("ZCREATIONDATE1")};
    QStringList modificationColumns{QStringLiteral("ZMODIFICATIONDATE1")};
    QStringList extraColumns; // more columns, any name, typed as REAL
    bool noteEntity = true;
    bool folderEntity = true;
};

struct FolderRow {
    qint64 pk = 0;
    std::optional<QString> title;
    std::optional<qint64> folderType;
    std::optional<qint64> deleted;
};

struct NoteRow {
    qint64 pk = 0;
    std::optional<QString> identifier;
    std::optional<QString> title;
    std::optional<qint64> folderPk;
    std::optional<qint64> locked;
    std::optional<qint64> deleted;
    std::optional<double> createdAt;  // seconds since 2001-01-01, into the last creation column
    std::optional<double> modifiedAt; // the same, into the last modification column
    std::optional<QByteArray> data;   // ZDATA; absent means no ZICNOTEDATA row at all
    bool nullData = false;            // a ZICNOTEDATA row whose ZDATA is NULL
};

struct Database {
    Layout layout;
    QVector<FolderRow> folders;
    QVector<NoteRow> notes;
    // Rows written after the database went into WAL mode: they stay in the "-wal" file beside
    // it (no checkpoint on close), so only a reader that copies the sidecar sees them.
    QVector<NoteRow> walNotes;
};

// Writes the database at `path` (replacing a file there); returns an error text or empty.
QString writeDatabase(const QString &path, const Database &database);

// A demo library: `count` notes in a few folders with headings, lists, checklists, marks and
// code, bodies of roughly `minBytes` to `maxBytes` of text; the same seed gives the same notes.
Database demoDatabase(int count, int minBytes = 200, int maxBytes = 4000, quint32 seed = 1);

} // namespace quillary::test::notes
