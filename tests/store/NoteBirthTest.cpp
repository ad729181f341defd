/*
 * Checks how a new note goes from a draft to a stored local row with a queued creation, and how it
 * is thrown away again. NoteBirth holds the draft until a commit writes the row and queues the
 * createNote operation; a discard removes the local data and deals with the queued operation. Each
 * test has its own store and queue and looks at both to judge the outcome.
 */
#include "store/NoteBirth.h"

#include "store/Database.h"
#include "store/OpQueue.h"

#include "StoreTestSupport.h"

#include <QTemporaryDir>

using namespace quillary;

namespace {

// The item id doubles as the content id.
LibraryItem noteRow(const QString &id)
{
    LibraryItem row;
    row.userItemId = id;
    row.contentId = id;
    row.createdAt = "2026-01-01T00:00:00Z";
    row.title = "Untitled";
    row.url = "urn:manual:note";
    row.platform = "manual";
    return row;
}

class NoteBirthTest : public test::StoreTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the folder and the store are used right below.
        test::StoreTest::SetUp();
        queue = std::make_unique<OpQueue>(folder() + "/ops.json");
        queue->setStore(&store());
        OpQueue *q = queue.get();
        LibraryStore *s = &store();
        birth = std::make_unique<NoteBirth>([q]() -> OpQueue & { return *q; }, [s] { return s; });
    }

    // Declared before birth, which reaches the queue through a raw pointer; members are destroyed
    // in reverse order, so birth goes first.
    std::unique_ptr<OpQueue> queue;
    std::unique_ptr<NoteBirth> birth;
};

} // namespace

TEST_F(NoteBirthTest, CommitWritesTheLocalRowThenQueuesTheCreation)
{
    birth->addDraft("n", {noteRow("n"), QString("f")});
    // Spaces, tabs and line breaks alone count as blank: nothing is committed and the draft stays
    // for a later try.
    EXPECT_FALSE(test::runTask(birth->commitIfNotBlank("n", " \n\t ")));
    EXPECT_TRUE(birth->hasDraft("n"));
    auto committed = test::runTask(birth->commitIfNotBlank("n", " a "));
    ASSERT_TRUE(committed);
    // Sending the creation is a task of its own inside the result. It gives false here, yet the
    // operation remains queued, as the checks below show.
    EXPECT_FALSE(test::runTask(std::move(committed->creation))) << "the queue is not in a session";
    EXPECT_FALSE(birth->hasDraft("n"));
    EXPECT_TRUE(birth->bornHere().contains("n"));
    EXPECT_EQ(queue->pendingNoteCreations().value(0).second, QString("f"));
    EXPECT_EQ(read([this](Database &db) { return store().localRowCount(db, "n"); }), 1);
    // The first commit used up the draft, so the second finds none and the queue still holds one
    // operation.
    EXPECT_FALSE(test::runTask(birth->commitNote("n"))) << "a second commit queues nothing";
    EXPECT_EQ(queue->ops().size(), 1);
}

TEST_F(NoteBirthTest, DiscardRemovesLocalDataAndQueuesAPermanentDelete)
{
    birth->addDraft("n", {noteRow("n"), std::nullopt});
    test::runTask(birth->commitNote("n"));
    // A title draft has the key "title:n", with the id at the end, and the discard has to find
    // that form too.
    write([this](Database &db) { store().saveLocalDraft(db, "title:n", "T"); });
    test::runTask(birth->discard("n"));
    EXPECT_TRUE(birth->discarded().contains("n"));
    EXPECT_FALSE(queue->hasPendingCreateNote("n"));
    // The pending creation is gone and a delete stands in its place, so the queue holds one
    // operation and not two.
    ASSERT_EQ(queue->ops().size(), 1);
    EXPECT_EQ(queue->ops()[0].kind, OpQueue::Kind::deleteItem);
    EXPECT_EQ(count("library_rows"), 0);
    EXPECT_EQ(count("local_drafts"), 0);
}

TEST_F(NoteBirthTest, LeftoversOfAnEarlierRunAreCleanedOnce)
{
    // An earlier run: "empty" never got text, "titled" has only a title draft.
    for (const QString id : {"empty", "titled"}) {
        // Builds by hand what a committed note leaves behind. As these do not go through birth,
        // they count as notes of an earlier run.
        test::runTask(store().saveLocalRow(noteRow(id)));
        queue->enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey(id), {{"noteId", id}});
    }
    write([this](Database &db) { store().saveLocalDraft(db, "title:titled", "Plans"); });
    // "now" has no text either, but it was committed in this run, so the cleaning must not touch
    // it.
    birth->addDraft("now", {noteRow("now"), std::nullopt});
    test::runTask(birth->commitNote("now"));

    // A title draft alone is enough to count as content, even without any text.
    EXPECT_TRUE(test::runTask(birth->hasContent("titled")));
    EXPECT_FALSE(test::runTask(birth->hasContent("empty")));
    EXPECT_EQ(test::runTask(birth->discardLeftovers()), QStringList{"empty"});
    // A second call finds nothing more to clean.
    EXPECT_TRUE(test::runTask(birth->discardLeftovers()).isEmpty());
    EXPECT_FALSE(queue->hasPendingCreateNote("empty"));
    EXPECT_TRUE(queue->hasPendingCreateNote("now"));
    EXPECT_TRUE(queue->hasPendingCreateNote("titled"));
    // Missing text counts as blank, just like white space.
    EXPECT_TRUE(isBlankText(std::nullopt));
}

TEST_F(NoteBirthTest, ANoteWhoseTextCannotBeReadIsNoLeftover)
{
    test::runTask(store().saveLocalRow(noteRow("unread")));
    queue->enqueue(OpQueue::Kind::createNote, OpQueue::createNoteKey("unread"), {{"noteId", "unread"}});
    write([this](Database &db) { store().saveLocalDraft(db, "unread:source", "Kept thoughts"); });
    // The read of its text draft fails: the note may hold text, so it stays.
    store().failNthStatementForTesting(1);
    // The failed read is treated as possible content and does not surface as an error: the list is
    // simply empty.
    EXPECT_EQ(test::runTask(birth->discardLeftovers()), QStringList{});
    EXPECT_TRUE(queue->hasPendingCreateNote("unread"));
    EXPECT_EQ(count("library_rows"), 1);
    EXPECT_EQ(count("local_drafts"), 1);
}

// Before a save, the first real text of a draft commits the note, and blank text holds the save
// back. For a note that is no draft here even a blank text is sent, since it may clear existing
// text.
TEST_F(NoteBirthTest, ASaveIsSentUnlessItsNoteIsABlankDraftOrThrownAway)
{
    struct Case {
        const char *name;
        bool draft;
        bool discarded;
        const char *text;
        bool send;
        bool born;
    };
    const std::vector<Case> cases{
        {"a draft's first text", true, false, "a", true, true},
        {"a draft's blank text", true, false, " \n\t ", false, false},
        {"a note not made here", false, false, "a", true, false},
        {"a blank text of a note not made here", false, false, " ", true, false},
        {"a note thrown away", false, true, "a", false, false},
    };
    // All cases share one queue and one birth object, so each gets an id of its own, from "n1" to
    // "n5".
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QString("n%1").arg(++n);
        // A note must be a draft before it can be thrown away, so the discarded case adds one
        // first.
        if (c.draft || c.discarded) {
            birth->addDraft(id, {noteRow(id), std::nullopt});
        }
        if (c.discarded) {
            birth->discardDraft(id);
        }
        NoteBirth::SaveTurn turn = test::runTask(birth->beforeSave(id, c.text));
        EXPECT_EQ(turn.send, c.send) << c.name;
        EXPECT_EQ(turn.born.has_value(), c.born) << c.name;
        // A draft is left only in the blank-text case: a commit takes it away, and so does a
        // discard.
        EXPECT_EQ(birth->hasDraft(id), c.draft && !c.born) << c.name;
        EXPECT_EQ(queue->hasPendingCreateNote(id), c.born) << c.name;
    }
}
