/*
 * Checks that text is counted and cut by visible characters while positions stay in UTF-16 units,
 * so that no cut falls inside an accented letter, a joined emoji or a flag.
 */
#include "platform/Graphemes.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

// "e" with a combining acute, a family emoji joined by zero-width joiners, a flag (two regional
// indicators), a letter outside the basic plane, and plain letters.
const QString kCombined = QStringLiteral("e\u0301");
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
const QString kFlag = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString kAstral = QStringLiteral("\U0001D400");

TEST(Graphemes, CountsAndCutsByVisibleCharacter)
{
    const QString text = kCombined + kFamily + QStringLiteral("ab") + kFlag + kAstral;
    // The accented e, the family, a, b, the flag and the last letter make 6, although the string
    // is 2 + 8 + 2 + 4 + 2 = 18 units long.
    EXPECT_EQ(Graphemes::count(text), 6);
    EXPECT_EQ(Graphemes::count(QString()), 0);
    const struct {
        qsizetype count;
        QString expected;
    } cuts[] = {
        {-1, QString()},
        {0, QString()},
        {1, kCombined},
        {2, kCombined + kFamily},
        {4, kCombined + kFamily + QStringLiteral("ab")},
        {5, kCombined + kFamily + QStringLiteral("ab") + kFlag},
        {6, text},
        {99, text},
    };
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.count);
        EXPECT_EQ(Graphemes::left(text, cut.count), cut.expected);
    }
    // Each end is the offset just past a character: two units for the accented e, one for a, and
    // two for the surrogate pair, giving 2, 3 and 5.
    EXPECT_EQ(Graphemes::ends(kCombined + QStringLiteral("a") + kAstral), (QList<qsizetype>{2, 3, 5}));
    EXPECT_TRUE(Graphemes::ends(QString()).isEmpty());
}

TEST(Graphemes, BoundariesAroundAPosition)
{
    const QString text = QStringLiteral("a") + kFamily + QStringLiteral("b");
    // The family takes 8 units and spans 1 to 9, so positions 2 to 8 lie inside it.
    const qsizetype familyEnd = 1 + kFamily.size();
    for (qsizetype inside = 2; inside < familyEnd; ++inside) {
        SCOPED_TRACE(inside);
        EXPECT_EQ(Graphemes::boundaryAtOrBefore(text, inside), 1);
        EXPECT_EQ(Graphemes::boundaryAtOrAfter(text, inside), familyEnd);
    }
    EXPECT_EQ(Graphemes::boundaryAtOrBefore(text, 1), 1);
    EXPECT_EQ(Graphemes::boundaryAtOrAfter(text, familyEnd), familyEnd);
    // Positions outside the text are clamped: 14 gives the length 10, and -3 gives 0.
    EXPECT_EQ(Graphemes::boundaryAtOrAfter(text, text.size() + 4), text.size());
    EXPECT_EQ(Graphemes::boundaryAtOrBefore(text, -3), 0);
}

} // namespace
} // namespace quillary
