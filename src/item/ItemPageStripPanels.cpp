/*
 * Paints the frame of the item page's floating panels and attaches their drop shadow, with radius
 * and offset taken from the itempanel constants.
 */
#include "ItemPageStripPanels.h"

#include "app/ui/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace quillary {

void paintItemPanelFrame(QPainter &painter, const QRect &bounds)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on each side puts the 1-wide pen on whole pixels, so the stroke stays sharp
    // and inside the bounds.
    shape.addRoundedRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5), itempanel::kCornerRadius, itempanel::kCornerRadius);
    painter.fillPath(shape, Theme::canvas);
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawPath(shape);
    painter.restore();
}

void applyItemPanelShadow(QWidget *panel)
{
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(itempanel::kShadowRadius * 2);
    shadow->setOffset(0, itempanel::kShadowOffsetY);
    shadow->setColor(QColor(0, 0, 0, 102));
    panel->setGraphicsEffect(shadow);
}

} // namespace quillary
