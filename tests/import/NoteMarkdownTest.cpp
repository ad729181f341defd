// A note's text and runs to Markdown: the block and inline rules as a table.

#include "import/NoteMarkdown.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillary::AppleNotesMarkdown;
using quillary::AppleNotesProto::Attachment;
using quillary::AppleNotesProto::AttributeRun;

namespace {

// Builds the run for one embedded object. Its length is 1 because the U+FFFC that stands for the
// object takes a single UTF-16 unit. Only the type varies, and the fixed "id" appears in none of
// the expected outputs.
AttributeRun attachmentRun(const QString &type)
{
    return {.length = 1, .styleType = 3, .attachment = Attachment{QStringLiteral("id"), type}};
}

// Each row lays its runs end to end over the text, so a run starts where the lengths before it add
// up to. Lengths count UTF-16 units and include the newline: in the first row 5 covers "Trip" and
// its newline, 10 covers "Pack bags" and its newline, and 10 covers "Book hotel", which makes 25,
// the size of the text. Rows whose lengths don't add up pin down what short, negative and huge
// lengths do.
TEST(NoteMarkdown, Rules)
{
    const QString obj(QChar(0xFFFC));
    // Four UTF-8 bytes, but a surrogate pair of two units once in a QString. The row that uses it
    // therefore needs a bold run of length 2; a length of 1 would cut the pair in half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Fields that a row leaves unset keep the defaults of AttributeRun, and a run without a
    // styleType is expected to come out as an ordinary line.
    const struct {
        const char *what;
        QString text;
        // One row follows a run of length 1 with a run of the largest qint64. Adding the two would
        // overflow, so the conversion has to measure a length against the text that is left rather
        // than compute the run's end first.
        QVector<AttributeRun> runs;
        // Each expected text ends in a newline, whether or not the input does. One indent level is
        // two spaces, so an indentAmount of 2 puts four spaces before the dash. Spaces at the edge
        // of a marked run belong outside the marks, as a mark next to a space would not open or
        // close emphasis in Markdown.
        QString markdown;
    } cases[] = {
        {"heading and checklists", QStringLiteral("Trip\nPack bags\nBook hotel"),
         {{.length = 5, .styleType = 0},
          {.length = 10, .styleType = 103, .checklistDone = true},
          {.length = 10, .styleType = 103, .checklistDone = false}},
         QStringLiteral("# Trip\n- [x] Pack bags\n- [ ] Book hotel\n")},
        {"inline marks and a link", QStringLiteral("Say hello world"),
         {{.length = 4, .styleType = 3},
          {.length = 6, .styleType = 3, .bold = true},
          {.length = 5, .styleType = 3, .italic = true, .link = QStringLiteral("page-2")}},
         QStringLiteral("Say **hello** *[world](page-2)*\n")},
        {"numbering across indents, restarted by a blank line", QStringLiteral("One\nTwo\nSub\n\nAfter"),
         {{.length = 4, .styleType = 102},
          {.length = 4, .styleType = 102},
          {.length = 4, .styleType = 102, .indentAmount = 1},
          {.length = 1, .styleType = 3},
          {.length = 5, .styleType = 3}},
         QStringLiteral("1. One\n2. Two\n  3. Sub\n\nAfter\n")},
        {"bullets with indent", QStringLiteral("Milk\nEggs"),
         {{.length = 5, .styleType = 100}, {.length = 4, .styleType = 100, .indentAmount = 2}},
         QStringLiteral("- Milk\n    - Eggs\n")},
        {"a numbered item then plain", QStringLiteral("one\ntwo"),
         {{.length = 4, .styleType = 102}, {.length = 3, .styleType = 3}}, QStringLiteral("1. one\ntwo\n")},
        {"code block then text", QStringLiteral("let a = 1\nlet b = 2\nDone"),
         {{.length = 20, .styleType = 4}, {.length = 4, .styleType = 3}},
         QStringLiteral("```\nlet a = 1\nlet b = 2\n```\nDone\n")},
        {"a blank line splits code", QStringLiteral("a\n\nb"), {{.length = 4, .styleType = 4}},
         QStringLiteral("```\na\n```\n\n```\nb\n```\n")},
        {"image attachment", QStringLiteral("See ") + obj + QStringLiteral(" here"),
         {{.length = 4, .styleType = 3}, attachmentRun(QStringLiteral("public.jpeg")), {.length = 5, .styleType = 3}},
         QStringLiteral("See [image] here\n")},
        {"underline does not split a bold span", QStringLiteral("a b c"),
         {{.length = 2, .bold = true}, {.length = 2, .bold = true, .underlined = true}, {.length = 1}},
         QStringLiteral("**a b** c\n")},
        {"bold italic struck", QStringLiteral("done"),
         {{.length = 4, .bold = true, .italic = true, .strikethrough = true}}, QStringLiteral("***~~done~~***\n")},
        {"block quote", QStringLiteral("Quote me"), {{.length = 8, .styleType = 3, .blockQuote = true}},
         QStringLiteral("> Quote me\n")},
        {"blank lines collapse", QStringLiteral("x\n\n\n\ny"), {{.length = 6, .styleType = 3}},
         QStringLiteral("x\n\ny\n")},
        {"emoji counts two units", emoji + QStringLiteral(" ok"), {{.length = 2, .bold = true}, {.length = 3}},
         QStringLiteral("**") + emoji + QStringLiteral("** ok\n")},
        {"no runs", QStringLiteral("abc"), {}, QStringLiteral("abc\n")},
        {"empty", QString(), {}, QStringLiteral("\n")},
        {"heading", QStringLiteral("Hi"), {{.length = 2, .styleType = 0}}, QStringLiteral("# Hi\n")},
        {"runs short of the text leave plain text", QStringLiteral("Head\nrest\nmore"),
         {{.length = 5, .styleType = 1}}, QStringLiteral("## Head\nrest\nmore\n")},
        {"runs past the end are cut, later runs ignored", QStringLiteral("ab"),
         {{.length = 50, .styleType = 2}, {.length = 3, .styleType = 0}}, QStringLiteral("### ab\n")},
        {"a length near the 64-bit limit ends at the text's end", QStringLiteral("abc"),
         {{.length = 1, .styleType = 0}, {.length = std::numeric_limits<qint64>::max(), .bold = true}, {.length = 1}},
         QStringLiteral("# a**bc**\n")},
        {"negative length counts as zero", QStringLiteral("ab"),
         {{.length = -5, .styleType = 0}, {.length = 2, .styleType = 100}}, QStringLiteral("- ab\n")},
        {"headings ignore indent", QStringLiteral("x"), {{.length = 1, .styleType = 0, .indentAmount = 3}},
         QStringLiteral("# x\n")},
        {"negative indent is none", QStringLiteral("a\nb"),
         {{.length = 2, .styleType = 3}, {.length = 1, .styleType = 100, .indentAmount = -1}},
         QStringLiteral("a\n- b\n")},
        {"first-line indent is trimmed", QStringLiteral("a"), {{.length = 1, .styleType = 100, .indentAmount = 1}},
         QStringLiteral("- a\n")},
        {"bold spaces stay plain", QStringLiteral("x   y"),
         {{.length = 1}, {.length = 3, .bold = true}, {.length = 1}}, QStringLiteral("x   y\n")},
        {"spaces go outside marks", QStringLiteral("a hi b"),
         {{.length = 1}, {.length = 4, .bold = true}, {.length = 1}}, QStringLiteral("a **hi** b\n")},
        {"adjacent links stay apart", QStringLiteral("ab"),
         {{.length = 1, .link = QStringLiteral("x")}, {.length = 1, .link = QStringLiteral("y")}},
         QStringLiteral("[a](x)[b](y)\n")},
        {"checklist without a checklist message", QStringLiteral("t"), {{.length = 1, .styleType = 103}},
         QStringLiteral("- [ ] t\n")},
        {"object character leaves plain lines", QStringLiteral("a") + obj + QStringLiteral("b"), {},
         QStringLiteral("ab\n")},
        {"object character stays in code", QStringLiteral("a") + obj, {{.length = 2, .styleType = 4}},
         QStringLiteral("```\na") + obj + QStringLiteral("\n```\n")},
        {"hashtag alone leaves an empty line", QStringLiteral("a\n") + obj + QStringLiteral("\nb"),
         {{.length = 2, .styleType = 3}, attachmentRun(QStringLiteral("com.apple.notes.inlinetextattachment.hashtag")),
          {.length = 2, .styleType = 3}},
         QStringLiteral("a\n\nb\n")},
        {"markdown characters are escaped as the editor escapes them", QStringLiteral("# not a heading\n*x*"), {},
         QStringLiteral("\\# not a heading\n\\*x\\*\n")},
        {"style 1 and quote flag on a heading", QStringLiteral("h"), {{.length = 1, .styleType = 1, .blockQuote = true}},
         QStringLiteral("## h\n")},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each broken rule, and the
    // streamed name tells which row it was.
    for (const auto &c : cases)
        EXPECT_EQ(notesToMarkdown(c.text, c.runs), c.markdown) << c.what;
}

// Pins the type-to-text mapping apart from the line rules. The upper-case table type falls through
// to the general placeholder, so matching is case-sensitive, and a type that merely contains
// "image" still counts as an image.
TEST(NoteMarkdown, AttachmentPlaceholders)
{
    const struct {
        const char *type;
        const char *placeholder;
    } cases[] = {
        {"com.apple.notes.table", "[table]"},
        {"com.apple.drawing.2", "[drawing]"},
        {"com.apple.paper", "[drawing]"},
        {"com.apple.notes.scan", "[scanned document]"},
        {"public.url", "[image]"},
        {"public.jpeg", "[image]"},
        {"com.example.image-ish", "[image]"},
        {"com.apple.notes.inlinetextattachment.hashtag", ""},
        {"com.apple.notes.inlinetextattachment.mention", ""},
        {"com.apple.notes.gallery", "[attachment]"},
        {"COM.APPLE.NOTES.TABLE", "[attachment]"},
        {"", "[attachment]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attachmentPlaceholder(QString::fromLatin1(c.type)), QString::fromLatin1(c.placeholder)) << c.type;
    // An attachment wins over the span's marks, and an absent type counts as empty.
    AttributeRun run{.length = 1, .bold = true, .attachment = Attachment{}};
    EXPECT_EQ(notesToMarkdown(QString(QChar(0xFFFC)), {run}), QStringLiteral("[attachment]\n"));
}

} // namespace

// A few hundred bytes of runs can ask for gigabytes of Markdown: deep indents before every
// line, or a link repeated on every line it covers. The bounded conversion gives up past its
// limit, and below it writes exactly what the unbounded one does.
TEST(NoteMarkdown, OutputStaysWithinItsBound)
{
    // Each line is a letter and a newline, so the input is only 40,000 units, while a single run
    // over all of it can multiply the output many times.
    const qsizetype lines = 20000;
    QString oneLetterLines;
    for (qsizetype index = 0; index < lines; ++index)
        oneLetterLines += QStringLiteral("a\n");
    // The address is 20 + 500 = 520 characters long, so the repeated link makes up nearly all of
    // the output in its row.
    const QString link = QStringLiteral("https://example.com/") + QString(500, QLatin1Char('x'));
    const struct {
        const char *what;
        QVector<AttributeRun> runs;
        // The figure is the line count times a little more than a line can need. At two spaces a
        // level, 1000 levels take at most 2000 characters; "- a" and the newline add 4, which fits
        // 2010. A numbered line adds up to 9, as in "20000. a" with its newline, and fits 2020. A
        // linked line adds 6 to the address and is allowed 8.
        qsizetype within; // a limit the output fits
    } cases[] = {
        {"list lines at the deepest indent",
         {{.length = oneLetterLines.size(), .styleType = 100, .indentAmount = 1000}},
         lines * 2010},
        {"numbered lines at the deepest indent",
         {{.length = oneLetterLines.size(), .styleType = 102, .indentAmount = 1000}},
         lines * 2020},
        {"one link over every line", {{.length = oneLetterLines.size(), .styleType = 3, .link = link}},
         lines * (link.size() + 8)},
        {"a code block", {{.length = oneLetterLines.size(), .styleType = 4}}, lines * 3 + 16},
    };
    for (const auto &c : cases) {
        // The unbounded result is the reference for the bounded calls below.
        const QString whole = notesToMarkdown(oneLetterLines, c.runs);
        // These two are ASSERT because the later checks rest on them: with 1000 characters or
        // fewer the last call would rightly succeed, and with more than c.within the first bounded
        // call would rightly give up. A failure here ends the whole test, including the rows still
        // to come.
        ASSERT_GT(whole.size(), 1000) << c.what;
        ASSERT_LE(whole.size(), c.within) << c.what;
        EXPECT_EQ(notesToMarkdown(oneLetterLines, c.runs, c.within), whole) << c.what;
        // Half the real size is too small in each row, so the result must be nullopt and not a
        // shortened text.
        EXPECT_EQ(notesToMarkdown(oneLetterLines, c.runs, whole.size() / 2), std::nullopt) << c.what;
        // A limit below even the 40,000 units of input, so the conversion has to give up near its
        // start.
        EXPECT_EQ(notesToMarkdown(oneLetterLines, c.runs, 1000), std::nullopt) << c.what;
    }
}
