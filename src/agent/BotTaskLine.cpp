/*
 * Turns a BotTurn into the text, the count and the filled share that describe a background task.
 * The functions keep no state and take locale and zone as arguments, so the same input gives the
 * same result. Missing or unreadable data leads to a shorter sentence, no count or an empty bar,
 * not to an error.
 */
#include "BotTaskLine.h"

#include "platform/Iso8601.h"

#include <algorithm>

namespace quillary {

namespace {

std::optional<QString> botTaskResumeTime(const BotTurn::TaskPlace &task, const QLocale &locale, const QTimeZone &zone)
{
    if (!task.resumeAt) {
        return std::nullopt;
    }
    std::optional<QDateTime> at = Iso8601::parseWithFraction(*task.resumeAt);
    // The second parser gets what the first rejects, so a time is read with or without fractions
    // of a second.
    if (!at) {
        at = Iso8601::parseWithoutFraction(*task.resumeAt);
    }
    if (!at) {
        return std::nullopt;
    }
    // Only the time of day is written, after the change of zone: 10:30 UTC becomes 12:30 in a zone
    // two hours ahead.
    return locale.toString(at->toTimeZone(zone).time(), QLocale::ShortFormat);
}

} // namespace

QString botTaskLine(const BotTurn &turn, const QLocale &locale, const QTimeZone &zone)
{
    if (turn.task) {
        const QString &status = turn.task->status;
        const std::optional<QString> resume = botTaskResumeTime(*turn.task, locale, zone);
        if (status == QLatin1String("queued")) {
            return QStringLiteral("Queued. It starts when your other background task finishes.");
        }
        if (status == QLatin1String("waiting_allowance")) {
            // Without a readable time the middle part drops out and the sentence still reads
            // whole.
            return QStringLiteral("Paused until your AI allowance renews") + (resume ? QStringLiteral(" at ") + *resume : QString())
                + QStringLiteral(". It picks up by itself.");
        }
        if (status == QLatin1String("waiting_limit")) {
            return QStringLiteral("Waiting for the hourly limit on changes")
                + (resume ? QStringLiteral(" (until ") + *resume + QLatin1Char(')') : QString())
                + QStringLiteral(". It picks up by itself.");
        }
    }
    // Reached with no task and for any status not handled above, such as "running"; the turn's own
    // status phrase is used if it has one.
    return turn.status.value_or(QStringLiteral("Working in the background"));
}

std::optional<QString> botTaskCount(const BotTurn &turn)
{
    if (!turn.progress || turn.progress->total <= 0) {
        return std::nullopt;
    }
    // Plain decimal digits, no grouping: the count sits in a narrow title row.
    return QStringLiteral("%1 of %2").arg(turn.progress->done).arg(turn.progress->total);
}

double botTaskFraction(const BotTurn::Progress &progress)
{
    // Keeps the division below from dividing by zero and gives an empty bar for an unknown total.
    if (progress.total <= 0) {
        return 0;
    }
    // The casts keep the fraction, as whole-number division would make 3 of 4 come out as 0. The
    // clamp holds 5 of 4 at 1.
    return std::clamp(static_cast<double>(progress.done) / static_cast<double>(progress.total), 0.0, 1.0);
}

} // namespace quillary
