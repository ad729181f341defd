/*
 * Draws a dimmed layer with a dashed box and a label, and fades it in and out through an opacity
 * effect. setPresented records the wanted state and runs one animation in either direction; the
 * animation's end then reads that state to decide whether the widget hides.
 */
#include "window/DropOverlay.h"

#include "app/ui/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace quillary {

DropOverlay::DropOverlay(QWidget *parent) : QWidget(parent)
{
    // Clicks and hover pass through to the page below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    m_fade = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fade->setDuration(kFadeMs);
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        // The end of a fade in arrives here too, so the state decides whether to hide.
        if (!m_presented) {
            hide();
        }
    });
    hide();
}

void DropOverlay::setPresented(bool presented)
{
    if (presented == m_presented) {
        return;
    }
    m_presented = presented;
    m_fade->stop();
    // Starting from the present opacity keeps a reversal smooth: a fade out turned round at 0.4
    // climbs from 0.4 and does not jump to 0.
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(presented ? 1.0 : 0.0);
    if (presented) {
        show();
        raise();
    }
    m_fade->start();
}

void DropOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor layer = Theme::canvas;
    layer.setAlphaF(static_cast<float>(kCanvasOpacity));
    painter.fillRect(rect(), layer);

    const QRectF box((width() - kBoxWidth) / 2, (height() - kBoxHeight) / 2, kBoxWidth, kBoxHeight);
    // The line lies inside the box's edge: the path is inset by half the line width.
    const qreal inset = kLineWidth / 2;
    QPainterPath outline;
    // With a line of 1.5 the path moves in by 0.75 and its radius drops from 12 to 11.25, so the
    // stroke's outer edge follows the box's own corner.
    outline.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset, kCornerRadius - inset);
    QPen pen(Theme::accent, kLineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt counts dashes in line widths.
    pen.setDashPattern({kDash / kLineWidth, kDash / kLineWidth});
    pen.setDashOffset(0);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    painter.setPen(Theme::ink);
    painter.setFont(Theme::displayFont(kTextSize, MDFontWeight::semibold));
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("Drop to add"));
}

} // namespace quillary
