/*
 * Draws a widget's whole rectangle as one antialiased rounded shape, border over fill, and
 * repaints only when the border colour really changes.
 */
#include "library/LibraryRoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace quillary {

LibraryRoundedPanel::LibraryRoundedPanel(qreal radius, const QColor &fill, const QColor &border, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(fill)
    , m_border(border)
{
}

void LibraryRoundedPanel::setBorder(const QColor &border)
{
    if (m_border != border) {
        m_border = border;
        update();
    }
}

void LibraryRoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1-wide pen is centred on its path, so a 100-wide panel needs the path from 0.5 to 99.5 for
    // the stroke to stay uncut.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    painter.fillPath(shape, m_fill);
    painter.setPen(QPen(m_border, 1));
    painter.drawPath(shape);
}

} // namespace quillary
