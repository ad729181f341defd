/*
 * Checks that library files of earlier schema steps end up with the full schema and their rows,
 * and that a failed step yields no store. A test builds an older file by running part of the
 * migration list on a plain database, seeds it and closes it, then lets LibraryStore::open apply
 * the rest. The result is compared with a fresh file through the recorded identifiers and the
 * schema text. The full-text triggers, wiping, the size on disk and the shared store are tested
 * here as well.
 */
#include "store/DatabaseError.h"
#include "store/LibrarySchema.h"
#include "store/Migrator.h"

#include "StoreTestSupport.h"

#include <QFile>

using namespace quillary;
using quillary::test::StoreTest;

namespace {

// This is the order in which the steps run, and it is not numeric: "v7-media-optouts" comes after
// "v10-edit-bases".
QStringList registrationOrder()
{
    QStringList ids;
    for (const Migration &m : libraryMigrations()) {
        ids << m.identifier;
    }
    return ids;
}

// Cuts by place in the list and not by version number: 7 gives the steps up to "v8-doc-base". The
// count must not exceed the size of the list, or the end iterator would lie beyond it.
std::vector<Migration> firstMigrations(std::size_t count)
{
    const auto &all = libraryMigrations();
    return std::vector<Migration>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// Keeps the order of the given names, which lets a test apply steps in another order than the
// registered one. A name that matches no step adds nothing.
std::vector<Migration> migrationsNamed(const QStringList &names)
{
    std::vector<Migration> picked;
    for (const QString &name : names) {
        for (const Migration &m : libraryMigrations()) {
            if (m.identifier == name) {
                picked.push_back(m);
            }
        }
    }
    return picked;
}

// Lists every table SQLite records, which includes the internal ones behind a full-text table.
QStringList tableNames(Database &db)
{
    QStringList names;
    Statement st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (st.step()) {
        names << st.text(0);
    }
    return names;
}

bool hasTable(Database &db, const QString &name)
{
    return tableNames(db).contains(name);
}

// The whole schema as SQLite records it, for comparing two files.
QStringList schemaOf(Database &db)
{
    QStringList schema;
    // Objects named by SQLite itself, such as automatic indexes, are left out. Sorting by type and
    // name makes the list independent of creation order, which differs between files that took
    // their steps in another order.
    Statement st = db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                              "ORDER BY type, name");
    while (st.step()) {
        schema << st.text(0) + "|" + st.text(1) + "|" + st.text(2) + "|" + st.text(3);
    }
    return schema;
}

// Writes each column as one string to compare, for example "isLocal BOOLEAN NOT NULL DEFAULT 0" or
// "id TEXT PK".
QStringList columnsOf(Database &db, const QString &table)
{
    QStringList columns;
    Statement st = db.prepareUncached("PRAGMA table_info(" + table + ")");
    while (st.step()) {
        // name type notnull default pk
        columns << QStringLiteral("%1 %2%3%4%5")
                       .arg(st.text(1), st.text(2), st.int64(3) ? " NOT NULL" : "",
                            st.isNull(4) ? QString() : " DEFAULT " + st.text(4), st.int64(5) ? " PK" : "");
    }
    return columns;
}

// Rows that each older schema can hold, written straight into the fixture.
void seedFixture(Database &db)
{
    // Each insert depends on its table being there, so the same function can seed a file at any
    // step, even one with no tables yet.
    const QStringList tables = tableNames(db);
    if (tables.contains("library_rows")) {
        db.exec("INSERT INTO library_rows (id, payload, section, position, isLocal) "
                "VALUES ('a', '{\"userItemId\":\"a\"}', 'items', 1, 0)");
    }
    // The word "zebra" is what the migration test later searches for in the full-text table.
    if (tables.contains("docs")) {
        db.exec("INSERT INTO docs (id, itemId, kind, title, body) VALUES ('a:source', 'a', 'source', NULL, 'zebra text')");
    }
    if (tables.contains("kept")) {
        db.exec("INSERT INTO kept (itemId, keptAt) VALUES ('a', '2026-01-01T00:00:00Z')");
    }
    // Leaves out editedAt, a column that only later schemas have, so the insert works on both
    // sides of that step.
    if (tables.contains("local_drafts")) {
        db.exec("INSERT INTO local_drafts (id, body, revision, pending) VALUES ('a:source', 'draft', 'R', 1)");
    }
    if (tables.contains("media_optouts")) {
        db.exec("INSERT INTO media_optouts (itemId, removedAt) VALUES ('m', '2026-01-01T00:00:00Z')");
    }
}

} // namespace

TEST_F(StoreTest, FreshDatabaseHasTheWholeSchemaAndRecordsEveryMigrationInOrder)
{
    read([](Database &db) {
        EXPECT_EQ(Migrator::appliedIdentifiers(db), registrationOrder());
        EXPECT_EQ(registrationOrder(),
                  (QStringList{"v1", "v2-docs", "v3-kept", "v4-kept-folders", "v5-local-drafts", "v6-sync", "v8-doc-base",
                               "v9-draft-edited-at", "v10-edit-bases", "v7-media-optouts", "v11-speaker-turns",
                               "v12-transcript-blocks"}));
        // The step "v11-speaker-turns" is on record although the finished schema has no such
        // table.
        EXPECT_FALSE(hasTable(db, "speaker_turns"));
        EXPECT_TRUE(hasTable(db, "docs_fts"));

        const QList<std::pair<QString, QStringList>> expected = {
            {"library_rows",
             {"id TEXT PK", "payload BLOB NOT NULL", "section TEXT NOT NULL", "position INTEGER NOT NULL",
              "isLocal BOOLEAN NOT NULL DEFAULT 0"}},
            {"docs",
             {"id TEXT PK", "itemId TEXT NOT NULL", "kind TEXT NOT NULL", "title TEXT", "body TEXT NOT NULL",
              "revision INTEGER", "base TEXT"}},
            {"kept", {"itemId TEXT PK", "keptAt TEXT NOT NULL", "mediaFile TEXT", "mediaBytes INTEGER", "viaFolder TEXT"}},
            {"kept_folders", {"folderId TEXT PK", "name TEXT NOT NULL", "keptAt TEXT NOT NULL"}},
            {"local_drafts",
             {"id TEXT PK", "body TEXT NOT NULL", "revision TEXT NOT NULL", "pending BOOLEAN NOT NULL", "editedAt DOUBLE"}},
            {"synced_items", {"id TEXT PK", "payload BLOB NOT NULL", "fingerprint TEXT"}},
            {"edit_bases", {"id TEXT PK", "base TEXT NOT NULL", "revision INTEGER"}},
            {"media_optouts", {"itemId TEXT PK", "removedAt TEXT NOT NULL"}},
            {"transcript_blocks", {"itemId TEXT PK", "json BLOB NOT NULL"}},
        };
        // The comparison includes the order of columns, so a column that a step adds later, such
        // as base in docs, is expected at the end.
        for (const auto &[table, columns] : expected) {
            EXPECT_EQ(columnsOf(db, table), columns) << table.toStdString();
        }

        // An automatic index, like the one for the text primary key, has no SQL on record. The
        // NULL check drops it and leaves what was created by a statement.
        Statement st = db.prepare("SELECT name FROM sqlite_master WHERE type IN ('index', 'trigger') AND tbl_name = "
                                  "'docs' AND sql IS NOT NULL ORDER BY name");
        QStringList names;
        while (st.step()) {
            names << st.text(0);
        }
        // The three triggers keep docs_fts in step with docs on insert, update and delete.
        EXPECT_EQ(names, (QStringList{"docs_fts_after_delete", "docs_fts_after_insert", "docs_fts_after_update",
                                      "docs_on_itemId"}));
    });
}

TEST_F(StoreTest, DocsChangesAreMirroredInTheFullTextTable)
{
    // Counts the docs that the full-text index finds for one word, in a read of its own after each
    // write.
    auto matches = [this](const QString &term) {
        return read([term](Database &db) {
            Statement st = db.prepare("SELECT COUNT(*) FROM docs_fts WHERE docs_fts MATCH ?");
            st.bindAll(term);
            st.step();
            return st.int64(0);
        });
    };
    write([](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, title, body) VALUES ('d1', 'i', 'note', 'Harbor', 'walrus')");
    });
    EXPECT_EQ(matches("walrus"), 1);
    // The title is indexed along with the body, and "harbor" finds "Harbor" because matching
    // ignores case.
    EXPECT_EQ(matches("harbor"), 1);
    // The update has to take the old text out of the index as well as add the new, or "walrus"
    // would still be found.
    write([](Database &db) { db.exec("UPDATE docs SET body = 'penguin' WHERE id = 'd1'"); });
    EXPECT_EQ(matches("walrus"), 0);
    EXPECT_EQ(matches("penguin"), 1);
    // An upsert keeps the row (and its rowid) and goes through the update trigger.
    write([this](Database &db) { store().saveSourceDoc(db, "i", "otter"); });
    write([this](Database &db) { store().saveSourceDoc(db, "i", "heron"); });
    // "otter" was written by the first save only; a hit would mean the second save left the old
    // words indexed.
    EXPECT_EQ(matches("otter"), 0);
    EXPECT_EQ(matches("heron"), 1);
    // One statement deletes two docs, the note and the source text, so the trigger has to act for
    // each row.
    write([](Database &db) { db.exec("DELETE FROM docs"); });
    EXPECT_EQ(matches("penguin"), 0);
    EXPECT_EQ(matches("heron"), 0);
    // With rank 1 the check also compares the index with the table it mirrors. SQLite reports a
    // difference by failing the statement, so there is no result to read.
    read([](Database &db) {
        // The index agrees with its content table.
        db.exec("INSERT INTO docs_fts(docs_fts, rank) VALUES ('integrity-check', 1)");
    });
}

TEST(Migrations, EveryOlderVersionMigratesForwardKeepingItsRows)
{
    QTemporaryDir fresh;
    ASSERT_NE(LibraryStore::open(fresh.path()), nullptr);
    QStringList freshSchema;
    {
        // The schema of a file made in one go is the measure for each older file below.
        auto db = Database::open(fresh.filePath("quillary-library.sqlite"));
        freshSchema = schemaOf(*db);
    }

    // The counter is the number of steps already run: 0 stands for a file without any, and the
    // last round leaves a single step to do.
    for (std::size_t applied = 0; applied < libraryMigrations().size(); ++applied) {
        SCOPED_TRACE(applied);
        QTemporaryDir dir;
        const QString path = dir.filePath("quillary-library.sqlite");
        {
            // The inner block closes this connection before the store opens the same file.
            auto db = Database::open(path);
            Migrator::migrate(*db, firstMigrations(applied));
            seedFixture(*db);
        }
        auto store = LibraryStore::open(dir.path());
        ASSERT_NE(store, nullptr);
        store->readBlocking([&](Database &db) {
            EXPECT_EQ(Migrator::appliedIdentifiers(db), registrationOrder());
            // Comparing the recorded SQL text is stricter than comparing columns: a table reached
            // by another route must read the same as a fresh one.
            EXPECT_EQ(schemaOf(db), freshSchema);
            Statement rows = db.prepare("SELECT COUNT(*) FROM library_rows");
            rows.step();
            // The table arrives with the first step, so with 0 applied there was nothing to seed
            // and it is still empty.
            EXPECT_EQ(rows.int64(0), applied >= 1 ? 1 : 0);
            if (applied >= 2) {
                // Rows written before the full-text table existed are found through it.
                Statement fts = db.prepare("SELECT COUNT(*) FROM docs_fts WHERE docs_fts MATCH 'zebra'");
                fts.step();
                EXPECT_EQ(fts.int64(0), 1);
            }
            // Eight steps reach "v9-draft-edited-at", because v7 comes later in the list. From
            // there on the seeded draft was written with the column present but unset, and it has
            // to stay NULL.
            if (applied >= 8) {
                Statement drafts = db.prepare("SELECT editedAt FROM local_drafts WHERE id = 'a:source'");
                ASSERT_TRUE(drafts.step());
                EXPECT_TRUE(drafts.isNull(0));
            }
        });
    }
}

TEST(Migrations, AnAlreadyAppliedMediaOptoutsStepIsSkipped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quillary-library.sqlite");
    {
        // A file from a build that registered "v7-media-optouts" right after "v6-sync".
        auto db = Database::open(path);
        // Here the opt-outs step runs ahead of its registered place, so the open must find out
        // what is left by identifier, not by counting steps.
        Migrator::migrate(*db, migrationsNamed({"v1", "v2-docs", "v3-kept", "v4-kept-folders", "v5-local-drafts",
                                                "v6-sync", "v7-media-optouts"}));
        seedFixture(*db);
    }
    auto store = LibraryStore::open(dir.path());
    ASSERT_NE(store, nullptr);
    store->readBlocking([](Database &db) {
        // The record shows the order in which steps were really applied: v7 stays in its early
        // place and the remaining five follow in registered order.
        EXPECT_EQ(Migrator::appliedIdentifiers(db),
                  (QStringList{"v1", "v2-docs", "v3-kept", "v4-kept-folders", "v5-local-drafts", "v6-sync",
                               "v7-media-optouts", "v8-doc-base", "v9-draft-edited-at", "v10-edit-bases",
                               "v11-speaker-turns", "v12-transcript-blocks"}));
        Statement optouts = db.prepare("SELECT COUNT(*) FROM media_optouts");
        optouts.step();
        // The seeded row is still there, so the table was neither created again nor replaced.
        EXPECT_EQ(optouts.int64(0), 1);
    });
}

TEST(Migrations, AFailingStepIsRolledBackAndTheStoreIsAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quillary-library.sqlite");
    {
        auto db = Database::open(path);
        // Seven steps end with "v8-doc-base", which leaves v9, v10, v7, v11 and v12 for the store
        // to run.
        Migrator::migrate(*db, firstMigrations(7));
        // A stray table makes "v7-media-optouts" fail after "v9-draft-edited-at" and
        // "v10-edit-bases" succeeded in the same opening.
        db->exec("CREATE TABLE media_optouts (x)");
    }
    // A step that fails makes the whole open fail: the caller gets null and not a store on a
    // half-migrated schema.
    EXPECT_EQ(LibraryStore::open(dir.path()), nullptr);
    auto db = Database::open(path);
    // Nine is the seven from before plus v9 and v10. Each step commits by itself, so those two
    // remain although the next one failed.
    EXPECT_EQ(Migrator::appliedIdentifiers(*db), registrationOrder().mid(0, 9));
    EXPECT_TRUE(hasTable(*db, "edit_bases"));
    // Migration stops at the failing step, so the two steps registered behind it left no tables.
    EXPECT_FALSE(hasTable(*db, "speaker_turns"));
    EXPECT_FALSE(hasTable(*db, "transcript_blocks"));
}

TEST(Migrations, UnusableFileOrFolderLeavesTheStoreAbsent)
{
    QTemporaryDir dir;
    QFile garbage(dir.filePath("quillary-library.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // An SQLite file starts with a fixed header that these bytes do not match, so it cannot be
    // read as a database.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    EXPECT_EQ(LibraryStore::open(dir.path()), nullptr);

    // A folder that cannot exist: its parent is a file.
    EXPECT_EQ(LibraryStore::open(dir.filePath("quillary-library.sqlite/sub")), nullptr);
}

TEST_F(StoreTest, WipeEmptiesEveryTableRaisesGenerationAndRemovesOnlyTheRecordingDraft)
{
    // Reads the generation afresh on each call, so the checks below see the stored value.
    const auto generation = [this] { return read([this](Database &db) { return store().readGeneration(db); }); };
    EXPECT_EQ(generation(), 0);
    write([this](Database &db) {
        // Fills five of the nine tables; the inserts after it cover the other four.
        seedFixture(db);
        db.exec("INSERT INTO kept_folders (folderId, name, keptAt) VALUES ('f', 'F', 'x')");
        db.exec("INSERT INTO synced_items (id, payload) VALUES ('s', '{}')");
        db.exec("INSERT INTO edit_bases (id, base) VALUES ('e', 'b')");
        db.exec("INSERT INTO transcript_blocks (itemId, json) VALUES ('t', '[]')");
        store().keepItem(db, test::item("k"), std::nullopt);
    });
    const QStringList tables = {"library_rows", "docs",          "local_drafts", "kept",           "kept_folders",
                                "synced_items", "media_optouts", "edit_bases",   "transcript_blocks"};
    for (const QString &t : tables) {
        // Each table must hold something first, or finding it empty after the wipe would prove
        // nothing.
        ASSERT_GT(count(t), 0) << t.toStdString();
    }
    // The draft folder gets a subfolder, so removing it has to be recursive.
    ASSERT_TRUE(QDir().mkpath(folder() + "/QuillaryRecordingDraft/take"));
    const QString kept = store().keptMediaPath("movie.m4a");
    QFile media(kept);
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    media.close();

    // A failing write leaves every table and the generation as they were.
    store().failNthStatementForTesting(5);
    // The failure is set for the fifth statement, so whatever the earlier ones changed has to be
    // rolled back. The wipe reports this by returning false.
    EXPECT_FALSE(test::runTask(store().wipe()));
    EXPECT_EQ(generation(), 0);
    for (const QString &t : tables) {
        EXPECT_GT(count(t), 0) << t.toStdString();
    }

    // The planned failure applies only once, so the same call now goes through without a reset.
    EXPECT_TRUE(test::runTask(store().wipe()));
    // The generation is 1 and not 2, so the failed attempt did not count.
    EXPECT_EQ(generation(), 1);
    for (const QString &t : tables) {
        EXPECT_EQ(count(t), 0) << t.toStdString();
    }
    // The full-text table is checked separately because it is not in the list above.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs_fts").toInt(), 0);
    EXPECT_FALSE(QDir(folder() + "/QuillaryRecordingDraft").exists());
    // Kept media is not part of the wipe; only the folder of the recording draft is deleted from
    // disk.
    EXPECT_TRUE(QFile::exists(kept));
}

TEST(DatabaseSize, CountsTheFileAndItsWriteAheadLog)
{
    QTemporaryDir dir;
    // With no database file the size is 0 and not an error.
    EXPECT_EQ(LibraryStore::databaseSize(dir.path()), 0);
    {
        // Closing the last connection writes the log back into the main file and removes it, so
        // the size measured next is that of the database alone.
        auto store = LibraryStore::open(dir.path());
        ASSERT_NE(store, nullptr);
    }
    const qint64 file = QFileInfo(dir.filePath("quillary-library.sqlite")).size();
    ASSERT_GT(file, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("quillary-library.sqlite-wal")));
    EXPECT_EQ(LibraryStore::databaseSize(dir.path()), file);
    // Only sizes are added up and nothing opens the log, so 100 bytes of filler will do: the
    // result is the file plus 100.
    QFile wal(dir.filePath("quillary-library.sqlite-wal"));
    ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
    wal.write(QByteArray(100, 'w'));
    wal.close();
    EXPECT_EQ(LibraryStore::databaseSize(dir.path()), file + 100);
}

TEST(SharedStore, OpensOnceInTheApplicationDataFolder)
{
    LibraryStore *first = LibraryStore::shared();
    ASSERT_NE(first, nullptr);
    // Later calls return the same object, so the file is opened only once.
    EXPECT_EQ(first, LibraryStore::shared());
    EXPECT_EQ(first->databasePath(), test::testHome() + "/data/Quillary/quillary-library.sqlite");
    EXPECT_TRUE(QFile::exists(first->databasePath()));
    // Without a folder argument the size is that of the database in the application data folder.
    EXPECT_GT(LibraryStore::databaseSize(), 0);
}
