// The Notes database reader on generated databases: layouts, date columns, exclusions, the
// skip counters, a WAL beside the file, errors, and the private copy that never stays behind.

#include "NotesFixture.h"

#include "import/NotesStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        {"null title from the body", std::nullopt, QStringLiteral("\n2024 budget\nmore"), QStringLiteral("budget")},
        {"spaces-only title from the body", QStringLiteral("   "), QStringLiteral("Groceries"), QStringLiteral("Groceries")},
        {"empty note", std::nullopt, QString(), QStringLiteral("Untitled note")},
        {"only markers", std::nullopt, QStringLiteral("---"), QStringLiteral("Untitled note")},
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
        // Only a note whose title comes from its body is converted during the scan.
        const bool titledInDatabase = now.externalId != QLatin1String("untitled");
        EXPECT_EQ(later.markdown.isEmpty(), titledInDatabase) << now.externalId.toStdString();
        EXPECT_EQ(later.body.isEmpty(), !titledInDatabase) << now.externalId.toStdString();
    }
    EXPECT_EQ(deferred.notes[10].title, QStringLiteral("Pack bags"));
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

TEST(NotesStoreText, TitlesFromMarkdown)
{
    const struct {
        const char *markdown;
        std::optional<QString> title;
    } cases[] = {
        {"# Trip\n", QStringLiteral("Trip")},
        {"1. Buy milk\n", QStringLiteral("Buy milk")},
        {"> quoted\n", QStringLiteral("quoted")},
        {"2024 budget\n", QStringLiteral("budget")},
        {"- [x] Pack bags\n", QStringLiteral("x] Pack bags")},
        {"**Bold** start\n", QStringLiteral("Bold** start")},
        {"```\ncode\n```\n", QStringLiteral("```")},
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
