/*
 * Pins the date parser and formatter to one strict text form: full date, time with seconds, and a
 * zone, the fraction being optional. Formatting gives UTC ending in Z.
 */
#include "platform/Iso8601.h"

#include <gtest/gtest.h>

using namespace quillary;

TEST(Iso8601, AcceptsInternetDateTimesWithAndWithoutFraction)
{
    const QDateTime noon(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
    const std::vector<std::pair<QString, QDateTime>> good = {
        {"2026-03-05T12:00:00Z", noon},
        {"2026-03-05T12:00:00.250Z", noon.addMSecs(250)},
        {"2026-03-05T12:00:00.123456Z", noon.addMSecs(123)},
        {"2026-03-05T13:00:00+01:00", noon},
        {"2026-03-05T10:00:00.000-02:00", noon},
        {"2026-03-05T13:00:00+0100", noon},
    };
    for (const auto &[text, expected] : good) {
        const auto parsed = Iso8601::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text.toStdString();
        // QDateTime equality compares instants, so 13:00 at +01:00 matches noon UTC whichever
        // offset the parsed value carries.
        EXPECT_EQ(*parsed, expected) << text.toStdString();
    }
}

TEST(Iso8601, RefusesWhatQtAloneWouldAccept)
{
    for (const QString text : {"2026-03-05", "2026-03-05T12:00:00", "2026-03-05 12:00:00Z", "2026-02-30T12:00:00Z",
                               "2026-03-05T25:00:00Z", "", "yesterday", "2026-03-05T12:00Z",
                               "2026-03-05T12:00:00Z\n", "2026-03-05T13:00:00+01:00\n", "2026-03-05T12:00:00.5Z\n"}) {
        EXPECT_FALSE(Iso8601::parse(text).has_value()) << text.toStdString();
    }
    // Each narrower parser takes one form: a missing fraction fails the first, a present one fails
    // the second.
    EXPECT_FALSE(Iso8601::parseWithFraction("2026-03-05T12:00:00Z").has_value());
    EXPECT_FALSE(Iso8601::parseWithoutFraction("2026-03-05T12:00:00.1Z").has_value());
}

TEST(Iso8601, FormatsInUtc)
{
    // 3600 seconds east puts 13:00 local at 12:00 UTC; format then drops the 250 ms.
    const QDateTime t(QDate(2026, 3, 5), QTime(13, 0, 0, 250), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(Iso8601::formatWithFraction(t), "2026-03-05T12:00:00.250Z");
    EXPECT_EQ(Iso8601::format(t), "2026-03-05T12:00:00Z");
}
