/*
 * Checks the date text of an item for a given age and locale: a time of day below 86400 seconds, a
 * numeric date from there on. The current time is passed in, so the expected texts don't depend on
 * when the test runs.
 */
#include "item/ItemMetaDate.h"

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

TEST(ItemMetaDateTest, underADayShowsTheTimeAndFromADayTheNumericDate)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(15, 7), Qt::LocalTime);
    struct Case {
        const char *name;
        qint64 ageSeconds;
        QLocale locale;
        QString text;
    };
    // Ages count back from 15:07 on 5 March 2026. 86399 seconds is still a time, 86400 gives 4
    // March, and 40 days reach back over February's 28 days to 24 January.
    const QList<Case> cases = {
        {"now", 0, us, QStringLiteral("3:07\u202FPM")},
        {"a second short of a day", 86399, us, QStringLiteral("3:07\u202FPM")},
        {"a day", 86400, us, QStringLiteral("03/04/2026")},
        {"in the future", -600, us, QStringLiteral("3:17\u202FPM")},
        {"German order and separators", 86400 * 40, de, QStringLiteral("24.01.2026")},
        {"German time without a marker", 60, de, QStringLiteral("15:06")},
        {"a locale whose short time has seconds", 60, QLocale::c(), QStringLiteral("15:06")},
        {"Finnish separators", 60, QLocale(QLocale::Finnish, QLocale::Finland), QStringLiteral("15.06")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The age is subtracted, so -600 lies ten minutes ahead and shows 3:17.
        QString got = itemMetaDateText(now.addSecs(-c.ageSeconds), now, c.locale);
        // Older locale data puts a plain space before AM/PM.
        got.replace(QLatin1Char(' '), QChar(0x202F));
        QString want = c.text;
        // Both sides get the same replacement, so either kind of space compares equal and texts
        // without one stay as they are.
        want.replace(QLatin1Char(' '), QChar(0x202F));
        EXPECT_EQ(got, want);
    }
}

} // namespace
} // namespace quillary::test
