/*
 * Checks the application's fixed look: palette values, greyed-out menu text, font faces by weight,
 * the dateline's lettering and the placing of user message bubbles. Colours, face names and
 * rectangles are mostly compared with written-out values, so a changed constant shows up as a
 * failure. The menu test instead renders one item under two styles and compares the images pixel
 * by pixel. The layout test never shows its rows; it resizes them and activates the layout by
 * hand.
 */
#include "app/ui/Dateline.h"
#include "app/ui/Theme.h"
#include "app/ui/UserMessageLayout.h"

#include "support/TestSupport.h"

#include "UiShots.h"

#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>

#include <algorithm>

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(ThemeTest, PaletteValues)
{
    struct Case {
        const char *name;
        QColor color;
        const char *hex;
        int alpha;
    };
    const std::vector<Case> cases = {
        {"canvas", Theme::canvas, "#10100e", 255},
        {"surface", Theme::surface, "#161613", 255},
        {"ink", Theme::ink, "#fff8e3", 255},
        {"muted", Theme::muted, "#9a9485", 255},
        {"faint", Theme::faint, "#777366", 255},
        {"line", Theme::line, "#232017", 255},
        {"lineStrong", Theme::lineStrong, "#3a3526", 255},
        {"accent", Theme::accent, "#1d4ed8", 255},
        {"accentBright", Theme::accentBright, "#6a9bff", 255},
        {"accentTint", Theme::accentTint, "#3b82f6", 77},
        {"userBubble", Theme::userBubble, "#1a2d43", 255},
        {"selectionFill", Theme::selectionFill, "#1e3957", 255},
        {"selectionInk", Theme::selectionInk, "#cadaed", 255},
        {"accentSoft", Theme::accentSoft, "#85abd5", 255},
    };
    for (const Case &c : cases) {
        // QColor::name() gives only red, green and blue, so alpha needs the separate check below.
        EXPECT_EQ(c.color.name(), QString::fromLatin1(c.hex)) << c.name;
        EXPECT_EQ(c.color.alpha(), c.alpha) << c.name;
    }
    // An alpha of 77 is 77 / 255 = 0.30196, which the tolerance of 0.002 just covers.
    EXPECT_NEAR(Theme::accentTint.alphaF(), 0.3, 0.002);
}

// The style the application runs with, with the etching of disabled text switched off: what
// a flat drawing of a greyed-out item looks like.
class FlatDisabledText : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only the etching hint is overridden. Every other hint goes to the base style, so sizes and
    // positions stay equal and the images can be compared.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        return hint == SH_EtchDisabledText ? 0 : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A menu with one greyed-out item, drawn with `style` in the application's palette.
QImage greyedOutItem(QStyle *style, QRect *itemArea)
{
    QMenu menu;
    // QWidget::setStyle() does not take ownership, so the style must outlive this menu and the
    // caller deletes it.
    menu.setStyle(style);
    menu.setPalette(Theme::applicationPalette());
    menu.setFont(Theme::textFont(13));
    QAction *action = menu.addAction(QStringLiteral("Import from Apple Notes\u2026"));
    // The shortcut adds a second piece of text to the item, which is drawn disabled as well.
    action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+I")));
    action->setEnabled(false);
    // The menu is never shown, so style and font are applied here, before the size hint is
    // computed from them.
    menu.ensurePolished();
    menu.resize(menu.sizeHint());
    *itemArea = menu.actionGeometry(action);
    // Both images get the same format without alpha, so raw pixel values can be compared directly.
    return menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(ThemeTest, GreyedOutMenuItemsAreDrawnFlatInTheDisabledColour)
{
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    ASSERT_NE(fusion, nullptr);
    // QProxyStyle owns the style it wraps, so it gets a Fusion instance of its own; sharing the
    // first one would delete it twice.
    auto *flat = new FlatDisabledText(QStyleFactory::create(QStringLiteral("Fusion")));
    QRect area;
    QRect flatArea;
    const QImage drawn = greyedOutItem(fusion, &area);
    const QImage reference = greyedOutItem(flat, &flatArea);
    test::saveUiShot(drawn.scaled(drawn.size() * 3), QStringLiteral("menu-disabled.png"));
    // The loop below uses the same coordinates in both images, so a difference in area or size has
    // to stop the test here.
    ASSERT_EQ(area, flatArea);
    ASSERT_EQ(drawn.size(), reference.size());

    // No second, offset copy of the text: the item looks exactly like the flat drawing.
    int differing = 0;
    int lightest = 0;
    // Sampled one pixel inside the item's corner, away from the text. Any pixel of another colour
    // counts as text.
    const QColor background = drawn.pixelColor(area.topLeft() + QPoint(1, 1));
    int textPixels = 0;
    // QRect::bottom() and right() are the last row and column inside the area, hence the inclusive
    // bounds.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            differing += drawn.pixel(x, y) != reference.pixel(x, y) ? 1 : 0;
            const QColor pixel = drawn.pixelColor(x, y);
            textPixels += pixel != background ? 1 : 0;
            lightest = std::max(lightest, pixel.lightness());
        }
    }
    EXPECT_EQ(differing, 0);
    // And it is there, no lighter than the disabled text colour.
    EXPECT_GT(textPixels, 0);
    // Faint has a lightness of about 110, the mean of its largest and smallest channels (119 and
    // 102), so the limit is about 118. Text in the muted colour, at about 143, would fail.
    EXPECT_LE(lightest, Theme::faint.lightness() + 8);
    // The menus that used the styles were local to greyedOutItem() and are gone by now. Deleting
    // the proxy also frees the style it wraps.
    delete flat;
    delete fusion;
}

// Display text has three faces and body text two: from bold upwards the display face becomes Bold,
// while body text stays at Medium.
TEST(ThemeTest, FontFacesByWeight)
{
    struct Case {
        MDFontWeight weight;
        const char *display;
        const char *text;
    };
    const std::vector<Case> cases = {
        {MDFontWeight::ultraLight, "Satoshi-Regular", "Inter-Regular"},
        {MDFontWeight::thin, "Satoshi-Regular", "Inter-Regular"},
        {MDFontWeight::light, "Satoshi-Regular", "Inter-Regular"},
        {MDFontWeight::regular, "Satoshi-Regular", "Inter-Regular"},
        {MDFontWeight::medium, "Satoshi-Medium", "Inter-Medium"},
        {MDFontWeight::semibold, "Satoshi-Medium", "Inter-Medium"},
        {MDFontWeight::bold, "Satoshi-Bold", "Inter-Medium"},
        {MDFontWeight::heavy, "Satoshi-Bold", "Inter-Medium"},
        {MDFontWeight::black, "Satoshi-Bold", "Inter-Medium"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Theme::displayFace(c.weight), QString::fromLatin1(c.display)) << static_cast<int>(c.weight);
        EXPECT_EQ(Theme::textFace(c.weight), QString::fromLatin1(c.text)) << static_cast<int>(c.weight);
    }
    // The faces become real fonts through the one display-face mapping, with no synthetic weight.
    const QFont display = Theme::displayFont(13, MDFontWeight::semibold);
    EXPECT_EQ(display.family(), displayFaceFamily());
    // Semibold is served by the Medium face, and the font has to carry that face's weight. Asking
    // for DemiBold could make Qt thicken the glyphs itself.
    EXPECT_EQ(display.weight(), QFont::Medium);
    EXPECT_EQ(display.pixelSize(), 13);
    const QFont heavy = Theme::displayFont(20, MDFontWeight::heavy);
    EXPECT_EQ(heavy.weight(), QFont::Bold);
    const QFont text = Theme::textFont(12, MDFontWeight::black);
    EXPECT_EQ(text.family(), QStringLiteral("Inter"));
    EXPECT_EQ(text.weight(), QFont::Medium);
    EXPECT_EQ(Theme::textFont(12, MDFontWeight::light).weight(), QFont::Normal);
}

TEST(ThemeTest, DatelineShowsCapitalsWithSpacingAndEvenDigits)
{
    Dateline line(QStringLiteral("Dec 3, 2026"), Theme::muted, 10);
    // The text keeps its original case; the capitals come from the font alone.
    EXPECT_EQ(line.text(), QStringLiteral("Dec 3, 2026"));
    const QFont font = line.labelFont();
    EXPECT_EQ(font.capitalization(), QFont::AllUppercase);
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    // Qt keeps letter spacing in 1/64 pixels.
    EXPECT_NEAR(font.letterSpacing(), 1.2, 1.0 / 64);
    EXPECT_EQ(font.family(), QStringLiteral("Inter"));
    EXPECT_EQ(font.weight(), QFont::Normal);

    // Tabular figures: a narrow and a wide digit take the same room.
    const Dateline ones(QStringLiteral("1111"), Theme::muted, 10);
    // In proportional figures a 1 is usually narrower than a 0, and the two widths would differ.
    const Dateline zeros(QStringLiteral("0000"), Theme::muted, 10);
    EXPECT_EQ(ones.sizeHint().width(), zeros.sizeHint().width());
    // Capitals are wider than the lower-case text they show.
    const Dateline lower(QStringLiteral("abc"), Theme::muted, 10);
    // The letter spacing adds width on top of the capitals. The plain text font has neither.
    EXPECT_GT(lower.sizeHint().width(), QFontMetrics(Theme::textFont(10)).horizontalAdvance(QStringLiteral("abc")));
}

// A bubble with a fixed preferred size that takes what it is offered up to that size.
class FakeBubble : public QWidget {
public:
    explicit FakeBubble(QSize preferred)
        : m_preferred(preferred)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return m_preferred; }
    // A zero minimum lets the layout go below the preferred size, as when a bubble wanting 1000
    // pixels gets 350.
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    QSize m_preferred;
};

TEST(ThemeTest, UserMessageLayoutOffersSeventyPercentAtTheTrailingEdge)
{
    struct Case {
        int column;
        QSize preferred;
        QRect expected;
    };
    // In a column of 500 the limit is 0.7 * 500 = 350, so a wide bubble starts at 500 - 350 = 150.
    // One of 140 fits and starts at 360. In a column of 300 the limit is 210 and the start 90.
    const std::vector<Case> cases = {
        {500, QSize(1000, 40), QRect(150, 0, 350, 40)},
        {500, QSize(140, 40), QRect(360, 0, 140, 40)},
        {300, QSize(400, 20), QRect(90, 0, 210, 20)},
    };
    for (const Case &c : cases) {
        auto *bubble = new FakeBubble(c.preferred);
        UserMessageWidth row(bubble);
        row.resize(c.column, 100);
        // The row is not shown, so the layout is made to run now instead of waiting for an event.
        row.layout()->activate();
        EXPECT_EQ(bubble->geometry(), c.expected) << c.column;
    }

    // An open width: the row asks for the bubble's ideal width divided by 0.7.
    auto *small = new FakeBubble(QSize(140, 30));
    UserMessageWidth row(small);
    // 140 / 0.7 = 200: at that width the 70 percent share is just what the bubble wants.
    EXPECT_EQ(row.layout()->sizeHint(), QSize(200, 30));

    // A wrapping text bubble is measured at the offered width.
    auto *label = new QLabel(QString(QStringLiteral("word ")).repeated(80));
    label->setWordWrap(true);
    UserMessageWidth textRow(label);
    textRow.resize(500, 400);
    textRow.layout()->activate();
    EXPECT_LE(label->width(), 350);
    // QRect::right() is the last column inside, so 1 is added to get the edge at the column's full
    // width.
    EXPECT_EQ(label->geometry().right() + 1, 500);
    // The height has to be that of the wrapped text at its final width, not the row's 400 pixels.
    EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
    EXPECT_EQ(textRow.layout()->heightForWidth(500), label->heightForWidth(label->width()));

    // No bubble: nothing to size.
    UserMessageLayout empty(0.7);
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

} // namespace
} // namespace quillary
