/*
 * Checks two rules for local drafts. Restoring operations from pending drafts must queue one
 * operation for each draft that qualifies, and a repeat must add nothing. Draft steps posted to
 * the store under a key must collapse to the newest one without overtaking other writes. The first
 * test works through an OpQueue tied to the fixture's store, the second through the store's own
 * line of waiting work.
 */
#include "store/Database.h"
#include "store/OpQueue.h"
#include "store/Statement.h"

#include "StoreTestSupport.h"
#include "support/StoreWorkerGate.h"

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
    // The body stays empty, so any text in a restored operation can only have come from the draft.
    void doc(const QString &id, const QString &itemId, const QString &kind)
    {
        write([id, itemId, kind](Database &db) {
            db.prepareUncached("INSERT INTO docs (id, itemId, kind, body) VALUES (?, ?, ?, '')").bindAll(id, itemId, kind).run();
        });
    }
    // Flattens each operation to kind, key and payload text, where an absent field adds an empty
    // string. Sorting hides the queue order, so only the content is compared.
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
    // Eight drafts and two earlier operations end as five entries. The blank title, the draft on a
    // "source" document and the one without a docs row queue nothing, while an empty note text
    // still counts as an edit. "queued" keeps its older "old" text, and "child" stays covered by
    // its pending creation.
    EXPECT_EQ(once, (QStringList{"createItemNote createItemNote:child item", "editNote note:n ", "editNote note:queued old",
                                 "editOutput output:d doc textitem", "editTitle title:a   Plans a"}));
    test::runTask(queue->restoreDraftOps());
    EXPECT_EQ(keys(), once);
}

namespace {

class DraftQueueTest : public test::StoreTest {};

} // namespace

TEST_F(DraftQueueTest, QueuedDraftStepsCollapseToTheLatestWithoutPassingOtherWork)
{
    test::StoreWorkerGate gate(store());
    QStringList ran;
    auto step = [&ran](const QString &what) { return [&ran, what](Database &) { ran << what; }; };
    store().postDraftStep("a", step("a1"));
    store().postDraftStep("b", step("b1"));
    store().postDraftStep("a", step("a2"));
    // A write of anyone else keeps its place: a later step of "a" goes after it.
    QCoro::Task<void> other = store().write([&ran](Database &) { ran << "other"; });
    store().postDraftStep("a", step("a3"));
    store().postDraftStep("a", step("a4"));
    store().putDraft("title:x", "first");
    store().putDraft("title:x", "latest");
    gate.release();
    ASSERT_TRUE(store().finishPendingWork(std::chrono::seconds(10)));
    test::runTask(std::move(other));
    // a2 runs in the place a1 held, ahead of b1. The plain write is a barrier, so a3 may not
    // replace a2 across it; a3 and a4 collapse behind it instead.
    EXPECT_EQ(ran, (QStringList{"a2", "b1", "other", "a4"}));
    const auto draft = read([this](Database &db) { return store().localDraft(db, "title:x"); });
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->body, "latest");
    EXPECT_TRUE(draft->pending);
}
