#pragma once

#include "markdown/MDBlockType.h"

#include <QStringView>

#include <optional>

// How the note dialect classifies one trimmed line, shared by the reader and by the writer,
// which checks that a line it writes reads back as the block it came from.
namespace quillary::MarkdownDocument {

enum class LineKind {
    fence,          // starts with three backquotes
    bang,           // starts with "![": an image when it parses, else a raw line
    divider,
    pipe,           // starts with "|"
    angle,          // starts with "<"
    h3,
    h2,
    h1,
    emptyTodo,
    emptyTodoDone,
    emptyBullet,
    emptyNumbered,
    todoDone,
    todo,
    bullet,
    quote,
    numbered,
    body,
};

struct LineForm {
    LineKind kind = LineKind::body;
    // Where the block text starts in the trimmed line.
    qsizetype textStart = 0;
};

// The first test of the dialect's order that holds for a trimmed, non-empty line. The sizing
// comment of a table needs the next line and is checked by the reader before this.
[[nodiscard]] LineForm classifyLine(QStringView trimmed);
// Whether a body line that starts with backslashes needs one of them as a line escape: the
// text after all of its leading backslashes would read as block syntax. The writer adds one
// backslash to such a line and the reader takes exactly one away, so that any body text,
// backslashes in front included, reads back as itself.
[[nodiscard]] bool isEscapedBlockSyntax(QStringView trimmed);
// The text without the white space at its end, line ends ("\r") included.
[[nodiscard]] QStringView withoutTrailingSpace(QStringView text);
// The block type a line of that kind becomes (bang reads as image).
[[nodiscard]] MDBlockType blockTypeOfKind(LineKind kind, QStringView trimmed);
// The length of the leading run of backquotes.
[[nodiscard]] qsizetype backtickRun(QStringView text);
// A decimal integer made of ASCII digits only; none for other digits or an overflow.
[[nodiscard]] std::optional<qint64> decimalInteger(QStringView digits);

} // namespace quillary::MarkdownDocument
