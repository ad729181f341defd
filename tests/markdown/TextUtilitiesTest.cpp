/*
 * Pins down how Markdown is reduced to display text and to a list of links, by comparing exact
 * results. Whole notes collapse to one line, and table rows split into cells whose marks are gone.
 * No state passes between the tests.
 */
#include "markdown/ExtractURLs.h"
#include "markdown/NotePlainText.h"
#include "support/TestSupport.h"

using namespace quillary;

TEST(TextUtilitiesTest, PlainTextStripsMarkdownToOneLine)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"# Title\n\n- [ ] **Buy** milk\n![](pic.png)\n> see [docs](d.html)", "Title Buy milk see docs"},
        // As the note reads them: "2*3*4" shows an italic 3, and "##" alone is no heading.
        {"2*3*4", "234"},
        {"a *b* c", "a b c"},
        {"## \n- \n  ", "##"},
        {"1. one\n2. two", "one two"},
        {"~~x~~ ++y++ ==z== `c`", "x y z c"},
        {"\\* stays", "* stays"},
        {"| a | b |\n|---|---|\n| **c** | d\\|e |", "a b c d|e"},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(markdownPlainText(input), expected) << input.toStdString();
    }
}

TEST(TextUtilitiesTest, ExtractURLsFindsLinksInOrder)
{
    // A host that opens with www, or a bare one with a path, gains an https scheme, and closing
    // punctuation is cut. The upper-case address is kept beside its lower-case twin, so duplicates
    // are matched with regard to case.
    EXPECT_EQ(extractURLs(QStringLiteral("See (https://a.test/x), www.b.test and c.test/page; HTTPS://A.TEST/x")),
              (QStringList{"https://a.test/x", "https://www.b.test", "https://c.test/page", "HTTPS://A.TEST/x"}));
    EXPECT_EQ(extractURLs(QStringLiteral("a.test mailto:x@y.test ftp://f.test/x")), QStringList{});
    EXPECT_EQ(extractURLs(QStringLiteral("a.test/x,a.test/x")), QStringList{"https://a.test/x"});
    EXPECT_EQ(extractURLs(QStringLiteral("\u201Chttps://q.test/\u201D! <http://r.test/a>")),
              (QStringList{"https://q.test/", "http://r.test/a"}));
    EXPECT_EQ(extractURLs(QString()), QStringList{});
}

TEST(TextUtilitiesTest, TableDisplayCells)
{
    EXPECT_EQ(tableRowDisplayCells(u"| **a** | b<br>c |"), (QStringList{"a", "b\nc"}));
    EXPECT_EQ(tableRowDisplayCells(u"a | b"), (QStringList{"a", "b"}));
    // Two bars enclose one empty cell, while an empty row has no cells at all.
    EXPECT_EQ(tableRowDisplayCells(u"||"), QStringList{QString()});
    EXPECT_EQ(tableRowDisplayCells(u"no pipes"), QStringList{"no pipes"});
    EXPECT_EQ(tableRowDisplayCells(u""), QStringList{});
    EXPECT_EQ(tableRowDisplayCells(u"| x\\|y | z |"), (QStringList{"x|y", "z"}));
    EXPECT_EQ(tableCellDisplayText(u"a*b"), QStringLiteral("ab"));
    // Underscores are not marks here, so they stay in the text.
    EXPECT_EQ(tableCellDisplayText(u"~~s~~ ++u++ ==h== `c` _k_"), QStringLiteral("s u h c _k_"));
}
