#include "BotPillButton.h"

#include "app/ui/Theme.h"

#include <QEvent>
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
    setFont(Theme::displayFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BotPillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * kPillPadX, metrics.height() + 2 * kPillPadY};
}

void BotPillButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

void BotPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole control, outline and label, dims while it cannot be used.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setPen(QPen(Theme::line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(font());
    painter.setPen(Theme::ink);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quillary
