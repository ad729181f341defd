#pragma once

#include "markdown/MDAttributedString.h"
#include "markdown/MDBlockType.h"

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace quillary {

// The note dialect and its editor text model: the two conversions (Markdown to editor text
// and back), the inline marks, the styling helpers every editor piece styles text with, and
// the block command planner. Everything here is a pure function of its arguments, keeps no
// state and may run on any thread; the shared patterns and colours are built once.
namespace MarkdownDocument {

// ---- Text helpers -------------------------------------------------------------------------

// The whitespace set of the dialect: tab and the Unicode space separators (U+00A0 among
// them); line breaks and carriage returns are not whitespace.
[[nodiscard]] bool isLineSpace(QChar c);
[[nodiscard]] QStringView trimmedLine(QStringView line);
// The platform line range containing pos: the line with its terminator ("\n", "\r", "\r\n",
// U+0085, U+2028 or U+2029). Returns (start, length).
[[nodiscard]] std::pair<qsizetype, qsizetype> lineRange(QStringView text, qsizetype pos);
// The longest prefix of Unicode numeric characters; empty when there is none.
[[nodiscard]] QStringView leadingDigits(QStringView text);
// The leading run of spaces (1) and tabs (2) of a raw line, halved, at most 3.
[[nodiscard]] int listDepth(QStringView rawLine);

// ---- Styling (colours, fonts, paragraph styles, attributes) -------------------------------

[[nodiscard]] QColor inkColor();
[[nodiscard]] QColor mutedColor();
[[nodiscard]] QColor codeBackgroundColor();
[[nodiscard]] QColor linkColor();
[[nodiscard]] QColor highlightBackgroundColor();
[[nodiscard]] QColor highlightTextColor();
[[nodiscard]] QColor dividerColor();

[[nodiscard]] MDFont blockFont(MDBlockType type);
[[nodiscard]] MDFont boldFont(const MDFont &font);
[[nodiscard]] MDFont italicFont(const MDFont &font);
// Trait 1 is italic and 2 is bold; none when the face cannot be had.
[[nodiscard]] std::optional<MDFont> fontWithTrait(int trait, bool on, const MDFont &font);

[[nodiscard]] MDParagraphStyle paragraphStyle(MDBlockType type, int indent);
[[nodiscard]] MDParagraphStyle codeLineParagraphStyle(bool first, bool last);
[[nodiscard]] MDAttributes blockAttributes(MDBlockType type, int indent);
[[nodiscard]] std::optional<QString> prefixText(MDBlockType type, int number);
[[nodiscard]] std::optional<MDAttributedString> prefixString(MDBlockType type, int number, int indent);
[[nodiscard]] MDAttributes attachmentBlockAttributes(const QString &markdown, MDBlockType type);
[[nodiscard]] MDAttributes imageBlockAttributes(const QString &markdown);

// ---- Markdown to editor text --------------------------------------------------------------

struct ImageLine {
    QString url;
    std::optional<double> widthHint;
};

[[nodiscard]] MDAttributedString markdownToAttributed(QStringView markdown);
// None when the text holds no line feed (the caller inserts it as typed text).
[[nodiscard]] std::optional<MDAttributedString> markdownFragment(QStringView text, bool atParagraphStart,
                                                                bool atParagraphEnd);
[[nodiscard]] std::optional<ImageLine> parseImageLine(QStringView trimmedLine);
// The position just after "N. " of a numbered line, or none.
[[nodiscard]] std::optional<qsizetype> numberedMarkerEnd(QStringView trimmedLine);

// ---- Inline marks -------------------------------------------------------------------------

// The marks of one run of text. Equal when all flags and the links are equal.
struct Marks {
    bool code = false;
    bool bold = false;
    bool italic = false;
    bool struck = false;
    bool underlined = false;
    bool highlighted = false;
    std::optional<QString> link;

    bool operator==(const Marks &other) const = default;
};

// One block's text as styled content, the base attributes being those of the block type at
// indent 0. Raw and code text is taken verbatim.
[[nodiscard]] MDAttributedString applyInlineMarks(QStringView text, MDBlockType type);
// Sets the font of one run of a table cell's text to 13 px, bold when asked.
void tableCellFont(MDAttributedString &text, qsizetype start, qsizetype length, bool bold);

// ---- Editor text to Markdown --------------------------------------------------------------

[[nodiscard]] QString attributedToMarkdown(const MDAttributedString &text);
[[nodiscard]] QString inlineRunsToMarkdown(const MDAttributedString &text, qsizetype lineStart,
                                           qsizetype contentLength, MDBlockType type, int number, int indent);
[[nodiscard]] QString escapeMarkerPairs(const QString &text);
// A link's address as the writer writes it as a target: what a Markdown target cannot carry
// (parentheses, white space) and what an address may not hold as it is ("\\", "<", ">", "|",
// "{", "}", "^", "`", '"', a "%" that starts no escape) percent-encoded, the rest unchanged.
[[nodiscard]] QString writeLinkTarget(QStringView url);

// ---- Table cells --------------------------------------------------------------------------

// A raw table cell as styled text for editing: "<br>" becomes a line break and "\|" a pipe;
// the marks are read as in body text.
[[nodiscard]] MDAttributedString tableCellToAttributed(QStringView rawCell);
// Styled cell text back to a raw cell: lines joined with "<br>", pipes escaped once. When the
// text reads the same as previousRaw, previousRaw comes back unchanged, byte for byte.
[[nodiscard]] QString tableCellMarkdown(const MDAttributedString &cellText, const QString &previousRaw = {});

// ---- Block commands -----------------------------------------------------------------------

struct BlockCommandStep {
    qsizetype lineStart = 0;
    qsizetype lineLength = 0;
    int lineIndex = 0;
    MDBlockType target = MDBlockType::body;
    int indent = 0;

    bool operator==(const BlockCommandStep &other) const = default;
};

[[nodiscard]] std::vector<BlockCommandStep> blockCommandSteps(const MDAttributedString &text,
                                                              qsizetype selectionStart,
                                                              qsizetype selectionLength, MDBlockType target);
[[nodiscard]] std::vector<MDBlockType> blockTargets(MDBlockType target, const std::vector<MDBlockType> &current);
[[nodiscard]] std::vector<int> renumberStartLines(const std::vector<BlockCommandStep> &steps);
[[nodiscard]] qsizetype markerPrefixLength(qsizetype lineStart, const MDAttributedString &text);
// (line index, column from the end of the marker prefix).
[[nodiscard]] std::pair<int, qsizetype> caretAnchor(qsizetype offset, const MDAttributedString &text);
[[nodiscard]] std::optional<qsizetype> lineStartOffset(int lineIndex, QStringView text);
[[nodiscard]] qsizetype caretLocation(int lineIndex, qsizetype column, const MDAttributedString &text);

} // namespace MarkdownDocument

} // namespace quillary
