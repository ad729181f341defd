#include "../app/LibraryModelFixture.h"
#include "../app/ui/UiShots.h"
#include "support/OwnXServer.h"

#include "app/ui/PanelRowButton.h"
#include "devservice/DemoLibrary.h"
#include "app/ui/Theme.h"
#include "library/LibraryGlyphButton.h"
#include "library/LibraryListHeader.h"
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"
#include "library/FolderRow.h"
#include "library/FoldersPanel.h"
#include "library/LibraryFrame.h"
#include "library/LibraryList.h"
#include "library/TrashedItemPage.h"
#include "library/TrashedPlainText.h"
#include "markdown/ScrolledMarkdownText.h"
#include "markdown/SelectableText.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace quillary::test {
namespace {

class LibraryWidgetsTest : public LibraryModelTest {
protected:
    void SetUp() override
    {
        LibraryModelTest::SetUp();
        // Rows are dated by the real clock; the model's clock is brought to it.
        m_clock.advance(m_clock.now().msecsTo(QDateTime::currentDateTimeUtc()));
    }

    qsizetype pages() { return requestCount("GET", "/api/library/items"); }
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Saves the text, puts it in Trash and shows its page in the frame; the view of its source.
    TrashedPlainTextView *openTrashedText(LibraryFrame &frame, const QString &text)
    {
        return openTrashed<TrashedPlainTextView>(frame, text, false);
    }
    // Saves the text (as a note's Markdown when note), puts it in Trash and shows its page in
    // the frame; the view of its text.
    template<typename View>
    View *openTrashed(LibraryFrame &frame, const QString &text, bool note)
    {
        runTask(client().analyzeText(text, false));
        if (service().state().items.size() != 1) {
            ADD_FAILURE() << "the saved text";
            return nullptr;
        }
        dev::DevItem &saved = service().state().items.front();
        saved.deletedAt = QDateTime::currentDateTimeUtc();
        if (note) {
            saved.url = QStringLiteral("urn:manual:note");
        }
        const QString id = saved.userItemId;
        frame.resize(1200, 800);
        frame.show();
        runTask(model().library().showScope(AppModel::Scope::trash()));
        model().library().setSelectedId(id);
        EXPECT_EQ(frame.detailKey(), "trash:" + id);
        View *body = nullptr;
        EXPECT_TRUE(waitUntil([&] { return frame.detail() && (body = frame.detail()->findChild<View *>()); }, 8000));
        return body;
    }
    // Scrolls the list's viewport with real wheel events until the bar stops moving or reaches max.
    static void wheelDown(LibraryListView &view, int notches)
    {
        const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &wheel);
        }
    }
    std::optional<Folder> folderNamed(const QString &name)
    {
        for (const Folder &folder : model().library().folders()) {
            if (folder.name == name) {
                return folder;
            }
        }
        return std::nullopt;
    }
    // Fills the open name dialog and presses its confirming button.
    static void answerNameDialog(FoldersPanel &panel, const QString &text, const QString &button)
    {
        QDialog *dialog = panel.openDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("FolderNameField"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText(), "Name");
        field->setText(text);
        for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }
    // The text of the alert shown, after waiting for it.
    static QString alertText(FoldersPanel &panel, const QString &title)
    {
        const bool shown = waitUntil([&] {
            auto *box = qobject_cast<QMessageBox *>(panel.openDialog());
            return box && box->isVisible() && box->text() == title;
        });
        return shown ? qobject_cast<QMessageBox *>(panel.openDialog())->informativeText() : QString();
    }
};

TEST_F(LibraryWidgetsTest, HeaderSearchesOnReturnAndClearsThroughTheFieldAndItsButton)
{
    addRow("a", 1);
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 700);
    list.show();
    LibraryListHeader &header = *list.header();
    EXPECT_EQ(header.hideButton(), nullptr) << "no hide button without a collapse action";
    EXPECT_EQ(header.titleText(), "Library");
    EXPECT_FALSE(header.clearButton()->isVisible());

    const qsizetype start = pages();
    QTest::keyClicks(header.searchField(), "Item");
    EXPECT_EQ(model().library().query(), "") << "typing does not search";
    EXPECT_TRUE(header.clearButton()->isVisible());
    QTest::keyClick(header.searchField(), Qt::Key_Return);
    EXPECT_EQ(model().library().query(), "Item");
    ASSERT_TRUE(waitUntil([&] { return pages() == start + 1; }));
    EXPECT_FALSE(header.sortButton()->isEnabled()) << "search results follow relevance";
    EXPECT_EQ(header.sortButton()->toolTip(), "Search results are ordered by relevance");

    // Deleting character by character: only the empty field drops the query.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(header.searchField(), Qt::Key_Backspace);
    }
    EXPECT_EQ(model().library().query(), "Item");
    QTest::keyClick(header.searchField(), Qt::Key_Backspace);
    EXPECT_EQ(model().library().query(), "");
    ASSERT_TRUE(waitUntil([&] { return pages() == start + 2; }));
    EXPECT_TRUE(header.sortButton()->isEnabled());
    EXPECT_EQ(header.sortButton()->toolTip(), "Sort: Last edited");

    // The clear button reloads even for a text that was never submitted.
    QTest::keyClicks(header.searchField(), "never sent");
    header.clearButton()->click();
    EXPECT_EQ(header.searchField()->text(), "");
    EXPECT_FALSE(header.clearButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return pages() == start + 3; }));

    // A query set elsewhere shows in the field.
    model().library().setQuery("from elsewhere");
    EXPECT_EQ(header.searchField()->text(), "from elsewhere");
}

TEST_F(LibraryWidgetsTest, SortMenuMarksTheKeyReloadsOnChoiceAndClosesOnEscapeWithoutPassingIt)
{
    reload();
    model().library().setSort("created");
    LibraryList list(model(), [] {}, [] {});
    list.resize(360, 700);
    list.show();
    list.activateWindow();
    settle();
    LibraryListHeader &header = *list.header();
    EXPECT_NE(header.hideButton(), nullptr);
    EXPECT_EQ(header.sortButton()->toolTip(), "Sort: Date created");

    header.sortButton()->click();
    ASSERT_TRUE(header.sortOpen());
    QStringList labels;
    QStringList marks;
    for (PanelRowButton *row : header.sortRows()) {
        labels.append(row->text());
        marks.append(row->trailing());
    }
    EXPECT_EQ(labels, (QStringList{"Last edited", "Date created", "Title", "Type"}));
    EXPECT_EQ(marks, (QStringList{"", QString::fromUtf8("\u2022"), "", ""}));
    const QRect panel(header.sortPanel()->pos(), header.sortPanel()->size());
    const QRect button(header.sortButton()->mapTo(&list, QPoint()), header.sortButton()->size());
    EXPECT_EQ(panel.right(), button.right()) << "right edges line up";
    EXPECT_EQ(panel.top(), button.bottom() + 5) << "4 points below the button";
    EXPECT_EQ(panel.width(), LibraryListHeader::kSortMenuWidth);

    // Escape closes the menu and no other widget sees the key.
    header.searchField()->setFocus();
    header.searchField()->setText("kept");
    QTest::keyClick(header.searchField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(header.sortOpen());

    header.sortButton()->click();
    ASSERT_TRUE(header.sortOpen());
    const qsizetype start = pages();
    QTest::mouseClick(header.sortRows().at(2), Qt::LeftButton);
    settle();
    EXPECT_FALSE(header.sortOpen());
    EXPECT_EQ(model().library().sort(), "title");
    ASSERT_TRUE(waitUntil([&] { return pages() == start + 1; }));
    EXPECT_TRUE(service().requestLog().matching("GET", "/api/library/items").last().rawQuery.contains("sort=title"));
}

TEST_F(LibraryWidgetsTest, ListPagesFromTheLastRowThroughRealScrollingAndKeepsSectionHeadersOnTop)
{
    // 20 rows a page: "Today" for the first ones, then older sections further down.
    for (int i = 0; i < 30; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i < 12 ? i : 60 * 24 * 3 + i);
    }
    addRow("pin", 5, true);
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 600);
    list.show();
    settle();
    LibraryListView &view = *list.view();
    QSignalSpy asked(view.rows(), &LibraryListModel::nextPageRequested);
    const qsizetype afterFirst = pages();
    EXPECT_EQ(view.rows()->rowAt(0).text, "Pinned");
    EXPECT_FALSE(view.stickyHeaderRow().has_value()) << "at the top the headers stand in place";
    EXPECT_EQ(asked.count(), 0) << "the last row is not on screen yet";

    // A small scroll: the pinned header now stays at the top over the rows below it.
    wheelDown(view, 1);
    settle();
    ASSERT_GT(view.verticalScrollBar()->value(), 0);
    ASSERT_TRUE(view.stickyHeaderRow().has_value());
    EXPECT_EQ(view.rows()->rowAt(*view.stickyHeaderRow()).text, "Pinned");
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(view.viewport()->width() / 2, 0), Theme::line) << "the header's rule is at the very top";

    // Further down a later section's header has taken the place.
    wheelDown(view, 4);
    settle();
    ASSERT_TRUE(view.stickyHeaderRow().has_value());
    EXPECT_EQ(view.rows()->rowAt(*view.stickyHeaderRow()).kind, LibraryListRowKind::sectionHeader);
    EXPECT_NE(view.rows()->rowAt(*view.stickyHeaderRow()).text, "Pinned");

    // Scrolling on until the last unpinned row shows asks for exactly one more page.
    wheelDown(view, 200);
    ASSERT_TRUE(waitUntil([&] { return model().library().items().size() == 30 && !model().library().loadingMore(); }));
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.last().first().toString(), "r19");
    EXPECT_EQ(pages(), afterFirst + 1);
    settle();
    EXPECT_GT(view.contentHeight(), view.viewport()->height());

    // The appended rows were inserted below; the new last row asks once it is scrolled to.
    wheelDown(view, 200);
    settle();
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(asked.last().first().toString(), "r29");
    wheelDown(view, 3);
    settle();
    EXPECT_EQ(asked.count(), 2) << "a row that stays in view does not ask again";
    EXPECT_EQ(pages(), afterFirst + 1) << "the model sends nothing without a further page";
}

TEST_F(LibraryWidgetsTest, AfterPagingTheStuckHeaderIsTheFirstRowsSection)
{
    // Months of rows across two pages, so that a page ends inside a month.
    for (int i = 0; i < 36; ++i) {
        addRow(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')), 60 * 24 * (40 + 9 * i));
    }
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 600);
    list.show();
    settle();
    LibraryListView &view = *list.view();
    const auto sectionOf = [&](int row) {
        for (int i = row; i >= 0; --i) {
            if (view.rows()->rowAt(i).kind == LibraryListRowKind::sectionHeader) {
                return i;
            }
        }
        return -1;
    };
    for (int step = 0; step < 80; ++step) {
        wheelDown(view, 1 + step % 3);
        // A scroll that shows the last row asks for the next page: the rows below come with it,
        // however long it takes to arrive.
        ASSERT_TRUE(waitUntil([&] { return !model().library().loadingMore(); })) << "step " << step;
        QCoreApplication::processEvents();
        const int first = view.rowAt(QPoint(0, 0));
        ASSERT_GE(first, 0);
        const int header = sectionOf(first);
        const std::optional<int> sticky = view.stickyHeaderRow();
        if (view.rowRect(header).top() < 0) {
            ASSERT_TRUE(sticky.has_value()) << "step " << step;
            EXPECT_EQ(*sticky, header) << "step " << step << ": " << view.rows()->rowAt(*sticky).text.toStdString()
                                       << " over " << view.rows()->rowAt(header).text.toStdString();
        }
        saveUiShot(view.viewport()->grab().toImage(), QStringLiteral("library-paging-%1.png").arg(step, 2, 10, QLatin1Char('0')));
    }
    EXPECT_EQ(model().library().items().size(), 36);
}

TEST_F(LibraryWidgetsTest, ANewSortStartsTheListAtItsTop)
{
    for (int i = 0; i < 18; ++i) {
        addRow(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), 60 * 24 * (40 + 9 * i));
    }
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 500);
    list.show();
    settle();
    LibraryListView &view = *list.view();
    wheelDown(view, 12);
    settle();
    ASSERT_GT(view.verticalScrollBar()->value(), 200);

    LibraryListHeader &header = *list.header();
    header.sortButton()->click();
    ASSERT_TRUE(header.sortOpen());
    const qsizetype start = pages();
    QTest::mouseClick(header.sortRows().at(2), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pages() == start + 1 && !model().library().initialLoading(); }));
    settle();
    EXPECT_EQ(model().library().sort(), "title");
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    EXPECT_EQ(view.rowAt(QPoint(0, 0)), 0) << "the first row of the new order is at the top";
    EXPECT_FALSE(view.stickyHeaderRow().has_value());
}

TEST_F(LibraryWidgetsTest, AListTallerThanItsRowsAsksForTheNextPageWhenResized)
{
    for (int i = 0; i < 25; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 400);
    list.show();
    settle();
    const qsizetype before = pages();
    list.resize(360, 6000);
    ASSERT_TRUE(waitUntil([&] { return model().library().items().size() == 25; }));
    EXPECT_EQ(pages(), before + 1);
}

TEST_F(LibraryWidgetsTest, RowClickSelectsAndItsMenuFollowsTheScope)
{
    addRow("a", 1);
    addRow("b", 2);
    reload();
    LibraryList list(model(), [] {}, {});
    list.resize(360, 600);
    list.show();
    settle();
    LibraryListView &view = *list.view();
    int rowB = -1;
    for (int i = 0; i < view.rows()->rowCount(); ++i) {
        if (view.rows()->data(view.rows()->index(i), LibraryListModel::ItemIdRole) == "b") {
            rowB = i;
        }
    }
    ASSERT_GE(rowB, 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.rowRect(rowB).center());
    EXPECT_EQ(model().library().selectedId(), QString("b"));
    ASSERT_TRUE(model().library().selectedItemCache().has_value());

    // Painted with the selection fill inside the row's margins.
    const QImage shot = view.viewport()->grab().toImage();
    const QRect row = view.rowRect(rowB);
    EXPECT_EQ(shot.pixelColor(row.left() + 30, row.bottom() - 6), Theme::selectionFill);

    const auto menuEntries = [&](int index) {
        QStringList entries;
        const QPoint at = view.rowRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &event);
        auto *menu = view.findChild<QMenu *>(QStringLiteral("LibraryRowMenu"));
        if (!menu) {
            return entries;
        }
        for (QAction *action : menu->actions()) {
            entries.append(action->isSeparator() ? QStringLiteral("|") : action->text());
        }
        menu->close();
        delete menu;
        return entries;
    };
    EXPECT_EQ(menuEntries(rowB), (QStringList{"Pin", "|", "Move to Trash"}));
    addRow("t", 1).deletedAt = QDateTime::currentDateTimeUtc();
    runTask(model().library().showScope(AppModel::Scope::trash()));
    settle();
    int rowT = -1;
    for (int i = 0; i < view.rows()->rowCount(); ++i) {
        if (view.rows()->rowAt(i).kind == LibraryListRowKind::item) {
            rowT = i;
        }
    }
    ASSERT_GE(rowT, 0);
    EXPECT_EQ(menuEntries(rowT), (QStringList{"Restore", "Delete Forever"}));

    // "Delete Forever" asks first and deletes only on the dialog's own button.
    const QPoint at = view.rowRect(rowT).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
    auto *menu = view.findChild<QMenu *>(QStringLiteral("LibraryRowMenu"));
    ASSERT_NE(menu, nullptr);
    menu->actions().at(1)->trigger();
    auto *confirm = view.findChild<QMessageBox *>(QStringLiteral("LibraryPurgeConfirmation"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Delete forever?");
    EXPECT_EQ(confirm->informativeText(), "This can't be undone.");
    EXPECT_EQ(requestCountWithPrefix("DELETE", "/api/items/t"), 0) << "nothing before the confirmation";
    for (QAbstractButton *button : confirm->buttons()) {
        if (button->text() == "Delete Forever") {
            button->click();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return requestCount("DELETE", "/api/items/t") == 1; }));
    EXPECT_EQ(service().requestLog().matching("DELETE", "/api/items/t").last().rawQuery, "permanent=1");
}

TEST_F(LibraryWidgetsTest, FolderDialogsAgainstTheService)
{
    int closed = 0;
    FoldersPanel panel(model(), [&] { ++closed; });
    panel.resize(FoldersPanel::kWidth, 700);
    panel.show();
    settle();
    EXPECT_TRUE(panel.folderRows().isEmpty());
    EXPECT_EQ(panel.allRow()->text(), "All");

    // Create at the top level through the "New folder" row.
    panel.newFolderRow()->click();
    answerNameDialog(panel, "  Work\n", "Create");
    ASSERT_TRUE(waitUntil([&] { return panel.folderRows().size() == 1; }));
    EXPECT_EQ(panel.folderRows().first()->text(), "Work");
    EXPECT_EQ(panel.folderRows().first()->spec().count, 0) << "a folder with no items shows 0";

    // Nested: the row's own "New folder inside" button.
    FolderRow *work = panel.folderRows().first();
    ASSERT_NE(work->newInsideButton(), nullptr);
    work->newInsideButton()->click();
    answerNameDialog(panel, "Inner", "Create");
    ASSERT_TRUE(waitUntil([&] { return panel.folderRows().size() == 2; }));
    EXPECT_EQ(folderNamed("Inner")->parentId, folderNamed("Work")->id);
    EXPECT_EQ(panel.folderRows().at(1)->spec().depth, 1);
    ASSERT_NE(panel.folderRows().first()->chevronButton(), nullptr);

    // Collapse hides the subfolder; the "New folder" row creates at the top afterwards.
    panel.folderRows().first()->chevronButton()->click();
    EXPECT_EQ(panel.folderRows().size(), 1);
    EXPECT_EQ(panel.folderRows().first()->chevronButton()->rotation(), -90);
    panel.newFolderRow()->click();
    answerNameDialog(panel, "Home", "Create");
    ASSERT_TRUE(waitUntil([&] { return folderNamed("Home").has_value(); }));
    EXPECT_FALSE(folderNamed("Home")->parentId.has_value() && !folderNamed("Home")->parentId->isEmpty());

    // A duplicate name is refused by the service and told as such.
    panel.newFolderRow()->click();
    answerNameDialog(panel, "Home", "Create");
    EXPECT_EQ(alertText(panel, "Folders"), QString::fromUtf8("A folder named \u201CHome\u201D already exists."));
    panel.openDialog()->close();

    // Rename.
    panel.openRename(*folderNamed("Home"));
    answerNameDialog(panel, "House", "Rename");
    ASSERT_TRUE(waitUntil([&] { return folderNamed("House").has_value(); }));

    // Offline: the error's own words, not the duplicate text.
    service().faults().dropNext("PATCH", "/api/folders/" + folderNamed("House")->id);
    panel.openRename(*folderNamed("House"));
    answerNameDialog(panel, "Shed", "Rename");
    EXPECT_EQ(alertText(panel, "Folders"), "You're offline. Check your connection and try again.");
    panel.openDialog()->close();

    // Delete with contents: the confirmation, then the folder and its subfolder are gone.
    runTask(model().library().showScope(AppModel::Scope::folder(folderNamed("Work")->id)));
    panel.openDelete(*folderNamed("Work"));
    auto *confirm = qobject_cast<QMessageBox *>(panel.openDialog());
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QString::fromUtf8("Delete \u201CWork\u201D?"));
    EXPECT_EQ(confirm->informativeText(),
              QString::fromUtf8("Everything inside is deleted too \u2014 its items and subfolders. This can't be undone."));
    QPushButton *destroy = nullptr;
    for (QAbstractButton *button : confirm->buttons()) {
        if (button->text() == "Delete Folder and Contents") {
            destroy = qobject_cast<QPushButton *>(button);
        }
    }
    ASSERT_NE(destroy, nullptr);
    destroy->click();
    ASSERT_TRUE(waitUntil([&] { return !folderNamed("Work").has_value(); }));
    EXPECT_FALSE(folderNamed("Inner").has_value());
    EXPECT_EQ(model().library().scope(), AppModel::Scope::all());

    // A refused delete shows its alert.
    service().faults().failNext("DELETE", "/api/folders/" + folderNamed("House")->id, 500, QJsonObject{{"error", "down"}});
    panel.openDelete(*folderNamed("House"));
    for (QAbstractButton *button : qobject_cast<QMessageBox *>(panel.openDialog())->buttons()) {
        if (button->text() == "Delete Folder and Contents") {
            button->click();
        }
    }
    EXPECT_FALSE(alertText(panel, QString::fromUtf8("Couldn\u2019t delete folder")).isEmpty());
    panel.openDialog()->close();

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(closed, 1) << "Escape closes the panel";
}

TEST_F(LibraryWidgetsTest, FolderRowsChooseTheScopeAndShowTheSelection)
{
    runTask(model().actions().createFolder("Work", std::nullopt));
    model().library().setQuery("something");
    FoldersPanel panel(model(), [] {});
    panel.resize(FoldersPanel::kWidth, 600);
    panel.show();
    settle();
    ASSERT_EQ(panel.folderRows().size(), 1);
    EXPECT_EQ(panel.folderRows().first()->chevronButton(), nullptr) << "no subfolders, no disclosure control";
    EXPECT_TRUE(panel.allRow()->spec().selected);

    // The clicked row is rebuilt by the change it caused; the click must survive that.
    QTest::mouseClick(panel.folderRows().first(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model().library().scope().kind == AppModel::Scope::Kind::folder; }));
    EXPECT_EQ(model().library().query(), "") << "choosing a scope empties the search";
    settle();
    EXPECT_TRUE(panel.folderRows().first()->spec().selected);
    EXPECT_FALSE(panel.allRow()->spec().selected);

    QTest::mouseClick(panel.trashRow(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model().library().scope() == AppModel::Scope::trash(); }));
    settle();
    EXPECT_TRUE(panel.trashRow()->spec().selected);
    EXPECT_FALSE(panel.folderRows().first()->spec().selected);
}

TEST_F(LibraryWidgetsTest, FrameResizesTheListThroughItsHandleAndStoresTheWidth)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.ini"));
    AppModel::Services services = m_services;
    services.defaults = &defaults;
    AppModel withDefaults(services);
    LibraryFrame frame(&withDefaults);
    frame.resize(1200, 800);
    frame.show();
    settle();
    EXPECT_EQ(frame.list()->width(), 360);
    QWidget *handle = frame.resizeHandle();
    EXPECT_EQ(handle->width(), LibraryFrame::kHandleWidth);
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);

    // The pointer's screen position is what counts; the handle moves under it during the drag.
    const QPointF pressed = handle->mapToGlobal(QPointF(4, 100));
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(4, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(304, 100), pressed + QPointF(300, 0), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    EXPECT_EQ(defaults.number("libraryListWidth"), 520.0) << "360 + 300, kept at 520, stored during the drag";
    QMouseEvent back(QEvent::MouseMove, QPointF(-196, 100), pressed + QPointF(-200, 0), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &back);
    EXPECT_EQ(defaults.number("libraryListWidth"), 280.0) << "360 - 200, kept at 280";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-196, 100));
    EXPECT_EQ(frame.list()->width(), 280);

    // Collapse and show again; the state is stored.
    frame.list()->header()->hideButton()->click();
    EXPECT_EQ(defaults.boolean("libraryListCollapsed"), true);
    EXPECT_FALSE(frame.list()->isVisible());
    EXPECT_TRUE(frame.collapsedStrip()->isVisible());
    frame.showList();
    EXPECT_EQ(defaults.boolean("libraryListCollapsed"), false);
    EXPECT_TRUE(frame.list()->isVisible());

    // With the item chat open the list gives way to the strip below 280 + 880 points.
    withDefaults.navigation().setItemChatOpen(true);
    frame.resize(1159, 800);
    EXPECT_TRUE(frame.collapsedStrip()->isVisible());
    frame.resize(1160, 800);
    EXPECT_TRUE(frame.list()->isVisible());
    frame.resize(1200, 800);
    withDefaults.navigation().setItemChatOpen(false);

    // Opening the folders panel closes the item chat; the chat opening closes the panel.
    withDefaults.navigation().setItemChatOpen(true);
    EXPECT_FALSE(frame.creationButton()->isVisible());
    frame.list()->header()->titleButton()->click();
    EXPECT_TRUE(frame.foldersOpen());
    EXPECT_FALSE(withDefaults.navigation().itemChatOpen());
    withDefaults.navigation().setItemChatOpen(true);
    EXPECT_FALSE(frame.foldersOpen());
}

TEST_F(LibraryWidgetsTest, DetailPaneShowsTheEmptyStateTheItemOrTheTrashedPage)
{
    addRow("a", 1);
    reload();
    LibraryFrame frame(&model());
    frame.resize(1200, 800);
    frame.show();
    EXPECT_EQ(frame.detailKey(), "empty");
    model().library().setSelectedId(QStringLiteral("a"));
    EXPECT_EQ(frame.detailKey(), "a");
    EXPECT_EQ(frame.detail()->objectName(), "LibraryItemSummary");

    runTask(model().actions().deleteItem(model().library().items().first(), false));
    runTask(model().library().showScope(AppModel::Scope::trash()));
    EXPECT_EQ(frame.detailKey(), "empty:trash");
    runTask(model().library().showScope(AppModel::Scope::trash()));
    model().library().setSelectedId(QStringLiteral("a"));
    ASSERT_EQ(frame.detailKey(), "trash:a");
    auto *page = qobject_cast<TrashedItemPage *>(frame.detail());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->explanationText(), "Restore it to make changes. Items in Trash are deleted forever after 30 days.");
    model().services().trash->markTrashed(QStringLiteral("a"), true);
    EXPECT_EQ(page->explanationText(),
              "This item is in Trash. Your change is kept and will be saved if you restore it.")
        << "a change parked while the page shows";

    // A refused restore shows its text in the banner; the page stays.
    m_restoreError = APIError::restoreConflict(QStringLiteral("An item with this link is already in your library."));
    page->restoreButton()->click();
    EXPECT_FALSE(page->deleteButton()->parentWidget()->isEnabled()) << "both buttons wait while it runs";
    ASSERT_TRUE(waitUntil([&] { return !page->messageText().isEmpty(); }));
    EXPECT_EQ(page->messageText(), "An item with this link is already in your library.");
    EXPECT_TRUE(page->deleteButton()->parentWidget()->isEnabled());

    // A restore that succeeds takes the item out of the Trash list and the page away.
    m_restoreError.reset();
    page->restoreButton()->click();
    ASSERT_TRUE(waitUntil([&] { return frame.detailKey() == "empty:trash"; }));
}

// A saved text in Trash: its source keeps its own lines on the trashed page, as its Source tab
// shows them, and a long one is shown in pieces rather than as one view.
TEST_F(LibraryWidgetsTest, TheTrashedPageKeepsTheLinesOfAnItemsSource)
{
    QString transcript;
    for (int i = 0; transcript.size() < 200 * 1000; ++i) {
        transcript += QStringLiteral("Line %1 said on its own.\n").arg(i);
    }
    transcript = transcript.trimmed();
    LibraryFrame frame(&model());
    auto *body = openTrashedText(frame, transcript);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->pieces().join(QLatin1Char('\n')), transcript) << "the lines, as lines";
    EXPECT_EQ(body->text(), transcript);
    EXPECT_GT(body->pieces().size(), 10) << "a long text in pieces";
    ASSERT_TRUE(waitUntil([&] { return !body->madePieces().empty(); }));
    const auto &[first, piece] = *body->madePieces().begin();
    EXPECT_EQ(first, 0);
    auto *shown = qobject_cast<SelectableText *>(piece);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), body->pieces().first()) << "the page opens on the text's start";
    EXPECT_EQ(body->wholeText(), transcript) << "the text as Select all copies it";
}

// A megabyte of text in Trash: laying out every piece of it held the window for seconds, so the
// page makes only the pieces near the part it shows, wherever that is, and the text the user
// scrolled to stays where it was shown.
TEST_F(LibraryWidgetsTest, TheTrashedPageLaysOutOnlyThePiecesOfALongTextNearWhatItShows)
{
    QString text;
    // Paragraphs of long words: how they wrap is known only once they are laid out.
    for (int i = 0; text.size() < 1000 * 1000; ++i) {
        text += QStringLiteral("Paragraph %1: incomprehensibilities notwithstanding, characteristically "
                               "uncharacteristic counterrevolutionaries. ").arg(i).repeated(1 + i % 6) + QLatin1Char('\n');
    }
    LibraryFrame frame(&model());
    TrashedPlainTextView *body = openTrashedText(frame, text.trimmed());
    ASSERT_NE(body, nullptr);
    auto *page = qobject_cast<TrashedItemPage *>(frame.detail());
    ASSERT_NE(page, nullptr);
    ASSERT_GT(body->pieces().size(), 200);
    const auto madeLabels = [&] {
        qsizetype made = 0;
        for (SelectableText *text : body->findChildren<SelectableText *>()) {
            made += text->isHidden() ? 0 : 1;
        }
        return made;
    };
    ASSERT_TRUE(waitUntil([&] { return madeLabels() > 0; }));
    EXPECT_LE(madeLabels(), 8) << "pieces laid out at open, of " << body->pieces().size();

    // The piece at the top of the page's view, and where its label stands in the view.
    QWidget *viewport = page->viewport();
    const auto pieceAtTop = [&]() -> std::pair<int, int> {
        const int top = body->mapFrom(viewport, QPoint(0, 0)).y();
        for (const auto &[index, piece] : body->madePieces()) {
            if (piece->geometry().top() <= top && piece->geometry().bottom() >= top) {
                return {index, piece->mapTo(viewport, QPoint(0, 0)).y()};
            }
        }
        return {-1, 0};
    };
    QScrollBar *bar = page->verticalScrollBar();
    // The page has taken the text's height.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > body->height() / 2; }));
    bar->setValue(bar->maximum() / 2);
    settle();
    const std::pair<int, int> middle = pieceAtTop();
    EXPECT_GT(middle.first, 50) << "the middle of the text is made";
    EXPECT_LE(madeLabels(), 8) << "pieces laid out in the middle";
    // Nothing is laid out but what is shown: the page stays as it is drawn.
    for (int i = 0; i < 20; ++i) {
        settle();
    }
    EXPECT_EQ(pieceAtTop(), middle) << "the text shown stays put";

    for (const double at : {0.0, 0.25, 0.75, 1.0}) {
        bar->setValue(int(bar->maximum() * at));
        settle();
        EXPECT_LE(madeLabels(), 8) << "pieces laid out at " << at;
    }
    EXPECT_TRUE(body->madePieces().count(int(body->pieces().size()) - 1)) << "the text's end is made at the page's end";
}

// Reading far down a long text in Trash, the line at the top of the page stays there at each
// new width, also when the user scrolled there at once after the page's length changed (in the
// same turn as the page's new range, which clamps the scroll: that scroll was taken for the
// clamp, and the place read was lost).
TEST_F(LibraryWidgetsTest, TheLineAtTheTopOfATrashedTextStaysThereOnANewWidth)
{
    QString text;
    for (int i = 0; i < 5000; ++i) {
        // Lines alike, each wrapping into as many rows as the next at any width.
        text += QStringLiteral("Line %1: the same long sentence of plain words said again, so that each line of the "
                               "saved file wraps as its neighbours do at whatever width the page has.\n").arg(i, 4, 10, QLatin1Char('0'));
    }
    LibraryFrame frame(&model());
    TrashedPlainTextView *body = openTrashedText(frame, text.trimmed());
    ASSERT_NE(body, nullptr);
    auto *page = qobject_cast<TrashedItemPage *>(frame.detail());
    ASSERT_NE(page, nullptr);
    QScrollBar *bar = page->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return !body->madePieces().empty() && bar->maximum() > body->height() / 2; }));
    settle();
    // The number of the line at the top of the page.
    const auto lineAtTop = [&] {
        const ScrolledPieceColumn::TextPoint at = body->textPointAt(body->mapFrom(page->viewport(), QPoint(1, 0)));
        const QString piece = body->pieces().at(at.piece);
        const qsizetype start = piece.lastIndexOf(u'\n', std::max(0, at.offset - 1)) + 1;
        return piece.mid(start + 5, 4).toInt();
    };
    frame.resize(1200, 900);
    bar->setValue(bar->maximum() / 2);
    settle();
    const int before = lineAtTop();
    ASSERT_GT(before, 1000);
    for (const int width : {1500, 900, 1200}) {
        frame.resize(width, 900);
        for (int i = 0; i < 4; ++i) {
            settle();
        }
        EXPECT_NEAR(lineAtTop(), before, 1) << "at " << width;
    }
}

// A press at one point of a view and a drag to another, with the button held, as the pointer
// gives them.
void dragAcross(QWidget *view, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
}

// A trashed text of many pieces: a drag from the first piece into the second selects across
// them, and Ctrl+C copies the text between the two places; Ctrl+A then Ctrl+C copies the whole
// text, pieces never made included.
TEST_F(LibraryWidgetsTest, ATrashedTextIsSelectedAndCopiedAcrossItsPieces)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("LibraryWidgetsTest.ATrashedTextIsSelectedAndCopiedAcrossItsPieces");
        return;
    }
    QString text;
    for (int i = 0; i < 6000; ++i) {
        text += QStringLiteral("Line %1 of the saved file, said plainly.\n").arg(i);
    }
    text = text.trimmed();
    LibraryFrame frame(&model());
    TrashedPlainTextView *body = openTrashedText(frame, text);
    ASSERT_NE(body, nullptr);
    auto *page = qobject_cast<TrashedItemPage *>(frame.detail());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !body->madePieces().empty() && page->verticalScrollBar()->maximum() > 2000; }));
    // The end of the first piece and the start of the second in the middle of the view.
    const int boundary = body->mapTo(page->viewport(), QPoint(0, body->pieceOffsets().at(1))).y();
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->value() + boundary - page->viewport()->height() / 2);
    ASSERT_TRUE(waitUntil([&] { return body->madePieces().count(0) && body->madePieces().count(1) && body->madePieces().at(1)->isVisible(); }));
    QWidget *first = body->madePieces().at(0);
    QWidget *second = body->madePieces().at(1);
    const QPoint from = first->mapTo(body, QPoint(1, first->height() - 60));
    const QPoint to = second->mapTo(body, QPoint(60, 30));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    dragAcross(body, from, to);
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    const ScrolledPieceColumn::TextPoint start = body->textPointAt(from);
    const ScrolledPieceColumn::TextPoint end = body->textPointAt(to);
    ASSERT_EQ(start.piece, 0);
    ASSERT_EQ(end.piece, 1);
    ASSERT_GT(end.offset, 0);
    const QString expected = body->pieces().at(0).mid(start.offset) + QLatin1Char('\n') + body->pieces().at(1).left(end.offset);
    ASSERT_GT(expected.size(), 100);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected) << "the drag's text, across the pieces";

    QTest::keyClick(body, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text) << "the whole text";

    // The right click's menu offers the same.
    std::unique_ptr<QMenu> menu(body->makeContextMenu());
    QStringList offered;
    for (QAction *action : menu->actions()) {
        offered << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Copy"), QStringLiteral("Select All")}));
}

// A trashed note: a drag from a paragraph into the list below it selects on into the list, and
// Select all copies the whole note's text, its blocks never made included.
TEST_F(LibraryWidgetsTest, ATrashedNoteIsSelectedAndCopiedAcrossItsBlocks)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("LibraryWidgetsTest.ATrashedNoteIsSelectedAndCopiedAcrossItsBlocks");
        return;
    }
    QString note = QStringLiteral("Opening words of the note.\n\n- first point\n- second point\n\n"
                                  "1. one\n2. two\n\n- [ ] open to-do\n- [x] done to-do\n\n"
                                  "A first line\nand its second, with _slanted_ and `code` words.\n\n");
    for (int i = 0; i < 2000; ++i) {
        note += QStringLiteral("Paragraph %1 goes on for a while.\n\n").arg(i);
    }
    note += QStringLiteral("The **last** words.");
    LibraryFrame frame(&model());
    auto *body = openTrashed<ScrolledMarkdownText>(frame, note, true);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(waitUntil([&] { return body->madePieces().size() >= 2 && body->madePieces().begin()->second->isVisible(); }));
    const QList<SelectableText *> listTexts = body->madePieces().at(1)->findChildren<SelectableText *>();
    ASSERT_EQ(listTexts.size(), 2);
    const QPoint from = body->madePieces().at(0)->mapTo(body, QPoint(1, 4));
    const QPoint to = listTexts[1]->mapTo(body, QPoint(listTexts[1]->width() - 2, 4));
    dragAcross(body, from, to);
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Opening words of the note.\n\nfirst point\nsecond point"));
    saveUiShot(frame.grab().toImage(), "trashed-note-selected.png");

    QTest::keyClick(body, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Opening words of the note.\n\nfirst point\nsecond point\n\none\ntwo\n\n"
                                                 "open to-do\ndone to-do\n\nA first line\nand its second, with slanted and code words."
                                                 "\n\nParagraph 0 "))) << copied.left(300).toStdString();
    EXPECT_TRUE(copied.endsWith(QStringLiteral("Paragraph 1999 goes on for a while.\n\nThe last words."))) << copied.right(80).toStdString();
}

// A text of one long line (a transcript without line breaks) is shown in parts too, cut between
// its words: laid out whole it held the window for seconds.
TEST_F(LibraryWidgetsTest, TheTrashedPageCutsALongLineBetweenItsWords)
{
    const QString line = QStringLiteral("Words said in a long breath without a line break. ").repeated(8000).trimmed();
    LibraryFrame frame(&model());
    TrashedPlainTextView *body = openTrashedText(frame, line);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), line);
    EXPECT_GT(body->pieces().size(), 50);
    for (const QString &piece : body->pieces()) {
        ASSERT_LE(piece.size(), 4000);
        ASSERT_TRUE(piece.endsWith(QLatin1Char(' ')) || piece == body->pieces().last()) << "a word cut in two";
    }
    ASSERT_TRUE(waitUntil([&] { return !body->madePieces().empty(); }));
    EXPECT_LE(body->madePieces().size(), 8u);
}

// A megabyte of a note in Trash: making and laying out every block of it held the window for
// seconds at open and at each width, so the page makes only the blocks near the part it shows,
// wherever that is, and they keep their links.
TEST_F(LibraryWidgetsTest, TheTrashedPageMakesOnlyTheBlocksOfALongNoteNearWhatItShows)
{
    QString note;
    for (int i = 0; note.size() < 1000 * 1000; ++i) {
        note += QStringLiteral("## Part %1\n\nA paragraph of part %1 that says a little, with [a link](https://example.test/%1), "
                               "and goes on long enough to wrap once or twice at the width of the page.\n\n"
                               "- one point of part %1\n- another point\n\n```\ncode(%1);\nmore();\n```\n\n").arg(i);
    }
    LibraryFrame frame(&model());
    auto *body = openTrashed<ScrolledMarkdownText>(frame, note.trimmed(), true);
    ASSERT_NE(body, nullptr);
    auto *page = qobject_cast<TrashedItemPage *>(frame.detail());
    ASSERT_NE(page, nullptr);
    ASSERT_GT(body->blocks().size(), 10000);
    // The block views made, shown or not (a block is a few widgets: count the blocks).
    const auto madeBlocks = [&] {
        qsizetype made = 0;
        for (QWidget *child : body->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            made += child->isHidden() ? 0 : 1;
        }
        return made;
    };
    ASSERT_TRUE(waitUntil([&] { return madeBlocks() > 0; }));
    EXPECT_LE(madeBlocks(), 60) << "blocks made at open, of " << body->blocks().size();

    QList<QUrl> opened;
    body->setLinkOpener([&](const QUrl &url) { opened << url; });
    // A click on the first link of the page opens it.
    QPoint onLink(-1, -1);
    for (SelectableText *text : body->findChildren<SelectableText *>()) {
        for (int y = 2; y < text->height() && onLink.x() < 0; y += 4) {
            for (int x = 2; x < text->width(); x += 4) {
                if (text->linkAt(QPoint(x, y)) == QStringLiteral("https://example.test/0")) {
                    onLink = text->mapTo(body, QPoint(x, y));
                    break;
                }
            }
        }
        if (onLink.x() >= 0) {
            break;
        }
    }
    ASSERT_GE(onLink.x(), 0) << "a link shown";
    QTest::mouseClick(body, Qt::LeftButton, Qt::NoModifier, onLink);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.test/0"))});

    QScrollBar *bar = page->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > body->height() / 2; }));
    for (const double at : {0.5, 1.0}) {
        bar->setValue(int(bar->maximum() * at));
        settle();
        EXPECT_LE(madeBlocks(), 60) << "blocks made at " << at;
    }
    EXPECT_TRUE(body->madePieces().count(body->pieceCount() - 1)) << "the note's end is made at the page's end";
    frame.resize(900, 800);
    settle();
    EXPECT_LE(madeBlocks(), 60) << "blocks made at another width";
}

// A note of about a third of a megabyte of mixed blocks, as a person writes one over years:
// headings, hard-wrapped paragraphs, lists, to-dos, quotes, code and tables.
QString longMixedNote()
{
    QString note;
    for (int i = 0; note.size() < 330 * 1000; ++i) {
        note += QStringLiteral("## Meeting %1\n\nWe spoke about the plan for part %1 at some length, and then\nabout the "
                               "budget, which is tight this year but not hopeless.\n\n").arg(i);
        if (i % 3 == 0) {
            note += QStringLiteral("1. Ship the beta of %1 on Friday\n2. Freeze the interface\n3. Write the notes\n\n").arg(i);
        }
        if (i % 4 == 1) {
            note += QStringLiteral("- [ ] Ana: release notes for %1\n- [x] Ben: fix the login bug\n\n").arg(i);
        }
        if (i % 5 == 2) {
            note += QStringLiteral("```\nconst build = %1;\nfunction f(x) { return x * 2; }\n```\n\n").arg(i);
        }
        if (i % 7 == 3) {
            note += QStringLiteral("| Area | Owner |\n| --- | --- |\n| Docs %1 | Ana |\n\n").arg(i);
        }
        if (i % 6 == 4) {
            note += QStringLiteral("> Remember: no deploys after four on a Friday, whatever part %1 asks.\n\n").arg(i);
        }
        note += QStringLiteral("A closing paragraph for part %1 that goes on long enough to wrap at least once at the width "
                               "of the page, so that its height is known only once it is laid out.\n\n").arg(i);
    }
    return note.trimmed();
}

// Where each text of an item's page in Trash was drawn, and the page's scroll then, as the
// window's paints go.
class TrashedPaintWatch : public QObject {
public:
    TrashedPaintWatch() { qApp->installEventFilter(this); }
    ~TrashedPaintWatch() override { qApp->removeEventFilter(this); }
    struct Paint {
        QWidget *text;
        QPoint at;
        int scroll;
        // The page had taken the height of what it holds (its layouts had settled).
        bool settled;
    };
    QList<Paint> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *text = event->type() == QEvent::Paint ? qobject_cast<SelectableText *>(watched) : nullptr;
        for (QWidget *up = text ? text->parentWidget() : nullptr; up; up = up->parentWidget()) {
            if (auto *page = qobject_cast<TrashedItemPage *>(up)) {
                QWidget *content = page->widget();
                const bool settled = content->height() == std::max(page->viewport()->height(), content->heightForWidth(content->width()));
                paints.append({text, text->mapTo(page->viewport(), QPoint(0, 0)), page->verticalScrollBar()->value(), settled});
                break;
            }
        }
        return false;
    }
};

// A long note in Trash is drawn once, where it stays: what its first paint shows is neither
// moved nor drawn again while the blocks it is made of are measured and the page's length firms
// up (it jumped up and down for seconds).
TEST_F(LibraryWidgetsTest, ALongTrashedNoteIsDrawnOnceWhereItStays)
{
    const QString note = longMixedNote();
    LibraryFrame frame(&model());
    TrashedPaintWatch watch;
    auto *body = openTrashed<ScrolledMarkdownText>(frame, note, true);
    ASSERT_NE(body, nullptr);
    // Drawn once the page has measured what it shows and taken the body's height.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(watch.paints.cbegin(), watch.paints.cend(), [](const TrashedPaintWatch::Paint &paint) { return paint.settled; });
    }, 8000));
    settle();
    QHash<QWidget *, QSet<int>> drawnAt;
    for (const TrashedPaintWatch::Paint &paint : watch.paints) {
        drawnAt[paint.text].insert(paint.at.y());
        EXPECT_EQ(paint.scroll, 0) << "the page scrolled by itself";
    }
    EXPECT_GT(drawnAt.size(), 5) << "the note's start was drawn";
    for (auto text = drawnAt.cbegin(); text != drawnAt.cend(); ++text) {
        EXPECT_EQ(text.value().size(), 1) << qobject_cast<SelectableText *>(text.key())->text().left(40).toStdString()
                                          << " was drawn at " << text.value().size() << " places";
    }
}

TEST_F(LibraryWidgetsTest, PicturesOfTheDemoLibraryAFolderTheTrashAndAnEmptyLibrary)
{
    LibraryFrame frame(&model());
    frame.resize(1200, 800);
    frame.show();
    reload();
    settle();
    QImage shot = frame.grab().toImage();
    saveUiShot(shot, "library-empty.png");
    EXPECT_EQ(shot.pixelColor(600, 700), Theme::canvas);

    dev::DemoLibrary::seed(service().state(), accountId(), QDateTime::currentDateTimeUtc());
    reload();
    model().library().setFolders(runTask(client().fetchFolders()).folders);
    settle();
    ASSERT_FALSE(model().library().items().isEmpty());
    model().library().setSelectedId(model().library().items().first().userItemId);
    settle();
    shot = frame.grab().toImage();
    saveUiShot(shot, "library-demo.png");
    EXPECT_EQ(shot.pixelColor(frame.list()->width(), 400), Theme::line) << "the handle's rule right of the list";

    frame.toggleFolders();
    ASSERT_FALSE(model().library().folders().isEmpty());
    runTask(model().library().showScope(AppModel::Scope::folder(model().library().folders().first().id)));
    settle();
    frame.list()->header()->sortButton()->click();
    settle();
    shot = frame.grab().toImage();
    saveUiShot(shot, "library-folder.png");
    frame.list()->header()->setSortOpen(false);

    frame.toggleFolders();
    runTask(model().library().showScope(AppModel::Scope::trash()));
    settle();
    if (!model().library().items().isEmpty()) {
        model().library().setSelectedId(model().library().items().first().userItemId);
    }
    ASSERT_TRUE(waitUntil([&] { return frame.detailKey().startsWith("trash:"); }));
    settle();
    shot = frame.grab().toImage();
    saveUiShot(shot, "library-trash.png");
}

} // namespace
} // namespace quillary::test
