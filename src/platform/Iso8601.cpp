#include "Iso8601.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace quillary::Iso8601 {

namespace {

enum class Fraction { Optional, Required, Forbidden };

std::optional<QDateTime> parseImpl(const QString &text, Fraction fraction)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(?:([Zz])|([+-])(\\d{2}):?(\\d{2}))$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const bool hasFraction = m.capturedLength(7) > 0;
    if ((fraction == Fraction::Required && !hasFraction) || (fraction == Fraction::Forbidden && hasFraction)) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (hasFraction) {
        ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    }
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (m.capturedLength(8) == 0) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    QDateTime result(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result.toUTC();
}

} // namespace

std::optional<QDateTime> parse(const QString &text)
{
    return parseImpl(text, Fraction::Optional);
}

std::optional<QDateTime> parseWithFraction(const QString &text)
{
    return parseImpl(text, Fraction::Required);
}

std::optional<QDateTime> parseWithoutFraction(const QString &text)
{
    return parseImpl(text, Fraction::Forbidden);
}

QString formatWithFraction(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString format(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace quillary::Iso8601
