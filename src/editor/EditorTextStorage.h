#pragma once

#include "markdown/MDAttributedString.h"
#include "markdown/MDBlockType.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QTextBlock;
class QTextDocument;
class QTextFrameFormat;

namespace quillary {

// The editor text as the note model sees it, over the QTextDocument the text view shows: one
// paragraph per block, the "\n" between two paragraphs being the block separator with the
// attributes the bridge keeps in the block format. Offsets are those of QTextDocument, which
// count each separator as one character, so they equal offsets into the editor text.
//
// Edits follow the attributed-text rules the conversions assume: a removed separator takes the
// attributes of the last separator of the removed range with it into the joined paragraph, an
// inserted "\n" ends the paragraph before it with its own attributes, and every paragraph's
// block format follows the paragraph style of its first character (of its "\n" when empty).
class EditorTextStorage {
public:
    explicit EditorTextStorage(QTextDocument *document);

    [[nodiscard]] QTextDocument *document() const { return m_document; }
    [[nodiscard]] qsizetype length() const;
    // The character at pos, "\n" for a paragraph end; a null character outside the text.
    [[nodiscard]] QChar characterAt(qsizetype pos) const;
    [[nodiscard]] QString text(qsizetype start, qsizetype length) const;
    [[nodiscard]] MDAttributes attributesAt(qsizetype pos) const;

    // The whole text, kept beside the document as edits are made, so reading it costs nothing.
    [[nodiscard]] const MDAttributedString &text() const;
    [[nodiscard]] MDAttributedString read() const { return text(); }
    [[nodiscard]] MDAttributedString read(qsizetype start, qsizetype length) const;
    // Replaces the whole text; layout is done once.
    void load(const MDAttributedString &text);

    void replace(qsizetype start, qsizetype length, const MDAttributedString &with);
    // The view's column and insets; the text is not changed.
    void setRootFrameFormat(const QTextFrameFormat &format);
    // Changes the attributes of every character of the range, paragraph ends included.
    void modifyAttributes(qsizetype start, qsizetype length, const std::function<void(MDAttributes &)> &change);

    // The line holding pos: from after the previous "\n" up to and including the next one.
    [[nodiscard]] std::pair<qsizetype, qsizetype> lineRange(qsizetype pos) const;
    // The block type of the line's first character ("\n" of an empty line), body when none.
    [[nodiscard]] MDBlockType lineBlockType(qsizetype lineStart) const;

    // Paragraphs whose format this storage rewrote since the counter was last reset: what an
    // edit and the upkeep after it cost, whatever the length of the note.
    [[nodiscard]] int blocksTouched() const { return m_blocksTouched; }
    void resetBlocksTouched() { m_blocksTouched = 0; }

private:
    // Reads a range from the document itself.
    [[nodiscard]] MDAttributedString readDocument(qsizetype start, qsizetype length) const;
    // Brings the kept text up to date after [start, start + removed) became added characters.
    void mirror(qsizetype start, qsizetype removed, qsizetype added);
    void syncBlockFormat(const QTextBlock &block);
    void syncBlocks(qsizetype from, qsizetype to);
    void followDirectionOf(QStringView added);

    QTextDocument *m_document;
    int m_blocksTouched = 0;
    mutable MDAttributedString m_text;
    // A change made behind this storage's back (the stock text view) makes the kept text stale.
    mutable bool m_textStale = true;
    int m_ownChanges = 0;
    // No paragraph holds a right-to-left letter; unknown before the first load.
    std::optional<bool> m_leftToRight;
};

} // namespace quillary
