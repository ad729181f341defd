/*
 * Composes a one-line greeting from an optional name and a point in time, with the same result for
 * the same input. A holiday line takes precedence; otherwise the hour selects a list of phrases
 * and the day of the month an entry in it. The name normally comes from greetingFirstName, and
 * without one a fixed sentence replaces both.
 */
#include "app/model/GreetingLine.h"

#include <QStringList>

#include <array>
#include <vector>

namespace quillary {

namespace {

// One phrase: an opening, the name, a closing mark.
struct Phrase {
    // Carries its own trailing comma and space, so the three parts are joined without separators.
    QString opening;
    QString close;
};

// Weekdays counted from Sunday = 1 to Saturday = 7.
int weekdayFromSunday(const QDate &date)
{
    // Qt counts Monday as 1 and Sunday as 7: Sunday gives 7 % 7 + 1 = 1, Saturday 6 + 1 = 7.
    return date.dayOfWeek() % 7 + 1;
}

// Each branch must return at least one phrase, because the caller takes a remainder by the list's
// size.
std::vector<Phrase> phrasesFor(int hour, int weekday)
{
    // This range wraps around midnight and has to be tested first, or hours 0 to 4 would match the
    // early-morning test below.
    if (hour >= 23 || hour <= 4) {
        return {{QStringLiteral("Up late, "), QStringLiteral("?")},
                {QStringLiteral("Night owl hours, "), QStringLiteral(".")},
                {QStringLiteral("Still going, "), QStringLiteral("?")}};
    }
    if (hour <= 7) {
        return {{QStringLiteral("Early start, "), QStringLiteral("?")},
                {QStringLiteral("Up with the sun, "), QStringLiteral(".")}};
    }
    if (hour <= 11) {
        // The weekday matters only from 8 to 11.
        if (weekday == 1 || weekday == 7) {
            const QString day = weekday == 1 ? QStringLiteral("Sunday") : QStringLiteral("Saturday");
            return {{QStringLiteral("Slow ") + day + QStringLiteral(" morning, "), QStringLiteral("?")},
                    {QStringLiteral("Weekend reading, "), QStringLiteral("?")},
                    {QStringLiteral("Good morning, "), QStringLiteral(".")}};
        }
        return {{QStringLiteral("Good morning, "), QStringLiteral(".")},
                {QStringLiteral("Morning, "), QStringLiteral(".")},
                {QStringLiteral("Fresh start, "), QStringLiteral(".")}};
    }
    if (hour <= 16) {
        return {{QStringLiteral("Good afternoon, "), QStringLiteral(".")},
                {QStringLiteral("Afternoon, "), QStringLiteral(".")}};
    }
    if (hour <= 19) {
        return {{QStringLiteral("Golden hour thinking, "), QStringLiteral("?")},
                {QStringLiteral("Good evening, "), QStringLiteral(".")}};
    }
    // What is left is 20 to 22.
    return {{QStringLiteral("Good evening, "), QStringLiteral(".")},
            {QStringLiteral("Winding down, "), QStringLiteral("?")}};
}

std::optional<QString> holidayLine(const QDate &date, const QString &name)
{
    const int month = date.month();
    const int day = date.day();
    if (month == 1 && day == 1) {
        return QStringLiteral("Happy New Year, ") + name + QStringLiteral(".");
    }
    if (month == 10 && day == 31) {
        return QStringLiteral("Happy Halloween, ") + name + QStringLiteral(".");
    }
    // The fourth Thursday, which is day 5 in this numbering. If November starts on a Thursday it
    // is the 22nd; if it starts on a Friday, the first Thursday is the 7th and the fourth the
    // 28th.
    if (month == 11 && weekdayFromSunday(date) == 5 && day >= 22 && day <= 28) {
        return QStringLiteral("Happy Thanksgiving, ") + name + QStringLiteral(".");
    }
    if (month == 12) {
        if (day == 31) {
            return QStringLiteral("One last save for ") + QString::number(date.year()) + QStringLiteral(", ") + name +
                   QStringLiteral("?");
        }
        if (day == 25) {
            return QStringLiteral("Merry Christmas, ") + name + QStringLiteral(".");
        }
        if (day == 24) {
            return QStringLiteral("Christmas Eve, ") + name + QStringLiteral(".");
        }
    }
    return std::nullopt;
}

} // namespace

QString greetingPrefix(const std::optional<QString> &firstName, const QDateTime &time)
{
    const QDate date = time.date();
    const int hour = time.time().hour();
    // Holiday lines address someone by name, so without one the date is not checked.
    if (firstName) {
        if (auto line = holidayLine(date, *firstName)) {
            return *line;
        }
    }
    const std::vector<Phrase> phrases = phrasesFor(hour, weekdayFromSunday(date));
    if (!firstName) {
        return QStringLiteral("Welcome back.");
    }
    // On the 31st, three phrases give 31 % 3 = 1, the second phrase; two phrases also give index
    // 1.
    const Phrase &phrase = phrases[static_cast<size_t>(date.day()) % phrases.size()];
    return phrase.opening + *firstName + phrase.close;
}

std::optional<QString> greetingFirstName(const std::optional<QString> &accountName)
{
    if (!accountName) {
        return std::nullopt;
    }
    // "  Sam  Hill" gives "Sam". Only the space character separates words, so a tab stays inside
    // one.
    const QStringList words = accountName->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return std::nullopt;
    }
    return words.first();
}

} // namespace quillary
