#pragma once

#include "import/NoteBodyReader.h"

#include <QString>

#include <optional>

namespace quillary::AppleNotesMarkdown {

// An Apple note's text and attribute runs as Markdown in our dialect, line by line: the block
// form from the style of a line's first span, inline marks from each span, attachments as
// bracketed placeholders. Text and links are written as the editor writes them (its escaping,
// its link targets), so that the note reads in the editor as the same characters and opens the
// same addresses. The result never begins with white space and ends with exactly one line
// feed. Pure: any thread.
[[nodiscard]] QString notesToMarkdown(const QString &text, const QVector<AppleNotesProto::AttributeRun> &runs);
// The same, given up as soon as the Markdown would grow past `limit` UTF-16 code units: a few
// hundred bytes of runs (deep indents, a long link over many lines) can ask for gigabytes.
[[nodiscard]] std::optional<QString> notesToMarkdown(const QString &text,
                                                     const QVector<AppleNotesProto::AttributeRun> &runs,
                                                     qsizetype limit);

// The most Markdown a note may become: far above any real note, far below what a hostile
// body could ask for.
inline constexpr qsizetype kMaximumMarkdownLength = 16 * 1024 * 1024;

// The placeholder an attachment of this type identifier stands as (may be empty).
[[nodiscard]] QString attachmentPlaceholder(const QString &typeUti);

} // namespace quillary::AppleNotesMarkdown
