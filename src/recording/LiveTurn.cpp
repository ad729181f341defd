/*
 * Turns the relay's JSON list of speaker turns into LiveTurn values, all or nothing: one malformed
 * entry rejects the whole list, so a caller never sees a partial transcript.
 */
#include "LiveTurn.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace quillary {

namespace {

// JSON numbers arrive as doubles, so 3.0 passes and 3.5 does not. The size limit is 2^53, beyond
// which a double cannot hold every whole number.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9007199254740992.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

} // namespace

std::optional<QList<LiveTurn>> LiveTurn::decodeList(const QJsonValue &turns)
{
    if (!turns.isArray()) {
        return std::nullopt;
    }
    QList<LiveTurn> decoded;
    for (const QJsonValue &entry : turns.toArray()) {
        if (!entry.isObject()) {
            return std::nullopt;
        }
        const QJsonObject object = entry.toObject();
        const auto id = integerOf(object.value(QStringLiteral("id")));
        const QJsonValue text = object.value(QStringLiteral("text"));
        const QJsonValue speaker = object.value(QStringLiteral("speaker"));
        const QJsonValue complete = object.value(QStringLiteral("complete"));
        // The speaker may be absent or null, but one of another type, such as a number, is an
        // error.
        if (!id || !text.isString() || !complete.isBool() || !(speaker.isString() || speaker.isNull() || speaker.isUndefined())) {
            return std::nullopt;
        }
        LiveTurn turn;
        turn.id = *id;
        turn.text = text.toString();
        if (speaker.isString()) {
            turn.speaker = speaker.toString();
        }
        turn.complete = complete.toBool();
        decoded.append(turn);
    }
    return decoded;
}

} // namespace quillary
