/*
 * Turns a mouse drag on a small bar into distances along one axis. A left press records the
 * pointer and the handle's frame, each move reports the whole distance since that press, and the
 * release ends the drag with the final distance, which is 0 after a plain click.
 */
#include "editor/GridResizeHandle.h"

#include "markdown/MDColors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillary {

GridResizeHandle::GridResizeHandle(bool row, std::function<void(qreal)> update, std::function<void(qreal)> commit,
                                   QWidget *parent)
    : QWidget(parent)
    , m_row(row)
    , m_commit(std::move(commit))
    , m_update(std::move(update))
{
    setToolTip(row ? QStringLiteral("Drag to resize row") : QStringLiteral("Drag to resize column"));
    setCursor(row ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

void GridResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF b = rect();
    const QRectF bar = m_row ? QRectF(5, b.center().y() - 2, b.width() - 10, 4)
                             : QRectF(b.center().x() - 2, 5, 4, b.height() - 10);
    QPainterPath path;
    path.addRoundedRect(bar, 2, 2);
    painter.fillPath(path, mdstyle::kMuted);
}

qreal GridResizeHandle::distance(const QPointF &windowPoint) const
{
    // Widget coordinates grow downwards, so a drag down or to the right is positive.
    return m_row ? windowPoint.y() - m_origin.y() : windowPoint.x() - m_origin.x();
}

void GridResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Window coordinates are used because the handle moves under the pointer: a position relative
    // to the handle would change with every move and spoil the distance.
    m_origin = event->scenePosition();
    m_originalFrame = geometry();
    m_pressed = true;
    event->accept();
}

void GridResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const qreal d = distance(event->scenePosition());
    if (m_update) {
        m_update(d);
    }
    // Only the handle's place is rounded: a drag of 12.3 reports 12.3 and moves it 12 pixels from
    // the recorded frame, so rounding errors don't add up.
    const int shift = int(std::round(d));
    move(m_originalFrame.topLeft() + (m_row ? QPoint(0, shift) : QPoint(shift, 0)));
    event->accept();
}

void GridResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The drag is closed before the call, and a local copy of commit is run, since destroying the
    // handle also destroys m_commit.
    m_pressed = false;
    event->accept();
    // The commit may replace the grid this handle belongs to.
    if (auto commit = m_commit) {
        commit(distance(event->scenePosition()));
    }
}

} // namespace quillary
