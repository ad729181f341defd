/*
 * Builds and paints the look of the sign-up screens. Shared colour and font functions at the top
 * feed the labels, hand-painted buttons, text field and panels below them. SignupPage stacks
 * pieces in a centred, scrolling column that paints no background, so whatever holds it shows
 * through. SignupShell surrounds one content widget with a brand bar, a progress line, an optional
 * accessory and a story panel. Its setters store state and hand over to refresh() or
 * placeAccessory(), which work out from that state what shows and where, while a resize decides
 * again about the story panel.
 */
#include "account/SignupKit.h"

#include "app/ui/Theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace quillary {

namespace {

// Fills the caller's slot from byte values and returns a reference to that same slot, so the slot
// must outlive the result. The colour functions below pass a function-local static for this
// reason.
const QColor &colourOf(int red, int green, int blue, QColor &slot)
{
    return slot = srgb(red / 255.0, green / 255.0, blue / 255.0);
}

// Changes one palette entry and leaves the others as they were. The colour is the argument called
// role; the palette role is which. Setting it without a colour group covers active, inactive and
// disabled alike, so a disabled label keeps this colour.
void paintWith(QWidget *widget, const QColor &role, QPalette::ColorRole which = QPalette::WindowText)
{
    QPalette palette = widget->palette();
    palette.setColor(which, role);
    widget->setPalette(palette);
}

QLabel *kitLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    // Plain text shows characters such as < and & as typed; with automatic detection, a string
    // that looks like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    paintWith(label, colour);
    return label;
}

// The glyph drawn after a primary button's title.
void drawArrow(QPainter &painter, const QPointF &centre, const QColor &colour)
{
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // The shaft is 14 wide about the centre and both barbs end on its right tip. With the 1.8 pen
    // and round caps the arrow covers 15.8 across, inside the 17 that SignupPrimary reserves for
    // it.
    painter.drawLine(centre + QPointF(-7, 0), centre + QPointF(7, 0));
    painter.drawLine(centre + QPointF(2, -5), centre + QPointF(7, 0));
    painter.drawLine(centre + QPointF(2, 5), centre + QPointF(7, 0));
}

// The outline glyphs of the story cards, in place of the system symbols.
void drawCardGlyph(QPainter &painter, int which, const QRectF &box, const QColor &colour)
{
    painter.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Only the centre of the box is used: the glyphs have fixed sizes and do not scale with it.
    const QPointF c = box.center();
    // The number is the row of the story card, 0 to 2, in the order of the captions; any other
    // value draws the books.
    switch (which) {
    case 0: // a text page
        painter.drawRoundedRect(QRectF(c.x() - 6, c.y() - 8, 12, 16), 2, 2);
        for (int i = 0; i < 3; ++i) {
            // The three lines stand at -3, 0.5 and 4 from the centre, within a page that reaches
            // from -8 to 8.
            painter.drawLine(QPointF(c.x() - 3, c.y() - 3 + i * 3.5), QPointF(c.x() + 3, c.y() - 3 + i * 3.5));
        }
        break;
    case 1: // a microphone
        // A corner radius of 3.5 is half the width of 7, which makes both ends of the capsule
        // round.
        painter.drawRoundedRect(QRectF(c.x() - 3.5, c.y() - 9, 7, 12), 3.5, 3.5);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this runs from 200 to 340 degrees through the bottom. The lowest point is at y + 7,
        // where the stand below begins.
        painter.drawArc(QRectF(c.x() - 6.5, c.y() - 5, 13, 12), 200 * 16, 140 * 16);
        painter.drawLine(QPointF(c.x(), c.y() + 7), QPointF(c.x(), c.y() + 9));
        break;
    default: // books standing side by side
        painter.drawRect(QRectF(c.x() - 8, c.y() - 8, 4, 16));
        painter.drawRect(QRectF(c.x() - 3, c.y() - 8, 4, 16));
        painter.drawLine(QPointF(c.x() + 3, c.y() - 7), QPointF(c.x() + 8, c.y() + 8));
        break;
    }
}

} // namespace

// Takes fractions from 0 to 1, not bytes, and gives an opaque colour. Translucent shades are made
// by setting the alpha on a copy.
QColor srgb(double red, double green, double blue)
{
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), 1.0f);
}

namespace SignupColors {
// Each made once, under the one-time initialisation of a function-local static.
const QColor &background()
{
    // The slot must be declared before the reference, whose initialiser writes into it. Later
    // calls skip the initialiser and return the same object, so callers may hold the reference but
    // must copy the colour to alter it. The other colours follow the same pattern.
    static QColor slot;
    static const QColor &colour = colourOf(16, 16, 14, slot);
    return colour;
}
const QColor &ink()
{
    static QColor slot;
    static const QColor &colour = colourOf(255, 248, 227, slot);
    return colour;
}
const QColor &muted()
{
    static QColor slot;
    static const QColor &colour = colourOf(170, 166, 154, slot);
    return colour;
}
const QColor &accent()
{
    static QColor slot;
    static const QColor &colour = colourOf(165, 182, 156, slot);
    return colour;
}
const QColor &fieldFill()
{
    static QColor slot;
    static const QColor &colour = colourOf(25, 27, 24, slot);
    return colour;
}
const QColor &panel()
{
    static QColor slot;
    static const QColor &colour = colourOf(41, 49, 39, slot);
    return colour;
}
const QColor &line()
{
    static QColor slot;
    static const QColor &colour = colourOf(50, 54, 48, slot);
    return colour;
}
} // namespace SignupColors

// Tracking is in pixels added between letters, negative to tighten. Zero leaves the spacing of the
// display font untouched.
QFont signupFont(qreal size, bool medium, qreal tracking)
{
    QFont font = Theme::displayFont(size, medium ? MDFontWeight::medium : MDFontWeight::regular);
    if (tracking != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    }
    return font;
}

// Enlarges the application font by 16/13. A QFont holds its size in pixels or in points and
// reports -1 for the other, so the one in use is scaled: 13 pixels become 16, and 9 points become
// about 11.1. With neither positive, the font is returned unchanged.
QFont signupCalloutFont()
{
    QFont font = QApplication::font();
    if (font.pixelSize() > 0) {
        font.setPixelSize(qRound(font.pixelSize() * 16.0 / 13.0));
    } else if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 16.0 / 13.0);
    }
    return font;
}

// Removes whitespace everywhere, not just at the ends: "ab cd" becomes "abcd". QChar::isSpace also
// matches Unicode spaces such as the no-break space. Surrogate halves are not spaces, so
// characters outside the basic plane stay whole.
QString strippingWhitespace(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) {
            kept.append(c);
        }
    }
    return kept;
}

QLabel *signupHeadline(const QString &text, QWidget *parent)
{
    QLabel *label = kitLabel(text, signupFont(35, false, -1.1), SignupColors::ink(), parent);
    label->setObjectName(QStringLiteral("signupHeadline"));
    return label;
}

QLabel *signupBody(const QString &text, QWidget *parent)
{
    return kitLabel(text, signupFont(17), SignupColors::muted(), parent);
}

QWidget *signupCheckRow(const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *check = new QLabel(QStringLiteral("\u2713"), row);
    check->setFont(signupFont(14));
    paintWith(check, SignupColors::accent());
    // The top margin lowers the tick by 3 towards the middle of the caption's first line. Both
    // labels are aligned to the top, so the tick stays there when the caption wraps.
    check->setContentsMargins(0, 3, 0, 0);
    layout->addWidget(check, 0, Qt::AlignTop);
    // A copy, because setting the alpha must not touch the shared colour.
    QColor ink = SignupColors::ink();
    ink.setAlphaF(0.85f);
    layout->addWidget(kitLabel(text, signupFont(14), ink, row), 1, Qt::AlignTop);
    return row;
}

SignupMark::SignupMark(QSize frame, const QColor &colour, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
{
    setFixedSize(frame);
    setAccessibleName(QStringLiteral("Quillary"));
}

void SignupMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A quill: a leaf-shaped vane with its shaft, fitted into the frame keeping its aspect.
    const qreal unit = std::min(width() / 27.0, height() / 32.0);
    // The drawing is made on a 27 by 32 grid, and the smaller ratio sets the scale so that it fits
    // both ways. In a 54 by 32 frame the unit is 1 and the shift is 13.5 to the right. The shift
    // comes before the scale because it is measured in widget pixels.
    painter.translate((width() - 27 * unit) / 2, (height() - 32 * unit) / 2);
    painter.scale(unit, unit);
    QPainterPath vane;
    vane.moveTo(22, 2);
    vane.cubicTo(10, 5, 4, 14, 6, 26);
    vane.cubicTo(15, 24, 23, 15, 22, 2);
    painter.fillPath(vane, m_colour);
    // The shaft is drawn over the vane in the page's background colour, so it reads as a cut
    // through the leaf. Below the vane the line continues in the mark's own colour, which would
    // otherwise vanish into the background.
    painter.setPen(QPen(SignupColors::background(), 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(19, 7), QPointF(8, 24));
    painter.setPen(QPen(m_colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(8, 24), QPointF(5, 30));
}

SignupPrimary::SignupPrimary(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(signupFont(16, true));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

// The width is a margin of 24, the title, a gap of 16 + 4, the 17 of the arrow and another 24.
// That is the title plus 85, and paintEvent takes the same 85 away for its text box, so the two
// must change together. The height is at least 58, and more once the font is taller than 20.
QSize SignupPrimary::sizeHint() const
{
    const int titleWidth = fontMetrics().horizontalAdvance(text());
    const int height = std::max(58, fontMetrics().height() + 38);
    return {24 + titleWidth + 16 + 4 + 17 + 24, height};
}

// Equal to the hint, so a layout may widen the button but not squeeze its title.
QSize SignupPrimary::minimumSizeHint() const
{
    return sizeHint();
}

// Fades the painting only; the button still takes clicks and focus at any opacity.
void SignupPrimary::setOpacity(qreal opacity)
{
    if (!qFuzzyCompare(m_opacity, opacity)) {
        m_opacity = opacity;
        update();
    }
}

void SignupPrimary::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = SignupColors::ink();
    if (isDown()) {
        fill = fill.darker(110);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A radius of half the height gives round ends: a button 58 high has a capsule of 57 and a
    // radius of 28.5.
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setPen(SignupColors::background());
    painter.setFont(font());
    painter.drawText(QRectF(24, 0, width() - 24 - 24 - 17 - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The arrow's 17 pixels end at the right margin of 24, so its centre lies another 8.5 inside.
    drawArrow(painter, QPointF(width() - 24 - 8.5, height() / 2.0), SignupColors::background());
    if (hasFocus()) {
        painter.setPen(QPen(SignupColors::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 wide pen runs 1 inside the capsule, so the ring covers the outermost 2 pixels of
        // the fill and nothing beyond it. The radius shrinks by the same 1 to keep the curves
        // parallel.
        painter.drawRoundedRect(capsule.adjusted(1, 1, -1, -1), capsule.height() / 2 - 1, capsule.height() / 2 - 1);
    }
}

SignupOutlineButton::SignupOutlineButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(signupFont(16));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SignupOutlineButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 48, fontMetrics().height() + 38};
}

void SignupOutlineButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the middle of the 1 wide border on pixel centres, which keeps the
    // line sharp and wholly inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(SignupColors::line(), 1));
    painter.setBrush(isDown() ? SignupColors::fieldFill() : Qt::transparent);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setPen(SignupColors::ink());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

SignupTextButton::SignupTextButton(const QString &title, const QColor &colour, qreal size, QWidget *parent)
    : QAbstractButton(parent)
    , m_colour(colour)
{
    setText(title);
    setFont(signupFont(size));
    setCursor(Qt::PointingHandCursor);
}

namespace {
// The dynamic property that marks a back button. signupBackButton sets it and isSignupBackButton
// reads it, so recognition does not depend on the title.
constexpr const char *kSignupBackProperty = "quillarySignupBack";
} // namespace

SignupTextButton *signupBackButton(QWidget *parent)
{
    auto *button = new SignupTextButton(QStringLiteral("\u2190 Back"), SignupColors::muted(), 13, parent);
    button->setProperty(kSignupBackProperty, true);
    return button;
}

// False for null and for a widget without the mark, since a missing property reads as an invalid
// QVariant.
bool isSignupBackButton(const QWidget *widget)
{
    return widget && widget->property(kSignupBackProperty).toBool();
}

// The text sits this far inside the button, clear of the keyboard's focus ring, which is drawn
// just inside the button's edge.
constexpr int kSignupTextButtonInsetX = 6;
// Counts only towards the size hint: paintEvent centres the text vertically and insets it at the
// sides alone.
constexpr int kSignupTextButtonInsetY = 3;

QSize SignupTextButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 2 * kSignupTextButtonInsetX,
            fontMetrics().height() + 2 * kSignupTextButtonInsetY};
}

void SignupTextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    painter.setPen(m_colour);
    painter.setFont(font());
    painter.drawText(rect().adjusted(kSignupTextButtonInsetX, 0, -kSignupTextButtonInsetX, 0), Qt::AlignVCenter | m_alignment,
                     text());
}

// Keeps the horizontal part only, because paintEvent adds vertical centring itself. AlignRight |
// AlignTop is stored as AlignRight.
void SignupTextButton::setTextAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

SignupField::SignupField(const QString &placeholder, QWidget *parent)
    : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    setFont(signupFont(22));
    setFrame(false);
    QColor border = SignupColors::accent();
    border.setAlphaF(0.4f);
    // The border needs the HexArgb form, since plain name() drops the alpha: accent at 0.4 becomes
    // #66a5b69c. The other three colours are opaque.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
                                 " padding: 16px; selection-background-color: %4; }")
                      .arg(SignupColors::fieldFill().name(), SignupColors::ink().name(), border.name(QColor::HexArgb),
                           SignupColors::panel().name()));
    // The explicit this-> matters: the local variable hides the method of the same name, even in
    // its own initialiser.
    QPalette palette = this->palette();
    QColor placeholderColour = SignupColors::muted();
    placeholderColour.setAlphaF(0.6f);
    palette.setColor(QPalette::PlaceholderText, placeholderColour);
    setPalette(palette);
    // textEdited comes from the user's typing and pasting, not from setText, so the setText below
    // does not run this handler again.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!m_strips) {
            return;
        }
        const QString kept = strippingWhitespace(text);
        if (kept != text) {
            // The cursor moves left by the number of spaces removed before it. With "a bc" and the
            // cursor at 3, one space goes and the cursor lands at 2, still between b and c. It is
            // worked out before setText, which sends the cursor to the end.
            const int cursor = cursorPosition() - static_cast<int>(text.left(cursorPosition()).size()
                                                                   - strippingWhitespace(text.left(cursorPosition())).size());
            setText(kept);
            setCursorPosition(cursor);
        }
    });
}

// Turning this on also cleans the text already in the field. Text put in later with setText is
// left as given, because the handler answers only to user edits.
void SignupField::setStripsWhitespace(bool strips)
{
    m_strips = strips;
    if (strips && strippingWhitespace(text()) != text()) {
        setText(strippingWhitespace(text()));
    }
}

SignupPage::SignupPage(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the width of the viewport, so text wraps to fit; with the
    // horizontal bar off there is no sideways scrolling.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the page's controls, and the area still scrolls to the one with focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget();
    inner->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    auto *columnWidget = new QWidget(inner);
    columnWidget->setMaximumWidth(kMaxWidth);
    columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    // The column takes 100 of 102 shares until it reaches its maximum width. From then on the two
    // stretches share the remainder equally and keep it centred.
    row->addWidget(columnWidget, 100, Qt::AlignTop);
    row->addStretch(1);
    m_column = new QVBoxLayout(columnWidget);
    m_column->setContentsMargins(24, 30, 24, 42);
    m_column->setSpacing(22);
    // setWidget takes ownership of the inner widget and turns its background filling on. That is
    // why the filling is switched off again after this call; the earlier setting alone would be
    // lost. The layouts are in place before it, as QScrollArea requires.
    m_scroll->setWidget(inner);
    // The page stands on whatever frame holds it: nothing of the scroll area paints.
    inner->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    outer->addWidget(m_scroll);
    // Children inherit this colour and font where they set none of their own, including those
    // added later.
    paintWith(columnWidget, SignupColors::muted());
    columnWidget->setFont(signupFont(17));
}

// The layout makes the widget a child of the column, so the page owns it from here on.
void SignupPage::addWidget(QWidget *widget, Qt::Alignment alignment)
{
    m_column->addWidget(widget, 0, alignment);
}

void SignupPage::addSpacing(int points)
{
    m_column->addSpacing(points);
}

SignupStory::SignupStory(QWidget *parent)
    : QWidget(parent)
{
    setMaximumWidth(520);
    setMinimumWidth(320);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setAccessibleName(QString());
}

QSize SignupStory::sizeHint() const
{
    return {520, 640};
}

// Places the top line and the two bottom texts first, then fits the cards into the space left
// between them. The heights come from font metrics multiplied by the number of lines written in
// the strings, so changing a line break there means changing the count here.
void SignupStory::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    QColor first = SignupColors::accent();
    first.setAlphaF(0.43f);
    gradient.setColorAt(0.0, first);
    gradient.setColorAt(0.5, SignupColors::panel());
    gradient.setColorAt(1.0, srgb(28 / 255.0, 35 / 255.0, 31 / 255.0));
    QPainterPath clip;
    // The rounded path is filled, not set as a clip, so later drawing is not cut to it.
    clip.addRoundedRect(area, 24, 24);
    painter.fillPath(clip, gradient);

    const QColor ink = SignupColors::ink();
    const QRectF inside = area.adjusted(32, 32, -32, -32);
    painter.setPen(ink);
    QFont small = signupFont(14);
    painter.setFont(small);
    const QFontMetricsF smallMetrics(small);
    painter.drawText(inside, Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                     QStringLiteral("A little less catching up.\nA lot more getting somewhere."));
    const qreal topHeight = smallMetrics.lineSpacing() * 2;

    // The bottom statements, measured to stand at the bottom.
    QFont large = signupFont(39, false, -1.3);
    QFont closing = signupFont(15);
    const QString statement = QStringLiteral("Consume more.\nSpend less time\ncatching up.");
    const QString closingText = QStringLiteral("What you watch, read, record, and write.\nConnected. Useful. Yours.");
    const QFontMetricsF largeMetrics(large);
    const QFontMetricsF closingMetrics(closing);
    const qreal closingHeight = closingMetrics.lineSpacing() * 2 + 6;
    const qreal statementHeight = largeMetrics.lineSpacing() * 3;
    const qreal bottom = inside.bottom();
    painter.setFont(closing);
    painter.drawText(QRectF(inside.left(), bottom - closingHeight, inside.width(), closingHeight),
                     Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, closingText);
    painter.setFont(large);
    // Measured upwards from the bottom. With an inner bottom of 608, a closing text of 42 and a
    // statement of 141, the statement starts at 608 - 42 - 28 - 141 = 397.
    const qreal statementTop = bottom - closingHeight - 28 - statementHeight;
    painter.drawText(QRectF(inside.left(), statementTop, inside.width(), statementHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, statement);

    // The cards block midway between the top line and the statement.
    const QStringList captions{QStringLiteral("An article worth keeping"), QStringLiteral("A conversation that matters"),
                               QStringLiteral("An idea to come back to")};
    // Never lower than 20, which leaves room for the glyphs.
    const qreal rowHeight = std::max<qreal>(20, smallMetrics.height());
    // Padding of 24 above and below, three rows and two gaps of 18: rows of 20 make 144.
    const qreal blockHeight = 24 * 2 + rowHeight * 3 + 18 * 2;
    qreal blockWidth = 0;
    for (const QString &caption : captions) {
        blockWidth = std::max(blockWidth, smallMetrics.horizontalAdvance(caption));
    }
    // Adds the 20 of the glyph, a gap of 10 and 24 of padding on both sides to the widest caption,
    // but stays within the panel. The caption's offset of 30 in the loop below is the same 20 +
    // 10.
    blockWidth = std::min(inside.width(), blockWidth + 20 + 10 + 48);
    const qreal freeTop = inside.top() + topHeight + 28;
    const qreal freeBottom = statementTop - 28;
    // Centres the block in the free space, at least 10 below its top when space is short. With
    // free space from 96 to 369 and a block of 144, half of the remaining 129 is 64.5, so the
    // block starts at 160.5.
    const qreal blockTop = freeTop + std::max<qreal>(10, (freeBottom - freeTop - blockHeight) / 2);
    const QRectF block(inside.left(), blockTop, blockWidth, blockHeight);
    QColor backing = SignupColors::background();
    backing.setAlphaF(0.6f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backing);
    painter.drawRoundedRect(block, 16, 16);
    painter.setFont(small);
    for (int i = 0; i < 3; ++i) {
        const QRectF rowBox(block.left() + 24, block.top() + 24 + i * (rowHeight + 18), block.width() - 48, rowHeight);
        drawCardGlyph(painter, i, QRectF(rowBox.left(), rowBox.top(), 20, rowHeight), ink);
        painter.setPen(ink);
        painter.drawText(rowBox.adjusted(30, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, captions.at(i));
    }
}

namespace {

// The thin line under the brand bar: the track in the line colour, the done share in accent.
class SignupProgressLine : public QWidget {
public:
    explicit SignupProgressLine(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("Signup progress"));
    }
    // Stores the value as given. The limits are applied when painting, while the accessible text
    // is made from the raw number.
    void setProgress(double progress)
    {
        m_progress = progress;
        setAccessibleDescription(SignupShell::progressValueText(progress));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), SignupColors::line());
        // The finite test comes first because clamp would pass NaN through. NaN and infinity draw
        // an empty line, 1.4 a full one, and 0.25 fills 100 of 400 pixels.
        const double share = std::isfinite(m_progress) ? std::clamp(m_progress, 0.0, 1.0) : 0.0;
        painter.fillRect(QRectF(0, 0, width() * share, height()), SignupColors::accent());
    }

private:
    double m_progress = 0;
};

} // namespace

// The shell becomes the parent of the content, which may be null; the body then holds the story
// alone. The sign-in callback may be empty too.
SignupShell::SignupShell(double progress, std::function<void()> signIn, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_progress(progress)
    , m_signIn(std::move(signIn))
    , m_content(content)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    m_column = new QWidget(this);
    m_column->setMaximumWidth(kMaxWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->addWidget(m_column, 100);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_brandBar = new QWidget(m_column);
    auto *bar = new QHBoxLayout(m_brandBar);
    m_barRow = bar;
    bar->setContentsMargins(24, 14, 24, 14);
    auto *brand = new QWidget(m_brandBar);
    auto *brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(10);
    brandRow->addWidget(new SignupMark(QSize(27, 32), SignupColors::ink(), brand));
    auto *word = new QLabel(QStringLiteral("Quillary"), brand);
    word->setFont(signupFont(23, true, -0.7));
    paintWith(word, SignupColors::ink());
    brandRow->addWidget(word);
    brand->setAccessibleName(QStringLiteral("Quillary"));
    bar->addWidget(brand);
    bar->addStretch(1);
    auto *link = new SignupTextButton(QStringLiteral("Sign in"), SignupColors::muted(), 13, m_brandBar);
    link->setContentsMargins(0, 12, 0, 12);
    // The button's size hint does not count contents margins, so the 24 are added by hand to give
    // a taller area to click.
    link->setMinimumHeight(link->sizeHint().height() + 24);
    // Hidden for a signed-in person, the bar keeps its height: nothing below it moves.
    QSizePolicy keep = link->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    link->setSizePolicy(keep);
    connect(link, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (m_signIn) {
            m_signIn();
        }
    });
    bar->addWidget(link);
    m_signInLink = link;
    column->addWidget(m_brandBar);

    // The accessory's row while the brand bar is not shown: as far from the edges as in the bar.
    m_accessoryBar = new QWidget(m_column);
    m_accessoryRow = new QHBoxLayout(m_accessoryBar);
    m_accessoryRow->setContentsMargins(24, 14, 24, 0);
    m_accessoryRow->addStretch(1);
    m_accessoryBar->hide();
    column->addWidget(m_accessoryBar);

    auto *lineRow = new QHBoxLayout();
    lineRow->setContentsMargins(24, 0, 24, 0);
    auto *line = new SignupProgressLine(m_column);
    lineRow->addWidget(line);
    m_progressLine = line;
    column->addLayout(lineRow);

    auto *body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(36);
    // The panel with its margins, shown and hidden as one.
    m_story = new QWidget(m_column);
    auto *storyBox = new QVBoxLayout(m_story);
    // No right margin: the body's spacing of 36 separates the panel from the content.
    storyBox->setContentsMargins(24, 30, 0, 30);
    storyBox->addWidget(new SignupStory(m_story));
    body->addWidget(m_story, 0);
    if (m_content) {
        m_content->setParent(m_column);
        body->addWidget(m_content, 1);
    }
    column->addLayout(body, 1);
    // Must stay last, as it uses the bars, the link, the line and the story made above.
    refresh();
}

// Cuts the fraction off and does not round: 0.876 gives "87 percent", so 100 is not announced
// early. Values that are not finite give 0, which also keeps them out of the integer conversion,
// where they would be undefined. Nothing is clamped: 1.4 gives "140 percent".
QString SignupShell::progressValueText(double progress)
{
    const double percent = std::isfinite(progress) ? std::trunc(progress * 100.0) : 0.0;
    return QStringLiteral("%1 percent").arg(static_cast<qlonglong>(percent));
}

void SignupShell::setProgress(double progress)
{
    m_progress = progress;
    refresh();
}

void SignupShell::setSignInOffered(bool offered)
{
    if (m_signInOffered != offered) {
        m_signInOffered = offered;
        refresh();
    }
}

bool SignupShell::framed() const
{
    // At the end of the flow, or with no number, neither the bar nor the line shows.
    return std::isfinite(m_progress) && m_progress < 1.0;
}

// Null removes the accessory. The filter moves from the former widget to the new one, so that
// showing or hiding the new one updates its row.
void SignupShell::setAccessory(QWidget *accessory)
{
    if (m_accessory) {
        m_accessory->removeEventFilter(this);
    }
    m_accessory = accessory;
    if (m_accessory) {
        m_accessory->installEventFilter(this);
    }
    refresh();
}

// Puts the accessory in the brand bar while that shows and in its own row otherwise. When it
// already has the right parent it is not moved, so repeated calls are harmless.
void SignupShell::placeAccessory()
{
    const bool framed = this->framed();
    if (m_accessory) {
        QWidget *home = framed ? m_brandBar : m_accessoryBar;
        if (m_accessory->parentWidget() != home) {
            // A new parent hides a widget: its owner's choice is kept.
            const bool hidden = m_accessory->isHidden();
            // Moving and showing the widget sends the very events that eventFilter answers by
            // calling this method. The filter is off during the move to prevent that re-entry.
            m_accessory->removeEventFilter(this);
            m_accessory->setParent(home);
            (framed ? m_barRow : m_accessoryRow)->addWidget(m_accessory, 0, Qt::AlignVCenter);
            m_accessory->setVisible(!hidden);
            m_accessory->installEventFilter(this);
        }
    }
    // isHidden reports the accessory's own setting, whatever its parents do. isVisible would be
    // false while this row is hidden, and the row would then never open.
    m_accessoryBar->setVisible(!framed && m_accessory && !m_accessory->isHidden());
}

bool SignupShell::eventFilter(QObject *watched, QEvent *event)
{
    // The ToParent events arrive when the widget's own setting changes, even inside a hidden
    // parent. An ordinary Show event would not come while the row is closed.
    if (watched == m_accessory && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        placeAccessory();
    }
    return QWidget::eventFilter(watched, event);
}

// Derives what shows from the stored state, so it can be called after any change. The sign-in link
// sits in the brand bar and disappears with it, whether or not sign-in is offered.
void SignupShell::refresh()
{
    const bool framed = this->framed();
    m_brandBar->setVisible(framed);
    m_progressLine->setVisible(framed);
    m_signInLink->setVisible(m_signInOffered);
    // The cast holds because the constructor stores a SignupProgressLine here; putting another
    // type in that member would make this undefined behaviour.
    static_cast<SignupProgressLine *>(m_progressLine)->setProgress(m_progress);
    m_story->setVisible(width() > kStoryBreakpoint);
    placeAccessory();
}

void SignupShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the story depends on the width, so a full refresh is not needed. A window exactly at
    // the breakpoint does not show it, the same test as in refresh().
    m_story->setVisible(event->size().width() > kStoryBreakpoint);
}

void SignupShell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

namespace SignupPagePieces {

QLabel *text(const QString &value, qreal size, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(value, parent);
    label->setFont(signupFont(size));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel *eyebrow(const QString &value, QWidget *parent)
{
    QLabel *label = text(value, 12, SignupColors::accent(), parent);
    // Replaces the font that text() has just set with one of the same size and wider letter
    // spacing, which text() has no argument for.
    label->setFont(signupFont(12, false, 0.5));
    return label;
}

} // namespace SignupPagePieces

} // namespace quillary
