/*
 * Checks the busy flag and the message that TrashedItemPageActions keeps around a restore or a
 * permanent delete. The page gets a callable that starts the model's action and returns its task;
 * it is busy as soon as restore() or purge() returns, and idle once that task has ended. The tests
 * therefore keep the task in a variable, look at the page, and then run the task to its end.
 */
#include "../app/LibraryModelFixture.h"

#include "library/TrashedItemPageActions.h"

namespace quillary::test {
namespace {

class TrashedItemPageActionsTest : public LibraryModelTest {
protected:
    // The item "x" in Trash, shown in the Trash scope.
    LibraryItem trashedRow()
    {
        addRow("x", 1);
        reload();
        // With false the item goes to Trash; the purge test passes true to delete it for good. The
        // scope has to change afterwards, or first() would not look at the Trash list.
        runTask(model().actions().deleteItem(model().library().items().first(), false));
        runTask(model().library().showScope(AppModel::Scope::trash()));
        return model().library().items().first();
    }
};

TEST_F(TrashedItemPageActionsTest, RestoreIsBusyWhileItRunsAndKeepsTheRefusalText)
{
    const LibraryItem row = trashedRow();
    TrashedItemPageActions page;
    const auto restoreRow = [this, row] { return model().actions().restoreItem(row); };

    // Restores are refused while this error is set; the reset below lets the second attempt
    // through.
    m_restoreError = APIError::restoreConflict(QStringLiteral("An item with this link is already in your library."));
    QCoro::Task<void> refused = page.restore(restoreRow);
    // A QCoro task starts running when it is called, not when it is awaited, so the flag is
    // already set here.
    EXPECT_TRUE(page.busy());
    runTask(std::move(refused));
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(page.message(), "An item with this link is already in your library.");

    // What the page shows at each change: busy, then the text.
    QStringList states;
    // Connected after the refused attempt, so states holds the changes of the second one alone.
    // Had the old text been cleared late, the first entry would be "busy:" followed by the
    // refusal.
    QObject::connect(&page, &TrashedItemPageActions::changed, [&] {
        states.append(QString(page.busy() ? "busy" : "idle") + ":" + page.message().value_or("none"));
    });
    m_restoreError.reset();
    runTask(page.restore(restoreRow));
    EXPECT_EQ(states, (QStringList{"busy:none", "idle:none"})) << "a new attempt clears the old text first";
    EXPECT_EQ(m_restored, QStringList{"x"});
}

TEST_F(TrashedItemPageActionsTest, DeleteForeverIsBusyUntilTheServiceAnswered)
{
    const LibraryItem row = trashedRow();
    TrashedItemPageActions page;
    QCoro::Task<void> purging = page.purge([this, row] { return model().actions().deleteItem(row, true); });
    EXPECT_TRUE(page.busy());
    runTask(std::move(purging));
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(itemIds().isEmpty());
    EXPECT_EQ(serviceItem("x"), nullptr) << "gone from the service";
}

TEST_F(TrashedItemPageActionsTest, AnActionOutlivesItsPage)
{
    const LibraryItem row = trashedRow();
    auto page = std::make_unique<TrashedItemPageActions>();
    QCoro::Task<void> restoring = page->restore([this, row] { return model().actions().restoreItem(row); });
    // The page is destroyed while its task is still unfinished. The rest of the task must not
    // touch the page, and the restore must still reach the model.
    page.reset();
    runTask(std::move(restoring));
    EXPECT_EQ(m_restored, QStringList{"x"});
}

TEST(TrashedItemPageTexts, ExplanationFollowsAParkedChange)
{
    EXPECT_EQ(TrashedItemPageActions::explanation(true),
              "This item is in Trash. Your change is kept and will be saved if you restore it.");
    EXPECT_EQ(TrashedItemPageActions::explanation(false),
              "Restore it to make changes. Items in Trash are deleted forever after 30 days.");
}

} // namespace
} // namespace quillary::test
