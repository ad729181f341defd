/*
 * Decodes the entries of the chat's conversation list, singly or as a list, and hashes them.
 */
#include "Conversation.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

Conversation Conversation::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    Conversation conversation;
    conversation.id = r.requireString(QStringLiteral("id"));
    conversation.title = r.optString(QStringLiteral("title"));
    // Kept as text with no date check here, so a time that cannot be parsed shows up only when
    // someone reads it as a date.
    conversation.updatedAt = r.requireString(QStringLiteral("updatedAt"));
    conversation.snippet = r.optString(QStringLiteral("snippet"));
    return conversation;
}

QList<Conversation> Conversation::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<Conversation>(array, field, &Conversation::fromJson);
}

// updatedAt and snippet count too, so a conversation that has moved on no longer matches its
// earlier copy in a hash container; use the id to follow it.
size_t qHash(const Conversation &conversation, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, conversation.id);
    seed = hashField(seed, conversation.title);
    seed = hashField(seed, conversation.updatedAt);
    seed = hashField(seed, conversation.snippet);
    return seed;
}

} // namespace quillary
