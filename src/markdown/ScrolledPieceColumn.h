#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QAbstractScrollArea;
class QMenu;

namespace quillary {

class SelectableText;

// A long read-only column of pieces (lines of a text, blocks of a note) on a page that scrolls.
// Laying a megabyte out holds the window for seconds, so only the pieces near the shown part of
// the page are made and laid out, as it scrolls, and only they take their exact heights; the
// others keep a height estimated from their length (a piece made once keeps its exact height
// until the width changes). Where a piece above the shown part changes height, the page scrolls
// by as much: what is shown stays put, and is drawn once. A new width costs what is shown, not
// the whole column, and the text at the top of the shown part stays there. Subclasses make and
// estimate the pieces.
// The column's text is selected as one: a drag, a double or triple click, Shift+click, Select
// all and Copy run across its pieces, made or not (the runs of text of a piece are its
// SelectableText views; pieceTexts gives the same runs without making the piece).
class ScrolledPieceColumn : public QWidget {
    Q_OBJECT
public:
    // A place in the column's text: a piece, one of its runs of text, a position in that run.
    struct TextPoint {
        int piece = 0;
        int part = 0;
        int offset = 0;
        auto operator<=>(const TextPoint &) const = default;
    };

    // The page scrolls in scroller, which holds this view.
    explicit ScrolledPieceColumn(QAbstractScrollArea *scroller, QWidget *parent = nullptr);

    [[nodiscard]] int pieceCount() const { return int(m_heights.size()); }
    // The pieces made now (near the shown part), by their index.
    [[nodiscard]] const std::map<int, QWidget *> &madePieces() const { return m_shown; }
    // The top of each piece in the column; the last entry is its height.
    [[nodiscard]] const std::vector<int> &pieceOffsets() const { return m_offsets; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

    [[nodiscard]] bool hasSelection() const { return m_anchor != m_cursor; }
    // The selected text as it is copied (the pieces' runs, whether made or not).
    [[nodiscard]] QString selectedText() const;
    // The whole text, as Select all and Copy give it.
    [[nodiscard]] QString wholeText() const;
    void selectAll();
    void clearSelection();
    // Puts the selected text on the clipboard; nothing when none is selected.
    void copy() const;
    // The place of the column's text at a point of the column (made pieces give exact places).
    [[nodiscard]] TextPoint textPointAt(const QPoint &point) const;
    // The menu of a right click at a point of the column: Copy and Select All.
    QMenu *makeContextMenu();

Q_SIGNALS:
    void selectionChanged();

protected:
    // The runs of text of a piece, as its SelectableText views show them, without making it.
    [[nodiscard]] virtual QStringList pieceTexts(int index) const = 0;
    // What stands between the text of the piece before index and that of piece index, copied.
    [[nodiscard]] virtual QString pieceSeparator(int index) const;

    // Takes count pieces, spacing apart, at their estimates; called once by the subclass.
    void setPieces(int count, int spacing);
    // The space below a piece that is not the last.
    [[nodiscard]] virtual int gapAfter(int index) const;
    // A piece's view, a child of this one.
    virtual QWidget *makePiece(int index) = 0;
    // A piece's height from its length; width is -1 before the view has one.
    [[nodiscard]] virtual int estimatedHeight(int index, int width) const = 0;
    // The height of a made piece.
    [[nodiscard]] virtual int madeHeight(QWidget *piece, int width) const { return piece->heightForWidth(width); }
    // Puts a made piece at its place.
    virtual void placePiece(QWidget *piece, const QRect &place) { piece->setGeometry(place); }
    // A made piece far from the shown part is let go of.
    virtual void dropPiece(int index, QWidget *piece);
    // A made piece's height may have changed (an image came in): it is asked again.
    void pieceChanged(int index);

    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    // The runs of a made piece, in the order of pieceTexts.
    static QList<SelectableText *> partsOf(QWidget *piece);
    [[nodiscard]] TextPoint textEnd() const;
    void setSelection(TextPoint anchor, TextPoint cursor);
    // Shows the selection in the runs of a made piece.
    void showSelection(int index, QWidget *piece) const;
    // The text between two places (from <= to).
    [[nodiscard]] QString textBetween(TextPoint from, TextPoint to) const;
    // A drag past the shown part scrolls the page and selects on.
    void dragTo(const QPoint &globalPoint);
    void scrollWhileDragging();

    // Estimates every piece at the present width (the shown ones are then measured).
    void remeasure();
    // Makes and places the pieces near the shown part, drops those far from it.
    void placeShown();
    void scheduleShown();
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
    // m_offsets[i] = top of piece i; the last entry is the total height.
    std::vector<int> m_offsets;
    std::map<int, QWidget *> m_shown;
    bool m_shownQueued = false;
    // The piece at the top of the shown part and how far into it that top lies, as a share of
    // its height (a new width wraps its lines anew); -1 while the column's start is in view
    // (nothing above it moves).
    int m_anchorPiece = -1;
    double m_anchorShare = 0;
    bool m_adjusting = false;
    // The scroll's value as the page's range changed, until the scroll moves next.
    std::optional<int> m_clampedFrom;
    // The selection: where it began and where it ends now (equal: none).
    TextPoint m_anchor;
    TextPoint m_cursor;
    // A drag is selecting; by words or by runs after a double or triple click.
    bool m_dragging = false;
    enum class Unit { character, word, run } m_unit = Unit::character;
    TextPoint m_unitFrom;
    TextPoint m_unitTo;
    QPoint m_pressAt;
    QPoint m_dragGlobal;
    QTimer m_dragScroll;
    QElapsedTimer m_lastClick;
    int m_clicks = 0;
};

} // namespace quillary
