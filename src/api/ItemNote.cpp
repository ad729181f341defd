/*
 * Decodes the documents of an item from JSON, singly or as a list, and hashes them field by field.
 */
#include "ItemNote.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

// Only the id is required. The other fields stay empty optionals when their key is absent, so
// callers have to test them before reading.
ItemNote ItemNote::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ItemNote note;
    note.id = r.requireString(QStringLiteral("id"));
    note.title = r.optString(QStringLiteral("title"));
    note.contentMd = r.optString(QStringLiteral("contentMd"));
    note.kind = r.optString(QStringLiteral("kind"));
    note.createdAt = r.optString(QStringLiteral("createdAt"));
    note.editedAt = r.optString(QStringLiteral("editedAt"));
    note.tldr = r.optString(QStringLiteral("tldr"));
    note.revision = r.optInt(QStringLiteral("revision"));
    return note;
}

QList<ItemNote> ItemNote::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<ItemNote>(array, field, &ItemNote::fromJson);
}

// Takes in every field that the defaulted operator== compares, the body included, so hashing a
// note costs time in proportion to its text.
size_t qHash(const ItemNote &note, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, note.id);
    seed = hashField(seed, note.title);
    seed = hashField(seed, note.contentMd);
    seed = hashField(seed, note.kind);
    seed = hashField(seed, note.createdAt);
    seed = hashField(seed, note.editedAt);
    seed = hashField(seed, note.tldr);
    seed = hashField(seed, note.revision);
    return seed;
}

} // namespace quillary
