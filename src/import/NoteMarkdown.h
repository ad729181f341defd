#pragma once

#include "import/NoteBodyReader.h"

#include <QString>

namespace quillary::AppleNotesMarkdown {

// An Apple note's text and attribute runs as Markdown in our dialect, line by line: the block
// form from the style of a line's first span, inline marks from each span, attachments as
// bracketed placeholders. Text is never escaped. The result never begins with white space and
// ends with exactly one line feed. Pure: any thread.
[[nodiscard]] QString notesToMarkdown(const QString &text, const QVector<AppleNotesProto::AttributeRun> &runs);

// The placeholder an attachment of this type identifier stands as (may be empty).
[[nodiscard]] QString attachmentPlaceholder(const QString &typeUti);

} // namespace quillary::AppleNotesMarkdown
