// The Notes database reader on generated databases: layouts, date columns, exclusions, the
// skip counters, a WAL beside the file, errors, and the private copy that never stays behind.

#include "NotesFixture.h"

#include "import/NotesStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "KillWhileWriting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillary::AppleNotesStore;
using namespace quillary::test::notes;

namespace {

QDateTime utc(const char *iso)
{
    QDateTime moment = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    moment.setTimeSpec(Qt::UTC);
    return moment;
}

class NotesStoreTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    QTemporaryDir scratch; // where load makes its private copies

    QString databasePath() const { return home.filePath(QStringLiteral("NoteStore.sqlite")); }

    Result loadDatabase(const Database &database)
    {
        const QString error = writeDatabase(databasePath(), database);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return load(databasePath(), scratch.path());
    }

    StoreError::Kind loadError(const QString &path)
    {
        try {
            (void)load(path, scratch.path());
        } catch (const StoreError &error) {
            return error.kind;
        }
        ADD_FAILURE() << "no error";
        return StoreError::Kind::File;
    }

    StoreError::Kind loadError(const QString &path, const Limits &limits, QString *description = nullptr,
                               const std::atomic<bool> *stop = nullptr)
    {
        try {
            (void)load(path, scratch.path(), Bodies::deferred, limits, stop);
        } catch (const StoreError &error) {
            if (description)
                *description = error.description();
            return error.kind;
        }
        ADD_FAILURE() << "no error";
        return StoreError::Kind::File;
    }

    void expectNoCopyLeft() const
    {
        EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
};

NoteRow note(qint64 pk, const QString &identifier, std::optional<qint64> folder = std::nullopt)
{
    NoteRow row;
    row.pk = pk;
    row.identifier = identifier;
    row.title = identifier;
    row.folderPk = folder;
    row.data = storedBody(QStringLiteral("Body of ") + identifier);
    return row;
}

TEST_F(NotesStoreTest, ExclusionsAndSkipCounters)
{
    Database database;
    database.folders = {
        {1, QStringLiteral("Zeta")},
        {2, QStringLiteral("alpha")},
        {3, QStringLiteral("Recently Deleted")},
        {4, QStringLiteral("Smart"), 1},
        {5, QStringLiteral("Gone"), 0, 1},
        {6, QString()},      // empty title: kept out of folders, not excluded
        {7, std::nullopt},   // no title: the same
        {8, QStringLiteral("Zeta")},
    };
    NoteRow lockedEmpty = note(20, QStringLiteral("locked-empty"), 1);
    lockedEmpty.locked = 1;
    lockedEmpty.data.reset();
    lockedEmpty.nullData = true;
    NoteRow lockedDeleted = note(21, QStringLiteral("locked-deleted"), 1);
    lockedDeleted.locked = 1;
    lockedDeleted.deleted = 1;
    NoteRow nullData = note(22, QStringLiteral("null-data"));
    nullData.data.reset();
    nullData.nullData = true;
    NoteRow zeroData = note(23, QStringLiteral("zero-data"));
    zeroData.data = QByteArray();
    NoteRow noIdentifier = note(24, QString());
    noIdentifier.identifier.reset();
    NoteRow notGzip = note(25, QStringLiteral("not-gzip"));
    notGzip.data = noteBody(QStringLiteral("plain"));
    NoteRow shortGzip = note(26, QStringLiteral("short-gzip"));
    shortGzip.data = storedBody(QStringLiteral("x")).first(18);
    NoteRow noText = note(27, QStringLiteral("no-text"));
    noText.data = gzipMember(ProtoWriter().message(2, ProtoWriter().message(3, ProtoWriter().varint(1, 1))).data());
    NoteRow noBodyRow = note(28, QStringLiteral("no-body-row"));
    noBodyRow.data.reset();
    NoteRow named = note(29, QStringLiteral("named-gzip"), 8);
    named.data = gzipMember(noteBody(QStringLiteral("Named")), "body.pb");
    NoteRow deleted = note(30, QStringLiteral("deleted"), 1);
    deleted.deleted = 1;
    database.notes = {note(10, QStringLiteral("in-zeta"), 1), note(11, QStringLiteral("in-alpha"), 2),
                      note(12, QStringLiteral("in-trash"), 3), note(13, QStringLiteral("in-smart"), 4),
                      note(14, QStringLiteral("in-gone"), 5), note(15, QStringLiteral("in-untitled"), 6),
                      note(16, QStringLiteral("in-null-title"), 7), note(17, QStringLiteral("no-folder")),
                      note(18, QStringLiteral("unknown-folder"), 99),
                      lockedEmpty, lockedDeleted, nullData, zeroData, noIdentifier, notGzip, shortGzip,
                      noText, noBodyRow, named, deleted};

    const Result result = loadDatabase(database);
    QStringList ids;
    QStringList folders;
    for (const Note &kept : result.notes) {
        ids << kept.externalId;
        folders << kept.folder.value_or(QStringLiteral("-"));
    }
    EXPECT_EQ(ids, QStringList({"in-zeta", "in-alpha", "in-untitled", "in-null-title", "no-folder", "unknown-folder",
                                "named-gzip"}));
    EXPECT_EQ(folders, QStringList({"Zeta", "alpha", "-", "-", "-", "-", "Zeta"}));
    EXPECT_EQ(result.folders, QStringList({"Zeta", "alpha"}));
    EXPECT_EQ(result.passwordProtected, 1);
    EXPECT_EQ(result.empty, 3);
    EXPECT_EQ(result.undecodable, 3);
    EXPECT_EQ(result.notes.last().markdown, QStringLiteral("Named\n"));
    expectNoCopyLeft();
}

TEST_F(NotesStoreTest, LayoutsAndDateColumns)
{
    const auto datedNote = [] {
        NoteRow row = note(10, QStringLiteral("dated"), 1);
        row.createdAt = 700000000.0;
        row.modifiedAt = 700000060.5;
        return row;
    };
    const struct {
        const char *what;
        Layout layout;
        std::optional<QDateTime> created;
        std::optional<QDateTime> modified;
        std::optional<QString> folder;
    } cases[] = {
        {"usual layout", Layout{}, utc("2023-03-08T20:26:40"), utc("2023-03-08T20:27:40.500"), QStringLiteral("Folder")},
        {"folder titles in ZTITLE1 only", Layout{.title2 = false}, utc("2023-03-08T20:26:40"),
         utc("2023-03-08T20:27:40.500"), QStringLiteral("Folder")},
        {"no date columns", Layout{.creationColumns = {}, .modificationColumns = {}}, std::nullopt, std::nullopt,
         QStringLiteral("Folder")},
        {"numbered columns, the highest wins",
         Layout{.creationColumns = {"ZCREATIONDATE", "ZCREATIONDATE1", "ZCREATIONDATE3"},
                .modificationColumns = {"ZMODIFICATIONDATE"}},
         utc("2023-03-08T20:26:40"), utc("2023-03-08T20:27:40.500"), QStringLiteral("Folder")},
        {"no optional columns at all",
         Layout{.title2 = false, .folderType = false, .markedForDeletion = false, .folder = false,
                .passwordProtected = false},
         utc("2023-03-08T20:26:40"), utc("2023-03-08T20:27:40.500"), std::nullopt},
        {"columns whose suffix is not digits are left out",
         Layout{.creationColumns = {"ZCREATIONDATE"},
                .extraColumns = {"ZCREATIONDATE+2", "ZCREATIONDATE-1", "ZCREATIONDATE 4", "ZCREATIONDATE\"5",
                                 "ZCREATIONDATEX"}},
         utc("2023-03-08T20:26:40"), std::nullopt, QStringLiteral("Folder")},
    };
    for (const auto &c : cases) {
        Database database;
        database.layout = c.layout;
        database.folders = {{1, QStringLiteral("Folder")}};
        NoteRow row = datedNote();
        if (c.layout.modificationColumns.isEmpty() && !c.modified)
            row.modifiedAt.reset();
        database.notes = {row};
        if (QString::fromLatin1(c.what).startsWith(QLatin1String("columns whose")))
            database.notes[0].modifiedAt.reset(); // only ZCREATIONDATE here
        const Result result = loadDatabase(database);
        ASSERT_EQ(result.notes.size(), 1) << c.what;
        EXPECT_EQ(result.notes[0].createdAt, c.created) << c.what;
        EXPECT_EQ(result.notes[0].modifiedAt, c.modified) << c.what;
        EXPECT_EQ(result.notes[0].folder, c.folder) << c.what;
    }
    expectNoCopyLeft();
}

TEST_F(NotesStoreTest, ZeroDateAndTitles)
{
    const struct {
        const char *what;
        std::optional<QString> title;
        QString text;
        QString expected;
    } cases[] = {
        {"stored title trimmed", QStringLiteral(" \tTrip plan\t "), QStringLiteral("Body"), QStringLiteral("Trip plan")},
        {"null title from the body", std::nullopt, QStringLiteral("\n2024 budget\nmore"), QStringLiteral("2024 budget")},
        {"spaces-only title from the body", QStringLiteral("   "), QStringLiteral("Groceries"), QStringLiteral("Groceries")},
        {"empty note", std::nullopt, QString(), QStringLiteral("Untitled note")},
        // The note's text is what it shows, characters that would be Markdown's included.
        {"a line of hyphens as text", std::nullopt, QStringLiteral("---"), QStringLiteral("---")},
        {"marks written as text", std::nullopt, QStringLiteral("**Bold** start"), QStringLiteral("**Bold** start")},
        {"only white space", std::nullopt, QStringLiteral(" \n\t\n"), QStringLiteral("Untitled note")},
    };
    for (const auto &c : cases) {
        Database database;
        NoteRow row = note(10, QStringLiteral("n"));
        row.title = c.title;
        row.data = storedBody(c.text);
        row.createdAt = 0.0;
        database.notes = {row};
        const Result result = loadDatabase(database);
        ASSERT_EQ(result.notes.size(), 1) << c.what;
        EXPECT_EQ(result.notes[0].title, c.expected) << c.what;
        EXPECT_FALSE(result.notes[0].createdAt) << c.what;
    }
}

// The scan keeps bodies unconverted: the notes, titles, counters and (once converted) the
// Markdown are those of a load that converts at once, in the same order across many chunks.
TEST_F(NotesStoreTest, DeferredBodiesGiveTheSameNotes)
{
    Database database = demoDatabase(70, 200, 6000, 3);
    NoteRow untitled = note(5000, QStringLiteral("untitled"));
    untitled.title.reset();
    untitled.data = storedBody(QStringLiteral("\n- Pack bags\nmore"), {{.length = 1}, {.length = 10, .style = 100}});
    NoteRow notGzip = note(5001, QStringLiteral("not-gzip"));
    notGzip.data = noteBody(QStringLiteral("plain"));
    NoteRow noText = note(5002, QStringLiteral("no-text"));
    noText.data = gzipMember(ProtoWriter().message(2, ProtoWriter().message(3, ProtoWriter().varint(1, 1))).data());
    NoteRow locked = note(5003, QStringLiteral("locked"));
    locked.locked = 1;
    database.notes.insert(10, untitled);
    database.notes.insert(30, notGzip);
    database.notes.insert(50, noText);
    database.notes.append(locked);
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());

    const Result converted = load(databasePath(), scratch.path());
    const Result deferred = load(databasePath(), scratch.path(), Bodies::deferred);
    EXPECT_EQ(deferred.undecodable, 2);
    EXPECT_EQ(deferred.passwordProtected, 1);
    EXPECT_EQ(deferred.empty, converted.empty);
    EXPECT_EQ(deferred.undecodable, converted.undecodable);
    EXPECT_EQ(deferred.passwordProtected, converted.passwordProtected);
    EXPECT_EQ(deferred.folders, converted.folders);
    ASSERT_EQ(converted.notes.size(), 71);
    ASSERT_EQ(deferred.notes.size(), converted.notes.size());
    for (qsizetype index = 0; index < converted.notes.size(); ++index) {
        const Note &now = converted.notes[index];
        const Note &later = deferred.notes[index];
        EXPECT_EQ(later.externalId, now.externalId);
        EXPECT_EQ(later.title, now.title) << now.externalId.toStdString();
        EXPECT_EQ(later.folder, now.folder);
        EXPECT_EQ(later.createdAt, now.createdAt);
        EXPECT_EQ(later.modifiedAt, now.modifiedAt);
        EXPECT_TRUE(now.body.isEmpty());
        EXPECT_EQ(markdownOf(now), now.markdown);
        EXPECT_EQ(markdownOf(later), now.markdown) << now.externalId.toStdString();
        // The scan holds no note's Markdown, not even of a note whose title comes from it.
        EXPECT_TRUE(later.markdown.isEmpty()) << now.externalId.toStdString();
        EXPECT_FALSE(later.body.isEmpty()) << now.externalId.toStdString();
    }
    const auto untitledNote = std::find_if(deferred.notes.cbegin(), deferred.notes.cend(),
                                           [](const Note &kept) { return kept.externalId == QLatin1String("untitled"); });
    ASSERT_NE(untitledNote, deferred.notes.cend());
    // A list item whose own text starts with a hyphen keeps it.
    EXPECT_EQ(untitledNote->title, QStringLiteral("- Pack bags"));
    expectNoCopyLeft();
}

TEST_F(NotesStoreTest, ReadsNotesThatOnlyTheWriteAheadLogHolds)
{
    Database database;
    database.notes = {note(10, QStringLiteral("checkpointed"))};
    database.walNotes = {note(11, QStringLiteral("only-in-wal"))};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    ASSERT_TRUE(QFile::exists(databasePath() + QLatin1String("-wal")));
    const QByteArray original = [&] {
        QFile file(databasePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    const Result result = load(databasePath(), scratch.path());
    ASSERT_EQ(result.notes.size(), 2);
    EXPECT_EQ(result.notes[1].externalId, QStringLiteral("only-in-wal"));
    // The picked file is never written.
    QFile after(databasePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);
    expectNoCopyLeft();
}

TEST_F(NotesStoreTest, ErrorsLeaveNoCopyBehind)
{
    Database noFolderEntity;
    noFolderEntity.layout.folderEntity = false;
    ASSERT_TRUE(writeDatabase(databasePath(), noFolderEntity).isEmpty());
    try {
        (void)load(databasePath(), scratch.path());
        ADD_FAILURE() << "no error";
    } catch (const StoreError &error) {
        EXPECT_EQ(error.kind, StoreError::Kind::Schema);
        EXPECT_EQ(error.description(), QStringLiteral("Unrecognized Notes database layout (missing ICNote/ICFolder; "
                                                      "entities: ICAccount, ICAttachment, ICNote)."));
    }
    expectNoCopyLeft();

    QFile junk(databasePath());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_EQ(loadError(databasePath()), StoreError::Kind::Sqlite);
    expectNoCopyLeft();

    // A sidecar that cannot be copied (here a folder) fails the copy half-way.
    ASSERT_TRUE(writeDatabase(databasePath(), Database{}).isEmpty());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("NoteStore.sqlite-shm")));
    EXPECT_EQ(loadError(databasePath()), StoreError::Kind::File);
    expectNoCopyLeft();

    EXPECT_EQ(loadError(home.filePath(QStringLiteral("absent/NoteStore.sqlite"))), StoreError::Kind::Missing);
    EXPECT_EQ(loadError(home.filePath(QStringLiteral("Other.sqlite"))), StoreError::Kind::NoAccess);
    expectNoCopyLeft();
}

TEST_F(NotesStoreTest, ARefusedSidecarIsNoAccess)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Database database;
    database.notes = {note(10, QStringLiteral("a"))};
    database.walNotes = {note(11, QStringLiteral("b"))};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    ASSERT_TRUE(QFile::setPermissions(databasePath() + QLatin1String("-wal"), QFileDevice::Permissions()));
    EXPECT_TRUE(canRead(databasePath()));
    EXPECT_EQ(loadError(databasePath()), StoreError::Kind::NoAccess);
    expectNoCopyLeft();
}

TEST(NotesStoreText, DateColumnExpressions)
{
    const struct {
        QSet<QString> columns;
        const char *expected;
    } cases[] = {
        {{"ZCREATIONDATE", "ZCREATIONDATE1", "ZCREATIONDATE3", "ZTITLE1"},
         R"(coalesce(n."ZCREATIONDATE3", n."ZCREATIONDATE1", n."ZCREATIONDATE"))"},
        {{"ZTITLE1"}, "null"},
        {{"ZCREATIONDATE1", "ZTITLE1"}, R"(n."ZCREATIONDATE1")"},
        {{"ZCREATIONDATE12", "ZCREATIONDATE2"}, R"(coalesce(n."ZCREATIONDATE12", n."ZCREATIONDATE2"))"},
        {{"ZCREATIONDATE+2", "ZCREATIONDATE-1", "ZCREATIONDATE 1", "ZCREATIONDATE1 ", "ZCREATIONDATE1\"",
          "ZCREATIONDATEX", "ZCREATIONDATE99999999999999999999", "XZCREATIONDATE1"},
         "null"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(coalesceDateColumns(QStringLiteral("ZCREATIONDATE"), c.columns), QString::fromLatin1(c.expected));
    EXPECT_EQ(quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

// A block marker goes only where the note reads one; the title's own leading characters stay.
TEST(NotesStoreText, TitlesFromMarkdown)
{
    const struct {
        const char *markdown;
        std::optional<QString> title;
    } cases[] = {
        {"# Trip\n", QStringLiteral("Trip")},
        {"### Third level\n", QStringLiteral("Third level")},
        {"#hashtag first\n", QStringLiteral("#hashtag first")},
        {"1. Buy milk\n", QStringLiteral("Buy milk")},
        {"> quoted\n", QStringLiteral("quoted")},
        {"- item\n", QStringLiteral("item")},
        {"* star item\n", QStringLiteral("star item")},
        {"+ plus item\n", QStringLiteral("plus item")},
        {"- [x] Pack bags\n", QStringLiteral("Pack bags")},
        {"- [ ] Open box\n", QStringLiteral("Open box")},
        {"2024 budget review\n", QStringLiteral("2024 budget review")},
        {"42\nnext line\n", QStringLiteral("42")},
        {"3.5 stars\n", QStringLiteral("3.5 stars")},
        {"-5 degrees\n", QStringLiteral("-5 degrees")},
        {"[draft] plan\n", QStringLiteral("[draft] plan")},
        {"...and then\n", QStringLiteral("...and then")},
        {"**Bold** start\n", QStringLiteral("Bold start")},
        {"\\# Not a heading\n", QStringLiteral("# Not a heading")},
        {"Stars \\*not italic\\* \\[b\\]\n", QStringLiteral("Stars *not italic* [b]")},
        {"```\ncode\n```\n", QStringLiteral("code")},
        {"\n  \n---\n\t# Second line\n", QStringLiteral("Second line")},
        {"---\n", std::nullopt},
        {"\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(titleFromMarkdown(QString::fromUtf8(c.markdown)), c.title) << c.markdown;
}

TEST(NotesStoreText, NoteDates)
{
    EXPECT_EQ(noteDate(700000000.0), utc("2023-03-08T20:26:40"));
    EXPECT_FALSE(noteDate(0.0));
    EXPECT_FALSE(noteDate(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(noteDate(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(noteDate(1e300));
    EXPECT_EQ(noteDate(-31622400.0), utc("2000-01-01T00:00:00"));
}

} // namespace

namespace {

// Runs SQL on a database file written by the fixture, as the author of a hostile file would.
QString execute(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QString failure;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        failure = QStringLiteral("open failed");
    } else {
        char *message = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            failure = QString::fromUtf8(message);
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return failure;
}

QByteArray incompressible(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace

// A file's schema runs what its author wrote each time a table is read: an endless recursive
// view, a computed blob of almost a gigabyte, a virtual table, triggers. Each is refused at once
// as a layout the reader does not know, before any note is read.
TEST_F(NotesStoreTest, SchemasThatRunWorkAreRefused)
{
    const struct {
        const char *what;
        QString sql;
        QString detail;
    } cases[] = {
        {"an endless recursive view for the bodies",
         QStringLiteral("drop table ZICNOTEDATA; create view ZICNOTEDATA as with recursive c(x) as (select 1 union all "
                        "select x+1 from c) select x as Z_PK, 1 as Z_ENT, 1 as ZNOTE, zeroblob(4096) as ZDATA from c;"),
         QStringLiteral("ZICNOTEDATA is not a table")},
        {"a view for the objects",
         QStringLiteral("alter table ZICCLOUDSYNCINGOBJECT rename to OBJECTS; "
                        "create view ZICCLOUDSYNCINGOBJECT as select * from OBJECTS;"),
         QStringLiteral("ZICCLOUDSYNCINGOBJECT is not a table")},
        {"a view for the entities, named in lower case",
         QStringLiteral("alter table Z_PRIMARYKEY rename to KEYS; create view z_primarykey as select * from KEYS;"),
         QStringLiteral("Z_PRIMARYKEY is not a table")},
        {"a computed body of almost a gigabyte",
         QStringLiteral("drop table ZICNOTEDATA; create table ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, "
                        "ZNOTE INTEGER, ZDATA BLOB AS (zeroblob(900000000))); "
                        "insert into ZICNOTEDATA (Z_PK, Z_ENT, ZNOTE) values (1, 1, 10);"),
         QStringLiteral("ZICNOTEDATA has computed columns")},
        {"a virtual table for the bodies",
         QStringLiteral("drop table ZICNOTEDATA; create virtual table ZICNOTEDATA using fts5(Z_PK, Z_ENT, ZNOTE, ZDATA);"),
         QStringLiteral("ZICNOTEDATA is not a table")},
        {"a computed entity name",
         QStringLiteral("alter table Z_PRIMARYKEY rename to KEYS; "
                        "create table Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_STORED VARCHAR, "
                        "Z_NAME VARCHAR AS (Z_STORED || printf('%.*c', 1000, ' '))); "
                        "insert into Z_PRIMARYKEY (Z_ENT, Z_STORED) select Z_ENT, Z_NAME from KEYS; drop table KEYS;"),
         QStringLiteral("Z_PRIMARYKEY has computed columns")},
        {"a trigger on the objects",
         QStringLiteral("create trigger t after update on ZICCLOUDSYNCINGOBJECT begin select 1; end;"),
         QStringLiteral("ZICCLOUDSYNCINGOBJECT has triggers")},
    };
    for (const auto &c : cases) {
        Database database;
        database.notes = {note(10, QStringLiteral("a"))};
        ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
        ASSERT_EQ(execute(databasePath(), c.sql), QString()) << c.what;
        QString description;
        EXPECT_EQ(loadError(databasePath(), Limits{}, &description), StoreError::Kind::Schema) << c.what;
        EXPECT_EQ(description, QStringLiteral("Unrecognized Notes database layout (%1).").arg(c.detail)) << c.what;
        expectNoCopyLeft();
    }
}

// Beside the chosen file only plain files are copied, never through a link, and no file past
// the size bound: a "-wal" linked to /dev/zero would fill the disk, a pipe as "-shm" would
// block the scan for ever.
TEST_F(NotesStoreTest, OnlyPlainFilesWithinTheBoundAreCopied)
{
    Database database;
    database.notes = {note(10, QStringLiteral("a"))};
    database.walNotes = {note(11, QStringLiteral("b"))};
    const QString wal = databasePath() + QLatin1String("-wal");
    const QString shm = databasePath() + QLatin1String("-shm");
    const struct {
        const char *what;
        std::function<void()> arrange;
        qint64 fileBytes;
        QString detail;
    } cases[] = {
        {"-wal a link to /dev/zero", [&] { QFile::remove(wal); ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), wal)); },
         Limits{}.fileBytes, QStringLiteral("NoteStore.sqlite-wal is not a plain file")},
        {"-shm a pipe", [&] { QFile::remove(shm); ASSERT_EQ(::mkfifo(QFile::encodeName(shm).constData(), 0600), 0); },
         Limits{}.fileBytes, QStringLiteral("NoteStore.sqlite-shm is not a plain file")},
        {"-wal a link to a good log elsewhere",
         [&] {
             const QString elsewhere = scratch.filePath(QStringLiteral("../elsewhere-wal"));
             QFile::remove(elsewhere);
             ASSERT_TRUE(QFile::rename(wal, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, wal));
         },
         Limits{}.fileBytes, QStringLiteral("NoteStore.sqlite-wal is not a plain file")},
        {"a database over the size bound", [] {}, 1024, QStringLiteral("NoteStore.sqlite is too large")},
    };
    for (const auto &c : cases) {
        QFile::remove(wal);
        QFile::remove(shm);
        ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
        c.arrange();
        Limits limits;
        limits.fileBytes = c.fileBytes;
        QString description;
        EXPECT_EQ(loadError(databasePath(), limits, &description), StoreError::Kind::File) << c.what;
        EXPECT_EQ(description, QStringLiteral("Couldn't copy the Notes database: %1").arg(c.detail)) << c.what;
        expectNoCopyLeft();
    }
    QFile::remove(scratch.filePath(QStringLiteral("../elsewhere-wal")));
}

// Every step of a note is bounded: its stored size (read before the body), its Markdown, its
// title, and what all notes keep together. A note over a bound counts as undecodable; the
// others read as before.
TEST_F(NotesStoreTest, ANoteOverABoundIsUndecodableAndTheRestRead)
{
    QString oneLetterLines;
    for (int index = 0; index < 100000; ++index)
        oneLetterLines += QStringLiteral("a\n");
    NoteRow deepList = note(20, QStringLiteral("deep-list"));
    deepList.data = storedBody(oneLetterLines, {{.length = oneLetterLines.size(), .style = 100, .indent = 1000}});
    NoteRow longLink = note(21, QStringLiteral("long-link"));
    longLink.data = storedBody(oneLetterLines, {{.length = oneLetterLines.size(), .style = 3,
                                                 .link = QStringLiteral("https://example.com/") + QString(400, 'x')}});
    NoteRow bigStored = note(22, QStringLiteral("big-stored"));
    bigStored.data = gzipMember(noteBody(QStringLiteral("x")) + incompressible(64 * 1024));
    NoteRow longTitle = note(23, QStringLiteral("long-title"));
    longTitle.title = QString(3000, QLatin1Char('T'));
    NoteRow untitled = note(24, QStringLiteral("untitled-long-line"));
    untitled.title.reset();
    untitled.data = storedBody(QString(5000, QLatin1Char('L')) + QStringLiteral("\nrest"));
    NoteRow longIdentifier = note(25, QString(2000, QLatin1Char('I')));

    Database database;
    database.notes = {note(10, QStringLiteral("first")), deepList, longLink, bigStored, longTitle, untitled,
                      longIdentifier, note(30, QStringLiteral("last"))};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    Limits limits;
    limits.storedBodyBytes = 32 * 1024;
    for (const Bodies bodies : {Bodies::markdown, Bodies::deferred}) {
        const Result result = load(databasePath(), scratch.path(), bodies, limits);
        QStringList ids;
        for (const Note &kept : result.notes)
            ids << kept.externalId;
        // A deferred scan only checks that titled bodies read; their Markdown's bound is met
        // when they are converted.
        const QStringList expected = bodies == Bodies::markdown
            ? QStringList({"first", "long-title", "untitled-long-line", "last"})
            : QStringList({"first", "deep-list", "long-link", "long-title", "untitled-long-line", "last"});
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(result.undecodable, 8 - expected.size());
        EXPECT_EQ(result.empty, 0);
        for (const Note &kept : result.notes) {
            EXPECT_LE(kept.title.size(), limits.titleLength);
            if (kept.externalId == QLatin1String("deep-list") || kept.externalId == QLatin1String("long-link"))
                EXPECT_EQ(markdownOf(kept), std::nullopt) << kept.externalId.toStdString();
            else
                EXPECT_NE(markdownOf(kept), std::nullopt) << kept.externalId.toStdString();
        }
        expectNoCopyLeft();
    }

    // What all notes keep together: past it, the later notes count as undecodable.
    Database many;
    qint64 firstFive = 0;
    for (int index = 0; index < 10; ++index) {
        NoteRow row = note(100 + index, QStringLiteral("n%1").arg(index));
        row.data = storedBody(QString::fromLatin1(incompressible(3000).toBase64()));
        firstFive += index < 5 ? row.data->size() : 0;
        many.notes.append(row);
    }
    ASSERT_TRUE(writeDatabase(databasePath(), many).isEmpty());
    limits.keptBytes = firstFive + 100;
    const Result bounded = load(databasePath(), scratch.path(), Bodies::deferred, limits);
    EXPECT_EQ(bounded.notes.size(), 5);
    EXPECT_EQ(bounded.undecodable, 5);
}

// The scan and a converting load read the same notes of a file, however far its Markdown runs
// past what a load may hold: here one stored body of 117 bytes shared by 60 notes (their key
// is not unique), 60,000 characters of Markdown each. A note whose Markdown the converting load cannot
// hold keeps its stored body, as the scan's do, and converts to the same Markdown.
TEST_F(NotesStoreTest, TheScanAndAConvertingLoadReadTheSameNotesPastTheHeldBound)
{
    QFile fixture(QStringLiteral(QUILLARY_NOTES_CORPUS "/markdown-past-the-kept-bound"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QFile copy(databasePath());
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(fixture.readAll());
    copy.close();
    Limits limits;
    limits.keptBytes = 4 * 1024 * 1024;
    const Result scan = load(databasePath(), scratch.path(), Bodies::deferred, limits);
    const Result converted = load(databasePath(), scratch.path(), Bodies::markdown, limits);
    EXPECT_EQ(scan.notes.size(), 60);
    EXPECT_EQ(converted.notes.size(), scan.notes.size());
    EXPECT_EQ(converted.undecodable, scan.undecodable);
    const std::optional<QString> markdown = markdownOf(scan.notes.value(0));
    ASSERT_TRUE(markdown);
    EXPECT_GE(markdown->size(), 60000);
    qsizetype keptAsStored = 0;
    for (const Note &note : converted.notes) {
        keptAsStored += note.markdown.isEmpty() ? 1 : 0;
        EXPECT_EQ(markdownOf(note), markdown) << note.externalId.toStdString();
    }
    // The bound held some of them as Markdown, not all.
    EXPECT_GT(keptAsStored, 0);
    EXPECT_LT(keptAsStored, 60);
    expectNoCopyLeft();
}

// A load ends when its time is up or its caller stops it, and leaves no copy behind.
TEST_F(NotesStoreTest, ALoadEndsWhenItsTimeIsUpOrItIsStopped)
{
    ASSERT_TRUE(writeDatabase(databasePath(), demoDatabase(50)).isEmpty());
    Limits late;
    late.duration = std::chrono::milliseconds(0);
    EXPECT_EQ(loadError(databasePath(), late), StoreError::Kind::TooSlow);
    expectNoCopyLeft();
    const std::atomic<bool> stop(true);
    EXPECT_EQ(loadError(databasePath(), Limits{}, nullptr, &stop), StoreError::Kind::Stopped);
    expectNoCopyLeft();
}

// Copies that a killed load left behind are removed by the next load, but only ours: a
// folder with our prefix of this user with mode 0700 that no running load holds.
TEST_F(NotesStoreTest, TheNextLoadRemovesOnlyOurOwnLeftoverCopies)
{
    ASSERT_TRUE(writeDatabase(databasePath(), demoDatabase(5)).isEmpty());
    const auto folder = [&](const QString &name, QFile::Permissions mode) {
        const QString path = scratch.filePath(name);
        EXPECT_TRUE(QDir().mkdir(path));
        QFile copy(path + QLatin1String("/NoteStore.sqlite"));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("copy");
        copy.close();
        EXPECT_TRUE(QFile::setPermissions(path, mode));
        return path;
    };
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString leftover = folder(QStringLiteral("quillary-notes-LEFT-abcdef"), own);
    const QString shared = folder(QStringLiteral("quillary-notes-SHARED"), own | QFile::ReadGroup | QFile::ExeGroup);
    const QString other = folder(QStringLiteral("other-notes"), own);
    const QString running = folder(QStringLiteral("quillary-notes-RUNNING"), own);
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_TRUE(QFile::link(other, scratch.filePath(QStringLiteral("quillary-notes-LINK"))));

    (void)load(databasePath(), scratch.path());
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(shared));
    EXPECT_TRUE(QFileInfo::exists(other + QLatin1String("/NoteStore.sqlite")));
    EXPECT_TRUE(QFileInfo::exists(running + QLatin1String("/NoteStore.sqlite")));
    EXPECT_TRUE(QFileInfo(scratch.filePath(QStringLiteral("quillary-notes-LINK"))).isSymLink());
    ::close(held);
}

// A scan killed half-way leaves its private copy of the database behind; the next scan
// removes it.
TEST_F(NotesStoreTest, TheNextLoadRemovesTheCopyAKilledLoadLeft)
{
    ASSERT_TRUE(writeDatabase(databasePath(), demoDatabase(400)).isEmpty());
    const auto copies = [&] {
        return QDir(scratch.path()).entryList({QStringLiteral("quillary-notes-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    ASSERT_TRUE(quillary::test::killWhileWriting({QStringLiteral("scan"), databasePath(), scratch.path()},
                                 [&] { return !copies().isEmpty(); }));
    ASSERT_EQ(copies().size(), 1);
    const Result result = load(databasePath(), scratch.path(), Bodies::deferred);
    EXPECT_EQ(result.notes.size(), 400);
    expectNoCopyLeft();
}

namespace {

// What the load helper printed: "notes undecodable empty locked converted peak-KB", or "error
// <description>" when the load failed as it should.
struct HelperLoad {
    QString outcome; // the line without the peak
    qint64 peakKilobytes = -1;
    bool finished = false;
};

// Reads the database once in a process of its own, as the scan does, then converts its notes as
// the import does; with `failAllocationsOver`, every allocation of more bytes fails there.
HelperLoad loadInHelper(const QString &database, const QString &root, qint64 failAllocationsOver = 0,
                        const QStringList &more = {})
{
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (failAllocationsOver > 0) {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator is the process's own: it is told the same.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS"))
                               + QStringLiteral(":allocator_may_return_null=1:max_allocation_size_mb=%1")
                                     .arg(failAllocationsOver / (1024 * 1024)));
#else
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLARY_FAIL_LARGE_ALLOCATIONS));
        environment.insert(QStringLiteral("QUILLARY_FAIL_ALLOCATIONS_OVER"), QString::number(failAllocationsOver));
#endif
    }
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(QUILLARY_KILLED_IMPORT),
                 QStringList{more.isEmpty() ? QStringLiteral("load") : QStringLiteral("stage-chosen"), database, root} + more);
    HelperLoad loaded;
    if (!helper.waitForFinished(600000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        loaded.outcome = QString::fromUtf8(helper.readAllStandardOutput() + helper.readAllStandardError());
        return loaded;
    }
    loaded.finished = true;
    const QString line = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
    if (line.startsWith(QLatin1String("error ")) || line.startsWith(QLatin1String("failed "))) {
        loaded.outcome = line;
        return loaded;
    }
    const qsizetype lastSpace = line.lastIndexOf(QLatin1Char(' '));
    loaded.outcome = line.first(std::max<qsizetype>(lastSpace, 0));
    loaded.peakKilobytes = line.sliced(lastSpace + 1).toLongLong();
    return loaded;
}

// A plain note whose body is `text` in one run of `style` and `indent`.
NoteRow styledNote(qint64 pk, const QString &identifier, const QString &text, qint64 style, qint64 indent)
{
    NoteRow row = note(pk, identifier);
    row.data = storedBody(text, {{.length = text.size(), .style = style, .indent = indent}});
    return row;
}

QString repeatedLines(const QString &line, int count)
{
    QString text;
    text.reserve((line.size() + 1) * count);
    for (int index = 0; index < count; ++index)
        text += line + QLatin1Char('\n');
    return text;
}

} // namespace

// Small hostile files that asked for gigabytes: each is refused, or read and imported, by a
// process that never holds more than 256 MB (less where said). The outcome is the notes read,
// unreadable, empty, locked and converted, or the error the sheet shows.
TEST_F(NotesStoreTest, HostileDatabasesAreReadWithinBoundedMemory)
{
    const QString wal = databasePath() + QLatin1String("-wal");
    const auto twentyNotes = [&] {
        Database database;
        for (int index = 0; index < 20; ++index)
            database.notes.append(note(10 + index, QStringLiteral("note-%1").arg(index)));
        return writeDatabase(databasePath(), database);
    };
    // A folder whose name is not UTF-8, as a file dialog or a command line hands its path on:
    // the bytes that do not decode replaced by U+FFFD.
    const QByteArray oddFolder = QFile::encodeName(home.path()) + QByteArray("/notes-\xff\xfe");
    const QString oddPath = QFile::decodeName(oddFolder) + QLatin1String("/NoteStore.sqlite");
    // The same for the file's own name, in a folder whose name is.
    const QByteArray oddFile = QFile::encodeName(home.path()) + QByteArray("/NoteStore-\xff.sqlite");
    const QString oddFilePath = QFile::decodeName(oddFile);
    const QString unreadableName = QStringLiteral(
        "error Couldn't open the Notes database: the name of the file or of a folder on its path is not valid UTF-8, so "
        "the file can't be opened by that name. Rename it or move the file, then choose it again.");
    const struct {
        const char *what;
        std::function<void()> build;
        QString outcome;
        // The decodes of all threads together hold a bounded amount, whatever the number of
        // cores: a body each on four would pass the bound of the notes of millions of characters.
        qint64 peakKilobytes = 256 * 1024;
        QString path = {}; // the database's own when empty
    } cases[] = {
        {"a body of 40 MB stored as text among 20 notes",
         [&] {
             ASSERT_TRUE(twentyNotes().isEmpty());
             ASSERT_EQ(execute(databasePath(), QStringLiteral("update ZICNOTEDATA set ZDATA = hex(zeroblob(20000000)) "
                                                              "where ZNOTE = 12;")),
                       QString());
         },
         QStringLiteral("19 1 0 0 19")},
        {"the bodies' note column declared TEXT in a table with row ids",
         [&] {
             ASSERT_TRUE(twentyNotes().isEmpty());
             ASSERT_EQ(execute(databasePath(),
                               QStringLiteral("create table BODIES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZNOTE TEXT, "
                                              "ZDATA BLOB); insert into BODIES (Z_PK, Z_ENT, ZNOTE, ZDATA) "
                                              "select Z_PK, Z_ENT, ZNOTE, ZDATA from ZICNOTEDATA; drop table ZICNOTEDATA; "
                                              "alter table BODIES rename to ZICNOTEDATA;")),
                       QString());
         },
         QStringLiteral("error Unrecognized Notes database layout (ZICNOTEDATA.ZNOTE is declared TEXT).")},
        {"a database in a folder whose name is not UTF-8",
         [&] {
             ASSERT_TRUE(twentyNotes().isEmpty());
             ASSERT_EQ(::mkdir(oddFolder.constData(), 0700), 0);
             ASSERT_EQ(::rename(QFile::encodeName(databasePath()).constData(), (oddFolder + "/NoteStore.sqlite").constData()), 0);
         },
         unreadableName, 256 * 1024, oddPath},
        {"a database whose file name is not UTF-8",
         [&] {
             ASSERT_TRUE(twentyNotes().isEmpty());
             ASSERT_EQ(::rename(QFile::encodeName(databasePath()).constData(), oddFile.constData()), 0);
         },
         unreadableName, 256 * 1024, oddFilePath},
        {"60 untitled notes of 16,000,000 characters, 16 KB each stored",
         [&] {
             Database database;
             NoteRow giant = note(10, QStringLiteral("giant"));
             giant.title.reset();
             giant.data = storedBody(QString(16000000, QLatin1Char('a')));
             for (int index = 0; index < 60; ++index) {
                 giant.pk = 10 + index;
                 giant.identifier = QStringLiteral("giant-%1").arg(index);
                 database.notes.append(giant);
             }
             ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
         },
         QStringLiteral("0 60 0 0 0")},
        {"1,000 titled notes of a few hundred bytes whose Markdown runs to megabytes",
         [&] {
             Database database;
             NoteRow bomb = styledNote(10, QStringLiteral("bomb"), repeatedLines(QStringLiteral("a"), 10000), 100, 1000);
             for (int index = 0; index < 1000; ++index) {
                 bomb.pk = 10 + index;
                 bomb.identifier = QStringLiteral("bomb-%1").arg(index);
                 database.notes.append(bomb);
             }
             ASSERT_LT(bomb.data->size(), 400);
             ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
         },
         QStringLiteral("1000 0 0 0 0")},
        {"64 untitled notes of 3.9 million characters each, in 70 KB stored",
         [&] {
             // Repeated lines and a random tail: within what the reader takes of a body of its
             // size, and under the size past which bodies are decoded one at a time anyway.
             constexpr qsizetype length = 3900000;
             constexpr qsizetype tail = 110000;
             QString text;
             const QString line = QStringLiteral("A line of a long note, once more.\n");
             while (text.size() + line.size() + tail <= length)
                 text += line;
             QRandomGenerator random(17);
             while (text.size() < length)
                 text += QChar(QLatin1Char(random.bounded(7) == 0 ? ' ' : char('a' + random.bounded(26))));
             Database database;
             NoteRow untitled = note(10, QStringLiteral("untitled"));
             untitled.title.reset();
             untitled.data = storedBody(text);
             ASSERT_LE(text.size(), 64 * 1024 + 64 * untitled.data->size());
             for (int index = 0; index < 64; ++index) {
                 untitled.pk = 10 + index;
                 untitled.identifier = QStringLiteral("untitled-%1").arg(index);
                 database.notes.append(untitled);
             }
             ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
         },
         QStringLiteral("64 0 0 0 64"), 80 * 1024},
        {"an entity name computed as 400 MB of text",
         [&] {
             Database database;
             database.notes = {note(10, QStringLiteral("a"))};
             ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
             ASSERT_EQ(execute(databasePath(),
                               QStringLiteral(
                                   "alter table Z_PRIMARYKEY rename to KEYS; "
                                   "create table Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_STORED VARCHAR, Z_SUPER INTEGER, "
                                   "Z_MAX INTEGER, Z_NAME VARCHAR AS (case when Z_STORED = 'Big' then "
                                   "replace(hex(zeroblob(200000000)), '0', 'x') else Z_STORED end)); "
                                   "insert into Z_PRIMARYKEY (Z_ENT, Z_STORED) select Z_ENT, Z_NAME from KEYS; "
                                   "insert into Z_PRIMARYKEY (Z_ENT, Z_STORED) values (9, 'Big'); drop table KEYS;")),
                       QString());
         },
         QStringLiteral("error Unrecognized Notes database layout (Z_PRIMARYKEY has computed columns).")},
        {"a sparse 2 GiB -wal beside a small database",
         [&] {
             Database database;
             database.notes = {note(10, QStringLiteral("a"))};
             ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
             QFile log(wal);
             ASSERT_TRUE(log.open(QIODevice::WriteOnly));
             ASSERT_TRUE(log.resize(qint64(2) * 1024 * 1024 * 1024));
         },
         QStringLiteral("error Couldn't copy the Notes database: NoteStore.sqlite-wal is too large")},
    };
    for (const auto &c : cases) {
        QFile::remove(wal);
        c.build();
        QElapsedTimer elapsed;
        elapsed.start();
        const HelperLoad loaded = loadInHelper(c.path.isEmpty() ? databasePath() : c.path, scratch.path());
        const qint64 milliseconds = elapsed.elapsed();
        EXPECT_TRUE(loaded.finished) << c.what << ": " << loaded.outcome.toStdString();
        EXPECT_EQ(loaded.outcome, c.outcome) << c.what;
#if !defined(__SANITIZE_ADDRESS__)
        // (The address sanitizer keeps freed memory aside and adds its own: no figure to hold.)
        if (loaded.peakKilobytes >= 0) {
            EXPECT_LE(loaded.peakKilobytes, c.peakKilobytes) << c.what;
        }
#endif
        // For the record only: how long and how much, never a condition of the test.
        std::printf("[ figures  ] %s: %s, peak %lld kB, %lld ms\n", c.what, qPrintable(loaded.outcome),
                    qlonglong(loaded.peakKilobytes), qlonglong(milliseconds));
        expectNoCopyLeft();
    }
    QFile::remove(wal);
    // Qt lists the odd folder by its replaced name, which cannot remove it.
    ::unlink((oddFolder + "/NoteStore.sqlite").constData());
    ::unlink(oddFile.constData());
    ::rmdir(oddFolder.constData());
}

// Staging during sign-up finds a chosen note too long for the stage without building its
// Markdown: 60 notes of 15.6 million characters each, stored in a few hundred kilobytes, are
// left out as too long (not as unreadable) by a process where no allocation of more than 24 MB
// succeeds and that never holds more than 256 MB, and the short notes beside them are staged.
TEST_F(NotesStoreTest, StagingLeavesOutNotesTooLongWithoutBuildingTheirMarkdown)
{
    // Repeated lines and a random tail: within what the reader takes of a body of its size.
    const QString text = longRepeatingText();
    Database database;
    NoteRow giant = note(100, QStringLiteral("giant"));
    giant.data = storedBody(text);
    ASSERT_LE(text.size(), 64 * 1024 + 64 * giant.data->size());
    database.notes = {note(10, QStringLiteral("short-1"))};
    for (int index = 0; index < 60; ++index) {
        giant.pk = 100 + index;
        giant.identifier = giant.title = QStringLiteral("giant-%1").arg(index);
        database.notes.append(giant);
    }
    database.notes.append(note(11, QStringLiteral("short-2")));
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    QTemporaryDir stages;
    const HelperLoad staged = loadInHelper(databasePath(), scratch.path(), 24 * 1024 * 1024, {stages.path()});
    EXPECT_TRUE(staged.finished) << staged.outcome.toStdString();
    // Staged, too long, unreadable.
    EXPECT_EQ(staged.outcome, QStringLiteral("2 60 0"));
#if !defined(__SANITIZE_ADDRESS__)
    if (staged.peakKilobytes >= 0) {
        EXPECT_LE(staged.peakKilobytes, 256 * 1024);
    }
#endif
    std::printf("[ figures  ] staging 60 notes of 15.6 M characters: peak %lld kB\n", qlonglong(staged.peakKilobytes));
    expectNoCopyLeft();
}

// Running out of memory while one body is decoded makes that note unreadable; the others read
// and the load ends as usual, rather than the process ending.
TEST_F(NotesStoreTest, RunningOutOfMemoryInADecodeMakesOneNoteUnreadable)
{
    Database database;
    database.notes = {note(10, QStringLiteral("first")), note(11, QStringLiteral("huge")), note(12, QStringLiteral("last"))};
    // 12 MB of text in about 1.5 MB stored, well within the bounds of a body of that size, where
    // no allocation of more than 8 MB succeeds.
    QString text(12 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(5);
    for (QChar &c : text)
        c = QLatin1Char(random.bounded(2) ? 'a' : 'b');
    database.notes[1].data = storedBody(text);
    for (int index = 0; index < 40; ++index)
        database.notes.append(note(100 + index, QStringLiteral("more-%1").arg(index)));
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    const HelperLoad loaded = loadInHelper(databasePath(), scratch.path(), 8 * 1024 * 1024);
    EXPECT_TRUE(loaded.finished) << loaded.outcome.toStdString();
    EXPECT_EQ(loaded.outcome, QStringLiteral("42 1 0 0 42"));
    expectNoCopyLeft();
}

// SQLite makes no text or blob larger than the largest value the reader takes (a stored body):
// a value larger than that is never read. The note, or the folder, that holds one is passed
// over as one that does not read (counted by its flags when those say locked or deleted), and
// the rest of the file reads as usual.
TEST_F(NotesStoreTest, AValueTooLargeToReadSkipsOnlyItsNote)
{
    const QString huge(3 * 1024 * 1024, QLatin1Char('T'));
    NoteRow longTitle = note(10, QStringLiteral("long-title"));
    longTitle.title = huge;
    NoteRow longIdentifier = note(11, QStringLiteral("x"));
    longIdentifier.identifier = huge;
    NoteRow lockedLongTitle = note(12, QStringLiteral("locked"));
    lockedLongTitle.title = huge;
    lockedLongTitle.locked = 1;
    NoteRow deletedLongTitle = note(13, QStringLiteral("deleted"));
    deletedLongTitle.title = huge;
    deletedLongTitle.deleted = 1;
    NoteRow textBody = note(14, QStringLiteral("text-body"));
    NoteRow inLongFolder = note(15, QStringLiteral("in-long-folder"), 2);
    Database database;
    database.folders = {{1, QStringLiteral("Work")}, {2, huge}};
    database.notes = {note(9, QStringLiteral("first"), 1), longTitle, longIdentifier, lockedLongTitle, deletedLongTitle,
                      textBody, inLongFolder, note(16, QStringLiteral("last"))};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    // A body stored as text of megabytes (its row written as the file's author pleased).
    ASSERT_EQ(execute(databasePath(), QStringLiteral("update ZICNOTEDATA set ZDATA = '%1' where ZNOTE = 14").arg(huge)),
              QString());

    Limits limits;
    limits.storedBodyBytes = 2 * 1024 * 1024;
    const Result result = load(databasePath(), scratch.path(), Bodies::deferred, limits);
    QStringList ids;
    for (const Note &kept : result.notes)
        ids << kept.externalId + QLatin1Char(':') + kept.folder.value_or(QStringLiteral("-"));
    EXPECT_EQ(ids, QStringList({"first:Work", "in-long-folder:-", "last:-"}));
    // The long identifier, the long title and the body stored as text: none is empty.
    EXPECT_EQ(result.undecodable, 3);
    EXPECT_EQ(result.passwordProtected, 1);
    EXPECT_EQ(result.empty, 0);
    EXPECT_EQ(result.folders, QStringList{QStringLiteral("Work")});
    expectNoCopyLeft();
}

// A note's Markdown is bounded by what it is stored in, not only absolutely: a body of a few
// hundred bytes that asks for a megabyte of Markdown (one indent over thousands of lines) does
// not convert, while a large real note does.
TEST_F(NotesStoreTest, MarkdownIsBoundedByTheStoredSize)
{
    NoteRow indented = styledNote(10, QStringLiteral("indented"), repeatedLines(QStringLiteral("a"), 50000), 100, 10);
    ASSERT_LT(indented.data->size(), 1000);
    QString words;
    QRandomGenerator random(11);
    while (words.size() < 1500000)
        words += QString::number(random.generate64(), 36) + QLatin1Char(words.size() % 97 < 8 ? '\n' : ' ');
    NoteRow large = styledNote(11, QStringLiteral("large"), words, 3, 0);
    Database database;
    database.notes = {note(9, QStringLiteral("first")), indented, large};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());

    const Result converted = load(databasePath(), scratch.path(), Bodies::markdown);
    QStringList ids;
    for (const Note &kept : converted.notes)
        ids << kept.externalId;
    EXPECT_EQ(ids, QStringList({"first", "large"}));
    EXPECT_EQ(converted.undecodable, 1);
    ASSERT_EQ(converted.notes.size(), 2);
    EXPECT_GT(converted.notes[1].markdown.size(), 1400000);

    const Result deferred = load(databasePath(), scratch.path(), Bodies::deferred);
    ASSERT_EQ(deferred.notes.size(), 3);
    for (const Note &kept : deferred.notes) {
        if (kept.externalId == QLatin1String("indented")) {
            EXPECT_EQ(markdownOf(kept), std::nullopt);
        } else {
            EXPECT_NE(markdownOf(kept), std::nullopt) << kept.externalId.toStdString();
        }
    }
    expectNoCopyLeft();
}

namespace {

qint64 allocatedBytes(const QString &path)
{
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
}

} // namespace

// The database and its sidecars are each bounded by what a real database needs, and a sparse
// file stays sparse in the copy: a log of gigabytes of holes costs no space.
TEST_F(NotesStoreTest, SidecarsAreBoundedAndHolesStayHoles)
{
    Database database;
    database.notes = {note(10, QStringLiteral("a"))};
    database.walNotes = {note(11, QStringLiteral("b"))};
    const QString wal = databasePath() + QLatin1String("-wal");
    const QString shm = databasePath() + QLatin1String("-shm");
    const auto grow = [](const QString &path, qint64 size) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(size));
    };
    const struct {
        const char *what;
        std::function<void()> arrange;
        QString detail;
    } refused[] = {
        {"a sparse -wal of 3 GiB", [&] { grow(wal, qint64(3) * 1024 * 1024 * 1024); },
         QStringLiteral("NoteStore.sqlite-wal is too large")},
        {"a sparse -shm of 64 MiB beside a log of a few pages", [&] { grow(shm, qint64(64) * 1024 * 1024); },
         QStringLiteral("NoteStore.sqlite-shm is too large")},
    };
    for (const auto &c : refused) {
        ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
        c.arrange();
        QString description;
        EXPECT_EQ(loadError(databasePath(), Limits{}, &description), StoreError::Kind::File) << c.what;
        EXPECT_EQ(description, QStringLiteral("Couldn't copy the Notes database: %1").arg(c.detail)) << c.what;
        expectNoCopyLeft();
    }

    // A log with its frames, then 512 MiB of hole: the copy holds the frames and the hole.
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    const qint64 frames = QFileInfo(wal).size();
    grow(wal, qint64(512) * 1024 * 1024);
    QTemporaryDir folder;
    const QString copy = copyToTemporaryFolder(databasePath(), folder.path());
    EXPECT_EQ(QFileInfo(copy + QLatin1String("-wal")).size(), qint64(512) * 1024 * 1024);
    EXPECT_LE(allocatedBytes(copy + QLatin1String("-wal")), allocatedBytes(wal) + 1024 * 1024);
    EXPECT_LE(allocatedBytes(copy + QLatin1String("-wal")), frames + 1024 * 1024);
    QFile source(wal);
    QFile copied(copy + QLatin1String("-wal"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.read(frames), source.read(frames));
    const Result result = load(databasePath(), scratch.path());
    EXPECT_EQ(result.notes.size(), 2);
    expectNoCopyLeft();
}

// The copies are refused before a byte is written when their folder lacks room for the
// database and its sidecars together, with a word the import sheet shows, and nothing stays.
TEST_F(NotesStoreTest, TooLittleFreeSpaceRefusesTheCopyBeforeWriting)
{
    Database database;
    database.notes = {note(10, QStringLiteral("a"))};
    database.walNotes = {note(11, QStringLiteral("b"))};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    const qint64 alone = allocatedBytes(databasePath());
    ASSERT_GT(allocatedBytes(databasePath() + QLatin1String("-wal")), 0);
    const struct {
        const char *what;
        qint64 free;
        bool refused;
    } cases[] = {
        {"no room at all", 0, true},
        {"room for the database, not its log", alone + alone / 8 + 1024 * 1024, true},
        {"room to spare", qint64(64) * 1024 * 1024, false},
    };
    for (const auto &c : cases) {
        QStringList asked;
        Limits limits;
        limits.freeBytes = [&](const QString &folder) {
            asked.append(folder);
            // Nothing is copied before the figure is asked for.
            EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) << c.what;
            return c.free;
        };
        if (c.refused) {
            QString description;
            EXPECT_EQ(loadError(databasePath(), limits, &description), StoreError::Kind::File) << c.what;
            EXPECT_TRUE(description.startsWith(QStringLiteral(
                "Couldn't copy the Notes database: the temporary folder has too little free space (")))
                << c.what << ": " << description.toStdString();
        } else {
            EXPECT_EQ(load(databasePath(), scratch.path(), Bodies::deferred, limits).notes.size(), 2) << c.what;
        }
        ASSERT_EQ(asked.size(), 1) << c.what;
        EXPECT_TRUE(asked.front().startsWith(scratch.path() + QLatin1Char('/'))) << c.what;
        expectNoCopyLeft();
    }
}

// A file's planner statistics can claim anything: two tables without indexes said to hold one
// row each would make the note join a nested full scan of 100,000 by 100,000 rows. The load
// reads them as quickly as any library.
TEST_F(NotesStoreTest, ForgedPlannerStatisticsDoNotMakeTheJoinANestedScan)
{
    Database database;
    database.notes = {note(10, QStringLiteral("seed"))};
    ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
    ASSERT_EQ(execute(databasePath(),
                      QStringLiteral(
                          "create table OBJECTS as select * from ZICCLOUDSYNCINGOBJECT where Z_ENT != 1; "
                          "create table BODIES as select * from ZICNOTEDATA where 0; "
                          "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
                          "insert into OBJECTS (Z_PK, Z_ENT, ZIDENTIFIER, ZTITLE1) select 1000000 + x, 1, 'n' || x, 'T' from c; "
                          "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
                          "insert into BODIES (Z_PK, Z_ENT, ZNOTE, ZDATA) "
                          "select x, 1, 1000000 + x, (select ZDATA from ZICNOTEDATA) from c; "
                          "drop table ZICCLOUDSYNCINGOBJECT; drop table ZICNOTEDATA; "
                          "alter table OBJECTS rename to ZICCLOUDSYNCINGOBJECT; alter table BODIES rename to ZICNOTEDATA; "
                          "analyze; delete from sqlite_stat1; "
                          "insert into sqlite_stat1 values ('ZICCLOUDSYNCINGOBJECT', null, '1'), ('ZICNOTEDATA', null, '1');")),
              QString());
    // Far more than the load needs, far less than the nested scan takes (both grown alike where
    // everything runs several times slower).
    Limits limits;
    limits.duration = std::chrono::milliseconds(quillary::test::scaledWait(30000));
    const Result result = load(databasePath(), scratch.path(), Bodies::deferred, limits);
    EXPECT_EQ(result.notes.size(), 100000);
    expectNoCopyLeft();
}

// The note join does not depend on what the file declares: a Notes table without row ids (keyed
// on its identifiers, its body's note column declared as text) is refused, and tables whose key
// columns are neither keys nor of the affinity the join would need are read through tables of
// our own. Neither makes the join a nested scan of 20,000 by 20,000 rows: the work of the load is
// counted (not timed), and a load that does far more than reading such a file needs is stopped.
TEST_F(NotesStoreTest, TheNoteJoinStaysLinearWhateverTheFileDeclares)
{
    const QString rows = QStringLiteral("with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) ");
    const struct {
        const char *what;
        QString tables;
        std::optional<QString> refusal; // else all 20,000 notes read
    } cases[] = {
        {"objects without row ids keyed on the identifier, the body's note column declared as text",
         QStringLiteral("create table OBJECTS (ZIDENTIFIER VARCHAR PRIMARY KEY, Z_PK INTEGER, Z_ENT INTEGER, "
                        "ZTITLE1 VARCHAR) without rowid; "
                        "create table BODIES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZNOTE TEXT, ZDATA BLOB); "),
         QStringLiteral("Unrecognized Notes database layout (ZICCLOUDSYNCINGOBJECT has no row ids).")},
        {"bodies without row ids",
         QStringLiteral("create table OBJECTS (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZIDENTIFIER VARCHAR, ZTITLE1 VARCHAR); "
                        "create table BODIES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZNOTE TEXT, ZDATA BLOB) without rowid; "),
         QStringLiteral("Unrecognized Notes database layout (ZICNOTEDATA has no row ids).")},
        {"objects whose Z_PK is no key, the body's note column declared without a type",
         QStringLiteral("create table OBJECTS (Z_PK INTEGER, Z_ENT INTEGER, ZIDENTIFIER VARCHAR, ZTITLE1 VARCHAR); "
                        "create table BODIES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZNOTE BLOB, ZDATA BLOB); "),
         std::nullopt},
        {"objects whose row id column is named otherwise, a column named rowid beside it",
         QStringLiteral("create table OBJECTS (ID INTEGER PRIMARY KEY, rowid TEXT, Z_PK NUMERIC, Z_ENT INTEGER, "
                        "ZIDENTIFIER VARCHAR, ZTITLE1 VARCHAR); "
                        "create table BODIES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZNOTE REAL, ZDATA BLOB); "),
         std::nullopt},
    };
    for (const auto &c : cases) {
        Database database;
        database.notes = {note(10, QStringLiteral("seed"))};
        ASSERT_TRUE(writeDatabase(databasePath(), database).isEmpty());
        ASSERT_EQ(execute(databasePath(),
                          c.tables + rows
                              + QStringLiteral("insert into OBJECTS (Z_PK, Z_ENT, ZIDENTIFIER, ZTITLE1) "
                                               "select 1000000 + x, 1, 'n' || x, 'T' from c; ")
                              + rows
                              + QStringLiteral("insert into BODIES (Z_PK, Z_ENT, ZNOTE, ZDATA) "
                                               "select x, 1, 1000000 + x, (select ZDATA from ZICNOTEDATA) from c; "
                                               "drop table ZICCLOUDSYNCINGOBJECT; drop table ZICNOTEDATA; "
                                               "alter table OBJECTS rename to ZICCLOUDSYNCINGOBJECT; "
                                               "alter table BODIES rename to ZICNOTEDATA;")),
                  QString())
            << c.what;
        // Reading 20,000 notes takes some thousands of counts; the nested scan, hundreds of
        // thousands. Past the bound the load is stopped, so a nested scan fails here at once.
        qint64 work = 0;
        std::atomic<bool> stop{false};
        Limits limits;
        limits.onWork = [&] {
            if (++work > 40000)
                stop = true;
        };
        try {
            const Result result = load(databasePath(), scratch.path(), Bodies::deferred, limits, &stop);
            EXPECT_FALSE(c.refusal) << c.what;
            EXPECT_EQ(result.notes.size(), 20000) << c.what;
        } catch (const StoreError &error) {
            EXPECT_EQ(error.kind == StoreError::Kind::Stopped ? QStringLiteral("a nested scan") : error.description(),
                      c.refusal.value_or(QStringLiteral("read"))) << c.what;
        }
        std::printf("[ figures  ] %s: %lld counts of work\n", c.what, qlonglong(work));
        expectNoCopyLeft();
    }
}
