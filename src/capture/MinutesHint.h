#pragma once

#include "api/TranscriptionMinutes.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillary {

// The "<n> min left this month" hint beside Record (home page and quick capture): shown
// while fewer than 30 minutes remain and the allowance has not renewed yet. A reset time that
// cannot be read does not hide it.
std::optional<QString> minutesHint(const std::optional<TranscriptionMinutes> &minutes, const QDateTime &now);

} // namespace quillary
