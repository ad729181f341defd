#pragma once

#include "api/MeUsage.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace quillary {

// A cap at or above 2^53 - 1 stands for no limit.
inline constexpr double kUnlimitedUsageCap = 9007199254740991.0;

// The text of a meter quantity: bytes as "512 B", "2 MB", "1.5 GB" or "15 GB" (a full stop as
// decimal separator whatever the locale), minutes as "60 min", anything else as a whole number.
QString formatUsageAmount(double value, const QString &unit);

// What one meter card shows.
struct UsageMeterCard {
    QString key;
    QString label;
    QString valueText;
    // A limited meter has a bar; unlimited ones none.
    bool hasBar = false;
    // The service's percent limited to 0...100, as a share of the bar (0...1).
    double barFraction = 0;
    // At 100 % the fill turns to the accent.
    bool barFull = false;
    bool operator==(const UsageMeterCard &) const = default;
};

UsageMeterCard usageMeterCard(const MeUsage::Meter &meter);

// "Resets March 5": the month's full name and the day in the given locale, in UTC; none when
// the text is not an ISO 8601 moment.
std::optional<QString> usageResetLine(const QString &resetDateIso, const QLocale &locale = QLocale());

} // namespace quillary
