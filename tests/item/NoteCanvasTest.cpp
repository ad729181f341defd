/*
 * Tests the note canvas in layers: plain functions that name, order and place things, then
 * NoteCanvasModel without a widget, then the whole NoteCanvas with key presses, clicks and
 * pictures. Typed text becomes a draft in the local store at once and goes to the service after a
 * pause, and the tests read it back at both ends. Two kinds of time run side by side: advance
 * moves the virtual clock that the pauses and notices follow, while waitUntil and signal spies
 * wait in real time for the service. TearDown flushes the open editor and waits for writes to end,
 * because they use the client and store that go next.
 */
#include "ItemPageStripFixture.h"

#include "app/ui/UiShots.h"
#include "item/CreatePane.h"
#include "item/CreatePaneView.h"
#include "item/EditorRail.h"
#include "item/FolderMovePanelView.h"
#include "item/ItemMetaStrip.h"
#include "item/InlineEditor.h"
#include "item/ItemDetail.h"
#include "item/NoteCanvas.h"
#include "app/ui/ItemLocationBreadcrumb.h"
#include "app/ui/PanelRowButton.h"
#include "item/TabChip.h"
#include "editor/EditorTextView.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "store/WriterID.h"
#include "support/RecordingDiagnostics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

namespace quillary::test {
namespace {

// Sets what naming and ordering look at and leaves contentMd unset; a test that needs text fills
// it in afterwards.
ItemNote canvasNote(const QString &id, std::optional<QString> title, std::optional<QString> editedAt, std::optional<QString> createdAt = {})
{
    ItemNote note;
    note.id = id;
    note.title = std::move(title);
    note.editedAt = std::move(editedAt);
    note.createdAt = std::move(createdAt);
    note.kind = QStringLiteral("note");
    return note;
}

TEST(NoteCanvasRulesTest, theMainTabIsNamedByTheFirstNonBlankLine)
{
    // In the third case the lines of spaces and tabs are skipped and the heading mark is dropped;
    // in the fourth the bold marks and the outer spaces go. Missing and empty text both fall back
    // to "Note".
    const QList<QPair<std::optional<QString>, QString>> cases = {
        {std::nullopt, QStringLiteral("Note")},
        {QString(), QStringLiteral("Note")},
        {QStringLiteral("\n \t \n# Groceries\nmilk"), QStringLiteral("Groceries")},
        {QStringLiteral("  **Bold** start  \nmore"), QStringLiteral("Bold start")},
        // The first line leaves no text: later lines are not tried.
        {QStringLiteral("![](pic.png)\nReal words"), QStringLiteral("Note")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(noteCanvasMainTabLabel(c.first), c.second) << c.first.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(NoteCanvasRulesTest, childChipsAreNewestFirstWithTheirOwnLabels)
{
    // Notes are ordered by editedAt, or by createdAt when they were never edited: c counts as 3
    // January and comes first, a and b tie on 2 January, and z has no date and goes last. The tie
    // puts a before b, against the order given here.
    const QList<ItemNote> notes = {
        canvasNote(QStringLiteral("b"), QStringLiteral("Bee"), QStringLiteral("2026-01-02T10:00:00Z")),
        canvasNote(QStringLiteral("z"), std::nullopt, std::nullopt),
        canvasNote(QStringLiteral("a"), QString(), QStringLiteral("2026-01-02T10:00:00Z")),
        canvasNote(QStringLiteral("c"), QStringLiteral("Sea"), std::nullopt, QStringLiteral("2026-01-03T10:00:00Z")),
    };
    const QList<NoteCanvasChip> chips = noteCanvasChips(QStringLiteral("Body"), notes, NoteCanvasTab::child(QStringLiteral("b")), std::nullopt, false);
    QStringList labels;
    for (const NoteCanvasChip &chip : chips) {
        labels << chip.label;
    }
    // An empty title stays an empty label, while a missing one becomes "Note". The two fixed chips
    // and the main note come before the children whatever their dates.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Create +"), QStringLiteral("New tab +"), QStringLiteral("Body"), QStringLiteral("Sea"),
                                   QString(), QStringLiteral("Bee"), QStringLiteral("Note")}));
    // Index 5 is Bee, the open child, and index 2 is the main note, which can't be deleted from
    // its chip.
    EXPECT_TRUE(chips[5].active);
    EXPECT_TRUE(chips[5].deletable);
    EXPECT_FALSE(chips[2].deletable);
    EXPECT_EQ(notes.first().id, QStringLiteral("b")) << "the list itself keeps its order";
}

TEST(NoteCanvasRulesTest, whichChipIsHighlighted)
{
    const QList<ItemNote> notes = {canvasNote(QStringLiteral("n1"), QStringLiteral("One"), QStringLiteral("2026-01-02T10:00:00Z"))};
    // One row: the open tab, the note that the unsaved tab has become if it has been saved,
    // whether the account is an agent's, and the label of the one chip expected to be active.
    struct Case {
        NoteCanvasTab tab;
        std::optional<QString> draftId;
        bool bot;
        QString active;
    };
    const QList<Case> cases = {
        {NoteCanvasTab::main(), std::nullopt, false, QStringLiteral("Body")},
        {NoteCanvasTab::createDoc(), std::nullopt, false, QStringLiteral("Create +")},
        {NoteCanvasTab::draft(), std::nullopt, false, QStringLiteral("New tab +")},
        // The unsaved tab became n1: its chip is highlighted instead of "New tab +".
        {NoteCanvasTab::draft(), QStringLiteral("n1"), false, QStringLiteral("One")},
        {NoteCanvasTab::child(QStringLiteral("n1")), std::nullopt, true, QStringLiteral("One")},
    };
    for (const Case &c : cases) {
        const QList<NoteCanvasChip> chips = noteCanvasChips(QStringLiteral("Body"), notes, c.tab, c.draftId, c.bot);
        QStringList active;
        bool create = false;
        for (const NoteCanvasChip &chip : chips) {
            if (chip.active) {
                active << chip.label;
            }
            // Told by the chip's action rather than its label, so new wording wouldn't hide a chip
            // that is still offered.
            create = create || chip.action == NoteCanvasChip::Action::create;
        }
        // Comparing with a list of one label fails both when no chip is active and when two are.
        EXPECT_EQ(active, QStringList{c.active});
        EXPECT_EQ(create, !c.bot) << "the agent's accounts have no Create +";
    }
}

TEST(NoteCanvasRulesTest, theFolderPanelStaysSixteenPointsInsideTheRightEdge)
{
    // The second call shows the plain rule: 300 - 80 puts the panel's left edge 220 to the left of
    // the button's right edge, and 6 below its bottom. In the first, 490 - 220 = 270 would end the
    // panel at 490, past the limit of 500 - 16 = 484, so it moves left to 264.
    EXPECT_EQ(noteCanvasFolderPanelOrigin(490, 40, 500), QPoint(264, 46));
    EXPECT_EQ(noteCanvasFolderPanelOrigin(300, 40, 900), QPoint(80, 46));
}

// Each test builds one face at a time over the same item: the bare model, the canvas widget, or
// the whole page. m_item is what they are built from, so a test changes it before it makes one.
class NoteCanvasTest : public ItemPanelTest {
protected:
    void SetUp() override
    {
        ItemPanelTest::SetUp();
        addItem(QStringLiteral("item-1"), QStringLiteral("Trip plans"));
        m_model = makeModel();
        m_item.userItemId = QStringLiteral("item-1");
        m_item.title = QStringLiteral("Trip plans");
        m_item.url = QStringLiteral("urn:manual:note");
    }

    void TearDown() override
    {
        // The open editor's final flush starts a save; every write ends before the client and
        // store it uses go.
        NoteCanvas *shown = m_canvas ? m_canvas.get() : (m_page ? m_page->findChild<NoteCanvas *>() : nullptr);
        // A canvas that is still loading, or whose load failed, may have no editor, and then there
        // is nothing to flush.
        if (shown && shown->editor()) {
            NoteCanvasSaving *saving = shown->model()->saving();
            // Read before the editor is dismantled, so it tells which tab the final flush belongs
            // to.
            const bool main = shown->model()->tab().kind == NoteCanvasTab::Kind::main;
            // The spy has to exist before dismantle(), since a flush that ends during the call
            // would otherwise be missed and the wait below would run to its timeout.
            QSignalSpy flushed(saving, &NoteCanvasSaving::mainFlushFinished);
            shown->editor()->dismantle();
            // mainFlushFinished is waited for on the main tab alone. The last saves of other tabs
            // are covered by the write-order keys below.
            if (main) {
                waitUntil([&]() { return flushed.count() > 0; });
            }
        }
        // The canvas, the page and the model go first, so that nothing on screen can start another
        // write while the remaining ones are waited for.
        m_canvas.reset();
        m_page.reset();
        m_canvasModel.reset();
        QStringList keys;
        // Both ids are used because some tests give m_item another one. When they are equal the
        // keys appear twice, which does no harm to a check that none of them is busy.
        for (const QString &id : {QStringLiteral("item-1"), m_item.userItemId}) {
            keys << OpQueue::titleKey(id) << OpQueue::noteKey(id);
        }
        // Child notes get their ids during a test, so their keys are gathered from the documents
        // the service holds now.
        for (const auto &doc : service().state().endpoints.documents) {
            keys << OpQueue::outputKey(doc.id);
        }
        // Waits until no key has a write under it. Without this, a save could still be running on
        // a store and client that the base class is about to take down.
        waitUntil([&]() {
            return std::none_of(keys.begin(), keys.end(), [this](const QString &key) { return m_writeOrder.hasTail(key); });
        });
        // Delivers what the last writes queued while the objects of the base fixture still exist.
        QCoreApplication::processEvents();
        ItemPanelTest::TearDown();
    }

    NoteCanvasServices canvasServices()
    {
        NoteCanvasServices s;
        s.canvas.model = m_model.get();
        s.canvas.api = &client();
        s.canvas.store = [this]() { return m_store.get(); };
        s.canvas.noteBirth = m_noteBirth.get();
        s.canvas.clock = &m_clock;
        s.canvas.bus = &m_bus;
        // The editor and the canvas share one clock and one bus, so a single advance moves the
        // editor's save pause together with the canvas's title pause and notices.
        s.editor.clock = &m_clock;
        s.editor.bus = &m_bus;
        s.editor.store = std::shared_ptr<EditorDocumentStore>();
        return s;
    }

    // A second call destroys the earlier model, so a reference from the first call must not be
    // used after it. The rename count goes on across models.
    NoteCanvasModel &makeCanvasModel()
    {
        m_canvasModel = std::make_unique<NoteCanvasModel>(m_item, canvasServices().canvas);
        // The lambda uses the fixture without a context object. That holds because the connection
        // ends with the model, which TearDown destroys while the fixture is still there.
        QObject::connect(m_canvasModel.get(), &NoteCanvasModel::renameFinished, [this]() { ++m_renamesDone; });
        return *m_canvasModel;
    }

    // Builds and shows a loaded canvas in place of any earlier one, so pointers to the old one's
    // widgets are dead afterwards. An empty string means a note without text; nullopt means no
    // body at all, which with loading over is a failed load.
    NoteCanvas &makeCanvas(const std::optional<QString> &body = QStringLiteral("Packing list"))
    {
        m_canvas = std::make_unique<NoteCanvas>(m_item, canvasServices());
        // This canvas has a model of its own, so the rename counter has to be connected again
        // here.
        QObject::connect(m_canvas->model(), &NoteCanvasModel::renameFinished, [this]() { ++m_renamesDone; });
        m_canvas->resize(1000, 760);
        // The second argument says whether the body is still loading; false means that loading is
        // over.
        m_canvas->setBody(body, false);
        m_canvas->show();
        QCoreApplication::processEvents();
        return *m_canvas;
    }

    void advance(qint64 ms)
    {
        // The clock goes first and wakes what was due; the event rounds then run it. Without them
        // a request due now would not have been started when the test counts requests.
        m_clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Makes the note at the service, behind the canvas's back, and returns its id once the service
    // has answered. An open canvas learns of it when it next loads its child notes.
    QString addChild(const QString &markdown)
    {
        return runTask(client().createItemNote(QStringLiteral("item-1"), markdown, std::nullopt, false));
    }

    // Counts requests for item-1 alone; a test with another item has to read the title at the
    // service instead.
    int renames() { return countRequests("PATCH", "/api/items/item-1/title"); }
    // Renames the client has finished with; a test ends none in flight.
    bool renamesDone(int n) { return waitUntil([&]() { return m_renamesDone == n; }); }

    // A blocking read. Tests call it right after typing and expect to find the text typed just
    // before, so the drafts handed over earlier must be in place by then.
    std::optional<LibraryStore::LocalDraft> localDraft(const QString &id)
    {
        return m_store->readBlocking([this, id](Database &db) { return m_store->localDraft(db, id); });
    }

    bool titleDraftPending()
    {
        const auto draft = localDraft(QStringLiteral("title:item-1"));
        // A draft that exists but is no longer pending counts as none, because the service has
        // already taken it.
        return draft && draft->pending;
    }

    // Finds a chip by its label, or returns null when there is none. Chips may be replaced when
    // the tabs change, so the tests look one up again after each step.
    TabChip *chip(const QString &label)
    {
        for (TabChip *c : m_canvas->chipWidgets()) {
            if (c->label() == label) {
                return c;
            }
        }
        return nullptr;
    }

    void shot(const QString &name)
    {
        // The inline editor takes its height after the first layout.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        saveUiShot(m_canvas->grab().toImage(), name);
    }

    std::unique_ptr<AppModel> m_model;
    LibraryItem m_item;
    std::unique_ptr<NoteCanvasModel> m_canvasModel;
    std::unique_ptr<NoteCanvas> m_canvas;
    std::unique_ptr<ItemDetail> m_page;
    int m_renamesDone = 0;
};

// --- Title ---

TEST_F(NoteCanvasTest, aTitleIsCommittedTrimmedOnePauseAfterTheLastChange)
{
    NoteCanvasModel &canvas = makeCanvasModel();
    canvas.loadTitles();
    EXPECT_EQ(canvas.title(), QStringLiteral("Trip plans"));
    // The second change at 300 ms starts the 400 ms pause anew, so the commit is due at 700 rather
    // than 400: nothing is sent at 699, and one rename goes out at 700.
    canvas.setTitle(QStringLiteral("  Trip"));
    advance(300);
    canvas.setTitle(QStringLiteral("  Trip to Oslo \t"));
    // The draft is there before the pause is over, with the text as typed; trimming happens at the
    // commit.
    EXPECT_TRUE(titleDraftPending());
    advance(399);
    EXPECT_EQ(renames(), 0);
    advance(1);
    ASSERT_TRUE(renamesDone(1));
    EXPECT_EQ(renames(), 1);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Trip to Oslo"));
    EXPECT_EQ(canvas.title(), QStringLiteral("  Trip to Oslo \t")) << "the field keeps what was typed";
    // After the commit the starting title is the trimmed one the service holds, while the field
    // keeps its spaces.
    EXPECT_EQ(canvas.initialTitle(), QStringLiteral("Trip to Oslo"));
    EXPECT_TRUE(canvas.saving()->editedThisVisit());
}

TEST_F(NoteCanvasTest, returnCommitsOnceAndMovesFocusIntoTheMainNote)
{
    NoteCanvasModel &canvas = makeCanvasModel();
    canvas.loadTitles();
    // Starts from another tab, so the later check of the main tab proves that Return moved there.
    canvas.openDraftTab();
    canvas.setTitle(QStringLiteral("Oslo"));
    QSignalSpy focus(&canvas, &NoteCanvasModel::bodyFocusRequested);
    // Commits at once, returns to the main note and asks for focus there, all before the call
    // ends. The request shows both as a signal and as a number that rises.
    canvas.submitTitle();
    EXPECT_EQ(canvas.tab(), NoteCanvasTab::main());
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(canvas.bodyFocusRequest(), 1);
    // The pause that setTitle began is still running when Return commits. It ends here and must
    // not send the same title again.
    advance(400);
    ASSERT_TRUE(renamesDone(1));
    EXPECT_EQ(renames(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(renames(), 1) << "the delayed commit found nothing left to send";
}

// An abandoned edit must leave no pending draft: the queue rebuilds pending title drafts
// into renames after a restart.
TEST_F(NoteCanvasTest, anAbandonedTitleEditLeavesNoDraftAndSendsNothing)
{
    struct Case {
        const char *name;
        QStringList typed;
    };
    // "Typed back" ends at the starting title, while the other two have nothing left after
    // trimming. In each case the commit has no new name to send, and the pending draft has to go
    // as well.
    for (const Case &c : {Case{"typed back", {QStringLiteral("Trip plansX"), QStringLiteral("Trip plans")}},
                          Case{"emptied", {QStringLiteral("Trip"), QString()}},
                          Case{"spaces only", {QStringLiteral(" \t ")}}}) {
        NoteCanvasModel &canvas = makeCanvasModel();
        canvas.loadTitles();
        for (const QString &text : c.typed) {
            canvas.setTitle(text);
        }
        advance(400);
        // Commits again by hand after the pause has done so, so both ways to a commit are shown to
        // send nothing.
        canvas.commitTitle();
        QCoreApplication::processEvents();
        EXPECT_FALSE(titleDraftPending()) << c.name;
        EXPECT_EQ(renames(), 0) << c.name;
        // Plays the part of a restart: a pending title draft left in the store would come back
        // here as an editTitle operation and rename the item later.
        runTask(m_queue->restoreDraftOps());
        for (const OpQueue::Op &op : m_queue->ops()) {
            EXPECT_NE(op.kind, OpQueue::Kind::editTitle) << c.name;
        }
        EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, std::nullopt) << c.name;
    }
}

TEST_F(NoteCanvasTest, aPendingTitleFromAnEarlierVisitIsShownAndSent)
{
    // Written straight into the store, as a visit that ended before its rename was sent would have
    // left it.
    m_store->writeBlocking([this](Database &db) { m_store->saveLocalDraft(db, QStringLiteral("title:item-1"), QStringLiteral("Offline name")); });
    NoteCanvasModel &canvas = makeCanvasModel();
    canvas.loadTitles();
    // The field shows the waiting name, while the starting title stays the one the service knows.
    // The difference between them is what makes the commit below send something.
    EXPECT_EQ(canvas.title(), QStringLiteral("Offline name"));
    EXPECT_EQ(canvas.initialTitle(), QStringLiteral("Trip plans"));
    EXPECT_FALSE(canvas.saving()->editedThisVisit()) << "loading is not an edit";
    // Leaving the title commits without a pause; the clock is not moved in this test.
    canvas.titleDisappeared();
    ASSERT_TRUE(renamesDone(1));
    EXPECT_EQ(renames(), 1);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Offline name"));
}

TEST_F(NoteCanvasTest, anUntitledNoteShowsThePlaceholderAndCanBeNamedUntitled)
{
    m_item.title.clear();
    NoteCanvasModel &canvas = makeCanvasModel();
    canvas.loadTitles();
    EXPECT_EQ(canvas.title(), QString());
    // The stored title is empty and "Untitled" is merely the placeholder, so typing that very word
    // is a change and is sent as a real name.
    canvas.setTitle(QStringLiteral("Untitled"));
    canvas.titleDisappeared();
    ASSERT_TRUE(renamesDone(1));
    EXPECT_EQ(renames(), 1);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Untitled"));
}

// A child note opens with the text typed here that the service has not taken yet, else with
// the service's text.
TEST_F(NoteCanvasTest, aChildNoteOpensWithItsPendingLocalTextElseTheServicesText)
{
    // A child's draft is stored under the note's bare id, with no suffix.
    m_store->writeBlocking([this](Database &db) { m_store->saveLocalDraft(db, QStringLiteral("kid-typed"), QStringLiteral("Typed offline")); });
    NoteCanvasModel &canvas = makeCanvasModel();
    ItemNote typed = canvasNote(QStringLiteral("kid-typed"), std::nullopt, std::nullopt);
    typed.contentMd = QStringLiteral("Service text");
    ItemNote served = canvasNote(QStringLiteral("kid-served"), std::nullopt, std::nullopt);
    served.contentMd = QStringLiteral("Service text");
    const ItemNote empty = canvasNote(QStringLiteral("kid-empty"), std::nullopt, std::nullopt);
    // The three cases in order: the pending local text wins over the service's, the service's text
    // is used when there is no draft, and with neither the editor opens empty.
    EXPECT_EQ(canvas.childInitialText(typed), QStringLiteral("Typed offline"));
    EXPECT_EQ(canvas.childInitialText(served), QStringLiteral("Service text"));
    EXPECT_EQ(canvas.childInitialText(empty), QString());
}

// --- Child notes: deletion, agent refresh ---

TEST_F(NoteCanvasTest, deletingTheOpenChildReturnsToTheMainNoteAndAnotherKeepsTheTab)
{
    const QString first = addChild(QStringLiteral("First"));
    const QString second = addChild(QStringLiteral("Second"));
    NoteCanvasModel &canvas = makeCanvasModel();
    runTask(canvas.saving()->loadChildNotes());
    ASSERT_EQ(canvas.saving()->childNotes().size(), 2);
    QSignalSpy deleted(canvas.saving(), &NoteCanvasSaving::childDeleteFinished);

    // The open tab and the note to delete differ here, so the first deletion shows that the tab
    // stays and the second, of the open note, that it changes.
    canvas.openChild(first);
    canvas.requestDelete(second);
    ASSERT_TRUE(canvas.deleteChild().has_value());
    // Cancelling takes the question away and leaves the note alone, so it has to be asked for
    // again before it can be confirmed.
    canvas.cancelDelete();
    EXPECT_FALSE(canvas.deleteChild().has_value());
    canvas.requestDelete(second);
    canvas.confirmDelete();
    // Confirming closes the question at once, before the service has answered.
    EXPECT_FALSE(canvas.deleteChild().has_value());
    ASSERT_TRUE(deleted.wait(5000));
    EXPECT_EQ(canvas.tab(), NoteCanvasTab::child(first));
    EXPECT_EQ(canvas.saving()->childNotes().size(), 1);

    canvas.requestDelete(first);
    canvas.confirmDelete();
    // The same spy serves both deletions: wait() returns on the next signal, not on one already
    // counted.
    ASSERT_TRUE(deleted.wait(5000));
    EXPECT_EQ(canvas.tab(), NoteCanvasTab::main());
    EXPECT_TRUE(canvas.saving()->childNotes().isEmpty());
}

TEST_F(NoteCanvasTest, aRefusedDeletionKeepsTheNoteListed)
{
    const QString id = addChild(QStringLiteral("Keep me"));
    NoteCanvasModel &canvas = makeCanvasModel();
    runTask(canvas.saving()->loadChildNotes());
    // The failure is tied to this note's own path, so the requests that load the list are not
    // touched.
    service().faults().failNext(QStringLiteral("DELETE"), QStringLiteral("/api/items/item-1/outputs/") + id, 500, QJsonObject{});
    QSignalSpy deleted(canvas.saving(), &NoteCanvasSaving::childDeleteFinished);
    canvas.openChild(id);
    canvas.requestDelete(id);
    canvas.confirmDelete();
    ASSERT_TRUE(deleted.wait(5000));
    // The tab has moved to the main note although the deletion failed; a refusal brings the note
    // back to the list but does not reopen it.
    EXPECT_EQ(canvas.tab(), NoteCanvasTab::main());
    ASSERT_EQ(canvas.saving()->childNotes().size(), 1);
    EXPECT_EQ(canvas.saving()->childNotes().first().id, id);
}

// Deleting the note that the unsaved tab became must not leave its editor saving into a note
// that is gone.
TEST_F(NoteCanvasTest, deletingTheNoteTheUnsavedTabBecameLeavesThatTab)
{
    NoteCanvasModel &canvas = makeCanvasModel();
    QSignalSpy saved(canvas.saving(), &NoteCanvasSaving::draftSaveFinished);
    canvas.openDraftTab();
    // Saving from the unsaved tab creates the note, while the tab itself stays the unsaved tab and
    // merely gains an id.
    canvas.saving()->draftSave(QStringLiteral("Fresh words"));
    ASSERT_TRUE(saved.wait(5000));
    ASSERT_TRUE(canvas.saving()->draftId().has_value());
    QSignalSpy deleted(canvas.saving(), &NoteCanvasSaving::childDeleteFinished);
    // The open tab is not child(id), so comparing tabs alone would not find that this note is the
    // one open. draftId has to be compared too, or the editor would stay on a deleted note.
    canvas.requestDelete(*canvas.saving()->draftId());
    canvas.confirmDelete();
    ASSERT_TRUE(deleted.wait(5000));
    EXPECT_EQ(canvas.tab(), NoteCanvasTab::main());
}

TEST_F(NoteCanvasTest, anAgentEditReachesOpenEditorsQuietlyOnlyForNotesThatChanged)
{
    const QString changed = addChild(QStringLiteral("Before"));
    const QString same = addChild(QStringLiteral("Same"));
    NoteCanvasModel &canvas = makeCanvasModel();
    runTask(canvas.saving()->loadChildNotes());
    // Changed directly in the service's state, as an agent's edit would be, so the canvas still
    // holds the text "Before" that it loaded.
    service().state().endpoints.findDocument(demoId(), changed)->markdown = QStringLiteral("After the agent");
    addChild(QStringLiteral("Brand new"));

    QList<QVariantMap> replaced;
    QObject::connect(&m_bus, &NotificationBus::posted, &canvas, [&replaced](const QString &name, const QVariantMap &info) {
        if (name == QLatin1String(Notifications::kDocumentReplacedByServer)) {
            replaced << info;
        }
    });
    QSignalSpy refreshed(canvas.saving(), &NoteCanvasSaving::agentRefreshFinished);
    // The first notice names another item and is ignored. The second carries a number, which names
    // no item at all, and so counts as possibly being about this one and starts the single
    // refresh.
    canvas.botChangedLibrary(QStringLiteral("another-item"));
    canvas.botChangedLibrary(QVariant(42));
    ASSERT_TRUE(refreshed.wait(5000));
    EXPECT_EQ(refreshed.count(), 1) << "a notice naming another item is ignored";
    // One notice for three notes: the unchanged one is not announced, nor is the new one, which no
    // open editor can be showing.
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced[0].value(QStringLiteral("docId")).toString(), changed);
    EXPECT_EQ(replaced[0].value(QStringLiteral("markdown")).toString(), QStringLiteral("After the agent"));
    EXPECT_EQ(replaced[0].value(QStringLiteral("quiet")), QVariant(true));
    EXPECT_FALSE(replaced[0].contains(QStringLiteral("object")));
    // The new note is still added to the list, making three with the two loaded before.
    EXPECT_EQ(canvas.saving()->childNotes().size(), 3);
    Q_UNUSED(same);
}

// --- Settling ---

TEST_F(NoteCanvasTest, leavingSettlesTheNoteUnlessItIsStillTheOpenLibraryPage)
{
    const QString noteId = QStringLiteral("born-1");
    m_item.userItemId = noteId;
    const auto born = [this, noteId]() {
        m_noteBirth->addDraft(noteId, NoteBirth::Draft{manualNote(noteId, std::nullopt), std::nullopt});
    };
    born();
    // Puts the library on screen with this note selected, which is the one state in which leaving
    // must not settle it.
    m_model->navigation().navigate(AppModel::Destination::library);
    m_model->library().setSelectedId(noteId);
    {
        NoteCanvasModel &canvas = makeCanvasModel();
        canvas.setBody(QString(), false);
        // The canvas goes away while its note is still the library's open page, as when the view
        // is rebuilt. Dropping the blank draft now would take the note from under the user.
        canvas.disappear();
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_noteBirth->hasDraft(noteId)) << "the same note is still on screen";
        // With another item selected the same call does settle the note, and since its text is
        // blank it is discarded rather than saved.
        m_model->library().setSelectedId(QStringLiteral("item-1"));
        canvas.disappear();
        ASSERT_TRUE(waitUntil([&]() { return !m_noteBirth->hasDraft(noteId); })) << "a blank note is let go";
    }
    // A new id, because the first note has been let go by now.
    const QString replacedId = QStringLiteral("born-2");
    m_item.userItemId = replacedId;
    m_noteBirth->addDraft(replacedId, NoteBirth::Draft{manualNote(replacedId, std::nullopt), std::nullopt});
    NoteCanvasModel &canvas = makeCanvasModel();
    canvas.setBody(QString(), false);
    canvas.saving()->mainServerReplaced(SyncRefusal::combined());
    canvas.applicationWillTerminate();
    // U+FFFC is not blank: the note is kept, committed as it is.
    ASSERT_TRUE(waitUntil([&]() { return m_noteBirth->bornHere().contains(replacedId); }));
    EXPECT_FALSE(m_noteBirth->discarded().contains(replacedId));
}

// --- The widget ---

// The account's agent, as the service reports it, decides the Create chip; a change of the
// account redraws the chips at once.
TEST_F(NoteCanvasTest, theCreateChipFollowsTheAccountsAgent)
{
    NoteCanvasModel &canvas = makeCanvasModel();
    QSignalSpy changed(&canvas, &NoteCanvasModel::chipsChanged);
    // Asks the model for a new list of chips each time, so it sees the account as it is at that
    // moment.
    const auto offersCreate = [&] {
        const QList<NoteCanvasChip> chips = canvas.chips();
        return std::any_of(chips.begin(), chips.end(), [](const NoteCanvasChip &chip) { return chip.action == NoteCanvasChip::Action::create; });
    };
    // Off, on, then off again, so the chip is seen both to go and to come back.
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        changed.clear();
        service().state().agents.set(demoId(), on);
        // The account is fetched from the service, so the agent's state takes the way it takes in
        // the program. No events run before the checks, so the chips must follow within this call.
        m_model->session().setAccount(runTask(client().fetchUsage(false)));
        EXPECT_EQ(offersCreate(), !on);
        EXPECT_FALSE(changed.isEmpty());
    }
}

// Adds what tests of the real widget need: the text view of whichever tab is open, and an active
// window for the keyboard.
class NoteCanvasWidgetTest : public NoteCanvasTest {
protected:
    // Null while no editor is open. Changing tabs replaces the editor, so the tests call this
    // again after a switch instead of keeping the pointer.
    EditorTextView *textView() { return m_canvas->editor() ? m_canvas->editor()->editor()->textView() : nullptr; }

    void focusWindow()
    {
        m_canvas->activateWindow();
        // A platform may decline or delay activateWindow(). Without an active window no widget has
        // the focus, and the focus checks would fail for that reason alone.
        QApplication::setActiveWindow(m_canvas.get());
        QCoreApplication::processEvents();
    }
};

TEST_F(NoteCanvasWidgetTest, theFaceFollowsTheBody)
{
    // Built by hand, because makeCanvas gives the body before the canvas is shown and would skip
    // the loading and failed faces.
    m_canvas = std::make_unique<NoteCanvas>(m_item, canvasServices());
    m_canvas->resize(900, 600);
    m_canvas->setBody(std::nullopt, true);
    m_canvas->show();
    EXPECT_TRUE(m_canvas->progress()->isVisible());
    shot(QStringLiteral("note-canvas-loading.png"));
    // Still no body, but loading is over: the two together are what the canvas takes for a failed
    // load.
    m_canvas->setBody(std::nullopt, false);
    EXPECT_TRUE(m_canvas->failedLabel()->isVisible());
    EXPECT_EQ(m_canvas->failedLabel()->text(), QStringLiteral("Couldn't load this note."));
    shot(QStringLiteral("note-canvas-failed.png"));
    m_canvas->setBody(QStringLiteral("Body"), false);
    ASSERT_NE(m_canvas->surface(), nullptr);
    EXPECT_TRUE(m_canvas->surface()->isVisible());
    ASSERT_NE(textView(), nullptr);
    EXPECT_EQ(textView()->toPlainText(), QStringLiteral("Body"));
}

TEST_F(NoteCanvasWidgetTest, typingATitleAndReturnRenamesAndMovesIntoTheBody)
{
    makeCanvas();
    focusWindow();
    QLineEdit *title = m_canvas->titleField();
    EXPECT_EQ(title->text(), QStringLiteral("Trip plans"));
    EXPECT_EQ(title->placeholderText(), QStringLiteral("Untitled"));
    title->setFocus();
    // With everything selected, the typed word replaces the old title instead of being added to
    // it.
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Oslo"));
    EXPECT_EQ(m_canvas->model()->title(), QStringLiteral("Oslo"));
    // Return commits right away; the clock is not moved here, so the rename below can't come from
    // the pause.
    QTest::keyClick(title, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_NE(textView(), nullptr);
    EXPECT_TRUE(textView()->hasFocus());
    ASSERT_TRUE(renamesDone(1));
    EXPECT_EQ(renames(), 1);
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Oslo"));
}

// How far the title field's text is scrolled to the left: about 0 when its first letters are at
// the field's left edge. The field works its scroll out as it paints.
int titleScrolledBy(QLineEdit *field)
{
    // The picture is thrown away; it is taken so that the field paints and updates its scroll.
    field->grab();
    // Where the caret would stand if nothing were scrolled: the left edge plus the width of the
    // text before it. Taking off where the caret really stands leaves the scroll. With 2000 px of
    // text before a caret drawn at 900, the text has moved about 1100 px to the left. Small
    // margins that aren't counted leave a few pixels of error, which callers must allow for.
    const int caretUnscrolled = field->contentsRect().left() + field->textMargins().left() +
                                QFontMetrics(field->font()).horizontalAdvance(field->text().left(field->cursorPosition()));
    return caretUnscrolled - field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
}

// How a field's drawn line ends: the height of the ink in its last few columns (an ellipsis's
// dots are far lower than a letter), and the column where the ink ends; -1 when nothing is drawn.
struct TitleLineEnd {
    int inkHeight = 0;
    int right = -1;
};

TitleLineEnd titleLineEnd(QLineEdit *field)
{
    const QImage picture = field->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Counts light, mostly opaque pixels as ink, so it measures a heading drawn in light letters
    // on a dark ground.
    const auto ink = [&](int x, int y) {
        const QRgb pixel = picture.pixel(x, y);
        return qAlpha(pixel) > 128 && qGray(pixel) > 128;
    };
    TitleLineEnd end;
    // Looks from the right edge inwards; the first column with ink sets end.right, which also ends
    // the outer loop.
    for (int x = picture.width() - 1; x >= 0 && end.right < 0; --x) {
        for (int y = 0; y < picture.height(); ++y) {
            if (ink(x, y)) {
                end.right = x;
                break;
            }
        }
    }
    int top = picture.height();
    int bottom = -1;
    // Measures the last seven columns, from end.right - 6 to end.right, kept from going below 0.
    // When nothing is drawn the loop doesn't run and the height comes out negative, so right has
    // to be looked at first.
    for (int x = std::max(0, end.right - 6); end.right >= 0 && x <= end.right; ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            if (ink(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // The distance between the highest and lowest rows with ink: a line one pixel high gives 0.
    end.inkHeight = bottom - top;
    return end;
}

// A title longer than its field reads from its start whenever nobody is editing it: as loaded,
// as its note's first line names it, and once the editing ends; while it is edited, the caret
// is in view.
TEST_F(NoteCanvasWidgetTest, aLongTitleShowsItsStartUnlessItIsBeingEdited)
{
    constexpr int kNear = 24;
    const QString start = QStringLiteral("Notes from the long weekend walk along the northern coast");

    // Named by its note's first line while nobody edits it.
    runTask(m_model->library().reload());
    m_item.title = QString();
    makeCanvas(QString());
    QLineEdit *title = m_canvas->titleField();
    // Without a line break the whole text is one first line, so the title becomes both halves
    // together.
    m_model->library().applyNoteTextToRows(QStringLiteral("item-1"), start + start);
    ASSERT_EQ(title->text(), start + start);
    // A precondition: a title that fitted its field would show its start whatever the field did.
    ASSERT_GT(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width() * 2) << "longer than its field";
    // The absolute value is taken because uncounted margins can make the result slightly negative.
    EXPECT_LT(std::abs(titleScrolledBy(title)), kNear) << "as its note's first line named it";

    m_item.title = start + QStringLiteral(" with every village, harbour and lighthouse on the way");
    makeCanvas();
    focusWindow();
    // The second makeCanvas destroyed the first canvas, so the field has to be fetched again.
    title = m_canvas->titleField();
    EXPECT_LT(std::abs(titleScrolledBy(title)), kNear) << "as loaded";

    title->setFocus();
    QTest::keyClick(title, Qt::Key_End);
    QTest::keyClicks(title, QStringLiteral(" and back"));
    // The caret is at the end of a text much longer than the field, so the start has to be
    // scrolled well out of sight.
    EXPECT_GT(titleScrolledBy(title), title->width() / 2) << "while edited, the caret at its end is in view";

    // The editing ends as the body takes the keyboard: the line shows the title's start again,
    // up to an ellipsis, not its end.
    textView()->setFocus();
    // Shows that the body really took the keyboard; if the title still had it, the check of the
    // ellipsis would not be about a finished edit.
    ASSERT_FALSE(title->hasFocus());
    EXPECT_TRUE(title->text().endsWith(QStringLiteral(" and back")));
    // The line's end is judged by its ink here: the last letters of "back" would stand taller than
    // half the height of an x, an ellipsis's dots do not.
    EXPECT_LT(titleLineEnd(title).inkHeight, QFontMetrics(title->font()).xHeight() / 2) << "once the editing ended";
}

// A heading that is one word longer than its line, while nobody edits it, ends in an ellipsis
// inside the field rather than in a letter cut at its right edge: the ink of its last columns
// is the ellipsis's dots, far lower than a capital.
TEST_F(NoteCanvasWidgetTest, aHeadingOfOneLongWordEndsInAnEllipsisNotACutLetter)
{
    // One word without a space, so there is no gap near the edge at which the line could happen to
    // end neatly.
    m_item.title = QString(90, QLatin1Char('M'));
    makeCanvas();
    QLineEdit *title = m_canvas->titleField();
    ASSERT_EQ(title->text(), m_item.title);
    ASSERT_FALSE(title->hasFocus());
    // A precondition: without it there would be nothing to shorten, and no ellipsis to look for.
    ASSERT_GT(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width()) << "longer than its line";

    const TitleLineEnd end = titleLineEnd(title);
    // Checked before the height, which means nothing when no ink was found.
    ASSERT_GE(end.right, 0) << "the heading is drawn";
    const int capital = QFontMetrics(title->font()).capHeight();
    EXPECT_LT(end.inkHeight, capital / 2) << "ink " << end.inkHeight << " px tall at the line's end; a capital is " << capital;
    EXPECT_LT(end.right, title->width() - 2) << "the line ends inside the field";
    shot(QStringLiteral("note-canvas-long-word-heading.png"));
}

// The note's page scrolls to the caret: Ctrl+End in a long note shows its last line.
TEST_F(NoteCanvasWidgetTest, ctrlEndInALongNoteScrollsThePageToTheCaret)
{
    QString body = QStringLiteral("Packing list");
    for (int i = 1; i < 120; ++i) {
        // The empty line between them makes each line a paragraph of its own, so the note grows
        // far taller than the canvas.
        body += QStringLiteral("\n\nLine %1 of a long packing list").arg(i);
    }
    makeCanvas(body);
    focusWindow();
    textView()->setFocus();
    // The editor reaches its full height over several layouts. More than 2000 against a canvas 760
    // high means the end can't be in view unless the page scrolls.
    ASSERT_TRUE(waitUntil([&]() { return m_canvas->editor()->editorHeight() > 2000; }));
    const auto caretShown = [&]() {
        const QRect caret = textView()->cursorRect();
        // cursorRect() is relative to the editor's viewport. Mapped to the canvas it tells whether
        // the caret is really on screen, and the whole rectangle has to fit.
        const QRect inCanvas(textView()->viewport()->mapTo(m_canvas.get(), caret.topLeft()), caret.size());
        return m_canvas->rect().contains(inCanvas);
    };
    QTest::keyClick(textView(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil(caretShown, 2000));
    shot(QStringLiteral("note-canvas-long-note-after-ctrl-end.png"));
}

TEST_F(NoteCanvasWidgetTest, typingInTheBodyKeepsADraftAndSavesWithTheWhisper)
{
    makeCanvas();
    focusWindow();
    textView()->setFocus();
    textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(textView(), QStringLiteral(" for Oslo"));
    // Read before the clock moves: the draft must be there at once, without waiting for the save's
    // pause.
    const auto draft = localDraft(QStringLiteral("item-1:source"));
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->body, QStringLiteral("Packing list for Oslo"));
    EXPECT_TRUE(m_canvas->model()->saving()->editedThisVisit());
    // Writing the draft shows no notice; the line stays blank until the save begins.
    EXPECT_EQ(m_canvas->noticeLabel()->text(), QStringLiteral(" "));
    advance(1000);
    EXPECT_EQ(m_canvas->noticeLabel()->text(), QStringLiteral("Saving\u2026"));
    // Unlike in the saving tests, this save has no fixed answer time, so its end is waited for in
    // real time before the clock moves on to the clearing.
    ASSERT_TRUE(waitUntil([&]() { return m_canvas->noticeLabel()->text() != QStringLiteral("Saving\u2026"); }));
    EXPECT_EQ(m_canvas->noticeLabel()->text(), QStringLiteral("Saved on this computer"));
    advance(1600);
    EXPECT_EQ(m_canvas->noticeLabel()->text(), QStringLiteral(" "));
}

// Typing waits for no disk: the title's and the body's drafts, and the saves their pauses
// start, go to the store's worker, never through a blocking call on the main thread.
TEST_F(NoteCanvasWidgetTest, typingMakesNoBlockingStoreCallOnTheMainThread)
{
    makeCanvas();
    focusWindow();
    int blockingCalls = 0;
    // Installed after the canvas is up, so calls made while it opens are not counted, just those
    // made by typing and by the saves that follow.
    m_store->setMainThreadBlockingHookForTesting([&blockingCalls]() { ++blockingCalls; });
    QLineEdit *title = m_canvas->titleField();
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Oslo"));
    // Turns "Oslo" into "Osl", the title expected at the service at the end, so deleting is
    // covered as well as adding.
    QTest::keyClick(title, Qt::Key_Backspace);
    textView()->setFocus();
    textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(textView(), QStringLiteral(" for Oslo"));
    // 1000 ms covers both pauses, the title's 400 and the body's 1000, so the hook sees both saves
    // start.
    advance(1000);
    ASSERT_TRUE(waitUntil([&]() { return m_canvas->noticeLabel()->text() == QStringLiteral("Saved on this computer"); }));
    // Taken off before the draft is read below, because that read is itself a blocking call on
    // this thread.
    m_store->setMainThreadBlockingHookForTesting({});
    EXPECT_EQ(blockingCalls, 0);
    EXPECT_EQ(localDraft(QStringLiteral("item-1:source"))->body, QStringLiteral("Packing list for Oslo"));
    ASSERT_TRUE(renamesDone(1));
    EXPECT_EQ(service().state().findItem(demoId(), QStringLiteral("item-1"))->customTitle, QStringLiteral("Osl"));
}

// The first save of a new installation makes this device's writer id: the settings file that
// keeps it is written off the main thread, and the id kept is the one the save sent.
TEST_F(NoteCanvasWidgetTest, typingInAFreshInstallationWritesNoSettingsOnTheMainThread)
{
    const QString key = QStringLiteral("quillary.writerId");
    UserDefaults::shared().remove(key);
    UserDefaults::shared().sync();
    // The id has to go from memory as well as from the settings; if either copy were left, the
    // save would not have to make a new one.
    forgetWriterIDForTesting();
    makeCanvas();
    focusWindow();
    int mainThreadWrites = 0;
    // Set once the canvas is open, so that it counts the writes caused by typing and saving and
    // not those of opening.
    UserDefaults::setMainThreadWriteHookForTesting([&mainThreadWrites]() { ++mainThreadWrites; });
    textView()->setFocus();
    textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(textView(), QStringLiteral(" for Oslo"));
    advance(1000);
    // Returns the first writer id found in any document's revisions, or an empty string while no
    // save carrying one has arrived.
    const auto sentWriter = [this]() {
        for (const auto &doc : service().state().endpoints.documents) {
            for (const QString &writer : doc.revisionWriters) {
                if (!writer.isEmpty()) {
                    return writer;
                }
            }
        }
        return QString();
    };
    ASSERT_TRUE(waitUntil([&]() { return !sentWriter().isEmpty(); }));
    UserDefaults::setMainThreadWriteHookForTesting({});
    EXPECT_EQ(mainThreadWrites, 0);
    const QString writer = sentWriter();
    // The id is "mac-" followed by exactly 32 lower-case hex digits; the anchors rule out anything
    // before or after it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^mac-[0-9a-f]{32}$")).match(writer).hasMatch()) << writer.toStdString();
    // The settings file keeps each value as key=value, so the expected line can be searched for as
    // bytes.
    const QByteArray kept = (key + QLatin1Char('=') + writer).toUtf8();
    // The file is written on another thread and may come after the save, so it is opened and read
    // anew on each try.
    ASSERT_TRUE(waitUntil([&]() {
        QFile ini(AppPaths::userDefaultsFile());
        return ini.open(QIODevice::ReadOnly) && ini.readAll().contains(kept);
    }));
    EXPECT_EQ(writerID(), writer);
}

// A note opened without a title shows the one the library lists once its text is saved (its
// first line), as the list does; a title the user is typing stays.
TEST_F(NoteCanvasWidgetTest, anUntitledNotesHeadingFollowsTheTitleItsTextGivesIt)
{
    // The rows have to be loaded first, for the heading takes its new name from the row of this
    // item.
    runTask(m_model->library().reload());
    m_item.title = QString();
    makeCanvas(QString());
    QLineEdit *title = m_canvas->titleField();
    EXPECT_EQ(title->text(), QString());
    EXPECT_EQ(title->placeholderText(), QStringLiteral("Untitled"));

    m_model->library().applyNoteTextToRows(QStringLiteral("item-1"), QStringLiteral("Shopping list\n\nmilk"));
    EXPECT_EQ(title->text(), QStringLiteral("Shopping list"));
    // A heading taken from the text is not an edit. A pending draft here would turn the derived
    // name into a rename, and the title would stop following the text.
    EXPECT_FALSE(titleDraftPending());

    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Groceries"));
    // The text changes while the user's own title is not yet saved; the typed title must not be
    // overwritten.
    m_model->library().applyNoteTextToRows(QStringLiteral("item-1"), QStringLiteral("Something else"));
    EXPECT_EQ(title->text(), QStringLiteral("Groceries"));
    advance(NoteCanvasModel::kTitlePauseMs);
    ASSERT_TRUE(renamesDone(1));
    // After the rename the title is the user's own, so the first line no longer names the note,
    // even with the edit finished.
    m_model->library().applyNoteTextToRows(QStringLiteral("item-1"), QStringLiteral("Yet another line"));
    EXPECT_EQ(title->text(), QStringLiteral("Groceries"));
}

TEST_F(NoteCanvasWidgetTest, chipsSwitchBetweenTheMainNoteAndChildNotes)
{
    const QString first = addChild(QStringLiteral("First child text"));
    makeCanvas();
    // The child notes are loaded from the service after the canvas opens, so its chip appears a
    // little later than the fixed ones.
    ASSERT_TRUE(waitUntil([&]() { return chip(QStringLiteral("First child text")) != nullptr; }));
    QTest::mouseClick(chip(QStringLiteral("First child text"))->labelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_canvas->model()->tab(), NoteCanvasTab::child(first));
    // The click has replaced the editor, so the text view is fetched again and checked before use.
    ASSERT_NE(textView(), nullptr);
    EXPECT_EQ(textView()->toPlainText(), QStringLiteral("First child text"));
    EXPECT_TRUE(chip(QStringLiteral("First child text"))->isActive());
    QTest::mouseClick(chip(QStringLiteral("Packing list"))->labelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(textView()->toPlainText(), QStringLiteral("Packing list"));
}

// A child note typed into, then the page left and the account signed out at once, with the
// service slow to answer writes: the sign-out waits for the note's final save, which reaches the
// service under the session it was made in, and nothing reports a failure.
TEST_F(NoteCanvasWidgetTest, aChildNotesFinalSaveGoesOutBeforeTheSignOutEndsTheSession)
{
    const QString child = addChild(QStringLiteral("First child text"));
    // Signs the account in properly, so that there is a session for the sign-out to end.
    runTask(m_model->sessionFlow().bootstrap());
    ASSERT_EQ(m_model->session().phase(), AppModel::Phase::signedIn);
    makeCanvas();
    focusWindow();
    ASSERT_TRUE(waitUntil([&]() { return chip(QStringLiteral("First child text")) != nullptr; }));
    QTest::mouseClick(chip(QStringLiteral("First child text"))->labelButton(), Qt::LeftButton);
    ASSERT_NE(textView(), nullptr);
    textView()->setFocus();
    textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(textView(), QStringLiteral(" and the last words"));
    // Each PATCH takes 400 ms from here on, long enough for a sign-out that didn't wait to end the
    // session before the save was answered.
    service().faults().delay(QStringLiteral("PATCH"), QStringLiteral("/api/items/"), 400, dev::FaultInjector::Always,
                             dev::FaultInjector::PathMatch::Prefix);
    const auto diagnostics = test::RecordingDiagnostics::startRecording();
    const auto atService = [&]() {
        for (const auto &doc : service().state().endpoints.documents) {
            if (doc.id == child) {
                return doc.markdown;
            }
        }
        return QString();
    };
    // Leaves the page as the program does. The final save starts from here and not from the pause,
    // since the clock is never moved.
    m_canvas->finish();
    m_model->sessionFlow().signOut();
    EXPECT_EQ(m_model->session().phase(), AppModel::Phase::signedIn) << "the sign-out waits for the save";
    ASSERT_TRUE(waitUntil([&]() { return m_model->session().phase() == AppModel::Phase::signedOut; }, 10000));
    // Read as soon as the phase changes, with no further waiting: the text must have arrived
    // before the session ended, not some time after.
    EXPECT_EQ(atService(), QStringLiteral("First child text and the last words")) << "at the service as the session ended";
    m_canvas.reset();
    // Waits until nothing is being written for this note, so that a failure reported late would
    // still be among the recorded names.
    ASSERT_TRUE(waitUntil([&]() { return !m_writeOrder.hasTail(OpQueue::outputKey(child)); }));
    service().faults().clear();
    const QStringList reported = diagnostics->names();
    test::RecordingDiagnostics::stopRecording();
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char(' ')).toStdString();
}

// The main tab is named by the note's first line as the user writes it, not as it was opened;
// typing that leaves the first line alone keeps the chip it has.
TEST_F(NoteCanvasWidgetTest, theMainTabFollowsTheFirstLineAsItIsTyped)
{
    makeCanvas();
    focusWindow();
    // The chip starts with the name the note was opened with, so the change below is the work of
    // typing.
    ASSERT_NE(chip(QStringLiteral("Packing list")), nullptr);
    textView()->setFocus();
    textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(textView(), QStringLiteral(" for Oslo"));
    ASSERT_TRUE(waitUntil([&]() { return chip(QStringLiteral("Packing list for Oslo")) != nullptr; }));
    EXPECT_EQ(chip(QStringLiteral("Packing list")), nullptr);
    EXPECT_TRUE(chip(QStringLiteral("Packing list for Oslo"))->isActive());
    EXPECT_TRUE(textView()->hasFocus()) << "the chips change under the editor, the keyboard stays in it";
    // Kept as a pointer on purpose, for the comparison at the end.
    TabChip *kept = chip(QStringLiteral("Packing list for Oslo"));
    // The new words go on a second line, which has no part in the tab's name.
    QTest::keyClick(textView(), Qt::Key_Return);
    QTest::keyClicks(textView(), QStringLiteral("Socks"));
    // Once the canvas has the typed text the chips would have followed it.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QString> &body = m_canvas->model()->saving()->liveBody();
        return body && body->contains(QStringLiteral("Socks"));
    }));
    // Compares the widgets, not the labels: chips built anew under the same name would fail here.
    // It runs after the canvas has the new text, so a rebuild would have happened by now.
    EXPECT_EQ(chip(QStringLiteral("Packing list for Oslo")), kept);
}

TEST_F(NoteCanvasWidgetTest, aNewTabBecomesANoteOnItsFirstWordsAndAnotherNewTabStartsEmpty)
{
    makeCanvas();
    focusWindow();
    QTest::mouseClick(chip(QStringLiteral("New tab +"))->labelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Remembered so that the test can tell later whether the canvas kept this editor or made
    // another.
    InlineEditor *draftEditor = m_canvas->editor();
    ASSERT_NE(draftEditor, nullptr);
    EXPECT_EQ(textView()->toPlainText(), QString());
    EXPECT_TRUE(chip(QStringLiteral("New tab +"))->isActive());
    QTest::keyClicks(textView(), QStringLiteral("Ferry times"));
    QSignalSpy saved(m_canvas->model()->saving(), &NoteCanvasSaving::draftSaveFinished);
    // Ends the save pause; as the tab has no note yet, this first save creates one.
    advance(1000);
    ASSERT_TRUE(waitUntil([&]() { return saved.count() == 1; }));
    ASSERT_EQ(m_canvas->model()->saving()->childNotes().size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(countRequests("POST", "/api/items/item-1/outputs"), 1);
    // A new editor at this point would lose the caret and any words typed while the note was being
    // made. So the tab keeps its editor, and just the highlight moves to the new note's chip.
    EXPECT_EQ(m_canvas->editor(), draftEditor) << "the same editor keeps writing into the new note";
    EXPECT_FALSE(chip(QStringLiteral("New tab +"))->isActive());
    const QString born = m_canvas->model()->saving()->childNotes().first().id;
    EXPECT_EQ(m_canvas->model()->saving()->draftId(), born);

    // Starts over from a tab that already has a note: the next unsaved tab gets an editor of its
    // own with no text in it.
    QTest::mouseClick(chip(QStringLiteral("New tab +"))->labelButton(), Qt::LeftButton);
    // The old tab's editor goes with a final save into its note.
    ASSERT_TRUE(waitUntil([&]() { return saved.count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_NE(m_canvas->editor(), draftEditor);
    EXPECT_EQ(textView()->toPlainText(), QString());
    EXPECT_TRUE(chip(QStringLiteral("New tab +"))->isActive());
}

TEST_F(NoteCanvasWidgetTest, aChildIsDeletedThroughItsConfirmation)
{
    const QString id = addChild(QStringLiteral("Old idea"));
    makeCanvas();
    ASSERT_TRUE(waitUntil([&]() { return chip(QStringLiteral("Old idea")) != nullptr; }));
    QTest::mouseClick(chip(QStringLiteral("Old idea"))->labelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(chip(QStringLiteral("Old idea"))->deleteButtonShown());
    // Opens the question and deletes nothing yet; the dialog doesn't block, so the test goes on
    // and reads it.
    QTest::mouseClick(chip(QStringLiteral("Old idea"))->deleteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QMessageBox *box = m_canvas->deleteDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete this note?"));
    QAbstractButton *remove = nullptr;
    // The button is found by its text, as a user finds it, so its place in the dialog doesn't
    // matter.
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == QStringLiteral("Delete")) {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    QSignalSpy deleted(m_canvas->model()->saving(), &NoteCanvasSaving::childDeleteFinished);
    remove->click();
    ASSERT_TRUE(deleted.wait(5000));
    // The note was open when it was deleted, so the canvas has gone back to the main note. It is
    // also gone from the service and from the chips.
    EXPECT_EQ(m_canvas->model()->tab(), NoteCanvasTab::main());
    EXPECT_EQ(service().state().endpoints.findDocument(demoId(), id), nullptr);
    EXPECT_EQ(chip(QStringLiteral("Old idea")), nullptr);
}

TEST_F(NoteCanvasWidgetTest, theRailShowsWhileAnEditorHasTheFocus)
{
    makeCanvas();
    // The rail follows this notice, not the real keyboard focus, so posting it is enough. An
    // object means that an editor has the focus, and a notice without one that it was given up.
    m_bus.post(QString::fromLatin1(kEditorFocusNotification), {{QStringLiteral("object"), true}});
    EXPECT_TRUE(m_canvas->rail()->isVisible());
    // QRect::right() is the last column inside the rectangle, so width - 11 leaves a gap of
    // exactly 10: on a canvas 1000 wide the rail ends at column 989, with 990 to 999 free.
    EXPECT_EQ(m_canvas->rail()->geometry().right(), m_canvas->width() - 11);
    m_bus.post(QString::fromLatin1(kEditorFocusNotification), {});
    // The model changes at once, while the rail may take a moment to disappear and is waited for.
    EXPECT_FALSE(m_canvas->model()->editorFocused());
    ASSERT_TRUE(waitUntil([&]() { return !m_canvas->rail()->isVisible(); }));
}

TEST_F(NoteCanvasWidgetTest, theFolderPanelOpensUnderItsButtonAndACLickBesideItClosesIt)
{
    makeCanvas();
    m_canvas->model()->setFolderMenuOpen(true);
    QWidget *overlay = m_canvas->folderOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    // Taken in the canvas's own coordinates, the same ones in which the panel is placed.
    const QRect anchor = m_canvas->metaStrip()->folderAnchor(m_canvas.get());
    QWidget *panel = overlay->findChild<FolderMovePanelView *>();
    ASSERT_NE(panel, nullptr);
    // Uses the placing function tested on its own above, fed with the button's right and bottom
    // edges, so this checks that the canvas passes it the right numbers.
    EXPECT_EQ(panel->pos(), noteCanvasFolderPanelOrigin(anchor.x() + anchor.width(), anchor.y() + anchor.height(), m_canvas->width()));
    // A point near the lower left corner, far from the panel, which hangs under its button.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, m_canvas->height() - 5));
    EXPECT_FALSE(m_canvas->model()->folderMenuOpen());
    ASSERT_TRUE(waitUntil([&]() { return !overlay->isVisible(); }));

    // Escape closes it too.
    m_canvas->model()->setFolderMenuOpen(true);
    // The panel may be made anew on each opening, so it is looked up again instead of reusing the
    // earlier pointer.
    ASSERT_TRUE(waitUntil([&]() { return overlay->findChild<FolderMovePanelView *>() != nullptr && overlay->isVisible(); }));
    // The key goes to the strip, not to the panel, so Escape has to work even when the panel
    // doesn't have the keyboard.
    QTest::keyClick(m_canvas->metaStrip(), Qt::Key_Escape);
    EXPECT_FALSE(m_canvas->model()->folderMenuOpen());
    ASSERT_TRUE(waitUntil([&]() { return !overlay->isVisible(); }));
}

// A folder chosen in the strip's own panel: the strip's path and folder button follow at once,
// as the library's row does, with the path of nested folders a page opened afresh shows.
TEST_F(NoteCanvasWidgetTest, theStripFollowsAFolderChosenInItsPanel)
{
    // Papers lies inside Research; an empty parent name leaves parentId unset, which makes
    // Research a top folder.
    for (const auto &[id, name, parent] : {std::tuple{"f-research", "Research", ""}, std::tuple{"f-papers", "Papers", "f-research"}}) {
        dev::DevFolder folder;
        folder.id = QString::fromUtf8(id);
        folder.accountId = demoId();
        folder.name = QString::fromUtf8(name);
        if (*parent) {
            folder.parentId = QString::fromUtf8(parent);
        }
        folder.createdAt = QDateTime::currentDateTimeUtc();
        service().state().folders.push_back(folder);
    }
    // Lets the library learn of the folders before the canvas opens, since they were put straight
    // into the service's state.
    runTask(m_model->library().reload());
    makeCanvas();
    ItemMetaStrip *strip = m_canvas->metaStrip();
    ASSERT_NE(strip, nullptr);
    auto *crumb = strip->findChild<ItemLocationBreadcrumb *>();
    ASSERT_NE(crumb, nullptr);
    EXPECT_EQ(crumb->fullText(), QStringLiteral("Library"));
    EXPECT_EQ(strip->folderLabel(), QStringLiteral("Folder"));

    QTest::mouseClick(strip->folderButton(), Qt::LeftButton);
    PanelRowButton *papers = nullptr;
    // The rows may arrive after the panel opens, and the overlay may not exist at first, so both
    // are looked up on each try. Visibility is checked too, as a hidden row can't be clicked.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *overlay = m_canvas->folderOverlay();
        for (PanelRowButton *row : overlay ? overlay->findChildren<PanelRowButton *>() : QList<PanelRowButton *>()) {
            if (row->isVisible() && row->text() == QStringLiteral("Papers")) {
                papers = row;
            }
        }
        return papers != nullptr;
    })) << "the panel lists the folders";
    QTest::mouseClick(papers, Qt::LeftButton);
    // The service comes first, so that a later failure is known to lie in the strip and not in the
    // move itself.
    ASSERT_TRUE(waitUntil([&] {
        return service().state().findItem(demoId(), QStringLiteral("item-1"))->folderIds.contains(QStringLiteral("f-papers"));
    }));
    EXPECT_TRUE(waitUntil([&] { return strip->folderLabel() == QStringLiteral("Papers"); }))
        << "the folder button: " << strip->folderLabel().toStdString();
    // Just the start is compared: the path has to name the parent folder and then the chosen one,
    // not the chosen one alone.
    EXPECT_TRUE(waitUntil([&] { return crumb->fullText().startsWith(QStringLiteral("Research / Papers / ")); }))
        << "the path: " << crumb->fullText().toStdString();
    shot(QStringLiteral("note-canvas-moved-to-a-folder.png"));
}

TEST_F(NoteCanvasWidgetTest, pictures)
{
    addChild(QStringLiteral("# Ferry times\n\nThe 9:10 from the harbour."));
    addChild(QStringLiteral("Things to pack"));
    makeCanvas(QStringLiteral("# Packing list\n\n- Rain jacket\n- Walking boots\n- Charger"));
    // Both notes must be loaded before the first picture, or it would show fewer chips.
    ASSERT_TRUE(waitUntil([&]() { return m_canvas->model()->saving()->childNotes().size() == 2; }));
    QCoreApplication::processEvents();
    shot(QStringLiteral("note-canvas-three-notes.png"));
    m_canvas->model()->openDraftTab();
    QCoreApplication::processEvents();
    shot(QStringLiteral("note-canvas-new-tab.png"));
    // Put up while the unsaved tab is open and read after going back to the main note: the notice
    // belongs to the canvas, not to a tab. The clock is not moved, so its 8 seconds never run out.
    m_canvas->model()->saving()->mainServerReplaced(SyncRefusal::combined());
    m_canvas->model()->openMain();
    QCoreApplication::processEvents();
    shot(QStringLiteral("note-canvas-notice.png"));
    EXPECT_EQ(m_canvas->noticeLabel()->text(), QStringLiteral("Combined with changes from another device."));
}

// A newcomer opens the demo library's notes item: the page shows it in the canvas, where its
// title is renamed, a note is added and the main note is edited, all reaching the service.
TEST_F(NoteCanvasWidgetTest, theDemoNotesItemIsWrittenInTheCanvasOfItsPage)
{
    const QString id = QStringLiteral("4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f05");
    const LibraryItem item = runTask(client().fetchItem(id));
    // Gives TearDown this item's id, so that it waits for the writes of this item as well as for
    // those of item-1.
    m_item = item;
    m_page = std::make_unique<ItemDetail>(item, m_model.get());
    m_page->resize(1100, 800);
    m_page->show();
    NoteCanvas *canvas = nullptr;
    // The page loads its note first, so the canvas, its surface and its editor appear one after
    // another; the test needs all of them.
    ASSERT_TRUE(waitUntil([&]() {
        canvas = m_page->findChild<NoteCanvas *>();
        return canvas && canvas->surface() && canvas->surface()->isVisible() && canvas->editor();
    }));
    // The page made this canvas itself, so the counter that makeCanvas would have connected is
    // connected here.
    QObject::connect(canvas->model(), &NoteCanvasModel::renameFinished, [this]() { ++m_renamesDone; });
    EditorTextView *body = canvas->editor()->editor()->textView();
    EXPECT_TRUE(body->toPlainText().startsWith(QStringLiteral("Project kickoff")));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    saveUiShot(m_page->grab().toImage(), QStringLiteral("note-canvas-on-its-page.png"));

    canvas->titleField()->setText(QStringLiteral("Kickoff, week one"));
    advance(400);
    ASSERT_TRUE(renamesDone(1));
    // Looked up under this item's own id, as renames() would count requests for item-1 only.
    EXPECT_EQ(service().state().findItem(demoId(), id)->customTitle, QStringLiteral("Kickoff, week one"));

    QSignalSpy drafted(canvas->model()->saving(), &NoteCanvasSaving::draftSaveFinished);
    canvas->model()->openDraftTab();
    QCoreApplication::processEvents();
    // The text view is fetched again, because the unsaved tab has an editor of its own.
    QTest::keyClicks(canvas->editor()->editor()->textView(), QStringLiteral("Follow-ups"));
    advance(1000);
    ASSERT_TRUE(waitUntil([&]() { return drafted.count() == 1; }));
    // The id is there once the save has been counted, so it can be read without another check.
    const auto *added = service().state().endpoints.findDocument(demoId(), *canvas->model()->saving()->draftId());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->itemId, id);
    EXPECT_EQ(added->markdown, QStringLiteral("Follow-ups"));

    canvas->model()->openMain();
    QCoreApplication::processEvents();
    // Going back to the main note gives it a new editor, so the pointer taken at the start is not
    // used again.
    EditorTextView *main = canvas->editor()->editor()->textView();
    main->moveCursor(QTextCursor::End);
    // Typed at the end, so the demo note's own text stays in front of it. The save is followed
    // through the notice, which ends in the plain outcome when the service has accepted it.
    QTest::keyClicks(main, QStringLiteral("Kept"));
    advance(1000);
    ASSERT_TRUE(waitUntil([&]() { return canvas->noticeLabel()->text() == QStringLiteral("Saved on this computer"); }));
}

// "Create +" opens the Create pane; the document it makes opens as a child tab.
TEST_F(NoteCanvasWidgetTest, aDocumentMadeInTheCreatePaneOpensAsItsTab)
{
    makeCanvas();
    QTest::mouseClick(chip(QStringLiteral("Create +"))->labelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_canvas->model()->tab(), NoteCanvasTab::createDoc());
    ASSERT_NE(m_canvas->createPaneView(), nullptr);
    EXPECT_TRUE(chip(QStringLiteral("Create +"))->isActive());
    // The document is made at the service while the pane is open, as the pane's own work would do,
    // so the canvas doesn't list it yet.
    const QString made = addChild(QStringLiteral("A made document"));
    CreatePaneModel *pane = m_canvas->findChild<CreatePaneModel *>();
    ASSERT_NE(pane, nullptr);
    // Stands for the end of the pane's work: the event carries the new document's id, which is
    // what the canvas opens.
    pane->apply(CreateDocEvent::done(made));
    // Waited for, because the canvas first has to fetch the new document before it can show it as
    // a tab.
    ASSERT_TRUE(waitUntil([&]() { return m_canvas->model()->tab() == NoteCanvasTab::child(made); }));
    QCoreApplication::processEvents();
    ASSERT_NE(textView(), nullptr);
    EXPECT_EQ(textView()->toPlainText(), QStringLiteral("A made document"));
}

} // namespace
} // namespace quillary::test
