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

} // namespace

QString itemMetaDateText(const QDateTime &date, const QDateTime &now, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    if (date.secsTo(now) < kDaySeconds) {
        return locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));
    }
    return locale.toString(local.date(), numericDateFormat(locale));
}

} // namespace quillary
