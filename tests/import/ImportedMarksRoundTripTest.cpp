// An imported note reads in the editor as one typed there: the Markdown the importer makes of a
// body's runs loads into the editor's document and the editor writes it back unchanged, and
// the text on the page holds none of the marks' delimiters nor a link's brackets and target.
// The note's own characters show as they are, and its links open the addresses they had.

#include "NotesFixture.h"

#include "editor/EditorLinks.h"
#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "markdown/fuzz/EditorMarks.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::notes::RunSpec;

constexpr quint64 kBold = 1;
constexpr quint64 kItalic = 2;

RunSpec plainSpan(qint64 length)
{
    return RunSpec{.length = length, .style = 3};
}

RunSpec markedSpan(qint64 length, quint64 hints, bool struck = false, std::optional<QString> link = std::nullopt)
{
    return RunSpec{.length = length, .style = 3, .hints = hints, .struck = struck, .link = std::move(link)};
}

TEST(ImportedMarksRoundTrip, MarkedLinksReadShowAndWriteBackAsTheEditorWritesThem)
{
    const QString page = QStringLiteral("https://example.com/page");
    const struct {
        const char *what;
        QString text;
        QVector<RunSpec> runs;
        QString markdown; // what the importer writes, and the editor writes back
        QString shown;    // on the page, without any delimiter of a mark or a link
    } cases[] = {
        {"an italic link", QStringLiteral("See A link to the page"),
         {plainSpan(4), markedSpan(18, kItalic, false, page)},
         QStringLiteral("See *[A link to the page](https://example.com/page)*\n"),
         QStringLiteral("See A link to the page")},
        {"a bold link", QStringLiteral("x"), {markedSpan(1, kBold, false, QStringLiteral("u"))},
         QStringLiteral("**[x](u)**\n"), QStringLiteral("x")},
        {"a bold italic link", QStringLiteral("Go now"), {markedSpan(6, kBold | kItalic, false, page)},
         QStringLiteral("***[Go now](https://example.com/page)***\n"), QStringLiteral("Go now")},
        {"a struck link", QStringLiteral("old"), {markedSpan(3, 0, true, QStringLiteral("u"))},
         QStringLiteral("~~[old](u)~~\n"), QStringLiteral("old")},
        {"bold italic text", QStringLiteral("done"), {markedSpan(4, kBold | kItalic)}, QStringLiteral("***done***\n"),
         QStringLiteral("done")},
        {"struck text", QStringLiteral("gone"), {markedSpan(4, 0, true)}, QStringLiteral("~~gone~~\n"),
         QStringLiteral("gone")},
        {"a link partly marked", QStringLiteral("Read the docs"),
         {markedSpan(5, 0, false, QStringLiteral("u")), markedSpan(8, kItalic, false, QStringLiteral("u"))},
         QStringLiteral("[Read](u) *[the docs](u)*\n"), QStringLiteral("Read the docs")},
        {"marks beside a link", QStringLiteral("boldlinkit"),
         {markedSpan(4, kBold), markedSpan(4, 0, false, QStringLiteral("u")), markedSpan(2, kItalic)},
         QStringLiteral("**bold**[link](u)*it*\n"), QStringLiteral("boldlinkit")},
        {"a marked link in a list between words", QStringLiteral("a b c"),
         {RunSpec{.length = 2, .style = 100}, RunSpec{.length = 1, .style = 100, .hints = kBold, .link = QStringLiteral("u")},
          RunSpec{.length = 2, .style = 100}},
         QStringLiteral("- a **[b](u)** c\n"), QStringLiteral("a b c")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<AppleNotesProto::NoteBody> body = AppleNotesProto::decodeNoteBody(test::notes::noteBody(c.text, c.runs));
        ASSERT_TRUE(body);
        const QString imported = AppleNotesMarkdown::notesToMarkdown(body->text, body->runs);
        EXPECT_EQ(imported, c.markdown);

        // Into the editor's document and out again, as the note page loads and saves it.
        QTextDocument document;
        MarkdownTextDocumentBridge::load(MarkdownDocument::markdownToAttributed(imported), &document);
        const QString shown = document.toPlainText();
        EXPECT_TRUE(shown.contains(c.shown)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(u'*') || shown.contains(u'~') || shown.contains(u'[')) << shown.toStdString();
        EXPECT_EQ(MarkdownDocument::attributedToMarkdown(MarkdownTextDocumentBridge::read(&document)), imported);
    }
}

// What Ctrl+click opens for a link target, as an address with its percent-escapes read; none
// when the editor opens nothing.
std::optional<QString> opened(const QString &target)
{
    const std::optional<QUrl> url = normalizedLinkURL(target);
    return url ? std::optional<QString>(QUrl::fromPercentEncoding(url->toEncoded())) : std::nullopt;
}

struct Shown {
    QString text;
    // The target of each link on the page, in order.
    QStringList links;
};

Shown shownText(const MDAttributedString &text)
{
    Shown shown;
    std::optional<QString> last;
    for (qsizetype run = 0; run < text.runCount(); ++run) {
        const MDAttributes &a = text.runAttributes(run);
        if (a.prefix)
            continue;
        shown.text += text.string().mid(text.runStart(run), text.runEnd(run) - text.runStart(run));
        if (a.linkURL && a.linkURL != last)
            shown.links << *a.linkURL;
        last = a.linkURL;
    }
    while (shown.text.endsWith(u'\n'))
        shown.text.chop(1);
    return shown;
}

TEST(ImportedMarksRoundTrip, MarkdownCharactersOfANoteShowAsTheyAreAndLinksOpenTheirAddresses)
{
    struct Case {
        QString what;
        QString text;
        QVector<RunSpec> runs;
        QString address; // of the link, when the note has one
    };
    std::vector<Case> cases;
    const QString site = QStringLiteral("https://example.org/wiki/Foo_");
    for (const char *characters : {"*", "**", "~~", "==", "++", "\\", "[", "]", "(", ")"}) {
        const QString c = QString::fromLatin1(characters);
        const QString sample = QStringLiteral("%1x%1 y%1z").arg(c);
        cases.push_back({c + QStringLiteral(" in plain text"), sample, {plainSpan(sample.size())}, {}});
        const QString linked = QStringLiteral("see ") + sample + QStringLiteral(" end");
        cases.push_back({c + QStringLiteral(" in a link's text"), linked,
                         {plainSpan(4), markedSpan(sample.size(), 0, false, site + QStringLiteral("a")), plainSpan(4)},
                         site + QStringLiteral("a")});
        const QString address = site + c + QStringLiteral("bar") + c;
        cases.push_back({c + QStringLiteral(" in a link's address"), QStringLiteral("open page"),
                         {plainSpan(5), markedSpan(4, 0, false, address)}, address});
    }
    // As notes hold them.
    const QString stars = QStringLiteral("*like this*, **this**, ~~this~~");
    cases.push_back({QStringLiteral("marks written as text"), stars, {plainSpan(stars.size())}, {}});
    for (const QString &text : {QStringLiteral("[PDF] report"), QStringLiteral("snake_case *star* [x]")})
        cases.push_back({QStringLiteral("a link's text with brackets"), text,
                         {markedSpan(text.size(), kItalic, false, QStringLiteral("https://example.org/r.pdf"))},
                         QStringLiteral("https://example.org/r.pdf")});
    cases.push_back({QStringLiteral("an encyclopedia address"), QStringLiteral("Foo bar"),
                     {markedSpan(7, kBold, false, QStringLiteral("https://example.org/wiki/Foo_(bar)"))},
                     QStringLiteral("https://example.org/wiki/Foo_(bar)")});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const std::optional<AppleNotesProto::NoteBody> body = AppleNotesProto::decodeNoteBody(test::notes::noteBody(c.text, c.runs));
        ASSERT_TRUE(body);
        const QString imported = AppleNotesMarkdown::notesToMarkdown(body->text, body->runs);
        const MDAttributedString read = MarkdownDocument::markdownToAttributed(imported);
        const Shown shown = shownText(read);
        EXPECT_EQ(shown.text, c.text) << imported.toStdString();
        if (c.address.isEmpty()) {
            EXPECT_TRUE(shown.links.isEmpty()) << imported.toStdString();
        } else {
            ASSERT_EQ(shown.links.size(), 1) << imported.toStdString();
            EXPECT_EQ(opened(shown.links.first()), opened(c.address)) << imported.toStdString();
        }
        EXPECT_EQ(MarkdownDocument::attributedToMarkdown(read), imported);
    }
    // The address the issue was found with opens whole, parentheses and all.
    EXPECT_EQ(opened(QStringLiteral("https://example.org/wiki/Foo_%28bar%29")),
              QStringLiteral("https://example.org/wiki/Foo_(bar)"));
}

// A note's end is trimmed after its lines are written: a last line "---------\r" is escaped as
// the line it becomes and reads as text. A heading of white space alone is an empty line, not
// "# \" showing a lone backslash.
TEST(ImportedMarksRoundTrip, ATrimmedLastLineAndABlankHeadingReadAsTheNoteShowsThem)
{
    for (const QString &last : {QStringLiteral("---------\r"), QStringLiteral("-\r"), QStringLiteral("***\r")}) {
        const QString text = QStringLiteral("top\n") + last;
        const auto body = AppleNotesProto::decodeNoteBody(test::notes::noteBody(text, {plainSpan(text.size())}));
        ASSERT_TRUE(body);
        const QString imported = AppleNotesMarkdown::notesToMarkdown(body->text, body->runs);
        const Shown shown = shownText(MarkdownDocument::markdownToAttributed(imported));
        EXPECT_EQ(shown.text, QStringLiteral("top\n") + last.trimmed()) << imported.toStdString();
    }
    for (const QString &blank : {QStringLiteral(" "), QStringLiteral("\t \u00a0")}) {
        const QString text = QStringLiteral("top\n") + blank + QStringLiteral("\nend");
        const auto body = AppleNotesProto::decodeNoteBody(
            test::notes::noteBody(text, {plainSpan(4), RunSpec{.length = blank.size() + 1, .style = 0}, plainSpan(3)}));
        ASSERT_TRUE(body);
        const QString imported = AppleNotesMarkdown::notesToMarkdown(body->text, body->runs);
        EXPECT_FALSE(imported.contains(u'\\') || imported.contains(u'#')) << imported.toStdString();
        // An empty line between paragraphs is the importer's line separator.
        EXPECT_EQ(shownText(MarkdownDocument::markdownToAttributed(imported)).text, QStringLiteral("top\nend"))
            << imported.toStdString();
    }
}

// A line of a note that starts with white space shows it in the editor, and the editor's next
// save keeps it: one word typed at the end changes nothing else that shows.
TEST(ImportedMarksRoundTrip, LeadingWhiteSpaceOfALineShowsAndIsKept)
{
    const QString text = QStringLiteral("Title\n   three spaces\n\tand a tab\n  **stars** and spaces");
    const auto body = AppleNotesProto::decodeNoteBody(test::notes::noteBody(text, {plainSpan(text.size())}));
    ASSERT_TRUE(body);
    const QString imported = AppleNotesMarkdown::notesToMarkdown(body->text, body->runs);
    EXPECT_EQ(shownText(MarkdownDocument::markdownToAttributed(imported)).text, text) << imported.toStdString();
    const auto fault = fuzz::checkOneTypedWord(imported);
    EXPECT_FALSE(fault) << fault.value_or(QString()).toStdString();
}

} // namespace
} // namespace quillary
