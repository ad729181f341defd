#include "item/TranscriptBlocksView.h"

#include "app/ui/Theme.h"
#include "item/TranscriptText.h"
#include "markdown/SelectableText.h"
#include "platform/OffMainThread.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace quillary {

namespace {

constexpr int kTranscriptRowGap = 22;
constexpr int kTranscriptLeading = 14;
constexpr int kTranscriptHeadingGap = 6;
constexpr qreal kTranscriptLineExtra = 5;
constexpr qint64 kTranscriptBatchNs = 6'000'000;
// A turn while a scroll's frame is still to be drawn: the frame comes a few milliseconds after
// the scroll, and a turn that fits in that wait holds nothing back.
constexpr qint64 kTranscriptFrameBatchNs = 2'000'000;
constexpr int kTranscriptFirstScreen = 1600;
constexpr int kTranscriptPrefetchRows = 6;
// A plain text up to this many units is cut into paragraphs at once; a longer one shows the
// paragraphs of its first kTranscriptHead units at once and gets the rest from the pool.
constexpr qsizetype kTranscriptSplitAtOnce = 64 * 1024;
constexpr qsizetype kTranscriptHead = 32 * 1024;

// The text laid out at the width, ready to draw.
std::unique_ptr<QTextLayout> layTranscriptLines(const QString &text, const QFont &font, qreal width, qreal *height)
{
    // A pasted text keeps its own line breaks; the layout breaks lines only at a line separator.
    QString shown = text;
    shown.replace(u'\n', QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + kTranscriptLineExtra;
    }
    layout->endLayout();
    if (height)
        *height = std::max<qreal>(0, y - kTranscriptLineExtra);
    return layout;
}

// Lays the text out at the width and returns its height.
qreal layTranscriptText(const QString &text, const QFont &font, qreal width)
{
    qreal height = 0;
    layTranscriptLines(text, font, width, &height);
    return height;
}

// A row: the heading in capitals (when the turn has one) above the spoken text, and the gap
// below it.
int transcriptRowHeight(const QString &heading, const QString &text, int rowWidth, int gap)
{
    const qreal width = std::max(40, rowWidth - kTranscriptLeading);
    qreal h = 0;
    if (!heading.isEmpty())
        h += QFontMetricsF(Theme::textFont(11)).height() + kTranscriptHeadingGap;
    h += layTranscriptText(text, Theme::textFont(15), width);
    return int(std::ceil(h)) + gap;
}

// The text's width in a row of the given width.
qreal transcriptTextWidth(int rowWidth)
{
    return std::max(40, rowWidth - kTranscriptLeading);
}

// A row's height from its text's length: close enough to place the scroll bar until the row is
// measured.
class TranscriptEstimate {
public:
    TranscriptEstimate(int rowWidth, int gap)
        : m_gap(gap)
    {
        const QFontMetricsF text(Theme::textFont(15));
        m_charWidth = std::max<qreal>(1, text.averageCharWidth());
        m_lineWidth = std::max(40, rowWidth - kTranscriptLeading);
        m_lineHeight = text.height() + kTranscriptLineExtra;
        m_headingHeight = int(std::ceil(QFontMetricsF(Theme::textFont(11)).height())) + kTranscriptHeadingGap;
    }

    int rowHeight(const QModelIndex &index) const
    {
        const qsizetype length = index.data(Qt::DisplayRole).toString().size();
        const int lines = std::max(1, int(std::ceil(length * m_charWidth / m_lineWidth)));
        return int(std::ceil(lines * m_lineHeight - kTranscriptLineExtra)) + m_gap
            + (index.data(TranscriptRowsModel::HeadingRole).toString().isEmpty() ? 0 : m_headingHeight);
    }

private:
    qreal m_charWidth = 1;
    qreal m_lineWidth = 40;
    qreal m_lineHeight = 0;
    int m_headingHeight = 0;
    int m_gap = 0;
};

// The time one turn of the event loop spends laying rows out. A row is begun only while it still
// fits at the slowest pace seen lately (time per unit of text: rows differ in length a
// hundredfold), so a turn ends near its budget rather than a long row past it. The first row of
// a turn is always laid out, so that the work moves on.
class TranscriptBudget {
public:
    explicit TranscriptBudget(double &nsPerUnit, qint64 limitNs = kTranscriptBatchNs)
        : m_nsPerUnit(nsPerUnit)
        , m_limitNs(limitNs)
    {
        m_spent.start();
    }

    bool roomFor(qsizetype units) const
    {
        return m_steps == 0 || m_spent.nsecsElapsed() + qint64(double(units) * m_nsPerUnit) <= m_limitNs;
    }

    template<typename Work>
    auto step(qsizetype units, Work work)
    {
        struct Pace {
            TranscriptBudget &budget;
            qint64 before;
            qsizetype units;
            ~Pace()
            {
                const double pace = double(budget.m_spent.nsecsElapsed() - before) / double(std::max<qsizetype>(1, units));
                // A slow row (the machine was busy) is forgotten over the next ones.
                budget.m_nsPerUnit = std::max(pace, budget.m_nsPerUnit * 0.9);
            }
        } pace{*this, m_spent.nsecsElapsed(), units};
        ++m_steps;
        return work();
    }

private:
    QElapsedTimer m_spent;
    double &m_nsPerUnit;
    qint64 m_limitNs;
    int m_steps = 0;
};

void paintTranscriptRow(QPainter &painter, const QString &heading, const QTextLayout &text, const QRect &rect,
                        const QList<QTextLayout::FormatRange> &selected)
{
    const qreal x = rect.left() + kTranscriptLeading;
    qreal y = rect.top();
    if (!heading.isEmpty()) {
        const QFont font = Theme::textFont(11);
        painter.setFont(font);
        painter.setPen(Theme::muted);
        const QFontMetricsF metrics(font);
        painter.drawText(QPointF(x, y + metrics.ascent()), heading.toUpper());
        y += metrics.height() + kTranscriptHeadingGap;
    }
    painter.setPen(Theme::ink);
    text.draw(&painter, QPointF(x, y), selected);
}

} // namespace

TranscriptRowsModel::TranscriptRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TranscriptRowsModel::setBlocks(const QList<TranscriptBlock> &blocks)
{
    ++m_generation;
    m_start.reset();
    m_splitting = false;
    beginResetModel();
    m_plain = false;
    m_rows.clear();
    m_rows.reserve(blocks.size());
    for (const TranscriptBlock &block : blocks)
        m_rows.append(Row{transcriptBlockHeading(block), block.text});
    endResetModel();
}

void TranscriptRowsModel::setPlainTextStart(const QString &start)
{
    ++m_generation;
    m_plainText = start;
    beginResetModel();
    m_plain = true;
    m_rows.clear();
    const QString head = start.left(kTranscriptHead);
    // Its last run may go on past the start: it comes with the rest.
    const QList<QString> paragraphs = transcriptLineRuns(head);
    for (qsizetype i = 0; i + 1 < paragraphs.size(); ++i)
        m_rows.append(Row{QString(), paragraphs[i]});
    m_splitting = true;
    m_start = head;
    endResetModel();
}

void TranscriptRowsModel::setPlainText(const QString &text)
{
    ++m_generation;
    m_plainText = text;
    const std::optional<QString> start = std::exchange(m_start, std::nullopt);
    if (start && text.size() > kTranscriptSplitAtOnce && QStringView(text).left(kTranscriptHead) == *start) {
        // The rows of its start are shown already; the rest is cut off the main thread.
        m_splitting = true;
        QCoro::Task<void> rest = appendRest(this, m_generation, text, m_rows.size());
        return;
    }
    beginResetModel();
    m_plain = true;
    m_rows.clear();
    if (text.size() <= kTranscriptSplitAtOnce) {
        m_splitting = false;
        for (const QString &paragraph : transcriptLineRuns(text))
            m_rows.append(Row{QString(), paragraph});
        endResetModel();
        return;
    }
    // The head's last run may end where the head was cut rather than where the text's line
    // does: it waits for the whole text's cut with the rest.
    const QList<QString> head = transcriptLineRuns(text.left(kTranscriptHead));
    const qsizetype shown = std::max<qsizetype>(0, head.size() - 1);
    for (qsizetype i = 0; i < shown; ++i)
        m_rows.append(Row{QString(), head[i]});
    m_splitting = true;
    endResetModel();
    QCoro::Task<void> rest = appendRest(this, m_generation, text, shown);
}

QCoro::Task<void> TranscriptRowsModel::appendRest(QPointer<TranscriptRowsModel> self, quint64 generation, QString text,
                                                  qsizetype shown)
{
    QList<QString> paragraphs;
    bool cut = true;
    try {
        QCoro::Task<QList<QString>> cutting = offMainThread([text] { return transcriptLineRuns(text); });
        paragraphs = co_await std::move(cutting);
    } catch (...) {
        cut = false; // out of memory: the head stays what is shown
    }
    // Gone, or given other rows meanwhile: this rest is not theirs.
    if (!self || self->m_generation != generation)
        co_return;
    QList<Row> &rows = self->m_rows;
    const bool sameHead = cut && paragraphs.size() >= shown && rows.size() == shown
        && std::equal(rows.cbegin(), rows.cend(), paragraphs.cbegin(), [](const Row &row, const QString &p) { return row.text == p; });
    if (!cut || (sameHead && paragraphs.size() == shown)) {
        self->m_splitting = false;
        Q_EMIT self->completed();
        co_return;
    }
    if (!sameHead) {
        self->beginResetModel();
        rows.clear();
        for (const QString &paragraph : paragraphs)
            rows.append(Row{QString(), paragraph});
        self->m_splitting = false;
        self->endResetModel();
        Q_EMIT self->completed();
        co_return;
    }
    self->beginInsertRows({}, int(shown), int(paragraphs.size()) - 1);
    rows.reserve(paragraphs.size());
    for (qsizetype i = shown; i < paragraphs.size(); ++i)
        rows.append(Row{QString(), paragraphs[i]});
    self->m_splitting = false;
    self->endInsertRows();
    Q_EMIT self->completed();
}

QString TranscriptRowsModel::copyText() const
{
    if (m_plain) {
        return m_plainText;
    }
    QStringList entries;
    for (const Row &row : m_rows)
        entries.append(row.heading + QStringLiteral("\n\n") + row.text);
    return entries.join(QStringLiteral("\n\n"));
}

int TranscriptRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TranscriptRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return role == Qt::DisplayRole ? row.text : row.heading + u' ' + row.text;
    if (role == HeadingRole)
        return row.heading;
    return {};
}

TranscriptBlocksView::TranscriptBlocksView(QWidget *parent)
    : QWidget(parent)
    , m_model(new TranscriptRowsModel(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The timers are the view's children, so that their turns show as its own work.
    m_batches.setParent(this);
    m_prefetch.setParent(this);
    m_prefetch.setSingleShot(true);
    m_prefetch.setInterval(0);
    connect(&m_prefetch, &QTimer::timeout, this, &TranscriptBlocksView::prefetch);
    m_batches.setInterval(0);
    connect(&m_batches, &QTimer::timeout, this, [this] {
        // A few milliseconds at a time, so input and paints get through between batches
        // however long the rows are: a long paragraph takes milliseconds on its own. While the
        // page has scrolled since the last paint, its frame is due: a shorter turn.
        const bool framePending = isVisible() && mapTo(window(), QPoint()) != m_paintedAt;
        TranscriptBudget budget(m_layoutPace, framePending ? kTranscriptFrameBatchNs : kTranscriptBatchNs);
        const int from = m_exactRows;
        bool more = true;
        do {
            more = budget.step(rowLength(m_exactRows), [this] { return measureBatch(1); });
        } while (more && budget.roomFor(rowLength(m_exactRows)));
        if (!more)
            m_batches.stop();
        // Rows firming up below the shown part move nothing on screen. The view keeps its height
        // until the measured rows reach the shown part or are all measured: a new height lays the
        // page out again and draws the whole window, a frame's time or more on a busy machine.
        const QRect shown = visibleRegion().boundingRect();
        takeHeights(from, more && (shown.isEmpty() || m_offsets[size_t(from)] > shown.bottom()));
    });
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    m_dragScroll.setParent(this);
    m_dragScroll.setInterval(30);
    connect(&m_dragScroll, &QTimer::timeout, this, &TranscriptBlocksView::scrollWhileDragging);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_anchor = m_cursor = {};
        m_all = false;
        m_dragging = false;
        m_topRow = -1;
        m_measuredWidth = -1;
        m_painted.clear();
        remeasure();
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsAppended(first, last); });
    remeasure();
}

int TranscriptBlocksView::rowGap() const
{
    // The runs of a plain text read as its own lines, one under the other; turns stand apart.
    return m_model->plain() ? int(kTranscriptLineExtra) : kTranscriptRowGap;
}

void TranscriptBlocksView::prefetch()
{
    if (m_paintedWidth != width())
        return;
    // The rows a scroll exposes next, below and then above the painted ones, laid out while the
    // window is idle so that the frame that shows them only draws them.
    TranscriptBudget budget(m_layoutPace);
    const int rows = int(m_offsets.size()) - 1;
    const auto layOut = [&](int row) {
        if (row < 0 || row >= rows || m_painted.count(row))
            return true;
        if (!budget.roomFor(rowLength(row)))
            return false;
        budget.step(rowLength(row), [&] {
            m_painted[row] = layTranscriptLines(m_model->index(row).data(Qt::DisplayRole).toString(), Theme::textFont(15),
                                                transcriptTextWidth(width()), nullptr);
        });
        return true;
    };
    for (int i = 0; i < kTranscriptPrefetchRows; ++i)
        if (!layOut(m_paintedEnd + i) || !layOut(m_paintedFirst - 1 - i))
            return;
}

void TranscriptBlocksView::setBlocks(const QList<TranscriptBlock> &blocks)
{
    m_model->setBlocks(blocks);
}

void TranscriptBlocksView::setPlainText(const QString &text)
{
    m_model->setPlainText(text);
}

void TranscriptBlocksView::setPlainTextStart(const QString &start)
{
    m_model->setPlainTextStart(start);
}

void TranscriptBlocksView::remeasure()
{
    const int width = this->width();
    if (width == m_measuredWidth)
        return;
    m_measuredWidth = width;
    const int count = m_model->rowCount();
    m_heights.assign(size_t(count), 0);
    const TranscriptEstimate estimate(width, rowGap());
    for (int i = 0; i < count; ++i)
        m_heights[size_t(i)] = estimate.rowHeight(m_model->index(i));
    m_exactRows = 0;
    // What a window shows at first is exact at once: a screen or so of rows, at most a dozen.
    for (int height = 0; m_exactRows < 12 && height < kTranscriptFirstScreen && measureBatch(1);)
        height += m_heights[size_t(m_exactRows - 1)];
    // So are the rows the page shows, further down (the batches come to them later and find
    // the same heights): the line at the top of the page stays there.
    if (m_topRow > 0 && m_topRow < count) {
        for (int row = std::max(m_topRow, m_exactRows), height = 0; row < count && height < kTranscriptFirstScreen; ++row) {
            const QModelIndex index = m_model->index(row);
            m_heights[size_t(row)] = transcriptRowHeight(index.data(TranscriptRowsModel::HeadingRole).toString(),
                                                         index.data(Qt::DisplayRole).toString(), width, rowGap());
            height += m_heights[size_t(row)];
        }
    }
    m_batches.stop();
    m_measureAfterPaint = m_exactRows < count;
    takeHeights();
}

void TranscriptBlocksView::rowsAppended(int first, int last)
{
    if (m_measuredWidth != width() || first != int(m_heights.size())) {
        m_measuredWidth = -1;
        m_painted.clear();
        remeasure();
        return;
    }
    const TranscriptEstimate estimate(m_measuredWidth, rowGap());
    for (int row = first; row <= last; ++row)
        m_heights.push_back(estimate.rowHeight(m_model->index(row)));
    // Measured with the rest, from where the batches are; before the first paint they wait for it.
    if (!m_measureAfterPaint && !m_batches.isActive())
        m_batches.start();
    takeHeights(first);
}

qsizetype TranscriptBlocksView::rowLength(int row) const
{
    const QModelIndex index = m_model->index(row);
    return index.data(Qt::DisplayRole).toString().size() + index.data(TranscriptRowsModel::HeadingRole).toString().size();
}

bool TranscriptBlocksView::measureBatch(int count)
{
    const int rows = int(m_heights.size());
    const int end = std::min(rows, m_exactRows + count);
    for (; m_exactRows < end; ++m_exactRows) {
        const QModelIndex index = m_model->index(m_exactRows);
        m_heights[size_t(m_exactRows)] = transcriptRowHeight(index.data(TranscriptRowsModel::HeadingRole).toString(),
                                                            index.data(Qt::DisplayRole).toString(), m_measuredWidth, rowGap());
    }
    return m_exactRows < rows;
}

void TranscriptBlocksView::takeHeights(int from, bool belowShown)
{
    m_offsets.assign(m_heights.size() + 1, 0);
    for (size_t i = 0; i < m_heights.size(); ++i)
        m_offsets[i + 1] = m_offsets[i] + m_heights[i];
    if (belowShown)
        return;
    keepTopRow();
    // The gap below the last row is the page's, not the list's.
    const int total = m_heights.empty() ? 0 : m_offsets.back() - rowGap();
    if (minimumHeight() != total || maximumHeight() != total)
        setFixedHeight(total);
    // Rows above the first one measured anew keep their places: a batch far below the part on
    // screen repaints nothing.
    if (from <= 0 || size_t(from) >= m_offsets.size())
        update();
    else
        update(QRect(0, m_offsets[size_t(from)], width(), std::max(0, std::max(height(), total) - m_offsets[size_t(from)])));
}

void TranscriptBlocksView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (QAbstractScrollArea *scroller = pageScroller(); scroller && scroller != m_watched) {
        m_watched = scroller;
        QScrollBar *bar = scroller->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            // A new range clamps the scroll right after it says so (within the same call): that
            // is no move of the user's. Any other move, however soon after, is.
            const std::optional<int> clamped = std::exchange(m_clampedFrom, std::nullopt);
            if (m_keepingTop || (clamped && value == std::clamp(*clamped, bar->minimum(), bar->maximum())))
                return;
            noteTopRow();
        });
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
            keepTopRow();
            m_clampedFrom = bar->value();
        });
    }
    if (event->size().width() != event->oldSize().width())
        remeasure();
}

QAbstractScrollArea *TranscriptBlocksView::pageScroller() const
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        auto *scroller = qobject_cast<QAbstractScrollArea *>(up);
        if (scroller && scroller->viewport()->isAncestorOf(this))
            return scroller;
    }
    return nullptr;
}

void TranscriptBlocksView::noteTopRow()
{
    QAbstractScrollArea *scroller = pageScroller();
    if (!scroller || m_offsets.size() < 2) {
        m_topRow = -1;
        return;
    }
    const int top = mapFrom(scroller->viewport(), QPoint(0, 0)).y();
    if (top <= 0 || top >= m_offsets.back()) {
        m_topRow = -1;
        return;
    }
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), top);
    m_topRow = std::max(0, int(it - m_offsets.begin()) - 1);
    const int height = m_offsets[size_t(m_topRow) + 1] - m_offsets[size_t(m_topRow)];
    m_topShare = height > 0 ? double(top - m_offsets[size_t(m_topRow)]) / height : 0;
}

void TranscriptBlocksView::keepTopRow()
{
    QAbstractScrollArea *scroller = pageScroller();
    if (m_topRow < 0 || !scroller || size_t(m_topRow) + 1 >= m_offsets.size() || m_keepingTop)
        return;
    const int top = mapFrom(scroller->viewport(), QPoint(0, 0)).y();
    const int height = m_offsets[size_t(m_topRow) + 1] - m_offsets[size_t(m_topRow)];
    const int wanted = m_offsets[size_t(m_topRow)] + int(std::lround(m_topShare * height));
    if (wanted == top)
        return;
    // Until the page has taken the view's new height the scroll may stop short; the range's
    // change brings it here again.
    m_keepingTop = true;
    QScrollBar *bar = scroller->verticalScrollBar();
    bar->setValue(bar->value() + wanted - top);
    m_keepingTop = false;
}

int TranscriptBlocksView::headingHeight(int row) const
{
    if (m_model->index(row).data(TranscriptRowsModel::HeadingRole).toString().isEmpty())
        return 0;
    return int(QFontMetricsF(Theme::textFont(11)).height()) + kTranscriptHeadingGap;
}

std::shared_ptr<QTextLayout> TranscriptBlocksView::rowLayout(int row)
{
    if (m_paintedWidth != width()) {
        m_painted.clear();
        m_paintedWidth = width();
    }
    std::shared_ptr<QTextLayout> &text = m_painted[row];
    if (!text)
        text = layTranscriptLines(m_model->index(row).data(Qt::DisplayRole).toString(), Theme::textFont(15),
                                  transcriptTextWidth(width()), nullptr);
    return text;
}

QString TranscriptBlocksView::rowText(int row) const
{
    return m_model->index(row).data(Qt::DisplayRole).toString();
}

TranscriptBlocksView::TextPoint TranscriptBlocksView::textPointAt(const QPoint &point)
{
    const int rows = int(m_offsets.size()) - 1;
    if (rows <= 0 || point.y() < 0)
        return {};
    if (point.y() >= m_offsets.back())
        return {rows - 1, int(rowText(rows - 1).size())};
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), point.y());
    const int row = std::clamp(int(it - m_offsets.begin()) - 1, 0, rows - 1);
    const qreal y = point.y() - m_offsets[size_t(row)] - headingHeight(row);
    if (y < 0)
        return {row, 0};
    const std::shared_ptr<QTextLayout> text = rowLayout(row);
    for (int i = 0; i < text->lineCount(); ++i) {
        const QTextLine line = text->lineAt(i);
        if (y < line.y() + line.height() + kTranscriptLineExtra)
            return {row, line.xToCursor(point.x() - kTranscriptLeading)};
    }
    return {row, int(rowText(row).size())};
}

void TranscriptBlocksView::setSelection(TextPoint anchor, TextPoint cursor)
{
    if (anchor == m_anchor && cursor == m_cursor && !m_all)
        return;
    m_all = false;
    m_anchor = anchor;
    m_cursor = cursor;
    update();
    Q_EMIT selectionChanged();
}

QString TranscriptBlocksView::selectedText() const
{
    if (m_all)
        return m_model->copyText();
    if (!hasSelection())
        return {};
    const TextPoint from = std::min(m_anchor, m_cursor);
    const TextPoint to = std::max(m_anchor, m_cursor);
    const bool plain = m_model->plain();
    QString text;
    for (int row = from.row; row <= to.row && row < m_model->rowCount(); ++row) {
        const QString whole = rowText(row);
        const int a = row == from.row ? from.offset : 0;
        const int b = row == to.row ? to.offset : int(whole.size());
        if (row > from.row)
            text += plain ? QStringLiteral("\n") : QStringLiteral("\n\n");
        // A turn taken from its start comes with its heading, as the Copy button gives it.
        if (!plain && a == 0 && (row > from.row || b > 0))
            text += m_model->index(row).data(TranscriptRowsModel::HeadingRole).toString() + QStringLiteral("\n\n");
        text += QStringView(whole).mid(a, std::max(0, b - a));
    }
    return text;
}

void TranscriptBlocksView::selectAll()
{
    if (m_model->rowCount() == 0)
        return;
    m_all = true;
    update();
    Q_EMIT selectionChanged();
}

void TranscriptBlocksView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TranscriptBlocksView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const TextPoint at = textPointAt(event->position().toPoint());
    m_dragging = true;
    m_byWords = false;
    m_dragGlobal = event->globalPosition().toPoint();
    if (event->modifiers().testFlag(Qt::ShiftModifier) && !m_all)
        setSelection(m_anchor, at);
    else
        setSelection(at, at);
}

void TranscriptBlocksView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const TextPoint at = textPointAt(event->position().toPoint());
    const QString text = rowText(at.row);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.offset);
    const int from = words.isAtBoundary() ? at.offset : int(std::max<qsizetype>(0, words.toPreviousBoundary()));
    words.setPosition(at.offset);
    const qsizetype next = words.toNextBoundary();
    const int to = next < 0 ? int(text.size()) : int(next);
    m_wordFrom = {at.row, from};
    m_wordTo = {at.row, std::max(from, to)};
    m_byWords = true;
    m_dragging = true;
    setSelection(m_wordFrom, m_wordTo);
}

void TranscriptBlocksView::dragTo(const QPoint &globalPoint)
{
    m_dragGlobal = globalPoint;
    const TextPoint at = textPointAt(mapFromGlobal(globalPoint));
    if (!m_byWords)
        setSelection(m_anchor, at);
    else if (at < m_wordFrom)
        setSelection(m_wordTo, at);
    else
        setSelection(m_wordFrom, std::max(at, m_wordTo));
}

void TranscriptBlocksView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    dragTo(event->globalPosition().toPoint());
    scrollWhileDragging();
}

void TranscriptBlocksView::scrollWhileDragging()
{
    QAbstractScrollArea *scroller = pageScroller();
    if (!m_dragging || !scroller) {
        m_dragScroll.stop();
        return;
    }
    QWidget *viewport = scroller->viewport();
    const int y = viewport->mapFromGlobal(m_dragGlobal).y();
    const int past = y < 0 ? y : y >= viewport->height() ? y - viewport->height() + 1 : 0;
    if (past == 0) {
        m_dragScroll.stop();
        return;
    }
    QScrollBar *bar = scroller->verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + std::clamp(past, -viewport->height() / 2, viewport->height() / 2));
    if (bar->value() != before)
        dragTo(m_dragGlobal);
    if (!m_dragScroll.isActive())
        m_dragScroll.start();
}

void TranscriptBlocksView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    m_dragScroll.stop();
    if (hasSelection() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

bool TranscriptBlocksView::event(QEvent *event)
{
    return takesSelectionShortcut(event) || QWidget::event(event);
}

void TranscriptBlocksView::keyPressEvent(QKeyEvent *event)
{
    if (!pressSelectionKey(event, [this] { copy(); }, [this] { selectAll(); })) {
        QWidget::keyPressEvent(event);
    }
}

void TranscriptBlocksView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeSelectionMenu(this, hasSelection(), [this] { copy(); }, m_model->rowCount() > 0, [this] { selectAll(); });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TranscriptBlocksView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, 2, height()), Theme::line);
    if (m_offsets.size() < 2)
        return;
    const QRect exposed = event->rect();
    // The first row whose bottom lies below the exposed top, then on while rows start above its bottom.
    auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), exposed.top());
    int row = std::max(0, int(it - m_offsets.begin()) - 1);
    if (m_paintedWidth != width()) {
        m_painted.clear();
        m_paintedWidth = width();
    }
    const int firstRow = row;
    for (; row + 1 < int(m_offsets.size()) && m_offsets[size_t(row)] <= exposed.bottom(); ++row) {
        const QModelIndex index = m_model->index(row);
        const QRect rect(0, m_offsets[size_t(row)], width(), m_offsets[size_t(row) + 1] - m_offsets[size_t(row)]);
        std::shared_ptr<QTextLayout> &text = m_painted[row];
        if (!text)
            text = layTranscriptLines(index.data(Qt::DisplayRole).toString(), Theme::textFont(15), transcriptTextWidth(width()), nullptr);
        QList<QTextLayout::FormatRange> selected;
        const TextPoint from = m_all ? TextPoint{0, 0} : std::min(m_anchor, m_cursor);
        const TextPoint to = m_all ? TextPoint{int(m_offsets.size()), 0} : std::max(m_anchor, m_cursor);
        if (hasSelection() && from.row <= row && row <= to.row) {
            QTextLayout::FormatRange range;
            range.start = from.row == row ? from.offset : 0;
            range.length = (to.row == row ? to.offset : int(text->text().size())) - range.start;
            range.format.setBackground(palette().brush(QPalette::Active, QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::Active, QPalette::HighlightedText));
            if (range.length > 0)
                selected.append(range);
        }
        paintTranscriptRow(painter, index.data(TranscriptRowsModel::HeadingRole).toString(), *text, rect, selected);
    }
    m_paintedFirst = firstRow;
    m_paintedEnd = row;
    m_paintedAt = mapTo(window(), QPoint());
    if (m_measureAfterPaint) {
        m_measureAfterPaint = false;
        if (!measured())
            m_batches.start();
    }
    if (!m_prefetch.isActive())
        m_prefetch.start();
    // A screen or two of rows either way stay laid out.
    constexpr int kNearRows = 40;
    if (m_painted.size() > size_t(row - firstRow + 2 * kNearRows)) {
        for (auto it = m_painted.begin(); it != m_painted.end();)
            it = it->first < firstRow - kNearRows || it->first > row + kNearRows ? m_painted.erase(it) : std::next(it);
    }
}

} // namespace quillary
