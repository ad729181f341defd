/*
 * Checks the read-only reading of markdown: splitting a note into blocks, numbering ordered lists,
 * reading inline styles and deciding which addresses count as web addresses. The local helpers run
 * the parser and flatten its result into a short string, so a case is simply a pair of strings,
 * and changing a helper's notation changes what the tables must say. The block rules differ from
 * the editor's in ParserTest.cpp: "#### x" is a level 3 heading here and body text there.
 */
#include "markdown/MDBlock.h"
#include "markdown/StyledInline.h"
#include "support/TestSupport.h"

#include <cmath>

using namespace quillary;

namespace {

// A compact description of the blocks: "kind(payload)" joined by " ".
QString describe(const QList<MDBlock> &blocks)
{
    QStringList parts;
    for (const MDBlock &b : blocks) {
        switch (b.kind) {
        case MDBlock::Kind::heading:
            parts << QStringLiteral("h%1(%2)").arg(b.level).arg(b.text);
            break;
        case MDBlock::Kind::paragraph:
            // Works on a copy, since replace() edits in place and the block is const. The "/"
            // makes the line breaks inside a block visible in the expected string.
            parts << QStringLiteral("p(%1)").arg(QString(b.text).replace(u'\n', u'/'));
            break;
        case MDBlock::Kind::bullets:
        case MDBlock::Kind::ordered: {
            QStringList items;
            for (const MDListItem &item : b.items) {
                // Each later step puts its part in front, so the finished order is to-do state,
                // written number, depth, text. An item at depth 1 written as 4 reads "4.1:x".
                // Depth 0 and absent values add nothing.
                QString s = item.text;
                if (item.depth) {
                    s = QString::number(item.depth) + u':' + s;
                }
                if (item.written) {
                    s = QString::number(*item.written) + u'.' + s;
                }
                if (item.done) {
                    s = (*item.done ? QStringLiteral("done:") : QStringLiteral("todo:")) + s;
                }
                items << s;
            }
            parts << (b.kind == MDBlock::Kind::bullets ? QStringLiteral("ul[") : QStringLiteral("ol[")) + items.join(u',') + u']';
            break;
        }
        case MDBlock::Kind::quote:
            parts << QStringLiteral("q(%1)").arg(QString(b.text).replace(u'\n', u'/'));
            break;
        case MDBlock::Kind::code:
            parts << QStringLiteral("code(%1)").arg(QString(b.text).replace(u'\n', u'/'));
            break;
        case MDBlock::Kind::table: {
            QStringList rows;
            for (const QStringList &row : b.rows) {
                rows << row.join(u',');
            }
            // The ";" is there even without rows, so a table of a header alone reads
            // "table[a,b;]". Passing both strings in one arg() call keeps a "%2" inside a cell
            // from being taken for a placeholder.
            parts << QStringLiteral("table[%1;%2]").arg(b.header.join(u','), rows.join(u';'));
            break;
        }
        case MDBlock::Kind::image:
            parts << QStringLiteral("img(%1%2)").arg(b.url, b.width ? QStringLiteral(" w=%1").arg(*b.width) : QString());
            break;
        case MDBlock::Kind::rule:
            parts << QStringLiteral("rule");
            break;
        }
    }
    return parts.join(u' ');
}

QString blocksOf(const QString &markdown)
{
    return describe(parseMarkdownBlocks(markdown));
}

// Runs are joined by "|" and a styled run carries its flags in braces. The flags have a fixed
// order, code, b, i, s, link, which the expected strings must follow.
QString runsOf(const QString &text)
{
    QStringList parts;
    for (const StyledRun &run : styledInlineRuns(text)) {
        QStringList flags;
        if (run.code) {
            flags << QStringLiteral("code");
        }
        if (run.strong) {
            flags << QStringLiteral("b");
        }
        if (run.emphasis) {
            flags << QStringLiteral("i");
        }
        if (run.strikethrough) {
            flags << QStringLiteral("s");
        }
        if (run.link) {
            flags << QStringLiteral("link=") + *run.link;
        }
        parts << (flags.isEmpty() ? run.text : run.text + u'{' + flags.join(u',') + u'}');
    }
    return parts.join(u'|');
}

} // namespace

TEST(ReadOnlyBlocksTest, ParsesTheNineBlockKinds)
{
    // Lines join into a paragraph until a blank line or another block. A list goes on across a
    // blank line if another item of its kind follows; a change of kind starts a new list. Depth
    // stops at 3. A list number too large for 64 bits makes the line a paragraph. Separator rows
    // are dropped wherever they stand in a table, so a table of nothing else gives no block, but
    // rows may keep more cells than the header. A lone opening fence gives nothing, while an
    // opened and closed one gives empty code.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"\n\n  \n", ""},
        {"a\nb\n\nc", "p(a/b) p(c)"},
        {"- a\n\n- b", "ul[a,b]"},
        {"- a\n\nx", "ul[a] p(x)"},
        {"- a\nx", "ul[a] p(x)"},
        {"1. a\n\n2. b", "ol[1.a,2.b]"},
        {"1. a\n- b\n2. c", "ol[1.a] ul[b] ol[2.c]"},
        {"  - a\n\t\t- b\n        - c\n\u00a0\u00a0- d", "ul[1:a,2:b,3:c,d]"},
        {"####### x", "p(####### x)"},
        {"#### x", "h3(x)"},
        {"#x", "p(#x)"},
        {"# ", "p(#)"},
        {"* * *", "ul[* *]"},
        {"***", "rule"},
        {"----", "p(----)"},
        {"12345678901234567890. x", "p(12345678901234567890. x)"},
        {"1.x\n\n1.", "p(1.x) p(1.)"},
        {"![alt](/img/p.png#w=320)", "img(/img/p.png w=320)"},
        {"![alt](/img/p.png#w=abc)", "img(/img/p.png)"},
        {"![alt](/img/p.png#top)", "img(/img/p.png)"},
        {"![a](b c)", "p(![a](b c))"},
        {"![a](u) tail", "p(![a](u) tail)"},
        {"![](#w=300)", "img( w=300)"},
        {">", "q()"},
        {">x", "p(>x)"},
        {">  x", "q( x)"},
        {">> x", "p(>> x)"},
        {"> a\n> b", "q(a/b)"},
        {"> a\n\n> b", "q(a) q(b)"},
        {"| a | b |", "table[a,b;]"},
        {"| a | b |\n|---|:-:|\n| 1 | 2 | 3 |", "table[a,b;1,2,3]"},
        {"|---|---|\n|:-:|---|", ""},
        {"| a |\n|---|\n| 1 |\n|---|\n| 2 |", "table[a;1;2]"},
        {"```\ncode", "code(code)"},
        {"```\n```", "code()"},
        {"```js\nx\n\ny\n  ```", "code(x//y)"},
        {"```", ""},
        {"- [ ] task\n- [x] done\n- [X] too\n- [ ]\n- [y] no\n* [ ] star\n- [ ]x", "ul[todo:task,done:done,done:too,todo:,[y] no,[ ] star,[ ]x]"},
        {"<!--quillary-table:{}-->", "p(<!--quillary-table:{}-->)"},
        {"text\n<!--quillary-table:{}-->\n| a | b |", "p(text/<!--quillary-table:{}-->) table[a,b;]"},
        {"| a | b |\nafter", "table[a,b;] p(after)"},
    };
    for (const auto &[markdown, expected] : cases) {
        EXPECT_EQ(blocksOf(markdown), expected) << markdown.toStdString();
    }
    // "nan" is read as a number, so the width is present. NaN is unequal even to itself, hence
    // isnan() instead of a comparison.
    const auto nan = parseMarkdownBlocks(u"![a](u#w=nan)");
    ASSERT_EQ(nan.size(), 1);
    ASSERT_TRUE(nan[0].width);
    EXPECT_TRUE(std::isnan(*nan[0].width));
}

TEST(ReadOnlyBlocksTest, OrderedListsCountFromTheFirstTopLevelNumber)
{
    // Builds a list from pairs of depth and written number; the item text plays no part.
    auto numbers = [](std::vector<std::pair<int, qint64>> items) {
        QList<MDListItem> list;
        for (const auto &[depth, written] : items) {
            list << MDListItem{depth, QStringLiteral("x"), written, std::nullopt};
        }
        return orderedDisplayNumbers(list);
    };
    // At the top level the first written number is the start, with 0 raised to 1, and the rest
    // count on. Nested items ignore what is written: they count from 1 and begin again after each
    // top-level item, so the fourth case ends in 2, 1. A nested item ahead of any top-level one
    // shows 1, not its 4.
    EXPECT_EQ(numbers({{0, 1}, {0, 1}, {0, 1}}), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(numbers({{0, 5}, {0, 9}}), (QList<qint64>{5, 6}));
    EXPECT_EQ(numbers({{0, 0}}), (QList<qint64>{1}));
    EXPECT_EQ(numbers({{0, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}}), (QList<qint64>{1, 1, 2, 2, 1}));
    EXPECT_EQ(numbers({{1, 4}, {0, 7}}), (QList<qint64>{1, 7}));
    // Nothing can follow the largest 64-bit number, so just the length of the result is checked.
    EXPECT_EQ(numbers({{0, std::numeric_limits<qint64>::max()}, {0, 1}}).size(), 2);
}

TEST(ReadOnlyBlocksTest, InlineStylesFollowTheCommonReading)
{
    // Stars may style part of a word, as in "2*3*4", but underscores inside a word stay text.
    // Markers that find no partner, and escaped ones, are shown as typed. Nothing is styled within
    // code, and double backticks let it hold a single one. A link address may contain a balanced
    // pair of brackets. An image within a line is reduced to its alternative text.
    const std::vector<std::pair<QString, QString>> cases = {
        {"**a** b", "a{b}| b"},
        {"***a***", "a{b,i}"},
        {"*a*", "a{i}"},
        {"_a_ and __b__", "a{i}| and |b{b}"},
        {"`x*y*`", "x*y*{code}"},
        {"`` a`b ``", "a`b{code}"},
        {"~~gone~~", "gone{s}"},
        {"[site](https://s.test/a_(b))", "site{link=https://s.test/a_(b)}"},
        {"*[it](u)*", "it{i,link=u}"},
        {"\\*not\\*", "*not*"},
        {"2*3*4", "2|3{i}|4"},
        {"snake_case_name", "snake_case_name"},
        {"**unclosed", "**unclosed"},
        {"<https://a.test/x>", "https://a.test/x{link=https://a.test/x}"},
        {"![alt](p.png) after", "alt after"},
        {"a ** b", "a ** b"},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(runsOf(text), expected) << text.toStdString();
    }
}

TEST(ReadOnlyBlocksTest, OnlyWebAddressesAreOpened)
{
    EXPECT_TRUE(isWebAddress(QStringLiteral("https://a.test/x")));
    EXPECT_TRUE(isWebAddress(QStringLiteral("HTTP://a.test")));
    EXPECT_FALSE(isWebAddress(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(isWebAddress(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(isWebAddress(QStringLiteral("data:image/png;base64,AAAA")));
    EXPECT_FALSE(isWebAddress(QStringLiteral("/relative/path")));
    EXPECT_FALSE(isWebAddress(QStringLiteral("https://")));
}
