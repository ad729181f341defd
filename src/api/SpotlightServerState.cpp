/*
 * Converts the tour state between the service's words and the enumeration. The two directions are
 * not exact inverses: an unknown word is read as unavailable, and rawValue then gives
 * "unavailable", not the word received.
 */
#include "SpotlightServerState.h"

#include "platform/QuillaryError.h"

namespace quillary {

QString rawValue(SpotlightServerState state)
{
    switch (state) {
    case SpotlightServerState::done:
        return QStringLiteral("done");
    case SpotlightServerState::pending:
        return QStringLiteral("pending");
    case SpotlightServerState::unavailable:
        // Shares the return after the switch, so a value outside the enumeration also gets a word.
        break;
    }
    return QStringLiteral("unavailable");
}

SpotlightServerState spotlightServerStateFromJson(const QJsonValue &value)
{
    if (!value.isString()) {
        throw DecodeError(QStringLiteral("tour state: not a string"));
    }
    const QString text = value.toString();
    if (text == QLatin1String("done")) {
        return SpotlightServerState::done;
    }
    if (text == QLatin1String("pending")) {
        return SpotlightServerState::pending;
    }
    return SpotlightServerState::unavailable;
}

} // namespace quillary
