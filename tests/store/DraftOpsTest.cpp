#include "store/Database.h"
#include "store/OpQueue.h"
#include "store/Statement.h"

#include "StoreTestSupport.h"

using namespace quillary;

namespace {

class DraftOpsTest : public test::StoreTest {
protected:
    void SetUp() override
    {
        test::StoreTest::SetUp();
        queue = std::make_unique<OpQueue>(folder() + "/ops.json");
        queue->setStore(&store());
    }
    void draft(const QString &id, const QString &body)
    {
        write([this, id, body](Database &db) { store().saveLocalDraft(db, id, body); });
    }
    void doc(const QString &id, const QString &itemId, const QString &kind)
    {
        write([id, itemId, kind](Database &db) {
            db.prepareUncached("INSERT INTO docs (id, itemId, kind, body) VALUES (?, ?, ?, '')").bindAll(id, itemId, kind).run();
        });
    }
    QStringList keys() const
    {
        QStringList result;
        for (const auto &op : queue->ops()) {
            result << OpQueue::Op::kindName(op.kind) + " " + op.key.value_or("") + " " + op.payload.value("title")
                    + op.payload.value("markdown") + op.payload.value("itemId");
        }
        result.sort();
        return result;
    }

    std::unique_ptr<OpQueue> queue;
};

} // namespace

TEST_F(DraftOpsTest, PendingDraftsWithoutAnOperationAreQueuedOnce)
{
    draft("title:a", "  Plans ");
    draft("title:blank", "   ");
    draft("n:source", "");
    draft("queued:source", "differs");
    draft("d", "doc text");
    draft("src", "source kind");
    draft("orphan", "no docs row");
    draft("child", "child text");
    doc("d", "item", "summary");
    doc("src", "item", "source");
    doc("child", "item", "note");
    queue->enqueue(OpQueue::Kind::editNote, OpQueue::noteKey("queued"), {{"noteId", "queued"}, {"markdown", "old"}});
    queue->enqueue(OpQueue::Kind::createItemNote, OpQueue::createItemNoteKey("child"), {{"itemId", "item"}, {"clientId", "child"}});

    test::runTask(queue->restoreDraftOps());
    const QStringList once = keys();
    EXPECT_EQ(once, (QStringList{"createItemNote createItemNote:child item", "editNote note:n ", "editNote note:queued old",
                                 "editOutput output:d doc textitem", "editTitle title:a   Plans a"}));
    test::runTask(queue->restoreDraftOps());
    EXPECT_EQ(keys(), once);
}
