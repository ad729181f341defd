/*
 * Checks the geometry of the tour on plain rectangles, without a window. A step's targets are
 * first reduced to one visible rectangle; from that rectangle follow both the hole, grown by a
 * margin, and the place of the card. Coordinates start at the viewport's top left corner, and most
 * cases sit in tables whose name is printed on failure.
 */
#include "guide/SpotlightPlacement.h"

#include <gtest/gtest.h>

using namespace quillary;
using namespace quillary::spotlight;

namespace {

SpotlightStep stepOn(QList<SpotlightTarget> targets, bool side = false, std::optional<double> maxHeight = std::nullopt)
{
    SpotlightStep step;
    step.id = QStringLiteral("s");
    step.targets = std::move(targets);
    step.side = side;
    step.maxHeight = maxHeight;
    return step;
}

} // namespace

TEST(SpotlightPlacement, TheTargetIsTheFirstOnScreenCutToTheMaximumHeight)
{
    using T = SpotlightTarget;
    const QSizeF viewport(1000, 800);
    // Clipping to the viewport comes before the cut. The tall body spans y from -50 to 850, is
    // clipped to 0 to 800 and then cut to 300; cutting first would leave just 250 visible.
    const struct {
        const char *name;
        SpotlightStep step;
        QHash<SpotlightTarget, QRectF> rects;
        std::optional<QRectF> expected;
    } cases[] = {
        {"first target", stepOn({T::libraryList, T::library}), {{T::libraryList, {10, 10, 50, 50}}, {T::library, {0, 0, 5, 5}}},
         QRectF(10, 10, 50, 50)},
        {"a missing target is skipped", stepOn({T::welcomeNote, T::library}), {{T::library, {0, 100, 64, 40}}},
         QRectF(0, 100, 64, 40)},
        {"a target wholly off screen is skipped", stepOn({T::welcomeNote, T::library}),
         {{T::welcomeNote, {1200, 10, 50, 50}}, {T::library, {0, 100, 64, 40}}}, QRectF(0, 100, 64, 40)},
        {"none on screen", stepOn({T::map}), {{T::map, {-100, -100, 50, 50}}}, std::nullopt},
        {"tall target cut from the viewport top", stepOn({T::itemBody}, false, 300), {{T::itemBody, {100, -50, 600, 900}}},
         QRectF(100, 0, 600, 300)},
        {"short target keeps its height", stepOn({T::itemBody}, false, 300), {{T::itemBody, {100, 40, 600, 120}}},
         QRectF(100, 40, 600, 120)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetRect(c.step, c.rects, viewport), c.expected);
    }
    // The highlight of that tall target starts at the top edge and is 306 high.
    EXPECT_EQ(highlightRect(QRectF(100, 0, 600, 300), viewport), QRectF(94, 0, 612, 306));
}

TEST(SpotlightPlacement, TheHighlightGrowsBySixAndStaysInTheViewport)
{
    const QSizeF viewport(1000, 800);
    EXPECT_EQ(highlightRect(QRectF(100, 100, 50, 20), viewport), QRectF(94, 94, 62, 32));
    // Grown by 6, this spans x from -26 to 1086 and y from 774 to 826; clipping to 1000 by 800
    // leaves a height of 26.
    EXPECT_EQ(highlightRect(QRectF(-20, 780, 1100, 40), viewport), QRectF(0, 774, 1000, 26));
    // Beyond the viewport the size stops at zero instead of turning negative.
    EXPECT_EQ(highlightRect(QRectF(2000, 2000, 10, 10), viewport), QRectF(1994, 1994, 0, 0));
}

TEST(SpotlightPlacement, CardWidth)
{
    // The width is the viewport less 16 on both sides, held between 0 and 360: 300 gives 268, and
    // 20 gives 0.
    const struct {
        double viewport;
        double width;
    } cases[] = {{1440, 360}, {392, 360}, {300, 268}, {20, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(cardWidth(c.viewport), c.width) << c.viewport;
    }
}

TEST(SpotlightPlacement, TheCardGoesBesideUnderOrOverItsTarget)
{
    const QSizeF card(360, 220);
    // The gap to the target is 12 and the margin to the viewport 16. Beside the first side target,
    // x is 64 + 12 = 76 and y would be 120 - 110 = 10, so it is raised to 16. Under a target, y is
    // 140 + 12 = 152; over one, 700 - 12 - 220 = 468. A width of 767 rules out the side placement
    // even though the card would fit there.
    const struct {
        const char *name;
        std::optional<QRectF> target;
        QSizeF viewport;
        bool side;
        QPointF origin;
    } cases[] = {
        {"no target: centred", std::nullopt, {1000, 800}, true, {320, 290}},
        {"side with room to the right", QRectF(0, 100, 64, 40), {1000, 800}, true, {76, 16}},
        {"side in a narrow viewport goes under", QRectF(100, 100, 64, 40), {767, 800}, true, {16, 152}},
        {"under the target", QRectF(300, 100, 200, 40), {1000, 800}, false, {220, 152}},
        {"near the bottom: over it", QRectF(300, 700, 200, 40), {1000, 800}, false, {220, 468}},
        {"no room above or below: beside, vertically centred", QRectF(100, 20, 200, 700), {1000, 800}, false,
         {312, 260}},
        {"no room anywhere: centred on the target within the margins", QRectF(500, 20, 480, 700), {1000, 800}, false,
         {560, 260}},
        {"centred x keeps the margins", QRectF(950, 100, 40, 40), {1000, 800}, false, {624, 152}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cardOrigin(c.target, card, c.viewport, c.side), c.origin);
    }
}
