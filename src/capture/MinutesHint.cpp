#include "MinutesHint.h"

#include "platform/Iso8601.h"

namespace quillary {

std::optional<QString> minutesHint(const std::optional<TranscriptionMinutes> &minutes, const QDateTime &now)
{
    if (!minutes) {
        return std::nullopt;
    }
    if (minutes->resetAt) {
        const std::optional<QDateTime> reset = Iso8601::parse(*minutes->resetAt);
        if (reset && *reset <= now) {
            return std::nullopt;
        }
    }
    if (minutes->remaining >= 30) {
        return std::nullopt;
    }
    return TranscriptionMinutes::leftLabel(minutes->remaining, minutes->window);
}

} // namespace quillary
