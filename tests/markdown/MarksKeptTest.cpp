// Marks and lines that used to come back changed after a save: several marks on one word,
// italic before bold, a link on code, addresses a target cannot carry, a divider-like line
// ending in "\r" at a note's end, and a heading of white space alone.

#include "EditorTextHelpers.h"

#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

#include <QUrl>

using namespace quillary;
using namespace quillary::MarkdownDocument;
using quillary::test::describe;
using quillary::test::describeMarks;

namespace {

struct Case {
    QString markdown;
    QString marks;
};

void expectMarks(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        const MDAttributedString read = markdownToAttributed(c.markdown);
        EXPECT_EQ(describeMarks(read), c.marks) << c.markdown.toStdString();
        // The next save writes what reads back the same.
        EXPECT_EQ(describeMarks(markdownToAttributed(attributedToMarkdown(read))), c.marks) << c.markdown.toStdString();
    }
}

} // namespace

// The writer nests the marks of one word; the reader takes them in the writer's order, in the
// order notes imported from Apple Notes have, and in any other order a person writes.
TEST(MarksKeptTest, MarksOnOneWordNestInAnyOrder)
{
    expectMarks({
        {"**~~word~~**", "word{b,s}"},
        {"~~**word**~~", "word{b,s}"},
        {"==**word**==", "word{b,hl}"},
        {"**==word==**", "word{b,hl}"},
        {"***~~done~~***", "done{b,i,s}"},
        {"~~***done***~~", "done{b,i,s}"},
        {"**~~*x*~~**", "x{b,i,s}"},
        {"*~~**x**~~*", "x{b,i,s}"},
        {"==++~~***all***~~++==", "all{b,i,s,u,hl}"},
        {"++==*x*==++", "x{i,u,hl}"},
        {"a **b~~c~~d** e", "a |b{b}|c{b,s}|d{b}| e"},
        {"*a**b**c*", "a{i}|b{b,i}|c{i}"},
        {"*[a](u)**[b](v)*", "a{i,link=u}|b{i,link=v}"},
    });
}

// Italic directly before bold, as notes already stored hold it: the delimiter run between
// them splits into the italic's closing star and the bold's opening ones.
TEST(MarksKeptTest, ItalicDirectlyBeforeBoldReadsAsBoth)
{
    expectMarks({
        {"plain *ital***bold** end", "plain |ital{i}|bold{b}| end"},
        {"*a****b***", "a{i}|b{b,i}"},
        {"*[l](u)***b**", "l{i,link=u}|b{b}"},
        {"*a****[b](u)***", "a{i}|b{b,i,link=u}"},
        {"*a***[b](u)**", "a{i}|b{b,link=u}"},
        {"*a**b*", "ab{i}"},
        {"**b***a*", "b{b}|a{i}"},
        // Without a bold run after it the stars stay text.
        {"*a***", "*a***"},
        {"*a*** b", "*a*** b"},
    });
}

// A link applied to inline code is written around the code span and read back as a link on
// code; brackets in the code stay inside the link's text.
TEST(MarksKeptTest, ALinkOnCodeIsKept)
{
    MDAttributes a = blockAttributes(MDBlockType::body, 0);
    a.inlineCode = true;
    a.font = MDFont::monospacedSystem(14, MDFontWeight::regular);
    a.background = codeBackgroundColor();
    a.linkURL = QStringLiteral("https://x.test/a");
    a.foreground = linkColor();
    a.underline = 1;
    for (const auto &[code, written] : std::vector<std::pair<QString, QString>>{
             {"code", "[`code`](https://x.test/a)"},
             {"a[1]", "[`a\\[1\\]`](https://x.test/a)"},
             {"a`b", "[`` a`b ``](https://x.test/a)"},
         }) {
        MDAttributedString text(QStringLiteral("see "), blockAttributes(MDBlockType::body, 0));
        text.append(code, a);
        const QString markdown = attributedToMarkdown(text);
        EXPECT_EQ(markdown, QStringLiteral("see ") + written) << code.toStdString();
        EXPECT_EQ(describeMarks(markdownToAttributed(markdown)), QStringLiteral("see |") + code + QStringLiteral("{code,link=https://x.test/a}"))
            << markdown.toStdString();
    }
    // Backquotes beside other text in a link's text are that text, as notes hold them.
    EXPECT_EQ(describeMarks(markdownToAttributed(u"[a `b` c](u)")), QStringLiteral("a `b` c{link=u}"));
}

// Addresses with characters a target cannot carry, or an address may not hold as it is, are
// written percent-encoded, so that they parse strictly and open the address they were.
TEST(MarksKeptTest, LinkAddressesAreWrittenSoTheyOpen)
{
    const std::vector<std::pair<QString, QString>> addresses = {
        {"https://x.test/a\\b", "https://x.test/a%5Cb"},
        {"https://x.test/?q=[1]&r=<2>", "https://x.test/?q=[1]&r=%3C2%3E"},
        {"https://x.test/<tag>", "https://x.test/%3Ctag%3E"},
        {"https://x.test/a|b", "https://x.test/a%7Cb"},
        {"https://x.test/{x}^`\"", "https://x.test/%7Bx%7D%5E%60%22"},
        {"https://x.test/100%", "https://x.test/100%25"},
        {"https://x.test/a%20b", "https://x.test/a%20b"},
        {"https://x.test/p_(1) q", "https://x.test/p_%281%29%20q"},
    };
    for (const auto &[address, written] : addresses) {
        MDAttributes a = blockAttributes(MDBlockType::body, 0);
        a.linkURL = address;
        a.underline = 1;
        const QString markdown = attributedToMarkdown(MDAttributedString(QStringLiteral("page"), a));
        EXPECT_EQ(markdown, QStringLiteral("[page](%1)").arg(written));
        const MDAttributedString read = markdownToAttributed(markdown);
        ASSERT_TRUE(read.attributesAt(0).linkURL) << markdown.toStdString();
        const QUrl url(*read.attributesAt(0).linkURL, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << markdown.toStdString();
        EXPECT_EQ(QUrl::fromPercentEncoding(url.toEncoded()), QUrl::fromPercentEncoding(address.toUtf8()));
    }
}

// A note's end is trimmed of white space by whoever stores it: a last line "---------\r" or
// "-\r" is escaped as the line it becomes, and so reads back as text.
TEST(MarksKeptTest, ALineEndingInACarriageReturnKeepsItsTypeOnceTrimmed)
{
    for (const QString &line : {QStringLiteral("---------\r"), QStringLiteral("-\r"), QStringLiteral("# x\r"),
                                QStringLiteral("1.\r"), QStringLiteral("***\u2028")}) {
        MDAttributedString text(QStringLiteral("top\n"), blockAttributes(MDBlockType::body, 0));
        text.append(line, blockAttributes(MDBlockType::body, 0));
        const QString markdown = attributedToMarkdown(text);
        const QString bare = line.trimmed();
        EXPECT_EQ(describe(markdownToAttributed(markdown)), QStringLiteral("body top | body ") + line) << markdown.toStdString();
        EXPECT_EQ(describe(markdownToAttributed(markdown.trimmed())), QStringLiteral("body top | body ") + bare)
            << markdown.toStdString();
    }
}

// A heading of white space alone is written as an empty line, not as "# \" showing a lone
// backslash.
TEST(MarksKeptTest, AHeadingOfWhiteSpaceAloneIsAnEmptyLine)
{
    for (const QString &blank : {QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("  \u00a0")}) {
        MDAttributedString text(QStringLiteral("top\n"), blockAttributes(MDBlockType::body, 0));
        text.append(blank, blockAttributes(MDBlockType::h1, 0));
        text.append(QStringLiteral("\nend"), blockAttributes(MDBlockType::body, 0));
        const QString markdown = attributedToMarkdown(text);
        EXPECT_FALSE(markdown.contains(u'\\') || markdown.contains(u'#')) << markdown.toStdString();
        EXPECT_EQ(describe(markdownToAttributed(markdown)), QStringLiteral("body top | body | body end")) << markdown.toStdString();
    }
}

// Spaces a user types at the start of a paragraph show in the editor and are kept: the reader
// trims a line, so the writer keeps them behind a backslash.
TEST(MarksKeptTest, BodyTextThatStartsWithWhiteSpaceKeepsIt)
{
    for (const QString &body : {QStringLiteral("   three spaces"), QStringLiteral("\ta tab"), QStringLiteral(" # not a heading"),
                                QStringLiteral("  - not a bullet"), QStringLiteral("\u00a0\u00a0no-break spaces"),
                                QStringLiteral("  **bold** after spaces")}) {
        for (int indent : {0, 1}) {
            MDAttributes a = blockAttributes(MDBlockType::body, indent);
            const MDAttributedString text = markdownToAttributed(QStringLiteral("top\n\n")).mid(0, 4);
            MDAttributedString edited = text;
            edited.append(applyInlineMarks(body, MDBlockType::body));
            edited.modifyAttributes(4, edited.length() - 4, [indent](MDAttributes &x) { x.indent = indent; });
            const QString markdown = attributedToMarkdown(edited);
            const MDAttributedString read = markdownToAttributed(markdown);
            EXPECT_EQ(describe(read), describe(edited)) << markdown.toStdString();
            EXPECT_EQ(describeMarks(read), describeMarks(edited)) << markdown.toStdString();
            EXPECT_EQ(attributedToMarkdown(read), markdown);
        }
    }
    // A backslash the text itself starts with is still text.
    EXPECT_EQ(describe(markdownToAttributed(attributedToMarkdown(
                  MDAttributedString(QStringLiteral("\\ x"), blockAttributes(MDBlockType::body, 0))))),
              QStringLiteral("body \\ x"));
}
