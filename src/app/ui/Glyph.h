#pragma once

#include <QList>
#include <QPainterPath>
#include <QString>
#include <QWidget>

class QPainter;

namespace quillary {

// The application's own line glyphs, in this order.
enum class Glyph {
    home,
    library,
    chat,
    map,
    feedback,
    partyPopper,
    plus,
    arrowUp,
    arrowUpRight,
    close,
    panel,
    folder,
    pin,
    pinOff,
    trash,
    chevronDown,
    search,
    menu,
    h1,
    h2,
    h3,
    bold,
    italic,
    strikethrough,
    codeInline,
    underline,
    highlighter,
    listBullet,
    listOrdered,
    listChecks,
    quote,
    imagePlus,
    linkChain,
    penSquare,
    globe,
    mic,
    lock,
    check,
    download,
    play,
    headphones,
    fileText,
    square,
    squareCheck,
    copy,
};

inline constexpr int glyphCount = static_cast<int>(Glyph::copy) + 1;

struct GlyphCircle {
    qreal cx = 0;
    qreal cy = 0;
    qreal r = 0;
};

// A glyph's outline in the 24-unit box: path data drawn in order, then circles.
struct GlyphOutline {
    QList<QString> paths;
    QList<GlyphCircle> circles;
};

[[nodiscard]] const GlyphOutline &glyphOutline(Glyph icon);

// The glyph's outline scaled from the 24-unit box to a size x size square (y down).
[[nodiscard]] QPainterPath glyphPath(Glyph icon, qreal size);
// Stroke width at that size: 1.5 units of the box, 1.125 for the party popper.
[[nodiscard]] qreal glyphStrokeWidth(Glyph icon, qreal size);
// Strokes the glyph (never fills it) centred in `box`, with round caps and joins.
void paintGlyph(QPainter &painter, Glyph icon, const QRectF &box, const QColor &color);

// One glyph in a size x size square, stroked in the widget's foreground colour
// (its palette's WindowText) so the surrounding view decides the colour. The whole square
// takes the mouse, not only the strokes. Main thread only.
class GlyphView : public QWidget {
    Q_OBJECT
public:
    explicit GlyphView(Glyph glyph, qreal size, QWidget *parent = nullptr);

    [[nodiscard]] Glyph glyph() const { return m_glyph; }
    [[nodiscard]] qreal glyphSize() const { return m_size; }
    void setGlyph(Glyph glyph);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph m_glyph;
    qreal m_size;
};

} // namespace quillary
