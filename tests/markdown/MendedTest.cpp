// Faults of the dialect's first design that this implementation does not have, each checked
// against the result the earlier design gave.

#include "EditorTextHelpers.h"

#include "markdown/EditableMarkdownTable.h"
#include "markdown/ExtractURLs.h"
#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

using namespace quillary;
using namespace quillary::MarkdownDocument;
using quillary::test::describe;
using quillary::test::describeMarks;
using quillary::test::roundTrip;

namespace {

MDAttributedString bodyText(const QString &text)
{
    return MDAttributedString(text, blockAttributes(MDBlockType::body, 0));
}

MDAttributedString attachmentChar(MDBlockType type, const QString &markdown)
{
    MDAttributes a = attachmentBlockAttributes(markdown, type);
    a.attachment = MDAttachment::image(QStringLiteral("p.png"), std::nullopt);
    return MDAttributedString(QString(QChar(kAttachmentCharacter)), a);
}

} // namespace

// An attachment that is not the first character of its line used to be written as a bare
// object character, losing the image or table.
TEST(MendedTest, AttachmentsAfterTextKeepTheirMarkdown)
{
    MDAttributedString text = bodyText(QStringLiteral("before "));
    text.append(attachmentChar(MDBlockType::image, QStringLiteral("![](p.png)")));
    text.append(bodyText(QStringLiteral(" after")));
    const QString markdown = attributedToMarkdown(text);
    EXPECT_EQ(markdown, QStringLiteral("before\n\n![](p.png)\n\nafter"));
    EXPECT_EQ(describe(markdownToAttributed(markdown)), QStringLiteral("body before | image \uFFFC | body after"));

    MDAttributedString table = bodyText(QStringLiteral("x"));
    table.append(attachmentChar(MDBlockType::table, QStringLiteral("| a |\n| --- |")));
    table.append(attachmentChar(MDBlockType::image, QStringLiteral("![](q.png)")));
    EXPECT_EQ(attributedToMarkdown(table), QStringLiteral("x\n\n| a |\n| --- |\n\n![](q.png)"));

    // A list item whose content is an image keeps its marker.
    MDAttributedString item = *prefixString(MDBlockType::bullet, 1, 0);
    item.append(attachmentChar(MDBlockType::image, QStringLiteral("![](p.png)")));
    EXPECT_EQ(attributedToMarkdown(item), QStringLiteral("- \n![](p.png)"));
}

// Cells were damaged on every edit: extra blank lines for multi-line cells, multiplying
// backslashes around "\|", and every backslash dropped from the display text.
TEST(MendedTest, TableCellsSurviveEditsUnchanged)
{
    const QStringList cells = {
        "plain",
        "a<br>b<br>c",
        "x\\|y",
        "**bold** and `co\\|de`",
        "C:\\\\dir",
        "\\*star\\*",
        "a<br><br>b",
        "",
    };
    for (const QString &raw : cells) {
        // Edited and written back without a change: byte for byte the same.
        EXPECT_EQ(tableCellMarkdown(tableCellToAttributed(raw), raw), raw) << raw.toStdString();
        // Written from scratch, it reads back the same and is stable from then on.
        const QString fresh = tableCellMarkdown(tableCellToAttributed(raw));
        EXPECT_EQ(tableCellToAttributed(fresh).string(), tableCellToAttributed(raw).string()) << raw.toStdString();
        EXPECT_EQ(tableCellMarkdown(tableCellToAttributed(fresh)), fresh) << raw.toStdString();
    }
    EXPECT_EQ(tableCellToAttributed(u"a<br>b").string(), QStringLiteral("a\nb"));
    EXPECT_EQ(tableCellToAttributed(u"x\\|y").string(), QStringLiteral("x|y"));
    EXPECT_EQ(tableCellMarkdown(bodyText(QStringLiteral("a|b\nc"))), QStringLiteral("a\\|b<br>c"));
    EXPECT_EQ(tableCellMarkdown(bodyText(QStringLiteral("back\\|slash"))), QStringLiteral("back\\\\\\|slash"));

    // The cell still fits its row: setCell leaves an escaped cell as it is.
    auto table = EditableMarkdownTable::parse(u"| A | B |\n| --- | --- |\n| 1 | 2 |");
    ASSERT_TRUE(table);
    const QString cell = tableCellMarkdown(bodyText(QStringLiteral("p|q\\|r\nnext")));
    ASSERT_TRUE(table->setCell(1, 0, cell));
    EXPECT_EQ(table->cell(1, 0), cell);
    EXPECT_EQ(table->cell(1, 1), QStringLiteral("2"));
    EXPECT_EQ(tableCellToAttributed(*table->cell(1, 0)).string(), QStringLiteral("p|q\\|r\nnext"));

    // Display text shows escapes as the characters they escape.
    EXPECT_EQ(tableCellDisplayText(u"\\|"), QStringLiteral("|"));
    EXPECT_EQ(tableCellDisplayText(u"C:\\\\dir \\*x\\*"), QStringLiteral("C:\\dir *x*"));
    EXPECT_EQ(tableCellDisplayText(u"path\\to"), QStringLiteral("path\\to"));
}

// The normalisation used to delete every "****", "~~~~", "++++" and "====" from the text.
TEST(MendedTest, LiteralDelimiterRunsAreNotRemoved)
{
    EXPECT_EQ(applyInlineMarks(u"~~~~", MDBlockType::body).string(), QStringLiteral("~~~~"));
    EXPECT_EQ(applyInlineMarks(u"a====b", MDBlockType::body).string(), QStringLiteral("a====b"));
    EXPECT_EQ(applyInlineMarks(u"x ~~~~ y ++++", MDBlockType::body).string(), QStringLiteral("x ~~~~ y ++++"));
    EXPECT_EQ(roundTrip(QStringLiteral("a====b")), QStringLiteral("a\\=\\=\\=\\=b"));
    EXPECT_EQ(applyInlineMarks(roundTrip(QStringLiteral("a====b")), MDBlockType::body).string(), QStringLiteral("a====b"));
}

// Body text that looks like block syntax turned into that block after a save and reload, and
// an unclosed fence took the rest of the note.
TEST(MendedTest, BodyTextThatLooksLikeBlockSyntaxStaysBodyText)
{
    const QStringList lines = {
        "```js", "| x", "<b>", "# x", "## x", "### x", "#", "- x", "-", "* x", "+ x", "> x", ">",
        "1. x", "1.", "---", "___", "![a](b.png)", "- [ ] x", "<!--quillary-table:{}-->",
        "\\# x", "\\\\- y", "\\* z", "```a``` b",
    };
    for (const QString &line : lines) {
        MDAttributedString text = bodyText(line);
        text.append(bodyText(QStringLiteral("\n")));
        text.append(bodyText(QStringLiteral("after")));
        const QString markdown = attributedToMarkdown(text);
        const auto back = markdownToAttributed(markdown);
        EXPECT_EQ(describe(back), QStringLiteral("body ") + line + QStringLiteral(" | body after"))
            << line.toStdString() << " -> " << markdown.toStdString();
        EXPECT_EQ(attributedToMarkdown(back), markdown) << line.toStdString();
    }
    // List text that would turn the item into a to-do is escaped too.
    MDAttributedString bullet = *prefixString(MDBlockType::bullet, 1, 0);
    bullet.append(applyInlineMarks(u"\\[ ] not a box", MDBlockType::bullet));
    EXPECT_EQ(attributedToMarkdown(bullet), QStringLiteral("- \\[ ] not a box"));
    EXPECT_EQ(describe(markdownToAttributed(u"- \\[ ] not a box")), QStringLiteral("bullet [ ] not a box"));
}

TEST(MendedTest, CodeLinesThatStartWithAFenceStayInTheirBlock)
{
    const QString note = QStringLiteral("````\n```\ninside\n```\n````\n\nafter");
    EXPECT_EQ(describe(markdownToAttributed(note)), QStringLiteral("code ``` | code inside | code ``` | body after"));
    EXPECT_EQ(roundTrip(note), note);
    // Written from editor text, the fence grows past the longest run inside.
    MDAttributes code = blockAttributes(MDBlockType::code, 0);
    MDAttributedString text(QStringLiteral("````x\n"), code);
    text.append(QStringLiteral("y"), code);
    EXPECT_EQ(attributedToMarkdown(text), QStringLiteral("`````\n````x\ny\n`````"));
    // An empty code line after a fence-like code line is kept.
    MDAttributedString empty(QStringLiteral("```x\n\n"), code);
    EXPECT_EQ(describe(markdownToAttributed(attributedToMarkdown(empty))), QStringLiteral("code ```x | code | body"));
}

TEST(MendedTest, LinkTargetsAndCodeWithBackquotesAreWrittenSoTheyReadBack)
{
    MDAttributes link = blockAttributes(MDBlockType::body, 0);
    link.linkURL = QStringLiteral("https://w.test/A_(b) c");
    link.underline = 1;
    MDAttributedString text(QStringLiteral("wiki"), link);
    const QString markdown = attributedToMarkdown(text);
    EXPECT_EQ(markdown, QStringLiteral("[wiki](https://w.test/A_%28b%29%20c)"));
    EXPECT_EQ(describeMarks(markdownToAttributed(markdown)), QStringLiteral("wiki{link=https://w.test/A_%28b%29%20c}"));

    const std::vector<std::pair<QString, QString>> codes = {
        {"a`b", "`` a`b ``"},
        {"``x", "\\``` ``x ```"},
        {"`", "`` ` ``"},
        {"no ticks", "`no ticks`"},
        {"\\*", "`\\\\*`"},
    };
    for (const auto &[code, written] : codes) {
        MDAttributes c = blockAttributes(MDBlockType::body, 0);
        c.inlineCode = true;
        const QString md = attributedToMarkdown(MDAttributedString(code, c));
        EXPECT_EQ(md, QString(written)) << code.toStdString();
        EXPECT_EQ(describeMarks(markdownToAttributed(md)), code + QStringLiteral("{code}")) << code.toStdString();
    }
}

// A closing ")" that belongs to the address used to be cut off.
TEST(MendedTest, ExtractURLsKeepsBalancedClosingBrackets)
{
    EXPECT_EQ(extractURLs(QStringLiteral("https://w.test/A_(b)")), QStringList{"https://w.test/A_(b)"});
    EXPECT_EQ(extractURLs(QStringLiteral("(see https://w.test/A_(b)).")), QStringList{"https://w.test/A_(b)"});
    EXPECT_EQ(extractURLs(QStringLiteral("[https://w.test/x[1]]")), QStringList{"https://w.test/x[1]"});
    EXPECT_EQ(extractURLs(QStringLiteral("(https://a.test/x),")), QStringList{"https://a.test/x"});
}
