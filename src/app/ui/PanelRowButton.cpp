/*
 * Paints a full-width row with a title, an optional trailing text and a hover fill, on top of
 * QAbstractButton's click handling. Setters and enter or leave events store state and ask for a
 * repaint, and those that change the needed width also announce new geometry. sizeHint() and
 * paintEvent() must use the same font, paddings and 12-pixel gap, or titles get cut at the hinted
 * width.
 */
#include "app/ui/PanelRowButton.h"

#include "app/ui/Theme.h"

#include <QEnterEvent>
#include <QPainter>

namespace quillary {

namespace {
// Colours the title alone; a destructive row's trailing text stays muted.
constexpr QColor kDestructiveInk{239, 68, 68};
}

PanelRowButton::PanelRowButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // Clicking a row leaves keyboard focus where it was, for instance in a text field.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
}

void PanelRowButton::setTrailing(const QString &trailing)
{
    if (m_trailing != trailing) {
        m_trailing = trailing;
        updateGeometry();
        update();
    }
}

void PanelRowButton::setDestructive(bool on)
{
    m_destructive = on;
    update();
}

void PanelRowButton::setIndent(bool on)
{
    m_indent = on;
    updateGeometry();
    update();
}

void PanelRowButton::setHighlighted(bool on)
{
    m_highlighted = on;
    update();
}

QSize PanelRowButton::sizeHint() const
{
    const QFontMetrics metrics(Theme::displayFont(13));
    // With a 60-pixel title, an indent and a 20-pixel trailing text: 28 + 60 + 14, then 12 + 20,
    // gives 134.
    int width = 2 * kPadding + metrics.horizontalAdvance(text()) + (m_indent ? kIndentStep : 0);
    if (!m_trailing.isEmpty()) {
        width += 12 + metrics.horizontalAdvance(m_trailing);
    }
    return {width, kRowHeight};
}

void PanelRowButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PanelRowButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PanelRowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovering || m_highlighted || isDown()) {
        painter.fillRect(rect(), Theme::surface);
    }
    const int left = kPadding + (m_indent ? kIndentStep : 0);
    QRect area = rect().adjusted(left, 0, -kPadding, 0);
    painter.setFont(Theme::displayFont(13));
    if (!m_trailing.isEmpty()) {
        painter.setPen(Theme::muted);
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter, m_trailing);
        // The trailing text is laid out first and the title gets the rest. In a 134-pixel indented
        // row, 92 pixels remain inside the paddings, and taking off 20 + 12 leaves 60 for the
        // title.
        area.setRight(area.right() - painter.fontMetrics().horizontalAdvance(m_trailing) - 12);
    }
    painter.setPen(m_destructive ? kDestructiveInk : Theme::ink);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

} // namespace quillary
