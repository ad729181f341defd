/*
 * Turns a usage meter into the texts and bar values of its card, and a reset date into a line of
 * text. The meter's display decides between amounts, written by formatUsageAmount, and a
 * percentage. Only the reset line follows a locale.
 */
#include "settings/UsageMeterText.h"

#include "api/LibraryItem.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace quillary {

namespace {

constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;

// Halves away from zero, written without grouping.
QString roundedWhole(double value)
{
    return QString::number(static_cast<qint64>(std::round(value)));
}

} // namespace

QString formatUsageAmount(double value, const QString &unit)
{
    if (unit == QLatin1String("bytes")) {
        // 1610612736 bytes give "1.5 GB"; from 10 GiB on the decimal is dropped.
        if (value >= kGiB) {
            // QString::asprintf formats in the C locale: always a full stop.
            return value >= 10 * kGiB ? QString::asprintf("%.0f GB", value / kGiB)
                                      : QString::asprintf("%.1f GB", value / kGiB);
        }
        // The unit is chosen before rounding, so one byte less than a GiB reads "1024 MB".
        if (value >= kMiB) {
            return roundedWhole(value / kMiB) + QStringLiteral(" MB");
        }
        return QString::number(static_cast<qint64>(std::trunc(value))) + QStringLiteral(" B");
    }
    if (unit == QLatin1String("minutes")) {
        return roundedWhole(value) + QStringLiteral(" min");
    }
    return roundedWhole(value);
}

UsageMeterCard usageMeterCard(const MeUsage::Meter &meter)
{
    // A missing percent counts as 0, and 130 becomes 100, which keeps barFraction within 0...1.
    const double percent = std::clamp(meter.percent.value_or(0.0), 0.0, 100.0);
    const bool unlimited = meter.cap >= kUnlimitedUsageCap;
    UsageMeterCard card;
    card.key = meter.key;
    card.label = meter.label;
    if (meter.display == QLatin1String("count")) {
        card.valueText = unlimited ? formatUsageAmount(meter.used, meter.unit) + QStringLiteral(" \u00B7 unlimited")
                                   : formatUsageAmount(meter.used, meter.unit) + QStringLiteral(" of ")
                                         + formatUsageAmount(meter.cap, meter.unit);
    } else {
        // Cut off rather than rounded: 99.9 reads "99%", so "100%" appears only together with
        // barFull.
        card.valueText = unlimited ? QStringLiteral("unlimited")
                                   : QString::number(static_cast<qint64>(std::trunc(percent))) + QLatin1Char('%');
    }
    card.hasBar = !unlimited;
    card.barFraction = percent / 100.0;
    card.barFull = percent >= 100.0;
    return card;
}

std::optional<QString> usageResetLine(const QString &resetDateIso, const QLocale &locale)
{
    const std::optional<QDateTime> when = LibraryItem::parsedDate(resetDateIso);
    if (!when) {
        return std::nullopt;
    }
    // Converted first, so a moment late on March 5 in UTC stays March 5 in whatever time zone the
    // computer is set to.
    return QStringLiteral("Resets ") + locale.toString(when->toTimeZone(QTimeZone::utc()), QStringLiteral("MMMM d"));
}

} // namespace quillary
