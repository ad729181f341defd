#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <map>
#include <vector>

class QAbstractScrollArea;
class QLabel;

namespace quillary {

// A long plain text shown read-only on a page that scrolls, as a column of word-wrapped pieces
// (whole lines each) whose text the mouse selects. Laying a megabyte out holds the window for
// seconds, so only the pieces near the shown part of the page are made and laid out, as it
// scrolls; the others take a height estimated from their length, which batches run between the
// window's other work then measure exactly, from the top, at the present width. Where a piece
// above the shown part changes height, the page scrolls by as much: what is shown stays put.
// A line too long for one piece is cut between words into several, each starting a new line.
class TrashedPlainTextView : public QWidget {
    Q_OBJECT
public:
    // pieces: runs of whole lines of the text (joined by line breaks they give it back). The
    // page scrolls in scroller, which holds this view.
    TrashedPlainTextView(const QList<QString> &pieces, const QFont &font, const QColor &color, QAbstractScrollArea *scroller,
                         QWidget *parent = nullptr);

    // The pieces shown one below the other.
    const QList<QString> &pieces() const { return m_pieces; }
    // The text the pieces show.
    QString text() const;
    // The pieces made now (near the shown part), by their index.
    const std::map<int, QLabel *> &shownPieces() const { return m_shown; }
    // Every piece has its exact height at the present width.
    bool measured() const { return m_width >= 0 && m_exactCount == int(m_heights.size()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLabel *makePiece(int index, QWidget *parent) const;
    int estimatedHeight(int index, int width) const;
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

    QList<QString> m_pieces;
    // Whether each piece starts a line of the text (else it goes on with the line before).
    std::vector<char> m_startsLine;
    // The length of each line of each piece, for estimates.
    std::vector<std::vector<int>> m_lineLengths;
    QFont m_font;
    QColor m_color;
    QPointer<QAbstractScrollArea> m_scroller;
    QLabel *m_measurer = nullptr;
    double m_advance = 0;
    int m_lineHeight = 0;
    int m_width = -1;
    std::vector<int> m_heights;
    std::vector<char> m_exact;
    int m_exactCount = 0;
    // The batches measure from here on.
    int m_measureFrom = 0;
    // m_offsets[i] = top of piece i; the last entry is the total height.
    std::vector<int> m_offsets;
    std::map<int, QLabel *> m_shown;
    QTimer m_batches;
    bool m_shownQueued = false;
    // The piece at the top of the shown part and how far into it that top lies; -1 while the
    // text's start is in view (nothing above it moves).
    int m_anchorPiece = -1;
    int m_anchorOffset = 0;
    bool m_adjusting = false;
};

} // namespace quillary
