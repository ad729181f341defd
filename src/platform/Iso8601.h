#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillary::Iso8601 {

// An internet date-time: date, "T", time, optional fraction, and a zone ("Z" or an offset).
// Bare dates and zone-less times are refused, unlike QDateTime::fromString.
std::optional<QDateTime> parse(const QString &text);
// Only the form with fractional seconds / only the form without, for callers that try them in turn.
std::optional<QDateTime> parseWithFraction(const QString &text);
std::optional<QDateTime> parseWithoutFraction(const QString &text);

// True for the service's usual form "YYYY-MM-DDTHH:MM:SS[.f]Z" (upper-case T and Z, one to
// three fraction digits or none) naming a valid date and time. Two such texts of equal length
// order as their instants do and are equal exactly when the instants are, so they can be
// compared as text.
bool isCanonicalUtc(const QString &text);

// UTC with milliseconds: "2026-03-05T12:00:00.250Z".
QString formatWithFraction(const QDateTime &time);
// UTC without fraction: "2026-03-05T12:00:00Z".
QString format(const QDateTime &time);

} // namespace quillary::Iso8601
