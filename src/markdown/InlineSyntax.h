#pragma once

#include "markdown/MarkdownDocument.h"

#include <QRegularExpressionMatch>
#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

// Pieces of the inline syntax shared by the reader and the writer of the note dialect.
namespace quillary::MarkdownDocument {

// Space or tab: the white space the writer moves out of marks and trims from lines.
[[nodiscard]] bool isSpaceOrTab(QChar c);
[[nodiscard]] QStringView trimSpacesAndTabs(QStringView text);

// The characters a backslash escapes: backslash, "*", "_", "~", "+", "=", "`", "[" and "]".
[[nodiscard]] bool isInlineEscapable(QChar c);
// Every escape replaced by the character it escapes.
[[nodiscard]] QString unescapeInline(QStringView text);
// The text of an inline code match (before unescaping).
[[nodiscard]] QString codeSpanText(const QRegularExpressionMatch &match);

// blockAttributes(type, indent) as a shared value, built once per type and indent.
[[nodiscard]] MDAttributedString::SharedAttributes sharedBlockAttributes(MDBlockType type, int indent);
// applyInlineMarks with the block's real indent in the base attributes, appended to result.
[[nodiscard]] MDAttributedString applyInlineMarksAt(QStringView text, MDBlockType type, int indent);
void appendInlineMarks(MDAttributedString &result, QStringView text, MDBlockType type, int indent);
// Appends the generated prefix of a list paragraph (none for other types).
void appendPrefix(MDAttributedString &out, MDBlockType type, int number, int indent, std::optional<int> startNumber);

// The runs of equal marks of [start, start + length), the marker prefix left out, as the
// writer reads them for a line of the given type.
[[nodiscard]] std::vector<std::pair<Marks, QString>> markRuns(const MDAttributedString &text, qsizetype start,
                                                              qsizetype length, MDBlockType type);
// The inline Markdown of [start, start + length) without a block marker.
[[nodiscard]] QString writeInlineBody(const MDAttributedString &text, qsizetype start, qsizetype length,
                                      MDBlockType type);

} // namespace quillary::MarkdownDocument
