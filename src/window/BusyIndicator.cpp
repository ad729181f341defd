/*
 * Draws a spinner whose timer advances a step and repaints, with each spoke's opacity taken from
 * how many steps ago it led; showing and hiding the widget start and stop the timer.
 */
#include "BusyIndicator.h"

#include "app/ui/Theme.h"

#include <QPainter>
#include <QTimer>

namespace quillary {
namespace {
constexpr int kSpokes = 12;
}

BusyIndicator::BusyIndicator(QWidget *parent, int diameter)
    : QWidget(parent)
    , m_timer(new QTimer(this))
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(1000 / kSpokes);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = m_diameter / 2.0;
    QPen pen;
    pen.setWidthF(radius * 0.16);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // Adding kSpokes keeps the remainder from going negative: at step 0, spoke 11 has age 1
        // and alpha about 0.93, spoke 1 has age 11 and alpha 0.25.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor colour = Theme::muted;
        colour.setAlphaF(1.0 - 0.75 * age / (kSpokes - 1));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        // The round cap adds half the pen width, 0.08 of the radius, so a spoke ends at 0.98 and
        // stays inside the widget.
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

} // namespace quillary
