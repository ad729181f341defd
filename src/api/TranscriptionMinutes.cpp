/*
 * Turns the minutes allowance and its renewal moment into the English texts shown to the user, and
 * its window to and from a word.
 */
#include "TranscriptionMinutes.h"

#include "api/QuotaRefusals.h"
#include "platform/Iso8601.h"

#include <QLocale>
#include <QTimeZone>

namespace quillary {

QString TranscriptionMinutes::exhaustedMessage() const
{
    const QString plain = QStringLiteral("You're out of transcription minutes.");
    if (!resetAt) {
        return plain;
    }
    // The service's text may come with or without fractional seconds, so both forms are tried; if
    // neither fits, the message simply leaves out the date.
    auto when = Iso8601::parseWithFraction(*resetAt);
    if (!when) {
        when = Iso8601::parseWithoutFraction(*resetAt);
    }
    if (!when) {
        return plain;
    }
    return QStringLiteral("You're out of transcription minutes. They renew on ") + minutesRenewalDateText(*when)
        + QLatin1Char('.');
}

QString TranscriptionMinutes::leftLabel(qint64 minutes, Window window)
{
    return QString::number(minutes) + QStringLiteral(" min left this ")
        + (window == Window::week ? QStringLiteral("week") : QStringLiteral("month"));
}

QString TranscriptionMinutes::rawValue(Window window)
{
    return window == Window::week ? QStringLiteral("week") : QStringLiteral("month");
}

std::optional<TranscriptionMinutes::Window> TranscriptionMinutes::windowFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("month")) {
        return Window::month;
    }
    if (raw == QLatin1String("week")) {
        return Window::week;
    }
    return std::nullopt;
}

QString formatResetDate(const QDateTime &date)
{
    // The move to UTC can change the day: 23:30 on March 5 at UTC-5 is 04:30 on March 6 in UTC, so
    // the result is "Mar 6".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(date.toTimeZone(QTimeZone::utc()), QStringLiteral("MMM d"));
}

} // namespace quillary
