#include "app/ui/IconPath.h"
#include "app/ui/Glyph.h"

#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillary {
namespace {

QString number(qreal value)
{
    const qreal rounded = std::round(value * 1000) / 1000;
    return QString::number(rounded == 0 ? 0 : rounded, 'g', 8);
}

// "M x,y", "L x,y" and "C c1 c2 end" per element, to compare paths as text.
QString describe(const QPainterPath &path)
{
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QString point = number(e.x) + QLatin1Char(',') + number(e.y);
        if (e.isMoveTo()) {
            parts << QStringLiteral("M") + point;
        } else if (e.isLineTo()) {
            parts << QStringLiteral("L") + point;
        } else if (e.isCurveTo()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            parts << QStringLiteral("C") + point + QLatin1Char(' ') + number(c2.x) + QLatin1Char(',') + number(c2.y)
                    + QLatin1Char(' ') + number(end.x) + QLatin1Char(',') + number(end.y);
            i += 2;
        }
    }
    return parts.join(QLatin1Char(' '));
}

int curveCount(const QPainterPath &path)
{
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        count += path.elementAt(i).isCurveTo() ? 1 : 0;
    }
    return count;
}

TEST(IconPathTest, ReadsCommandsNumbersAndRelativeGroups)
{
    struct Case {
        const char16_t *data;
        const char *expected;
    };
    const std::vector<Case> cases = {
        // Implicit line groups after a move, and a relative line from the group's start.
        {u"M3 10.5 12 3l9 7.5", "M3,10.5 L12,3 L21,10.5"},
        // A relative move at the start of a string starts from (0, 0).
        {u"m16.6 10-5 6.2", "M16.6,10 L11.6,16.2"},
        {u"M5 9.5V21h14V9.5", "M5,9.5 L5,21 L19,21 L19,9.5"},
        {u"M3 5h.01", "M3,5 L3.01,5"},
        {u"m21 21-4.34-4.34", "M21,21 L16.66,16.66"},
        // Numbers: signs split numbers, a second point starts a new one, exponents.
        {u"M.5.5", "M0.5,0.5"},
        {u"M1e1 2E-1", "M10,0.2"},
        {u"M+1,+2", "M1,2"},
        {u"M 1\t2\n3,4", "M1,2 L3,4"},
        // A missing later number of a group counts as 0.
        {u"M3", "M3,0"},
        {u"M1 1L4", "M1,1 L4,0"},
        // Close returns the current point to the subpath start.
        {u"M5 3h14v2z", "M5,3 L19,3 L19,5 L5,3"},
        {u"M5 3h2zl1 1", "M5,3 L7,3 L5,3 M5,3 L6,4"},
        // S after a move takes the current point as its first control point; its second group
        // reflects the control point of the first.
        {u"M15.75 6.75s0-2.25 2.25-2.25 2.25-2.25 2.25-2.25",
         "M15.75,6.75 C15.75,6.75 15.75,4.5 18,4.5 C20.25,4.5 20.25,2.25 20.25,2.25"},
        // S after C reflects the C's second control point; after L it does not.
        {u"M0 0C1 0 2 1 3 3S5 6 6 6", "M0,0 C1,0 2,1 3,3 C4,5 5,6 6,6"},
        {u"M0 0C1 0 2 1 3 3L4 4S5 6 6 6", "M0,0 C1,0 2,1 3,3 L4,4 C4,4 5,6 6,6"},
        {u"m1 1c1 0 2 1 3 3", "M1,1 C2,1 3,2 4,4"},
        // A quadratic curve becomes the equivalent cubic.
        {u"M0 0Q3 3 6 0", "M0,0 C2,2 4,2 6,0"},
        // Unsupported letters draw nothing; a number after one stops the parse.
        {u"M1 1L2 2T3 3L4 4", "M1,1 L2,2"},
        {u"M1 1L2 2TL4 4", "M1,1 L2,2 L4,4"},
        // An arc with a zero radius is a straight line; one ending where it starts has no length.
        {u"M0 0A0 5 0 0 1 5 5", "M0,0 L5,5"},
        {u"M2 2A5 5 0 0 1 2 2", "M2,2"},
    };
    for (const Case &c : cases) {
        const QString data = QString::fromUtf16(c.data);
        EXPECT_EQ(describe(parseIconPath(data)), QString::fromUtf8(c.expected)) << data.toStdString();
    }
}

TEST(IconPathTest, ArcsBecomeCubicsOfAtMostNinetyDegrees)
{
    const qreal s = std::sqrt(3.0) / 2;
    struct Case {
        QString data;
        int curves;
        QPointF end;
    };
    const std::vector<Case> cases = {
        // 120 degrees on a circle of radius 10 about (0, 0): two segments.
        {QStringLiteral("M10 0A10 10 0 0 1 -5 %1").arg(10 * s, 0, 'f', 6), 2, QPointF(-5, 10 * s)},
        // 200 degrees (large arc): three segments.
        {QStringLiteral("M10 0A10 10 0 1 1 %1 %2").arg(10 * std::cos(200 * std::numbers::pi / 180), 0, 'f', 6).arg(10 * std::sin(200 * std::numbers::pi / 180), 0, 'f', 6),
         3, QPointF(10 * std::cos(200 * std::numbers::pi / 180), 10 * std::sin(200 * std::numbers::pi / 180))},
        // Half of the globe's meridian (about 87 degrees): one segment.
        {QStringLiteral("M12 2a14.5 14.5 0 0 0 0 20"), 1, QPointF(12, 22)},
        // A half circle; radii too small for the chord are scaled up to fit it.
        {QStringLiteral("M0 0A10 10 0 0 1 20 0"), 2, QPointF(20, 0)},
        {QStringLiteral("M0 0A1 1 0 0 1 20 0"), 2, QPointF(20, 0)},
        // Flags may touch the following number.
        {QStringLiteral("M0 0a10 10 0 0120 0"), 2, QPointF(20, 0)},
    };
    for (const Case &c : cases) {
        const QPainterPath path = parseIconPath(c.data);
        EXPECT_EQ(curveCount(path), c.curves) << c.data.toStdString();
        EXPECT_NEAR(path.currentPosition().x(), c.end.x(), 1e-3) << c.data.toStdString();
        EXPECT_NEAR(path.currentPosition().y(), c.end.y(), 1e-3) << c.data.toStdString();
    }
}

TEST(IconPathTest, HalfCircleFollowsTheSweepDirectionThroughTheCircle)
{
    // Centre (10, 0), radius 10; sweep 1 runs through increasing angles, which in a y-down
    // box passes (10, -10), sweep 0 through (10, 10).
    const QPainterPath up = parseIconPath(u"M0 0A10 10 0 0 1 20 0");
    ASSERT_EQ(up.elementCount(), 7);
    EXPECT_NEAR(up.elementAt(3).x, 10, 1e-6);
    EXPECT_NEAR(up.elementAt(3).y, -10, 1e-6);
    const QPainterPath down = parseIconPath(u"M0 0A10 10 0 0 0 20 0");
    EXPECT_NEAR(down.elementAt(3).y, 10, 1e-6);
    // Every point of the curve lies on the circle (within the cubic's known error).
    for (qreal t = 0; t <= 1.0; t += 0.05) {
        const QPointF p = up.pointAtPercent(t);
        EXPECT_NEAR(std::hypot(p.x() - 10, p.y()), 10, 0.01) << t;
    }
}

TEST(IconPathTest, MalformedInputReturnsWhatItCouldRead)
{
    const std::vector<QString> inputs = {
        QString(), QStringLiteral("   "), QStringLiteral("12 3"), QStringLiteral("garbage 1 2"), QStringLiteral("M"),
        QStringLiteral("M1 1 L"), QStringLiteral("A"), QStringLiteral("a1 1 0 1 1"), QStringLiteral("M0 0a"),
        QStringLiteral("M1 1 c"), QStringLiteral("..."), QStringLiteral("M--1 2"), QStringLiteral("M1e 2"),
        QStringLiteral("M1e400 2"), QStringLiteral("M0 0A1e308 1e308 0 1 1 1 1"), QStringLiteral("M0 0A1e-300 1e-300 0 1 1 5 5"),
        QStringLiteral("Z"), QStringLiteral("zzzz"), QStringLiteral("S1 2 3 4"), QStringLiteral("M1 2\u00e93 4"),
        QStringLiteral("M0 0h1e-320v-1e-320"), QStringLiteral("M-0-0-0"),
    };
    for (const QString &input : inputs) {
        const QPainterPath path = parseIconPath(input);
        for (int i = 0; i < path.elementCount(); ++i) {
            EXPECT_TRUE(std::isfinite(path.elementAt(i).x) && std::isfinite(path.elementAt(i).y)) << input.toStdString();
        }
    }
    EXPECT_EQ(parseIconPath(u"garbage 1 2").elementCount(), 0);
    EXPECT_EQ(describe(parseIconPath(u"M1e 2")), QString());
    EXPECT_EQ(describe(parseIconPath(u"M1 1 L")), QStringLiteral("M1,1"));
}

TEST(IconPathTest, CacheGivesTheParsedPathFromManyThreads)
{
    QStringList all;
    for (int i = 0; i < glyphCount; ++i) {
        all += glyphOutline(static_cast<Glyph>(i)).paths;
    }
    QStringList work;
    for (int round = 0; round < 8; ++round) {
        work += all;
    }
    const QList<QPainterPath> results = QtConcurrent::blockingMapped(work, [](const QString &data) { return cachedIconPath(data); });
    ASSERT_EQ(results.size(), work.size());
    for (qsizetype i = 0; i < work.size(); ++i) {
        EXPECT_EQ(results[i], parseIconPath(work[i])) << work[i].toStdString();
    }
    const QSet<QString> distinct(all.begin(), all.end());
    EXPECT_GE(iconPathCacheSize(), distinct.size());
    const qsizetype before = iconPathCacheSize();
    (void)cachedIconPath(all.first());
    EXPECT_EQ(iconPathCacheSize(), before);
}

} // namespace
} // namespace quillary
