#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One speaker turn of the live transcript, as the relay sends it.
struct LiveTurn {
    qint64 id = 0;
    QString text;
    // The relay's label of the speaker; none when it sent none (absent or null).
    std::optional<QString> speaker;
    // The relay will not change this turn any more.
    bool complete = false;

    bool operator==(const LiveTurn &) const = default;

    // The turns of a "transcript" message's "turns" value, member names exactly as sent; none
    // when the value is not an array of whole turns (a turn without "complete" spoils them all).
    static std::optional<QList<LiveTurn>> decodeList(const QJsonValue &turns);
};

} // namespace quillary
