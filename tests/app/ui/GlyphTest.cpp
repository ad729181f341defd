/*
 * Checks the glyphs both as geometry and as pixels. Outlines, scaled paths and stroke widths are
 * compared as numbers, while render and the two ink helpers draw a glyph on a clear image and look
 * at the alpha it left. The last tests go through the real users of the drawing code: a GlyphView
 * widget, and one painter shared by a whole sheet of glyphs.
 */
#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include "UiShots.h"

#include <QPainter>

#include <algorithm>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// The glyph stroked in white on a clear image of side `size`.
QImage render(Glyph icon, int size)
{
    // The fill below is needed because a new QImage has undefined contents, and leftover alpha
    // would count as ink.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintGlyph(painter, icon, QRectF(0, 0, size, size), Qt::white);
    return image;
}

int inkedPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
        }
    }
    return count;
}

bool inked(const QImage &image, int x, int y)
{
    // The same limit as in inkedPixels: a pixel under about a quarter coverage (64 of 255) is
    // taken as clear, so faint antialiased edges do not count.
    return qAlpha(image.pixel(x, y)) > 64;
}

TEST(GlyphTest, EveryGlyphHasPathsAndDrawsInsideItsBox)
{
    // Relies on the Glyph values running from 0 to glyphCount - 1 without gaps, as the cast does
    // not check them.
    for (int i = 0; i < glyphCount; ++i) {
        const Glyph icon = static_cast<Glyph>(i);
        EXPECT_FALSE(glyphOutline(icon).paths.isEmpty()) << i;
        const QImage image = render(icon, 48);
        EXPECT_GT(inkedPixels(image, image.rect()), 40) << i;
        // These are the bounds of the path's own points and curves; the width of the stroke is not
        // part of them.
        const QRectF bounds = glyphPath(icon, 48).boundingRect();
        EXPECT_GE(bounds.left(), 0) << i;
        EXPECT_GE(bounds.top(), 0) << i;
        EXPECT_LE(bounds.right(), 48) << i;
        EXPECT_LE(bounds.bottom(), 48) << i;
    }
}

TEST(GlyphTest, GlyphsScaleFromTheTwentyFourUnitBox)
{
    struct Case {
        Glyph icon;
        qreal size;
        qreal stroke;
    };
    // Width grows in step with size: home has 1.5 at 24, so 16 gives 1.5 * 16 / 24 = 1.0. The
    // partyPopper rows show that the base width belongs to the glyph, 1.125 at 24 and so 0.75 at
    // 16.
    const std::vector<Case> cases = {
        {Glyph::home, 24, 1.5},
        {Glyph::home, 16, 1.0},
        {Glyph::partyPopper, 16, 0.75},
        {Glyph::partyPopper, 24, 1.125},
        {Glyph::search, 48, 3.0},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(glyphStrokeWidth(c.icon, c.size), c.stroke);
    }
    // At 24 the coordinates are used unchanged; at 16 every one is scaled by 2/3.
    const QPainterPath unscaled = glyphPath(Glyph::home, 24);
    EXPECT_EQ(unscaled.elementAt(0).x, 3);
    EXPECT_EQ(unscaled.elementAt(0).y, 10.5);
    const QPainterPath small = glyphPath(Glyph::home, 16);
    // The first point (3, 10.5) times 2/3 is (2, 7).
    EXPECT_DOUBLE_EQ(small.elementAt(0).x, 2);
    EXPECT_DOUBLE_EQ(small.elementAt(0).y, 7);
    EXPECT_DOUBLE_EQ(small.elementAt(1).x, 8);
    EXPECT_DOUBLE_EQ(small.elementAt(1).y, 2);
}

TEST(GlyphTest, StrokesLandWhereTheGlyphDrawsThem)
{
    // Points are pixels at size 48, twice the 24-unit coordinates. For search, (22, 6) and (38,
    // 22) lie 16 above and 16 right of the ring's centre, right on the stroke.
    const struct {
        const char *what;
        Glyph glyph;
        QList<QPoint> inked;
        QList<QPoint> clear;
    } cases[] = {
        {"plus: the centre and an arm, not the corners", Glyph::plus, {{24, 24}, {24, 12}}, {{4, 4}, {40, 40}}},
        {"search: a ring round (22, 22) of radius 16, hollow inside, and the handle", Glyph::search,
         {{22, 6}, {38, 22}, {40, 40}}, {{22, 22}}},
        {"list bullets: 0.01-unit lines that show as dots thanks to the round caps", Glyph::listBullet,
         {{6, 10}, {6, 24}, {6, 38}}, {{11, 10}}},
        {"square: never filled, the inside is clear", Glyph::square, {{24, 6}}, {{24, 24}}},
    };
    for (const auto &c : cases) {
        const QImage image = render(c.glyph, 48);
        for (const QPoint point : c.inked) {
            EXPECT_TRUE(inked(image, point.x(), point.y())) << c.what << " at " << point.x() << "," << point.y();
        }
        for (const QPoint point : c.clear) {
            EXPECT_FALSE(inked(image, point.x(), point.y())) << c.what << " at " << point.x() << "," << point.y();
        }
    }
}

TEST(GlyphTest, WidgetIsASquareStrokedInItsForegroundColour)
{
    GlyphView icon(Glyph::plus, 32);
    EXPECT_EQ(icon.size(), QSize(32, 32));
    QPalette colours = icon.palette();
    colours.setColor(QPalette::WindowText, Theme::muted);
    colours.setColor(QPalette::Window, Theme::canvas);
    icon.setPalette(colours);
    icon.setAutoFillBackground(true);
    const QImage image = icon.grab().toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    // At 32 the vertical bar is 2 pixels wide, from x 15 to 17: fully covered pixels.
    EXPECT_EQ(QColor(image.pixel(15, 10)), Theme::muted);
    EXPECT_EQ(QColor(image.pixel(16, 20)), Theme::muted);
    EXPECT_EQ(QColor(image.pixel(2, 2)), Theme::canvas);

    // Widget sizes are whole pixels, so a side of 13.5 needs a 14 by 14 widget to hold the glyph.
    GlyphView fractional(Glyph::check, 13.5);
    EXPECT_EQ(fractional.size(), QSize(14, 14));
}

// All glyphs on one sheet through one painter, each at 24 in ink with a 16 copy in the muted
// colour beside it: each copy lands in its own box in its own colour, and the painter's state
// carries nothing from one glyph to the next (the space between boxes stays canvas).
TEST(GlyphTest, SheetOfAllGlyphsKeepsEachInItsBoxAndColour)
{
    const int cell = 56;
    const int columns = 9;
    // Integer division rounded up, so a part-filled last row still gets its space: 10 glyphs would
    // give (10 + 8) / 9 = 2 rows.
    const int rows = (glyphCount + columns - 1) / columns;
    QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Theme::canvas);
    QList<QRect> boxes;
    QPainter painter(&sheet);
    for (int i = 0; i < glyphCount; ++i) {
        // Within its 56-pixel cell the large box spans 4 to 28 and the small one 32 to 48 on both
        // axes, which leaves canvas between them and around them.
        const QRectF large((i % columns) * cell + 4, (i / columns) * cell + 4, 24, 24);
        const QRectF small(large.right() + 4, large.bottom() + 4, 16, 16);
        paintGlyph(painter, static_cast<Glyph>(i), large, Theme::ink);
        paintGlyph(painter, static_cast<Glyph>(i), small, Theme::muted);
        // Boxes go in pairs, so glyph i has its large box at 2 * i and its small one at 2 * i + 1;
        // the checks below depend on this order.
        boxes << large.toAlignedRect() << small.toAlignedRect();
    }
    // The painter has to be finished before the sheet is saved and its pixels are read.
    painter.end();
    test::saveUiShot(sheet, QStringLiteral("icons.png"));

    // Ink is far lighter than the muted colour, so the lightest pixel of a box tells them apart.
    const auto lightest = [&](const QRect &box) {
        int lightness = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                lightness = std::max(lightness, sheet.pixelColor(x, y).lightness());
            }
        }
        return lightness;
    };
    const int mutedLightness = Theme::muted.lightness();
    for (int i = 0; i < glyphCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(lightest(boxes[2 * i]), mutedLightness + 40);
        // The extra 1 allows for rounding in blending; a copy drawn in ink by mistake would be far
        // above it. The next check makes sure that the small copy was drawn at all.
        EXPECT_LE(lightest(boxes[2 * i + 1]), mutedLightness + 1);
        EXPECT_GT(lightest(boxes[2 * i + 1]), Theme::canvas.lightness() + 40);
    }
    int strayPixels = 0;
    for (int y = 0; y < sheet.height(); ++y) {
        for (int x = 0; x < sheet.width(); ++x) {
            // One pixel of margin lets antialiased edges spill over. Large boxes then reach pixel
            // 28 and small ones start at 31, so the gap between them is still tested.
            const bool inBox = std::any_of(boxes.begin(), boxes.end(), [&](const QRect &box) {
                return box.adjusted(-1, -1, 1, 1).contains(x, y);
            });
            strayPixels += !inBox && sheet.pixelColor(x, y) != Theme::canvas ? 1 : 0;
        }
    }
    EXPECT_EQ(strayPixels, 0);
}

} // namespace
} // namespace quillary
