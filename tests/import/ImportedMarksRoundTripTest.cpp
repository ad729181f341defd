// An imported note reads in the editor as one typed there: the Markdown the importer makes of a
// body's runs loads into the editor's document and the editor writes it back unchanged, and
// the text on the page holds none of the marks' delimiters nor a link's brackets and target.

#include "NotesFixture.h"

#include "import/NoteBodyReader.h"
#include "import/NoteMarkdown.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"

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

} // namespace
} // namespace quillary
