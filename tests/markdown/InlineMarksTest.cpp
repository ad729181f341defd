#include "EditorTextHelpers.h"

#include "markdown/InlineSyntax.h"
#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <random>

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

namespace {

// What a search found, as the pattern the dialect's code spans and escapes were defined by
// reports it: "start-end" and each group's "start+length", or "none".
QString describeFound(const InlineMatch &match)
{
    if (!match.found()) {
        return QStringLiteral("none");
    }
    QString out = QStringLiteral("%1-%2").arg(match.start).arg(match.end);
    for (const auto &[start, length] : match.groups) {
        out += length > 0 ? QStringLiteral(" %1+%2").arg(start).arg(length) : QStringLiteral(" -");
    }
    return out;
}

QString describeFound(const QRegularExpressionMatch &match)
{
    InlineMatch found;
    if (match.hasMatch()) {
        found.start = match.capturedStart(0);
        found.end = match.capturedEnd(0);
        for (int k = 0; k <= std::min(match.lastCapturedIndex(), 3); ++k) {
            if (match.capturedLength(k) > 0) {
                found.groups[size_t(k)] = {match.capturedStart(k), match.capturedLength(k)};
            }
        }
    }
    return describeFound(found);
}

} // namespace

// Code spans and escapes are found without patterns; they must be found exactly where the
// patterns that define them match, or a note reads differently: the runs of backquotes of
// several lengths, a span that starts inside a longer run, line ends, escapes of escapes.
TEST(InlineMarksTest, CodeSpansAndEscapesAreFoundWhereTheirPatternsMatch)
{
    const QRegularExpression code(QStringLiteral("`([^`\\n]+)`|(?<!`)(`{2,})(?!`)([^\\n]+?)(?<!`)\\2(?!`)"),
                                  QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpression escape(QStringLiteral("\\\\([\\\\*_~+=`\\[\\]])"),
                                    QRegularExpression::UseUnicodePropertiesOption);
    const auto check = [&](const QString &text) {
        EXPECT_EQ(describeFound(findCodeSpan(text)), describeFound(code.match(text))) << text.toStdString();
        EXPECT_EQ(describeFound(findCodeSpan(text, true)),
                  describeFound(code.match(text, 0, QRegularExpression::NormalMatch,
                                           QRegularExpression::AnchorAtOffsetMatchOption)))
            << text.toStdString();
        EXPECT_EQ(describeFound(findInlineEscape(text)), describeFound(escape.match(text))) << text.toStdString();
    };
    for (const char *text : {"`a`", "``a`", "``a``b", "a ``b`` c", "```a`` b```", "``a```b``", "`` ` ``", "`a\nb`",
                             "``a\nb``", "````", "x`", "`é`", "\\\\*", "\\a\\*", "a\\", "\\[x\\]",
                             "``a`b`c``", "`a``b`", "``` a ```` b ```"}) {
        check(QString::fromUtf8(text));
    }
    // Random lines of the characters that matter, a few of them long runs.
    std::mt19937 random(83);
    const char16_t alphabet[] = u"``````a b\\*[\n";
    for (int round = 0; round < 30000; ++round) {
        QString text;
        for (int k = 0, n = int(random() % 14); k < n; ++k) {
            text += QChar(alphabet[random() % (std::size(alphabet) - 1)]);
        }
        check(text);
    }
}
