/*
 * Reads internet date-times into UTC values and writes them in two fixed forms. The three public
 * parsers differ only in the fraction rule they pass to parseImpl, which tries the fixed-position
 * reader canonicalParts first and falls back to a regular expression for offsets, lower-case
 * letters and longer fractions. isCanonicalUtc asks that same reader, so it accepts exactly what
 * the fast path can read.
 */
#include "Iso8601.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace quillary::Iso8601 {

namespace {

enum class Fraction { Optional, Required, Forbidden };

struct CanonicalParts {
    QDate date;
    QTime time;
    bool hasFraction = false;
};

// Gives -1 at the first character that is not an ASCII digit, so callers need only test the sign.
// The range must lie inside the text.
int digitsAt(const QString &text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The common form read without the regular expression; none for anything else, which then
// takes the general road.
std::optional<CanonicalParts> canonicalParts(const QString &text)
{
    const qsizetype size = text.size();
    // 20 units is the form without a fraction; 22 to 24 add a point and one to three digits, and
    // 21 would be a point with no digit. This check also keeps the fixed indexes below in range.
    if (size != 20 && (size < 22 || size > 24)) {
        return std::nullopt;
    }
    if (text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') || text.at(10) != QLatin1Char('T')
        || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':') || text.at(size - 1) != QLatin1Char('Z')) {
        return std::nullopt;
    }
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    int ms = 0;
    if (size > 20) {
        const qsizetype digits = size - 21;
        if (text.at(19) != QLatin1Char('.')) {
            return std::nullopt;
        }
        ms = digitsAt(text, 20, digits);
        // Scales the digits to milliseconds: ".5" reads as 5 and becomes 500. A -1 from digitsAt
        // is left alone for the check below.
        for (qsizetype i = digits; i < 3 && ms >= 0; ++i) {
            ms *= 10;
        }
    }
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || ms < 0) {
        return std::nullopt;
    }
    CanonicalParts parts{QDate(year, month, day), QTime(hour, minute, second, ms), size > 20};
    // Digits alone can still name 30 February or hour 24, which Qt reports as invalid.
    if (!parts.date.isValid() || !parts.time.isValid()) {
        return std::nullopt;
    }
    return parts;
}

std::optional<QDateTime> parseImpl(const QString &text, Fraction fraction)
{
    if (const auto parts = canonicalParts(text)) {
        // The fraction rule settles it here, since the pattern below would find the same fraction
        // and refuse too.
        if ((fraction == Fraction::Required && !parts->hasFraction) || (fraction == Fraction::Forbidden && parts->hasFraction)) {
            return std::nullopt;
        }
        return QDateTime(parts->date, parts->time, Qt::UTC);
    }
    // The whole text, with no line break after it.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(?:([Zz])|([+-])(\\d{2}):?(\\d{2}))")));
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
        // Digits past the third are cut, not rounded: ".9999" gives 999, while ".5" is padded to
        // 500.
        ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    }
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    // Without a "Z" the pattern guarantees a signed offset in groups 9 to 11.
    if (m.capturedLength(8) == 0) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        // "+05:30" gives 19800 seconds, so 12:00 there becomes 06:30 in UTC below.
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    QDateTime result(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result.toUTC();
}

} // namespace

bool isCanonicalUtc(const QString &text)
{
    return canonicalParts(text).has_value();
}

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
    // The quoted Z is literal text, so the conversion must come first or another zone's clock time
    // would be labelled UTC.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString format(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace quillary::Iso8601
