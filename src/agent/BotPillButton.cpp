/*
 * Draws a capsule button by hand on top of QAbstractButton, which supplies the text and the click
 * handling. Size hint and painting both use the widget's own font and text, so the two stay
 * matched.
 */
#include "BotPillButton.h"

#include "app/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace quillary {
namespace {
constexpr int kPillPadX = 12;
constexpr int kPillPadY = 5;
} // namespace

BotPillButton::BotPillButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setFont(Theme::displayFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BotPillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // With the fixed size policy this hint is the button's size in a layout: a text 40 wide and 16
    // high gives 64 by 26.
    return {metrics.horizontalAdvance(text()) + 2 * kPillPadX, metrics.height() + 2 * kPillPadY};
}

void BotPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    // Half a pixel in on each side, the 1 wide outline falls on whole pixels and is not cut at the
    // edge.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(Theme::ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quillary
