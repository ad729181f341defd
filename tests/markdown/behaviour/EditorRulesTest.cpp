// The pure rules of the editor's behaviour: find in page, the slash menu's filter and
// selection, to-do ordering and the Markdown shortcuts typed at a line start.
#include "markdown/FindInPage.h"
#include "markdown/SlashMenu.h"
#include "markdown/TodoOrdering.h"
#include "markdown/TypingShortcuts.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

// Checks the editor's decisions as plain calls with values in and values out, so no editor or
// window is needed here. Most tests walk a table and print the failing row's name or input. The
// slash menu selection is the exception: one object carries its filtered list and selected index
// from step to step, so the order of those calls matters. The two small helpers turn pairs into
// find ranges and menu items into titles, which keeps the expected values short.
QList<FindRange> ranges(std::initializer_list<std::pair<qsizetype, qsizetype>> list)
{
    QList<FindRange> out;
    for (const auto &[location, length] : list) {
        out.append(FindRange{location, length});
    }
    return out;
}

TEST(FindInPage, MatchesIgnoreCaseAndDiacriticsWithoutOverlap)
{
    struct Case {
        const char *name;
        QString text;
        QString query;
        QList<FindRange> expected;
    };
    // Here the accent is a separate combining character after the e, so the four letters of the
    // query cover five UTF-16 units and the match must be {0, 5}. A length of 4 would cut the
    // accent off its letter.
    const QString decomposed = QStringLiteral("Cafe\u0301 x");
    // Ranges count UTF-16 units: the emoji takes two, so in "😀ab" the b sits at 3. The search
    // resumes at the end of each match, which is why "aaaa" gives 0 and 2 but not 1.
    const Case cases[] = {
        {"accent and case", QStringLiteral("Café CAFE café"), QStringLiteral("cafe"), ranges({{0, 4}, {5, 4}, {10, 4}})},
        {"accented query", QStringLiteral("cafe"), QStringLiteral("CAFÉ"), ranges({{0, 4}})},
        {"no overlap", QStringLiteral("aaaa"), QStringLiteral("aa"), ranges({{0, 2}, {2, 2}})},
        {"odd run", QStringLiteral("aaa"), QStringLiteral("aa"), ranges({{0, 2}})},
        {"combining mark belongs to the match", decomposed, QStringLiteral("cafe"), ranges({{0, 5}})},
        {"offsets after a surrogate pair", QStringLiteral("😀ab"), QStringLiteral("B"), ranges({{3, 1}})},
        {"empty query", QStringLiteral("abc"), QString(), {}},
        {"nothing", QStringLiteral("abc"), QStringLiteral("x"), {}},
        {"empty text", QString(), QStringLiteral("x"), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(findInPageMatches(c.text, c.query), c.expected) << c.name;
    }
}

TEST(FindInPage, StatusAndStepping)
{
    EXPECT_EQ(findInPageStatus(QString(), 0, -1), QString());
    EXPECT_EQ(findInPageStatus(QStringLiteral("x"), 0, -1), QStringLiteral("No matches"));
    // The match index counts from zero and the text from one, so index 2 shows as 3. An empty
    // query gives no status at all, unlike a query without matches.
    EXPECT_EQ(findInPageStatus(QStringLiteral("x"), 12, 2), QStringLiteral("3 of 12"));

    EXPECT_EQ(findInPageStep(2, 1, 3), 0);  // last -> first
    EXPECT_EQ(findInPageStep(0, -1, 3), 2); // first -> last
    EXPECT_EQ(findInPageStep(1, 1, 3), 2);
    // With no matches there is nothing to wrap around to, so the index stays at -1.
    EXPECT_EQ(findInPageStep(-1, 1, 0), -1);
}

QStringList titles(const QList<SlashMenuItem> &items)
{
    QStringList out;
    for (const SlashMenuItem &item : items) {
        out.append(item.title);
    }
    return out;
}

TEST(SlashMenu, FilterTable)
{
    struct Case {
        QString query;
        QStringList expected;
    };
    // A query can match more than the title: "h1" finds Heading 1, and "b" finds Quote. The order
    // of the results is compared too.
    const Case cases[] = {
        {QStringLiteral("h1"), {QStringLiteral("Heading 1")}},
        {QStringLiteral("head"), {QStringLiteral("Heading 1"), QStringLiteral("Heading 2"), QStringLiteral("Heading 3")}},
        {QStringLiteral("list"), {QStringLiteral("Bulleted list"), QStringLiteral("Numbered list"), QStringLiteral("Checklist")}},
        {QStringLiteral("b"),
         {QStringLiteral("Text"), QStringLiteral("Heading 3"), QStringLiteral("Bulleted list"),
          QStringLiteral("Numbered list"), QStringLiteral("Quote"), QStringLiteral("Bold")}},
        {QStringLiteral("Q"), {QStringLiteral("Quote")}},
        {QStringLiteral("q"), {QStringLiteral("Quote")}},
        {QStringLiteral("zzz"), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(titles(slashMenuFilter(c.query)), c.expected) << c.query.toStdString();
    }
    const QList<SlashMenuItem> all = slashMenuFilter(QString());
    // Stops the test on a wrong count, since first() and last() below need a list that is not
    // empty.
    ASSERT_EQ(all.size(), 15);
    EXPECT_EQ(all.first().command, DocumentEditorCommand::paragraph);
    EXPECT_EQ(all.last().command, DocumentEditorCommand::insertImage);
}

TEST(SlashMenu, SelectionIsPulledIntoRangeAndWraps)
{
    SlashMenuSelection menu;
    ASSERT_TRUE(menu.update(QString()));
    EXPECT_EQ(menu.selected()->title, QStringLiteral("Text"));
    menu.move(-1);
    EXPECT_EQ(menu.selected()->title, QStringLiteral("Image")); // first -> last
    menu.move(1);
    EXPECT_EQ(menu.selectedIndex(), 0); // last -> first

    menu.move(3); // the fourth chip
    // The selection was at index 3 and only two items are left, so it is pulled back to the last
    // one, index 1.
    ASSERT_TRUE(menu.update(QStringLiteral("ol"))); // "Numbered list" and "Bold"
    EXPECT_EQ(titles(menu.filtered()), QStringList({QStringLiteral("Numbered list"), QStringLiteral("Bold")}));
    EXPECT_EQ(menu.selectedIndex(), 1);
    ASSERT_TRUE(menu.update(QString()));
    EXPECT_EQ(menu.selectedIndex(), 1); // widening keeps the position

    // A query without matches closes the menu: update returns false and selected() gives null, so
    // callers must check before using the item.
    EXPECT_FALSE(menu.update(QStringLiteral("zzz")));
    EXPECT_FALSE(menu.isActive());
    EXPECT_EQ(menu.selected(), nullptr);
    menu.move(1); // closed: nothing
    ASSERT_TRUE(menu.update(QStringLiteral("h")));
    EXPECT_EQ(menu.selectedIndex(), 0); // back with the first chip selected
}

TEST(TodoOrdering, CheckedItemsFollowUncheckedOnes)
{
    // The flags are those after the toggle, and moved is the index of the toggled item. The
    // expected list holds old indices in their new order.
    struct Case {
        const char *name;
        QList<bool> done;
        int moved;
        QList<int> expected;
    };
    // The toggled item goes to the border between the two groups while the others keep their
    // order. With all three done that border is the top, so moving item 2 gives 2, 0, 1.
    const Case cases[] = {
        // A, B, C with A just checked: B, C, A.
        {"checked sinks below the unchecked", {true, false, false}, 0, {1, 2, 0}},
        // C, B, A after checking B in C, B(done), A(done)... B lands on top of the checked group.
        {"checked lands at the top of the checked group", {false, true, false, true}, 1, {0, 2, 1, 3}},
        // A, B(done), C(done) with C unchecked: A, C, B.
        {"unchecked rises below the last unchecked", {false, true, false}, 2, {0, 2, 1}},
        {"already in place", {false, true, true}, 1, {0, 1, 2}},
        {"one item", {true}, 0, {0}},
        {"all done", {true, true, true}, 2, {2, 0, 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(todoRunOrder(c.done, c.moved), c.expected) << c.name;
    }
}

TEST(TypingShortcuts, Table)
{
    using T = MDBlockType;
    struct Case {
        QString typed;
        std::optional<TypingShortcut> expected;
    };
    // The marker is passed without the space that follows it. The second value is the number a
    // numbered list starts at, and 1 for the other types. Numbers of up to four digits count, so
    // 1234 converts while 12345 and 0 stay text.
    const Case cases[] = {
        {QStringLiteral("#"), TypingShortcut{T::h1, 1}},
        {QStringLiteral("##"), TypingShortcut{T::h2, 1}},
        {QStringLiteral("###"), TypingShortcut{T::h3, 1}},
        {QStringLiteral("####"), std::nullopt},
        {QStringLiteral("-"), TypingShortcut{T::bullet, 1}},
        {QStringLiteral("*"), TypingShortcut{T::bullet, 1}},
        {QStringLiteral(">"), TypingShortcut{T::quote, 1}},
        {QStringLiteral("[]"), TypingShortcut{T::todo, 1}},
        {QStringLiteral("[ ]"), TypingShortcut{T::todo, 1}},
        {QStringLiteral("- [ ]"), std::nullopt},
        {QStringLiteral("1."), TypingShortcut{T::numbered, 1}},
        {QStringLiteral("7."), TypingShortcut{T::numbered, 7}},
        {QStringLiteral("1234."), TypingShortcut{T::numbered, 1234}},
        {QStringLiteral("12345."), std::nullopt},
        {QStringLiteral("0."), std::nullopt},
        {QStringLiteral("-3."), std::nullopt},
        {QStringLiteral("."), std::nullopt},
        {QStringLiteral("a."), std::nullopt},
        {QStringLiteral("x"), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(typingShortcut(c.typed), c.expected) << c.typed.toStdString();
    }
}

} // namespace
} // namespace quillary
