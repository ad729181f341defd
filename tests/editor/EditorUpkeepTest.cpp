/*
 * Drives an editor through the test harness with keys, pastes, drops, the wheel and clicks, and
 * checks what the editor puts right around an edit and what its view shows. A test opens a note
 * given as Markdown, acts on it, and reads the outcome back as Markdown, shown text, stored
 * attributes or document blocks. Positions count characters of the shown text, which includes list
 * prefixes and has one line break between paragraphs, so they differ from positions in the
 * Markdown. The harness owns the editor; a test that puts it inside another widget takes it out
 * again at the end.
 */
#include "EditorHarness.h"

#include "markdown/MarkdownTextDocumentBridge.h"
#include "support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::test;

namespace {

// The prefixes of the numbered paragraphs, in order ("1." for "1.\t").
QStringList numbers(EditorHarness &h)
{
    QStringList result;
    const QString text = h.text();
    qsizetype start = 0;
    for (const QString &line : text.split(u'\n')) {
        qsizetype i = 0;
        // The prefix is the run of leading characters that carry the prefix attribute, so "12.\t"
        // counts as 4. The line's size bounds the run, which would otherwise read on past the line
        // break.
        while (i < line.size() && h.view().storage().attributesAt(start + i).prefix) {
            ++i;
        }
        if (h.view().storage().lineBlockType(start) == MDBlockType::numbered) {
            // The last prefix character, the tab, is cut off. A numbered line with no marked
            // prefix has an i of 0, and chopping more than a string holds is undefined, so nothing
            // is cut then and an empty entry shows up in the comparison.
            result << line.left(i).chopped(std::min<qsizetype>(i, 1));
        }
        // The split drops the line breaks, so each is added back: a line of 4 characters at 0 puts
        // the next line's start at 5.
        start += line.size() + 1;
    }
    return result;
}

} // namespace

TEST(EditorUpkeepTest, TypingAttributesFollowTheCaretsLine)
{
    // An empty note has no text to take a style from, yet what is typed first must still be stored
    // as body.
    EditorHarness empty;
    empty.open(QString());
    empty.type(QStringLiteral("plain"));
    EXPECT_EQ(empty.markdown(), QStringLiteral("plain"));
    EXPECT_EQ(empty.view().storage().attributesAt(0).block, int(MDBlockType::body));

    // An empty line whose typing attributes say h2 types a heading.
    EditorHarness h;
    h.open(QStringLiteral("Body"));
    h.placeCaret(4);
    h.key(Qt::Key_Return);
    h.view().setTypingAttributes(MarkdownDocument::blockAttributes(MDBlockType::h2, 0));
    h.type(QStringLiteral("Title"));
    EXPECT_EQ(h.markdown(), written(QStringLiteral("Body\n\n## Title")));

    // Bold and italic carry over into a heading's font, a strikethrough into body text; a
    // done to-do keeps its own.
    EditorHarness marks;
    marks.open(QStringLiteral("# Head\n\n- [x] done\n\nbody"));
    // These start out as body attributes, so the checks can tell what is carried over (bold,
    // italic, strikethrough) from what the line's own type supplies (block and colour).
    MDAttributes struckBold = MarkdownDocument::blockAttributes(MDBlockType::body, 0);
    struckBold.font = MarkdownDocument::italicFont(MarkdownDocument::boldFont(*struckBold.font));
    struckBold.strikethrough = 1;
    struct Move {
        QString word;
        MDBlockType type;
        bool struck;
    };
    for (const Move &move : {Move{QStringLiteral("Head"), MDBlockType::h1, true},
                             Move{QStringLiteral("body"), MDBlockType::body, true},
                             Move{QStringLiteral("done"), MDBlockType::todoDone, true}}) {
        marks.placeCaret(marks.text().indexOf(move.word) + 2);
        // The refresh leaves its result in these same typing attributes, so they are set anew for
        // each word; otherwise the second word would start from what the first line made of them.
        marks.view().setTypingAttributes(struckBold);
        marks.coordinator().refreshTypingAttributes();
        const MDAttributes typed = marks.view().typingAttributes();
        EXPECT_EQ(typed.block, int(move.type)) << move.word.toStdString();
        EXPECT_TRUE(typed.font->isBold() && typed.font->isItalic()) << move.word.toStdString();
        EXPECT_EQ(typed.strikethrough != 0, move.struck) << move.word.toStdString();
        EXPECT_EQ(typed.foreground, MarkdownDocument::blockAttributes(move.type, 0).foreground) << move.word.toStdString();
    }
}

TEST(EditorUpkeepTest, NumberedListsAreRenumberedAroundTheEdit)
{
    struct Case {
        const char *name;
        QString markdown;
        std::function<void(EditorHarness &)> act;
        QStringList numbers;
    };
    const std::vector<Case> cases = {
        {"a line between two runs is removed",
         QStringLiteral("1. a\n2. b\n\nmid\n\n1. c\n2. d"),
         [](EditorHarness &h) {
             const qsizetype mid = h.text().indexOf(QStringLiteral("mid"));
             // The four characters are "mid" and the line break after it. Taking the break as well
             // leaves no empty line between the two runs, so 1, 2 and 1, 2 join and count 1 to 4.
             h.placeCaret(mid, 4);
             h.key(Qt::Key_Backspace);
         },
         {"1.", "2.", "3.", "4."}},
        {"nested levels restart, the top level continues",
         QStringLiteral("1. a\n   1. b\n   2. c\n2. d\n   1. e"),
         [](EditorHarness &h) {
             // "1.\ta" is four characters, so the caret stands at the end of the first item. The
             // numbers must come out as they were: the nested run counts 1, 2, the outer list goes
             // on with 2, and the nested run below that starts again at 1.
             h.placeCaret(4);
             h.type(QStringLiteral("x"));
         },
         {"1.", "1.", "2.", "2.", "1."}},
        {"a list that starts at 5 keeps its start",
         QStringLiteral("5. a\n6. b"),
         [](EditorHarness &h) {
             // Return at the end of the last item opens a new one, which must count on from the
             // list's own start, 5, and so become 7 rather than 3.
             h.placeCaret(h.view().storage().length());
             h.key(Qt::Key_Return);
             h.type(QStringLiteral("c"));
         },
         {"5.", "6.", "7."}},
    };
    for (const Case &c : cases) {
        EditorHarness h;
        h.open(c.markdown);
        c.act(h);
        EXPECT_EQ(numbers(h), c.numbers) << c.name << ": " << h.markdown().toStdString();
    }
}

TEST(EditorUpkeepTest, ACodeBlockIsSpacedAsOneAfterALineIsSplit)
{
    EditorHarness h;
    h.open(QStringLiteral("```\nx\ny\n```"));
    h.placeCaret(1);
    h.key(Qt::Key_Return);
    h.type(QStringLiteral("z"));
    ASSERT_EQ(h.text(), QStringLiteral("x\nz\ny"));
    // Space above and below each line: 8 over the first, 8 under the last, none between. If the
    // split simply copied the style of "x" to the new line, "z" would have 8 above it and fail in
    // the second row.
    const std::vector<std::pair<qreal, qreal>> spacing = {{8, 0}, {0, 0}, {0, 8}};
    QTextBlock block = h.view().document()->begin();
    for (const auto &[before, after] : spacing) {
        const auto style = h.view().storage().attributesAt(block.position()).paragraphStyle;
        ASSERT_TRUE(style);
        EXPECT_EQ(style->spaceBefore, before);
        EXPECT_EQ(style->spaceAfter, after);
        // The shown paragraph follows its first character's style.
        EXPECT_EQ(block.blockFormat().topMargin(), before);
        EXPECT_EQ(block.blockFormat().bottomMargin(), after);
        block = block.next();
    }
}

TEST(EditorUpkeepTest, TextWithoutBlockAttributesJoinsItsLineUnlessTheLineIsCode)
{
    for (const auto &[markdown, expected] :
         std::vector<std::pair<QString, std::optional<int>>>{{QStringLiteral("> quote"), int(MDBlockType::quote)},
                                                               {QStringLiteral("```\ncode\n```"), std::nullopt}}) {
        EditorHarness h;
        h.open(markdown);
        EditorEdit edit;
        edit.start = 2;
        edit.attributed = MDAttributedString(QStringLiteral("zz"), MDAttributes{});
        edit.source = EditorEditSource::paste;
        ASSERT_TRUE(h.view().proposeEdit(edit));
        // The insert fills positions 2 and 3, so this looks at its second letter. In the quote it
        // has taken on the line's block type; in the code line it stays without one.
        EXPECT_EQ(h.view().storage().attributesAt(3).block, expected) << markdown.toStdString();
    }
}

TEST(EditorUpkeepTest, AKeystrokeTouchesOnlyTheLinesAroundIt)
{
    QString markdown;
    for (int i = 0; i < 2000; ++i) {
        markdown += QStringLiteral("Paragraph %1 of a long note.\n\n").arg(i);
    }
    EditorHarness h;
    h.open(markdown);
    h.placeCaret(h.text().indexOf(QStringLiteral("Paragraph 1000")) + 5);
    // Opening the note and placing the caret may count as work too, so both counters are cleared
    // only now and hold the cost of the one keystroke.
    h.view().storage().resetBlocksTouched();
    h.coordinator().resetUpkeepLines();
    h.type(QStringLiteral("x"));
    // The bounds are fixed numbers against a note of 2000 paragraphs, so work that grows with the
    // note's length overshoots them. Counting blocks and lines instead of time gives the same
    // answer on a slow machine.
    EXPECT_LE(h.view().storage().blocksTouched(), 2);
    EXPECT_LE(h.coordinator().upkeepLines(), 6);
}

TEST(EditorViewTest, HeightAndHeadingsAreReportedForAnInlineEditor)
{
    EditorHarness h;
    std::optional<qreal> height;
    QList<DocumentEditorHeading> headings;
    bool reported = false;
    // The second heading has nothing but spaces for a title and must be left out: three headings
    // go in, and only A and C are reported.
    auto in = h.inputs(QStringLiteral("# A\n\nbody\n\n##    \n\n### C"));
    in.inlineMode = true;
    in.onHeight = [&](qreal v) { height = v; };
    in.onHeadings = [&](const QList<DocumentEditorHeading> &list) {
        headings = list;
        reported = true;
    };
    h.open(std::move(in));
    h.editor->show();
    // A report with an empty list would end the wait too early, so it goes on until there are
    // headings in it.
    ASSERT_TRUE(waitUntil([&] { return reported && !headings.isEmpty(); }));
    ASSERT_TRUE(height);
    EXPECT_GE(*height, 40);
    EXPECT_GE(*height, h.view().contentHeight());
    ASSERT_EQ(headings.size(), 2);
    EXPECT_EQ(headings[0].title, QStringLiteral("A"));
    EXPECT_EQ(headings[1].title, QStringLiteral("C"));
    EXPECT_LT(headings[0].y, headings[1].y);
    // Positions are those of the glyphs, below the view's inset of 8.
    EXPECT_EQ(headings[0].y, EditorTextView::kVerticalInset);
}

TEST(EditorViewTest, DraggingTextInsideTheNoteMovesIt)
{
    struct Case {
        const char *name;
        // Counted in the text as it is before the drag takes anything out. For a drop at 16,
        // removing the 5 characters from 6 on turns it into 11, the end of "alpha gamma". Position
        // 8 lies inside the dragged stretch from 6 to 11, so that drop is refused and the text
        // stays.
        qsizetype dropAt;
        bool moved;
        QString text;
    };
    // "beta " is dragged in "alpha beta gamma".
    const QList<Case> cases = {
        {"to the start", 0, true, QStringLiteral("beta alpha gamma")},
        {"to the end", 16, true, QStringLiteral("alpha gammabeta ")},
        {"onto itself", 8, false, QStringLiteral("alpha beta gamma")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorHarness h;
        h.open(QStringLiteral("alpha beta gamma"));
        h.placeCaret(6, 5);
        // The drag carries what a copy of the selection carries.
        h.view().copy();
        // The clipboard owns this data and may discard it when its contents change, so nothing may
        // be copied between here and the drop.
        const QMimeData *dragged = QApplication::clipboard()->mimeData();
        ASSERT_NE(dragged, nullptr);
        EXPECT_EQ(h.view().dropMimeData(c.dropAt, dragged, true), c.moved);
        EXPECT_EQ(h.text(), c.text);
    }

    // Marks travel with the text.
    EditorHarness marked;
    marked.open(QStringLiteral("plain **bold** end"));
    // Position 6 is the "b" of "plain bold end": the asterisks are not part of the shown text.
    marked.placeCaret(6, 4);
    marked.view().copy();
    ASSERT_TRUE(marked.view().dropMimeData(0, QApplication::clipboard()->mimeData(), true));
    EXPECT_TRUE(marked.markdown().startsWith(QStringLiteral("**bold**plain"))) << marked.markdown().toStdString();
}

TEST(EditorViewTest, TheWheelOverAnInlineEditorScrollsThePageAroundIt)
{
    QScrollArea page;
    page.resize(600, 300);
    EditorHarness h;
    auto in = h.inputs(QStringLiteral("A paragraph of the note.\n\n").repeated(60));
    in.inlineMode = true;
    h.open(std::move(in));
    // Far taller than the page's 300, so that the page has something to scroll.
    h.editor->resize(580, 2400);
    page.setWidget(h.editor.get());
    page.show();
    QCoreApplication::processEvents();
    // Even a text view shorter than its text (as while a long one is still being laid out)
    // leaves the scrolling to the page.
    h.view().setFixedHeight(300);
    // Without a range of its own the view's bar would stay at 0 whatever the view did with the
    // wheel, and the last check would prove nothing.
    ASSERT_GT(h.view().verticalScrollBar()->maximum(), 0);

    QWidget *surface = h.view().viewport();
    const QPointF at = surface->rect().center();
    // An angle of -240 is two notches of 120, turned so as to scroll down.
    QWheelEvent wheel(at, surface->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As from the window system: an ignored wheel event goes on to the widgets around.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(surface, &wheel);
    EXPECT_GT(page.verticalScrollBar()->value(), 0);
    EXPECT_EQ(h.view().verticalScrollBar()->value(), 0);
    // A scroll area owns the widget set on it; taking the editor back leaves the harness as its
    // only owner.
    page.takeWidget();
}

TEST(EditorViewTest, ListTextSitsOnTheTabStop30In)
{
    for (const QString &markdown : {QStringLiteral("- item"), QStringLiteral("1. item"), QStringLiteral("- [ ] item")}) {
        EditorHarness h;
        h.open(markdown);
        h.editor->show();
        const QTextBlock block = h.view().document()->begin();
        // The note is a single paragraph, so this index in the whole text is also the index within
        // the block, and equals the prefix's length.
        const qsizetype prefix = h.text().indexOf(QStringLiteral("item"));
        const QTextLine line = block.layout()->lineAt(0);
        // Measured from the left edge of the text column, hence the inset is taken off. The three
        // prefixes differ in width, so the text lands on the same 30 only if the tab after each
        // reaches the stop.
        const qreal x = block.layout()->position().x() + line.cursorToX(int(prefix)) - h.view().horizontalInset();
        EXPECT_NEAR(x, 30, 0.5) << markdown.toStdString();
    }
}

TEST(EditorViewTest, TheTextColumnIsCentredAndNeverNarrowerThan200)
{
    struct Case {
        int width;
        qreal column;
        qreal inset;
    };
    // At 1200 the column stops at 832 and the 368 left over are split into 184 a side. At 600 it
    // takes the full width. At 150 it stays at 200, wider than the editor, and the inset is 0
    // rather than the -25 that centring would give.
    for (const Case &c : {Case{150, 200, 0}, Case{1200, 832, 184}, Case{600, 600, 0}}) {
        EditorHarness h;
        h.open(QStringLiteral("Text"));
        // A scroll bar that showed would take its width from the viewport and upset the exact
        // numbers.
        h.view().setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        h.editor->resize(c.width, 400);
        h.editor->show();
        EXPECT_EQ(h.view().columnWidth(), c.column) << c.width;
        EXPECT_EQ(h.view().horizontalInset(), c.inset) << c.width;
        EXPECT_NEAR(h.view().document()->documentLayout()->blockBoundingRect(h.view().document()->begin()).width(), c.column, 1)
            << c.width;
    }
}

TEST(EditorViewTest, AReadOnlyEditorTakesNoEditsAndOffersPlainClicksToLinks)
{
    EditorHarness h;
    auto in = h.inputs(QStringLiteral("Read [me](https://a.test)"));
    in.editable = false;
    h.open(std::move(in));
    h.editor->show();
    h.type(QStringLiteral("x"));
    h.key(Qt::Key_Backspace);
    EXPECT_EQ(h.markdown(), QStringLiteral("Read [me](https://a.test)"));
    EXPECT_TRUE(h.localChanges.isEmpty());
    std::optional<qsizetype> clicked;
    h.view().onCommandClickLink = [&](qsizetype index) {
        clicked = index;
        return true;
    };
    const QRectF first = h.view().document()->documentLayout()->blockBoundingRect(h.view().document()->begin());
    // The click has no modifier and lands two pixels into the first line, on "Read" and not on the
    // link: the callback is offered the index, here 0 or 1, even where the text has no link.
    QTest::mouseClick(h.view().viewport(), Qt::LeftButton, {}, QPoint(int(h.view().horizontalInset() + 2), int(first.center().y())));
    ASSERT_TRUE(clicked);
    EXPECT_LE(*clicked, 1);
}

TEST(EditorViewTest, OnlyRevisionAndFocusRequestAreWatched)
{
    EditorHarness h;
    auto in = h.inputs(QStringLiteral("First"));
    in.focusRequest = 3;
    in.revision = 1;
    h.open(std::move(in));
    QWidget other;
    auto *field = new QLineEdit(&other);
    h.editor->setParent(&other);
    other.show();
    // A widget holds the keyboard focus only in the active window, so the waits below depend on
    // this.
    QApplication::setActiveWindow(&other);
    // The first focus asked for when the editor was made comes first.
    ASSERT_TRUE(waitUntil([&] { return h.view().hasFocus(); }));
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    // A new initial text without a new revision changes nothing; the same focus request neither.
    h.editor->update(QStringLiteral("Second"), 1, 3);
    // Lets a focus change that was queued by mistake take effect before the checks look for it.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.markdown(), QStringLiteral("First"));
    EXPECT_TRUE(field->hasFocus());

    h.editor->update(QStringLiteral("Second"), 2, 4);
    EXPECT_EQ(h.markdown(), QStringLiteral("Second"));
    ASSERT_TRUE(waitUntil([&] { return h.view().hasFocus(); }));
    h.editor->dismantle();
    // The window is destroyed before the harness, and a parent deletes its children, so the editor
    // has to be detached or it would be deleted twice.
    h.editor->setParent(nullptr);
}

// Each paragraph reads in the direction of its first strong letter, whether the note had
// right-to-left letters when it opened, got them typed or pasted, or got them by undo.
TEST(EditorUpkeepTest, ParagraphsKeepTheDirectionOfTheirLetters)
{
    const auto directions = [](EditorHarness &h) {
        QList<Qt::LayoutDirection> result;
        for (QTextBlock block = h.view().document()->begin(); block.isValid(); block = block.next()) {
            result << block.textDirection();
        }
        return result;
    };
    using L = QList<Qt::LayoutDirection>;
    constexpr auto ltr = Qt::LeftToRight;
    constexpr auto rtl = Qt::RightToLeft;
    {
        EditorHarness h;
        h.open(QStringLiteral("Hello\n\n\u05E9\u05DC\u05D5\u05DD"));
        EXPECT_EQ(directions(h), (L{ltr, rtl}));
    }
    // This note opens without any right-to-left letter, so the directions have to change while it
    // is being edited.
    EditorHarness h;
    h.open(QStringLiteral("Hello\n\nworld"));
    EXPECT_EQ(directions(h), (L{ltr, ltr}));
    h.placeCaret(h.view().storage().length());
    h.key(Qt::Key_Return);
    for (QChar c : QStringLiteral("\u0645\u0631\u062D\u0628\u0627")) {
        // The key code is the same for every letter; only the text carried by the event tells them
        // apart.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&h.view(), &press);
    }
    EXPECT_EQ(directions(h), (L{ltr, ltr, rtl}));
    h.clock.advance(800);
    h.undo(); // the letters; the new line is a step of its own
    // The third paragraph is still there but empty, and an empty one here reads left to right
    // again.
    EXPECT_EQ(directions(h), (L{ltr, ltr, ltr}));
    h.redo();
    EXPECT_EQ(directions(h), (L{ltr, ltr, rtl}));
    // Through the stock text view, as an input method commits text.
    h.placeCaret(0);
    QInputMethodEvent commit;
    // The letter goes in front of "Hello" and becomes the paragraph's first strong one, which
    // turns the whole paragraph although the rest of its letters are Latin. The space has no
    // direction of its own.
    commit.setCommitString(QStringLiteral("\u05D0 "));
    QApplication::sendEvent(&h.view(), &commit);
    EXPECT_EQ(directions(h).value(0), rtl);
}
