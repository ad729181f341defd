// Every place that shows a note as plain text reads it as the note shows it: the library row's
// title and excerpt (made here after an edit, or from the snippet the service sends), the main
// tab's label and a preview line. Escapes are taken, marks go, and a block marker goes only
// where the note reads one.

#include "app/model/LibraryListLogic.h"
#include "item/NoteCanvasModel.h"
#include "library/LibraryRowText.h"
#include "markdown/NotePlainText.h"
#include "support/TestSupport.h"

#include <QDateTime>

using namespace quillary;

TEST(NoteAsPlainText, TitlesLabelsAndPreviewsReadAsTheNoteShows)
{
    const struct {
        const char *markdown;
        const char *firstLine;
        const char *preview;
    } cases[] = {
        {"Stars \\*not italic\\* and \\[b\\] and a\\\\b", "Stars *not italic* and [b] and a\\b",
         "Stars *not italic* and [b] and a\\b"},
        {"Round trip \\*star\\* \\~x\\~ \\=\\=y\\=\\=\n\nsecond **bold** ~~struck~~ line",
         "Round trip *star* ~x~ ==y==", "Round trip *star* ~x~ ==y== second bold struck line"},
        {"# Heading with \\[x\\]\n- [x] done *it*\n3. third", "Heading with [x]", "Heading with [x] done it third"},
        {"\\# not a heading\n\\- not a bullet", "# not a heading", "# not a heading - not a bullet"},
        {"2024 budget review\n42", "2024 budget review", "2024 budget review 42"},
        {"42\nnext line", "42", "42 next line"},
        {"[a link](https://x.test/a) and `co*de*`", "a link and co*de*", "a link and co*de*"},
        {"> quoted *words*\n\n---\n![](pic.png)\nafter", "quoted words", "quoted words after"},
    };
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07Z"), Qt::ISODate);
    for (const auto &c : cases) {
        const QString markdown = QString::fromUtf8(c.markdown);
        const QString firstLine = QString::fromUtf8(c.firstLine);
        const QString preview = QString::fromUtf8(c.preview);
        SCOPED_TRACE(c.markdown);

        // The row as an edit here leaves it.
        const libraryList::NoteRowText text = libraryList::noteRowText(markdown);
        EXPECT_EQ(text.title, firstLine);
        LibraryItem row = libraryList::localNoteRow(QStringLiteral("n1"), std::nullopt, now);
        row.title = text.title;
        row.sourceSnippet = text.snippet;
        EXPECT_EQ(libraryRowExcerpt(row), preview);
        // The row as the service sends it: the snippet is the note's Markdown, cut.
        row.sourceSnippet = markdown.left(200);
        EXPECT_EQ(libraryRowExcerpt(row), preview);

        EXPECT_EQ(noteCanvasMainTabLabel(markdown), firstLine);
        EXPECT_EQ(markdownPlainText(markdown), preview);
    }
}

// A plain text item's text is not Markdown: its preview keeps every character.
TEST(NoteAsPlainText, APlainTextItemsPreviewKeepsItsCharacters)
{
    LibraryItem item;
    item.userItemId = QStringLiteral("t1");
    item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    item.title = QStringLiteral("Text");
    item.url = QStringLiteral("urn:manual:text");
    item.platform = QStringLiteral("manual");
    item.ingestSource = QStringLiteral("pasted_transcript");
    item.sourceSnippet = QStringLiteral("A short text with *stars*,\n# a hash, [brackets] and a \\ backslash");
    EXPECT_EQ(libraryRowExcerpt(item), QStringLiteral("A short text with *stars*, # a hash, [brackets] and a \\ backslash"));
}

// A snippet is the start of a body, cut anywhere: a mark opened before the cut reads as a mark,
// its delimiters not shown, and characters that open nothing stay.
TEST(NoteAsPlainText, ASnippetCutInsideAMarkReadsAsTheMark)
{
    const struct {
        const char *snippet;
        const char *preview;
    } cases[] = {
        {"Here is what your library says.\n\n- **Ep. 214: Sleep, Memory and Learning with Dr",
         "Here is what your library says. Ep. 214: Sleep, Memory and Learning with Dr"},
        {"plain ~~struck and *both", "plain struck and both"},
        {"mark ==high and ++under", "mark high and under"},
        {"a `code with *star", "a code with *star"},
        {"Stars \\*not italic\\* and \\*\\*", "Stars *not italic* and **"},
        {"2 ** 3 and a * b", "2 ** 3 and a * b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.snippet);
        LibraryItem row = libraryList::localNoteRow(QStringLiteral("n1"), std::nullopt, QDateTime::currentDateTimeUtc());
        row.sourceSnippet = QString::fromUtf8(c.snippet);
        EXPECT_EQ(libraryRowExcerpt(row), QString::fromUtf8(c.preview));
    }
}
