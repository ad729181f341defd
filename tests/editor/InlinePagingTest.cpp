// An editor inside a page that scrolls (as the item pages hold their notes) moves through a
// long note as a view with its own scroll bars does: Page Down and Page Up move the caret and
// the page by what the page shows, with Shift selecting that much; a drag past the page's edge
// scrolls it and selects on; the line at the top of the page stays there when the page becomes
// wider or narrower.
#include "EditorHarness.h"

#include "editor/EditorDocumentLayout.h"
#include "item/InlineEditor.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

QString pagedParagraphs(int count)
{
    QString note = QStringLiteral("# A long note");
    for (int i = 1; i < count; ++i) {
        note += QStringLiteral("\n\nParagraph %1 of a note that goes on well past the window, long enough to wrap "
                               "onto a second line when the column is narrow.")
                    .arg(i);
    }
    return note;
}

// A list beside the page (which can be hidden) and the page: a title block, then the inline editor.
struct PagedNotePage {
    NotificationBus bus;
    ManualClock clock;
    QWidget window;
    QWidget *list = nullptr;
    QScrollArea *area = nullptr;
    InlineEditor *editor = nullptr;

    explicit PagedNotePage(const QString &text, QSize size = {900, 600})
    {
        window.resize(size);
        auto *outer = new QHBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        list = new QWidget(&window);
        list->setFixedWidth(260);
        outer->addWidget(list);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        outer->addWidget(area, 1);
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
    QScrollBar *bar() { return area->verticalScrollBar(); }
    int shownHeight() { return area->viewport()->height(); }
    // The caret's top in the page's viewport.
    int caretTop() { return view().viewport()->mapTo(area->viewport(), view().cursorRect().topLeft()).y(); }
    // The caret's top in the text.
    int caretInText() { return view().cursorRect().top(); }
    int selectionHeight()
    {
        QTextCursor c = view().textCursor();
        QTextCursor from(view().document());
        from.setPosition(c.selectionStart());
        QTextCursor to(view().document());
        to.setPosition(c.selectionEnd());
        return view().cursorRect(to).top() - view().cursorRect(from).top();
    }
    // The line at the top of the page: where it starts and ends in the text.
    std::pair<int, int> topLine()
    {
        const int y = view().mapFrom(area->viewport(), QPoint(0, 0)).y();
        const int at = view().document()->documentLayout()->hitTest(QPointF(view().horizontalInset() + 1, y), Qt::FuzzyHit);
        const QTextBlock block = view().document()->findBlock(at);
        const QTextLine line = block.layout()->lineForTextPosition(at - block.position());
        return {block.position() + line.textStart(), block.position() + line.textStart() + line.textLength()};
    }
    // The text that began the top line is still on it (its line may have been wrapped anew).
    bool topLineHolds(int position)
    {
        const auto [start, end] = topLine();
        return start <= position && position < end;
    }
    bool settled() { return editor->editorHeight() > 20000 && view().textLayout().isComplete(); }
    // The text is laid out at the page's width, the editor as tall as the text, the page as
    // long as its content.
    bool lengthFollowed()
    {
        QWidget *content = area->widget();
        // (The editor never becomes shorter than its text view, which keeps its height.)
        return view().textLayout().isComplete() && editor->height() + 8 >= view().contentHeight()
               && content->height() == std::max(area->viewport()->height(), content->minimumSizeHint().height());
    }
};

TEST(InlinePaging, PageKeysMoveTheCaretAndThePageByWhatThePageShows)
{
    PagedNotePage page(pagedParagraphs(400));
    ASSERT_TRUE(waitUntil([&] { return page.settled(); }));
    EditorTextView &view = page.view();
    const int shown = page.shownHeight();

    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    for (int press = 1; press <= 3; ++press) {
        const int caretBefore = page.caretInText();
        const int pageBefore = page.bar()->value();
        QTest::keyClick(&view, Qt::Key_PageDown);
        ASSERT_TRUE(waitUntil([&] { return page.bar()->value() != pageBefore; })) << "press " << press;
        const int moved = page.caretInText() - caretBefore;
        EXPECT_GT(moved, shown * 8 / 10) << "press " << press;
        EXPECT_LT(moved, shown * 12 / 10) << "press " << press;
        EXPECT_NEAR(page.bar()->value() - pageBefore, moved, shown / 4) << "press " << press;
        EXPECT_TRUE(page.caretTop() >= 0 && page.caretTop() < shown) << "the caret is on show: " << page.caretTop();
    }
    // A letter lands where the caret went.
    const int caret = int(view.selectionStart());
    QTest::keyClick(&view, Qt::Key_Z);
    EXPECT_EQ(view.toPlainText().at(caret), u'z');
    EXPECT_EQ(view.document()->findBlock(caret).blockNumber(), view.textCursor().block().blockNumber());

    const int caretBefore = page.caretInText();
    const int pageBefore = page.bar()->value();
    QTest::keyClick(&view, Qt::Key_PageUp);
    const int moved = caretBefore - page.caretInText();
    EXPECT_GT(moved, shown * 8 / 10);
    EXPECT_LT(moved, shown * 12 / 10);
    EXPECT_TRUE(waitUntil([&] { return page.bar()->value() < pageBefore - shown / 2; }));

    // At the start, Page Up goes to the first line; at the end, Page Down to the last.
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_EQ(view.selectionStart(), 0);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(view.selectionStart(), view.storage().length());
}

TEST(InlinePaging, ShiftPageKeysSelectWhatThePageShows)
{
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::Key start;
    };
    for (const Case &c : {Case{"Shift+Page Down from the top", Qt::Key_PageDown, Qt::Key_Home},
                          Case{"Shift+Page Up from the end", Qt::Key_PageUp, Qt::Key_End}}) {
        PagedNotePage page(pagedParagraphs(400));
        ASSERT_TRUE(waitUntil([&] { return page.settled(); })) << c.name;
        EditorTextView &view = page.view();
        QTest::keyClick(&view, c.start, Qt::ControlModifier);
        const int shown = page.shownHeight();
        QTest::keyClick(&view, c.key, Qt::ShiftModifier);
        EXPECT_GT(page.selectionHeight(), shown * 8 / 10) << c.name;
        EXPECT_LT(page.selectionHeight(), shown * 12 / 10) << c.name;
        QTest::keyClick(&view, c.key, Qt::ShiftModifier);
        EXPECT_GT(page.selectionHeight(), shown * 18 / 10) << c.name << ": a second press selects on";
        EXPECT_LT(page.selectionHeight(), shown * 22 / 10) << c.name;
        EXPECT_LT(view.selectionLength(), view.storage().length() / 10) << c.name;
    }
}

TEST(InlinePaging, ADragPastThePageScrollsItAndSelectsOn)
{
    PagedNotePage page(pagedParagraphs(400));
    ASSERT_TRUE(waitUntil([&] { return page.settled(); }));
    EditorTextView &view = page.view();
    QWidget *target = view.viewport();
    const QPoint start = target->mapFrom(page.area->viewport(), QPoint(200, page.shownHeight() / 2));
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    const QPoint inside = target->mapFrom(page.area->viewport(), QPoint(220, page.shownHeight() - 10));
    QTest::mouseMove(target, inside);
    const int selectedInside = int(view.selectionLength());
    EXPECT_GT(selectedInside, 0);
    EXPECT_EQ(page.bar()->value(), 0) << "a pointer inside the page does not scroll it";

    // Below the page's bottom edge (and the window's): the page scrolls on its own while the
    // pointer stays there, the selection following the page's bottom line.
    const QPoint below = target->mapFrom(page.area->viewport(), QPoint(220, page.shownHeight() + 40));
    QTest::mouseMove(target, below);
    EXPECT_TRUE(waitUntil([&] { return page.bar()->value() > page.shownHeight(); }));
    const int bottomInText = view.mapFrom(page.area->viewport(), QPoint(0, page.shownHeight())).y();
    QTextCursor end(view.document());
    end.setPosition(view.textCursor().position());
    EXPECT_NEAR(view.cursorRect(end).top(), bottomInText, 60) << "the selection reaches the page's bottom, not past it";
    EXPECT_GT(view.selectionLength(), selectedInside);
    QTest::mouseRelease(target, Qt::LeftButton, {}, below);
    const int stopped = page.bar()->value();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.bar()->value(), stopped) << "released, the page stops";

    // And upwards, above the page's top (first a click, so that the press is not on the
    // selection, where it would start dragging the selected text).
    const QPoint top = target->mapFrom(page.area->viewport(), QPoint(200, 100));
    QTest::mouseClick(target, Qt::LeftButton, {}, top);
    ASSERT_EQ(view.selectionLength(), 0);
    QTest::mousePress(target, Qt::LeftButton, {}, top);
    const int anchor = int(view.textCursor().position());
    QTest::mouseMove(target, target->mapFrom(page.area->viewport(), QPoint(200, -30)));
    EXPECT_TRUE(waitUntil([&] { return page.bar()->value() < stopped - page.shownHeight(); }));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(page.area->viewport(), QPoint(200, -30)));
    EXPECT_EQ(view.textCursor().anchor(), anchor);
    EXPECT_LT(view.textCursor().position(), anchor);
}

TEST(InlinePaging, TheLineAtThePagesTopStaysThereWhenItsWidthChanges)
{
    struct Case {
        const char *name;
        std::function<void(PagedNotePage &)> change;
    };
    const std::vector<Case> cases = {
        {"a wider window", [](PagedNotePage &p) { p.window.resize(1500, 800); }},
        {"a narrower window", [](PagedNotePage &p) { p.window.resize(640, 600); }},
        {"the list hidden", [](PagedNotePage &p) { p.list->hide(); }},
    };
    for (const Case &c : cases) {
        PagedNotePage page(pagedParagraphs(400));
        ASSERT_TRUE(waitUntil([&] { return page.settled(); })) << c.name;
        page.bar()->setValue(page.bar()->maximum() / 3);
        const auto before = page.topLine();
        ASSERT_GT(before.first, 1000) << c.name;
        const int widthBefore = page.view().width();
        c.change(page);
        EXPECT_TRUE(waitUntil([&] { return page.view().width() != widthBefore && page.view().textLayout().isComplete(); }))
            << c.name;
        EXPECT_TRUE(waitUntil([&] { return page.topLineHolds(before.first); }))
            << c.name << ": the top line starts at " << page.topLine().first << ", was " << before.first;
        // It stays there once the page's length has followed the new width.
        EXPECT_TRUE(waitUntil([&] { return page.lengthFollowed(); })) << c.name << " editor " << page.editor->height()
            << " text " << page.view().contentHeight() << " content " << page.area->widget()->height() << " min "
            << page.area->widget()->minimumSizeHint().height() << " value " << page.bar()->value() << " max " << page.bar()->maximum();
        EXPECT_TRUE(page.topLineHolds(before.first)) << c.name << ": the top line starts at " << page.topLine().first;

        // The user's own scrolling takes over: another resize keeps the new place.
        page.bar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        const auto scrolled = page.topLine();
        page.list->setVisible(!page.list->isVisible());
        EXPECT_TRUE(waitUntil([&] { return page.topLineHolds(scrolled.first); })) << c.name;
    }
}

} // namespace
} // namespace quillary::test
