/*
 * Draws one glyph in a fixed square, where each setter stores its value and schedules the repaint
 * that reads it.
 */
#include "library/LibraryGlyphButton.h"

#include "app/ui/Theme.h"

#include <QPainter>

namespace quillary {

LibraryGlyphButton::LibraryGlyphButton(Glyph glyph, qreal glyphSize, int side, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_glyphSize(glyphSize)
    , m_side(side)
    , m_color(Theme::muted)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for example in a text field.
    setFocusPolicy(Qt::NoFocus);
}

void LibraryGlyphButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void LibraryGlyphButton::setRotation(qreal degrees)
{
    m_rotation = degrees;
    update();
}

void LibraryGlyphButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QPointF centre = QRectF(rect()).center();
    // With the origin at the centre, the rotation turns the glyph in place, so its rectangle
    // starts at minus half its size.
    painter.translate(centre);
    painter.rotate(m_rotation);
    paintGlyph(painter, m_glyph, QRectF(-m_glyphSize / 2, -m_glyphSize / 2, m_glyphSize, m_glyphSize), m_color);
}

} // namespace quillary
