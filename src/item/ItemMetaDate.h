#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quillary {

// The meta strip's date label: the time of day (hour and minute, with the locale's AM/PM
// marker where it uses one) for a date less than a day before now or later than now;
// otherwise the two-digit month and day and the year, in the locale's order and separators.
[[nodiscard]] QString itemMetaDateText(const QDateTime &date, const QDateTime &now, const QLocale &locale = QLocale());

} // namespace quillary
