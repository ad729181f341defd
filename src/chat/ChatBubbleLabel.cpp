/*
 * Shows a sent question as a styled, wrapping plain-text label whose size hint is the unwrapped
 * text width plus the side padding, with the height that this width needs.
 */
#include "ChatBubbleLabel.h"

#include "app/ui/Theme.h"
#include "app/ui/UserMessageLayout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace quillary {

ChatBubbleLabel::ChatBubbleLabel(QMargins padding, QWidget *parent)
    : QLabel(parent)
    , m_padding(padding)
{
    setIndent(0);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // Style sheet padding runs top, right, bottom, left, while QMargins is built left, top, right,
    // bottom.
    setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 16px; padding: %3px %4px %5px %6px;")
                      .arg(Theme::ink.name(), Theme::userBubble.name())
                      .arg(padding.top())
                      .arg(padding.right())
                      .arg(padding.bottom())
                      .arg(padding.left()));
}

QSize ChatBubbleLabel::sizeHint() const
{
    const int width = unwrappedTextWidth(text(), font()) + m_padding.left() + m_padding.right();
    return {width, heightForWidth(width)};
}

} // namespace quillary
