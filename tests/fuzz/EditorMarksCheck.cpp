// The editor's side of the note dialect: a line of pieces with the marks the editor's commands
// give text, written and read back, holds every character and mark; and a note given as
// Markdown, with one word typed at its end, shows after a save what it showed before with the
// word.

#include "FuzzChecks.h"

#include "tests/markdown/fuzz/EditorMarks.h"

namespace quillary::fuzz {

namespace {

// Pieces from the bytes: the input is cut at every zero byte; a piece's first byte holds its
// marks (bold, italic, strikethrough, underline, highlight, code, a link), its second the link
// among the sample addresses, and the rest is its text in UTF-8.
std::vector<EditorPiece> piecesOf(const QByteArray &bytes, MDBlockType &type)
{
    std::vector<EditorPiece> pieces;
    static const MDBlockType types[] = {MDBlockType::body, MDBlockType::bullet, MDBlockType::numbered, MDBlockType::todo};
    type = bytes.isEmpty() ? MDBlockType::body : types[uchar(bytes.front()) % 4];
    for (const QByteArray &chunk : bytes.mid(1).split('\0')) {
        if (chunk.size() < 3) {
            continue;
        }
        const uchar bits = uchar(chunk[0]);
        EditorPiece piece;
        piece.marks.bold = bits & 1;
        piece.marks.italic = bits & 2;
        piece.marks.struck = bits & 4;
        piece.marks.underlined = bits & 8;
        piece.marks.highlighted = bits & 16;
        piece.marks.code = bits & 32;
        if (bits & 64) {
            piece.marks.link = editorLinks()[uchar(chunk[1]) % editorLinks().size()];
            piece.marks.underlined = false;
        }
        // One line: a line feed would start another paragraph.
        piece.text = QString::fromUtf8(chunk.mid(2)).remove(u'\n');
        if (!piece.text.isEmpty()) {
            pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

} // namespace

std::optional<QString> checkEditorMarks(const QByteArray &bytes)
{
    MDBlockType type = MDBlockType::body;
    const std::vector<EditorPiece> pieces = piecesOf(bytes, type);
    if (!pieces.empty()) {
        if (auto fault = checkEditorLine(pieces, type)) {
            return fault;
        }
    }
    return checkOneTypedWord(QString::fromUtf8(bytes));
}

} // namespace quillary::fuzz
