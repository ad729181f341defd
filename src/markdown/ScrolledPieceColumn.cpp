#include "markdown/ScrolledPieceColumn.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>

namespace quillary {

namespace {

// How long one batch of measuring may hold the window.
constexpr qint64 kPieceMeasureBatchMs = 8;

} // namespace

ScrolledPieceColumn::ScrolledPieceColumn(QAbstractScrollArea *scroller, QWidget *parent)
    : QWidget(parent)
    , m_scroller(scroller)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_offsets.assign(1, 0);

    m_batches.setSingleShot(true);
    m_batches.setInterval(0);
    connect(&m_batches, &QTimer::timeout, this, &ScrolledPieceColumn::measureBatch);
    if (m_scroller) {
        QScrollBar *bar = m_scroller->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (!m_adjusting) {
                noteAnchor();
                placeShown();
            }
        });
        connect(bar, &QScrollBar::rangeChanged, this, [this] {
            if (!m_adjusting) {
                keepAnchor();
                scheduleShown();
            }
        });
    }
}

void ScrolledPieceColumn::setPieces(int count, int spacing)
{
    m_spacing = spacing;
    m_estimatedTotals.clear();
    m_heights.assign(count, 0);
    m_exact.assign(count, 0);
    for (int i = 0; i < count; ++i) {
        m_heights[i] = estimatedHeight(i, -1);
    }
    takeOffsets();
}

int ScrolledPieceColumn::heightForWidth(int width) const
{
    if (width == m_width) {
        return m_offsets.back();
    }
    if (const auto known = m_estimatedTotals.find(width); known != m_estimatedTotals.end()) {
        return known->second;
    }
    qint64 total = 0;
    for (int i = 0; i < pieceCount(); ++i) {
        total += estimatedHeight(i, width) + (i + 1 < pieceCount() ? gapAfter(i) : 0);
    }
    if (m_estimatedTotals.size() >= 8) {
        m_estimatedTotals.clear();
    }
    return m_estimatedTotals[width] = int(std::min<qint64>(total, QWIDGETSIZE_MAX));
}

int ScrolledPieceColumn::gapAfter(int) const
{
    return m_spacing;
}

void ScrolledPieceColumn::dropPiece(int, QWidget *piece)
{
    piece->hide();
    piece->deleteLater();
}

void ScrolledPieceColumn::pieceChanged(int index)
{
    if (index < 0 || index >= pieceCount() || !m_exact[index]) {
        return;
    }
    m_exact[index] = 0;
    --m_exactCount;
    if (m_width >= 0) {
        m_measureFrom = std::min(m_measureFrom, index);
        m_batches.start();
    }
}

void ScrolledPieceColumn::resizeEvent(QResizeEvent *)
{
    if (width() != m_width) {
        remeasure();
    } else {
        keepAnchor();
    }
    placeShown();
}

void ScrolledPieceColumn::moveEvent(QMoveEvent *)
{
    scheduleShown();
}

void ScrolledPieceColumn::showEvent(QShowEvent *)
{
    placeShown();
}

void ScrolledPieceColumn::remeasure()
{
    m_width = width();
    for (int i = 0; i < pieceCount(); ++i) {
        m_heights[i] = estimatedHeight(i, m_width);
        m_exact[i] = 0;
    }
    m_exactCount = 0;
    m_measureFrom = 0;
    takeOffsets();
    updateGeometry();
    if (pieceCount() > 0) {
        m_batches.start();
    }
}

QRect ScrolledPieceColumn::shownRect() const
{
    if (!m_scroller || !isVisible()) {
        return {};
    }
    QWidget *viewport = m_scroller->viewport();
    if (!viewport->isAncestorOf(this)) {
        return {};
    }
    return {mapFrom(viewport, QPoint(0, 0)), viewport->size()};
}

int ScrolledPieceColumn::pieceAt(int y) const
{
    const auto after = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return std::clamp(int(after - m_offsets.begin()) - 1, 0, std::max(0, pieceCount() - 1));
}

void ScrolledPieceColumn::placeShown()
{
    m_shownQueued = false;
    if (pieceCount() == 0 || width() <= 0) {
        return;
    }
    if (width() != m_width) {
        remeasure();
    }
    QRect shown = shownRect();
    if (shown.isEmpty()) {
        return;
    }
    // Made pieces give their exact heights, which move those below them (and, above the shown
    // part, the page's scroll with them); a few rounds settle which pieces the shown part needs.
    for (int round = 0; round < 8; ++round) {
        const int margin = shown.height();
        const int first = pieceAt(shown.top() - margin);
        const int last = pieceAt(shown.bottom() + margin);
        bool changed = false;
        for (int i = first; i <= last; ++i) {
            auto made = m_shown.find(i);
            if (made == m_shown.end()) {
                made = m_shown.emplace(i, makePiece(i)).first;
            }
            if (!m_exact[i]) {
                changed = setHeight(i, madeHeight(made->second, m_width)) || changed;
            }
        }
        if (!changed) {
            break;
        }
        takeOffsets();
        updateGeometry();
        keepAnchor();
        shown = shownRect();
    }
    const int margin = shown.height();
    const int keepFirst = pieceAt(shown.top() - 3 * margin);
    const int keepLast = pieceAt(shown.bottom() + 3 * margin);
    for (auto made = m_shown.begin(); made != m_shown.end();) {
        if (made->first < keepFirst || made->first > keepLast) {
            dropPiece(made->first, made->second);
            made = m_shown.erase(made);
        } else {
            placePiece(made->second, QRect(0, m_offsets[made->first], m_width, m_heights[made->first]));
            made->second->show();
            ++made;
        }
    }
}

void ScrolledPieceColumn::scheduleShown()
{
    if (m_shownQueued) {
        return;
    }
    m_shownQueued = true;
    QMetaObject::invokeMethod(this, &ScrolledPieceColumn::placeShown, Qt::QueuedConnection);
}

void ScrolledPieceColumn::measureBatch()
{
    if (m_width < 0 || measured()) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    bool changed = false;
    while (m_measureFrom < pieceCount() && timer.elapsed() < kPieceMeasureBatchMs) {
        const int i = m_measureFrom++;
        if (m_exact[i]) {
            continue;
        }
        const auto made = m_shown.find(i);
        const int height = made != m_shown.end() ? madeHeight(made->second, m_width) : measureHeight(i, m_width);
        changed = setHeight(i, height) || changed;
    }
    if (changed) {
        takeOffsets();
        updateGeometry();
        keepAnchor();
        placeShown();
    }
    if (measured()) {
        measuringDone();
    } else {
        m_batches.start();
    }
}

bool ScrolledPieceColumn::setHeight(int index, int height)
{
    if (!m_exact[index]) {
        m_exact[index] = 1;
        ++m_exactCount;
    }
    if (m_heights[index] == height) {
        return false;
    }
    m_heights[index] = height;
    return true;
}

void ScrolledPieceColumn::takeOffsets()
{
    const size_t count = m_heights.size();
    m_offsets.resize(count + 1);
    m_offsets[0] = 0;
    for (size_t i = 0; i < count; ++i) {
        m_offsets[i + 1] = m_offsets[i] + m_heights[i] + (i + 1 < count ? gapAfter(int(i)) : 0);
    }
}

void ScrolledPieceColumn::noteAnchor()
{
    const QRect shown = shownRect();
    if (shown.isEmpty() || shown.top() <= 0) {
        m_anchorPiece = -1;
        return;
    }
    m_anchorPiece = shown.top() >= m_offsets.back() ? pieceCount() : pieceAt(shown.top());
    m_anchorOffset = shown.top() - m_offsets[m_anchorPiece];
}

void ScrolledPieceColumn::keepAnchor()
{
    if (m_anchorPiece < 0 || !m_scroller) {
        return;
    }
    const QRect shown = shownRect();
    if (shown.isEmpty()) {
        return;
    }
    const int delta = m_offsets[m_anchorPiece] + m_anchorOffset - shown.top();
    if (delta == 0) {
        return;
    }
    // Until the page has taken the new height the scroll may stop short; the range's change
    // brings it here again.
    QScrollBar *bar = m_scroller->verticalScrollBar();
    m_adjusting = true;
    bar->setValue(bar->value() + delta);
    m_adjusting = false;
}

} // namespace quillary
