/*
 * Turns JSON from the agent into typed events. BotFrame::decodeLine takes one line, sorts out
 * error frames and passes the rest to BotEvent::fromJson, which checks the version and lets bodyOf
 * build the payload for the kind. Fields that do not fit raise DecodeError further down, and
 * fromJson turns that into nullopt, so one bad field costs the whole event. lenientBotEvents runs
 * the same reading over an array.
 */
#include "BotEvent.h"

#include "BotFields.h"

#include "endpoints/StreamLineSplitter.h"
#include "platform/JsonReader.h"

#include <QJsonArray>

namespace quillary {

namespace {

BotEvent::Option optionFromJson(const QJsonValue &value)
{
    if (!value.isObject()) {
        JsonReader::fail(QStringLiteral("options"), "is not a list of objects");
    }
    const QJsonObject object = value.toObject();
    const BotFields f(object);
    // Absent and null both give no description, while an empty string stays a description that is
    // present. Any other type throws.
    const QJsonValue description = object.value(QStringLiteral("description"));
    if (!description.isUndefined() && !description.isNull() && !description.isString()) {
        JsonReader::fail(QStringLiteral("description"), "is not a string");
    }
    return {f.text("key"), f.text("label"), description.isString() ? std::optional<QString>(description.toString()) : std::nullopt};
}

// Throws DecodeError for a kind outside the thirteen or a payload that does not fit.
BotEvent::Body bodyOf(const QString &kind, const BotFields &f)
{
    if (kind == QLatin1String("run")) {
        return BotEvent::Run{f.maybeText("conversationId"), f.maybeText("messageId")};
    }
    if (kind == QLatin1String("answered")) {
        return BotEvent::Answered{f.text("interruptId"), f.text("answer")};
    }
    if (kind == QLatin1String("status")) {
        return BotEvent::Status{f.text("phrase")};
    }
    if (kind == QLatin1String("action_started")) {
        return BotEvent::ActionStarted{f.text("callId"), f.text("action"), f.text("phrase")};
    }
    if (kind == QLatin1String("action_finished")) {
        return BotEvent::ActionFinished{f.text("callId"), f.text("action"), f.text("status"), f.text("summary"),
                                        f.maybeText("actionId"), f.maybeFlag("undoable")};
    }
    if (kind == QLatin1String("ask")) {
        const QJsonValue options = f.raw("options");
        if (!options.isArray()) {
            JsonReader::fail(QStringLiteral("options"), "is not a list");
        }
        // fallback and expiresAt start empty and are filled in after the options. One option that
        // cannot be read throws out of the loop, so an Ask never goes out with part of its list.
        BotEvent::Ask ask{f.text("interruptId"), f.text("question"), {}, QString(), QString()};
        for (const QJsonValue &option : options.toArray()) {
            ask.options.append(optionFromJson(option));
        }
        ask.fallback = f.text("fallback");
        ask.expiresAt = f.text("expiresAt");
        return ask;
    }
    if (kind == QLatin1String("plan")) {
        return BotEvent::Plan{f.text("interruptId"), f.texts("steps"), f.texts("allows"), f.texts("items"),
                              f.number("moreItems"), f.text("expiresAt"), f.maybeFlag("background")};
    }
    if (kind == QLatin1String("approval_required")) {
        return BotEvent::Approval{f.text("interruptId"), f.text("action"), f.text("summary"), f.texts("detail"), f.text("expiresAt")};
    }
    if (kind == QLatin1String("draft")) {
        return BotEvent::Draft{f.text("draftId"), f.text("title"), f.number("chars"), f.flag("created"), f.flag("notes")};
    }
    if (kind == QLatin1String("text")) {
        return BotEvent::Text{f.text("text")};
    }
    if (kind == QLatin1String("progress")) {
        return BotEvent::Progress{f.number("done"), f.number("total"), f.text("phrase")};
    }
    if (kind == QLatin1String("task")) {
        return BotEvent::Task{f.text("status"), f.maybeText("resumeAt")};
    }
    if (kind == QLatin1String("done")) {
        return BotEvent::Done{f.text("outcome"), f.maybeText("reason"), f.maybeText("message"), f.maybeFlag("continuable")};
    }
    // Reached when no kind matched. There is no value to return here, so this call has to throw.
    JsonReader::fail(QStringLiteral("kind"), "is not a kind of agent event");
}

// A head field that may be absent or null but is otherwise a string; false when it is neither.
bool readHeadText(const QJsonObject &object, const char *key, std::optional<QString> *out)
{
    // Absent or null leaves *out untouched, so the caller's optional stays empty.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    *out = value.toString();
    return true;
}

} // namespace

std::optional<BotEvent> BotEvent::fromJson(const QJsonObject &object)
{
    try {
        const BotFields f(object);
        // Checked before the kind, so an event of another version is dropped without being
        // measured against these payload rules.
        if (f.number("v") != 1) {
            return std::nullopt;
        }
        const QString kind = f.text("kind");
        Body body = bodyOf(kind, f);
        return BotEvent{f.text("runId"), f.number("seq"), std::move(body)};
    } catch (const DecodeError &) {
        return std::nullopt; // an event that cannot be read is skipped whole
    }
}

std::optional<BotFrame> BotFrame::decodeLine(QByteArrayView json)
{
    const std::optional<QJsonObject> object = payloadObject(json);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue kind = object->value(QStringLiteral("kind"));
    Error head;
    // These two fields are checked for every kind, not just errors: an event whose "message" is a
    // number is dropped here, before fromJson sees it.
    if (!kind.isString() || !readHeadText(*object, "error", &head.code) || !readHeadText(*object, "message", &head.message)) {
        return std::nullopt;
    }
    // Decided before fromJson, so an error frame needs no v, runId or seq. With both texts absent
    // it is still a frame, holding an empty code and message.
    if (kind.toString() == QLatin1String("error")) {
        return BotFrame{head};
    }
    if (std::optional<BotEvent> event = BotEvent::fromJson(*object)) {
        return BotFrame{std::move(*event)};
    }
    return std::nullopt;
}

// Keeps one entry per element so that positions match the array: an event, the number 7 and
// another event give three entries, the middle one nullopt.
QList<std::optional<BotEvent>> lenientBotEvents(const QJsonArray &array)
{
    QList<std::optional<BotEvent>> events;
    events.reserve(array.size());
    for (const QJsonValue &value : array) {
        events.append(value.isObject() ? BotEvent::fromJson(value.toObject()) : std::nullopt);
    }
    return events;
}

} // namespace quillary
