// Date sections of the library list: "Today", "Yesterday", the last week and month, then
// months of this year and earlier years.
#include "LibraryItemDisplay.h"

#include <optional>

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
        // A list in date order has long runs in one month or year: an instant within the span
        // of the last month or year worked out takes its title without a time zone conversion,
        // which is most of the cost of a title.
        // A list in another order (a search's) moves between a few of them: every span worked
        // out is kept, the last one tried first.
        const qint64 instant = date->toMSecsSinceEpoch();
        for (qsizetype i = m_spans.size() - 1; i >= 0; --i) {
            const Span &span = m_spans.at(i);
            if (instant >= span.first && instant < span.last) {
                if (i != m_spans.size() - 1) {
                    m_spans.swapItemsAt(i, m_spans.size() - 1);
                }
                return m_spans.last().title;
            }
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
        QString title;
        QDate first;
        QDate next;
        if (year != m_thisYear) {
            title = QString::number(year);
            first = QDate(year, 1, 1, m_calendar.calendar);
            next = QDate(year + 1, 1, 1, m_calendar.calendar);
        } else {
            const int month = day.month(m_calendar.calendar);
            auto name = m_monthNames.constFind(month);
            if (name == m_monthNames.constEnd()) {
                name = m_monthNames.insert(
                    month, m_calendar.calendar.standaloneMonthName(m_calendar.locale, month, year, QLocale::LongFormat));
            }
            title = name.value();
            first = QDate(year, month, 1, m_calendar.calendar);
            next = first.addMonths(1, m_calendar.calendar);
        }
        // The span is kept only where it cannot reach into the days that are named instead.
        const QDateTime start = first.startOfDay(m_calendar.timeZone);
        QDateTime end = next.startOfDay(m_calendar.timeZone);
        if (m_monthAgo.isValid() && end > m_monthAgo) {
            end = m_monthAgo;
        }
        if (start.isValid() && end.isValid() && m_monthAgo.isValid() && start <= *date && *date < end) {
            m_spans.append(Span{start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch(), title});
        }
        return title;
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
    // The months and years of the titles that were neither a day nor a recent span.
    struct Span {
        qint64 first;
        qint64 last;
        QString title;
    };
    mutable QList<Span> m_spans;
};

QList<LibraryDateSection> grouped(const QList<LibraryItem> &items, const QDateTime &now,
                                  const LibraryCalendar &calendar, bool byActivity)
{
    QList<LibraryDateSection> sections;
    for (const LibraryDateSpan &span : libraryDateSpans(items, byActivity, now, calendar)) {
        sections.append({span.title, items.mid(span.first, span.count)});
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

QList<LibraryDateSpan> libraryDateSpans(const QList<LibraryItem> &items, bool byActivity, const QDateTime &now,
                                        const LibraryCalendar &calendar)
{
    const DateBuckets buckets(now, calendar);
    QList<LibraryDateSpan> spans;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const LibraryItem &item = items.at(i);
        QString title = buckets.title(byActivity ? item.activityDate() : item.createdDate());
        if (spans.isEmpty() || spans.last().title != title) {
            spans.append({std::move(title), i, 0});
        }
        ++spans.last().count;
    }
    return spans;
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
