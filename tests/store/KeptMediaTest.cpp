/*
 * Checks what the store records about kept items and their media, and what happens to the files
 * themselves. The fixture fixes the store's clock and offers short ways to keep an item, write a
 * file or insert a synced row directly. The tests then follow an item from being kept, through the
 * choice of what still needs media, to its purge. The last one works on real files in the kept
 * media folder.
 */
#include "StoreTestSupport.h"

#include <QFile>

using namespace quillary;
using quillary::test::item;
using quillary::test::StoreTest;

namespace {

class KeptMediaTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The 250 milliseconds are there to be dropped: stored times are expected to end in whole
        // seconds, as in 09:30:00Z.
        store().setNowForTesting([] { return QDateTime(QDate(2026, 5, 1), QTime(9, 30, 0, 250), Qt::UTC); });
    }
    void keep(const LibraryItem &i, std::optional<QString> folderId = std::nullopt)
    {
        write([=, this](Database &db) { store().keepItem(db, i, folderId); });
    }
    // EXPECT is used because ASSERT cannot return from a function with a result. The file is
    // flushed and closed when f goes out of scope, so callers can move or read it at once.
    QString writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Writes the row directly, without keepItem, so the item is synced but has no kept record.
    void insertSynced(const LibraryItem &i)
    {
        write([=](Database &db) {
            db.prepare("INSERT INTO synced_items (id, payload) VALUES (?, ?)")
                .bindAll(i.userItemId, LibraryStore::encodeItem(i))
                .run();
        });
    }
};

} // namespace

TEST_F(KeptMediaTest, KeepingTwiceKeepsTheFirstRecordAndPositionsCountUp)
{
    keep(item("a"), QString("folder-1"));
    // Moving the clock makes a rewritten keptAt visible: a second keep that replaced the record
    // would show 2027 and folder-2.
    store().setNowForTesting([] { return QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC); });
    keep(item("a", {{"title", "changed"}}), QString("folder-2"));
    keep(item("b"));

    EXPECT_EQ(scalar("SELECT keptAt || '|' || viaFolder FROM kept WHERE itemId = 'a'"), "2026-05-01T09:30:00Z|folder-1");
    EXPECT_EQ(scalar("SELECT viaFolder FROM kept WHERE itemId = 'b'"), QVariant());
    // Keeping "a" again uses up no position, so "b" gets 2 and not 3.
    EXPECT_EQ(scalar("SELECT group_concat(id || ':' || position || ':' || isLocal, ' ') FROM library_rows"), "a:1:0 b:2:0");
    EXPECT_EQ(read([](Database &db) {
                  Statement st = db.prepare("SELECT payload FROM library_rows WHERE id = 'a'");
                  st.step();
                  return LibraryStore::decodeItem(st.blob(0))->title;
              }),
              "Title a");

    // A local row of the item is left as it is.
    test::runTask(store().saveLocalRow(item("n")));
    // The item still gets its kept record, which makes three, but its library row stays local at
    // position -1.
    keep(item("n"));
    EXPECT_EQ(scalar("SELECT position || ':' || isLocal FROM library_rows WHERE id = 'n'"), "-1:1");
    EXPECT_EQ(count("kept"), 3);
}

TEST_F(KeptMediaTest, ItemsNeedingMediaSkipOptOutsKeptMediaNonMediaTrashAndPendingUploads)
{
    insertSynced(item("needs", {{"mediaKind", "audio"}}));
    insertSynced(item("downloading", {{"mediaKind", "video"}}));
    insertSynced(item("optout", {{"mediaKind", "audio"}}));
    insertSynced(item("hasfile", {{"mediaKind", "audio"}}));
    insertSynced(item("text"));
    insertSynced(item("nullkind", {{"mediaKind", QJsonValue::Null}}));
    insertSynced(item("trash", {{"mediaKind", "audio"}, {"deletedAt", "2026-01-01T00:00:00Z"}}));
    insertSynced(item("pending", {{"mediaKind", "audio"}, {"url", "urn:local:pending:abc.m4a"}}));
    write([this](Database &db) {
        // A payload that cannot be decoded must be skipped without failing the whole query.
        db.exec("INSERT INTO synced_items (id, payload) VALUES ('bad', 'garbage')");
        // Being kept does not mean the media is there: this item has a kept record but no file
        // recorded, so it must still be listed. "hasfile" has both and drops out.
        store().keepItem(db, item("downloading"), std::nullopt);
        store().keepItem(db, item("hasfile"), std::nullopt);
        store().setKeptMedia(db, "hasfile.m4a", 10, "hasfile");
        store().setMediaOptOut(db, true, "optout");
    });
    EXPECT_EQ(test::ids(test::runTask(store().itemsNeedingMedia())), (QStringList{"needs", "downloading"}));

    write([this](Database &db) { store().setMediaOptOut(db, false, "optout"); });
    // Lifting the opt-out is enough to bring the item back. The ids come in the order the rows
    // were inserted.
    EXPECT_EQ(test::ids(test::runTask(store().itemsNeedingMedia())), (QStringList{"needs", "downloading", "optout"}));
}

TEST_F(KeptMediaTest, KeptMediaRecordsAndBytes)
{
    EXPECT_EQ(read([this](Database &db) { return store().keptMediaBytes(db); }), 0);
    keep(item("a"));
    keep(item("b"));
    write([this](Database &db) {
        store().setKeptMedia(db, "a.m4a", 1000, "a");
        store().setMediaOptOut(db, true, "z");
        // Repeating an opt-out must be harmless and leave a single row.
        store().setMediaOptOut(db, true, "z");
    });
    EXPECT_EQ(read([this](Database &db) { return store().keptMediaBytes(db); }), 1000);
    EXPECT_EQ(read([this](Database &db) { return store().keptItemIdsWithMedia(db); }), QStringList{"a"});
    EXPECT_EQ(read([this](Database &db) { return store().keptMediaFile(db, "a"); }), "a.m4a");
    // "b" is kept without media, so it has no file name and is also absent from the ids above.
    EXPECT_EQ(read([this](Database &db) { return store().keptMediaFile(db, "b"); }), std::nullopt);
    EXPECT_EQ(scalar("SELECT removedAt FROM media_optouts WHERE itemId = 'z'"), "2026-05-01T09:30:00Z");
    write([this](Database &db) { store().forgetKept(db, "a"); });
    EXPECT_EQ(read([this](Database &db) { return store().keptMediaBytes(db); }), 0);
}

TEST_F(KeptMediaTest, PurgeRemovesLocalDataAndHandsBackUnsentText)
{
    test::runTask(store().saveLocalRow(item("i")));
    write([this](Database &db) {
        db.exec("INSERT INTO synced_items (id, payload) VALUES ('i', '{}')");
        db.exec("INSERT INTO docs (id, itemId, kind, body) VALUES ('i:source', 'i', 'source', 's'), ('o1', 'i', "
                "'note', 'x'), ('o2', 'i', 'note', 'y'), ('o3', 'i', 'note', 'z')");
        store().keepItem(db, item("i"), std::nullopt);
        store().setKeptMedia(db, "i.mp4", 5, "i");
        store().replaceTranscriptBlocks(db, "i", QJsonArray{QJsonObject{{"start", 1}, {"text", "t"}}});
        store().saveLocalDraft(db, "o1", "my unsent words");
        store().saveLocalDraft(db, "o2", " \n\t ");
        // saveLocalDraft runs first, and its result tells markDraftSent which saved version was
        // sent. The draft is then no longer pending, so the purge neither returns nor deletes it.
        store().markDraftSent(db, "o3", store().saveLocalDraft(db, "o3", "sent text"));
        store().saveLocalDraft(db, "title:i", "Title draft");
        store().setEditBase(db, "o1", "base", 1);
        store().setMediaOptOut(db, true, "i");
    });
    const LibraryStore::PurgeResult purged = test::runTask(store().purgeItem("i"));
    // Only "o1" gives text. "o2" is pending but holds only whitespace, so it is deleted without
    // being handed back, and the title draft is not part of the result.
    EXPECT_EQ(purged, (LibraryStore::PurgeResult{"my unsent words", "i.mp4"}));
    EXPECT_EQ(count("synced_items"), 0);
    EXPECT_EQ(count("docs"), 0);
    EXPECT_EQ(count("kept"), 0);
    EXPECT_EQ(count("transcript_blocks"), 0);
    // Left in place: the local row, the title draft, drafts that were not pending, edit bases, opt-outs.
    EXPECT_EQ(count("library_rows"), 1);
    EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM local_drafts ORDER BY id)"), "o3,title:i");
    EXPECT_EQ(count("edit_bases"), 1);
    EXPECT_EQ(count("media_optouts"), 1);
}

TEST_F(KeptMediaTest, PurgeJoinsTextsAndFailsAsAWhole)
{
    write([this](Database &db) {
        db.exec("INSERT INTO docs (id, itemId, kind, body) VALUES ('a', 'i', 'note', 'x'), ('b', 'i', 'note', 'y')");
        store().saveLocalDraft(db, "a", "first");
        store().saveLocalDraft(db, "b", "second");
    });
    // The failure strikes partway through the purge, and the counts below show that everything was
    // rolled back. It happens once, so the next call succeeds. A failed purge returns the same
    // empty result as an unknown item, so the result alone cannot tell them apart.
    store().failNthStatementForTesting(6);
    EXPECT_EQ(test::runTask(store().purgeItem("i")), LibraryStore::PurgeResult{});
    EXPECT_EQ(count("docs"), 2);
    EXPECT_EQ(count("local_drafts"), 2);

    EXPECT_EQ(test::runTask(store().purgeItem("i")).pendingText, "first\n\n---\n\nsecond");
    EXPECT_EQ(test::runTask(store().purgeItem("nothing")), LibraryStore::PurgeResult{});
}

TEST_F(KeptMediaTest, MediaFilesStayInsideTheKeptMediaFolder)
{
    const QString media = store().keptMediaFolder();
    EXPECT_EQ(media, folder() + "/QuillaryKeptMedia");
    EXPECT_TRUE(QFile::exists(media + "/CACHEDIR.TAG"));

    const QString download = writeFile(folder() + "/download.tmp", "new bytes");
    writeFile(media + "/movie.m4a", "old");
    // The move replaces the existing file, takes the download away and returns the new size, 9
    // bytes for "new bytes".
    EXPECT_EQ(store().moveIntoKeptMedia(download, "movie.m4a"), 9);
    EXPECT_FALSE(QFile::exists(download));
    QFile moved(media + "/movie.m4a");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "new bytes");

    // Names from the service or the database are one plain component, or nothing happens.
    const QString outside = writeFile(folder() + "/outside.txt", "keep me");
    const QString second = writeFile(folder() + "/second.tmp", "x");
    // These names cover a parent path, a subfolder, the two dot entries, an empty name, a
    // backslash and an embedded NUL. Each must be refused without touching the source file or the
    // one outside the folder.
    for (const QString &bad : {QString("../outside.txt"), QString("a/b"), QString(".."), QString("."), QString(""),
                               QString("a\\b"), QString("x") + QChar(u'\0')}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(store().moveIntoKeptMedia(second, bad), std::nullopt);
        EXPECT_TRUE(QFile::exists(second));
        store().removeKeptMediaFile(bad);
        EXPECT_TRUE(QFile::exists(outside));
        EXPECT_TRUE(store().keptMediaPath(bad).isEmpty());
    }
    EXPECT_EQ(store().moveIntoKeptMedia(folder() + "/missing.tmp", "m.m4a"), std::nullopt);

    store().removeKeptMediaFile("movie.m4a");
    EXPECT_FALSE(QFile::exists(media + "/movie.m4a"));
    // Removing a file that does not exist must pass quietly.
    store().removeKeptMediaFile("never-there.m4a");

    writeFile(media + "/left.m4a", "x");
    store().resetKeptMediaFolder();
    EXPECT_TRUE(QDir(media).exists());
    // Hidden entries are counted too, so the reset must leave the folder itself but nothing in it,
    // not even CACHEDIR.TAG.
    EXPECT_TRUE(QDir(media).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
