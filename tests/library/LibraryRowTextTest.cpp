/*
 * Checks the small texts of a library row: its time, its kind and duration, its excerpt and the
 * dot for work in progress. Each function gets an item and, where time matters, the current
 * moment, so results don't depend on the clock. The tests start from rowItem, a plain item without
 * activity, duration or excerpt, and set only the fields they are about. Most go through a table
 * with values on both sides of each limit. One test changes the application's default locale and
 * has to put it back.
 */
#include "library/LibraryRowText.h"
#include "platform/DisplayLocale.h"

#include <gtest/gtest.h>

#include <limits>

#include <vector>

namespace quillary::test {
namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(15, 0), Qt::UTC);

// Zone and locale are chosen separately because the first decides which day a moment falls on and
// the second how that day is written.
LibraryCalendar calendarIn(const char *zone, const char *locale)
{
    return LibraryCalendar{QCalendar(), QTimeZone(zone), QLocale(QString::fromLatin1(locale))};
}

// There is no activity date here, so the time falls back to the creation date unless a test sets
// one.
LibraryItem rowItem()
{
    LibraryItem item;
    item.userItemId = QStringLiteral("i1");
    item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    item.title = QStringLiteral("A title");
    item.url = QStringLiteral("https://example.com/a");
    item.platform = QStringLiteral("webpage");
    return item;
}

// A negative number puts the activity in the future, as with a device whose clock runs ahead.
LibraryItem activeSecondsAgo(qint64 seconds)
{
    LibraryItem item = rowItem();
    item.activityAt = kNow.addSecs(-seconds).toString(Qt::ISODate);
    return item;
}

// Units are cut off, not rounded: 3599 seconds are 59 minutes and 86399 are 23 hours. From seven
// days on (604800 seconds) the date replaces the elapsed time, here 3 March for 10 March. A time
// in the future reads as "now".
TEST(LibraryRowText, RelativeTimeByElapsedSeconds)
{
    const LibraryCalendar us = calendarIn("UTC", "en_US");
    struct Case {
        qint64 secondsAgo;
        QString expected;
    };
    const std::vector<Case> cases{
        {-30, "now"},
        {0, "now"},
        {59, "now"},
        {60, "1m ago"},
        {3599, "59m ago"},
        {3600, "1h ago"},
        {86399, "23h ago"},
        {86400, "1d ago"},
        {604799, "6d ago"},
        {604800, "03/03/2026"},
        {86400 * 400, "02/03/2025"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libraryRowRelativeTime(activeSecondsAgo(c.secondsAgo), kNow, us), c.expected)
            << c.secondsAgo << " seconds ago";
    }
}

// The item is more than two months old at kNow, so each case gets a date and not an elapsed time.
TEST(LibraryRowText, OldDatesAreTheDayInTheCalendarsZoneInTheLocalesOrder)
{
    LibraryItem item = rowItem();
    // Two in the morning in UTC is still the previous evening in New York.
    item.activityAt = QStringLiteral("2026-01-02T02:00:00Z");
    struct Case {
        const char *zone;
        const char *locale;
        QString expected;
    };
    const std::vector<Case> cases{
        {"UTC", "en_US", "01/02/2026"},
        {"America/New_York", "en_US", "01/01/2026"},
        {"UTC", "de_DE", "02.01.2026"},
        {"UTC", "en_GB", "02/01/2026"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libraryRowRelativeTime(item, kNow, calendarIn(c.zone, c.locale)), c.expected)
            << c.zone << " " << c.locale;
    }
}

TEST(LibraryRowText, UnderTheCLocaleDatesReadAsUSEnglish)
{
    // A default-constructed QLocale holds the current default. It is kept here because the loop
    // changes the default for the whole process, and later tests would otherwise run under the
    // German one.
    const QLocale previous;
    LibraryItem item = rowItem();
    item.activityAt = QStringLiteral("2026-10-15T12:00:00Z");
    // This is 36 days after the activity, far enough for a date. The 15th can't be read as a
    // month, so the expected texts leave no doubt about the order of day and month.
    const QDateTime later(QDate(2026, 11, 20), QTime(12, 0), Qt::UTC);
    const struct {
        QLocale system;
        QString expected;
    } cases[] = {
        {QLocale::c(), QStringLiteral("10/15/2026")},
        {QLocale(QStringLiteral("C.UTF-8")), QStringLiteral("10/15/2026")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("15.10.2026")},
    };
    for (const auto &c : cases) {
        installDisplayLocale(c.system);
        // The locale has to be read after installDisplayLocale, since it is what that call sets
        // up. Calendar and zone are fixed, so only the locale varies.
        const LibraryCalendar calendar{QCalendar(), QTimeZone("UTC"), LibraryCalendar::current().locale};
        EXPECT_EQ(libraryRowRelativeTime(item, later, calendar), c.expected) << c.system.name().toStdString();
    }
    QLocale::setDefault(previous);
}

TEST(LibraryRowText, TimeIsEmptyWithoutAUsableActivityDate)
{
    const LibraryCalendar us = calendarIn("UTC", "en_US");
    // An activity date that can't be read is not the same as none: the first gives an empty text,
    // the second falls back to the creation date. A fallback here would show 01/01/2026.
    LibraryItem unreadable = rowItem();
    unreadable.activityAt = QStringLiteral("yesterday");
    EXPECT_EQ(libraryRowRelativeTime(unreadable, kNow, us), QString()) << "the creation time is not used instead";

    LibraryItem noActivity = rowItem();
    noActivity.createdAt = kNow.addSecs(-120).toString(Qt::ISODate);
    EXPECT_EQ(libraryRowRelativeTime(noActivity, kNow, us), "2m ago") << "without activity the creation time counts";

    LibraryItem nothing = rowItem();
    nothing.createdAt = QStringLiteral("garbage");
    EXPECT_EQ(libraryRowRelativeTime(nothing, kNow, us), QString());
}

// Durations are cut to whole minutes but show at least 1m, so 0.5 seconds gives 1m and 150 gives
// 2m. From an hour on both units appear: 3725 seconds are 62 whole minutes, so 1h 2m. Zero,
// negative, non-finite and huge values leave only the kind; converting such a huge or non-finite
// double to an integer would be undefined behaviour.
TEST(LibraryRowText, KindAndDuration)
{
    struct Case {
        std::optional<double> seconds;
        QString expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, "Web"},
        {0.0, "Web"},
        {-5.0, "Web"},
        {0.5, "Web \u00B7 1m"},
        {59.9, "Web \u00B7 1m"},
        {150.0, "Web \u00B7 2m"},
        {3599.0, "Web \u00B7 59m"},
        {3600.0, "Web \u00B7 1h 0m"},
        {3725.0, "Web \u00B7 1h 2m"},
        {7260.0, "Web \u00B7 2h 1m"},
        {std::numeric_limits<double>::quiet_NaN(), "Web"},
        {std::numeric_limits<double>::infinity(), "Web"},
        {1e300, "Web"},
    };
    for (const Case &c : cases) {
        LibraryItem item = rowItem();
        item.durationSeconds = c.seconds;
        // The -1 appears only in a failure message and stands for a missing duration.
        EXPECT_EQ(libraryRowKindAndDuration(item), c.expected) << (c.seconds ? *c.seconds : -1.0);
    }
}

// The order is defaultOutputTldr, sourceSnippet, defaultOutputMd, and an empty text is passed over
// like an absent one. Markdown marks are removed from whichever is taken. With nothing left the
// result is no value, not an empty string.
TEST(LibraryRowText, ExcerptTakesTheFirstNonEmptySourceAsPlainText)
{
    using Text = std::optional<QString>;
    struct Case {
        const char *name;
        Text tldr;
        Text snippet;
        Text summary;
        Text expected;
    };
    const std::vector<Case> cases{
        {"short form first", QString("**Short** form"), QString("snippet"), QString("summary"), QString("Short form")},
        {"empty short form: snippet", QString(""), QString("The *snippet*"), QString("summary"), QString("The snippet")},
        {"only the summary", std::nullopt, QString(""), QString("# Heading"), QString("Heading")},
        {"all absent or empty: no excerpt", QString(""), std::nullopt, QString(""), std::nullopt},
    };
    for (const Case &c : cases) {
        LibraryItem item = rowItem();
        item.defaultOutputTldr = c.tldr;
        item.sourceSnippet = c.snippet;
        item.defaultOutputMd = c.summary;
        EXPECT_EQ(libraryRowExcerpt(item), c.expected) << c.name;
    }
}

// A finished transcription still shows the dot while autoTransform is set and the item has no
// summary, as in the second case. A failed one doesn't.
TEST(LibraryRowText, ProcessingDotOnlyWhileWorkIsUnderWay)
{
    struct Case {
        const char *name;
        std::optional<QString> status;
        std::optional<bool> autoTransform;
        bool expected;
    };
    const std::vector<Case> cases{
        {"transcribing", QString("processing"), std::nullopt, true},
        {"writing the summary", QString("done"), true, true},
        {"transcription failed", QString("failed"), std::nullopt, false},
        {"nothing in progress", QString("done"), false, false},
    };
    for (const Case &c : cases) {
        LibraryItem item = rowItem();
        // The item is made one minute old, because rowItem's creation date lies months before kNow
        // and the function takes the current time into account.
        item.createdAt = kNow.addSecs(-60).toString(Qt::ISODate);
        item.transcriptionStatus = c.status;
        item.autoTransform = c.autoTransform;
        EXPECT_EQ(libraryRowShowsProcessingDot(item, kNow), c.expected) << c.name;
    }
}

} // namespace
} // namespace quillary::test
