// The item page with its hosted parts, against the development service: the corner panel's
// export, the Create pane, the editable title, the draft offered back after a reopen and the
// media header over the installed player.
#include "ItemPageStripFixture.h"

#include "app/model/MediaPlayerPort.h"
#include "app/ui/PanelRowButton.h"
#include "app/ui/UiShots.h"
#include "item/CornerPanelShare.h"
#include "item/CreatePane.h"
#include "item/EditableItemTitleView.h"
#include "item/ItemPageOverlays.h"
#include "item/CornerPanel.h"
#include "item/CreatePaneView.h"
#include "item/EditorRail.h"
#include "item/FolderMovePanelView.h"
#include "item/ItemDetail.h"
#include "item/ItemMetaStrip.h"
#include "item/ChatChip.h"
#include "item/TabChip.h"
#include "item/ItemTabStrip.h"
#include "editor/EditorTextView.h"
#include "store/NoteBirth.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <functional>

namespace quillary::test {
namespace {

PanelRowButton *pageRowTitled(QWidget *root, const QString &title)
{
    for (PanelRowButton *row : root->findChildren<PanelRowButton *>())
        if (row->text() == title && row->isVisible())
            return row;
    return nullptr;
}

EditorTextView *visibleEditorText(QWidget *root)
{
    for (EditorTextView *view : root->findChildren<EditorTextView *>())
        if (view->isVisible())
            return view;
    return nullptr;
}

class ItemPageHostingTest : public ItemPageTest {
protected:
    void SetUp() override
    {
        ItemPageTest::SetUp();
        dev::DevItem &item = addItem(QStringLiteral("item-1"), QStringLiteral("Rivers/Seas"));
        item.url = QStringLiteral("https://example.com/rivers");
        item.defaultOutputMd = QStringLiteral("Rivers run to the sea.");
        item.sourceSnippet = QStringLiteral("Some grounding text about rivers and seas.");
        model = makeModel();
    }

    using ItemPageTest::fetched;
    LibraryItem fetched() { return fetched(QStringLiteral("item-1")); }

    // Opens the corner panel's share section and makes a link there: true once the page has it.
    static bool createLinkInTheCornerPanel(ItemDetail &detail)
    {
        detail.cornerToggle()->click();
        detail.cornerShare()->toggleShare();
        QSignalSpy finished(detail.cornerShare(), &CornerPanelShare::requestFinished);
        pageRowTitled(&detail, QStringLiteral("Create link"))->click();
        return finished.wait(10000) && detail.state()->shareLink.has_value();
    }
};

// The corner toggle opens the panel; its Markdown entry asks where to save, writes the file and
// closes the panel.
TEST_F(ItemPageHostingTest, ExportFromTheCornerPanelWritesTheFileAndCloses)
{
    ItemDetail &detail = open(fetched());
    ASSERT_NE(detail.cornerToggle(), nullptr);
    EXPECT_EQ(detail.cornerToggle()->geometry(), QRect(1000 - 16 - 34, 16, 34, 34));
    detail.cornerToggle()->click();
    ASSERT_NE(detail.cornerPanel(), nullptr);
    EXPECT_EQ(detail.cornerPanel()->geometry().topRight(), QPoint(1000 - 16 - 1, 16 + 34 + 8));

    const int collapsed = detail.cornerPanel()->height();
    pageRowTitled(&detail, QStringLiteral("Export"))->click();
    auto *slide = detail.cornerPanel()->findChild<QVariantAnimation *>(QStringLiteral("panelHeightAnimation"));
    ASSERT_NE(slide, nullptr) << "the section opens with an animation";
    EXPECT_EQ(slide->duration(), 120);
    EXPECT_EQ(slide->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_TRUE(waitUntil([&] { return detail.cornerPanel()->height() > collapsed && !detail.cornerPanel()->findChild<QVariantAnimation *>(); }));
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-corner-panel.png"));

    pageRowTitled(&detail, QStringLiteral("Markdown\u2026"))->click();
    EXPECT_EQ(detail.cornerPanel(), nullptr) << "the export closes the panel";
    auto *dialog = detail.window()->findChild<QFileDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1), QStringLiteral("Rivers-Seas.md"));
    // It opens in the home folder, not wherever the process was started.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).absolutePath(), QDir::homePath());
    const QString path = m_dir.filePath(QStringLiteral("export.md"));
    QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own accept() is protected
    ASSERT_EQ(chosen.size(), 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("# Rivers/Seas\n\nRivers run to the sea."));
}

// A link made while the page's own look-up of its link is still on its way stays the page's
// link: the look-up's answer (no link yet) is older than what the user just made.
TEST_F(ItemPageHostingTest, ALinkMadeWhileThePagesLookUpIsOnItsWayStaysThePagesLink)
{
    ManualClock held;
    service().setClock(&held);
    const auto restore = qScopeGuard([this] { service().setClock(&Clock::shared()); });
    const QString lookUp = QStringLiteral("/api/items/item-1/share");
    // The look-up's answer is the one the service gave before the link was made, held on its way.
    service().faults().respondNext(QStringLiteral("GET"), lookUp,
                                   dev::HttpResponse::json(200, QJsonObject{{QStringLiteral("link"), QJsonValue::Null}}));
    service().faults().delay(QStringLiteral("GET"), lookUp, 1000, 1);
    ItemDetail &detail = open(fetched());
    ASSERT_TRUE(waitUntil([&] { return !service().requestLog().matching("GET", lookUp.toUtf8()).isEmpty(); }))
        << "the page looks its link up";
    ASSERT_TRUE(createLinkInTheCornerPanel(detail));

    QSignalSpy changed(detail.state().get(), &ItemPageState::changed);
    held.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); })) << "the look-up's answer arrives";
    EXPECT_TRUE(detail.state()->shareLink.has_value());
    EXPECT_EQ(detail.cornerShare()->shareLink(), detail.state()->shareLink);
}

// A tap outside the open panel closes it; the page's share link follows what the panel made.
TEST_F(ItemPageHostingTest, TheTapCatcherClosesThePanelAndACreatedLinkIsThePagesLink)
{
    ItemDetail &detail = open(fetched());
    ASSERT_TRUE(waitUntil([&] { return !detail.state()->shareLink.has_value(); }));
    ASSERT_TRUE(createLinkInTheCornerPanel(detail));
    auto *catcher = detail.findChild<ItemTapCatcher *>(QStringLiteral("cornerTapCatcher"));
    ASSERT_NE(catcher, nullptr);
    QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(20, 600));
    EXPECT_EQ(detail.cornerPanel(), nullptr);
    EXPECT_FALSE(detail.cornerToggle()->isOpen());
}

// The page scrolls under the corner toggle: it stays in the corner, nothing covers it, and it
// opens and closes the panel there, also over the panel's tap catcher.
TEST_F(ItemPageHostingTest, TheCornerToggleStaysInTheCornerWhileThePageScrolls)
{
    ItemDetail &detail = open(fetched());
    detail.resize(1000, 220);
    QScrollBar *bar = detail.findChild<QScrollArea *>()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 100; }));
    const QRect corner(1000 - 16 - 34, 16, 34, 34);
    const auto hitAtCorner = [&] { return detail.childAt(corner.center()); };
    const auto clickCorner = [&] {
        QWidget *hit = hitAtCorner();
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&detail, corner.center()));
    };
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-corner-at-rest.png"));
    for (const int value : {1, 40, bar->maximum()}) {
        bar->setValue(value);
        ItemCornerToggle *toggle = detail.cornerToggle();
        EXPECT_EQ(QRect(toggle->mapTo(&detail, QPoint()), toggle->size()), corner) << "scrolled to " << value;
        EXPECT_EQ(hitAtCorner(), toggle) << "scrolled to " << value;
    }
    bar->setValue(60);
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-corner-scrolled.png"));

    clickCorner();
    ASSERT_NE(detail.cornerPanel(), nullptr);
    EXPECT_TRUE(detail.cornerToggle()->isOpen());
    EXPECT_EQ(detail.cornerPanel()->geometry().topRight(), QPoint(1000 - 16 - 1, 16 + 34 + 8));
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-corner-scrolled-open.png"));
    EXPECT_EQ(hitAtCorner(), detail.cornerToggle()) << "the open panel's catcher leaves the toggle its clicks";
    clickCorner();
    EXPECT_EQ(detail.cornerPanel(), nullptr);
    EXPECT_FALSE(detail.cornerToggle()->isOpen());
}

// While the item chat is open the corner stack is not shown at all; an open panel closes.
TEST_F(ItemPageHostingTest, TheCornerStackGoesWhileTheItemChatIsOpen)
{
    ItemDetail &detail = open(fetched());
    detail.cornerToggle()->click();
    ASSERT_NE(detail.cornerPanel(), nullptr);
    model->navigation().setItemChatOpen(true);
    EXPECT_EQ(detail.cornerPanel(), nullptr);
    EXPECT_FALSE(detail.cornerToggle()->isVisible());
    model->navigation().setItemChatOpen(false);
    EXPECT_TRUE(detail.cornerToggle()->isVisible());
}

// A note that so far exists only here is committed when the corner panel opens, so what it
// shares or exports is a note the service is making; closing the panel commits nothing more.
TEST_F(ItemPageHostingTest, OpeningTheCornerPanelCommitsANoteBornHere)
{
    const QString id = QStringLiteral("note-here");
    const LibraryItem row = model->library().localNoteRow(id, std::nullopt);
    m_noteBirth->addDraft(id, NoteBirth::Draft{row, std::nullopt});
    page = std::make_unique<ItemDetail>(row, model.get());
    page->resize(1000, 900);
    page->show();
    EXPECT_TRUE(m_noteBirth->hasDraft(id)) << "showing the page commits nothing";
    page->cornerToggle()->click();
    ASSERT_TRUE(waitUntil([&] { return m_noteBirth->bornHere().contains(id); }));
    EXPECT_FALSE(m_noteBirth->hasDraft(id));
    EXPECT_TRUE(std::any_of(model->library().items().begin(), model->library().items().end(),
                            [&id](const LibraryItem &r) { return r.userItemId == id; }))
        << "the committed row is listed";
    // The creation the model tracks ends before the test does.
    ASSERT_TRUE(waitUntil([&] { return !model->library().creatingNotes().contains(id); }));
}

// A prompt in the Create tab streams a document, which then opens as the page's new note.
TEST_F(ItemPageHostingTest, CreateFromAPromptLandsAsADocument)
{
    ItemDetail &detail = open(fetched());
    detail.state()->setTab(ItemTab::createDoc());
    ASSERT_NE(detail.createPane(), nullptr);
    auto *prompt = detail.createPane()->findChild<QPlainTextEdit *>();
    ASSERT_NE(prompt, nullptr);
    QTest::keyClicks(prompt, QStringLiteral("A short summary"));
    auto *create = detail.createPane()->findChild<QToolButton *>();
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());
    create->click();
    ASSERT_TRUE(waitUntil([&] { return detail.state()->tab.kind == ItemTab::Kind::note; }, 10000));
    const QString created = detail.state()->tab.noteId;
    EXPECT_EQ(countRequests("POST", "/api/items/item-1/create-doc"), 1);
    const QList<ItemNote> docs = detail.state()->documents();
    EXPECT_TRUE(std::any_of(docs.begin(), docs.end(), [&](const ItemNote &n) { return n.id == created; }));
    EXPECT_EQ(detail.createPane(), nullptr) << "the Create tab gave way to the new document";
}

// Typing a new title renames the item after the pause, once, through the service.
TEST_F(ItemPageHostingTest, TheTitleFieldRenamesTheItem)
{
    ItemDetail &detail = open(fetched());
    EditableItemTitleView *field = detail.titleField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Rivers/Seas"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Oceans"));
    const QByteArray path = "/api/items/item-1/title";
    const int before = countRequests("PATCH", path);
    m_clock.advance(399);
    QCoreApplication::processEvents();
    EXPECT_EQ(countRequests("PATCH", path), before);
    m_clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return countRequests("PATCH", path) == before + 1; }));
    EXPECT_EQ(runTask(client().fetchItem(QStringLiteral("item-1"))).customTitle, QStringLiteral("Oceans"));

    // Leaving the page sends nothing more: the title went. One more rename through the client
    // waits its turn behind any that were still on their way.
    page.reset();
    runTask(client().renameItem(QStringLiteral("item-1"), QStringLiteral("Oceans"), false));
    EXPECT_EQ(countRequests("PATCH", path), before + 2);
}

// Text typed into a new note that never became one (the creation was refused, or the page
// went while it was on its way, as at a quit) is in the draft tab when the item's page opens
// again.
TEST_F(ItemPageHostingTest, ADraftIsOfferedBackWhenThePageOpensAgain)
{
    const QString outputs = QStringLiteral("/api/items/item-1/outputs");
    const struct {
        const char *name;
        bool refused;
    } ways[] = {{"left while the creation was on its way", false}, {"creation refused", true}};
    Clock *const serviceClock = &service().clock();
    ManualClock held(QDateTime::currentDateTimeUtc());
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        ItemDetail &detail = open(fetched());
        std::shared_ptr<ItemPageState> first = detail.state();
        first->newDraft();
        EditorTextView *editor = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (editor = visibleEditorText(&detail)) != nullptr; }));
        editor->setFocus();
        if (way.refused) {
            // The save after the pause and the last one as the page goes are both refused.
            service().faults().failNext(QStringLiteral("POST"), outputs, 403, QJsonObject{{"error", "forbidden"}}, 2);
        } else {
            // The service holds the creation back on a clock of the test's until the page has
            // opened again, however slow the machine.
            service().setClock(&held);
            service().faults().delay(QStringLiteral("POST"), outputs, 1000, 1);
        }
        const auto serviceClockBack = qScopeGuard([&] { service().setClock(serviceClock); });
        QTest::keyClicks(editor, QStringLiteral("Half a thought"));
        if (way.refused) {
            m_clock.advance(1000);
            ASSERT_TRUE(waitUntil([&] { return first->draftError.has_value(); }));
        }
        leavePage();

        ItemDetail &again = open(fetched());
        ASSERT_TRUE(waitUntil([&] { return again.state()->tab == ItemTab::draftNote(); }));
        EditorTextView *offered = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (offered = visibleEditorText(&again)) != nullptr; }));
        EXPECT_EQ(offered->toPlainText(), QStringLiteral("Half a thought"));
        EXPECT_EQ(again.state()->draftClientId, first->draftClientId);
        leavePage();
        if (!way.refused) {
            ASSERT_TRUE(waitUntil([&] { return held.pendingCount() >= 1; })) << "the creation is held";
            held.advance(1000);
            ASSERT_TRUE(waitUntil([&] { return first->draftNoteId.has_value(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return countRequests("POST", outputs.toUtf8()) >= 2; }));
        }
    }
}

// Deleting the note on show, confirmed in the dialog, returns the page to the summary, also
// when the service refused the deletion; the documents reload either way.
TEST_F(ItemPageHostingTest, DeletingTheNoteOnShowReturnsToTheSummary)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "deleted");
        dev::DevDocument note;
        note.id = refused ? QStringLiteral("note-kept") : QStringLiteral("note-gone");
        note.accountId = demoId();
        note.itemId = QStringLiteral("item-1");
        note.kind = QStringLiteral("note");
        note.title = QStringLiteral("Margins");
        note.markdown = QStringLiteral("A note in the margin.");
        note.createdAt = note.editedAt = QStringLiteral("2026-01-02T10:00:00Z");
        service().state().endpoints.documents.push_back(note);
        if (refused)
            service().faults().failNext(QStringLiteral("DELETE"), QStringLiteral("/api/items/item-1/outputs/") + note.id, 500,
                                        QJsonObject{{"error", "server_error"}});

        ItemDetail &detail = open(fetched());
        detail.state()->setTab(ItemTab::note(note.id));
        const int reloadsBefore = countRequests("GET", "/api/items/item-1/outputs");
        QMetaObject::invokeMethod(detail.findChild<ItemTabStrip *>(), "deleteClicked", Q_ARG(QString, note.id));
        auto *box = detail.findChild<QMessageBox *>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Delete this note?"));
        QAbstractButton *remove = nullptr;
        for (QAbstractButton *button : box->buttons())
            if (button->text() == QStringLiteral("Delete"))
                remove = button;
        ASSERT_NE(remove, nullptr);
        QSignalSpy finished(detail.state().get(), &ItemPageState::deletionFinished);
        remove->click();
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_GT(countRequests("GET", "/api/items/item-1/outputs"), reloadsBefore);
        const QList<ItemNote> docs = detail.state()->documents();
        EXPECT_EQ(std::any_of(docs.begin(), docs.end(), [&](const ItemNote &d) { return d.id == note.id; }), refused);
        EXPECT_EQ(detail.state()->tab, ItemTab::summary());
        EXPECT_EQ(countRequests("DELETE", ("/api/items/item-1/outputs/" + note.id).toUtf8()), 1);
        page.reset();
    }
}

// The meta strip's folder button opens the move panel under itself; a folder row files the
// item there, and the strip then shows the folder the library list reports.
TEST_F(ItemPageHostingTest, TheFolderButtonOpensTheMovePanelWhichFilesTheItem)
{
    for (const char *name : {"Work", "Reading"}) {
        dev::DevFolder f;
        f.id = QString::fromUtf8(name).toLower();
        f.accountId = demoId();
        f.name = QString::fromUtf8(name);
        f.createdAt = QDateTime::currentDateTimeUtc();
        service().state().folders.push_back(f);
    }
    runTask(model->library().reload());
    ItemDetail &detail = open(fetched());
    ASSERT_NE(detail.metaStrip(), nullptr);
    detail.metaStrip()->folderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return detail.folderPanel() != nullptr && !model->library().folders().isEmpty(); }));
    EXPECT_TRUE(detail.state()->folderMenuOpen);
    const QRect anchor = detail.metaStrip()->folderAnchor(&detail);
    EXPECT_EQ(detail.folderPanel()->pos(), folderMovePanelOrigin(anchor, detail.width()));
    EXPECT_EQ(detail.folderPanel()->y(), anchor.bottom() + 1 + 6);
    // The panel follows its button when the page scrolls under it.
    detail.resize(detail.width(), 300);
    auto *scroller = detail.findChild<QScrollArea *>();
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return scroller->verticalScrollBar()->maximum() > 30; }));
    scroller->verticalScrollBar()->setValue(30);
    const QRect scrolled = detail.metaStrip()->folderAnchor(&detail);
    EXPECT_NE(scrolled, anchor);
    EXPECT_EQ(detail.folderPanel()->pos(), folderMovePanelOrigin(scrolled, detail.width()));
    detail.resize(detail.width(), 900);
    scroller->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return pageRowTitled(detail.folderPanel(), QStringLiteral("Reading")) != nullptr; }));
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-folder-panel.png"));

    pageRowTitled(detail.folderPanel(), QStringLiteral("Reading"))->click();
    EXPECT_EQ(detail.folderPanel(), nullptr) << "a choice closes the panel";
    EXPECT_FALSE(detail.state()->folderMenuOpen);
    ASSERT_TRUE(waitUntil([&] { return detail.metaStrip()->folderLabel() == QStringLiteral("Reading"); }, 10000));
    EXPECT_EQ(countRequestsStartingWith("POST", "/api/items/item-1/folders"), 1);

    // A tap beside the panel only closes it.
    detail.metaStrip()->folderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return detail.folderPanel() != nullptr; }));
    auto *catcher = detail.findChild<ItemTapCatcher *>(QStringLiteral("folderTapCatcher"));
    ASSERT_NE(catcher, nullptr);
    QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(20, 600));
    EXPECT_EQ(detail.folderPanel(), nullptr);
    EXPECT_EQ(countRequestsStartingWith("POST", "/api/items/item-1/folders"), 1);
}

// Escape closes the folder panel, and so does a press anywhere else in the window: beside the
// page, on the library's list, which still takes the press.
TEST_F(ItemPageHostingTest, EscapeAndAPressElsewhereInTheWindowCloseTheFolderPanel)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *list = new QListWidget(&window);
    list->addItems({QStringLiteral("First row"), QStringLiteral("Second row")});
    layout->addWidget(list);
    ItemDetail &detail = open(fetched());
    layout->addWidget(&detail);
    // The fixture owns the page: it leaves the window before the window goes.
    const auto release = qScopeGuard([&] { detail.setParent(nullptr); });
    window.resize(1400, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case {
        const char *name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"Escape on the list", [&] {
             list->setFocus();
             QTest::keyClick(list, Qt::Key_Escape);
         }},
        {"Escape in the page", [&] { QTest::keyClick(detail.metaStrip()->folderButton(), Qt::Key_Escape); }},
        {"a press on the list", [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
             EXPECT_EQ(list->currentRow(), 1) << "the list takes the press too";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        detail.metaStrip()->folderButton()->click();
        ASSERT_TRUE(waitUntil([&] { return detail.folderPanel() != nullptr; }));
        c.act();
        EXPECT_EQ(detail.folderPanel(), nullptr);
        EXPECT_FALSE(detail.state()->folderMenuOpen);
    }
}

// The formatting rail shows while an editor of the page has the keyboard focus; the tab strip
// carries the item chat's chip.
TEST_F(ItemPageHostingTest, TheRailFollowsTheEditorsFocusAndTheStripHasTheChatChip)
{
    ItemDetail &detail = open(fetched());
    ItemTabStrip *strip = detail.findChild<ItemTabStrip *>();
    ASSERT_NE(strip->chatChip(), nullptr);
    // The document chips are on screen, their row as tall as they are.
    QList<TabChip *> chips;
    ASSERT_TRUE(waitUntil([&] {
        chips.clear();
        for (TabChip *chip : strip->findChildren<TabChip *>())
            if (chip != strip->chatChip() && chip->isVisible() && !chip->visibleRegion().isEmpty())
                chips.append(chip);
        return !chips.isEmpty();
    }));
    ASSERT_NE(detail.editorRail(), nullptr);
    EXPECT_FALSE(detail.editorRail()->isVisible());
    m_bus.post(QStringLiteral("quillary.mac.editor.focus"), {{QStringLiteral("object"), true}});
    EXPECT_TRUE(detail.editorRail()->isVisible());
    EXPECT_TRUE(detail.state()->editorFocused);
    auto *fade = detail.editorRail()->findChild<QPropertyAnimation *>(QStringLiteral("railFade"));
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 150);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(detail.editorRail()->geometry().right(), detail.width() - 10 - 1);
    // A notice without a Boolean counts as a loss of focus; the rail fades out, then goes.
    m_bus.post(QStringLiteral("quillary.mac.editor.focus"), {});
    EXPECT_FALSE(detail.state()->editorFocused);
    EXPECT_TRUE(waitUntil([&] { return !detail.editorRail()->isVisible(); }));
}

// The Create pane while the document streams in, on the page.
TEST_F(ItemPageHostingTest, CreatePaneMidStreamOnThePage)
{
    service().faults().delay(QStringLiteral("POST"), QStringLiteral("/api/items/item-1/create-doc"), 300, 1);
    ItemDetail &detail = open(fetched());
    detail.state()->setTab(ItemTab::createDoc());
    auto *prompt = detail.createPane()->findChild<QPlainTextEdit *>();
    QTest::keyClicks(prompt, QStringLiteral("Explain the tides"));
    detail.createPane()->findChild<QToolButton *>()->click();
    CreatePaneModel *creation = detail.state()->findChild<CreatePaneModel *>();
    ASSERT_NE(creation, nullptr);
    CreateDocEvent piece;
    piece.kind = CreateDocEvent::Kind::delta;
    piece.text = QStringLiteral("# Explain the tides\n\nThe moon pulls the water towards itself, and the sea rises on the side that faces it");
    creation->apply(piece);
    ASSERT_TRUE(waitUntil([&] { return visibleEditorText(detail.createPane()) != nullptr; }));
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-create-streaming.png"));
    // The stream runs to its end and the new document opens, before the test ends.
    ASSERT_TRUE(waitUntil([&] { return detail.state()->tab.kind == ItemTab::Kind::note; }, 10000));
}

// A stand-in for the media area's players: a plain 16:9 surface that records what the page
// reports and can fail its load.
class FakePlayerView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w * 9 / 16; }
    QSize sizeHint() const override { return {832, 468}; }
    void fail() { Q_EMIT loadFailed(); }

Q_SIGNALS:
    void loadFailed();

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(rect(), 12, 12);
        p.setBrush(QColor(255, 248, 227));
        const QPointF c = QRectF(rect()).center();
        p.drawPolygon(QPolygonF{c + QPointF(-14, -18), c + QPointF(-14, 18), c + QPointF(18, 0)});
    }
};

struct FakePlayerPort : MediaPlayerPort {
    QList<QPair<QString, bool>> visibility;
    QStringList released;
    QPointer<FakePlayerView> view;

    QWidget *makeInlinePlayer(const LibraryItem &item, QWidget *parent) override
    {
        if (!item.mediaKind)
            return nullptr;
        view = new FakePlayerView(parent);
        view->setMinimumHeight(300);
        return view;
    }
    void setInlineVisible(const QString &itemId, bool visible) override { visibility.append({itemId, visible}); }
    void releaseIfIdle(const QString &itemId) override { released.append(itemId); }
};

class InstalledPlayer {
public:
    explicit InstalledPlayer(MediaPlayerPort *port) { MediaPlayerPort::install(port); }
    ~InstalledPlayer() { MediaPlayerPort::install(nullptr); }
};

TEST_F(ItemPageHostingTest, TheMediaHeaderIsTheInstalledPlayer)
{
    dev::DevItem &video = addItem(QStringLiteral("video-1"), QStringLiteral("A talk on tides"));
    video.mediaKind = QStringLiteral("video");
    FakePlayerPort port;
    InstalledPlayer installed(&port);

    ItemDetail &detail = open(fetched(QStringLiteral("video-1")));
    ASSERT_NE(port.view, nullptr);
    EXPECT_EQ(detail.mediaHeader(), port.view.data());
    ASSERT_FALSE(port.visibility.isEmpty());
    EXPECT_EQ(port.visibility.last(), (QPair<QString, bool>{QStringLiteral("video-1"), true}));
    saveUiShot(detail.grab().toImage(), QStringLiteral("item-page-media-player.png"));

    // Scrolled until the player's bottom edge is 50 points from the top: no longer on screen.
    detail.resize(1000, 150);
    auto *scroll = detail.findChild<QScrollArea *>();
    const int bottom = port.view->mapTo(scroll->widget(), QPoint(0, port.view->height())).y();
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() >= bottom - 50; }));
    scroll->verticalScrollBar()->setValue(bottom - 50);
    EXPECT_EQ(port.visibility.last(), (QPair<QString, bool>{QStringLiteral("video-1"), false}));
    scroll->verticalScrollBar()->setValue(bottom - 51);
    EXPECT_EQ(port.visibility.last(), (QPair<QString, bool>{QStringLiteral("video-1"), true}));

    port.view->fail();
    auto *failed = detail.findChild<QLabel *>(QStringLiteral("mediaLoadFailed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text(), QStringLiteral("Couldn't load this media."));
    EXPECT_FALSE(port.view->isVisible());

    page.reset();
    EXPECT_EQ(port.released, QStringList{QStringLiteral("video-1")});
}

TEST_F(ItemPageHostingTest, WithoutAPlayerTheMediaItemKeepsItsPoster)
{
    dev::DevItem &video = addItem(QStringLiteral("video-2"), QStringLiteral("A talk on tides"));
    video.mediaKind = QStringLiteral("audio");
    ItemDetail &detail = open(fetched(QStringLiteral("video-2")));
    ASSERT_NE(detail.mediaHeader(), nullptr);
    EXPECT_TRUE(detail.mediaHeader()->isVisible());
}

TEST(ItemPageDialogs, DeleteTitlesAndTranscriptMessages)
{
    EXPECT_EQ(ItemDetail::deleteConfirmationTitle(QStringLiteral("summary")), QStringLiteral("Delete this adaptive summary?"));
    EXPECT_EQ(ItemDetail::deleteConfirmationTitle(QStringLiteral("note")), QStringLiteral("Delete this note?"));
    EXPECT_EQ(ItemDetail::deleteConfirmationTitle(std::nullopt), QStringLiteral("Delete this note?"));

    const struct {
        std::optional<QString> status;
        bool transcribing;
        const char *message;
    } cases[] = {
        {std::nullopt, false, "Its transcription didn't finish."},
        {QStringLiteral("processing"), false, "It's being transcribed now. Try again when the transcript is ready."},
        {QStringLiteral("failed"), true, "It's being transcribed now. Try again when the transcript is ready."},
        {QStringLiteral("failed"), false, "Its transcription didn't finish."},
    };
    for (const auto &c : cases) {
        LibraryItem item;
        item.userItemId = QStringLiteral("i");
        item.url = QStringLiteral("https://example.com/talk.mp3");
        item.mediaKind = QStringLiteral("audio");
        item.transcriptionStatus = c.status;
        ItemPageServices none;
        auto state = ItemPageState::create(item, none);
        state->transcribing = c.transcribing;
        SourceState source;
        source.transcriptionStatus = c.status;
        state->source = source;
        if (transcriptionAwaitsStart(item, state->source))
            continue; // the start case has its own line, covered by the rules' table
        EXPECT_EQ(ItemDetail::transcriptDialogMessage(*state), QString::fromUtf8(c.message)) << c.status.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST(ItemPageOverlayGeometry, FolderPanelHangsUnderItsButtonInsideTheOverlay)
{
    const struct {
        QRect anchor;
        int width;
        QPoint origin;
    } cases[] = {
        {QRect(400, 100, 90, 24), 500, QPoint(264, 130)}, // pushed in: 16 points from the trailing edge
        {QRect(300, 100, 90, 24), 1000, QPoint(170, 130)}, // trailing edge on the button's
    };
    for (const auto &c : cases)
        EXPECT_EQ(folderMovePanelOrigin(c.anchor, c.width), c.origin);
}

} // namespace
} // namespace quillary::test

#include "ItemPageHostingTest.moc"
