/*
 * Turns the application's glyphs from SVG path data into strokes on a painter. A glyph's
 * enumeration value picks its row in a constant table; glyphPath joins that row's path strings and
 * circles into one outline and scales it from the 24-unit box to the wanted size, taking the
 * parsed strings from the cache behind cachedIconPath. paintGlyph strokes the outline centred in a
 * rectangle, with a pen whose width follows the same scale, and GlyphView does this in a
 * fixed-size widget when it repaints.
 */
#include "app/ui/Glyph.h"

#include "app/ui/IconPath.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillary {

namespace {

// Path data and circles of every glyph, in the enumeration's order.
const std::vector<GlyphOutline> &glyphTable()
{
    // glyphOutline uses the enumeration value as the index here, so a new enumerator needs its row
    // at the same position, or the glyphs after it show the wrong outline. In a row the first list
    // holds path strings and the second holds circles as centre x, centre y and radius. In the
    // search row the circle {11, 11, 8} spans 3 to 19 on both axes, and the handle runs from (21,
    // 21) to (16.66, 16.66), where it meets the circle's edge.
    static const std::vector<GlyphOutline> table = {
    // home
    {{"M3 10.5 12 3l9 7.5", "M5 9.5V21h14V9.5", "M10 21v-6h4v6"},
     {}},
    // library
    {{"M4 4v16", "M9 4v16", "m13.5 5 4.5 15"},
     {}},
    // chat
    {{"M21 12a8.5 8.5 0 0 1-8.5 8.5c-1.4 0-2.7-.3-3.9-.9L4 21l1.4-4.6A8.5 8.5 0 1 1 21 12Z"},
     {}},
    // map
    {{"M8.4 7.2 15.6 8", "m7 8.3 2.2 7.4", "m16.6 10-5 6.2"},
     {{6, 6, 2.5}, {18, 8, 2.5}, {10, 18, 2.5}}},
    // feedback
    {{"M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z", "M7 8h10", "M7 12h6"},
     {}},
    // partyPopper
    {{"M3.8 19.27 L8.72 5.73 L9.92 5.46 L18.54 14.08 L18.27 15.28 L4.73 20.2Z", "M15.75 6.75s0-2.25 2.25-2.25 2.25-2.25 2.25-2.25", "M13.5 1.5L13.5 3.75", "M20.25 10.5L21.75 12", "M20.25 7.5L22.5 6.75", "M7.32 9.57L14.43 16.68", "M9.48 18.48L5.52 14.52"},
     {}},
    // plus
    {{"M12 5v14", "M5 12h14"},
     {}},
    // arrowUp
    {{"m5 12 7-7 7 7", "M12 19V5"},
     {}},
    // arrowUpRight
    {{"M7 7h10v10", "M7 17 17 7"},
     {}},
    // close
    {{"M18 6 6 18", "m6 6 12 12"},
     {}},
    // panel
    {{"M3 5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z", "M9 3v18"},
     {}},
    // folder
    {{"M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"},
     {}},
    // pin
    {{"M12 17v5", "M9 10.76a2 2 0 0 1-1.11 1.79l-1.78.9A2 2 0 0 0 5 15.24V16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-.76a2 2 0 0 0-1.11-1.79l-1.78-.9A2 2 0 0 1 15 10.76V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H8a2 2 0 0 0 0 4 1 1 0 0 1 1 1z"},
     {}},
    // pinOff
    {{"M12 17v5", "M15 9.34V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H7.89", "m2 2 20 20", "M9 9v1.76a2 2 0 0 1-1.11 1.79l-1.78.9A2 2 0 0 0 5 15.24V16a1 1 0 0 0 1 1h11"},
     {}},
    // trash
    {{"M10 11v6", "M14 11v6", "M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6", "M3 6h18", "M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"},
     {}},
    // chevronDown
    {{"m6 9 6 6 6-6"},
     {}},
    // search
    {{"m21 21-4.34-4.34"},
     {{11, 11, 8}}},
    // menu
    {{"M4 6h16", "M4 12h16", "M4 18h16"},
     {}},
    // h1
    {{"M4 12h8", "M4 18V6", "M12 18V6", "m17 12 3-2v8"},
     {}},
    // h2
    {{"M4 12h8", "M4 18V6", "M12 18V6", "M21 18h-4c0-4 4-3 4-6 0-1.5-2-2.5-4-1"},
     {}},
    // h3
    {{"M4 12h8", "M4 18V6", "M12 18V6", "M17.5 10.5c1.7-1 3.5 0 3.5 1.5a2 2 0 0 1-2 2", "M17 17.5c2 1.5 4 .3 4-1.5a2 2 0 0 0-2-2"},
     {}},
    // bold
    {{"M6 12h9a4 4 0 0 1 0 8H7a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h7a4 4 0 0 1 0 8"},
     {}},
    // italic
    {{"M19 4H10", "M14 20H5", "M15 4 9 20"},
     {}},
    // strikethrough
    {{"M16 4H9a3 3 0 0 0-2.83 4", "M14 12a4 4 0 0 1 0 8H6", "M4 12h16"},
     {}},
    // codeInline
    {{"m16 18 6-6-6-6", "m8 6-6 6 6 6"},
     {}},
    // underline
    {{"M6 4v6a6 6 0 0 0 12 0V4", "M4 20h16"},
     {}},
    // highlighter
    {{"m9 11-6 6v3h9l3-3", "m22 12-4.6 4.6a2 2 0 0 1-2.8 0l-5.2-5.2a2 2 0 0 1 0-2.8L14 4"},
     {}},
    // listBullet
    {{"M3 5h.01", "M3 12h.01", "M3 19h.01", "M8 5h13", "M8 12h13", "M8 19h13"},
     {}},
    // listOrdered
    {{"M11 5h10", "M11 12h10", "M11 19h10", "M4 4h1v5", "M4 9h2", "M6.5 20H3.4c0-1 2.6-1.925 2.6-3.5a1.5 1.5 0 0 0-2.6-1.02"},
     {}},
    // listChecks
    {{"M13 5h8", "M13 12h8", "M13 19h8", "m3 17 2 2 4-4", "m3 7 2 2 4-4"},
     {}},
    // quote
    {{"M16 3a2 2 0 0 0-2 2v6a2 2 0 0 0 2 2 1 1 0 0 1 1 1v1a2 2 0 0 1-2 2 1 1 0 0 0-1 1v2a1 1 0 0 0 1 1 6 6 0 0 0 6-6V5a2 2 0 0 0-2-2z", "M5 3a2 2 0 0 0-2 2v6a2 2 0 0 0 2 2 1 1 0 0 1 1 1v1a2 2 0 0 1-2 2 1 1 0 0 0-1 1v2a1 1 0 0 0 1 1 6 6 0 0 0 6-6V5a2 2 0 0 0-2-2z"},
     {}},
    // imagePlus
    {{"M16 5h6", "M19 2v6", "M21 11.5V19a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h7.5", "m21 15-3.086-3.086a2 2 0 0 0-2.828 0L6 21"},
     {{9, 9, 2}}},
    // linkChain
    {{"M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71", "M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71"},
     {}},
    // penSquare
    {{"M21.174 6.812a1 1 0 0 0-3.986-3.987L3.842 16.174a2 2 0 0 0-.5.83l-1.321 4.352a.5.5 0 0 0 .623.622l4.353-1.32a2 2 0 0 0 .83-.497z", "m15 5 4 4"},
     {}},
    // globe
    {{"M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20", "M2 12h20"},
     {{12, 12, 10}}},
    // mic
    {{"M12 19v3", "M19 10v2a7 7 0 0 1-14 0v-2", "M9 5a3 3 0 0 1 6 0v7a3 3 0 0 1-6 0z"},
     {}},
    // lock
    {{"M5 11h14a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-7a2 2 0 0 1 2-2z", "M7 11V7a5 5 0 0 1 10 0v4"},
     {}},
    // check
    {{"M20 6 9 17l-5-5"},
     {}},
    // download
    {{"M12 15V3", "M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4", "m7 10 5 5 5-5"},
     {}},
    // play
    {{"M5 5a2 2 0 0 1 3.008-1.728l11.997 6.998a2 2 0 0 1 .003 3.458l-12 7A2 2 0 0 1 5 19z"},
     {}},
    // headphones
    {{"M3 14h3a2 2 0 0 1 2 2v3a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-7a9 9 0 0 1 18 0v7a2 2 0 0 1-2 2h-1a2 2 0 0 1-2-2v-3a2 2 0 0 1 2-2h3"},
     {}},
    // fileText
    {{"M6 22a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h8a2.4 2.4 0 0 1 1.704.706l3.588 3.588A2.4 2.4 0 0 1 20 8v12a2 2 0 0 1-2 2z", "M14 2v5a1 1 0 0 0 1 1h5", "M10 9H8", "M16 13H8", "M16 17H8"},
     {}},
    // square
    {{"M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"},
     {}},
    // squareCheck
    {{"M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z", "m9 12 2 2 4-4"},
     {}},
    // copy
    {{"M10 8h10a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H10a2 2 0 0 1-2-2V10a2 2 0 0 1 2-2z", "M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"},
     {}},
    };
    return table;
}

} // namespace

const GlyphOutline &glyphOutline(Glyph icon)
{
    // at() checks the index, so a value cast from an integer beyond the last row throws
    // std::out_of_range instead of reading past the table.
    return glyphTable().at(static_cast<size_t>(icon));
}

QPainterPath glyphPath(Glyph icon, qreal size)
{
    const GlyphOutline &glyph = glyphOutline(icon);
    QPainterPath path;
    for (const QString &data : glyph.paths) {
        // A string is parsed on its own from (0, 0), so a leading lowercase m works like an
        // absolute move: "m13.5 5 4.5 15" draws from (13.5, 5) to (18, 20) whatever came before
        // it.
        path.addPath(cachedIconPath(data));
    }
    for (const GlyphCircle &circle : glyph.circles) {
        // addEllipse takes the bounding rectangle: {12, 12, 10} becomes a square of side 20 with
        // its corner at (2, 2).
        path.addEllipse(QRectF(circle.cx - circle.r, circle.cy - circle.r, 2 * circle.r, 2 * circle.r));
    }
    // Only the path is scaled, not the painter, so a pen keeps the width it is given and
    // glyphStrokeWidth has to scale that separately. At size 16 the factor is 2/3 and the box's
    // centre (12, 12) lands on (8, 8).
    const qreal scale = size / 24.0;
    return QTransform::fromScale(scale, scale).map(path);
}

qreal glyphStrokeWidth(Glyph icon, qreal size)
{
    const qreal units = icon == Glyph::partyPopper ? 1.125 : 1.5;
    // At size 16 this gives 1.0, or 0.75 for the party popper.
    return units * size / 24.0;
}

void paintGlyph(QPainter &painter, Glyph icon, const QRectF &box, const QColor &color)
{
    // The glyph stays square: a 40 x 24 box gives size 24 and an origin 8 to the right of the
    // box's left edge.
    const qreal size = std::min(box.width(), box.height());
    const QPointF origin(box.x() + (box.width() - size) / 2, box.y() + (box.height() - size) / 2);
    // The round caps also make the dots: a stroke as short as "M3 5h.01" in listBullet shows as a
    // spot about as wide as the pen.
    QPen pen(color, glyphStrokeWidth(icon, size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    // restore() undoes the pen, brush, render hint and translation set in between, so the caller
    // keeps its own painter state.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.setPen(pen);
    // drawPath also fills with the current brush, so one left set by the caller would fill the
    // outlines.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(glyphPath(icon, size));
    painter.restore();
}

GlyphView::GlyphView(Glyph glyph, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_size(size)
{
    // sizeHint() reads m_size, which the initialiser list has set by now.
    setFixedSize(sizeHint());
}

void GlyphView::setGlyph(Glyph glyph)
{
    if (m_glyph != glyph) {
        m_glyph = glyph;
        // A repaint is enough, because the widget's size depends on m_size and not on the glyph.
        update();
    }
}

QSize GlyphView::sizeHint() const
{
    // Rounds up so that a fractional size is not clipped: 16.5 gives a widget 17 pixels wide.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void GlyphView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Centres the exact size in the rounded-up widget; 16.5 in 17 pixels leaves 0.25 on each side.
    const QRectF box((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    // The colour is looked up at paint time, so a changed palette shows at the next repaint
    // without any stored copy to refresh.
    paintGlyph(painter, m_glyph, box, palette().color(foregroundRole()));
}

} // namespace quillary
