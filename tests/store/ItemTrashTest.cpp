/*
 * Checks how ItemTrash decides whether an item is shown in the Trash and when writes parked for it
 * may go out again. The fixture joins a real OpQueue and an ItemTrash both ways: the trash reaches
 * the queue through a callback, and the queue reports parked writes and resets through global
 * hooks. Restores go through a replaceable function, so the tests choose between success, a
 * conflict and a timeout.
 */
#include "store/ItemTrash.h"
#include "store/OpQueue.h"

#include "api/APIError.h"
#include "api/TransportError.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillary;

namespace {

QCoro::Task<void> restoreOk(QString)
{
    co_return;
}

// The co_return is never reached, but it makes this a coroutine, so the exception travels in the
// task to whoever awaits it instead of leaving the call directly.
QCoro::Task<void> restoreConflict(QString)
{
    throw APIError::restoreConflict("This item can't be restored.");
    co_return;
}

QCoro::Task<void> restoreOffline(QString)
{
    throw TransportError(TransportError::Code::timedOut);
    co_return;
}

class ItemTrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        queue = std::make_unique<OpQueue>(dir.filePath("ops.json"));
        OpQueue *q = queue.get();
        trash = std::make_unique<ItemTrash>([q]() -> OpQueue & { return *q; });
        ItemTrash *t = trash.get();
        // The hooks are global and capture a raw pointer to this fixture's trash, so TearDown has
        // to clear them before the members are destroyed. The true passed here marks an item
        // because a write was parked, unlike a move made by the user on this device.
        setOpQueueTrashHooks({[t](const QString &id) { t->markTrashed(id, true); }, [t] { t->reset(); }});
    }
    void TearDown() override { setOpQueueTrashHooks({}); }

    QTemporaryDir dir;
    std::unique_ptr<OpQueue> queue;
    std::unique_ptr<ItemTrash> trash;
};

} // namespace

TEST_F(ItemTrashTest, ParkedWritesAreReleasedByARestoreOrALaterListing)
{
    queue->park(OpQueue::Kind::editNote, OpQueue::noteKey("a"), {{"noteId", "a"}, {"markdown", "x"}});
    queue->park(OpQueue::Kind::editTitle, OpQueue::titleKey("b"), {{"itemId", "b"}, {"title", "t"}});
    EXPECT_EQ(trash->parkedIds(), (QSet<QString>{"a", "b"}));
    EXPECT_TRUE(trash->isTrashed("a", std::nullopt));

    trash->setRestorer(&restoreOk);
    const auto outcome = test::runTask(trash->restore("a"));
    EXPECT_TRUE(outcome.restored);
    // The restore outweighs the deletion date that an older copy of the item still carries.
    EXPECT_FALSE(trash->isTrashed("a", QString("2026-01-01T00:00:00Z"))) << "restored here, older record";
    EXPECT_FALSE(queue->ops()[0].blocked);
    EXPECT_TRUE(queue->ops()[1].blocked);

    // "b" appears in the listing, so its mark goes and its write is unblocked. "z" was never
    // marked, and naming it leaves no trace.
    trash->reconcileTrash({"b", "z"});
    EXPECT_TRUE(trash->trashedIds().isEmpty());
    EXPECT_TRUE(trash->parkedIds().isEmpty());
    EXPECT_FALSE(queue->ops()[1].blocked);

    trash->markTrashed("a", true);
    EXPECT_TRUE(trash->isTrashed("a", std::nullopt)) << "trashed again after its restore";
    // The reset reaches the trash through the hook and clears its marks. With nothing remembered
    // about "a", the copy's own deletion date decides again, so the date that gave false after the
    // restore now gives true.
    queue->reset();
    EXPECT_TRUE(trash->trashedIds().isEmpty());
    EXPECT_TRUE(trash->isTrashed("a", QString("2026-01-01T00:00:00Z")));
}

TEST_F(ItemTrashTest, RefusedRestoresKeepTheItemInTrashWithANotice)
{
    struct Row {
        QCoro::Task<void> (*restorer)(QString);
        QString message;
    };
    const std::vector<Row> table{
        {&restoreConflict, "This item can't be restored."},
        {&restoreOffline, "Couldn't restore this item. Try again."},
    };
    // The same trash serves both rows, so the item is marked again each time and the second notice
    // has to replace the first. A conflict shows the message of its exception word for word, while
    // a timeout shows a general one.
    for (const auto &row : table) {
        trash->markTrashed("a", true);
        trash->setRestorer(row.restorer);
        const auto outcome = test::runTask(trash->restore("a"));
        EXPECT_FALSE(outcome.restored);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(trash->notice(), row.message);
        EXPECT_TRUE(trash->parkedIds().contains("a"));
    }
}

// Each item's latest move in or out of the Trash decides how a copy of it is shown, whenever
// that copy was taken: a restore ends the visit it was made from, and only that one.
TEST_F(ItemTrashTest, TheLatestMoveInOrOutOfTheTrashDecidesOverEveryCopy)
{
    const QString first = QStringLiteral("2026-01-01T00:00:00Z");
    const QString later = QStringLiteral("2026-01-02T00:00:00Z");
    trash->setRestorer(&restoreOk);
    // The two restores differ in whether a deletion date is passed. With the date, only copies up
    // to that visit count as restored; without it, copies of every date used here do.
    enum class Move { trashHere, restoreFirstVisit, restoreUnknownVisit, trashRefused };
    struct Case {
        const char *name;
        QList<Move> moves;
        // Shown in Trash: a live copy, a copy of the first visit, a copy of a later one.
        bool live, ofFirst, ofLater;
    };
    const QList<Case> cases{
        {"never moved", {}, false, true, true},
        {"restored", {Move::restoreFirstVisit}, false, false, true},
        {"restored from a visit it could not tell", {Move::restoreUnknownVisit}, false, false, false},
        {"restored, then moved to the Trash here", {Move::restoreFirstVisit, Move::trashHere}, true, true, true},
        {"moved to the Trash here, then restored", {Move::trashHere, Move::restoreFirstVisit}, false, false, true},
        {"restored, moved to the Trash, refused", {Move::restoreFirstVisit, Move::trashHere, Move::trashRefused},
         false, false, true},
    };
    // The reset gives each case an empty history. In the last case the mark set by trashHere is
    // taken back and the earlier restore applies again: the copy dated January 1 is live, and the
    // one dated January 2 is in the Trash.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trash->reset();
        for (const Move move : c.moves) {
            switch (move) {
            case Move::trashHere: trash->markTrashed("a", false); break;
            case Move::restoreFirstVisit: EXPECT_TRUE(test::runTask(trash->restore("a", first)).restored); break;
            case Move::restoreUnknownVisit: EXPECT_TRUE(test::runTask(trash->restore("a")).restored); break;
            case Move::trashRefused: trash->unmarkTrashed("a"); break;
            }
        }
        EXPECT_EQ(trash->isTrashed("a", std::nullopt), c.live);
        EXPECT_EQ(trash->isTrashed("a", first), c.ofFirst);
        EXPECT_EQ(trash->isTrashed("a", later), c.ofLater);
    }
    // A refused move leaves a write parked by the service's word marked.
    trash->reset();
    trash->markTrashed("b", true);
    trash->unmarkTrashed("b");
    EXPECT_TRUE(trash->isTrashed("b", std::nullopt));
}
