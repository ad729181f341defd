/*
 * Supplies the pieces laid over the item page: two placement calculations, a painted toggle
 * button, a press-catching layer and a height animation. The placement functions keep no state and
 * work from the sizes passed in. The toggle's open flag changes only through setOpen and does no
 * more than pick the glyph.
 */
#include "ItemPageOverlays.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <algorithm>

namespace quillary {

QPoint folderMovePanelOrigin(const QRect &anchor, int overlayWidth)
{
    constexpr int panelWidth = 220;
    constexpr int trailingRoom = 236;
    // Adds x and width because QRect::right() is one less than the real edge.
    const int anchorRight = anchor.x() + anchor.width();
    const int anchorBottom = anchor.y() + anchor.height();
    // In a 540-wide overlay, a button ending at 534 would put the panel at 314, but the limit of
    // 540 - 236 = 304 wins.
    return {std::min(anchorRight - panelWidth, overlayWidth - trailingRoom), anchorBottom + 6};
}

ItemChatDock itemChatDock(bool chatOpen, int pageWidth)
{
    constexpr int dockFromWidth = 840;
    constexpr int panelWidth = 380;
    if (!chatOpen)
        return {};
    const bool docked = pageWidth >= dockFromWidth;
    // At 840 this gives 380 of padding and no shadow; at 839, no padding and 0.25; at 300 the
    // panel shrinks to 300.
    return {true, docked ? panelWidth : 0, std::min(pageWidth, panelWidth), docked ? 0.0 : 0.25};
}

ItemCornerToggle::ItemCornerToggle(QWidget *parent) : QAbstractButton(parent)
{
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("itemCornerToggle"));
}

void ItemCornerToggle::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    update();
}

void ItemCornerToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    paintGlyph(painter, m_open ? Glyph::close : Glyph::menu, QRectF(9, 9, 16, 16), Theme::ink);
}

ItemTapCatcher::ItemTapCatcher(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void ItemTapCatcher::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 0));
}

void ItemTapCatcher::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    Q_EMIT tapped();
}

QVariantAnimation *animatePanelHeight(QWidget *panel, int fromHeight, int toHeight, int durationMs)
{
    // The final height goes in first, so the early return leaves the panel at its target.
    panel->setFixedHeight(toHeight);
    if (fromHeight == toHeight || fromHeight <= 0 || !panel->isVisible())
        return nullptr;
    panel->setFixedHeight(fromHeight);
    auto *animation = new QVariantAnimation(panel);
    animation->setObjectName(QStringLiteral("panelHeightAnimation"));
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(fromHeight);
    animation->setEndValue(toHeight);
    QPointer<QWidget> target(panel);
    QObject::connect(animation, &QVariantAnimation::valueChanged, panel, [target](const QVariant &value) {
        if (target)
            target->setFixedHeight(value.toInt());
    });
    // The animation deletes itself on ending, so the returned plain pointer must not be used after
    // that.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace quillary
