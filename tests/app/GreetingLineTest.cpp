#include "app/model/GreetingLine.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace quillary {
namespace {

QDateTime at(int y, int m, int d, int h, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc());
}

TEST(GreetingLineTest, HolidaysHoursWeekdaysAndIndexByDay)
{
    struct Case {
        QDateTime time;
        std::optional<QString> name;
        QString expected;
    };
    const std::optional<QString> ada = QStringLiteral("Ada");
    const std::vector<Case> cases = {
        // Holidays, with a name; without one the plain welcome.
        {at(2026, 1, 1, 10), ada, "Happy New Year, Ada."},
        {at(2026, 1, 1, 10), std::nullopt, "Welcome back."},
        {at(2026, 10, 31, 15), ada, "Happy Halloween, Ada."},
        {at(2026, 10, 31, 15), std::nullopt, "Welcome back."},
        {at(2026, 11, 26, 9), ada, "Happy Thanksgiving, Ada."},
        // A Thursday before the 22nd: the ordinary morning line (19 mod 3 = 1).
        {at(2026, 11, 19, 9), ada, "Morning, Ada."},
        // Thursdays on the 22nd and on the 28th count.
        {at(2029, 11, 22, 9), ada, "Happy Thanksgiving, Ada."},
        {at(2024, 11, 28, 9), ada, "Happy Thanksgiving, Ada."},
        // The 27th in a year whose fourth Thursday is the 26th: no holiday.
        {at(2026, 11, 27, 14), ada, "Afternoon, Ada."},
        {at(2026, 12, 24, 20), ada, "Christmas Eve, Ada."},
        {at(2026, 12, 25, 20), ada, "Merry Christmas, Ada."},
        {at(2026, 12, 31, 20), ada, "One last save for 2026, Ada?"},
        // Band edges (day 1 of February: index 1).
        {at(2026, 2, 1, 4, 59), ada, "Night owl hours, Ada."},
        {at(2026, 2, 1, 5, 0), ada, "Up with the sun, Ada."},
        {at(2026, 2, 1, 22, 59), ada, "Winding down, Ada?"},
        {at(2026, 2, 1, 23, 0), ada, "Night owl hours, Ada."},
        {at(2026, 2, 3, 7, 59), ada, "Up with the sun, Ada."},
        {at(2026, 2, 3, 16, 59), ada, "Afternoon, Ada."},
        {at(2026, 2, 3, 17, 0), ada, "Good evening, Ada."},
        // Weekend mornings: Saturday 5 December (5 mod 3 = 2), Sunday 6 December (6 mod 3 = 0).
        {at(2026, 12, 5, 9), ada, "Good morning, Ada."},
        {at(2026, 12, 6, 10, 30), ada, "Slow Sunday morning, Ada?"},
        {at(2026, 12, 12, 8), ada, "Slow Saturday morning, Ada?"},
        {at(2026, 12, 13, 11), ada, "Weekend reading, Ada?"},
        // A weekday morning uses the weekday list (Monday 7 December: 7 mod 3 = 1).
        {at(2026, 12, 7, 8), ada, "Morning, Ada."},
        {at(2026, 12, 3, 14), ada, "Afternoon, Ada."},
        {at(2026, 1, 31, 18), ada, "Good evening, Ada."},
        {at(2026, 1, 30, 18), ada, "Golden hour thinking, Ada?"},
        // No name on an ordinary day.
        {at(2026, 12, 3, 14), std::nullopt, "Welcome back."},
        // The name goes in unchanged; an empty name leaves nothing before the mark.
        {at(2026, 12, 3, 14), QStringLiteral(" aDA "), "Afternoon,  aDA ."},
        {at(2026, 12, 3, 14), QString(), "Afternoon, ."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(greetingPrefix(c.name, c.time), c.expected) << c.time.toString(Qt::ISODate).toStdString();
    }
}

TEST(GreetingLineTest, UsesTheCalendarOfTheGivenTime)
{
    // 23:30 UTC on 30 December is already 31 December at 00:30 an hour east.
    const QDateTime utc = at(2026, 12, 30, 23, 30);
    EXPECT_EQ(greetingPrefix(QStringLiteral("Ada"), utc), "Up late, Ada?");
    EXPECT_EQ(greetingPrefix(QStringLiteral("Ada"), utc.toTimeZone(QTimeZone(3600))), "One last save for 2026, Ada?");
}

TEST(GreetingLineTest, FirstNameIsTheFirstWord)
{
    EXPECT_EQ(greetingFirstName(QStringLiteral("  Ada  Lovelace")), QStringLiteral("Ada"));
    EXPECT_EQ(greetingFirstName(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(greetingFirstName(std::nullopt), std::nullopt);
}

} // namespace
} // namespace quillary
