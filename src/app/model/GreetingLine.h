#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillary {

// The home page's headline: a holiday wish on six dates, otherwise a phrase for the hour (and
// on weekend mornings the day), picked by the day of the month so it stays put all day.
// Reads the date and hour of time in time's own zone; no state, no side effects.
QString greetingPrefix(const std::optional<QString> &firstName, const QDateTime &time);

// The first word of the account name (split at spaces, empty pieces dropped); none when
// there is no name or it holds no word.
std::optional<QString> greetingFirstName(const std::optional<QString> &accountName);

} // namespace quillary
