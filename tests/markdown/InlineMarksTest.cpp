#include "EditorTextHelpers.h"

#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

using namespace quillary;
using namespace quillary::MarkdownDocument;
using quillary::test::describeMarks;

namespace {

struct MarkCase {
    QString text;
    QString expected;
};

} // namespace

TEST(InlineMarksTest, MarksTurnDelimitersIntoAttributes)
{
    const std::vector<MarkCase> cases = {
        {"**a** and *b*", "a{b}| and |b{i}"},
        {"\\*not italic\\*", "*not italic*"},
        {"`a*b*`", "a*b*{code}"},
        {"***x***", "x{b,i}"},
        {"**a****b**", "ab{b}"},
        {"*a**b*", "ab{i}"},
        {"[docs](notes.md)", "docs{link=notes.md}"},
        {"[a b](c d)", "[a b](c d)"},
        {"==hi==", "hi{hl}"},
        {"++u++", "u{u}"},
        {"~~gone~~", "gone{s}"},
        {"** a **", "** a **"},
        {"**bold *it* bold**", "bold {b}|it{b,i}| bold{b}"},
        {"a\\\\b", "a\\b"},
        {"C:\\dir", "C:\\dir"},
        {"*a***b**", "a{i}|b{b}"},
        {"**a***b*", "a{b}|b{i}"},
        {"[x](u) and [y](v)", "x{link=u}| and |y{link=v}"},
        {"``a`b``", "a`b{code}"},
        {"`` `a ``", "`a{code}"},
        {"plain", "plain"},
        // An escape inside a mark is the character: the writer escapes delimiters there.
        {"**a\\*b**", "a*b{b}"},
        {"~~a\\~b~~", "a~b{s}"},
        {"[\\[PDF\\] report](u)", "[PDF] report{link=u}"},
        {"*a\\*", "*a*"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describeMarks(applyInlineMarks(c.text, MDBlockType::body)), c.expected) << c.text.toStdString();
    }
}

TEST(InlineMarksTest, LiteralDelimiterRunsStayText)
{
    // Only a closing and reopening pair of the same mark around text is merged; literal runs
    // of four delimiters are the user's text.
    const std::vector<MarkCase> cases = {
        {"~~~~", "~~~~"},
        {"a====b", "a====b"},
        {"x ++++ y", "x ++++ y"},
        {"****", "****"},
        {"==a====b==", "ab{hl}"},
        {"~~a~~~~b~~", "ab{s}"},
        {"++a++++b++", "ab{u}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describeMarks(applyInlineMarks(c.text, MDBlockType::body)), c.expected) << c.text.toStdString();
    }
}

TEST(InlineMarksTest, MarkAttributesComeFromTheBlockFont)
{
    const auto h1 = applyInlineMarks(u"**x**", MDBlockType::h1);
    EXPECT_EQ(h1.attributesAt(0).font, MDFont::named("Satoshi-Bold", 24));
    const auto code = applyInlineMarks(u"`c`", MDBlockType::body);
    EXPECT_EQ(code.attributesAt(0).font->size, 14);
    EXPECT_TRUE(code.attributesAt(0).font->monospaced);
    EXPECT_EQ(code.attributesAt(0).background, codeBackgroundColor());
    const auto highlight = applyInlineMarks(u"==h==", MDBlockType::body);
    EXPECT_EQ(highlight.attributesAt(0).foreground, highlightTextColor());
    EXPECT_EQ(highlight.attributesAt(0).background, highlightBackgroundColor());
    const auto link = applyInlineMarks(u"[t](u)", MDBlockType::body);
    EXPECT_EQ(link.attributesAt(0).foreground, linkColor());
    EXPECT_EQ(link.attributesAt(0).underline, 1);
    // Raw and code text is never parsed.
    EXPECT_EQ(describeMarks(applyInlineMarks(u"**x**", MDBlockType::raw)), QStringLiteral("**x**"));
}

TEST(InlineMarksTest, TableCellFontIsThirteenPixels)
{
    auto text = applyInlineMarks(u"a **b**", MDBlockType::body);
    tableCellFont(text, 0, text.length(), true);
    EXPECT_EQ(text.attributesAt(0).font, MDFont::named("Satoshi-Bold", 13));
    EXPECT_EQ(text.attributesAt(2).font, MDFont::named("Satoshi-Bold", 13));
}

// The editor writes a marked link with the marks outside it, "*[x](u)*": read back, that is
// the link with its marks (not the mark around the link's brackets and target as plain text),
// and the next save writes the same Markdown. A link inside a mark's text is a link too.
TEST(InlineMarksTest, AMarkAroundAWholeLinkIsAMarkedLink)
{
    const std::vector<MarkCase> cases = {
        {"*[world](page-2)*", "world{i,link=page-2}"},
        {"**[x](u)**", "x{b,link=u}"},
        {"***[x](u)***", "x{b,i,link=u}"},
        {"~~[x](u)~~", "x{s,link=u}"},
        {"~~**[x](u)**~~", "x{b,s,link=u}"},
        {"**~~[x](u)~~**", "x{b,s,link=u}"},
        {"see *[a b](u)* here", "see |a b{i,link=u}| here"},
        {"*[x](u) and more*", "x{i,link=u}| and more{i}"},
        {"*see [x](u)*", "see {i}|x{i,link=u}"},
        {"*[x](u)*[y](v)", "x{i,link=u}|y{link=v}"},
        {"**bold** [x](u)", "bold{b}| |x{link=u}"},
        // The mark ends after the link's target, whatever the target holds.
        {"*[x](https://a.test/*b)*", "x{i,link=https://a.test/*b}"},
        {"~~[\\[x\\]](u~~v)~~", "[x]{s,link=u~~v}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describeMarks(applyInlineMarks(c.text, MDBlockType::body)), c.expected) << c.text.toStdString();
    }
    for (const QString &markdown : {QStringLiteral("*[world](page-2)*\n"), QStringLiteral("**[x](u)** and ***[y](v)***\n"),
                                   QStringLiteral("- ~~[x](u)~~ done\n")}) {
        const QString written = attributedToMarkdown(markdownToAttributed(markdown));
        EXPECT_EQ(written, markdown) << markdown.toStdString();
        EXPECT_EQ(attributedToMarkdown(markdownToAttributed(written)), written) << markdown.toStdString();
    }
}
