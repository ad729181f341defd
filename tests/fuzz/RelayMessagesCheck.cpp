// The live relay's messages to the client: whatever the bytes, a binary message is ignored,
// white space around the text changes nothing, and what a message means is written back as
// the relay's message for it and reads the same (a missing speaker also when sent as null).
// A transcript holds no more turns than its bytes can spell, no more text than it carried,
// and ids that are whole numbers a JSON number holds exactly.

#include "FuzzChecks.h"

#include "recording/RelayMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace quillary::fuzz {

namespace {

// The shortest turn the relay can send: {"id":0,"text":"","complete":true}.
constexpr qsizetype kShortestTurn = 34;
constexpr qint64 kLargestExactId = 9007199254740992;

QString kindName(RelayEvent::Kind kind)
{
    switch (kind) {
    case RelayEvent::Kind::ignored:
        return QStringLiteral("ignored");
    case RelayEvent::Kind::unreadable:
        return QStringLiteral("unreadable");
    case RelayEvent::Kind::undecodable:
        return QStringLiteral("undecodable");
    case RelayEvent::Kind::ready:
        return QStringLiteral("ready");
    case RelayEvent::Kind::transcript:
        return QStringLiteral("transcript");
    case RelayEvent::Kind::error:
        return QStringLiteral("error");
    case RelayEvent::Kind::finished:
        return QStringLiteral("finished");
    }
    return QStringLiteral("?");
}

RelayEvent readText(const QByteArray &text)
{
    return RelayEvent::read(RelayMessage{false, text});
}

// The relay's message for an event, none for those no message means by itself.
std::optional<QByteArray> messageOf(const RelayEvent &event, bool nullSpeaker)
{
    QJsonObject object;
    switch (event.kind) {
    case RelayEvent::Kind::ignored:
    case RelayEvent::Kind::unreadable:
    case RelayEvent::Kind::undecodable:
        return std::nullopt;
    case RelayEvent::Kind::ready:
    case RelayEvent::Kind::error:
    case RelayEvent::Kind::finished:
        object.insert(QStringLiteral("type"), kindName(event.kind));
        break;
    case RelayEvent::Kind::transcript: {
        QJsonArray turns;
        for (const LiveTurn &turn : event.turns) {
            QJsonObject written{{QStringLiteral("id"), turn.id},
                                {QStringLiteral("text"), turn.text},
                                {QStringLiteral("complete"), turn.complete}};
            if (turn.speaker) {
                written.insert(QStringLiteral("speaker"), *turn.speaker);
            } else if (nullSpeaker) {
                written.insert(QStringLiteral("speaker"), QJsonValue::Null);
            }
            turns.append(written);
        }
        object.insert(QStringLiteral("type"), QStringLiteral("transcript"));
        object.insert(QStringLiteral("turns"), turns);
        break;
    }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QString> checkTranscript(const RelayEvent &event, qsizetype size)
{
    if (event.turns.size() * kShortestTurn > size) {
        return QStringLiteral("%1 turns from %2 bytes").arg(event.turns.size()).arg(size);
    }
    qsizetype carried = 0;
    for (const LiveTurn &turn : event.turns) {
        if (turn.id > kLargestExactId || turn.id < -kLargestExactId) {
            return QStringLiteral("the id %1").arg(turn.id);
        }
        carried += turn.text.toUtf8().size() + (turn.speaker ? turn.speaker->toUtf8().size() : 0);
    }
    if (carried > size) {
        return QStringLiteral("%1 bytes of text from %2 bytes").arg(carried).arg(size);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> checkRelayMessages(const QByteArray &bytes)
{
    const RelayEvent binary = RelayEvent::read(RelayMessage{true, bytes});
    if (binary != RelayEvent{}) {
        return QStringLiteral("a binary message was read as %1").arg(kindName(binary.kind));
    }
    const RelayEvent event = readText(bytes);
    if (bytes.size() >= RelayEvent::kMaxBytes && event.kind != RelayEvent::Kind::unreadable) {
        return QStringLiteral("a message of %1 bytes was read").arg(bytes.size());
    }
    if (event.kind != RelayEvent::Kind::transcript && !event.turns.isEmpty()) {
        return QStringLiteral("turns with %1").arg(kindName(event.kind));
    }
    if (event.kind == RelayEvent::Kind::transcript) {
        if (auto fault = checkTranscript(event, bytes.size())) {
            return fault;
        }
    }
    const QByteArray spaced = QByteArrayLiteral(" \r\n") + bytes + QByteArrayLiteral("\t ");
    if (spaced.size() < RelayEvent::kMaxBytes) {
        const RelayEvent again = readText(spaced);
        if (again != event) {
            return QStringLiteral("white space around it turns %1 into %2").arg(kindName(event.kind), kindName(again.kind));
        }
    }
    for (const bool nullSpeaker : {false, true}) {
        const std::optional<QByteArray> message = messageOf(event, nullSpeaker);
        if (!message) {
            continue;
        }
        const RelayEvent reread = readText(*message);
        if (reread != event) {
            return QStringLiteral("%1 written back as %2 reads as %3")
                .arg(kindName(event.kind), printable(*message), kindName(reread.kind));
        }
    }
    return std::nullopt;
}

} // namespace quillary::fuzz
