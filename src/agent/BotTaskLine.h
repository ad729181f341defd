#pragma once

#include "BotTurn.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace quillary {

// What a background task card says of its turn: why the task waits, with the time it picks
// up again as a short time of day in the given locale and zone, or the turn's own phrase.
[[nodiscard]] QString botTaskLine(const BotTurn &turn, const QLocale &locale, const QTimeZone &zone);

// The count of a task's progress ("3 of 10"), shown only when the total is above zero.
[[nodiscard]] std::optional<QString> botTaskCount(const BotTurn &turn);

// How much of the bar is filled: done over total, never below 0 nor above 1.
[[nodiscard]] double botTaskFraction(const BotTurn::Progress &progress);

} // namespace quillary
