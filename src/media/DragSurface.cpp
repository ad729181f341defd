/*
 * Turns the left button's press, move and release into begin, drag and tap callbacks. The widget
 * passes screen positions to its tracker, which holds the press point and decides between tap and
 * drag; callbacks that are not set are skipped.
 */
#include "DragSurface.h"

#include <QMouseEvent>

#include <cmath>

namespace quillary {

void DragTracker::press(QPointF screenPos)
{
    m_start = screenPos;
    m_moved = false;
}

std::optional<QSizeF> DragTracker::move(QPointF screenPos)
{
    if (!m_start) {
        return std::nullopt;
    }
    const qreal dx = screenPos.x() - m_start->x();
    const qreal dy = screenPos.y() - m_start->y();
    // The flag stays set for the rest of the press: pressed at x 100, a move to 103 gives nothing,
    // 104 gives 4, and going back to 101 still gives 1.
    if (std::abs(dx) > kSlop || std::abs(dy) > kSlop) {
        m_moved = true;
    }
    if (!m_moved) {
        return std::nullopt;
    }
    // Screen y grows downwards here, as the card's offset does.
    return QSizeF(dx, dy);
}

bool DragTracker::release()
{
    const bool tap = m_start && !m_moved;
    m_start.reset();
    m_moved = false;
    return tap;
}

DragSurface::DragSurface(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DragSurface"));
    setCursor(Qt::OpenHandCursor);
}

void DragSurface::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Screen positions keep the translation right even when the widget moves along with the drag.
    m_tracker.press(event->globalPosition());
    if (onBegin) {
        onBegin();
    }
}

void DragSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (const std::optional<QSizeF> translation = m_tracker.move(event->globalPosition()); translation && onDrag) {
        onDrag(*translation);
    }
}

void DragSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (m_tracker.release() && onTap) {
        onTap();
    }
}

} // namespace quillary
