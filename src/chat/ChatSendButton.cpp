/*
 * Draws a round button with an arrow in its middle, choosing both colours from the enabled state
 * at each paint.
 */
#include "ChatSendButton.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QPainter>

namespace quillary {

ChatSendButton::ChatSendButton(int diameter, int arrowSize, const QString &objectName, QWidget *parent)
    : QAbstractButton(parent), m_arrowSize(arrowSize)
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    setObjectName(objectName);
}

void ChatSendButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? Theme::accent : Theme::surface);
    painter.drawEllipse(rect());
    // Centres the arrow: with a diameter of 36 and an arrow of 16 the box starts at (36 - 16) / 2
    // = 10.
    const QRectF box((width() - m_arrowSize) / 2.0, (height() - m_arrowSize) / 2.0, m_arrowSize, m_arrowSize);
    paintGlyph(painter, Glyph::arrowUp, box, isEnabled() ? QColor(Qt::white) : Theme::muted);
}

} // namespace quillary
