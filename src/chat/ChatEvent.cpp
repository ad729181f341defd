/*
 * Turns one JSON line of a streamed chat answer into a typed ChatEvent. decodeLine parses the line
 * and reads its kind, answers the kinds without a payload at once, and hands the others to
 * payloadEvent, which reads the fields of that kind and passes them to the matching factory. The
 * factories start from eventOfKind and fill in just what their kind carries. A line that cannot be
 * used comes back as nullopt, because decodeLine catches the DecodeError itself.
 */
#include "ChatEvent.h"

#include "endpoints/StreamLineSplitter.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

// Fields a factory does not set keep their defaults, so the defaulted operator== can compare two
// events of one kind without stray values getting in the way.
ChatEvent eventOfKind(ChatEvent::Kind kind)
{
    ChatEvent event;
    event.kind = kind;
    return event;
}

// Throws DecodeError when the payload does not fit its record.
std::optional<ChatEvent> payloadEvent(const QString &kind, const JsonReader &r)
{
    if (kind == QLatin1String("conversation")) {
        return ChatEvent::conversation(r.requireString(QStringLiteral("id")), r.optString(QStringLiteral("title")));
    }
    if (kind == QLatin1String("sources")) {
        return ChatEvent::withSources(ChatSource::listFromJson(r.requireArray(QStringLiteral("sources"))));
    }
    if (kind == QLatin1String("delta")) {
        return ChatEvent::delta(r.requireString(QStringLiteral("text")));
    }
    if (kind == QLatin1String("register")) {
        return ChatEvent::registerWord(r.requireString(QStringLiteral("register")));
    }
    if (kind == QLatin1String("web")) {
        // All three fields are required: a web line with state and available but no enabled
        // throws, and decodeLine then drops the whole line instead of guessing a flag.
        return ChatEvent::web(r.requireString(QStringLiteral("state")), r.requireBool(QStringLiteral("available")),
                              r.requireBool(QStringLiteral("enabled")));
    }
    if (kind == QLatin1String("web_sources")) {
        return ChatEvent::withWebSources(ChatWebSource::listFromJson(r.requireArray(QStringLiteral("sources"))));
    }
    if (kind == QLatin1String("citation")) {
        return ChatEvent::citation(r.requireInt(QStringLiteral("documentIndex")));
    }
    if (kind == QLatin1String("web_citation")) {
        return ChatEvent::webCitation(r.requireInt(QStringLiteral("index")));
    }
    // A kind that matches none of the above is no error, so a line of a new kind is passed over
    // quietly.
    return std::nullopt;
}

} // namespace

ChatEvent ChatEvent::conversation(QString id, std::optional<QString> title)
{
    ChatEvent event = eventOfKind(Kind::conversation);
    event.text = std::move(id);
    event.title = std::move(title);
    return event;
}

ChatEvent ChatEvent::withSources(QList<ChatSource> sources)
{
    ChatEvent event = eventOfKind(Kind::sources);
    event.sources = std::move(sources);
    return event;
}

ChatEvent ChatEvent::delta(QString text)
{
    ChatEvent event = eventOfKind(Kind::delta);
    event.text = std::move(text);
    return event;
}

ChatEvent ChatEvent::errorMessage(QString message)
{
    ChatEvent event = eventOfKind(Kind::errorMessage);
    event.text = std::move(message);
    return event;
}

// The names registerWord and register_ step around register, which is a reserved word in C++.
ChatEvent ChatEvent::registerWord(QString word)
{
    ChatEvent event = eventOfKind(Kind::register_);
    event.text = std::move(word);
    return event;
}

ChatEvent ChatEvent::web(QString state, bool available, bool enabled)
{
    ChatEvent event = eventOfKind(Kind::web);
    event.state = std::move(state);
    event.available = available;
    event.enabled = enabled;
    return event;
}

ChatEvent ChatEvent::withWebSources(QList<ChatWebSource> sources)
{
    ChatEvent event = eventOfKind(Kind::webSources);
    event.webSources = std::move(sources);
    return event;
}

ChatEvent ChatEvent::citation(qint64 index)
{
    ChatEvent event = eventOfKind(Kind::citation);
    event.index = index;
    return event;
}

ChatEvent ChatEvent::webCitation(qint64 index)
{
    ChatEvent event = eventOfKind(Kind::webCitation);
    event.index = index;
    return event;
}

ChatEvent ChatEvent::done()
{
    return eventOfKind(Kind::done);
}

ChatEvent ChatEvent::webSearchStart()
{
    return eventOfKind(Kind::webSearchStart);
}

std::optional<ChatEvent> ChatEvent::decodeLine(QByteArrayView json)
{
    const std::optional<QJsonObject> object = payloadObject(json);
    if (!object) {
        return std::nullopt;
    }
    // A missing key gives an undefined QJsonValue, so isString turns away both an absent kind and
    // one of another type.
    const QJsonValue kindValue = object->value(QStringLiteral("kind"));
    if (!kindValue.isString()) {
        return std::nullopt;
    }
    const QString kind = kindValue.toString();
    // These two kinds carry no payload, so they are settled before a reader is made and extra
    // fields in the line do no harm.
    if (kind == QLatin1String("done")) {
        return done();
    }
    if (kind == QLatin1String("web_search_start")) {
        return webSearchStart();
    }
    const JsonReader reader(*object);
    // An error line is handled apart from payloadEvent because it must yield an event even when
    // its message is unusable; dropping it would hide the failure. Both {"kind":"error"} and one
    // whose message is a number end with the fixed text.
    if (kind == QLatin1String("error")) {
        std::optional<QString> message;
        try {
            message = reader.optString(QStringLiteral("message"));
        } catch (const DecodeError &) {
            // A message of another type reads as none: the fixed text below stands in.
        }
        return errorMessage(message.value_or(QStringLiteral("The answer failed mid-stream.")));
    }
    try {
        return payloadEvent(kind, reader);
    } catch (const DecodeError &) {
        return std::nullopt; // a payload that does not fit its record: the line is ignored
    }
}

} // namespace quillary
