/*
 * Decodes the numbered library sources of a chat answer, singly or as a list, and hashes them.
 */
#include "ChatSource.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

ChatSource ChatSource::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ChatSource source;
    // Required, so the struct's default of 0 cannot pass for a number the service sent.
    source.index = r.requireInt(QStringLiteral("index"));
    source.title = r.requireString(QStringLiteral("title"));
    source.userItemId = r.requireString(QStringLiteral("userItemId"));
    source.kind = r.optString(QStringLiteral("kind"));
    return source;
}

QList<ChatSource> ChatSource::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<ChatSource>(array, field, &ChatSource::fromJson);
}

// Hashes every compared field, not just index: two answers can each have a source 1 that stands
// for a different item.
size_t qHash(const ChatSource &source, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, source.index);
    seed = hashField(seed, source.title);
    seed = hashField(seed, source.userItemId);
    seed = hashField(seed, source.kind);
    return seed;
}

} // namespace quillary
