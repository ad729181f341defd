// The typing rules through real key and input method events on the editor.
#include "../EditorHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

TEST(TypingRules, LineStartShortcutsBecomeBlocks)
{
    struct Case {
        QString typed;
        QString markdown; // the typed line as written
    };
    const Case cases[] = {
        {QStringLiteral("# x"), QStringLiteral("# x")},
        {QStringLiteral("## x"), QStringLiteral("## x")},
        {QStringLiteral("### x"), QStringLiteral("### x")},
        {QStringLiteral("#### x"), QStringLiteral("#### x")}, // no shortcut: typed as is
        {QStringLiteral("- x"), QStringLiteral("- x")},
        {QStringLiteral("* x"), QStringLiteral("- x")},
        {QStringLiteral("> x"), QStringLiteral("> x")},
        {QStringLiteral("[ ] x"), QStringLiteral("- [ ] x")},
        {QStringLiteral("[] x"), QStringLiteral("- [ ] x")},
        {QStringLiteral("7. x"), QStringLiteral("7. x")},
        {QStringLiteral("1. x"), QStringLiteral("1. x")},
        {QStringLiteral("0. x"), QStringLiteral("\\0. x")}, // typed text, escaped when written
    };
    // Where the line is typed: at the start of a note's first (empty) line, on a new last line
    // typed from top to bottom, and as the only line of an empty note.
    struct Place {
        const char *name;
        QString note;
        std::function<void(EditorHarness &)> reach;
        QString before;
        QString after;
    };
    const Place places[] = {
        // The empty line the text starts with stays a blank line of its own below the block.
        {"above other lines", QStringLiteral("\n\nend"), [](EditorHarness &h) { h.placeCaret(0); }, {},
         QStringLiteral("\n\n\nend")},
        {"on the last line", QStringLiteral("start"),
         [](EditorHarness &h) {
             h.placeCaret(h.text().size());
             h.key(Qt::Key_Return);
         },
         QStringLiteral("start\n\n"), {}},
        {"as the only line", QString(), [](EditorHarness &) {}, {}, {}},
    };
    for (const Place &place : places) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(place.name) + ": " + c.typed.toStdString());
            EditorHarness h;
            h.open(place.note);
            place.reach(h);
            h.type(c.typed);
            EXPECT_EQ(h.markdown(), place.before + c.markdown + place.after) << h.markdown().toStdString();
            // What the editor shows is the block's text alone: the marker and its space are gone.
            const bool converts = !c.typed.startsWith(QStringLiteral("####")) && !c.typed.startsWith(u'0');
            EXPECT_EQ(h.text().contains(c.typed), !converts) << h.text().toStdString();
        }
    }
}

TEST(TypingRules, ShortcutsOnlyConvertBodyLines)
{
    EditorHarness h;
    h.open(QStringLiteral("# Title\n\nend"));
    h.placeCaret(0);
    h.type(QStringLiteral("- "));
    // The marker and its space stay typed text; the line does not become a list item.
    EXPECT_TRUE(h.text().startsWith(QStringLiteral("- Title"))) << h.text().toStdString();
    EXPECT_FALSE(h.markdown().startsWith(QStringLiteral("- ")));
}

TEST(TypingRules, ComposedTextCountsOnlyOnceCommitted)
{
    EditorHarness h;
    h.open(QStringLiteral("\n\nend"));
    h.placeCaret(0);
    h.type(QStringLiteral("#"));
    // A composition that shows a space but has not committed it changes nothing.
    QInputMethodEvent preedit(QStringLiteral(" "), {});
    QCoreApplication::sendEvent(&h.view(), &preedit);
    EXPECT_EQ(h.view().storage().text(0, 1), QStringLiteral("#"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral(" "));
    QCoreApplication::sendEvent(&h.view(), &commit);
    h.type(QStringLiteral("x"));
    EXPECT_EQ(h.markdown(), QStringLiteral("# x\n\n\nend"));
}

TEST(TypingRules, ReturnAndBackspaceInLists)
{
    EditorHarness h;
    h.open(QStringLiteral("- Milk\n- [x] Done\n\nend"));
    h.placeCaret(h.text().indexOf(QStringLiteral("Milk")) + 4);
    h.key(Qt::Key_Return);
    h.type(QStringLiteral("Eggs"));
    EXPECT_EQ(h.markdown(), QStringLiteral("- Milk\n- Eggs\n- [x] Done\n\nend"));

    // A checked to-do continues unchecked.
    h.placeCaret(h.text().indexOf(QStringLiteral("Done")) + 4);
    h.key(Qt::Key_Return);
    h.type(QStringLiteral("Next"));
    EXPECT_EQ(h.markdown(), QStringLiteral("- Milk\n- Eggs\n- [x] Done\n- [ ] Next\n\nend"));

    // Return on the new empty item leaves the list without a new line.
    h.key(Qt::Key_Return);
    h.key(Qt::Key_Return);
    h.type(QStringLiteral("Body"));
    EXPECT_EQ(h.markdown(), QStringLiteral("- Milk\n- Eggs\n- [x] Done\n- [ ] Next\n\nBody\n\nend"));

    // Backspace right after a prefix turns the item into body text with the caret at its start.
    h.placeCaret(h.text().indexOf(QStringLiteral("Eggs")));
    h.key(Qt::Key_Backspace);
    EXPECT_EQ(h.markdown(), QStringLiteral("- Milk\n\nEggs\n\n- [x] Done\n- [ ] Next\n\nBody\n\nend"));
    EXPECT_EQ(h.view().selectionStart(), h.text().indexOf(QStringLiteral("Eggs")));

    // Nothing is typed before a prefix.
    const QString before = h.markdown();
    h.placeCaret(h.text().indexOf(QStringLiteral("Milk")) - 2);
    h.type(QStringLiteral("z"));
    EXPECT_EQ(h.markdown(), before);
}

TEST(TypingRules, TabIndentsListItemsUpToThreeLevels)
{
    EditorHarness h;
    h.open(QStringLiteral("- Milk\n\nPlain"));
    h.placeCaret(h.text().indexOf(QStringLiteral("Milk")) + 2);
    h.key(Qt::Key_Tab);
    EXPECT_EQ(h.markdown(), QStringLiteral("  - Milk\n\nPlain"));
    EXPECT_EQ(h.text().mid(h.view().selectionStart(), 2), QStringLiteral("lk")); // the caret stays in the word
    h.key(Qt::Key_Tab);
    h.key(Qt::Key_Tab);
    h.key(Qt::Key_Tab); // a fourth level is refused
    EXPECT_EQ(h.markdown(), QStringLiteral("      - Milk\n\nPlain"));

    // In body text a tab is typed.
    h.placeCaret(h.text().size());
    h.key(Qt::Key_Tab);
    EXPECT_TRUE(h.text().endsWith(QStringLiteral("Plain\t")));
}

} // namespace
} // namespace quillary::test

namespace quillary::test {
namespace {

// A keystroke script: keys and typed text in order, then the Markdown the editor writes.
struct KeyScript {
    const char *name;
    QString markdown;
    QString caretAt; // the caret goes before this text (after it, with a leading "|")
    std::function<void(EditorHarness &)> keys;
    QString expected;
};

void runScripts(std::initializer_list<KeyScript> scripts)
{
    for (const KeyScript &s : scripts) {
        SCOPED_TRACE(s.name);
        EditorHarness h;
        h.open(s.markdown);
        const bool after = s.caretAt.startsWith(u'|');
        const QString target = after ? s.caretAt.mid(1) : s.caretAt;
        h.placeCaret(h.text().indexOf(target) + (after ? target.size() : 0));
        s.keys(h);
        EXPECT_EQ(h.markdown(), s.expected) << h.markdown().toStdString();
    }
}

TEST(TypingRules, KeyScripts)
{
    const auto shiftTab = [](EditorHarness &h) { h.key(Qt::Key_Tab, Qt::ShiftModifier); };
    runScripts({
        {"Shift+Tab outdents an item", QStringLiteral("- a\n    - Milk"), QStringLiteral("lk"),
         [&](EditorHarness &h) {
             shiftTab(h);
             h.type(QStringLiteral("x"));
         },
         QStringLiteral("- a\n  - Mixlk")},
        {"Shift+Tab at depth 0 and in body text does nothing", QStringLiteral("- Milk\n\nPlain"), QStringLiteral("Plain"),
         [&](EditorHarness &h) {
             shiftTab(h);
             h.placeCaret(h.text().indexOf(QStringLiteral("Milk")));
             shiftTab(h);
         },
         QStringLiteral("- Milk\n\nPlain")},
        {"Return on an empty indented item outdents it, then leaves the list", QStringLiteral("- a"), QStringLiteral("|a"),
         [](EditorHarness &h) {
             h.key(Qt::Key_Return);
             h.key(Qt::Key_Tab);
             h.key(Qt::Key_Tab);
             h.key(Qt::Key_Return); // depth 2 to 1
             h.type(QStringLiteral("b"));
             h.key(Qt::Key_Return);
             h.key(Qt::Key_Return); // empty at depth 1: out to 0
             h.key(Qt::Key_Return); // empty at depth 0: out of the list
             h.type(QStringLiteral("c"));
         },
         QStringLiteral("- a\n  - b\n\nc")},
        {"Return on an empty code line leaves the block without a new line",
         QStringLiteral("```\none\n\ntwo\n```"), QStringLiteral("|one\n"),
         [](EditorHarness &h) {
             h.key(Qt::Key_Return);
             h.type(QStringLiteral("x"));
         },
         QStringLiteral("```\none\n```\n\nx\n\n```\ntwo\n```")},
        {"Return on a code line with text is a line break", QStringLiteral("```\none\n```"), QStringLiteral("|one"),
         [](EditorHarness &h) {
             h.key(Qt::Key_Return);
             h.type(QStringLiteral("two"));
         },
         QStringLiteral("```\none\ntwo\n```")},
        {"Typing at the very start of a heading keeps the heading", QStringLiteral("# Title\n\nBody"), QStringLiteral("Title"),
         [](EditorHarness &h) { h.type(QStringLiteral("A ")); }, QStringLiteral("# A Title\n\nBody")},
        {"Return inside a numbered item splits it and numbers the new one", QStringLiteral("1. Milk\n2. Eggs"),
         QStringLiteral("lk"),
         [](EditorHarness &h) { h.key(Qt::Key_Return); }, QStringLiteral("1. Mi\n2. lk\n3. Eggs")},
    });
}

// Letters typed at the start of a list item's text go in, whatever the text begins with and
// however the caret got there.
TEST(TypingRules, TypingAtTheStartOfAListItemThatBeginsWithALink)
{
    const auto typeAb = [](EditorHarness &h) { h.type(QStringLiteral("ab")); };
    runScripts({
        {"a nested item", QStringLiteral("- top\n  - [link](https://example.com) rest"), QStringLiteral("link"), typeAb,
         QStringLiteral("- top\n  - ab[link](https://example.com) rest")},
        {"a deeper nested item", QStringLiteral("- top\n  - mid\n    - [link](https://example.com)"), QStringLiteral("link"), typeAb,
         QStringLiteral("- top\n  - mid\n    - ab[link](https://example.com)")},
        {"an item at depth 0", QStringLiteral("- [link](https://example.com) rest"), QStringLiteral("link"), typeAb,
         QStringLiteral("- ab[link](https://example.com) rest")},
        {"a numbered nested item", QStringLiteral("1. top\n  1. [link](https://example.com)"), QStringLiteral("link"), typeAb,
         QStringLiteral("1. top\n  1. ab[link](https://example.com)")},
        {"a to-do item", QStringLiteral("- [ ] [link](https://example.com)"), QStringLiteral("link"), typeAb,
         QStringLiteral("- [ ] ab[link](https://example.com)")},
    });
    // The caret put at the item's start as the user puts it there: Home, Down from the line
    // above, a click on the bullet or left of it. None leaves it before the marker, where
    // nothing could be typed: the letters go in at the start of the item's text.
    const auto clickAt = [](EditorHarness &h, qsizetype at, int dx) {
        QTextCursor c(h.view().document());
        c.setPosition(int(at));
        const QRect caret = h.view().cursorRect(c);
        QTest::mouseClick(h.view().viewport(), Qt::LeftButton, {}, QPoint(std::max(1, caret.left() + dx), caret.center().y()));
    };
    const struct {
        const char *name;
        std::function<void(EditorHarness &, qsizetype)> place;
    } placements[] = {
        {"Home", [](EditorHarness &h, qsizetype at) { h.placeCaret(at + 2); h.key(Qt::Key_Home); }},
        {"Down from the line above", [](EditorHarness &h, qsizetype) { h.placeCaret(h.text().indexOf(QStringLiteral("top"))); h.key(Qt::Key_Down); }},
        {"a click on the bullet", [&](EditorHarness &h, qsizetype at) { clickAt(h, at - 2, 2); }},
        {"a click left of the bullet", [&](EditorHarness &h, qsizetype at) { clickAt(h, at - 2, -6); }},
        {"a click at the text's start", [&](EditorHarness &h, qsizetype at) { clickAt(h, at, 1); }},
    };
    for (const QString &markdown : {QStringLiteral("- top\n  - [link](https://example.com) rest"), QStringLiteral("- top\n  - plain rest")}) {
        const bool link = markdown.contains(u'[');
        for (const auto &p : placements) {
            SCOPED_TRACE(markdown.toStdString() + " / " + p.name);
            EditorHarness h;
            h.open(markdown);
            h.editor->show();
            const qsizetype at = h.text().indexOf(link ? QStringLiteral("link") : QStringLiteral("plain"));
            p.place(h, at);
            EXPECT_EQ(h.view().selectionStart(), at);
            h.type(QStringLiteral("ab"));
            EXPECT_EQ(h.markdown(), link ? QStringLiteral("- top\n  - ab[link](https://example.com) rest") : QStringLiteral("- top\n  - abplain rest"));
        }
    }
    // Left from the start of the item's text goes on to the end of the line above.
    EditorHarness h;
    h.open(QStringLiteral("- top\n  - [link](https://example.com)"));
    h.placeCaret(h.text().indexOf(QStringLiteral("link")));
    h.key(Qt::Key_Left);
    EXPECT_EQ(h.view().selectionStart(), h.text().indexOf(QStringLiteral("top")) + 3);
}

TEST(TypingRules, PastedLinesAreReadAsMarkdown)
{
    const auto paste = [](const QString &text) {
        return [text](EditorHarness &h) {
            QApplication::clipboard()->setText(text);
            h.key(Qt::Key_V, Qt::ControlModifier);
        };
    };
    runScripts({
        {"into the middle of a line, which splits around it", QStringLiteral("Hello world"), QStringLiteral("world"),
         paste(QStringLiteral("a\n# b")), QStringLiteral("Hello \n\na\n\n# b\n\nworld")},
        {"list items into an empty line", QStringLiteral("Top\n\nEnd"), QStringLiteral("|Top\n"),
         paste(QStringLiteral("- one\n- two")), QStringLiteral("Top\n\n- one\n- two\n\nEnd")},
        {"one line stays typed text", QStringLiteral("Hello"), QStringLiteral("|Hello"), paste(QStringLiteral(" # x")),
         QStringLiteral("Hello # x")},
    });
}

TEST(TypingRules, AHeadingAtTheTextStartTakesWhatIsTypedFirst)
{
    // The caret is where loading left it; no click moved it.
    EditorHarness h;
    h.open(QStringLiteral("# Title"));
    h.type(QStringLiteral("My "));
    EXPECT_EQ(h.markdown(), QStringLiteral("# My Title"));
    // The same after the server replaced the text (once the typing was saved).
    h.clock.advance(DocumentEditorCoordinator::kSavePauseMs);
    h.replaced({{QStringLiteral("docId"), QStringLiteral("doc-1")}, {QStringLiteral("markdown"), QStringLiteral("## Next")}});
    h.view().setSelectedRange(0, 0);
    h.type(QStringLiteral("The "));
    EXPECT_EQ(h.markdown(), QStringLiteral("## The Next"));
}

TEST(TypingRules, EscapeGivesUpTheFocus)
{
    EditorHarness h;
    h.open(QStringLiteral("Text"));
    h.editor->show();
    QApplication::setActiveWindow(h.editor.get());
    h.view().setFocus();
    ASSERT_TRUE(h.view().hasFocus());
    h.key(Qt::Key_Escape);
    EXPECT_FALSE(h.view().hasFocus());
    EXPECT_EQ(h.markdown(), QStringLiteral("Text"));
}

} // namespace
} // namespace quillary::test
