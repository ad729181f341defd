#pragma once

#include "api/TranscriptBlock.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace quillary {

// Longest paragraph of the editable transcript, in UTF-16 units.
inline constexpr int kTranscriptParagraphLimit = 1800;

// "m:ss" below an hour, "h:mm:ss" from an hour on; negative or non-finite starts read 0:00.
QString transcriptTimestamp(double seconds);

// The heading of a block as the view and the copy text show it (not in capitals).
QString transcriptBlockHeading(const TranscriptBlock &block);

// The form in which the transcript is edited: speaker turns merged, long turns split into
// paragraphs marked ", continued". Without speakers the plain transcript is returned.
QString transcriptPlainText(const QString &transcript, const std::optional<QList<TranscriptBlock>> &blocks);

// The form placed on the clipboard: one entry per block, unmerged.
QString transcriptCopyText(const QString &transcript, const std::optional<QList<TranscriptBlock>> &blocks);

// Splits a text into paragraphs of at most kTranscriptParagraphLimit units, preferring sentence
// ends, then spaces. Every non-white-space character of the input appears in the result, in
// order, and cuts fall only on grapheme boundaries, so edited text saved back is never damaged.
QList<QString> transcriptParagraphs(const QString &text);

// Cuts a plain text (one without speaker turns) into pieces of whole lines, for a view that
// shows them one under another as the text's own lines: each cut is at one of the text's line
// breaks, which the pieces leave out, so the pieces joined with line breaks give the text back
// (without the white space at its two ends). Pieces hold up to kTranscriptParagraphLimit units;
// only a single line longer than that is cut inside, at sentence ends, then spaces, as
// transcriptParagraphs does.
QList<QString> transcriptLineRuns(const QString &text);

// The shared sentence pattern; built once.
const QRegularExpression &transcriptSentencePattern();

} // namespace quillary
