#pragma once

#include "markdown/MarkdownDocument.h"

#include <QRegularExpressionMatch>
#include <QString>
#include <QStringView>

#include <array>
#include <utility>
#include <vector>

// Pieces of the inline syntax shared by the reader and the writer of the note dialect.
namespace quillary::MarkdownDocument {

// Space or tab: the white space the writer moves out of marks and trims from lines.
[[nodiscard]] bool isSpaceOrTab(QChar c);
[[nodiscard]] QStringView trimSpacesAndTabs(QStringView text);

// The characters a backslash escapes: backslash, "*", "_", "~", "+", "=", "`", "[" and "]".
[[nodiscard]] bool isInlineEscapable(QChar c);
// No unpaired surrogate: the reader's patterns skip their own check of such text.
[[nodiscard]] bool isValidUtf16(QStringView text);
// Every escape replaced by the character it escapes.
[[nodiscard]] QString unescapeInline(QStringView text);
// The text of an inline code match (before unescaping).
[[nodiscard]] QString codeSpanText(const QRegularExpressionMatch &match);
// The same from the pattern's two forms: the text of a one-backquote span, or of a longer one.
[[nodiscard]] QString codeSpanText(QStringView single, QStringView longer);

// Where one inline form was found in the text searched: its range and those of its groups as
// (start, length), group 0 the whole match; a group that takes no part is empty.
struct InlineMatch {
    qsizetype start = -1; // -1: none found
    qsizetype end = -1;
    std::array<std::pair<qsizetype, qsizetype>, 4> groups{};

    [[nodiscard]] bool found() const { return start >= 0; }
};
// The first escape of text, a backslash before an escapable character (group 1).
[[nodiscard]] InlineMatch findInlineEscape(QStringView text);
// The first code span of text, as the reader takes it: one backquote around text that holds
// none (group 1), or a run of two or more that is not part of a longer one (group 2) around
// text (group 3) up to the next run of the same length. Neither crosses a line end; nothing
// before text's start is seen. anchored: only a span that starts at text's start.
[[nodiscard]] InlineMatch findCodeSpan(QStringView text, bool anchored = false);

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

// One run of equal marks of a line, its text a view into the editor text (or into the joined
// texts kept beside the runs).
struct LineRun {
    Marks marks;
    QStringView text;
};
// Space a writer reuses from line to line.
struct InlineScratch {
    std::vector<LineRun> runs;
    std::vector<QString> joined;
    // The run of the text last looked up, where the next lookup starts (see runIndexAt).
    qsizetype runHint = 0;
};
// markRuns without copies: runs is refilled; runs of equal marks on both sides of a skipped
// prefix are joined into joined, which must outlive the use of runs.
void collectLineRuns(const MDAttributedString &text, qsizetype start, qsizetype length, MDBlockType type,
                     std::vector<LineRun> &runs, std::vector<QString> &joined, qsizetype *runHint = nullptr);

// The ordinary writing of runs, and whether it reads back as them by construction, so that the
// read-back parse can be left out.
struct WrittenInline {
    QString markdown;
    bool readsBackByConstruction = false;
};
[[nodiscard]] WrittenInline writeLineRuns(const std::vector<LineRun> &runs, MDBlockType type);
// How many characters the writer writes for a link's target.
[[nodiscard]] qsizetype writtenLinkTargetLength(QStringView url);
// Whether written inline Markdown reads back (through applyInlineMarks) as the runs.
[[nodiscard]] bool readsBackTheSame(const QString &written, const std::vector<LineRun> &runs, MDBlockType type);

// How the delimiters of a run with several marks nest: the editor's order (bold innermost, then
// italic, strikethrough, underline, highlight), or with the strikethrough innermost, as notes
// imported from Apple Notes are written ("***~~x~~***").
enum class MarkOrder { editor, struckInnermost };

// Appends the inline Markdown of runs: the ordinary writing when it reads back as the runs,
// strict escaping otherwise.
void appendInlineBody(QString &out, const std::vector<LineRun> &runs, MDBlockType type,
                      MarkOrder order = MarkOrder::editor);
// The inline Markdown of [start, start + length) without a block marker.
[[nodiscard]] QString writeInlineBody(const MDAttributedString &text, qsizetype start, qsizetype length,
                                      MDBlockType type);
// After a text block's line was written into out (its marker from lineStart, its inline text
// from bodyStart): when the line would read back as another block, the backslash that keeps
// it of its type is put in front of its text.
void keepBlockType(QString &out, qsizetype lineStart, qsizetype bodyStart, MDBlockType type);
// inlineRunsToMarkdown appended to out.
void appendLineMarkdown(QString &out, const MDAttributedString &text, qsizetype lineStart, qsizetype contentLength,
                        MDBlockType type, int number, int indent, InlineScratch &scratch);

} // namespace quillary::MarkdownDocument
