/*
 * Tests the item title field: when an edit becomes a rename, what is kept as a local draft, and
 * how the view follows. An edit writes a draft to the store and starts a pause of 0.4 s; the
 * pause, Return, lost focus or leaving the page then commits it, which emits renameStarted and
 * sends one PATCH. The pause runs on the fixture's clock and is moved by hand, while the service's
 * answer is awaited through renameFinished. When that answer accepts the title, its draft stops
 * being pending. The last two tests put an EditableItemTitleView over the same object.
 */
#include "ItemPageStripFixture.h"

#include "item/EditableItemTitle.h"
#include "item/EditableItemTitleView.h"
#include "support/StoreWorkerGate.h"

#include "app/ui/UiShots.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "api/LibraryItemDisplay.h"

#include <QSignalSpy>

namespace quillary::test {
namespace {

class EditableItemTitleTest : public ItemPanelTest {
protected:
    void SetUp() override
    {
        ItemPanelTest::SetUp();
        addItem(QStringLiteral("item-1"), QStringLiteral("Old title"));
        m_model = makeModel();
        // The item has to be on the service before this reload, because m_item is then copied out
        // of the loaded library.
        runTask(m_model->library().reload());
        m_item = itemFromModel();
    }

    // Returns a copy of the item as the library has it now, so a test can see a rename there
    // without asking the service. A missing item is recorded as a failure and an empty one
    // returned, so the caller runs on.
    LibraryItem itemFromModel() const
    {
        for (const LibraryItem &item : m_model->library().items()) {
            if (item.userItemId == QStringLiteral("item-1")) {
                return item;
            }
        }
        ADD_FAILURE() << "item-1 not listed";
        return {};
    }

    // The store is handed over as a function that reads m_storeOpen at each call, so a test can
    // take the store away by clearing the flag. appear is called here because a pending draft is
    // picked up when the field is shown.
    std::unique_ptr<EditableItemTitle> makeTitle()
    {
        EditableItemTitle::Services s{m_model.get(), [this]() { return m_storeOpen ? m_store.get() : nullptr; }, &client(), &m_clock};
        auto title = std::make_unique<EditableItemTitle>(m_item, s);
        title->appear();
        return title;
    }

    // Reads the stored draft under the key made of "title:" and the item's id. An empty result
    // means no draft at all, which differs from one that is there but no longer pending.
    std::optional<LibraryStore::LocalDraft> draft()
    {
        return m_store->readBlocking([this](Database &db) { return m_store->localDraft(db, QStringLiteral("title:item-1")); });
    }

    int titlePatches() { return countRequests("PATCH", "/api/items/item-1/title"); }

    std::unique_ptr<AppModel> m_model;
    LibraryItem m_item;
};

TEST_F(EditableItemTitleTest, aPauseRenamesOnceWithTheTrimmedTitleAndKeepsTheSpacesInTheField)
{
    auto title = makeTitle();
    ASSERT_EQ(title->title(), QStringLiteral("Old title"));
    QSignalSpy started(title.get(), &EditableItemTitle::renameStarted);
    title->setTitle(QStringLiteral("  New"));
    m_clock.advance(300);
    title->setTitle(QStringLiteral("  New name  "));
    // 600 ms have passed since the first edit but only 300 since the second. Nothing being sent
    // shows that each edit restarts the pause; the next 100 ms complete the 400.
    m_clock.advance(300);
    EXPECT_EQ(started.count(), 0) << "a pause shorter than 0.4 s sends nothing";
    m_clock.advance(100);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), QStringLiteral("New name"));
    EXPECT_EQ(title->title(), QStringLiteral("  New name  "));
    // Read before the service has answered: the library takes the new title as soon as the rename
    // starts.
    EXPECT_EQ(itemFromModel().customTitle, QStringLiteral("New name"));
    QSignalSpy finished(title.get(), &EditableItemTitle::renameFinished);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(titlePatches(), 1);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("New name"));
    // The accepted title's draft is no longer pending.
    EXPECT_TRUE(draft() && !draft()->pending);
}

TEST_F(EditableItemTitleTest, leavingThePageCommitsAtOnceAndCancelsThePause)
{
    auto title = makeTitle();
    QSignalSpy started(title.get(), &EditableItemTitle::renameStarted);
    QSignalSpy finished(title.get(), &EditableItemTitle::renameFinished);
    title->setTitle(QStringLiteral("Left early"));
    title->disappear();
    ASSERT_EQ(started.count(), 1);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(title->savePending());
    // Goes well past the 400 ms pause, so a timer left running by disappear would start a second
    // rename here.
    m_clock.advance(1000);
    EXPECT_EQ(started.count(), 1);
}

// The field loses the keyboard and the page goes right after (a page shortcut does both):
// the title goes to the service once, and its draft is left for the service's answer to settle.
TEST_F(EditableItemTitleTest, aTitleCommittedByTheLostFocusIsNotSentAgainWhenThePageGoes)
{
    auto title = makeTitle();
    QSignalSpy finished(title.get(), &EditableItemTitle::renameFinished);
    title->setTitle(QStringLiteral("Left at once"));
    title->focusLost();
    // Both calls commit, so this one has to see that focusLost has already sent the same text.
    title->disappear();
    ASSERT_TRUE(finished.wait(5000));
    m_clock.advance(1000);
    // Gives a second request, if one were sent, the chance to show up in the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(titlePatches(), 1);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Left at once"));
    EXPECT_TRUE(draft() && draft()->body == QStringLiteral("Left at once") && !draft()->pending);

    // Shown again, the field starts from the title it sent; typing the old one back renames again.
    title->appear();
    EXPECT_EQ(title->title(), QStringLiteral("Left at once"));
    // The comparison must be with the title last sent, not with the one the page opened with.
    // Otherwise "Old title" would look unchanged and the service would keep "Left at once".
    title->setTitle(QStringLiteral("Old title"));
    title->focusLost();
    // wait returns on the next emission, so the rename already recorded by this spy does not
    // satisfy it.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(titlePatches(), 2);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Old title"));
}

// Edits that end with nothing to send leave no draft: none is shown on the next showing and
// none is rebuilt into a rename by the queue after a restart.
TEST_F(EditableItemTitleTest, anAbandonedEditLeavesNoDraftAndNoOperationAfterARestart)
{
    struct Case {
        const char *name;
        QStringList typed;
        bool viaReturn;
    };
    // In the first row "Old titl" leaves a draft and "Old title" has to withdraw it, all before
    // the pause ends. The other rows come down to an empty title after trimming, which is never
    // sent.
    const QList<Case> cases = {
        {"typed back within the pause", {QStringLiteral("Old titl"), QStringLiteral("Old title")}, false},
        {"emptied", {QStringLiteral("Old titl"), QString()}, false},
        {"only spaces and line breaks", {QStringLiteral("  \n ")}, false},
        {"emptied and returned", {QString()}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto title = makeTitle();
        QSignalSpy started(title.get(), &EditableItemTitle::renameStarted);
        for (const QString &text : c.typed) {
            title->setTitle(text);
        }
        if (c.viaReturn) {
            title->submit();
        }
        // Longer than the 400 ms pause, so an edit that was still waiting would have been
        // committed by now.
        m_clock.advance(500);
        EXPECT_EQ(started.count(), 0);
        // Also holds for the emptied rows: the field goes back to the old title instead of staying
        // blank.
        EXPECT_EQ(title->title(), QStringLiteral("Old title"));
        const std::optional<LibraryStore::LocalDraft> left = draft();
        EXPECT_FALSE(left && left->pending) << "left draft: " << (left ? left->body.toStdString() : "");

        // A second queue over the same store stands for the app started again. restoreDraftOps
        // builds operations from drafts, so an empty list shows that this edit left nothing behind
        // to send.
        OpQueue restarted(m_dir.filePath(QStringLiteral("queue.json")));
        restarted.setStore(m_store.get());
        runTask(restarted.restoreDraftOps());
        EXPECT_TRUE(restarted.ops().isEmpty());
        EXPECT_EQ(makeTitle()->title(), QStringLiteral("Old title"));
    }
    EXPECT_EQ(titlePatches(), 0);
}

TEST_F(EditableItemTitleTest, typingWaitsForNoStoreWorkAndTheDraftEndsAtTheLastChange)
{
    auto title = makeTitle();
    {
        // The gate keeps the store's worker busy until the block ends. A setTitle that waited for
        // the store would be held up until the gate gave up, which timedOut reports.
        StoreWorkerGate gate(*m_store);
        title->setTitle(QStringLiteral("New"));
        // This change withdraws the draft and the next one writes it again. The three have to take
        // effect in the order typed, or the removal could wipe out "Newer".
        title->setTitle(QStringLiteral("Old title"));
        title->setTitle(QStringLiteral("Newer"));
        EXPECT_FALSE(gate.timedOut());
    }
    // Reading the draft needs the store's worker too, so it comes only after the gate's block has
    // closed.
    ASSERT_TRUE(draft());
    EXPECT_EQ(draft()->body, QStringLiteral("Newer"));
    EXPECT_TRUE(draft()->pending);
    {
        // Typed back to the shown title while the worker is busy: no draft is left.
        StoreWorkerGate gate(*m_store);
        title->setTitle(QStringLiteral("Old title"));
        EXPECT_FALSE(gate.timedOut());
    }
    EXPECT_FALSE(draft());
}

TEST_F(EditableItemTitleTest, aPendingDraftIsShownAgainAndSavedAfterThePause)
{
    // Written before the title object exists, as if left over from an earlier run. The field must
    // prefer it to the item's own title.
    m_store->writeBlocking([this](Database &db) { m_store->saveLocalDraft(db, QStringLiteral("title:item-1"), QStringLiteral("Offline name")); });
    auto title = makeTitle();
    EXPECT_EQ(title->title(), QStringLiteral("Offline name"));
    QSignalSpy started(title.get(), &EditableItemTitle::renameStarted);
    QSignalSpy finished(title.get(), &EditableItemTitle::renameFinished);
    // Nothing was typed: showing the pending draft is enough to start the pause, so the text left
    // behind gets sent.
    m_clock.advance(400);
    EXPECT_EQ(started.count(), 1);
    ASSERT_TRUE(finished.wait(5000));
}

TEST_F(EditableItemTitleTest, withoutALocalStoreTheFieldShowsTheDisplayTitleAndStillSaves)
{
    // Set before makeTitle, so the object gets null for the store from the start.
    m_storeOpen = false;
    auto title = makeTitle();
    EXPECT_EQ(title->title(), QStringLiteral("Old title"));
    QSignalSpy started(title.get(), &EditableItemTitle::renameStarted);
    title->setTitle(QStringLiteral("No store"));
    QSignalSpy finished(title.get(), &EditableItemTitle::renameFinished);
    // Commits without moving the clock, so the rename counted next does not come from the pause.
    title->focusLost();
    EXPECT_EQ(started.count(), 1);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(titlePatches(), 1);
}

TEST_F(EditableItemTitleTest, theFieldShowsTheTitleAndReturnCommitsWithoutANewLine)
{
    // Built without makeTitle and its appear call: here showing and hiding the field stand for the
    // page coming and going. The title is declared before the field, so the field is destroyed
    // first and does not outlive it.
    EditableItemTitle::Services s{m_model.get(), [this]() { return m_store.get(); }, &client(), &m_clock};
    EditableItemTitle title(m_item, s);
    EditableItemTitleView field(&title);
    field.resize(640, 80);
    field.show();
    EXPECT_EQ(field.toPlainText(), QStringLiteral("Old title"));
    QSignalSpy started(&title, &EditableItemTitle::renameStarted);
    QSignalSpy finished(&title, &EditableItemTitle::renameFinished);
    // With everything selected, the inserted text replaces the old title rather than adding to it.
    field.selectAll();
    field.insertPlainText(QStringLiteral("A much longer heading that wraps across more than one line of the page"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &enter);
    EXPECT_FALSE(field.toPlainText().contains(QLatin1Char('\n')));
    ASSERT_GE(started.count(), 1);
    EXPECT_EQ(started.last().at(0).toString(), QStringLiteral("A much longer heading that wraps across more than one line of the page"));
    EXPECT_GT(field.height(), field.fontMetrics().lineSpacing() * 2) << "a wrapped title grows the field";
    saveUiShot(field.grab().toImage(), QStringLiteral("item-editable-title.png"));
    // The count so far is kept, since more than one rename may have started; only a further one
    // after hiding would be wrong.
    const int beforeHide = static_cast<int>(started.count());
    field.hide();
    EXPECT_EQ(started.count(), beforeHide) << "leaving sends nothing more: Return sent the title";
    // Each started rename must be answered before the test returns, because the title and both
    // spies are locals.
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == started.count(); }));
}

// A title longer than the field's four lines reads from its first line whenever nobody is
// editing it; while it is edited, the caret's line is in view.
TEST_F(EditableItemTitleTest, aTitleLongerThanItsLinesShowsItsStartOnceTheEditingEnds)
{
    EditableItemTitle::Services s{m_model.get(), [this]() { return m_store.get(); }, &client(), &m_clock};
    EditableItemTitle title(m_item, s);
    QSignalSpy started(&title, &EditableItemTitle::renameStarted);
    QSignalSpy finished(&title, &EditableItemTitle::renameFinished);
    // Declared after the title, so it goes first and takes its child field with it while the title
    // is still there.
    QWidget page;
    auto *field = new EditableItemTitleView(&title, &page);
    auto *elsewhere = new QLineEdit(&page);
    field->setGeometry(0, 0, 360, 80);
    elsewhere->setGeometry(0, 400, 200, 30);
    page.resize(400, 440);
    page.show();
    page.activateWindow();
    // A widget has the keyboard focus only in the active window. Without this the field would not
    // count as being edited and the hasFocus check below would prove nothing.
    QApplication::setActiveWindow(&page);
    field->setFocus();
    field->selectAll();
    field->insertPlainText(QStringLiteral("A heading that goes on and on across many lines of the page, far more than the four "
                                          "lines the field shows at a time, so that its end is out of view"));
    // Puts the caret at the very end, so the keys typed next make the field scroll down to it.
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral(" indeed"));
    ASSERT_GT(field->verticalScrollBar()->value(), 0) << "while edited, the caret's line at the end is in view";

    // Moving the focus to the other field ends the editing while the title stays visible, so the
    // scroll back to the top is not an effect of hiding.
    elsewhere->setFocus();
    ASSERT_FALSE(field->hasFocus());
    EXPECT_EQ(field->verticalScrollBar()->value(), 0) << "once the editing ended";
    field->hide();
    ASSERT_TRUE(waitUntil([&]() { return finished.count() == started.count(); }));
}

} // namespace
} // namespace quillary::test
