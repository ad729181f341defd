#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QTextBlock>

#include <vector>

namespace quillary {

// The editor's document layout. A note is paragraphs one under another in the document's root
// frame (attachments are inline objects; no child frames, floats, lists or text tables), and
// this layout knows only that shape, which lets an edit cost what it touches: each
// paragraph's top and height are kept in a table, an edit lays out the edited paragraphs
// again and, only when their height changed, moves the ones below by the difference. (The
// stock layout walks every later paragraph after each keystroke.) It places paragraphs as the
// stock layout does: the frame's margins, each paragraph's margins with the larger of two
// facing margins between them, first-line indents, line spacing, tabs and wrapping.
//
// A long text is laid out from the top as it is needed (painting, hit tests, a paragraph's
// box) and the rest in short slices while the event loop is idle; until then the document's
// size is that of the part laid out, growing as the slices go (as with the stock layout); laid out
// again for a new width, it keeps at least its earlier height until the new layout is complete.
class EditorDocumentLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit EditorDocumentLayout(QTextDocument *document);
    ~EditorDocumentLayout() override;

    void draw(QPainter *painter, const PaintContext &context) override;
    [[nodiscard]] int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    [[nodiscard]] int pageCount() const override;
    // The size of the part laid out so far (all of it once the layout is complete).
    [[nodiscard]] QSizeF documentSize() const override;
    // The root frame's box: lays out the whole text first.
    [[nodiscard]] QRectF frameBoundingRect(QTextFrame *frame) const override;
    // Lays out the text down to the block first.
    [[nodiscard]] QRectF blockBoundingRect(const QTextBlock &block) const override;

    // The block whose box (with the space above it) holds y, laying out as far as needed: the
    // first block above the text, the last below it.
    [[nodiscard]] QTextBlock blockAt(qreal y) const;
    [[nodiscard]] int laidOutBlocks() const { return m_laidOut; }
    [[nodiscard]] bool isComplete() const;
    // Lays out whatever is left now.
    void finish() const;
    // How many paragraphs were laid out since the last reset (benchmarks show edits' upkeep).
    [[nodiscard]] qint64 blocksLaidOut() const { return m_blocksLaidOut; }
    void resetBlocksLaidOut() { m_blocksLaidOut = 0; }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent *event) override;

private:
    struct Row {
        qreal top = 0;          // where the block's layout sits
        qreal height = 0;       // what its lines take, down to where the next margin starts
        qreal topMargin = 0;
        qreal bottomMargin = 0;
        qreal rightExtent = 0;  // the widest line's right edge, margins included
    };
    struct Frame {
        qreal left = 0;
        qreal width = 0;
        qreal top = 0;
        qreal bottom = 0;
        qreal horizontalMargins = 0;
        qreal pageWidth = 0;
        bool operator==(const Frame &) const = default;
    };

    [[nodiscard]] Frame frameGeometry() const;
    // Lays out again from block `first` on: what covers `steps` characters now, the rest
    // as it is needed. `grown`: how many blocks the change added to the document.
    void restartFrom(int first, int steps, int grown) const;
    void layoutBlock(const QTextBlock &block, int number) const;
    [[nodiscard]] qreal topOf(int number, qreal topMargin) const;
    void ensureBlocks(int count) const;
    void ensureHeight(qreal y) const;
    [[nodiscard]] qreal contentBottom() const;
    [[nodiscard]] QSizeF currentSize() const;
    void scheduleIdleLayout() const;
    void reportSize();
    [[nodiscard]] int rowAt(qreal y) const;
    void drawBlock(QPainter *painter, const PaintContext &context, const QTextBlock &block,
                   const QRectF &textClip) const;

    mutable std::vector<Row> m_rows;  // one per block of the document, valid below m_laidOut
    mutable int m_laidOut = 0;  // blocks below it hold no lines
    mutable bool m_everLaidOut = false;
    mutable Frame m_frame;
    mutable QSizeF m_reportedSize;
    mutable QBasicTimer m_idle;
    mutable bool m_sizePending = false;
    mutable qint64 m_blocksLaidOut = 0;
    mutable qreal m_widest = 0;
    mutable bool m_widestValid = false;
    // While the text is laid out again for a new width, the height it had before: a size
    // that dropped to the part laid out again would take away the scroll bar whose coming
    // changed the width, the width would change back and the layout start again, for ever.
    mutable qreal m_heightBefore = 0;
};

} // namespace quillary
