/*
 * Lays out and selects a long column while making widgets only for the pieces near the viewport.
 * Heights start as estimates; takeOffsets turns them into piece tops, from which pieceAt finds the
 * pieces a position needs, and placeShown makes, measures, places and drops them. Scrolls, moves,
 * resizes and range changes all lead to placeShown, directly or queued, while noteAnchor records
 * the text at the top and keepAnchor scrolls back to it when heights change. The selection is two
 * text points ordered by piece, run and offset, so it outlives the widgets it is drawn in.
 */
#include "markdown/ScrolledPieceColumn.h"

#include "markdown/SelectableText.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillary {

namespace {

// A drag past the shown part scrolls it this often, by the distance past it.
constexpr int kDragScrollMs = 30;

} // namespace

ScrolledPieceColumn::ScrolledPieceColumn(QAbstractScrollArea *scroller, QWidget *parent)
    : QWidget(parent)
    , m_scroller(scroller)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_offsets.assign(1, 0);

    m_dragScroll.setInterval(kDragScrollMs);
    connect(&m_dragScroll, &QTimer::timeout, this, &ScrolledPieceColumn::scrollWhileDragging);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    if (m_scroller) {
        QScrollBar *bar = m_scroller->verticalScrollBar();
        // Say the value is 900 and the maximum drops to 700: the range handler leaves 900 in
        // m_clampedFrom, and the 700 that follows equals the clamped 900, so the anchor stays. A
        // later move to 650 finds nothing stored and is noted as the new place.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            // A new range clamps the scroll right after it says so (within the same call): that
            // is no move of the user's. Any other move, however soon after, is.
            const std::optional<int> clamped = std::exchange(m_clampedFrom, std::nullopt);
            if (!m_adjusting) {
                if (!clamped || value != std::clamp(*clamped, bar->minimum(), bar->maximum())) {
                    noteAnchor();
                }
                placeShown();
            }
        });
        // The anchor is tried first, as the new range may allow a scroll that stopped short
        // before. The value is stored last, since keepAnchor's own scroll would have used it up.
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
            if (!m_adjusting) {
                keepAnchor();
                scheduleShown();
            }
            m_clampedFrom = bar->value();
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

// At the current width the answer mixes exact and estimated heights, and gets closer as pieces are
// measured. Other widths are answered from estimates alone, so their cached totals hold until
// setPieces; at eight widths the cache is emptied rather than grown.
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
    // A piece that is not exact is measured when it is next needed anyway. The old height stands
    // until then, so the signal itself moves nothing.
    if (index < 0 || index >= pieceCount() || !m_exact[index]) {
        return;
    }
    m_exact[index] = 0;
    scheduleShown();
}

void ScrolledPieceColumn::resizeEvent(QResizeEvent *)
{
    if (width() != m_width) {
        remeasure();
    }
    keepAnchor();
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
    takeOffsets();
    updateGeometry();
}

// The result is not cut to the column: with the column starting 120 pixels below the viewport's
// top, top() is -120. mapFrom needs the viewport to be an ancestor, hence the check before it.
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

// Finds the last piece whose top is at or above y, so the gap below a piece counts as part of it.
// With offsets 0, 50, 120, 200, y = 60 gives piece 1, y = -5 gives 0 and y = 500 gives 2. An empty
// column also gives 0, so callers must look the index up or check the count.
int ScrolledPieceColumn::pieceAt(int y) const
{
    const auto after = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return std::clamp(int(after - m_offsets.begin()) - 1, 0, std::max(0, pieceCount() - 1));
}

void ScrolledPieceColumn::placeShown()
{
    // Cleared before any return, or an early exit would block every later queued call.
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
        // With a viewport 600 high at 3000, pieces from 2400 to about 4200 are made, while those
        // from 1200 to about 5400 are kept further down. The wider band stops a small scroll back
        // and forth from dropping and remaking the same piece.
        const int margin = shown.height();
        const int first = pieceAt(shown.top() - margin);
        const int last = pieceAt(shown.bottom() + margin);
        bool changed = false;
        for (int i = first; i <= last; ++i) {
            auto made = m_shown.find(i);
            if (made == m_shown.end()) {
                made = m_shown.emplace(i, makePiece(i)).first;
                showSelection(i, made->second);
            }
            if (!m_exact[i]) {
                // setHeight stands first: after the || it would be skipped once one piece had
                // changed, and later pieces would keep their estimates for this round.
                changed = setHeight(i, madeHeight(made->second, m_width)) || changed;
            }
        }
        if (!changed) {
            break;
        }
        // The new offsets must be in place before keepAnchor, which reads them; its scroll moves
        // the view, so the shown part is taken afresh for the next round.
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

bool ScrolledPieceColumn::setHeight(int index, int height)
{
    m_exact[index] = 1;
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
        // Heights 20 and 30 with a gap of 10 give 0, 30, 60: no gap follows the last piece.
        m_offsets[i + 1] = m_offsets[i] + m_heights[i] + (i + 1 < count ? gapAfter(int(i)) : 0);
    }
}

// Leaves one of three states: -1 while the column's start is in view or nothing is shown; a piece
// and a share of its height inside the column; or pieceCount() once the viewport starts below the
// column, where m_anchorShare holds pixels past its end instead of a share.
void ScrolledPieceColumn::noteAnchor()
{
    const QRect shown = shownRect();
    if (shown.isEmpty() || shown.top() <= 0) {
        m_anchorPiece = -1;
        return;
    }
    if (shown.top() >= m_offsets.back()) {
        m_anchorPiece = pieceCount();
        m_anchorShare = shown.top() - m_offsets.back();
        return;
    }
    m_anchorPiece = pieceAt(shown.top());
    const int height = m_offsets[m_anchorPiece + 1] - m_offsets[m_anchorPiece];
    m_anchorShare = height > 0 ? double(shown.top() - m_offsets[m_anchorPiece]) / height : 0;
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
    // A top at 1050 in a piece spanning 1000 to 1200 was noted as share 0.25. If a new width moves
    // that piece to 1100 to 1500, the target is 1100 + 100 = 1200, and the page scrolls by the
    // difference from the present top.
    const int into = m_anchorPiece >= pieceCount()
                         ? int(m_anchorShare)
                         : int(std::lround(m_anchorShare * (m_offsets[m_anchorPiece + 1] - m_offsets[m_anchorPiece])));
    const int delta = m_offsets[m_anchorPiece] + into - shown.top();
    if (delta == 0) {
        return;
    }
    // Until the page has taken the new height the scroll may stop short; the range's change
    // brings it here again.
    QScrollBar *bar = m_scroller->verticalScrollBar();
    // The flag makes the scroll bar's handlers pass over this move; otherwise they would note a
    // place that stopped short as the new anchor and enter placeShown from within itself.
    m_adjusting = true;
    bar->setValue(bar->value() + delta);
    m_adjusting = false;
}

QString ScrolledPieceColumn::pieceSeparator(int) const
{
    return QStringLiteral("\n");
}

QList<SelectableText *> ScrolledPieceColumn::partsOf(QWidget *piece)
{
    if (auto *text = qobject_cast<SelectableText *>(piece)) {
        return {text};
    }
    return piece->findChildren<SelectableText *>();
}

ScrolledPieceColumn::TextPoint ScrolledPieceColumn::textEnd() const
{
    if (pieceCount() == 0) {
        return {};
    }
    const int last = pieceCount() - 1;
    const QStringList texts = pieceTexts(last);
    if (texts.isEmpty()) {
        return {last, 0, 0};
    }
    return {last, int(texts.size()) - 1, int(texts.last().size())};
}

ScrolledPieceColumn::TextPoint ScrolledPieceColumn::textPointAt(const QPoint &point) const
{
    if (pieceCount() == 0 || point.y() < 0) {
        return {};
    }
    if (point.y() >= m_offsets.back()) {
        return textEnd();
    }
    const int index = pieceAt(point.y());
    const auto made = m_shown.find(index);
    if (made == m_shown.end()) {
        // Only while a drag runs far past what is made: the piece's start.
        return {index, 0, 0};
    }
    const QList<SelectableText *> parts = partsOf(made->second);
    if (parts.isEmpty()) {
        return {index, 0, 0};
    }
    // The run level with the point, else the nearest one above it; runs side by side (a list's
    // marker and text) share a line.
    int chosen = 0;
    // Needs the parts in order from top to bottom; among equal tops the last one wins.
    for (int k = 0; k < int(parts.size()); ++k) {
        const QPoint top = parts[k]->mapTo(this, QPoint(0, 0));
        if (top.y() > point.y()) {
            break;
        }
        chosen = k;
    }
    SelectableText *part = parts[chosen];
    const QPoint local = point - part->mapTo(this, QPoint(0, 0));
    if (local.y() >= part->height()) {
        return {index, chosen, part->length()};
    }
    return {index, chosen, part->positionAt(local)};
}

void ScrolledPieceColumn::setSelection(TextPoint anchor, TextPoint cursor)
{
    if (anchor == m_anchor && cursor == m_cursor) {
        return;
    }
    m_anchor = anchor;
    m_cursor = cursor;
    for (const auto &[index, piece] : m_shown) {
        showSelection(index, piece);
    }
    Q_EMIT selectionChanged();
}

void ScrolledPieceColumn::showSelection(int index, QWidget *piece) const
{
    const TextPoint from = std::min(m_anchor, m_cursor);
    const TextPoint to = std::max(m_anchor, m_cursor);
    const QList<SelectableText *> parts = partsOf(piece);
    for (int k = 0; k < int(parts.size()); ++k) {
        const TextPoint start{index, k, 0};
        const TextPoint end{index, k, parts[k]->length()};
        if (from == to || end < from || to < start) {
            parts[k]->setSelection(0, 0);
            continue;
        }
        // From {2, 0, 5} to {4, 1, 3}, run 0 of piece 2 is selected from 5 to its end, the runs of
        // piece 3 whole, and run 1 of piece 4 from 0 to 3.
        parts[k]->setSelection(from < start ? 0 : from.offset, end < to ? parts[k]->length() : to.offset);
    }
}

QString ScrolledPieceColumn::textBetween(TextPoint from, TextPoint to) const
{
    QString text;
    bool any = false;
    for (int index = std::max(0, from.piece); index <= to.piece && index < pieceCount(); ++index) {
        const QStringList texts = pieceTexts(index);
        bool first = true;
        for (int k = 0; k < int(texts.size()); ++k) {
            const TextPoint start{index, k, 0};
            const TextPoint end{index, k, int(texts[k].size())};
            if (end < from || to < start) {
                continue;
            }
            const int a = from < start ? 0 : from.offset;
            const int b = end < to ? int(texts[k].size()) : to.offset;
            // Nothing goes before the first run taken; after it, the first run of a piece brings
            // pieceSeparator and the others a newline. A piece without runs adds nothing, not even
            // a separator.
            if (any) {
                text += first ? pieceSeparator(index) : QStringLiteral("\n");
            }
            text += QStringView(texts[k]).mid(a, std::max(0, b - a));
            any = true;
            first = false;
        }
    }
    return text;
}

QString ScrolledPieceColumn::selectedText() const
{
    if (!hasSelection()) {
        return {};
    }
    return textBetween(std::min(m_anchor, m_cursor), std::max(m_anchor, m_cursor));
}

QString ScrolledPieceColumn::wholeText() const
{
    return textBetween(TextPoint{}, textEnd());
}

void ScrolledPieceColumn::selectAll()
{
    setSelection(TextPoint{}, textEnd());
}

void ScrolledPieceColumn::clearSelection()
{
    // Collapses onto the cursor rather than the column's start, so a later Shift+click extends
    // from there.
    setSelection(m_cursor, m_cursor);
}

void ScrolledPieceColumn::copy() const
{
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

QMenu *ScrolledPieceColumn::makeContextMenu()
{
    return makeSelectionMenu(this, hasSelection(), [this] { copy(); }, pieceCount() > 0, [this] { selectAll(); });
}

void ScrolledPieceColumn::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The third click arrives as a plain press after mouseDoubleClickEvent has left m_clicks at 2.
    // It then becomes 3, so a fourth press starts over as a single click.
    const bool again = m_clicks == 2 && m_lastClick.isValid() && m_lastClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    m_clicks = again ? 3 : 1;
    m_lastClick.start();
    m_pressAt = event->position().toPoint();
    m_dragGlobal = event->globalPosition().toPoint();
    const TextPoint at = textPointAt(m_pressAt);
    m_dragging = true;
    if (again) {
        // A triple click: the run of text (a paragraph, an item, a line of text).
        m_unit = Unit::run;
        const QStringList texts = pieceTexts(at.piece);
        m_unitFrom = {at.piece, at.part, 0};
        m_unitTo = {at.piece, at.part, at.part < texts.size() ? int(texts[at.part].size()) : 0};
        setSelection(m_unitFrom, m_unitTo);
    } else if (event->modifiers().testFlag(Qt::ShiftModifier)) {
        m_unit = Unit::character;
        setSelection(m_anchor, at);
    } else {
        m_unit = Unit::character;
        setSelection(at, at);
    }
    event->accept();
}

void ScrolledPieceColumn::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_clicks = 2;
    m_lastClick.start();
    const TextPoint at = textPointAt(event->position().toPoint());
    m_unit = Unit::word;
    m_dragging = true;
    m_unitFrom = m_unitTo = at;
    if (const auto made = m_shown.find(at.piece); made != m_shown.end()) {
        const QList<SelectableText *> parts = partsOf(made->second);
        if (at.part < parts.size()) {
            const auto [from, to] = parts[at.part]->wordAround(at.offset);
            m_unitFrom.offset = from;
            m_unitTo.offset = to;
        }
    }
    setSelection(m_unitFrom, m_unitTo);
    event->accept();
}

void ScrolledPieceColumn::dragTo(const QPoint &globalPoint)
{
    m_dragGlobal = globalPoint;
    TextPoint at = textPointAt(mapFromGlobal(globalPoint));
    if (m_unit == Unit::character) {
        setSelection(m_anchor, at);
        return;
    }
    if (m_unit == Unit::run) {
        const QStringList texts = pieceTexts(at.piece);
        if (at < m_unitFrom) {
            at.offset = 0;
        } else {
            at.offset = at.part < texts.size() ? int(texts[at.part].size()) : 0;
        }
    } else if (const auto made = m_shown.find(at.piece); made != m_shown.end()) {
        const QList<SelectableText *> parts = partsOf(made->second);
        if (at.part < parts.size()) {
            const auto [from, to] = parts[at.part]->wordAround(at.offset);
            at.offset = at < m_unitFrom ? from : to;
        }
    }
    // With the word at 10 to 15 double-clicked, a drag into the word at 4 to 9 selects from 15
    // back to 4, and one into the word at 16 to 19 selects 10 to 19. Changing the fixed end this
    // way keeps the first word whole in both directions.
    if (at < m_unitFrom) {
        setSelection(m_unitTo, at);
    } else {
        setSelection(m_unitFrom, std::max(at, m_unitTo));
    }
}

void ScrolledPieceColumn::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        // Hovering: the pointing hand over a link.
        const QPoint at = event->position().toPoint();
        bool link = false;
        if (const auto made = m_shown.find(pieceAt(at.y())); made != m_shown.end()) {
            for (SelectableText *part : partsOf(made->second)) {
                const QPoint local = part->mapFrom(this, at);
                if (part->rect().contains(local) && !part->linkAt(local).isEmpty()) {
                    link = true;
                    break;
                }
            }
        }
        setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
        event->ignore();
        return;
    }
    dragTo(event->globalPosition().toPoint());
    scrollWhileDragging();
    event->accept();
}

void ScrolledPieceColumn::scrollWhileDragging()
{
    if (!m_dragging || !m_scroller) {
        m_dragScroll.stop();
        return;
    }
    QWidget *viewport = m_scroller->viewport();
    const int y = viewport->mapFromGlobal(m_dragGlobal).y();
    // For a viewport 400 high, y = 400 is 1 past, y = 430 is 31 and y = -12 is -12. One step
    // scrolls at most half the viewport, 200 here.
    const int past = y < 0 ? y : y >= viewport->height() ? y - viewport->height() + 1 : 0;
    if (past == 0) {
        m_dragScroll.stop();
        return;
    }
    QScrollBar *bar = m_scroller->verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + std::clamp(past, -viewport->height() / 2, viewport->height() / 2));
    if (bar->value() != before) {
        // setValue has already run placeShown through valueChanged, so the pieces scrolled in are
        // made when dragTo looks for the text under the pointer.
        dragTo(m_dragGlobal);
    }
    // A pointer held still sends no move events; the timer goes on scrolling until it comes back
    // inside or the button is released.
    if (!m_dragScroll.isActive()) {
        m_dragScroll.start();
    }
}

void ScrolledPieceColumn::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    m_dragScroll.stop();
    const QPoint at = event->position().toPoint();
    // m_clicks rules out the release of a double or triple click, and hasSelection one that ends a
    // drag or a Shift+click over text.
    if (m_clicks == 1 && !hasSelection() && (at - m_pressAt).manhattanLength() < QApplication::startDragDistance()) {
        // A click on a link opens it.
        if (const auto made = m_shown.find(pieceAt(at.y())); made != m_shown.end()) {
            for (SelectableText *part : partsOf(made->second)) {
                const QPoint local = part->mapFrom(this, at);
                if (part->rect().contains(local) && part->activateLinkAt(local)) {
                    break;
                }
            }
        }
    }
    // The separate selection clipboard, where the platform has one (as X11 does for middle-click
    // paste), is filled on release; the ordinary clipboard changes only in copy().
    if (hasSelection() && QGuiApplication::clipboard()->supportsSelection()) {
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }
    event->accept();
}

bool ScrolledPieceColumn::event(QEvent *event)
{
    return takesSelectionShortcut(event) || QWidget::event(event);
}

void ScrolledPieceColumn::keyPressEvent(QKeyEvent *event)
{
    if (!pressSelectionKey(event, [this] { copy(); }, [this] { selectAll(); })) {
        QWidget::keyPressEvent(event);
    }
}

void ScrolledPieceColumn::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeContextMenu();
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace quillary
