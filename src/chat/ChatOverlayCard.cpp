/*
 * Draws the rounded card face and moves such cards in and out with opacity fades. A widget holds
 * one graphics effect, so the shadow and the fade-in take turns in that slot, and the fade-out
 * reads the slot to learn how far a fade-in had come. Fading out works on a snapshot: the card is
 * rendered to a pixmap, a ChatAfterimage on the host is laid exactly over it, and an animation
 * lowers its opacity until it hides and deletes itself. With reduced motion or no duration, both
 * fades return null and leave the card as it was.
 */
#include "ChatOverlayCard.h"

#include "app/ui/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>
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
    // A pen is centred on its path, so half a pixel of inset keeps the whole outline inside: on a
    // card 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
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
    // Being a direct child of the card is what lets fadeOutOverlayCard find this animation and cut
    // it short.
    auto *animation = new QPropertyAnimation(fade, "opacity", card);
    animation->setDuration(ms);
    animation->setEasingCurve(chatEaseOut());
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QPropertyAnimation::finished, card, [card = QPointer<QWidget>(card)] {
        if (card)
            giveOverlayCardShadow(card);
    });
    // The animation deletes itself once it stops, so the returned pointer must not be kept beyond
    // the fade.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

QPixmap pictureOfWidget(QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    QPixmap picture(widget->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

QWidget *fadeOutOverlayCard(QWidget *card, QWidget *host, int ms, bool reduceMotion)
{
    if (reduceMotion || ms <= 0 || !card || !host || !card->isVisible())
        return nullptr;
    // A card still fading in leaves from where it got to.
    qreal from = 1.0;
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(card->graphicsEffect()))
        from = fade->opacity();
    // Stopped, the fade-in neither finishes nor gives the shadow back.
    for (QPropertyAnimation *running : card->findChildren<QPropertyAnimation *>(Qt::FindDirectChildrenOnly))
        delete running;
    // Cleared after the opacity was read and before the picture is taken: a card at 0.4 rendered
    // with its effect on would be dimmed again by the afterimage, down to 0.16.
    card->setGraphicsEffect(nullptr);
    auto *afterimage = new ChatAfterimage(pictureOfWidget(card), from, QStringLiteral("chatOverlayAfterimage"), host);
    afterimage->setGeometry(QRect(host->mapFromGlobal(card->mapToGlobal(QPoint(0, 0))), card->size()));
    afterimage->show();
    afterimage->raise();
    auto *animation = new QVariantAnimation(afterimage);
    animation->setDuration(ms);
    animation->setEasingCurve(chatEaseOut());
    animation->setStartValue(from);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, afterimage,
                     [afterimage](const QVariant &value) { afterimage->setOpacity(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, afterimage, [afterimage] {
        afterimage->hide();
        // Deferred because the signal being handled comes from an animation that the afterimage
        // owns.
        afterimage->deleteLater();
    });
    animation->start();
    return afterimage;
}

ChatAfterimage::ChatAfterimage(QPixmap picture, qreal opacity, const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_picture(std::move(picture))
    , m_opacity(opacity)
{
    setObjectName(name);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ChatAfterimage::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

void ChatAfterimage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, m_picture);
}

} // namespace quillary
