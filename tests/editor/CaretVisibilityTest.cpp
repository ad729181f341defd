// The caret stays on screen: after a key, a paste or Ctrl+End the line it is on is scrolled
// into view, in an editor with its own scroll bars and in one inside a page that scrolls; the
// slash menu and the link popover open inside the window, above the line when there is no
// room below it.
#include "EditorHarness.h"

#include "../app/ui/UiShots.h"
#include "editor/EditorLinkController.h"
#include "editor/LinkPopoverView.h"
#include "editor/SlashMenuController.h"
#include "item/InlineEditor.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

QString longNoteOf(int paragraphs)
{
    QString note = QStringLiteral("# A long note");
    for (int i = 1; i < paragraphs; ++i) {
        note += QStringLiteral("\n\nParagraph %1 of a note that goes on well past the window.").arg(i);
    }
    return note;
}

// The caret's line, in the coordinates of the widget that shows it (the scroll area's viewport
// for an inline editor, the view's own viewport otherwise).
QRect caretIn(EditorTextView &view, QWidget *shownIn)
{
    const QRect caret = view.cursorRect();
    return QRect(view.viewport()->mapTo(shownIn, caret.topLeft()), caret.size());
}

bool caretShown(EditorTextView &view, QWidget *shownIn)
{
    return shownIn->rect().contains(caretIn(view, shownIn));
}

// An inline editor under a title block in a page that scrolls, as the item page holds it.
struct ScrollingPage {
    NotificationBus bus;
    ManualClock clock;
    QWidget window;
    QScrollArea *area = nullptr;
    InlineEditor *editor = nullptr;

    explicit ScrollingPage(const QString &text)
    {
        window.resize(800, 600);
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        outer->addWidget(area);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *title = new QWidget(content);
        title->setFixedHeight(160);
        column->addWidget(title);
        DocumentEditor::Services services;
        services.bus = &bus;
        services.clock = &clock;
        services.store = std::shared_ptr<EditorDocumentStore>();
        services.images = EditorHarness::offlineImages(&bus);
        DocumentEditor::Inputs inputs;
        inputs.initial = text;
        editor = new InlineEditor(std::move(inputs), content, services);
        column->addWidget(editor);
        column->addStretch(1);
        area->setWidget(content);
        window.show();
        QApplication::setActiveWindow(&window);
        view().setFocus();
    }
    EditorTextView &view() { return *editor->editor()->textView(); }
    QWidget *shownIn() { return area->viewport(); }
};

// The editor with its own scroll bars, shown at 700 x 400.
struct PageEditor {
    EditorHarness h;
    explicit PageEditor(const QString &text)
    {
        h.open(text);
        h.editor->resize(700, 400);
        h.editor->show();
        QApplication::setActiveWindow(h.editor.get());
        h.view().setFocus();
    }
    EditorTextView &view() { return h.view(); }
    QWidget *shownIn() { return h.view().viewport(); }
};

// What the user does, from the top of the note with the caret at its start.
struct Move {
    const char *name;
    std::function<void(EditorTextView &)> act;
};

const std::vector<Move> &moves()
{
    static const std::vector<Move> all = {
        {"Ctrl+End", [](EditorTextView &v) { QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier); }},
        {"typing new lines below the visible part",
         [](EditorTextView &v) {
             // The caret on the last line that shows, then Return until the text runs below it.
             const QPoint bottom(v.viewport()->width() / 2, v.viewport()->height() - 4);
             QTextCursor c = v.cursorForPosition(bottom);
             v.setTextCursor(c);
             for (int i = 0; i < 30; ++i) {
                 QTest::keyClick(&v, Qt::Key_Return);
             }
             QTest::keyClicks(&v, QStringLiteral("typed"));
         }},
        {"pasting many lines",
         [](EditorTextView &v) {
             QStringList lines;
             for (int i = 0; i < 80; ++i) {
                 lines << QStringLiteral("Pasted line %1").arg(i);
             }
             QGuiApplication::clipboard()->setText(lines.join(u'\n'));
             QTest::keyClick(&v, Qt::Key_V, Qt::ControlModifier);
         }},
        {"undo from the menu, away from the caret",
         [](EditorTextView &v) {
             QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(&v, QStringLiteral(" more"));
             QCoreApplication::processEvents();
             QTest::keyClick(&v, Qt::Key_Home, Qt::ControlModifier);
             QCoreApplication::processEvents();
             // What the Edit menu's Undo calls: no key reaches the view.
             v.onUndo();
         }},
        {"Ctrl+End, then Ctrl+Home",
         [](EditorTextView &v) {
             QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier);
             QCoreApplication::processEvents();
             QTest::keyClick(&v, Qt::Key_Home, Qt::ControlModifier);
         }},
    };
    return all;
}

TEST(CaretVisibility, AfterEveryMoveTheCaretIsOnScreenInAScrollingPage)
{
    for (const Move &move : moves()) {
        ScrollingPage page(longNoteOf(120));
        ASSERT_TRUE(waitUntil([&] { return page.editor->editorHeight() > 2000; })) << move.name;
        page.area->verticalScrollBar()->setValue(0);
        EXPECT_TRUE(caretShown(page.view(), page.shownIn())) << move.name;
        move.act(page.view());
        EXPECT_TRUE(waitUntil([&] { return caretShown(page.view(), page.shownIn()); }, 2000))
            << move.name << ": caret at " << caretIn(page.view(), page.shownIn()).y() << " in a viewport of "
            << page.shownIn()->height();
        if (std::string(move.name) == "Ctrl+End") {
            saveUiShot(page.window.grab().toImage(), QStringLiteral("long-note-after-ctrl-end.png"));
        }
    }
}

TEST(CaretVisibility, AfterEveryMoveTheCaretIsOnScreenInAnEditorWithItsOwnScrollBars)
{
    for (const Move &move : moves()) {
        PageEditor page(longNoteOf(120));
        page.h.placeCaret(0);
        EXPECT_TRUE(caretShown(page.view(), page.shownIn())) << move.name;
        move.act(page.view());
        EXPECT_TRUE(waitUntil([&] { return caretShown(page.view(), page.shownIn()); }, 2000))
            << move.name << ": caret at " << caretIn(page.view(), page.shownIn()).y() << " in a viewport of "
            << page.shownIn()->height();
    }
}

// A scroll the user makes is theirs: the page does not jump back to the caret on its own.
TEST(CaretVisibility, ThePageStaysWhereTheUserScrolledIt)
{
    ScrollingPage page(longNoteOf(120));
    ASSERT_TRUE(waitUntil([&] { return page.editor->editorHeight() > 2000; }));
    QTest::keyClick(&page.view(), Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return caretShown(page.view(), page.shownIn()); }, 2000));
    page.area->verticalScrollBar()->setValue(0);
    page.window.resize(820, 620);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.area->verticalScrollBar()->value(), 0);
}

TEST(CaretVisibility, PopoversOpenInsideTheWindowAboveTheLineWhenNoRoomIsBelow)
{
    ScrollingPage page(longNoteOf(60));
    ASSERT_TRUE(waitUntil([&] { return page.editor->editorHeight() > 1000; }));
    QTest::keyClick(&page.view(), Qt::Key_End, Qt::ControlModifier);
    // The last line sits at the window's bottom edge.
    ASSERT_TRUE(waitUntil([&] { return page.area->verticalScrollBar()->value() == page.area->verticalScrollBar()->maximum()
                                        && page.area->verticalScrollBar()->maximum() > 0; }, 2000));
    QTest::keyClicks(&page.view(), QStringLiteral(" /"));
    SlashMenuController &menu = page.editor->editor()->coordinator()->slashMenu();
    ASSERT_TRUE(menu.isActive());
    const QRect window(page.window.mapToGlobal(QPoint(0, 0)), page.window.size());
    const QRect line(page.view().viewport()->mapToGlobal(page.view().cursorRect().topLeft()), page.view().cursorRect().size());
    EXPECT_TRUE(window.contains(menu.window()->geometry())) << "strip at " << menu.window()->geometry().y();
    EXPECT_LE(menu.window()->geometry().bottom(), line.top()) << "the strip is above the line";

    QImage picture = page.window.grab().toImage();
    QPainter painter(&picture);
    painter.drawImage(menu.window()->geometry().topLeft() - window.topLeft(), menu.window()->grab().toImage());
    painter.end();
    saveUiShot(picture, QStringLiteral("slash-menu-at-window-bottom.png"));
    QTest::keyClick(&page.view(), Qt::Key_Escape);

    // The link popover over a word on that last line.
    QTest::keyClick(&page.view(), Qt::Key_Backspace);
    QTest::keyClick(&page.view(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&page.view(), Qt::Key_Left, Qt::ShiftModifier);
    page.editor->editor()->links()->editLink();
    LinkPopoverView *popover = page.editor->editor()->links()->linkPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(window.contains(popover->geometry())) << "popover at " << popover->geometry().y();
    popover->close();
}

// The menu's place for a line: below it when there is room, above it when not, and never past
// the edges of the area it must stay in.
TEST(CaretVisibility, TheStripFlipsAboveTheLineAtTheBottomOfTheWindow)
{
    const QRect window(100, 50, 800, 600); // bottom edge at 649
    struct Case {
        const char *name;
        QRect anchor;
        QRect strip;
    };
    const Case cases[] = {
        {"room below", QRect(300, 200, 8, 20), QRect(300, 226, 420, 42)},
        {"no room below", QRect(300, 600, 8, 20), QRect(300, 600 - 6 - 42, 420, 42)},
        {"near the right edge", QRect(800, 200, 8, 20), QRect(900 - 420 - 8, 226, 420, 42)},
        {"left of the window", QRect(40, 200, 8, 20), QRect(108, 226, 420, 42)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SlashMenuController::stripFrame(c.anchor, window), c.strip) << c.name;
    }
}

} // namespace
} // namespace quillary::test
