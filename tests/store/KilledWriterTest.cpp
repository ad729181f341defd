/*
 * Kills a helper process in the middle of a large transaction and checks that the library opens
 * with exactly the state committed before it. The log size is checked while the helper still
 * waits, since reopening the database may change that file.
 */
#include "StoreTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace quillary;

TEST(KilledWriter, ADatabaseKilledMidTransactionOpensWithTheLastCommittedState)
{
    QTemporaryDir dir;
    QProcess writer;
    writer.start(QStringLiteral(QUILLARY_KILLED_WRITER), {dir.path()});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray out;
    // Output can arrive in pieces, so it is collected until the word is complete. A timeout or an
    // early exit ends the loop, and the next check then reports the helper's error output.
    while (!out.contains("ready") && writer.waitForReadyRead(60000)) {
        out += writer.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("ready")) << writer.readAllStandardError().constData();
    // The unfinished transaction spilled its uncommitted pages into the write-ahead log.
    EXPECT_GT(QFileInfo(dir.filePath("quillary-library.sqlite-wal")).size(), 4 * 1024 * 1024);
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

    auto store = LibraryStore::open(dir.path());
    ASSERT_NE(store, nullptr);
    store->readBlocking([](Database &db) {
        Statement integrity = db.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(integrity.step());
        EXPECT_EQ(integrity.text(0), "ok");
        // With a rank of 1, FTS5 also compares the index with an external content table, and the
        // statement fails if they disagree.
        db.exec("INSERT INTO docs_fts(docs_fts, rank) VALUES ('integrity-check', 1)");

        Statement items = db.prepare("SELECT COUNT(*), SUM(fingerprint = 'fp') FROM synced_items");
        ASSERT_TRUE(items.step());
        EXPECT_EQ(items.int64(0), 50);
        // Leftovers would show here: the unfinished transaction added 3000 items, changed every
        // committed fingerprint and document body, and deleted one document.
        EXPECT_EQ(items.int64(1), 50);
        Statement docs = db.prepare("SELECT COUNT(*), SUM(body = 'committed text') FROM docs");
        ASSERT_TRUE(docs.step());
        EXPECT_EQ(docs.int64(0), 50);
        EXPECT_EQ(docs.int64(1), 50);
        Statement fts = db.prepare("SELECT COUNT(*) FROM docs_fts WHERE docs_fts MATCH 'uncommitted'");
        ASSERT_TRUE(fts.step());
        EXPECT_EQ(fts.int64(0), 0);
    });
    EXPECT_FALSE(QFile::exists(dir.filePath("quillary-library.sqlite-journal")));
}
