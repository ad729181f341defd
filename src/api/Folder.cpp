/*
 * Decodes folders and the folder list answer from JSON, and hashes folders. The answer passes its
 * array through the list decoder, which uses the single-folder decoder.
 */
#include "Folder.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

Folder Folder::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    Folder folder;
    folder.id = r.requireString(QStringLiteral("id"));
    folder.name = r.requireString(QStringLiteral("name"));
    folder.parentId = r.optString(QStringLiteral("parentId"));
    folder.itemCount = r.requireInt(QStringLiteral("itemCount"));
    return folder;
}

QList<Folder> Folder::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<Folder>(array, field, &Folder::fromJson);
}

// Covers the same four fields as the defaulted operator==, so equal folders hash alike. A field
// added to the struct should be added here too, or folders differing only in it will collide.
size_t qHash(const Folder &folder, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, folder.id);
    seed = hashField(seed, folder.name);
    seed = hashField(seed, folder.parentId);
    seed = hashField(seed, folder.itemCount);
    return seed;
}

FoldersResponse FoldersResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    FoldersResponse response;
    response.folders = Folder::listFromJson(r.requireArray(QStringLiteral("folders")));
    response.totalItems = r.requireInt(QStringLiteral("totalItems"));
    return response;
}

} // namespace quillary
