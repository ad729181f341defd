#pragma once

#include "api/TranscriptBlock.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <unordered_map>
#include <QWidget>

#include <vector>

class QAbstractScrollArea;
class QTextLayout;

namespace quillary {

// The rows of a transcript: one per block (heading and text), or, for a plain transcript
// without blocks, one per run of its lines (cut only at its own line breaks).
class TranscriptRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HeadingRole = Qt::UserRole + 1 };
    explicit TranscriptRowsModel(QObject *parent = nullptr);
    void setBlocks(const QList<TranscriptBlock> &blocks);
    // A long text arrives in parts: the paragraphs of its start at once, the rest (cut on the
    // pool, off the main thread) appended as rows when they are ready. Rows set meanwhile win:
    // a late rest is dropped.
    void setPlainText(const QString &text);
    // The start of a long text whose whole is still to come: the paragraphs of its first part,
    // kept when the whole text that follows starts the same way (only the rest is then added).
    void setPlainTextStart(const QString &start);
    // Every row of the text set last is there.
    bool complete() const { return !m_splitting; }
    // The rows are runs of lines of a plain text (not turns).
    bool plain() const { return m_plain; }
    // The whole text as it is copied: the plain text set, or each turn's heading and text.
    QString copyText() const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

Q_SIGNALS:
    // The rest of a long text has been appended (or was not needed).
    void completed();

private:
    static QCoro::Task<void> appendRest(QPointer<TranscriptRowsModel> self, quint64 generation, QString text, qsizetype shown);

    struct Row {
        QString heading;
        QString text;
    };
    QList<Row> m_rows;
    // Counts the texts and blocks set, so that a rest cut for an earlier one is known.
    quint64 m_generation = 0;
    bool m_splitting = false;
    bool m_plain = false;
    // The first part of the text whose start the rows show, until the whole text is set.
    std::optional<QString> m_start;
    // The plain text set last (its rows leave out the white space at its ends).
    QString m_plainText;
};

// The list of turns, as tall as its rows at its width: it scrolls with the page around it
// rather than in a box of its own. A long transcript opens at once: rows past the first few are
// first given a height from their length and measured exactly in batches from the top while the
// user reads; only the rows in the exposed area are painted. A 2-point rule runs down its
// leading edge. Its text is selected as one across the rows (a drag, which scrolls the page
// past its edge, a double or triple click, Shift+click, Select all) and copied with Ctrl+C or
// the right click's menu; Select all copies the whole text as the Copy button does.
class TranscriptBlocksView : public QWidget {
    Q_OBJECT
public:
    // A place in the text: a row and a position in its text.
    struct TextPoint {
        int row = 0;
        int offset = 0;
        auto operator<=>(const TextPoint &) const = default;
    };

    explicit TranscriptBlocksView(QWidget *parent = nullptr);
    void setBlocks(const QList<TranscriptBlock> &blocks);
    void setPlainText(const QString &text);
    void setPlainTextStart(const QString &start);
    TranscriptRowsModel *rows() const { return m_model; }
    // Every row has its exact height at the present width (until then the later ones are
    // estimated from their length).
    bool measured() const { return m_model->complete() && m_exactRows == int(m_heights.size()); }

    bool hasSelection() const { return m_anchor != m_cursor || m_all; }
    QString selectedText() const;
    void selectAll();
    void copy() const;
    // The place in the text at a point of the view.
    TextPoint textPointAt(const QPoint &point);
    // The top of each row; the last entry is the height of the rows.
    const std::vector<int> &rowOffsets() const { return m_offsets; }

Q_SIGNALS:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Estimates every row at the present width, measures the first batch exactly and starts
    // the batches that measure the rest.
    void remeasure();
    // Measures up to count more rows exactly; false once every row is measured.
    bool measureBatch(int count);
    // The units of text a row lays out.
    qsizetype rowLength(int row) const;
    // Rows that arrived after the first ones: estimated, then measured with the rest.
    void rowsAppended(int first, int last);
    // Lays out the rows next to the painted ones ahead of the frames that show them.
    void prefetch();
    // Places the rows by their heights; rows from `from` on have moved or changed. When they all
    // lie below the shown part, the view's height and what is drawn wait for a later call.
    void takeHeights(int from = 0, bool belowShown = false);
    // The space below each row.
    int rowGap() const;
    // A row's text laid out at the present width (kept with the painted ones).
    std::shared_ptr<QTextLayout> rowLayout(int row);
    int headingHeight(int row) const;
    void setSelection(TextPoint anchor, TextPoint cursor);
    QString rowText(int row) const;
    // The scroll area whose page holds this view, if any.
    QAbstractScrollArea *pageScroller() const;
    void dragTo(const QPoint &globalPoint);
    void scrollWhileDragging();
    // Keeps the line at the top of the page's view there while rows above it change height.
    void noteTopRow();
    void keepTopRow();

    TranscriptRowsModel *m_model;
    std::vector<int> m_heights;
    // m_offsets[i] = top of row i; the last entry is the total height.
    std::vector<int> m_offsets;
    int m_measuredWidth = -1;
    int m_exactRows = 0;
    QTimer m_batches;
    // The time laying a row out has taken lately, per unit of its text: how many rows fit a turn.
    double m_layoutPace = 0;
    // The batches wait for the first paint after the rows or the width changed: they would
    // otherwise run ahead of it, one after another, and hold the first frame back.
    bool m_measureAfterPaint = false;
    // The laid-out text of the rows painted lately, by row, at m_paintedWidth: a frame of a
    // scroll paints mostly the rows the frame before it painted. Only rows near the last
    // painted ones are kept; all go when the rows or the width change.
    std::unordered_map<int, std::shared_ptr<QTextLayout>> m_painted;
    int m_paintedWidth = -1;
    int m_paintedFirst = 0;
    int m_paintedEnd = 0;
    // Where the view lay in its window when it was last painted.
    QPoint m_paintedAt;
    QTimer m_prefetch;
    // The selection: where it began and where it ends (equal: none); m_all: the whole text.
    TextPoint m_anchor;
    TextPoint m_cursor;
    bool m_all = false;
    bool m_dragging = false;
    bool m_byWords = false;
    TextPoint m_wordFrom;
    TextPoint m_wordTo;
    QPoint m_dragGlobal;
    QTimer m_dragScroll;
    // The row at the top of the page's view and how far into it that top lies, as a share of
    // its height; -1 when the view's start is in view.
    int m_topRow = -1;
    double m_topShare = 0;
    bool m_keepingTop = false;
    // The scroll's value as the page's range changed, until the scroll moves next.
    std::optional<int> m_clampedFrom;
    QPointer<QAbstractScrollArea> m_watched;
};

} // namespace quillary
