#include "ItemMetaDate.h"

namespace quillary {

namespace {

constexpr qint64 kDaySeconds = 86400;

// The locale's short date with each field at its wanted width: month and day two digits,
// the year in full, the order and separators kept.
QString numericDateFormat(const QLocale &locale)
{
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    QString out;
    for (qsizetype i = 0; i < shortFormat.size();) {
        const QChar c = shortFormat.at(i);
        qsizetype run = 1;
        while (i + run < shortFormat.size() && shortFormat.at(i + run) == c) {
            ++run;
        }
        if (c == QLatin1Char('M')) {
            out += QStringLiteral("MM");
        } else if (c == QLatin1Char('d')) {
            out += QStringLiteral("dd");
        } else if (c == QLatin1Char('y')) {
            out += QStringLiteral("yyyy");
        } else {
            out += shortFormat.mid(i, run);
        }
        i += run;
    }
    return out;
}

// The locale's short time reduced to hour, minute and the AM/PM marker: seconds, fractions
// and zone names go with the separator before them (the C locale's "HH:mm:ss" gives "HH:mm").
QString hourMinuteFormat(const QLocale &locale)
{
    const QString shortFormat = locale.timeFormat(QLocale::ShortFormat);
    QString out;
    for (qsizetype i = 0; i < shortFormat.size();) {
        const QChar c = shortFormat.at(i);
        if (c == QLatin1Char('\'')) {
            const qsizetype close = shortFormat.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? shortFormat.size() : close + 1;
            out += shortFormat.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('s') || c == QLatin1Char('z') || c == QLatin1Char('t')) {
            while (!out.isEmpty() && !out.back().isLetter() && out.back() != QLatin1Char('\'')) {
                out.chop(1);
            }
            while (i < shortFormat.size() && shortFormat.at(i) == c) {
                ++i;
            }
            continue;
        }
        out += c;
        ++i;
    }
    return out.trimmed();
}

} // namespace

QString itemMetaDateText(const QDateTime &date, const QDateTime &now, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    if (date.secsTo(now) < kDaySeconds) {
        return locale.toString(local.time(), hourMinuteFormat(locale));
    }
    return locale.toString(local.date(), numericDateFormat(locale));
}

} // namespace quillary
