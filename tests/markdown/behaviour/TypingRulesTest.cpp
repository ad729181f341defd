// The typing rules through real key and input method events on the editor.
#include "../editor/EditorHarness.h"

#include <QInputMethodEvent>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

TEST(TypingRules, LineStartShortcutsBecomeBlocks)
{
    struct Case {
        QString typed;
        QString markdown;
    };
    const Case cases[] = {
        {QStringLiteral("# x"), QStringLiteral("# x\n\nend")},
        {QStringLiteral("## x"), QStringLiteral("## x\n\nend")},
        {QStringLiteral("#### x"), QStringLiteral("#### x\n\nend")}, // no shortcut: typed as is
        {QStringLiteral("- x"), QStringLiteral("- x\n\nend")},
        {QStringLiteral("* x"), QStringLiteral("- x\n\nend")},
        {QStringLiteral("> x"), QStringLiteral("> x\n\nend")},
        {QStringLiteral("[ ] x"), QStringLiteral("- [ ] x\n\nend")},
        {QStringLiteral("[] x"), QStringLiteral("- [ ] x\n\nend")},
        {QStringLiteral("7. x"), QStringLiteral("7. x\n\nend")},
        {QStringLiteral("1. x"), QStringLiteral("1. x\n\nend")},
        {QStringLiteral("0. x"), QStringLiteral("\\0. x\n\nend")}, // typed text, escaped when written
    };
    for (const Case &c : cases) {
        EditorHarness h;
        h.open(QStringLiteral("\n\nend"));
        h.placeCaret(0);
        h.type(c.typed);
        // The empty line the text starts with stays a blank line of its own below the block.
        EXPECT_EQ(h.markdown(), QString(c.markdown).replace(QStringLiteral("\n\nend"), QStringLiteral("\n\n\nend")))
            << c.typed.toStdString();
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
