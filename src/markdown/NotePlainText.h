#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillary {

// A note's Markdown as the plain text the note shows, for the places that show a note as text
// (titles, tab labels, list rows, snippets). It is read by the note reader itself, so the
// text is what the editor shows: escapes taken, marks gone, and a line's block marker (heading
// hashes, bullet, number, quote, to-do box) gone only where the reader takes it for one.
// Pure functions; they may run on any thread.

// The note's paragraphs as plain text, white space runs collapsed to one space and trimmed;
// paragraphs left empty are left out (dividers, images, blank lines). A table gives its cells'
// text. With `enoughCharacters` (user-perceived characters) the reading stops once the
// paragraphs read so far hold that many, so a title or a snippet of a long note reads only its
// start; the paragraphs it gives are the same as the whole reading's first ones.
[[nodiscard]] QStringList notePlainLines(QStringView markdown, qsizetype enoughCharacters = -1);

// The first paragraph with text; nothing when there is none.
[[nodiscard]] std::optional<QString> notePlainTitle(QStringView markdown);

// A Markdown body as one line of plain text for previews: its paragraphs joined by one space.
// The body may be cut short anywhere (a snippet): a mark opened before the cut reads as a mark,
// its delimiters not shown.
[[nodiscard]] QString markdownPlainText(QStringView markdown);

// Plain text as Markdown that reads back as exactly that text: what a preview stores where
// Markdown is expected.
[[nodiscard]] QString plainTextAsMarkdown(const QString &text);

} // namespace quillary
