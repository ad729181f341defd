#include "ChatOverlayCard.h"

#include "app/ui/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QWidget>

namespace quillary {

void giveOverlayCardShadow(QWidget *card)
{
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setBlurRadius(36);
    shadow->setOffset(0, 6);
    card->setGraphicsEffect(shadow);
}

void paintOverlayCard(QWidget *card)
{
    QPainter painter(card);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Theme::canvas);
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawRoundedRect(box, 16, 16);
}

} // namespace quillary
