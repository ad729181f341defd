#pragma once

#include <QList>
#include <QPainterPath>
#include <QString>
#include <QWidget>

class QPainter;

namespace quillary {

// The application's own line glyphs, in this order. Inside namespace quillary this name
// hides Qt's icon class for every file that includes this header: write ::QIcon for Qt's.
enum class QIcon {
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

inline constexpr int iconGlyphCount = static_cast<int>(QIcon::copy) + 1;

struct IconCircle {
    qreal cx = 0;
    qreal cy = 0;
    qreal r = 0;
};

// A glyph's outline in the 24-unit box: path data drawn in order, then circles.
struct IconGlyph {
    QList<QString> paths;
    QList<IconCircle> circles;
};

[[nodiscard]] const IconGlyph &iconGlyph(QIcon icon);

// The glyph's outline scaled from the 24-unit box to a size x size square (y down).
[[nodiscard]] QPainterPath iconGlyphPath(QIcon icon, qreal size);
// Stroke width at that size: 1.5 units of the box, 1.125 for the party popper.
[[nodiscard]] qreal iconStrokeWidth(QIcon icon, qreal size);
// Strokes the glyph (never fills it) centred in `box`, with round caps and joins.
void paintIcon(QPainter &painter, QIcon icon, const QRectF &box, const QColor &color);

// One glyph in a size x size square, stroked in the widget's foreground colour
// (its palette's WindowText) so the surrounding view decides the colour. The whole square
// takes the mouse, not only the strokes. Main thread only.
class QuillaryIcon : public QWidget {
    Q_OBJECT
public:
    explicit QuillaryIcon(QIcon icon, qreal size, QWidget *parent = nullptr);

    [[nodiscard]] QIcon icon() const { return m_icon; }
    [[nodiscard]] qreal iconSize() const { return m_size; }
    void setIcon(QIcon icon);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_icon;
    qreal m_size;
};

} // namespace quillary
