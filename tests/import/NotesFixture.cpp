/*
 * Produces the bytes and SQLite files that the import code is run against. Text and runs become
 * nested protobuf messages, these are wrapped in a gzip member, and the result goes into the rows
 * of a Database value, which writeDatabase turns into a file. The Layout inside that value steers
 * both the table definition and the inserts, so the two places must agree on which optional
 * columns exist. Random content comes from seeded generators, so the same arguments give the same
 * data.
 */
#include "NotesFixture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QVariant>

#include <sqlite3.h>
#include <zlib.h>

namespace quillary::test::notes {

// The key is the field number shifted by three, with wire type 0 in the low bits: field 5 gives
// 0x28. Fields land in call order, and returning *this lets calls be chained.
ProtoWriter &ProtoWriter::varint(quint64 field, quint64 value)
{
    m_data += encodeVarint(field << 3);
    m_data += encodeVarint(value);
    return *this;
}

// Wire type 2 puts a byte count before the payload: field 2 gives the key 0x12. The count goes
// first, so a nested message must be complete before it is passed in; fields added to it later
// would not appear.
ProtoWriter &ProtoWriter::bytes(quint64 field, const QByteArray &payload)
{
    m_data += encodeVarint((field << 3) | 2);
    m_data += encodeVarint(quint64(payload.size()));
    m_data += payload;
    return *this;
}

// Adds neither key nor length, so the caller supplies whole encoded fields, or deliberately broken
// ones.
ProtoWriter &ProtoWriter::raw(const QByteArray &encoded)
{
    m_data += encoded;
    return *this;
}

// Writes seven bits a byte, lowest group first, with the top bit set while more follow: 300
// becomes 0xAC 0x02. The do-while makes 0 come out as one zero byte instead of nothing.
QByteArray ProtoWriter::encodeVarint(quint64 value)
{
    QByteArray out;
    do {
        quint8 byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
    return out;
}

// Writes the runs as given and does not check them against the text, so a test can store lengths
// that fall short of it or pass its end.
QByteArray noteBody(const QString &text, const QVector<RunSpec> &runs)
{
    ProtoWriter note;
    note.string(2, text);
    for (const RunSpec &spec : runs) {
        ProtoWriter run;
        // A negative length turns into a huge unsigned value and takes ten bytes, which is how
        // protobuf encodes a negative int64.
        run.varint(1, quint64(spec.length));
        // The optionals are tested for presence, not value, so style 0 is still written. Without
        // any of the four, the run has no paragraph message at all.
        if (spec.style || spec.indent || spec.checklistDone || spec.quote) {
            ProtoWriter paragraph;
            if (spec.style)
                paragraph.varint(1, quint64(*spec.style));
            if (spec.indent)
                paragraph.varint(4, quint64(*spec.indent));
            // A set false still writes the message, with 0 in field 2. That keeps an unticked item
            // distinct from one that has no checklist message.
            if (spec.checklistDone)
                paragraph.message(5, ProtoWriter().bytes(1, "uuid").varint(2, *spec.checklistDone ? 1 : 0));
            if (spec.quote)
                paragraph.varint(8, 1);
            run.message(2, paragraph);
        }
        if (spec.font)
            run.message(3, ProtoWriter().string(1, *spec.font));
        if (spec.hints)
            run.varint(5, spec.hints);
        if (spec.underlined)
            run.varint(6, 1);
        if (spec.struck)
            run.varint(7, 1);
        if (spec.link)
            run.string(9, *spec.link);
        if (spec.attachmentType)
            run.message(12, ProtoWriter().string(1, QStringLiteral("ATTACHMENT-ID")).string(2, *spec.attachmentType));
        // Has to come last in the loop, since the run's bytes are copied into the note here.
        note.message(5, run);
    }
    ProtoWriter document;
    document.varint(2, 0).message(3, note);
    return ProtoWriter().varint(1, 0).message(2, document).data();
}

QByteArray gzipMember(const QByteArray &payload, const QByteArray &name)
{
    // compressBound plus some slack leaves room for the worst case, so the single deflate call
    // below can finish in one pass.
    QByteArray deflated(qsizetype(compressBound(uLong(payload.size()))) + 64, Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits ask for a raw deflate stream without zlib's own header and checksum,
    // because the gzip header and trailer are written by hand below.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.data()));
    stream.avail_in = uInt(payload.size());
    stream.next_out = reinterpret_cast<Bytef *>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    deflate(&stream, Z_FINISH);
    deflated.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);

    QByteArray member;
    member.append(char(0x1F)).append(char(0x8B)).append(char(8));
    // The flag and the name must go together: with 0x08 set, a reader takes everything up to the
    // next zero byte as the name. The name itself must therefore not contain a zero byte.
    member.append(char(name.isEmpty() ? 0 : 0x08));
    member.append(QByteArray(4, 0)).append(char(0)).append(char(3)); // mtime, xfl, OS
    if (!name.isEmpty())
        member.append(name).append(char(0));
    member += deflated;
    // The trailer is the CRC-32 and then the size, both of the uncompressed payload and low byte
    // first: a size of 300 is written as 2C 01 00 00.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(payload.constData()), uInt(payload.size()));
    for (const quint32 word : {quint32(crc), quint32(payload.size())})
        for (int shift = 0; shift < 32; shift += 8)
            member.append(char((word >> shift) & 0xFF));
    return member;
}

QByteArray storedBody(const QString &text, const QVector<RunSpec> &runs)
{
    return gzipMember(noteBody(text, runs));
}

QString longRepeatingText()
{
    constexpr qsizetype length = 15650001;
    constexpr qsizetype tail = 430000;
    QString text;
    text.reserve(length);
    const QString line = QStringLiteral("The same line of the long note, again.\n");
    // A line has 39 characters and goes in while the tail still fits behind it: 390,256 lines make
    // 15,219,984 characters, which leaves 430,017 for the tail.
    while (text.size() + line.size() + tail <= length)
        text += line;
    // The random letters hardly compress and so make up most of the stored size. Changing the
    // seed, the tail length or the mix of letters shifts that size.
    QRandomGenerator random(3);
    while (text.size() < length)
        text += QChar(QLatin1Char(random.bounded(7) == 0 ? ' ' : char('a' + random.bounded(26))));
    return text;
}

QByteArray storedListBody(int items)
{
    QString text;
    QVector<RunSpec> runs;
    text.reserve(2 * items);
    runs.reserve(items);
    QRandomGenerator random(17);
    for (int index = 0; index < items; ++index) {
        text += QChar(QLatin1Char('a' + index % 26));
        text += QLatin1Char('\n');
        // The length of 2 is the letter and its newline, so the runs cover the text exactly. The
        // indent is drawn before the tick, and swapping the draws would change the data for the
        // same seed.
        runs.append({.length = 2, .style = 103, .indent = random.bounded(8), .checklistDone = random.bounded(2) == 1});
    }
    return storedBody(text, runs);
}

qint64 statusKilobytes(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a name from matching a longer one that starts the same way. From "VmHWM:
    // 5124 kB" the rest is trimmed, split at the space and read as 5124; a value that is not a
    // number gives 0, not -1.
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QString journalText(qsizetype length)
{
    QString text;
    // The day number makes each line different: day 5 gives 35 % 31 = 4 km and 65 % 17 = 14 pages.
    for (int day = 0; text.size() < length; ++day)
        text += QStringLiteral("Day %1: walked %2 km, wrote %3 pages.\n").arg(day).arg(day * 7 % 31).arg(day * 13 % 17);
    // The loop overshoots by part of a line, so the cut makes the length exact and may leave the
    // last line unfinished.
    text.truncate(length);
    return text;
}

namespace {

// Column names can't be bound as parameters, so they go into the SQL as quoted identifiers with
// inner quotes doubled: a"b becomes "a""b".
QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Owns one connection and the text of the latest error. Methods return false on failure, and
// callers must stop at the first false, or a later failure would replace the message that matters.
class Writer {
public:
    ~Writer()
    {
        // sqlite3_open normally hands back a handle even when it fails, so this also covers a
        // failed open. Closing rolls back a transaction that was never committed.
        if (m_db)
            sqlite3_close(m_db);
    }
    bool open(const QString &path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            return fail();
        return true;
    }
    bool exec(const QString &sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied here and only then released with
            // sqlite3_free.
            m_error = QString::fromUtf8(message ? message : "exec failed") + QLatin1String(" in: ") + sql;
            sqlite3_free(message);
            return false;
        }
        return true;
    }
    // Runs one statement with values bound in order: qint64, double, QString, QByteArray or
    // a null QVariant.
    bool run(const QString &sql, const QVariantList &values)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            return fail();
        int index = 1;
        for (const QVariant &value : values) {
            // Must be tested first: an empty QVariant would otherwise reach the last branch and be
            // stored as empty text instead of NULL.
            if (value.isNull()) {
                sqlite3_bind_null(statement, index);
            } else if (value.typeId() == QMetaType::LongLong) {
                sqlite3_bind_int64(statement, index, value.toLongLong());
            } else if (value.typeId() == QMetaType::Double) {
                sqlite3_bind_double(statement, index, value.toDouble());
            } else if (value.typeId() == QMetaType::QByteArray) {
                const QByteArray bytes = value.toByteArray();
                // The byte array dies at the end of this branch, before the statement is stepped,
                // so SQLITE_TRANSIENT is needed to make SQLite take its own copy.
                sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            } else {
                const QByteArray text = value.toString().toUtf8();
                sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            ++index;
        }
        const int step = sqlite3_step(statement);
        // Finalized on success and failure alike, as sqlite3_close refuses to close while a
        // statement is open. Only SQLITE_DONE counts as success, so a statement that returns a row
        // is reported as failed.
        sqlite3_finalize(statement);
        return step == SQLITE_DONE || fail();
    }
    bool fail()
    {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    sqlite3 *db() const { return m_db; }
    QString error() const { return m_error; }

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
};

// Bridges the optional row fields to Writer::run: an absent value becomes the null QVariant that
// is bound as NULL, and a qint64 becomes the LongLong that run tests for.
template <typename T>
QVariant maybe(const std::optional<T> &value)
{
    if (!value)
        return QVariant();
    if constexpr (std::is_same_v<T, qint64>)
        return QVariant(qlonglong(*value));
    else
        return QVariant(*value);
}

bool insertNote(Writer &writer, const Layout &layout, const NoteRow &note)
{
    QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
    QVariantList values{QVariant(qlonglong(note.pk)), QVariant(qlonglong(1))};
    // Names and values grow in step, which keeps each placeholder on its column. The arguments are
    // evaluated even when the column is absent.
    const auto add = [&](bool present, const QString &column, const QVariant &value) {
        if (present) {
            columns << column;
            values << value;
        }
    };
    add(layout.identifier, QStringLiteral("ZIDENTIFIER"), maybe(note.identifier));
    add(true, QStringLiteral("ZTITLE1"), maybe(note.title));
    add(layout.folder, QStringLiteral("ZFOLDER"), maybe(note.folderPk));
    add(layout.passwordProtected, QStringLiteral("ZISPASSWORDPROTECTED"), maybe(note.locked));
    add(layout.markedForDeletion, QStringLiteral("ZMARKEDFORDELETION"), maybe(note.deleted));
    // Only the last listed column gets the date; earlier ones stay NULL. With an empty list the
    // index is -1, for which value() returns an empty name, while at() would assert.
    add(!layout.creationColumns.isEmpty(), layout.creationColumns.value(layout.creationColumns.size() - 1),
        maybe(note.createdAt));
    add(!layout.modificationColumns.isEmpty(),
        layout.modificationColumns.value(layout.modificationColumns.size() - 1), maybe(note.modifiedAt));
    QStringList marks(columns.size(), QStringLiteral("?"));
    QStringList quotedColumns;
    for (const QString &column : columns)
        quotedColumns << quoted(column);
    // Both texts go through a single arg call, so a "%2" inside a column name is not taken for the
    // second placeholder.
    if (!writer.run(QStringLiteral("insert into ZICCLOUDSYNCINGOBJECT (%1) values (%2)")
                        .arg(quotedColumns.join(QLatin1String(", ")), marks.join(QLatin1String(", "))),
                    values))
        return false;
    // Three outcomes: no row when there is neither data nor nullData, a NULL blob when nullData is
    // set, even beside data, and otherwise the stored bytes.
    if (note.data || note.nullData) {
        return writer.run(QStringLiteral("insert into ZICNOTEDATA (ZNOTE, ZDATA) values (?, ?)"),
                          {QVariant(qlonglong(note.pk)), note.nullData ? QVariant() : QVariant(*note.data)});
    }
    return true;
}

} // namespace

QString writeDatabase(const QString &path, const Database &database)
{
    // A leftover "-wal" or "-journal" could be taken as belonging to the new database, so the side
    // files go too.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    Writer writer;
    if (!writer.open(path))
        return writer.error();
    const Layout &layout = database.layout;
    QStringList columns{QStringLiteral("Z_PK INTEGER PRIMARY KEY"), QStringLiteral("Z_ENT INTEGER"),
                        QStringLiteral("ZTITLE1 VARCHAR")};
    const auto add = [&](bool present, const QString &column) {
        if (present)
            columns << column;
    };
    add(layout.title2, QStringLiteral("ZTITLE2 VARCHAR"));
    add(layout.folderType, QStringLiteral("ZFOLDERTYPE INTEGER"));
    add(layout.markedForDeletion, QStringLiteral("ZMARKEDFORDELETION INTEGER"));
    add(layout.identifier, QStringLiteral("ZIDENTIFIER VARCHAR"));
    add(layout.folder, QStringLiteral("ZFOLDER INTEGER"));
    add(layout.passwordProtected, QStringLiteral("ZISPASSWORDPROTECTED INTEGER"));
    // SQLite gives TIMESTAMP columns numeric affinity, so a whole date such as 700000000.0 is
    // stored as an integer.
    for (const QString &column : layout.creationColumns + layout.modificationColumns + layout.extraColumns)
        columns << quoted(column) + QLatin1String(" TIMESTAMP");
    // The chain stops at the first failure, which keeps that error's text. Everything up to the
    // commit is one transaction, so a failed build leaves no partial tables behind.
    bool ok = writer.exec(QStringLiteral("begin"))
        && writer.exec(QStringLiteral("create table Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)"))
        && writer.exec(QStringLiteral("create table ZICCLOUDSYNCINGOBJECT (%1)").arg(columns.join(QLatin1String(", "))))
        && writer.exec(QStringLiteral("create table ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZNOTE INTEGER, ZDATA BLOB)"))
        && writer.exec(QStringLiteral("insert into Z_PRIMARYKEY (Z_ENT, Z_NAME) values (3, 'ICAccount'), (2, 'ICAttachment')"));
    if (ok && layout.noteEntity)
        ok = writer.exec(QStringLiteral("insert into Z_PRIMARYKEY (Z_ENT, Z_NAME) values (1, 'ICNote')"));
    if (ok && layout.folderEntity)
        ok = writer.exec(QStringLiteral("insert into Z_PRIMARYKEY (Z_ENT, Z_NAME) values (4, 'ICFolder')"));
    for (const FolderRow &folder : database.folders) {
        if (!ok)
            break;
        QStringList folderColumns{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT"), QStringLiteral("ZTITLE1")};
        // The third value is the slot for ZTITLE1, which starts as NULL and is filled only when
        // the layout has no ZTITLE2.
        QVariantList values{QVariant(qlonglong(folder.pk)), QVariant(qlonglong(4)), QVariant()};
        // Newer layouts keep a folder's title in ZTITLE2; older ones in ZTITLE1.
        if (layout.title2) {
            folderColumns << QStringLiteral("ZTITLE2");
            values << maybe(folder.title);
        } else {
            values[2] = maybe(folder.title);
        }
        if (layout.folderType) {
            folderColumns << QStringLiteral("ZFOLDERTYPE");
            values << maybe(folder.folderType);
        }
        if (layout.markedForDeletion) {
            folderColumns << QStringLiteral("ZMARKEDFORDELETION");
            values << maybe(folder.deleted);
        }
        ok = writer.run(QStringLiteral("insert into ZICCLOUDSYNCINGOBJECT (%1) values (%2)")
                            .arg(folderColumns.join(QLatin1String(", ")),
                                 QStringList(folderColumns.size(), QStringLiteral("?")).join(QLatin1String(", "))),
                        values);
    }
    for (const NoteRow &note : database.notes) {
        if (!ok)
            break;
        ok = insertNote(writer, layout, note);
    }
    ok = ok && writer.exec(QStringLiteral("commit"));
    // Runs after the commit because SQLite can't enter WAL mode inside a transaction.
    if (ok && !database.walNotes.isEmpty()) {
        // Without this, closing the last connection would move the rows into the main file and
        // delete the "-wal" file.
        sqlite3_db_config(writer.db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ok = writer.exec(QStringLiteral("pragma journal_mode=wal")) && writer.exec(QStringLiteral("pragma wal_autocheckpoint=0"))
            && writer.exec(QStringLiteral("begin"));
        for (const NoteRow &note : database.walNotes) {
            if (!ok)
                break;
            ok = insertNote(writer, layout, note);
        }
        ok = ok && writer.exec(QStringLiteral("commit"));
    }
    return ok ? QString() : writer.error();
}

Database demoDatabase(int count, int minBytes, int maxBytes, quint32 seed)
{
    // All choices draw from this one generator in order, so adding or moving a draw changes every
    // note after it.
    QRandomGenerator random(seed);
    static const QStringList words = QStringLiteral(
        "notes meeting plan garden trip budget recipe book idea review draft call travel list "
        "project weekly summary coffee bread river mountain city station letter answer question")
                                         .split(QLatin1Char(' '));
    const auto sentence = [&](int wordCount) {
        QStringList picked;
        for (int index = 0; index < wordCount; ++index)
            picked << words.at(random.bounded(words.size()));
        QString text = picked.join(QLatin1Char(' '));
        // Needs at least one word, as an empty text has no first character.
        text[0] = text[0].toUpper();
        return text;
    };
    Database database;
    const QStringList folderTitles{QStringLiteral("Notes"), QStringLiteral("Work"), QStringLiteral("Recipes"),
                                   QStringLiteral("Travel")};
    for (int index = 0; index < folderTitles.size(); ++index)
        database.folders.append({100 + index, folderTitles.at(index), 0, 0});
    database.folders.append({200, QStringLiteral("Recently Deleted"), 1, 0});

    for (int index = 0; index < count; ++index) {
        // Both ends are included: 200 and 4000 give 200 plus 0 to 3800. If the maximum is below
        // the minimum, max(1, ...) keeps the range valid and the target is the minimum.
        const int target = minBytes + int(random.bounded(quint32(std::max(1, maxBytes - minBytes + 1))));
        QString text;
        QVector<RunSpec> runs;
        const auto add = [&](const QString &line, RunSpec run) {
            const QString withFeed = line + QLatin1Char('\n');
            // Counts the newline too, so that the runs keep covering the text without a gap.
            run.length = withFeed.size();
            text += withFeed;
            runs.append(run);
        };
        const QString title = sentence(3);
        add(title, {.style = 0});
        int block = 0;
        // The size is checked only between blocks, so a note can pass its target by up to one
        // block.
        while (text.size() < target) {
            switch (block++ % 5) {
            case 0: {
                // One paragraph made of three runs. The space stays in the plain run, so the bold
                // one starts and ends on a letter, and the newline goes with the last run.
                const QString plain = sentence(12) + QLatin1Char(' ');
                const QString bold = sentence(2);
                text += plain;
                runs.append({.length = plain.size(), .style = 3});
                text += bold;
                runs.append({.length = bold.size(), .style = 3, .hints = 1});
                const QString end = QLatin1String(".\n");
                text += end;
                runs.append({.length = end.size(), .style = 3});
                break;
            }
            case 1:
                for (int item = 0; item < 3; ++item)
                    add(sentence(4), {.style = 100, .indent = item == 2 ? 1 : 0});
                break;
            case 2:
                for (int item = 0; item < 3; ++item)
                    add(sentence(3), {.style = 103, .checklistDone = item == 0});
                break;
            case 3:
                add(sentence(2), {.style = 1});
                add(sentence(8), {.style = 3, .hints = 2, .link = QStringLiteral("https://example.com/page")});
                break;
            default:
                add(QStringLiteral("let total = %1").arg(random.bounded(1000)), {.style = 4});
                // An empty plain line of length 1 separates the code from whatever block comes
                // next.
                add(QString(), {.style = 3});
                break;
            }
        }
        NoteRow note;
        // Notes and folders share one table and its primary key, so notes start at 1000, clear of
        // the folders at 100 to 103 and 200.
        note.pk = 1000 + index;
        note.identifier = QStringLiteral("DEMO-%1").arg(index, 6, 10, QLatin1Char('0'));
        note.title = title;
        // Deals the notes out over the four ordinary folders: index 5 goes to 101. Folder 200
        // stays empty.
        note.folderPk = 100 + (index % folderTitles.size());
        note.createdAt = 700000000.0 + index * 3600.0;
        note.modifiedAt = *note.createdAt + 86400.0;
        note.data = storedBody(text, runs);
        database.notes.append(note);
    }
    return database;
}

} // namespace quillary::test::notes
