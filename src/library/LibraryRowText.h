#pragma once

#include "api/LibraryItem.h"
#include "api/LibraryItemDisplay.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The texts of one library row, worked out from the item and a given "now", so the row view
// only draws them.
namespace quillary {

// "<minutes>m" below an hour (at least 1m), else "<hours>h <minutes>m"; none for an absent,
// zero, negative or unusable duration.
[[nodiscard]] std::optional<QString> libraryRowDurationText(const std::optional<double> &seconds);

// The kind label, then " · " and the duration when the item has one.
[[nodiscard]] QString libraryRowKindAndDuration(const LibraryItem &item);

// How long ago the item was last active: "now", "<n>m ago", "<n>h ago", "<n>d ago", and from
// seven days on the date alone (two-digit month and day, full year, in the locale's order),
// taken in the calendar's time zone. Empty when the item has no usable activity date.
[[nodiscard]] QString libraryRowRelativeTime(const LibraryItem &item, const QDateTime &now,
                                             const LibraryCalendar &calendar);

// The excerpt as plain text: the first non-empty of the summary's short form, the source
// snippet and the summary, with its Markdown taken out. None when all three are empty; a
// source that converts to nothing still gives an (empty) excerpt.
[[nodiscard]] std::optional<QString> libraryRowExcerpt(const LibraryItem &item);

// The processing dot shows while the item is transcribing or writing its summary.
[[nodiscard]] bool libraryRowShowsProcessingDot(const LibraryItem &item, const QDateTime &now);

} // namespace quillary
