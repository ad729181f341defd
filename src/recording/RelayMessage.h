#pragma once

#include "LiveTurn.h"

#include <QByteArray>
#include <QList>

namespace quillary {

// One message from the relay.
struct RelayMessage {
    bool binary = false;
    QByteArray data;
};

// What one message from the relay means to the client. The handshake wants "ready" first; the
// receive loop shows transcripts and ends on the rest but "ignored" and "ready".
struct RelayEvent {
    enum class Kind {
        // Binary, a JSON value that is not an object, no string "type", a type the client does
        // not know (or "ready" again), or a "transcript" without "turns".
        ignored,
        // Text that is not one JSON value, or of kMaxBytes or more.
        unreadable,
        // A "transcript" whose "turns" are not an array of whole turns.
        undecodable,
        ready,
        transcript,
        // The relay gives up the live text.
        error,
        finished,
    };
    // The largest text read is one byte less: a message of this size ends the live text.
    static constexpr qsizetype kMaxBytes = 2'000'000;

    Kind kind = Kind::ignored;
    // The whole current list of turns of a "transcript"; empty otherwise.
    QList<LiveTurn> turns;

    bool operator==(const RelayEvent &) const = default;

    // Any bytes at all: the message is outside input.
    static RelayEvent read(const RelayMessage &message);
};

} // namespace quillary
