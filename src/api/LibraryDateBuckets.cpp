// Date sections of the library list: "Today", "Yesterday", the last week and month, then
// months of this year and earlier years.
#include "LibraryItemDisplay.h"

namespace quillary {

namespace {

// The section boundaries of one moment, worked out once for a whole list rather than for
// every item.
class DateBuckets {
public:
    DateBuckets(const QDateTime &now, const LibraryCalendar &calendar)
        : m_calendar(calendar)
        , m_today(now.toTimeZone(calendar.timeZone).date())
        , m_startOfToday(m_today.startOfDay(calendar.timeZone))
        , m_startOfYesterday(m_today.addDays(-1).startOfDay(calendar.timeZone))
        , m_weekAgo(m_today.addDays(-7).startOfDay(calendar.timeZone))
        , m_monthAgo(m_today.addDays(-30).startOfDay(calendar.timeZone))
        , m_thisYear(m_today.year(calendar.calendar))
    {
    }

    QString title(const std::optional<QDateTime> &date) const
    {
        if (!date) {
            return QStringLiteral("Earlier");
        }
        const QDate day = date->toTimeZone(m_calendar.timeZone).date();
        if (day == m_today) {
            return QStringLiteral("Today");
        }
        if (m_startOfToday.isValid() && m_startOfYesterday.isValid() && *date >= m_startOfYesterday && *date < m_startOfToday) {
            return QStringLiteral("Yesterday");
        }
        if (m_weekAgo.isValid() && *date >= m_weekAgo) {
            return QStringLiteral("Previous 7 Days");
        }
        if (m_monthAgo.isValid() && *date >= m_monthAgo) {
            return QStringLiteral("Previous 30 Days");
        }
        const int year = day.year(m_calendar.calendar);
        if (year != m_thisYear) {
            return QString::number(year);
        }
        const int month = day.month(m_calendar.calendar);
        auto name = m_monthNames.constFind(month);
        if (name == m_monthNames.constEnd()) {
            name = m_monthNames.insert(
                month, m_calendar.calendar.standaloneMonthName(m_calendar.locale, month, year, QLocale::LongFormat));
        }
        return name.value();
    }

private:
    const LibraryCalendar &m_calendar;
    QDate m_today;
    QDateTime m_startOfToday;
    QDateTime m_startOfYesterday;
    QDateTime m_weekAgo;
    QDateTime m_monthAgo;
    int m_thisYear;
    mutable QHash<int, QString> m_monthNames;
};

QList<LibraryDateSection> grouped(const QList<LibraryItem> &items, const QDateTime &now,
                                  const LibraryCalendar &calendar, bool byActivity)
{
    const DateBuckets buckets(now, calendar);
    QList<LibraryDateSection> sections;
    for (const LibraryItem &item : items) {
        const QString title = buckets.title(byActivity ? item.activityDate() : item.createdDate());
        if (sections.isEmpty() || sections.last().title != title) {
            sections.append({title, {}});
        }
        sections.last().items.append(item);
    }
    return sections;
}

} // namespace

LibraryCalendar LibraryCalendar::current()
{
    return {QCalendar(), QTimeZone::systemTimeZone(), QLocale()};
}

QString libraryDateBucket(const std::optional<QDateTime> &date, const QDateTime &now, const LibraryCalendar &calendar)
{
    return DateBuckets(now, calendar).title(date);
}

QList<LibraryDateSection> groupedByCreatedDate(const QList<LibraryItem> &items, const QDateTime &now,
                                               const LibraryCalendar &calendar)
{
    return grouped(items, now, calendar, false);
}

QList<LibraryDateSection> groupedByActivityDate(const QList<LibraryItem> &items, const QDateTime &now,
                                                const LibraryCalendar &calendar)
{
    return grouped(items, now, calendar, true);
}

} // namespace quillary
