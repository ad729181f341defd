#include "library/LibraryRowText.h"

#include "markdown/NotePlainText.h"

#include <cmath>
#include <limits>

namespace quillary {

namespace {

// The locale's short date pattern with only its day, month and year fields, widened to two
// digits for day and month and the full year; quoted literals and separators are kept.
QString libraryRowDatePattern(const QLocale &locale)
{
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    QString pattern;
    bool quoted = false;
    for (qsizetype i = 0; i < shortFormat.size();) {
        const QChar c = shortFormat.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            pattern.append(c);
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (!quoted && i + run < shortFormat.size() && shortFormat.at(i + run) == c) {
            ++run;
        }
        if (!quoted && c == QLatin1Char('d') && run <= 2) {
            pattern.append(QLatin1String("dd"));
        } else if (!quoted && c == QLatin1Char('M')) {
            pattern.append(QLatin1String("MM"));
        } else if (!quoted && c == QLatin1Char('y')) {
            pattern.append(QLatin1String("yyyy"));
        } else {
            pattern.append(shortFormat.mid(i, run));
        }
        i += run;
    }
    return pattern;
}

// A piece of plain text saved as an item (not a note, not a page).
bool isPlainTextItem(const LibraryItem &item)
{
    return item.url.startsWith(QLatin1String("urn:manual:text")) || kindLabel(item) == QLatin1String("Text");
}

} // namespace

std::optional<QString> libraryRowDurationText(const std::optional<double> &seconds)
{
    // Durations beyond any real recording (or not numbers at all) are left out.
    constexpr double kLongestShown = double(std::numeric_limits<qint32>::max());
    if (!seconds || !(*seconds > 0) || !(*seconds < kLongestShown)) {
        return std::nullopt;
    }
    const auto whole = qint64(std::floor(*seconds));
    if (whole < 3600) {
        return QStringLiteral("%1m").arg(qMax<qint64>(1, whole / 60));
    }
    return QStringLiteral("%1h %2m").arg(whole / 3600).arg((whole % 3600) / 60);
}

QString libraryRowKindAndDuration(const LibraryItem &item)
{
    const QString kind = kindLabel(item);
    const std::optional<QString> duration = libraryRowDurationText(item.durationSeconds);
    return duration ? kind + QStringLiteral(" \u00B7 ") + *duration : kind;
}

QString libraryRowRelativeTime(const LibraryItem &item, const QDateTime &now, const LibraryCalendar &calendar)
{
    const std::optional<QDateTime> date = item.activityDate();
    if (!date || !date->isValid()) {
        return {};
    }
    const qint64 elapsed = date->secsTo(now);
    if (elapsed < 60) {
        return QStringLiteral("now");
    }
    if (elapsed < 3600) {
        return QStringLiteral("%1m ago").arg(elapsed / 60);
    }
    if (elapsed < 86400) {
        return QStringLiteral("%1h ago").arg(elapsed / 3600);
    }
    if (elapsed < 604800) {
        return QStringLiteral("%1d ago").arg(elapsed / 86400);
    }
    const QDate day = date->toTimeZone(calendar.timeZone).date();
    return calendar.locale.toString(day, libraryRowDatePattern(calendar.locale), calendar.calendar);
}

std::optional<QString> libraryRowExcerpt(const LibraryItem &item)
{
    for (const std::optional<QString> *source : {&item.defaultOutputTldr, &item.sourceSnippet, &item.defaultOutputMd}) {
        if (*source && !(*source)->isEmpty()) {
            // A plain text item's own text is not Markdown: its stars and backslashes are text.
            if (source == &item.sourceSnippet && isPlainTextItem(item)) {
                return (*source)->simplified();
            }
            return markdownPlainText(**source);
        }
    }
    return std::nullopt;
}

bool libraryRowShowsProcessingDot(const LibraryItem &item, const QDateTime &now)
{
    const std::optional<ItemProcessingState> state = processingState(item, now);
    return state == ItemProcessingState::transcribing || state == ItemProcessingState::writingSummary;
}

} // namespace quillary
