/*
 * Turns a three-quarter arc in steps of 30 degrees every 80 ms, one round in 960 ms. The timer
 * runs only between the show and hide events, so a hidden spinner causes no wake-ups.
 */
#include "ArcSpinner.h"

#include "Theme.h"

#include <QPainter>

namespace quillary {

ArcSpinner::ArcSpinner(QWidget *parent, int side)
    : QWidget(parent)
{
    setFixedSize(side, side);
    m_timer.setInterval(80);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ArcSpinner::showEvent(QShowEvent *) { m_timer.start(); }

void ArcSpinner::hideEvent(QHideEvent *) { m_timer.stop(); }

void ArcSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::muted, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the negated start turns
    // the arc clockwise.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

} // namespace quillary
