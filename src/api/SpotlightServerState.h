#pragma once

#include <QJsonValue>
#include <QString>

namespace quillary {

// The service's state of the guided tour for one surface.
enum class SpotlightServerState {
    done,
    pending,
    unavailable,
};

QString rawValue(SpotlightServerState state);
// "done" and "pending" give their cases, any other string gives unavailable; a value that is
// not a string throws DecodeError.
SpotlightServerState spotlightServerStateFromJson(const QJsonValue &value);

} // namespace quillary
