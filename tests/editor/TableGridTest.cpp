// Tables in the editor: the attachment's layout, the storage edits around it, the grid laid
// over it and the handles that resize it, driven through the real editor.

#include "EditorHarness.h"

#include "../app/ui/UiShots.h"
#include "editor/EditorAttachmentRenderer.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorTableOverlays.h"
#include "editor/GridResizeHandle.h"
#include "support/TestSupport.h"
#include "editor/InlineTableCanvas.h"
#include "editor/MDTableAttachment.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace quillary;
using namespace quillary::test;

namespace {

qreal sum(const std::vector<qreal> &values)
{
    // The 0.0 start makes the sum run in double. A plain 0 would make it an int sum that drops the
    // fraction after each addition.
    return std::accumulate(values.begin(), values.end(), 0.0);
}

// One note with tables, shown in an active window, so layout, focus and hover are real.
struct TableNote {
    EditorHarness h;

    // The inputs are completed before open, which takes them by move. Showing, activating and
    // waiting come next, because focus and hover tests need an active window. A window that does
    // not become active is reported by EXPECT, so construction still goes on and later checks may
    // fail as well.
    explicit TableNote(const QString &markdown, bool editable = true, QSize size = {900, 600})
    {
        DocumentEditor::Inputs in = h.inputs(markdown);
        in.editable = editable;
        h.open(std::move(in));
        h.editor->resize(size);
        h.editor->show();
        h.editor->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(h.editor.get()));
        settle();
    }

    // Runs the queued events first, so that pending layout and focus work is done, and then has
    // the view match its overlays to the text. Call it after an edit, a scroll or a resize and
    // before reading overlays, as that step may replace a grid. Canvas pointers fetched earlier
    // have to be fetched again unless the test is about the grid being kept.
    void settle()
    {
        QCoreApplication::processEvents();
        h.view().refreshTableOverlays();
    }

    // Tables are counted from 0 in text order, and -1 means there are not that many. The count
    // goes up only at a table, since the two tests before seen++ short-circuit: with which = 1,
    // the first table compares 0 and raises seen to 1, and the second one matches.
    [[nodiscard]] qsizetype tablePosition(int which = 0)
    {
        const MDAttributedString &text = h.view().storage().text();
        int seen = 0;
        for (qsizetype i = 0; i < text.length(); ++i) {
            const auto &a = text.attributesAt(i).attachment;
            if (a && a->kind == MDAttachment::Kind::table && seen++ == which) {
                return i;
            }
        }
        return -1;
    }
    // Null when there is no such table. The returned pointer shares ownership, so a test can hold
    // it across an edit and compare it with a later one: equal pointers mean the same object, not
    // one rebuilt at a reused address.
    [[nodiscard]] std::shared_ptr<const MDAttachment> attachment(int which = 0)
    {
        const qsizetype pos = tablePosition(which);
        return pos < 0 ? nullptr : h.view().storage().attributesAt(pos).attachment;
    }
    // The table has to exist, since the position is passed on as it is. An attachment without
    // Markdown gives an empty string.
    [[nodiscard]] QString source(int which = 0)
    {
        return h.view().storage().attributesAt(tablePosition(which)).imageMarkdown.value_or(QString());
    }
    [[nodiscard]] std::vector<QScrollArea *> overlays() { return h.view().tableOverlays().overlays(); }
    [[nodiscard]] QScrollArea *overlay(int which = 0)
    {
        const auto a = attachment(which);
        return a ? h.view().tableOverlays().overlayFor(a.get()) : nullptr;
    }
    // Null in two cases: the table has no overlay, or its overlay holds a picture instead of a
    // grid. Tests that expect a picture therefore check the overlay first and then that this is
    // null.
    [[nodiscard]] InlineTableCanvas *canvas(int which = 0)
    {
        QScrollArea *o = overlay(which);
        return o ? dynamic_cast<InlineTableCanvas *>(o->widget()) : nullptr;
    }
    // Mouse events are sent to the top-level window, so points on the canvas have to be translated
    // into its coordinates, whatever scrolling or nesting lies between them.
    [[nodiscard]] QPoint windowPoint(InlineTableCanvas *c, const QPointF &canvasPoint)
    {
        return c->mapTo(h.editor->window(), canvasPoint.toPoint());
    }
    // Row 0 is the header and body rows start at 1. A cell that is not there is reported as a
    // failure and gives the point (0, 0), so the test carries on from a wrong position instead of
    // stopping here.
    [[nodiscard]] QPoint cellCentre(InlineTableCanvas *c, int row, int column)
    {
        for (const TableCellFrame &f : c->cellGeometry()) {
            if (f.row == row && f.column == column) {
                return windowPoint(c, f.frame.center());
            }
        }
        ADD_FAILURE() << "no cell " << row << "," << column;
        return {};
    }
    void hover(InlineTableCanvas *c, int row, int column)
    {
        // From outside the grid first: a pointer that does not move sends no event.
        QTest::mouseMove(h.editor->window()->windowHandle(), QPoint(1, h.editor->height() - 1));
        QTest::mouseMove(h.editor->window()->windowHandle(), cellCentre(c, row, column));
        // The canvas has to handle the move before the caller reads its selection or looks for its
        // controls.
        QCoreApplication::processEvents();
    }
    // Types into a cell as the keyboard does.
    void typeInCell(InlineTableCanvas *c, int row, int column, const QString &text)
    {
        // A failed assertion leaves just this helper, not the calling test. The caret goes to the
        // end so that the text is appended: typing x into a cell that shows 2 gives 2x.
        QTextEdit *field = c->cellField(row, column);
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::MouseFocusReason);
        field->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, text);
    }
    // Finds the button by its accessible name among the controls the canvas has at this moment.
    // Without a hover there may be none, so null is a normal answer, which choose reports as a
    // failure.
    QToolButton *optionsButton(InlineTableCanvas *c, const QString &name)
    {
        for (QWidget *w : c->controls()) {
            if (auto *b = qobject_cast<QToolButton *>(w); b && b->accessibleName() == name) {
                return b;
            }
        }
        return nullptr;
    }
    // Picks the handle by its kind: true asks for the one that changes a row's height, false for
    // the one that changes a column's width. As with the buttons, hover the cell first, or there
    // may be no handle to find.
    GridResizeHandle *handle(InlineTableCanvas *c, bool row)
    {
        for (QWidget *w : c->controls()) {
            if (auto *hd = dynamic_cast<GridResizeHandle *>(w); hd && hd->isRowHandle() == row) {
                return hd;
            }
        }
        return nullptr;
    }
    // Triggers the menu's action directly, so no popup has to open and block the test. The action
    // may replace the grid together with this button and its menu, which is why the loop returns
    // right after settling and touches neither again.
    void choose(QToolButton *button, const QString &title)
    {
        ASSERT_NE(button, nullptr);
        for (QAction *action : button->menu()->actions()) {
            if (action->text() == title) {
                action->trigger();
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << title.toStdString();
    }
};

// Used both as a whole note and as a part of longer ones. It has no trailing newline, so that
// tests can append a row or a paragraph to it. Row 0 is A and B, row 1 is 1 and 2.
const QString kTwoByTwo = QStringLiteral("| A | B |\n| --- | --- |\n| 1 | 2 |");

} // namespace

// ---- The attachment's layout -------------------------------------------------------------

TEST(TableAttachmentTest, MeasuresColumnsAndRowsAsTheGridExpects)
{
    const MDTableAttachment small(kTwoByTwo.split(u'\n'));
    // An offer of 832 gives a table of 822, ten less, and 822 is the width the other measurements
    // here use. An offer of 100 gives 200, so the table does not shrink along with a very narrow
    // column.
    EXPECT_EQ(small.attachmentBounds(832).width(), 822);
    EXPECT_EQ(small.attachmentBounds(100).width(), 200);
    // Without user widths the columns fill the width in their natural proportions.
    const std::vector<qreal> natural = small.naturalWidths();
    const std::vector<qreal> widths = small.columnWidths(822);
    EXPECT_NEAR(sum(widths), 822, 0.01);
    // Stretching multiplies both columns by the same factor, 822 divided by the natural sum, so
    // their ratio must stay as it was.
    EXPECT_NEAR(widths[0] / widths[1], natural[0] / natural[1], 1e-9);
    // 56 is the floor for a column's natural width, and also the width at which a drag to the left
    // stops further down.
    for (qreal w : natural) {
        EXPECT_GE(w, 56);
    }
    const std::vector<qreal> heights = small.rowHeights(822);
    ASSERT_EQ(heights.size(), 2u);
    // Both rows hold one line of text per cell, so the header gets no extra height over the body.
    EXPECT_EQ(heights[0], heights[1]);
    EXPECT_GT(heights[0], 16);
    // The 2 is one point of rule for each of the two rows, the last row included.
    EXPECT_EQ(small.tableHeight(822), heights[0] + heights[1] + 2);

    // The frames tile the table: columns touch, a one-point rule after every row.
    const std::vector<TableCellFrame> frames = small.cellFrames(822);
    // Frames come row by row: 0 and 1 are the header, 2 and 3 are body row 1. Other tests here
    // index cellGeometry in the same order.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].frame.left(), frames[0].frame.right());
    EXPECT_EQ(frames[2].frame.top(), heights[0] + 1);
    EXPECT_EQ(frames[3].row, 1);
    EXPECT_EQ(frames[3].column, 1);

    // User widths: no stretching; the sum of the widths.
    const MDTableAttachment sized(QStringLiteral("<!--quillary-table:{\"widths\":[100],\"heights\":[null,null,200]}-->\n"
                                                 "| A | B | C |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |")
                                      .split(u'\n'));
    // The stored widths name only the first column, so the other two keep their measured width. In
    // the heights, null means not set: index 0 is the header, and the 200 at index 2 belongs to
    // the row with 4, 5 and 6, while the row above it stays at its text height.
    EXPECT_EQ(sized.naturalWidths()[0], 100);
    EXPECT_EQ(sized.tableWidth(822), sum(sized.naturalWidths()));
    EXPECT_EQ(sized.columnWidths(822), sized.naturalWidths());
    EXPECT_EQ(sized.rowHeights(822)[2], 200);
    EXPECT_LT(sized.rowHeights(822)[1], 200);

    // Wider than the slot: the table keeps its width and offers a picture of all of it.
    const MDTableAttachment wide(QStringLiteral("<!--quillary-table:{\"widths\":[500,500],\"heights\":[]}-->\n"
                                                "| A | B |\n| --- | --- |")
                                     .split(u'\n'));
    // 500 and 500 make 1000, which is 178 more than the slot of 822. That excess is what gives the
    // table an overflow size, whereas the stretched table fits its slot exactly and has none.
    EXPECT_EQ(wide.tableWidth(822), 1000);
    ASSERT_TRUE(wide.overflowSize(822));
    EXPECT_EQ(wide.overflowSize(822)->width(), 1000);
    EXPECT_FALSE(small.overflowSize(822));
}

TEST(TableAttachmentTest, DisplayCellsAndLooseTables)
{
    const MDTableAttachment emptyHeader(QStringList{"|  |  |", "| --- | --- |", "| x | y |"});
    // A header whose cells are blank still takes up a full row, so it stays visible and can be
    // clicked.
    EXPECT_EQ(emptyHeader.rowHeights(822)[0], 33);

    // Single dashes and a short row still make a table here. The row keeps the one cell that was
    // written, but the layout fills the grid up to the column count: two rows of two columns give
    // four frames.
    const MDTableAttachment loose(QStringList{"| a | b |", "|-|-|", "| 1 |"});
    EXPECT_EQ(loose.columnCount(), 2);
    ASSERT_EQ(loose.rows().size(), 1u);
    EXPECT_EQ(loose.rows()[0], QStringList{"1"});
    EXPECT_EQ(loose.cellFrames(822).size(), 4u);

    const MDTableAttachment marked(QStringList{"| **bold** and `code` | a<br>b |", "| --- | --- |"});
    // Display text drops the marks and turns a br tag into a line break. The second cell therefore
    // has two lines, which is what makes this header taller than the one-line table below.
    EXPECT_EQ(marked.header(), (QStringList{"bold and code", "a\nb"}));
    const MDTableAttachment oneLine(QStringList{"| x | y |", "| --- | --- |"});
    EXPECT_GT(marked.rowHeights(822)[0], oneLine.rowHeights(822)[0]);
}

// ---- Storage edits around the attachment ----------------------------------------------------

TEST(TableAttachmentTest, InsertsAndRemovesRowsAndColumnsInTheNote)
{
    // One edit on a fresh note: what edit returns goes against answer, and the note afterwards
    // against expected, which leaves out the Intro paragraph that the loop puts in front.
    struct Case {
        const char *name;
        QString table;
        std::function<bool(const MDTableAttachment &, EditorTextStorage &)> edit;
        bool answer;
        // The note's Markdown afterwards; empty means the table is gone.
        QString expected;
    };
    // The bool picks rows when true and columns when false. Row index 0 is the header, so removing
    // row 1 of the two-by-two table takes away its only body row. With two columns the valid
    // indexes are 0 and 1, so removing column 2 answers false and leaves the note as it was.
    const std::vector<Case> cases = {
        {"row with no index appends", kTwoByTwo,
         [](const auto &t, auto &s) { return t.insertRowOrColumn(s, true, std::nullopt); }, true,
         kTwoByTwo + QStringLiteral("\n|  |  |")},
        {"row at index 0 goes below the header", kTwoByTwo,
         [](const auto &t, auto &s) { return t.insertRowOrColumn(s, true, 0); }, true,
         QStringLiteral("| A | B |\n| --- | --- |\n|  |  |\n| 1 | 2 |")},
        {"column at the end", kTwoByTwo,
         [](const auto &t, auto &s) { return t.insertRowOrColumn(s, false, std::nullopt); }, true,
         QStringLiteral("| A | B |  |\n| --- | --- | --- |\n| 1 | 2 |  |")},
        {"the only body row", kTwoByTwo, [](const auto &t, auto &s) { return t.removeRowOrColumn(s, true, 1); },
         true, QStringLiteral("| A | B |\n| --- | --- |")},
        {"the header of a header-only table deletes it", QStringLiteral("| A | B |\n| --- | --- |"),
         [](const auto &t, auto &s) { return t.removeRowOrColumn(s, true, 0); }, true, QString()},
        {"the only column deletes it", QStringLiteral("| A |\n| --- |\n| 1 |"),
         [](const auto &t, auto &s) { return t.removeRowOrColumn(s, false, 0); }, true, QString()},
        {"an index past the end", kTwoByTwo, [](const auto &t, auto &s) { return t.removeRowOrColumn(s, false, 2); },
         false, kTwoByTwo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorHarness h;
        h.open(QStringLiteral("Intro\n\n") + c.table);
        // In the storage a table is a single attachment character. The intro has none, so the
        // first one found is the table.
        const qsizetype pos = h.text().indexOf(QChar(kAttachmentCharacter));
        // Made from the attachment the storage holds and not from the Markdown, because the edits
        // have to find this very table in the note.
        const MDTableAttachment table(h.view().storage().attributesAt(pos).attachment);
        EXPECT_EQ(c.edit(table, h.view().storage()), c.answer);
        const QString note = h.markdown();
        // When the table goes, the paragraph it leaves behind is not what this test fixes, so it
        // checks that no pipe is left and that the table has no range any more.
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(note.contains(u'|')) << note.toStdString();
            EXPECT_FALSE(table.range(h.view().storage()));
        } else {
            EXPECT_EQ(note, QStringLiteral("Intro\n\n") + c.expected);
        }
    }

    // Once the table has gone, every edit answers false.
    EditorHarness h;
    // The note starts with the table, so its attachment character is at position 0.
    h.open(kTwoByTwo);
    const MDTableAttachment table(h.view().storage().attributesAt(0).attachment);
    // Selects one character, the attachment itself, so that Backspace removes the whole table. The
    // local table object lives on and is then asked to edit a note it is no longer in.
    h.placeCaret(0, 1);
    h.key(Qt::Key_Backspace);
    EXPECT_FALSE(table.sourceMarkdown(h.view().storage()));
    EXPECT_FALSE(table.insertRowOrColumn(h.view().storage(), true, std::nullopt));
    EXPECT_FALSE(table.removeRowOrColumn(h.view().storage(), true, 0));
}

// ---- Overlays ------------------------------------------------------------------------------

TEST(TableOverlayTest, OneGridSitsOnEachTableAndMovesWithTheText)
{
    // Forty extra paragraphs make the note far taller than the 300 high window, so that the scroll
    // by 60 below is not cut short.
    QString note = QStringLiteral("Intro\n\n") + kTwoByTwo;
    for (int i = 0; i < 40; ++i) {
        note += QStringLiteral("\n\nline ") + QString::number(i);
    }
    TableNote n(note, true, {900, 300});
    ASSERT_EQ(n.overlays().size(), 1u);
    QScrollArea *overlay = n.overlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(n.canvas(), nullptr);
    // Exactly over the attachment's glyph: the slot the text layout gave it.
    const QTextBlock block = n.h.view().document()->findBlock(int(n.tablePosition()));
    // The table is alone in its paragraph, so the block's rectangle is the slot. It is in document
    // coordinates, which match the viewport's vertically because nothing has been scrolled yet.
    const QRectF box = n.h.view().document()->documentLayout()->blockBoundingRect(block);
    const auto table = n.h.view().renderer()->tableAttachment(n.attachment());
    EXPECT_EQ(overlay->size(), table->bounds.toSize());
    EXPECT_EQ(overlay->geometry().top(), int(std::round(box.top())));

    const QPoint before = overlay->pos();
    // The scroll has to carry the existing overlay along: its position is read through the same
    // pointer as before, and one overlay is still the total.
    n.h.view().verticalScrollBar()->setValue(60);
    n.settle();
    EXPECT_EQ(overlay->pos(), before - QPoint(0, 60));
    EXPECT_EQ(n.overlays().size(), 1u);

    // Deleting the table's line removes its overlay; undo brings the table back with a new one.
    n.h.view().verticalScrollBar()->setValue(0);
    n.h.placeCaret(n.tablePosition(), 1);
    n.h.key(Qt::Key_Backspace);
    n.settle();
    // The local overlay pointer must not be used from here on, because its widget went away with
    // the table. After the undo the overlay is looked up afresh.
    EXPECT_TRUE(n.overlays().empty());
    n.h.undo();
    n.settle();
    ASSERT_EQ(n.overlays().size(), 1u);
    EXPECT_NE(n.canvas(), nullptr);
}

// Puts 15 filler paragraphs between neighbouring tables and none before the first, so table 0
// opens the note and the tables lie far apart. A count of 3 gives two fillers, 30 lines in all.
// The headers T0, T1 and so on make the tables differ.
QString manyTables(int count)
{
    QString note;
    for (int t = 0; t < count; ++t) {
        if (t > 0) {
            for (int line = 0; line < 15; ++line) {
                note += QStringLiteral("line %1\n\n").arg(line);
            }
        }
        note += QStringLiteral("| T%1 | B |\n| --- | --- |\n| 1 | 2 |\n\n").arg(t);
    }
    note += QStringLiteral("The end.");
    return note;
}

// A long note gets grids only where the reader is; a grid being typed in keeps its own.
TEST(TableOverlayTest, OnlyTablesNearTheVisiblePartGetAnOverlay)
{
    // Thirty tables in a window 400 high: a few are in or near view. The bound of 10 is loose on
    // purpose, so that the test does not depend on how far beyond the visible part grids are made.
    TableNote n(manyTables(30), true, {900, 400});
    EXPECT_GT(n.overlays().size(), 0u);
    EXPECT_LT(n.overlays().size(), 10u);
    ASSERT_NE(n.canvas(0), nullptr);
    EXPECT_EQ(n.overlay(29), nullptr);
    // Leaves the keyboard focus in table 0, which is what has to keep its grid alive once it is
    // scrolled out of view.
    n.typeInCell(n.canvas(0), 1, 0, QStringLiteral("x"));
    // Scrolled down to table 20: it gets a grid, the far ones none.
    QTextDocument *document = n.h.view().document();
    const QRectF twenty = document->documentLayout()->blockBoundingRect(document->findBlock(int(n.tablePosition(20))));
    QCoreApplication::processEvents();
    // Stops 100 above table 20, so the table lands inside the 400 high window instead of right at
    // its edge.
    n.h.view().verticalScrollBar()->setValue(int(twenty.top()) - 100);
    n.settle();
    EXPECT_NE(n.canvas(20), nullptr);
    EXPECT_EQ(n.overlay(29), nullptr);
    ASSERT_NE(n.canvas(0), nullptr);
    EXPECT_TRUE(n.canvas(0)->cellField(1, 0)->hasFocus());
    // Table 10 is as much out of view as table 0 but has no focus. It shows that table 0 kept its
    // grid because of the typing, not because grids stay around in general.
    EXPECT_EQ(n.overlay(10), nullptr);
}

TEST(TableOverlayTest, ATableRemovedFromTheTextIsLetGoWithinASecond)
{
    // A window 2000 high brings all three tables near the visible part, so the renderer holds
    // three before the deletion.
    TableNote n(manyTables(3), true, {900, 2000});
    const auto kept = [&n] { return n.h.view().renderer()->tablesKept(); };
    ASSERT_EQ(kept(), 3u);
    n.h.placeCaret(n.tablePosition(1), 1);
    n.h.key(Qt::Key_Delete);
    n.settle();
    // Two tables are left, with indexes 0 and 1, so there is no table 2 any more. This confirms
    // the deletion before the test waits for the renderer.
    ASSERT_EQ(n.tablePosition(2), -1);
    // The renderer may let go of the table some time after the edit, so the test waits for the
    // count to drop. The 3000 leaves a slow machine more room than the second in the test's name.
    EXPECT_TRUE(waitUntil([&] { return kept() == 2u; }, 3000));
}

// An inline editor is scrolled by the page around it; its tables follow that scrolling.
TEST(TableOverlayTest, AnInlineEditorsTablesFollowThePagesScrolling)
{
    EditorHarness h;
    DocumentEditor::Inputs in = h.inputs(manyTables(12));
    in.inlineMode = true;
    h.open(std::move(in));
    QScrollArea page;
    page.resize(900, 400);
    // From here the scroll area owns the editor, which the harness owns too. That lasts until
    // takeWidget at the end of the test.
    page.setWidget(h.editor.get());
    h.editor->resize(880, 400);
    page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    // As tall as its text, as the page's host makes it once the text is laid out.
    h.view().textLayout().finish();
    // The editor gets the height of its whole text and 40 to spare, so the page does the scrolling
    // and not the editor. The content height is complete only after the layout has finished, which
    // is why finish comes first.
    h.editor->resize(880, int(std::ceil(h.view().contentHeight())) + 40);
    QCoreApplication::processEvents();
    // A guard for the checks below: with less than this to scroll, the first and the last table
    // could both be near the visible part, and the test would prove nothing.
    ASSERT_GT(page.verticalScrollBar()->maximum(), 2000);
    // Looks a table up by its place in the text, as TableNote does. This test cannot use
    // TableNote, which shows the editor in a window of its own instead of inside a page.
    const auto overlayOf = [&h](int which) -> QScrollArea * {
        int seen = 0;
        const MDAttributedString &text = h.view().storage().text();
        for (qsizetype i = 0; i < text.length(); ++i) {
            const auto &a = text.attributesAt(i).attachment;
            if (a && a->kind == MDAttachment::Kind::table && seen++ == which) {
                return h.view().tableOverlays().overlayFor(a.get());
            }
        }
        return nullptr;
    };
    EXPECT_NE(overlayOf(0), nullptr);
    EXPECT_EQ(overlayOf(11), nullptr);
    // Only the outer page moves, and nothing asks the view to refresh its overlays afterwards. The
    // editor has to notice the scrolling of its surroundings by itself.
    page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_NE(overlayOf(11), nullptr);
    EXPECT_EQ(overlayOf(0), nullptr);
    // Takes the editor back before the page is destroyed. The page was declared after the harness,
    // so it goes first and would delete its widget, and the harness would then delete the same
    // editor a second time.
    page.takeWidget();
}

TEST(TableOverlayTest, ReadOnlyNotesCoverOnlyWideTables)
{
    // The widths go into the sizing comment as they stand, and overlay says whether a read-only
    // note covers such a table.
    struct Case {
        const char *name;
        QString widths;
        bool overlay;
    };
    // The sums decide: 300 and 300 fit with room to spare, 500 and 500 do not, and 411 and 411.5
    // make 822.5, the border case, which still counts as fitting.
    const std::vector<Case> cases = {
        {"600 in all", QStringLiteral("[300,300]"), false},
        {"1000 in all", QStringLiteral("[500,500]"), true},
        {"exactly 822.5", QStringLiteral("[411,411.5]"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TableNote n(QStringLiteral("<!--quillary-table:{\"widths\":%1,\"heights\":[]}-->\n| A | B |\n| --- | --- |").arg(c.widths),
                    false);
        EXPECT_EQ(n.overlays().size(), c.overlay ? 1u : 0u);
        if (c.overlay) {
            // A read-only note gets a picture to scroll and no cells to type in. The picture is as
            // wide as the two columns of 500 together, however narrow the slot.
            EXPECT_EQ(n.canvas(), nullptr);
            ASSERT_NE(n.overlay()->widget(), nullptr);
            EXPECT_EQ(n.overlay()->widget()->width(), 1000);
            // It scrolls sideways, its scroller under the table's last row.
            EXPECT_GT(n.overlay()->horizontalScrollBar()->maximum(), 0);
            // The visible scroller is a separate widget, found by its object name. The range comes
            // from the scroll area's own horizontal bar, checked just before.
            auto *scroller = n.overlay()->findChild<QScrollBar *>(QStringLiteral("table-overlay-scroller"));
            ASSERT_NE(scroller, nullptr);
            EXPECT_TRUE(scroller->isVisible());
            // Equal heights mean that the scroll area's built-in bar takes no room away from the
            // viewport.
            EXPECT_EQ(n.overlay()->viewport()->height(), n.overlay()->height());
            // Under the overlay, the attachment's own picture stops at the edge of its slot.
            const QRect slot = n.overlay()->geometry();
            // The slot was read before this, and the overlay is hidden so that the grab shows what
            // the text view itself has painted there.
            n.overlay()->hide();
            const QImage underneath = n.h.view().viewport()->grab().toImage();
            // QRect::right() is the last column of pixels inside the slot, so adding 2 leaves one
            // pixel of margin at the edge. From there to the right one row near the table's top
            // must have a single colour, and the first pixel that differs stops the test and
            // prints its x.
            for (int x = slot.right() + 2; x < underneath.width(); ++x) {
                ASSERT_EQ(underneath.pixelColor(x, slot.top() + 1), QColor(0x10, 0x10, 0x0E)) << x;
            }
        }
    }
}

// A pasted table wider than the column scrolls sideways; its scroller sits under the last row,
// never over it, and the text below the table starts under the scroller.
TEST(TableOverlayTest, TheScrollerOfAWideTableLeavesItsLastRowAndTheTextBelowUncovered)
{
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        QString wide = QStringLiteral("| Quarter | North region | South region | East region | West region | Central | Online | Total |\n"
                                      "| --- | --- | --- | --- | --- | --- | --- | --- |");
        // Four body rows under the header, with cells long enough to make the eight columns wider
        // than a window of 700.
        for (int r = 1; r <= 4; ++r) {
            wide += QStringLiteral("\n| Q%1 | 1,204 units in stock | 980 units in stock | 1,530 units in stock | 1,112 units in stock | 760 units in stock | 2,045 units in stock | 7,631 units in stock |").arg(r);
        }
        // The two modes reach the same table by different ways: the editable note starts without
        // it and has it pasted, and the read-only note, which takes no paste, has it from the
        // start.
        TableNote n(editable ? QStringLiteral("Intro\n\nAfter") : wide + QStringLiteral("\n\nAfter"), editable, {700, 600});
        if (editable) {
            // Pasted on the empty line between the two paragraphs.
            n.h.placeCaret(QStringLiteral("Intro\n").size());
            // The caret is at the start of After. Return pushes that paragraph down and leaves an
            // empty line, and Up moves the caret onto it.
            n.h.key(Qt::Key_Return);
            n.h.key(Qt::Key_Up);
            QGuiApplication::clipboard()->setText(wide);
            n.h.key(Qt::Key_V, Qt::ControlModifier);
            n.settle();
        }
        QScrollArea *overlay = n.overlay();
        ASSERT_NE(overlay, nullptr);
        QWidget *table = overlay->widget();
        ASSERT_NE(table, nullptr);
        // A guard: without a table wider than its overlay there would be no scroller to check.
        ASSERT_GT(table->width(), overlay->width());
        auto *scroller = overlay->findChild<QScrollBar *>(QStringLiteral("table-overlay-scroller"));
        ASSERT_NE(scroller, nullptr);
        EXPECT_TRUE(scroller->isVisible());
        // The last row ends where the table does; the scroller starts below it.
        EXPECT_GE(scroller->geometry().top(), table->geometry().bottom() + 1)
            << "scroller at " << scroller->geometry().top() << ", table ends at " << table->geometry().bottom();
        // The paragraph after the table is not under the overlay.
        QTextDocument *d = n.h.view().document();
        const QRectF after = d->documentLayout()->blockBoundingRect(d->lastBlock());
        // The block's rectangle is in document coordinates and the overlay's geometry in viewport
        // coordinates, so the scroll value has to come off before they can be compared.
        const int afterTop = int(after.top()) - n.h.view().verticalScrollBar()->value();
        EXPECT_GE(afterTop, overlay->geometry().bottom());
        // Every cell of the grid shows all of its text.
        if (auto *grid = n.canvas()) {
            // Runs in the editable case, where there is a grid. Row 1 is the first body row, with
            // the long cells that could wrap and be cut off.
            for (int column = 0; column < 8; ++column) {
                QTextEdit *field = grid->cellField(1, column);
                ASSERT_NE(field, nullptr);
                // No scroll range means no text is hidden below the field. The check after it
                // compares the height of the laid-out text with the field directly and prints both
                // numbers when they disagree.
                EXPECT_EQ(field->verticalScrollBar()->maximum(), 0) << "column " << column;
                EXPECT_EQ(field->document()->documentLayout()->documentSize().height() <= field->height(), true)
                    << "column " << column << ": " << field->document()->documentLayout()->documentSize().height()
                    << " in " << field->height();
            }
        }
        saveUiShot(n.h.editor->grab().toImage(),
                   editable ? QStringLiteral("table-pasted-wide.png") : QStringLiteral("table-readonly-wide-scroller.png"));
    }
}

// A table that is not a strict one gets a picture, never a grid; and the picture shows the
// table even when it fits (an empty overlay would hide it).
TEST(TableOverlayTest, NonStrictTablesShowTheirPictureInAnEditableNote)
{
    // The delimiter row has single dashes, which is enough for a table to be drawn but not for one
    // that can be edited cell by cell.
    TableNote n(QStringLiteral("| a | b |\n|-|-|\n| 1 | 2 |"));
    ASSERT_EQ(n.overlays().size(), 1u);
    EXPECT_EQ(n.canvas(), nullptr);
    QWidget *picture = n.overlay()->widget();
    ASSERT_NE(picture, nullptr);
    // The table fits its slot, so the picture is exactly as big as the overlay and has nothing to
    // scroll.
    EXPECT_EQ(picture->size(), n.overlay()->size());
    const QImage shot = picture->grab().toImage();
    // Text is drawn: some pixels are far brighter than the page.
    bool ink = false;
    // Having ink in both conditions ends the scan at the first bright pixel. The threshold of 150
    // is far above the dark colour checked in the read-only test, whose qGray is (16*11 + 16*16 +
    // 14*5) / 32, about 15.
    for (int y = 0; y < shot.height() && !ink; ++y) {
        for (int x = 0; x < shot.width() && !ink; ++x) {
            ink = qGray(shot.pixel(x, y)) > 150;
        }
    }
    EXPECT_TRUE(ink);
}

// ---- Cell edits ------------------------------------------------------------------------------

TEST(TableGridTest, TypingInACellRewritesTheNoteAndSavesThroughTheEditor)
{
    TableNote n(QStringLiteral("Intro\n\n") + kTwoByTwo);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    // Held across the edit, so that the pointer comparison below tells whether the attachment was
    // kept or rebuilt.
    const auto before = n.attachment();
    n.typeInCell(c, 1, 1, QStringLiteral("x"));
    EXPECT_EQ(n.h.markdown(), QStringLiteral("Intro\n\n| A | B |\n| --- | --- |\n| 1 | 2x |"));
    ASSERT_FALSE(n.h.localChanges.isEmpty());
    EXPECT_EQ(n.h.localChanges.back(), n.h.markdown());
    // A cell edit changes only the table's Markdown: the same attachment, the same grid.
    EXPECT_EQ(n.attachment(), before);
    n.settle();
    EXPECT_EQ(n.canvas(), c);
    EXPECT_TRUE(c->cellField(1, 1)->hasFocus());
    // Saving waits for the harness clock, which moves only when told to. After 1000 there must be
    // exactly one save, holding the text as it is now.
    n.h.clock.advance(1000);
    EXPECT_EQ(n.h.saves, QStringList{n.h.markdown()});
    // One undo step for the edit; the grid shows the cell as the note holds it again.
    n.h.undo();
    EXPECT_EQ(n.h.markdown(), QStringLiteral("Intro\n\n") + kTwoByTwo);
    n.settle();
    // Undo changes the table's Markdown from outside the grid, which may replace the canvas. It is
    // therefore looked up again, and c is not used any more.
    ASSERT_NE(n.canvas(), nullptr);
    EXPECT_EQ(n.canvas()->cellField(1, 1)->toPlainText(), QStringLiteral("2"));
    n.h.redo();
    n.settle();
    EXPECT_EQ(n.canvas()->cellField(1, 1)->toPlainText(), QStringLiteral("2x"));
    // Typing on in a cell keeps its grid.
    InlineTableCanvas *kept = n.canvas();
    n.typeInCell(kept, 1, 0, QStringLiteral("y"));
    n.settle();
    EXPECT_EQ(n.canvas(), kept);
}

// Typing in the text around tables, and undoing or redoing it, never makes their grids again:
// only a table whose own Markdown changed gets a new one.
TEST(TableGridTest, EditsAroundTablesKeepTheirGrids)
{
    TableNote n(QStringLiteral("Intro\n\n") + kTwoByTwo + QStringLiteral("\n\nBetween\n\n") + kTwoByTwo
                + QStringLiteral("\n\nOutro"));
    // A QPointer turns null when its widget is deleted. With plain pointers, a grid that was
    // destroyed and made again at the same address would pass for the old one.
    const QPointer<InlineTableCanvas> first = n.canvas(0);
    const QPointer<InlineTableCanvas> second = n.canvas(1);
    ASSERT_TRUE(first && second);
    // Settles first, so that a replacement would already have happened, and then wants both grids
    // alive and still over the same tables. The step's name appears in the failure.
    const auto keptBoth = [&](const char *step) {
        n.settle();
        EXPECT_TRUE(first && n.canvas(0) == first) << step;
        EXPECT_TRUE(second && n.canvas(1) == second) << step;
    };
    // The caret is a function because earlier steps shift the text, so a position worked out when
    // the list is built would be out of date by the time its step runs.
    struct Step {
        const char *name;
        std::function<qsizetype()> caret;
        std::function<void()> act;
    };
    // Two before the second table falls inside the word Between, as the character right before the
    // table is the line break. Position 5 is the end of Intro, ahead of both tables, so typing
    // there shifts both.
    const std::vector<Step> steps = {
        {"typing after the tables", [&] { return n.h.view().storage().length(); }, [&] { n.h.type(QStringLiteral("ab")); }},
        {"typing between them", [&] { return n.tablePosition(1) - 2; }, [&] { n.h.type(QStringLiteral("cd")); }},
        {"typing before both, which moves them", [&] { return qsizetype(5); }, [&] { n.h.type(QStringLiteral("ef")); }},
        {"a new paragraph before both", [&] { return qsizetype(0); }, [&] { n.h.key(Qt::Key_Return); }},
    };
    for (const Step &step : steps) {
        n.h.placeCaret(step.caret());
        step.act();
        // A pause: the next edit is an undo step of its own.
        n.h.clock.advance(1000);
        keptBoth(step.name);
    }
    const QString edited = n.h.markdown();
    // One undo per step is enough because the clock moved on by 1000 after each one. Without that
    // pause neighbouring edits could merge, and these four undos would go back too far.
    for (size_t i = 0; i < steps.size(); ++i) {
        n.h.undo();
        keptBoth("undo");
    }
    EXPECT_EQ(n.h.markdown(), written(QStringLiteral("Intro\n\n") + kTwoByTwo + QStringLiteral("\n\nBetween\n\n")
                                      + kTwoByTwo + QStringLiteral("\n\nOutro")));
    for (size_t i = 0; i < steps.size(); ++i) {
        n.h.redo();
        keptBoth("redo");
    }
    // Four redos have to end in exactly the text that was there before the first undo.
    EXPECT_EQ(n.h.markdown(), edited);
}

TEST(TableGridTest, RetypingACellsOwnTextWritesNothing)
{
    TableNote n(kTwoByTwo);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    QTextEdit *field = c->cellField(1, 0);
    field->setFocus();
    field->selectAll();
    // The typed 1 replaces the selected 1 in a single key press, so the cell's text is the same
    // before and after. The grid must compare the content and not report a change just because a
    // key arrived.
    QTest::keyClicks(field, QStringLiteral("1"));
    EXPECT_TRUE(n.h.localChanges.isEmpty());
    EXPECT_EQ(n.h.markdown(), kTwoByTwo);
}

// Cells keep their bytes through the grid: escaped pipes, backslashes, line breaks and marks
// are read through the cell codec and written back exactly as they were.
TEST(TableGridTest, ACellEditedAndTypedBackIsByteIdentical)
{
    // The C++ literal doubles the backslashes. The note itself holds x, one backslash, a pipe and
    // y, which the cell shows as x|y, and a path with two backslashes, which the cell shows with
    // one.
    const QString table = QStringLiteral("| Plain | **Bold** head |\n"
                                         "| --- | --- |\n"
                                         "| x\\|y | C:\\\\dir |\n"
                                         "| a<br>b | `co\\|de` and *it* |\n"
                                         "| \\*star\\* | ~~gone~~ ==hi== |");
    TableNote n(table);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cellField(1, 0)->toPlainText(), QStringLiteral("x|y"));
    EXPECT_EQ(c->cellField(1, 1)->toPlainText(), QStringLiteral("C:\\dir"));
    EXPECT_EQ(c->cellField(2, 0)->toPlainText(), QStringLiteral("a\nb"));
    EXPECT_EQ(c->cellField(0, 1)->toPlainText(), QStringLiteral("Bold head"));
    // Plain has no marks of its own, so the bold font comes from its being a header cell.
    EXPECT_EQ(c->cellField(0, 0)->currentFont().weight(), QFont::Bold);
    // Four rows, the header and three body rows, times two columns make eight cells. The same
    // canvas serves for all of them, because an edit inside a cell does not replace the grid.
    for (int row = 0; row <= 3; ++row) {
        for (int column = 0; column <= 1; ++column) {
            SCOPED_TRACE(QStringLiteral("cell %1,%2").arg(row).arg(column).toStdString());
            // The added letter has to change the note, which proves that the cell is really
            // written, and taking it away has to restore the whole note. That covers the marks in
            // cells whose field shows only the plain text.
            n.typeInCell(c, row, column, QStringLiteral("z"));
            EXPECT_NE(n.h.markdown(), table);
            QTest::keyClick(c->cellField(row, column), Qt::Key_Backspace);
            EXPECT_EQ(n.h.markdown(), table);
        }
    }
    // A pipe typed into a cell is escaped once; it never splits the row.
    n.typeInCell(c, 1, 1, QStringLiteral("|"));
    EXPECT_EQ(n.source().split(u'\n')[2], QStringLiteral("| x\\|y | C:\\\\dir\\| |"));
}

// ---- Rows and columns from the menus ---------------------------------------------------------

TEST(TableGridTest, MenusInsertAndDeleteAtTheSelection)
{
    // The pointer goes to row and column first, which makes that cell the selection, and rowMenu
    // then picks the row or the column menu for item.
    struct Case {
        const char *name;
        int row, column;
        bool rowMenu;
        QString item;
        QString expected; // empty: the table is gone
    };
    // The header has to stay the first row, so inserting above it gives the same text as inserting
    // below it. Column insertions also extend the delimiter row, without which the result would
    // not be a table of that width.
    const std::vector<Case> cases = {
        {"row above the header goes below it", 0, 0, true, QStringLiteral("Insert row above"),
         QStringLiteral("| A | B |\n| --- | --- |\n|  |  |\n| 1 | 2 |")},
        {"row below", 1, 1, true, QStringLiteral("Insert row below"), kTwoByTwo + QStringLiteral("\n|  |  |")},
        {"column left of the first", 1, 0, false, QStringLiteral("Insert column left"),
         QStringLiteral("|  | A | B |\n| --- | --- | --- |\n|  | 1 | 2 |")},
        {"column right of the last", 0, 1, false, QStringLiteral("Insert column right"),
         QStringLiteral("| A | B |  |\n| --- | --- | --- |\n| 1 | 2 |  |")},
        {"delete a row", 1, 0, true, QStringLiteral("Delete row"), QStringLiteral("| A | B |\n| --- | --- |")},
        {"delete a column", 1, 0, false, QStringLiteral("Delete column"),
         QStringLiteral("| B |\n| --- |\n| 2 |")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TableNote n(QStringLiteral("Intro\n\n") + kTwoByTwo);
        InlineTableCanvas *c = n.canvas();
        ASSERT_NE(c, nullptr);
        const auto before = n.attachment();
        // The menu items take their place from the selection, so the hover has to come before the
        // menu, and the two checks after it confirm that the pointer hit the intended cell.
        n.hover(c, k.row, k.column);
        EXPECT_EQ(c->selectedRow(), k.row);
        EXPECT_EQ(c->selectedColumn(), k.column);
        n.choose(n.optionsButton(c, k.rowMenu ? QStringLiteral("Row options") : QStringLiteral("Column options")), k.item);
        EXPECT_EQ(n.h.markdown(), QStringLiteral("Intro\n\n") + k.expected);
        // finish rebuilt the attachment: a new object with exactly one grid over it.
        EXPECT_NE(n.attachment(), before);
        // The menu choice has settled already, so the old overlay must be gone by now. Two
        // overlays here would mean that the old grid stayed on top of the rebuilt table.
        ASSERT_EQ(n.overlays().size(), 1u);
        EXPECT_NE(n.canvas(), c);
        // The whole menu edit is one undo step, the rebuilding of the attachment included.
        n.h.undo();
        EXPECT_EQ(n.h.markdown(), QStringLiteral("Intro\n\n") + kTwoByTwo);
    }

    // The last column's deletion takes the table and its grid away.
    TableNote n(QStringLiteral("Intro\n\n| A |\n| --- |\n| 1 |"));
    n.hover(n.canvas(), 1, 0);
    n.choose(n.optionsButton(n.canvas(), QStringLiteral("Column options")), QStringLiteral("Delete column"));
    EXPECT_FALSE(n.h.markdown().contains(u'|'));
    EXPECT_TRUE(n.h.markdown().startsWith(QStringLiteral("Intro")));
    EXPECT_TRUE(n.overlays().empty());
}

TEST(TableGridTest, ContextMenuActsOnTheSelectionAndHoverFollowsThePointer)
{
    TableNote n(kTwoByTwo);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    // Before any hover or click the selection is row 1, column 0.
    EXPECT_EQ(c->selectedRow(), 1);
    EXPECT_EQ(c->selectedColumn(), 0);
    // Options buttons and handles appear with the pointer, so an untouched grid has none, although
    // it already has a selection.
    EXPECT_TRUE(c->controls().isEmpty());
    // With row 1 selected, the new row becomes row 2 and the last one in the table.
    c->addRow();
    n.settle();
    EXPECT_EQ(n.h.markdown(), kTwoByTwo + QStringLiteral("\n|  |  |"));

    // Adding a row rebuilds the table and its grid, so the canvas has to be fetched again before
    // the pointer moves over it.
    c = n.canvas();
    n.hover(c, 0, 1);
    // The four are an options button and a resize handle for the row, and the same pair for the
    // column.
    EXPECT_EQ(c->controls().size(), 4);
    // The pointer on an options button leaves the selection alone.
    QToolButton *rowOptions = n.optionsButton(c, QStringLiteral("Row options"));
    ASSERT_NE(rowOptions, nullptr);
    // On its way to the menu the pointer leaves the cell. If that changed the selection, the menu
    // would act on another row or column than the one it was opened for.
    QTest::mouseMove(n.h.editor->windowHandle(), rowOptions->mapTo(n.h.editor->window(), rowOptions->rect().center()));
    EXPECT_EQ(c->selectedRow(), 0);
    EXPECT_EQ(c->selectedColumn(), 1);
    // Leaving the grid takes the controls away, unless a cell is being typed in.
    QTest::mouseMove(n.h.editor->windowHandle(), QPoint(2, n.h.editor->height() - 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(c->controls().isEmpty());
    // Typing leaves the focus in row 2, the row added above. This is what makes the second move
    // out of the grid end differently from the first.
    n.typeInCell(c, 2, 0, QStringLiteral("q"));
    n.hover(c, 2, 0);
    EXPECT_FALSE(c->controls().isEmpty());
    QTest::mouseMove(n.h.editor->windowHandle(), QPoint(2, n.h.editor->height() - 2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(c->controls().isEmpty());
}

// A right click on a cell opens its menu; its items act on the selection, not on the cell
// clicked, as a context menu does not select.
TEST(TableGridTest, RightClickOnACellOffersRowAndColumnInsertion)
{
    TableNote n(kTwoByTwo);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    QStringList offered;
    // Queued before the right click is sent, because an open menu may run an event loop of its own
    // and hold up the lines below until it closes. The timer then fires inside that loop. If no
    // menu is up, the list stays empty and the comparison further down fails.
    QTimer::singleShot(0, [&offered] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            return;
        }
        for (QAction *action : menu->actions()) {
            offered << action->text();
        }
        // Index 1 is the second item, Insert column right. Triggering the action from code does
        // not close the popup, so close follows, or the menu would stay up.
        menu->actions().value(1)->trigger();
        menu->close();
    });
    QWidget *cellViewport = c->cellField(0, 1)->viewport();
    // Sent to the field's viewport, the widget that gets the mouse in a text edit. The event needs
    // the same point twice, in the viewport's own coordinates and in the screen's.
    QContextMenuEvent click(QContextMenuEvent::Mouse, cellViewport->rect().center(),
                            cellViewport->mapToGlobal(cellViewport->rect().center()));
    QApplication::sendEvent(cellViewport, &click);
    n.settle();
    EXPECT_EQ(offered, (QStringList{"Insert row below", "Insert column right"}));
    // Column right of the selection (column 0), not of the clicked header cell.
    EXPECT_EQ(n.h.markdown(), QStringLiteral("| A |  | B |\n| --- | --- | --- |\n| 1 |  | 2 |"));
}

TEST(TableGridTest, TabWalksTheCellsInReadingOrder)
{
    TableNote n(kTwoByTwo);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    c->cellField(0, 0)->setFocus();
    // The key goes to whichever widget has the focus at that moment, as a real key press would, so
    // each step starts from where the last one led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), c->cellField(0, 1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), c->cellField(1, 0));
    // Qt delivers Shift+Tab as a key of its own, Key_Backtab, and not as Key_Tab with a modifier.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), c->cellField(0, 1));
    // The last cell has no next one; Tab neither leaves the grid nor types.
    c->cellField(1, 1)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), c->cellField(1, 1));
    // Four Tab presses have gone through the cells by now. A tab character typed into one of them
    // would show up in the note here.
    EXPECT_EQ(n.h.markdown(), kTwoByTwo);
    // Alt+Return breaks the line inside the cell; it is stored as "<br>".
    QTest::keyClick(c->cellField(1, 1), Qt::Key_Return, Qt::AltModifier);
    QTest::keyClicks(c->cellField(1, 1), QStringLiteral("n"));
    EXPECT_EQ(n.h.markdown(), QStringLiteral("| A | B |\n| --- | --- |\n| 1 | 2<br>n |"));
}

// ---- Resizing ---------------------------------------------------------------------------------

TEST(TableGridTest, DraggingAColumnHandleResizesLiveAndRecordsOnRelease)
{
    TableNote n(QStringLiteral("| Alpha | Beta | Gamma |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n\nAfter"));
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    // A copy of the frames from before the drag. The canvas changes its geometry live, so the
    // starting widths cannot be read from it later.
    const std::vector<TableCellFrame> shown = c->cellGeometry();
    // Selects column 1, and the handle that appears belongs to that column. In the frames, index 1
    // is the header cell of the same column.
    n.hover(c, 1, 1);
    GridResizeHandle *handle = n.handle(c, false);
    ASSERT_NE(handle, nullptr);
    QWindow *window = n.h.editor->windowHandle();
    const QPoint start = handle->mapTo(n.h.editor->window(), handle->rect().center());
    const int handleTop = handle->y();
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    // Two moves, because the width must follow the distance from the press and not add the moves
    // up: 20 and then 40 gives 40 more, not 60. The vertical parts, 7 and 13, must have no effect
    // on a column.
    QTest::mouseMove(window, start + QPoint(20, 7));
    QTest::mouseMove(window, start + QPoint(40, 13));
    EXPECT_TRUE(c->isResizing());
    // Live: the column is 40 wider, the others keep their place, the note is untouched.
    EXPECT_NEAR(c->cellGeometry()[1].frame.width(), std::round(shown[1].frame.width()) + 40, 0.01);
    // The drag starts from whole points: a column shown at 274.3 would count as 274 and become 314
    // after 40. The columns that are not dragged are rounded in the same way, so the expected
    // values round as well.
    EXPECT_NEAR(c->cellGeometry()[0].frame.width(), std::round(shown[0].frame.width()), 0.01);
    EXPECT_EQ(handle->y(), handleTop);
    // Until the release the sizes live in the grid alone, so a drag causes no saves and no undo
    // steps along the way.
    EXPECT_TRUE(n.h.localChanges.isEmpty());
    // Hovering elsewhere during the drag changes nothing.
    EXPECT_EQ(c->selectedColumn(), 1);
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(40, 13));
    n.settle();

    const auto table = EditableMarkdownTable::parse(n.source());
    ASSERT_TRUE(table);
    // Widths are recorded for all three columns and not just for the dragged one. Otherwise the
    // others could be measured or stretched anew and jump after the release.
    ASSERT_EQ(table->sizing.widths.size(), 3u);
    EXPECT_EQ(table->sizing.widths[0], std::round(shown[0].frame.width()));
    EXPECT_EQ(table->sizing.widths[1], std::round(shown[1].frame.width()) + 40);
    EXPECT_EQ(table->sizing.widths[2], std::round(shown[2].frame.width()));
    EXPECT_TRUE(n.source().startsWith(QStringLiteral("<!--quillary-table:{\"widths\":[")));
    // The whole drag is one change to the note, however many moves it took.
    EXPECT_EQ(n.h.localChanges.size(), 1);
    // A new grid for the rebuilt table, as wide as the widths add up to.
    InlineTableCanvas *rebuilt = n.canvas();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, c);
    // Stored widths are optional values, hence the dereferencing. With each column sized, the
    // table is not stretched to the slot any more, so its width is their sum, give or take a point
    // for rounding.
    EXPECT_NEAR(rebuilt->width(), *table->sizing.widths[0] + *table->sizing.widths[1] + *table->sizing.widths[2], 1);
}

TEST(TableGridTest, HandlesMoveAlongTheirAxisAndSizesStayWithinLimits)
{
    // One drag on a fresh table. The expected size is worked out from the frame as it was before
    // the drag, which the last case needs.
    struct Case {
        const char *name;
        bool row;
        QPoint drag;
        // What the sizing comment records for the dragged row or column.
        std::function<double(const TableCellFrame &)> expected;
    };
    // A row stops at 32 and a column at 56 or 1200, however far the pointer goes. The other part
    // of a drag is ignored: the 15 sideways on a row, the 9 and 25 downwards on a column. The last
    // case has no horizontal distance at all and still records the column's width, rounded.
    const std::vector<Case> cases = {
        {"row dragged up past its minimum", true, QPoint(15, -300), [](const auto &) { return 32.0; }},
        {"column dragged left past its minimum", false, QPoint(-600, 9), [](const auto &) { return 56.0; }},
        {"column dragged far right", false, QPoint(3000, 0), [](const auto &) { return 1200.0; }},
        {"a drag that ends where it began", false, QPoint(0, 25),
         [](const TableCellFrame &f) { return std::round(f.frame.width()); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TableNote n(kTwoByTwo);
        InlineTableCanvas *c = n.canvas();
        ASSERT_NE(c, nullptr);
        // Index 2 is the first cell of row 1 and index 0 the first cell of column 0, so the frame
        // belongs to the row or column that is about to be dragged.
        const TableCellFrame anchor = k.row ? c->cellGeometry()[2] : c->cellGeometry()[0];
        n.hover(c, 1, 0);
        GridResizeHandle *handle = n.handle(c, k.row);
        ASSERT_NE(handle, nullptr);
        const QPoint origin = handle->pos();
        QWindow *window = n.h.editor->windowHandle();
        const QPoint start = handle->mapTo(n.h.editor->window(), handle->rect().center());
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + k.drag);
        // A row handle may move vertically only and a column handle horizontally only, so the
        // coordinate across the drag must stay what it was before the press.
        if (k.row) {
            EXPECT_EQ(handle->x(), origin.x());
        } else {
            EXPECT_EQ(handle->y(), origin.y());
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + k.drag);
        n.settle();
        const auto table = EditableMarkdownTable::parse(n.source());
        ASSERT_TRUE(table);
        const auto &sizes = k.row ? table->sizing.heights : table->sizing.widths;
        ASSERT_GT(sizes.size(), 1u);
        // Row 1 was hovered, and the heights count the header as 0, so its height is at index 1.
        // The hovered column is 0.
        const size_t index = k.row ? 1 : 0;
        EXPECT_EQ(sizes[index], k.expected(anchor));
    }
}

TEST(TableGridTest, LivePreviewMovesTheTextBelowUntilTheSizeIsCommitted)
{
    TableNote n(kTwoByTwo + QStringLiteral("\n\nAfter"));
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    const auto table = n.h.view().renderer()->tableAttachment(n.attachment());
    // Copied before the resize, as the starting point for the differences below.
    const qreal height = table->bounds.height();
    // Asks the layout anew on each call, because the live resize moves the last paragraph and an
    // earlier rectangle would be out of date.
    const auto afterTop = [&n] {
        QTextDocument *d = n.h.view().document();
        return d->documentLayout()->blockBoundingRect(d->lastBlock()).top();
    };
    const qreal before = afterTop();
    // Calls the canvas directly, without a pointer: true for a row, index 1 for the first body
    // row, 150 for its new height.
    c->applyLiveResize(true, 1, 150);
    n.settle();
    EXPECT_NEAR(afterTop() - before, c->height() - height, 1);
    EXPECT_TRUE(c->isResizing());
    // The preview height on the renderer's table has to equal the canvas height, so that the text
    // makes room while the note still holds the old size.
    EXPECT_EQ(table->previewHeight, c->height());
    // The table grows by the new row height less the old one: a row of 33 set to 150 would add
    // 117. The old height is taken at 822, the table's width in this window.
    EXPECT_NEAR(c->height(), height + 150 - table->rowHeights(table->tableWidth(822))[1], 1);
    EXPECT_EQ(n.overlay()->height(), c->height());
    EXPECT_EQ(n.h.markdown(), kTwoByTwo + QStringLiteral("\n\nAfter"));
    // The release is the step that writes to the note. The same row and size are passed again, so
    // what gets stored is what the preview showed.
    c->commitResize(true, 1, 150);
    n.settle();
    const auto stored = EditableMarkdownTable::parse(n.source());
    ASSERT_TRUE(stored);
    // There is an entry for the header as well as for body row 1, which puts the 150 at index 1.
    ASSERT_EQ(stored->sizing.heights.size(), 2u);
    EXPECT_EQ(stored->sizing.heights[1], 150);
    EXPECT_NEAR(n.overlay()->height(), c->height(), 1);
}

// The note changed under the grid so that the table no longer parses: live resizing does
// nothing, the release still goes to the host, which leaves the text alone.
TEST(TableGridTest, AResizeOfATableThatNoLongerParsesChangesNothing)
{
    TableNote n(kTwoByTwo);
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    // One dash per column is too loose for the strict parser, so the grid, which was built from a
    // strict table, can no longer read its own source.
    const QString broken = QStringLiteral("| A | B |\n| - | - |");
    // Writes the attribute straight into the storage, on the one character that is the table. This
    // keeps the grid in place with the old cells on show, which is the state the test needs.
    n.h.view().storage().modifyAttributes(n.tablePosition(), 1, [&broken](MDAttributes &a) { a.imageMarkdown = broken; });
    const auto shown = c->cellGeometry();
    const QSize size = c->size();
    c->applyLiveResize(false, 0, 300);
    EXPECT_EQ(c->size(), size);
    EXPECT_EQ(c->cellGeometry()[0].frame, shown[0].frame);
    // Ends the resize as a release would. The text must not change, but the table is rebuilt from
    // its source all the same, which is why the overlay is a picture afterwards.
    c->commitResize(false, 0, 300);
    n.settle();
    EXPECT_EQ(n.source(), broken);
    EXPECT_TRUE(n.h.localChanges.isEmpty());
    // Rebuilt from its source, the table is a picture now, not a grid.
    ASSERT_EQ(n.overlays().size(), 1u);
    EXPECT_EQ(n.canvas(), nullptr);
}

// ---- Pictures ----------------------------------------------------------------------------------

TEST(TableGridTest, Screenshots)
{
    // Has no comparisons of its own: the shots are for looking at. The table mixes marks, code and
    // a line break in a cell, so that one picture shows how the grid draws them.
    TableNote n(QStringLiteral("# Reading list\n\nBooks to finish this winter:\n\n"
                               "| Title | Author | Status |\n| --- | --- | --- |\n"
                               "| The **Left Hand** of Darkness | Le Guin | reading |\n"
                               "| Middlemarch | Eliot | `queued` |\n| Piranesi | Clarke | done<br>(twice) |\n\nNotes follow."),
                true, {900, 420});
    saveUiShot(n.h.editor->grab().toImage(), QStringLiteral("table-note.png"));
    InlineTableCanvas *c = n.canvas();
    ASSERT_NE(c, nullptr);
    n.typeInCell(c, 2, 2, QStringLiteral(" soon"));
    // The hover brings the options buttons and handles into the shot, next to the cell that has
    // just been typed in.
    n.hover(c, 2, 2);
    saveUiShot(n.h.editor->grab().toImage(), QStringLiteral("table-grid-editing.png"));
    // Opens a second window and makes it the active one, so the shots that need focus and hover in
    // the first note are taken before this.
    TableNote wide(QStringLiteral("<!--quillary-table:{\"widths\":[500,500],\"heights\":[]}-->\n| Wide | Table |\n| --- | --- |\n| a | b |"),
                   false, {900, 300});
    saveUiShot(wide.h.editor->grab().toImage(), QStringLiteral("table-readonly-wide.png"));
}
