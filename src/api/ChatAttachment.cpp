/*
 * Decodes chat attachments from JSON, singly or as a list, and hashes them for Qt's hash
 * containers.
 */
#include "ChatAttachment.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

ChatAttachment ChatAttachment::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ChatAttachment attachment;
    attachment.id = r.requireString(QStringLiteral("id"));
    attachment.name = r.requireString(QStringLiteral("name"));
    attachment.kind = r.requireString(QStringLiteral("kind"));
    attachment.status = r.lenientString(QStringLiteral("status")).value_or(QStringLiteral("ready"));
    attachment.savedItemId = r.lenientString(QStringLiteral("savedItemId"));
    return attachment;
}

QList<ChatAttachment> ChatAttachment::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<ChatAttachment>(array, field, &ChatAttachment::fromJson);
}

// Covers the same fields as the defaulted operator==. A new field is compared automatically but
// has to be added here by hand. Because savedFolderName counts, filling it in changes the hash, so
// a record already used as a key must not be changed in place.
size_t qHash(const ChatAttachment &attachment, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, attachment.id);
    seed = hashField(seed, attachment.name);
    seed = hashField(seed, attachment.kind);
    seed = hashField(seed, attachment.status);
    seed = hashField(seed, attachment.savedItemId);
    seed = hashField(seed, attachment.savedFolderName);
    return seed;
}

} // namespace quillary
