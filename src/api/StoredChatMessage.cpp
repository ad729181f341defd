#include "StoredChatMessage.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

struct MessageSources {
    QList<ChatSource> kb;
    QList<ChatWebSource> web;
    std::optional<QString> registerWord;
    std::optional<QString> researchId;
    QSet<qint64> webCited;
};

// The object form; throws DecodeError when any present member has the wrong shape.
MessageSources sourcesFromObject(const QJsonObject &object)
{
    const JsonReader r(object);
    MessageSources sources;
    if (const auto kb = r.optArray(QStringLiteral("kb"))) {
        sources.kb = ChatSource::listFromJson(*kb, QStringLiteral("sources.kb"));
    }
    if (const auto web = r.optArray(QStringLiteral("web"))) {
        sources.web = ChatWebSource::listFromJson(*web, QStringLiteral("sources.web"));
    }
    sources.registerWord = r.optString(QStringLiteral("register"));
    sources.researchId = r.optString(QStringLiteral("researchId"));
    if (const auto cited = r.optArray(QStringLiteral("webCited"))) {
        for (const QJsonValue &value : *cited) {
            const auto number = integralNumber(value);
            if (!number) {
                JsonReader::fail(QStringLiteral("sources.webCited"), "not a list of integers");
            }
            sources.webCited.insert(*number);
        }
    }
    return sources;
}

std::optional<MessageSources> readSources(const QJsonValue &value)
{
    if (value.isArray()) {
        try {
            MessageSources sources;
            sources.kb = ChatSource::listFromJson(value.toArray(), QStringLiteral("sources"));
            return sources;
        } catch (const DecodeError &) {
            // Not the list form; the object form below cannot match an array either.
        }
    }
    if (value.isObject()) {
        try {
            return sourcesFromObject(value.toObject());
        } catch (const DecodeError &) {
        }
    }
    return std::nullopt;
}

// All document_index values, or none when the list or any element is malformed.
QSet<qint64> readCitations(const QJsonValue &value)
{
    if (!value.isArray()) {
        return {};
    }
    QSet<qint64> indices;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject()) {
            return {};
        }
        const auto index = JsonReader(element.toObject()).lenientInt(QStringLiteral("documentIndex"));
        if (!index) {
            return {};
        }
        indices.insert(*index);
    }
    return indices;
}

QList<QString> readStrings(const QJsonValue &value)
{
    if (!value.isArray()) {
        return {};
    }
    QList<QString> strings;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString()) {
            return {};
        }
        strings.append(element.toString());
    }
    return strings;
}

} // namespace

StoredChatMessage StoredChatMessage::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    StoredChatMessage message;
    message.id = r.requireString(QStringLiteral("id"));
    message.role = r.requireString(QStringLiteral("role"));
    message.content = r.requireString(QStringLiteral("content"));
    if (auto sources = readSources(r.value(QStringLiteral("sources")))) {
        message.kbSources = std::move(sources->kb);
        message.webSources = std::move(sources->web);
        message.register_ = std::move(sources->registerWord);
        message.researchId = std::move(sources->researchId);
        message.webCited = std::move(sources->webCited);
    }
    message.citedIndices = readCitations(r.value(QStringLiteral("citations")));
    message.attachmentIds = readStrings(r.value(QStringLiteral("attachmentIds")));
    return message;
}

QList<StoredChatMessage> StoredChatMessage::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<StoredChatMessage>(array, field, &StoredChatMessage::fromJson);
}

} // namespace quillary
