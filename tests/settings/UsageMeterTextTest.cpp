/*
 * Checks the plain functions that turn usage meters into amounts, cards, reset lines, groups and a
 * choice of display. Most tests run a table of cases through one function and name the failing
 * case in the message. The functions get all their input as arguments, except that the amount test
 * also changes the default locale to show that it has no influence.
 */
#include "settings/UsageDisplay.h"
#include "settings/UsageMeterText.h"

#include "UsageMeters.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::usageMeter;

TEST(UsageMeterTextTest, FormatsAmountsByUnit)
{
    // Bytes below 1 MB are cut, so 1023.9 gives 1023, while other amounts round half up: 12.5
    // gives 13, and 1572864 bytes, 1.5 MB, give 2 MB. The unit is picked before rounding, which is
    // why one byte short of 1 GB reads 1024 MB. Gigabytes have one decimal below 10 and none from
    // 10 on.
    const struct {
        double value;
        const char *unit;
        const char *text;
    } cases[] = {
        {512, "bytes", "512 B"},
        {1023.9, "bytes", "1023 B"},
        {1572864, "bytes", "2 MB"},
        {1073741823, "bytes", "1024 MB"},
        {1073741824, "bytes", "1.0 GB"},
        {1610612736, "bytes", "1.5 GB"},
        {10737418240.0, "bytes", "10 GB"},
        {16106127360.0, "bytes", "15 GB"},
        {59.5, "minutes", "60 min"},
        {42.4, "minutes", "42 min"},
        {12.5, "items", "13"},
        {12.5, "", "13"},
        {1234567, "", "1234567"},
        // The unit is matched exactly.
        {59.5, "min", "60"},
    };
    // German writes 1,5 and 1.234.567, so a formatter that followed the default locale would fail
    // here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto &c : cases) {
        EXPECT_EQ(formatUsageAmount(c.value, QString::fromUtf8(c.unit)), QString::fromUtf8(c.text))
            << c.value << " " << c.unit;
    }
    // The default locale is shared by the whole process, so it is set back for the tests that
    // follow. The loop uses EXPECT, so a failed case does not skip this line.
    QLocale::setDefault(QLocale::c());
}

TEST(UsageMeterTextTest, MeterCardTexts)
{
    // The bar follows the percent that was sent, not used / cap: 9 of 10 without a percent gives
    // 0. Percents are clamped, so 150 becomes 1 and -5 becomes 0. The text is cut instead of
    // rounded, so 99.9 reads 99% and 100% appears only on a full bar. An unlimited cap removes the
    // bar but keeps the fraction, and a cap one lower is an ordinary one. An unknown display value
    // is treated like percent.
    const struct {
        const char *name;
        MeUsage::Meter meter;
        const char *value;
        bool bar;
        double fraction;
        bool full;
    } cases[] = {
        {"count bytes", usageMeter("storage", "count", 1073741823, 2147483648.0, "bytes", 50), "1024 MB of 2.0 GB", true, 0.5, false},
        {"count minutes", usageMeter("transcription", "count", 30, 600, "minutes", 5), "30 min of 600 min", true, 0.05, false},
        {"count unlimited", usageMeter("t", "count", 42.4, kUnlimitedUsageCap, "minutes"), "42 min \u00B7 unlimited", false, 0, false},
        {"percent unlimited", usageMeter("ai_chat", "percent", 4, kUnlimitedUsageCap, "", 12), "unlimited", false, 0.12, false},
        {"just below unlimited", usageMeter("ai_chat", "percent", 4, kUnlimitedUsageCap - 1, "", 12), "12%", true, 0.12, false},
        {"fraction dropped", usageMeter("ai_chat", "percent", 0, 10, "", 99.9), "99%", true, 0.999, false},
        {"full", usageMeter("ai_chat", "percent", 0, 10, "", 100), "100%", true, 1, true},
        {"over full", usageMeter("ai_chat", "percent", 0, 10, "", 150), "100%", true, 1, true},
        {"below zero", usageMeter("ai_chat", "percent", 0, 10, "", -5), "0%", true, 0, false},
        {"no percent", usageMeter("ai_chat", "anything", 9, 10, ""), "0%", true, 0, false},
    };
    for (const auto &c : cases) {
        const UsageMeterCard card = usageMeterCard(c.meter);
        EXPECT_EQ(card.valueText, QString::fromUtf8(c.value)) << c.name;
        EXPECT_EQ(card.hasBar, c.bar) << c.name;
        EXPECT_DOUBLE_EQ(card.barFraction, c.fraction) << c.name;
        EXPECT_EQ(card.barFull, c.full) << c.name;
        // The label passes through unchanged; usageMeter() made it from the key in capitals.
        EXPECT_EQ(card.label, c.meter.label) << c.name;
    }
}

// The day is taken in UTC: 20:30 on March 31 at -04:00 is 00:30 on April 1, so the line says April
// 1.
TEST(UsageMeterTextTest, ResetLineInUtcWithFullMonthName)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(usageResetLine(QStringLiteral("2026-03-05T00:00:00Z"), english), QStringLiteral("Resets March 5"));
    EXPECT_EQ(usageResetLine(QStringLiteral("2026-03-05T00:00:00.000Z"), english), QStringLiteral("Resets March 5"));
    // Midnight on the 1st in UTC is the 1st whatever the offset it was written with.
    EXPECT_EQ(usageResetLine(QStringLiteral("2026-03-31T20:30:00-04:00"), english), QStringLiteral("Resets April 1"));
    // An empty string, a date without a time and free text all give no line.
    EXPECT_EQ(usageResetLine(QString(), english), std::nullopt);
    EXPECT_EQ(usageResetLine(QStringLiteral("2026-03-05"), english), std::nullopt);
    EXPECT_EQ(usageResetLine(QStringLiteral("next month"), english), std::nullopt);
    // Only the month name changes; the word Resets and the order of month and day stay.
    EXPECT_EQ(usageResetLine(QStringLiteral("2026-03-05T00:00:00Z"), QLocale(QLocale::French, QLocale::France)),
              QStringLiteral("Resets mars 5"))
        << "the month name follows the user's locale";
}

TEST(UsageMeterTextTest, MeterGroupsKeepTheServiceOrder)
{
    MeUsage::UsageBlock block;
    // The trailing false marks a meter that does not reset; the others default to true.
    block.meters = {usageMeter("storage", "count", 1, 2, "bytes", 0, false), usageMeter("ai_chat", "percent", 0, 1, ""),
                    usageMeter("transcription", "count", 1, 2, "minutes"), usageMeter("AI_odd", "count", 1, 2, ""),
                    usageMeter("ai_transform", "percent", 0, 1, ""), usageMeter("uploads", "count", 1, 2, "", 0, false)};
    const auto keys = [](const QList<MeUsage::Meter> &meters) {
        QStringList out;
        for (const MeUsage::Meter &m : meters) {
            out.append(m.key);
        }
        return out;
    };
    // The prefix ai_ is matched by case, so AI_odd lands among the other meters. Those are split
    // again by whether they reset, and each group keeps the order of the block.
    EXPECT_EQ(keys(block.aiMeters()), (QStringList{"ai_chat", "ai_transform"}));
    EXPECT_EQ(keys(block.nonAIMeters()), (QStringList{"transcription", "AI_odd"}));
    EXPECT_EQ(keys(block.nonAIMetersAlt()), (QStringList{"storage", "uploads"}));
}

MeUsage record(QList<MeUsage::Meter> meters)
{
    MeUsage usage;
    usage.usage.meters = std::move(meters);
    return usage;
}

TEST(UsageMeterTextTest, DisplayRule)
{
    const MeUsage full = record({usageMeter("ai_chat", "percent", 0, 1, "")});
    const MeUsage other = record({usageMeter("transcription", "count", 0, 1, "minutes")});
    const MeUsage empty = record({});
    using D = UsageDisplay;
    // A fetched record decides alone, even without meters: it then gives unavailable and does not
    // fall back to the account. Without one, an account record with meters is shown whether or not
    // the load failed. An account record without meters counts as none, so the failed flag chooses
    // between loading and unavailable.
    const struct {
        const char *name;
        std::optional<MeUsage> fetched;
        std::optional<MeUsage> account;
        bool failed;
        D display;
    } cases[] = {
        {"nothing yet", std::nullopt, std::nullopt, false, D::loading()},
        {"nothing, failed", std::nullopt, std::nullopt, true, D::unavailable()},
        {"account with meters at once", std::nullopt, full, false, D::meters(full)},
        {"account with meters, load failed", std::nullopt, full, true, D::meters(full)},
        {"fetched wins over account", other, full, false, D::meters(other)},
        {"account without meters, pending", std::nullopt, empty, false, D::loading()},
        {"account without meters, failed", std::nullopt, empty, true, D::unavailable()},
        {"fetched without meters", empty, full, false, D::unavailable()},
        {"fetched kept after a failure", full, std::nullopt, true, D::meters(full)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(chooseUsageDisplay(c.fetched, c.account, c.failed), c.display) << c.name;
    }
}

} // namespace
} // namespace quillary
