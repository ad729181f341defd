/*
 * Checks how markdown becomes the editor's attributed text. Most tests pass one string to
 * markdownToAttributed and compare the output of describe() with an expected string: paragraphs
 * are joined by " | ", each opens with its block type, ":n" is an indent level above zero and "#n"
 * the number a list item shows. Where that summary is too coarse, tests read paragraphs() or the
 * attributes at a character offset, so their offsets depend on the exact generated text. The last
 * tests call the style, font and scanning helpers directly.
 */
#include "EditorTextHelpers.h"

#include "markdown/MarkdownDocument.h"
#include "support/TestSupport.h"

using namespace quillary;
using namespace quillary::MarkdownDocument;
using quillary::test::describe;
using quillary::test::paragraphs;

namespace {

// Four of these make one indent level, so nbsp(8) asks for level 2. Ordinary spaces do not stand
// in for them: they count towards the depth of list items instead.
QString nbsp(int count)
{
    return QString(count, QChar(0x00A0));
}

// One table row. The loops that use it print the markdown with a failure, since the line number in
// the loop is the same for every row.
struct LineCase {
    QString markdown;
    QString expected; // describe() of the editor text
};

} // namespace

TEST(ParserTest, ClassifiesEachLineByTheFirstTestThatHolds)
{
    // Several rows are near misses that fix the order and strictness of the tests. "---" has to be
    // taken as a divider before bullets are considered, while "- - -" is no divider and becomes a
    // bullet with the text "- -". Headings need a space after at most three "#". "- []" is a to-do
    // only when nothing follows it; "- [] buy" is a bullet that keeps the brackets. A list number
    // of five digits is refused. A line that begins like an image but does not parse as one stays
    // raw instead of turning into body text.
    const std::vector<LineCase> cases = {
        {"---", "divider \uFFFC"},
        {"***", "divider \uFFFC"},
        {"_____", "divider \uFFFC"},
        {"- - -", "bullet - -"},
        {"**bold**", "body bold"},
        {"#Title", "body #Title"},
        {"##x", "body ##x"},
        {"#### x", "body #### x"},
        {"### x", "h3 x"},
        {"## x", "h2 x"},
        {"# x", "h1 x"},
        {"1.", "numbered#1"},
        {"12345.", "body 12345."},
        {"1.5 kg", "body 1.5 kg"},
        {"- []", "todo"},
        {"-[]", "todo"},
        {"- [ ]", "todo"},
        {"- [x]", "todoDone"},
        {"- [X] done", "todoDone done"},
        {"- [ ] buy", "todo buy"},
        {"- [] buy", "bullet [] buy"},
        {"-", "bullet"},
        {"* item", "bullet item"},
        {"+ item", "bullet item"},
        {"> quoted", "quote quoted"},
        {">quoted", "quote quoted"},
        {"12. twelve", "numbered#12 twelve"},
        {"\u0661\u0662. arabic digits", "numbered#1 arabic digits"},
        {"<div>hi</div>", "raw <div>hi</div>"},
        {"  <b>kept</b>", "raw   <b>kept</b>"},
        {"![pic](a b.png)", "raw ![pic](a b.png)"},
        {"![pic](x", "raw ![pic](x"},
        {"plain text  ", "body plain text"},
    };
    // EXPECT lets the remaining rows run after one has failed.
    for (const auto &c : cases) {
        EXPECT_EQ(describe(markdownToAttributed(c.markdown)), c.expected) << c.markdown.toStdString();
    }
}

TEST(ParserTest, IndentLevelsComeFromNoBreakSpacesAndListDepthFromSpacesAndTabs)
{
    // No-break spaces count four to a level and stop at level 8: 36 of them would be level 9 and
    // give 8. List depth counts two spaces or one tab to a level, drops an odd space (three spaces
    // give 1) and stops at 3, so eight spaces give 3 and not 4. The two schemes do not mix:
    // no-break spaces before "- a" leave the bullet at depth 0.
    const std::vector<LineCase> cases = {
        {nbsp(8) + "Hello", "body:2 Hello"},
        {nbsp(40) + "Deep", "body:8 Deep"},
        {nbsp(36) + "Deep", "body:8 Deep"},
        {nbsp(4) + "# Head", "h1:1 Head"},
        {nbsp(4) + "> Quote", "quote:1 Quote"},
        {"  - a", "bullet:1 a"},
        {"\t- a", "bullet:1 a"},
        {"   - a", "bullet:1 a"},
        {"        - a", "bullet:3 a"},
        {nbsp(4) + "- a", "bullet a"},
        {"    - [ ] t", "todo:2 t"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(markdownToAttributed(c.markdown)), c.expected) << c.markdown.toStdString();
    }
    // Level 2 must come out as 64 points, 32 for each level. Both indents are equal, so wrapped
    // lines of body text start under the first one.
    const auto text = markdownToAttributed(nbsp(8) + "Hello");
    const MDParagraphStyle style = *text.attributesAt(0).paragraphStyle;
    EXPECT_EQ(style.firstLineHeadIndent, 64);
    EXPECT_EQ(style.headIndent, 64);
}

TEST(ParserTest, BlankLinesFollowTheSpacingRule)
{
    // One blank line between two blocks is normally just a separator and leaves no paragraph; a
    // second one leaves an empty body, so "A\n\n\nB" has three paragraphs. Between two list items,
    // or two raw lines, even a single blank line is kept. Blank lines at the start are all kept,
    // and a closing line break leaves an empty last paragraph.
    const std::vector<LineCase> cases = {
        {"", ""},
        {"Hello", "body Hello"},
        {"Hello\n", "body Hello | body"},
        {"A\nB", "body A | body B"},
        {"A\n\nB", "body A | body B"},
        {"A\n\n\nB", "body A | body | body B"},
        {"- a\n- b", "bullet a | bullet b"},
        {"- a\n\n- b", "bullet a | body | bullet b"},
        {"- a\n\nText", "bullet a | body Text"},
        {"\n\nFirst", "body | body | body First"},
        {"# H\n\nText\n\n---\n\n> q", "h1 H | body Text | divider \uFFFC | quote q"},
        {"<b>\n\n<i>", "raw <b> | body | raw <i>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(markdownToAttributed(c.markdown)), c.expected) << c.markdown.toStdString();
    }
}

TEST(ParserTest, NumbersListsFromTheFirstWrittenNumberOnly)
{
    // The first item sets the start and later written numbers are ignored: 1, 1, 1 shows 1, 2, 3.
    // A written 0 starts at 1, and so does a number in Arabic digits, although it is accepted as a
    // marker. A nested item does not end the outer list, and nested items count for themselves: 1
    // and 5 below "1. a" show 1 and 2. Body text does end the list, so the 9 after it counts as a
    // new first number.
    const std::vector<LineCase> cases = {
        {"3. x\n4. y", "numbered#3 x | numbered#4 y"},
        {"1. a\n1. b\n1. c", "numbered#1 a | numbered#2 b | numbered#3 c"},
        {"0. a", "numbered#1 a"},
        {"1. a\n  - b\n2. c", "numbered#1 a | bullet:1 b | numbered#2 c"},
        {"1. a\n\n2. b", "numbered#1 a | body | numbered#2 b"},
        {"1. a\n  1. x\n  5. y\n2. b", "numbered#1 a | numbered:1#1 x | numbered:1#2 y | numbered#2 b"},
        {"5. a\ntext\n9. b", "numbered#5 a | body text | numbered#9 b"},
        {"\u0663. a", "numbered#1 a"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(markdownToAttributed(c.markdown)), c.expected) << c.markdown.toStdString();
    }
    // The start is stored on the first item alone. The second shows 4 by counting on, not because
    // 4 was written.
    const auto p = paragraphs(markdownToAttributed(u"3. x\n4. y"));
    EXPECT_EQ(p[0].startNumber, 3);
    EXPECT_EQ(p[1].startNumber, std::nullopt);
    // An item that comes after a nested bullet stores its own start, here 2, even though counting
    // on would show the same number.
    const auto q = paragraphs(markdownToAttributed(u"1. a\n  - b\n2. c"));
    EXPECT_EQ(q[2].startNumber, 2);
    // A start of 0 is not stored at all, which leaves the list to begin at 1.
    EXPECT_EQ(paragraphs(markdownToAttributed(u"0. a"))[0].startNumber, std::nullopt);
}

TEST(ParserTest, CodeFencesKeepLinesVerbatimWithTheirLanguage)
{
    // The two fence lines leave no paragraph, so five lines of input make three paragraphs. The
    // language is read from the opening fence and repeated on each code line. Stars and leading
    // spaces inside stay as typed.
    const auto text = markdownToAttributed(u"```js\nlet *a* = 1;\n  b\n```\nafter");
    const auto p = paragraphs(text);
    // Stops the test here when the count is wrong, because the lines below index up to p[2].
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].type, MDBlockType::code);
    EXPECT_EQ(p[0].text, QStringLiteral("let *a* = 1;"));
    EXPECT_EQ(p[0].codeLang, QStringLiteral("js"));
    EXPECT_EQ(p[1].text, QStringLiteral("  b"));
    EXPECT_EQ(p[1].codeLang, QStringLiteral("js"));
    EXPECT_EQ(p[2].type, MDBlockType::body);
    // Only the outer edges of a block get space: 8 above its first line, 8 below its last and 0
    // between, so the lines read as one block.
    EXPECT_EQ(text.attributesAt(0).paragraphStyle->spaceBefore, 8);
    EXPECT_EQ(text.attributesAt(0).paragraphStyle->spaceAfter, 0);
    // Searches for the two kept leading spaces along with the letter. The first line has 12
    // characters and a line break, which puts the second at offset 13.
    const qsizetype second = text.string().indexOf(u"  b");
    EXPECT_EQ(text.attributesAt(second).paragraphStyle->spaceBefore, 0);
    EXPECT_EQ(text.attributesAt(second).paragraphStyle->spaceAfter, 8);
    // The "\n" after a code line carries that line's code attributes.
    EXPECT_EQ(text.attributesAt(text.string().indexOf(u'\n')).codeLang, QStringLiteral("js"));

    // A fence with nothing in it still gives one empty code paragraph. A fence that is never
    // closed runs to the end of the text, and a blank line inside it is code, outside the spacing
    // rule for blank lines.
    EXPECT_EQ(describe(markdownToAttributed(u"a\n```\n```\nb")), QStringLiteral("body a | code | body b"));
    EXPECT_EQ(describe(markdownToAttributed(u"```\nx\n\ny")), QStringLiteral("code x | code | code y"));
}

TEST(ParserTest, AttachmentParagraphsHoldTheirMarkdown)
{
    // Offset 0 holds the attachment and its source markdown. Offset 1 must already be body, so the
    // image's attributes do not run on into what follows; the break after a code line behaves the
    // other way.
    const auto text = markdownToAttributed(u"![a](b.png)\nnext");
    const MDAttributes &a = text.attributesAt(0);
    EXPECT_EQ(a.block, int(MDBlockType::image));
    EXPECT_EQ(a.imageMarkdown, QStringLiteral("![a](b.png)"));
    ASSERT_TRUE(a.attachment);
    EXPECT_EQ(a.attachment->kind, MDAttachment::Kind::image);
    EXPECT_EQ(a.attachment->url, QStringLiteral("b.png"));
    EXPECT_EQ(text.attributesAt(1).block, int(MDBlockType::body));

    // The "#w=" ending is cut from the address and becomes the width hint. A width that is no
    // number loses only the hint, and the image still parses. An address that is empty or contains
    // a space gives no image, which is why such lines come out raw.
    const auto sized = parseImageLine(u"![pic](pic.png#w=320)");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->url, QStringLiteral("pic.png"));
    EXPECT_EQ(sized->widthHint, 320.0);
    EXPECT_EQ(parseImageLine(u"![pic](pic.png#w=abc)")->widthHint, std::nullopt);
    EXPECT_EQ(parseImageLine(u"![pic](a b.png)"), std::nullopt);
    EXPECT_EQ(parseImageLine(u"![]()"), std::nullopt);

    // The stored markdown is the trimmed line, without the spaces around the dashes.
    const auto divider = markdownToAttributed(u"  ---  ");
    EXPECT_EQ(divider.attributesAt(0).imageMarkdown, QStringLiteral("---"));
}

TEST(ParserTest, TablesWithASizingCommentMustParseStrictly)
{
    // An accepted comment belongs to the table: both become a single attachment, whose markdown
    // starts with the comment. The table lines then number 4, the comment and three rows.
    const QString comment = QStringLiteral("<!--quillary-table:{\"widths\":[null,240],\"heights\":[48]}-->");
    const QString table = QStringLiteral("| A | B |\n| --- | --- |\n| 1 | 2 |");
    const auto good = markdownToAttributed(comment + u'\n' + table);
    EXPECT_EQ(describe(good), QStringLiteral("table \uFFFC"));
    EXPECT_EQ(good.attributesAt(0).imageMarkdown, comment + u'\n' + table);
    EXPECT_EQ(good.attributesAt(0).attachment->tableLines.size(), 4);

    // A rejected comment is a raw line, and the rows after it are a plain table.
    const QString bad = QStringLiteral("<!--quillary-table:{\"widths\":[20]}-->");
    EXPECT_EQ(describe(markdownToAttributed(bad + u'\n' + table)), QStringLiteral("raw ") + bad + QStringLiteral(" | table \uFFFC"));
    // The comment accepted above is raw here, because no table row comes directly after it.
    EXPECT_EQ(describe(markdownToAttributed(comment + QStringLiteral("\ntext"))), QStringLiteral("raw ") + comment + QStringLiteral(" | body text"));
    // A plain "|" table takes every following "|" line without a check.
    EXPECT_EQ(describe(markdownToAttributed(u"| a\n|b|c\nx")), QStringLiteral("table \uFFFC | body x"));
}

TEST(ParserTest, ListPrefixesAreGeneratedText)
{
    // The marker shown to the user is real text in the paragraph, a symbol or number and then a
    // tab, so offsets into the text have to count it. A to-do's box is an attachment character in
    // that place. The "2." is kept because the bullet above belongs to another kind of list.
    const auto text = markdownToAttributed(u"- a\n2. b\n- [ ] c\n- [x] d");
    const auto p = paragraphs(text);
    EXPECT_EQ(p[0].prefix, QStringLiteral("\u2022\t"));
    EXPECT_EQ(p[1].prefix, QStringLiteral("2.\t"));
    EXPECT_EQ(p[2].prefix, QStringLiteral("\uFFFC\t"));
    EXPECT_EQ(p[3].prefix, QStringLiteral("\uFFFC\t"));
    // Searches from the end, because the open to-do before it has a box as well.
    const qsizetype done = text.string().lastIndexOf(u'\uFFFC');
    const MDAttributes &box = text.attributesAt(done);
    ASSERT_TRUE(box.attachment);
    EXPECT_TRUE(box.attachment->checked);
    // The prefix of a done to-do is ink and not struck; its text is muted and struck.
    EXPECT_EQ(box.strikethrough, 0);
    EXPECT_EQ(box.foreground, inkColor());
    // Skips two characters, the box and its tab, to reach the "d".
    const MDAttributes &doneText = text.attributesAt(done + 2);
    EXPECT_EQ(doneText.strikethrough, 1);
    EXPECT_EQ(doneText.foreground, mutedColor());
}

TEST(ParserTest, FragmentsAddOuterBreaksOnlyInsideAParagraph)
{
    // With both flags false, a single line yields no fragment at all.
    EXPECT_FALSE(markdownFragment(u"single line", false, false));
    // Windows line breaks become "\n". The fragment gets one break in front and one behind, and
    // the input's own last break is not added to the latter: "a", "b" and three breaks make five
    // characters, so offset 4 is the closing break. Both outer breaks carry body attributes.
    const auto fragment = markdownFragment(u"a\r\nb\r\n", false, false);
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->string(), QStringLiteral("\na\nb\n"));
    EXPECT_EQ(fragment->attributesAt(0).block, int(MDBlockType::body));
    EXPECT_EQ(fragment->attributesAt(4).block, int(MDBlockType::body));
    // With both flags true, neither outer break is added.
    EXPECT_EQ(markdownFragment(u"- a\n- b", true, true)->string(), QStringLiteral("\u2022\ta\n\u2022\tb"));
}

TEST(ParserTest, BlockStylesFollowTheTypeTables)
{
    EXPECT_EQ(blockFont(MDBlockType::h1), MDFont::named("Satoshi-Medium", 24));
    EXPECT_EQ(blockFont(MDBlockType::h3).size, 18);
    EXPECT_TRUE(blockFont(MDBlockType::code).monospaced);
    EXPECT_EQ(blockFont(MDBlockType::raw).size, 12);
    EXPECT_EQ(blockFont(MDBlockType::body), MDFont::named("Satoshi-Regular", 16));

    // The marker starts at 44 and the text at 66. The tab stop has to equal the head indent, so
    // that the tab after the marker moves the first line to the place where wrapped lines begin.
    const MDParagraphStyle list = paragraphStyle(MDBlockType::bullet, 2);
    EXPECT_EQ(list.firstLineHeadIndent, 44);
    EXPECT_EQ(list.headIndent, 66);
    EXPECT_EQ(list.tabStops, std::vector<qreal>{66});
    EXPECT_EQ(paragraphStyle(MDBlockType::quote, 1).headIndent, 47);
    EXPECT_EQ(paragraphStyle(MDBlockType::code, 0).tailIndent, -12);
    EXPECT_EQ(paragraphStyle(MDBlockType::h2, 0).spaceBefore, 12);

    const MDAttributes quote = blockAttributes(MDBlockType::quote, 0);
    EXPECT_EQ(quote.font->face, QStringLiteral("Satoshi-Italic"));
    EXPECT_EQ(quote.foreground, mutedColor());
    // The level passed in is dropped for raw lines, and the attribute is absent, not 0.
    EXPECT_FALSE(blockAttributes(MDBlockType::raw, 3).indent.has_value());
}

TEST(ParserTest, FontTraitsSwitchBetweenNamedFaces)
{
    // Traits are changed by picking another named face. As the calls show, trait 1 is italic and 2
    // is bold; 3, both at once, is refused with an empty result, so callers change one trait at a
    // time. The monospaced font is tested through isBold() instead of a face name.
    const MDFont regular = MDFont::named("Satoshi-Regular", 16);
    const MDFont medium = MDFont::named("Satoshi-Medium", 24);
    EXPECT_EQ(boldFont(medium).face, QStringLiteral("Satoshi-Bold"));
    EXPECT_EQ(italicFont(boldFont(regular)).face, QStringLiteral("Satoshi-BoldItalic"));
    EXPECT_EQ(fontWithTrait(2, false, MDFont::named("Satoshi-Bold", 16))->face, QStringLiteral("Satoshi-Regular"));
    EXPECT_EQ(fontWithTrait(1, false, MDFont::named("Satoshi-Italic", 16))->face, QStringLiteral("Satoshi-Regular"));
    EXPECT_EQ(fontWithTrait(3, true, regular), std::nullopt);
    EXPECT_TRUE(boldFont(MDFont::monospacedSystem(13, MDFontWeight::regular)).isBold());
    // The same semibold weight leads to different faces: satoshiFont gives Bold, while displayFont
    // gives Medium and reaches Bold at heavy.
    EXPECT_EQ(satoshiFont(12, MDFontWeight::semibold).face, QStringLiteral("Satoshi-Bold"));
    EXPECT_EQ(displayFont(12, MDFontWeight::semibold).face, QStringLiteral("Satoshi-Medium"));
    EXPECT_EQ(displayFont(12, MDFontWeight::heavy).face, QStringLiteral("Satoshi-Bold"));
    // The display face is Manrope on this desktop.
    EXPECT_EQ(regular.toQFont().families().value(0), QStringLiteral("Manrope"));
    EXPECT_TRUE(MDFont::named("Satoshi-BoldItalic", 16).toQFont().italic());
}

TEST(ParserTest, HelpersReadDigitsAndDepth)
{
    // Digits are recognised by Unicode class, not only 0 to 9, and the scan ends at the first
    // other character.
    EXPECT_EQ(leadingDigits(u"12a"), u"12");
    EXPECT_EQ(leadingDigits(u"\u0661\u0662."), u"\u0661\u0662");
    EXPECT_TRUE(leadingDigits(u"a1").isEmpty());
    EXPECT_EQ(listDepth(u"\t\t- a"), 2);
    EXPECT_EQ(listDepth(u" - a"), 0);
    // The result is the offset where the item's text begins: two digits, the dot and the space
    // make 4. Without that space "1.x" is no marker.
    EXPECT_EQ(numberedMarkerEnd(u"12. x"), 4);
    EXPECT_EQ(numberedMarkerEnd(u"12345. x"), std::nullopt);
    EXPECT_EQ(numberedMarkerEnd(u"1.x"), std::nullopt);
    // The pair is start and length, and the length includes the line break: "a", "\r" and "\n"
    // make 3, even when the position asked for lies on the "\r". U+2028 also separates lines.
    EXPECT_EQ(lineRange(u"a\r\nb", 1), std::make_pair(qsizetype(0), qsizetype(3)));
    EXPECT_EQ(lineRange(u"a\u2028b", 2), std::make_pair(qsizetype(2), qsizetype(1)));
}
