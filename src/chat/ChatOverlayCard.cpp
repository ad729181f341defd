#include "ChatOverlayCard.h"

#include "app/ui/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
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

QEasingCurve chatEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QPropertyAnimation *fadeInOverlayCard(QWidget *card, int ms, bool reduceMotion)
{
    if (reduceMotion || ms <= 0)
        return nullptr;
    // A widget has one graphics effect: the fade stands in for the shadow while it runs.
    auto *fade = new QGraphicsOpacityEffect(card);
    fade->setOpacity(0);
    card->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", card);
    animation->setDuration(ms);
    animation->setEasingCurve(chatEaseOut());
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QPropertyAnimation::finished, card, [card = QPointer<QWidget>(card)] {
        if (card)
            giveOverlayCardShadow(card);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace quillary
