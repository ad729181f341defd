/*
 * Checks how the store treats item rows in library_rows and synced_items: saving, decoding,
 * ordered and limited reads, patching and removal. Helpers plant rows with plain SQL, including
 * payloads that cannot be decoded, then the store's own calls run and their lists or the tables
 * are compared. Each write and task finishes before the next step, so a test reads as a sequence
 * of states on one database.
 */
#include "StoreTestSupport.h"

using namespace quillary;
using quillary::test::item;
using quillary::test::StoreTest;

namespace {

class LibraryRowsTest : public StoreTest {
protected:
    // Bypasses the store, so the payload need not decode and the position can be any number; the
    // section is fixed to 'items'.
    void insertRow(const QString &id, const QByteArray &payload, qint64 position, bool isLocal)
    {
        write([=](Database &db) {
            db.prepare("INSERT INTO library_rows (id, payload, section, position, isLocal) VALUES (?, ?, 'items', ?, ?)")
                .bindAll(id, payload, position, isLocal)
                .run();
        });
    }
    // Leaves the nullable fingerprint column unset, since the reads tested here depend only on id,
    // payload and stored order.
    void insertSynced(const QString &id, const QByteArray &payload)
    {
        write([=](Database &db) {
            db.prepare("INSERT INTO synced_items (id, payload) VALUES (?, ?)").bindAll(id, payload).run();
        });
    }
    // Values are taken by index, so the order of the selected columns has to match the field order
    // of Row.
    LibraryStore::Row row(const QString &id)
    {
        return read([id](Database &db) {
            Statement st = db.prepare("SELECT id, payload, section, position, isLocal FROM library_rows WHERE id = ?");
            st.bindAll(id);
            // A fatal assertion needs a function returning void, and this lambda returns a Row, so
            // the check is a non-fatal one.
            EXPECT_TRUE(st.step());
            return LibraryStore::Row{st.text(0), st.blob(1), st.text(2), st.int64(3), st.boolean(4)};
        });
    }
};

// A set deletedAt is what puts an item in Trash; the payload itself decodes normally, so reads
// must skip it for that reason alone.
const LibraryItem kTrashed = item("t", {{"deletedAt", "2026-01-02T00:00:00Z"}});

} // namespace

TEST_F(LibraryRowsTest, LocalRowReplacesAKeptRowOfTheSameItem)
{
    // Keeping an item does not make it local, so the list of local rows is still empty afterwards.
    write([this](Database &db) { store().keepItem(db, item("a"), std::nullopt); });
    EXPECT_TRUE(test::runTask(store().localRows()).isEmpty());

    test::runTask(store().saveLocalRow(item("a", {{"title", "Mine"}})));
    const LibraryStore::Row saved = row("a");
    // saveLocalRow picks the position itself: a local row is stored at -1.
    EXPECT_EQ(saved.position, -1);
    EXPECT_TRUE(saved.isLocal);
    EXPECT_EQ(saved.section, "items");
    // The id is the primary key, so one row here means the save took over the row instead of
    // failing on the duplicate.
    EXPECT_EQ(count("library_rows"), 1);
    const QList<LibraryItem> local = test::runTask(store().localRows());
    ASSERT_EQ(local.size(), 1);
    EXPECT_EQ(local.first(), item("a", {{"title", "Mine"}}));
    EXPECT_EQ(read([this](Database &db) { return store().localRowCount(db, "a"); }), 1);
}

TEST_F(LibraryRowsTest, PayloadKeepsTheItemFieldsAsGiven)
{
    // The values cover forms a round trip could lose: fractional seconds, a number with a
    // fraction, an explicit false and a URL that is no web address.
    const LibraryItem full = item("p", {{"createdAt", "2026-03-05T12:00:00.250Z"},
                                        {"durationSeconds", 61.5},
                                        {"autoTransform", false},
                                        {"url", "urn:manual:note"}});
    test::runTask(store().saveLocalRow(full));
    EXPECT_EQ(LibraryStore::decodeItem(row("p").payload), full);
    // Decoding rejects text that is not JSON, an array in place of an object, an id that is a
    // number and a missing id. The last case has a proper id and nothing else, so an id alone is
    // not enough for an item.
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("[1]"), QByteArray("{\"userItemId\":5}"),
                                  QByteArray("{}"), QByteArray("{\"userItemId\":\"x\"}")}) {
        EXPECT_EQ(LibraryStore::decodeItem(bad), std::nullopt) << bad.constData();
    }
}

TEST_F(LibraryRowsTest, SyncedItemsFollowTheGivenOrderAndPreferLibraryRows)
{
    // "a" is in both tables under different titles, "b" is only synced, "t" is in Trash and "u"
    // cannot be decoded.
    insertRow("a", LibraryStore::encodeItem(item("a", {{"title", "from row"}})), 1, false);
    insertSynced("a", LibraryStore::encodeItem(item("a", {{"title", "from sync"}})));
    insertSynced("b", LibraryStore::encodeItem(item("b")));
    insertSynced("t", LibraryStore::encodeItem(kTrashed));
    insertSynced("u", "garbage");

    const QList<LibraryItem> items = test::runTask(store().syncedItems({"b", "a", "x", "t", "u"}));
    // The result follows the requested order, "b" before "a", and not the order of insertion. The
    // unknown "x", the trashed "t" and the undecodable "u" drop out without failing the read.
    EXPECT_EQ(test::ids(items), (QStringList{"b", "a"}));
    EXPECT_EQ(items.at(1).title, "from row");
    EXPECT_TRUE(test::runTask(store().syncedItems({})).isEmpty());

    // A library row in Trash hides its synced item too: the row was read, so the synced copy is not.
    insertRow("t", LibraryStore::encodeItem(kTrashed), 2, false);
    // "t2" shows that a hidden item takes only itself out of the result, not those requested after
    // it.
    insertSynced("t2", LibraryStore::encodeItem(item("t2")));
    EXPECT_EQ(test::ids(test::runTask(store().syncedItems({"t", "t2"}))), (QStringList{"t2"}));
}

TEST_F(LibraryRowsTest, CachedLibraryRowsSkipTrashAndUndecodablePayloads)
{
    insertSynced("b", LibraryStore::encodeItem(item("b")));
    insertSynced("t", LibraryStore::encodeItem(kTrashed));
    // This payload is valid JSON but has no userItemId, so it is skipped like one that does not
    // parse.
    insertSynced("u", "{\"title\":\"no id\"}");
    insertSynced("a", LibraryStore::encodeItem(item("a")));
    // "b" was stored before "a", so this order shows that the rows come back as stored, not sorted
    // by id.
    EXPECT_EQ(test::ids(test::runTask(store().cachedLibraryRows())), (QStringList{"b", "a"}));
}

// The newest rows are those the whole list gives once sorted by its key (activity, else
// creation, as text; equal keys keep the stored order), cut to the limit, without the rows a
// reader skips.
TEST_F(LibraryRowsTest, NewestCachedRowsAreTheHeadOfTheSortedList)
{
    // Rows go in out of date order, so the expected lists can only come from sorting by the key.
    insertSynced("old", LibraryStore::encodeItem(item("old", {{"activityAt", "2026-01-01T00:00:00Z"}})));
    insertSynced("u", "garbage");
    insertSynced("new", LibraryStore::encodeItem(item("new", {{"activityAt", "2026-03-01T00:00:00Z"}})));
    // The trashed row has the latest activity of all. It must be skipped before the limit is
    // counted, or it would use up a place.
    insertSynced("t", LibraryStore::encodeItem(item("t", {{"activityAt", "2026-04-01T00:00:00Z"}, {"deletedAt", "2026-04-02T00:00:00Z"}})));
    // No activity is given here, so the creation time is the key: 1 February falls between the
    // ties of 15 February and "old" of 1 January.
    insertSynced("made", LibraryStore::encodeItem(item("made", {{"createdAt", "2026-02-01T00:00:00Z"}})));
    insertSynced("tie1", LibraryStore::encodeItem(item("tie1", {{"activityAt", "2026-02-15T00:00:00Z"}})));
    insertSynced("tie2", LibraryStore::encodeItem(item("tie2", {{"activityAt", "2026-02-15T00:00:00Z"}})));

    EXPECT_EQ(test::ids(test::runTask(store().newestCachedLibraryRows(100))),
              (QStringList{"new", "tie1", "tie2", "made", "old"}));
    // With the limit 3 the skipped "t" takes no place. Were it counted, only "new" and "tie1"
    // would be left.
    EXPECT_EQ(test::ids(test::runTask(store().newestCachedLibraryRows(3))), (QStringList{"new", "tie1", "tie2"}));
    EXPECT_TRUE(test::runTask(store().newestCachedLibraryRows(0)).isEmpty());
}

TEST_F(LibraryRowsTest, PatchChangesOnlyADecodableExistingRow)
{
    // The patch is a function that changes the decoded item in place; the same one is used for all
    // three cases.
    const auto rename = [](LibraryItem &i) { i.customTitle = "Renamed"; };
    // No row: nothing happens and nothing fails.
    write([&](Database &db) { store().patchCachedItem(db, "none", rename); });
    EXPECT_EQ(count("library_rows"), 0);

    insertRow("bad", "garbage", 7, false);
    write([&](Database &db) { store().patchCachedItem(db, "bad", rename); });
    // A payload that cannot be decoded cannot be patched either, so it stays byte for byte instead
    // of being overwritten with a new item.
    EXPECT_EQ(row("bad").payload, "garbage");

    insertRow("k", LibraryStore::encodeItem(item("k")), 3, false);
    write([&](Database &db) { store().patchCachedItem(db, "k", rename); });
    const LibraryStore::Row patched = row("k");
    EXPECT_EQ(LibraryStore::decodeItem(patched.payload)->customTitle, "Renamed");
    // Only the payload is rewritten: position 3 and the flag come through as inserted.
    EXPECT_EQ(patched.position, 3);
    EXPECT_FALSE(patched.isLocal);
}

TEST_F(LibraryRowsTest, RemoveItemDropsRowSourceDraftDocsAndBlocksButNotKeptOrSynced)
{
    test::runTask(store().saveLocalRow(item("a")));
    insertSynced("a", LibraryStore::encodeItem(item("a")));
    write([this](Database &db) {
        store().keepItem(db, item("a"), std::nullopt);
        // The source text of an item is stored as a doc with the id "a:source", the same form its
        // draft uses below.
        store().saveSourceDoc(db, "a", "body");
        store().replaceItemDocs(db, "a", {test::note("n1", std::nullopt, "note", "note", 1)});
        store().saveLocalDraft(db, "a:source", "draft");
        // This draft belongs to the note "n1" and not to the source text, so it must outlive the
        // item although the note's doc goes.
        store().saveLocalDraft(db, "n1", "other draft");
        store().replaceTranscriptBlocks(db, "a", QJsonArray{QJsonObject{{"start", 0}, {"text", "hi"}}});
        // A doc of another item shows that the delete is limited to the removed one.
        store().saveSourceDoc(db, "b", "other item");
    });
    test::runTask(store().removeItem("a"));
    EXPECT_EQ(count("library_rows"), 0);
    // group_concat joins all the ids left, so one comparison proves both what went and what
    // stayed: any further doc would add a comma and its id.
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM docs"), "b:source");
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM local_drafts"), "n1");
    EXPECT_EQ(count("transcript_blocks"), 0);
    // Removal leaves the kept mark and the synced copy alone; they are not part of what removeItem
    // clears.
    EXPECT_EQ(count("kept"), 1);
    EXPECT_EQ(count("synced_items"), 1);
}
