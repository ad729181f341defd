#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <vector>

class QAbstractScrollArea;

namespace quillary {

// A long read-only column of pieces (lines of a text, blocks of a note) on a page that scrolls.
// Laying a megabyte out holds the window for seconds, so only the pieces near the shown part of
// the page are made and laid out, as it scrolls; the others take a height estimated from their
// length, which batches run between the window's other work then measure exactly, from the top,
// at the present width. Where a piece above the shown part changes height, the page scrolls by
// as much: what is shown stays put. Subclasses make, estimate and measure the pieces.
class ScrolledPieceColumn : public QWidget {
    Q_OBJECT
public:
    // The page scrolls in scroller, which holds this view.
    explicit ScrolledPieceColumn(QAbstractScrollArea *scroller, QWidget *parent = nullptr);

    [[nodiscard]] int pieceCount() const { return int(m_heights.size()); }
    // The pieces made now (near the shown part), by their index.
    [[nodiscard]] const std::map<int, QWidget *> &madePieces() const { return m_shown; }
    // Every piece has its exact height at the present width.
    [[nodiscard]] bool measured() const { return m_width >= 0 && m_exactCount == pieceCount(); }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    // Takes count pieces, spacing apart, at their estimates; called once by the subclass.
    void setPieces(int count, int spacing);
    // The space below a piece that is not the last.
    [[nodiscard]] virtual int gapAfter(int index) const;
    // A piece's view, a child of this one.
    virtual QWidget *makePiece(int index) = 0;
    // A piece's height from its length; width is -1 before the view has one.
    [[nodiscard]] virtual int estimatedHeight(int index, int width) const = 0;
    // The exact height of a piece not made.
    virtual int measureHeight(int index, int width) = 0;
    // The height of a made piece.
    [[nodiscard]] virtual int madeHeight(QWidget *piece, int width) const { return piece->heightForWidth(width); }
    // Puts a made piece at its place.
    virtual void placePiece(QWidget *piece, const QRect &place) { piece->setGeometry(place); }
    // A made piece far from the shown part is let go of.
    virtual void dropPiece(int index, QWidget *piece);
    // Every piece is measured at the present width.
    virtual void measuringDone() {}
    // A made piece's height may have changed (an image came in): it is asked again.
    void pieceChanged(int index);

    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Estimates every piece at the present width and starts the batches that measure them.
    void remeasure();
    // Makes and places the pieces near the shown part, drops those far from it.
    void placeShown();
    void scheduleShown();
    void measureBatch();
    // True when the height changed.
    bool setHeight(int index, int height);
    void takeOffsets();
    int pieceAt(int y) const;
    // The part of this view the scroller shows (in its coordinates; empty when none).
    QRect shownRect() const;
    // The text at the top of the shown part, kept as the user left it.
    void noteAnchor();
    void keepAnchor();

    QPointer<QAbstractScrollArea> m_scroller;
    // The estimated height of the whole column at the widths the page's layouts asked about
    // (they ask often, at widths with and without a scroll bar).
    mutable std::map<int, int> m_estimatedTotals;
    int m_spacing = 0;
    int m_width = -1;
    std::vector<int> m_heights;
    std::vector<char> m_exact;
    int m_exactCount = 0;
    // The batches measure from here on.
    int m_measureFrom = 0;
    // m_offsets[i] = top of piece i; the last entry is the total height.
    std::vector<int> m_offsets;
    std::map<int, QWidget *> m_shown;
    QTimer m_batches;
    bool m_shownQueued = false;
    // The piece at the top of the shown part and how far into it that top lies; -1 while the
    // column's start is in view (nothing above it moves).
    int m_anchorPiece = -1;
    int m_anchorOffset = 0;
    bool m_adjusting = false;
};

} // namespace quillary
