#include "SyncPages.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

SyncManifestPage::Entry entryFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.requireString(QStringLiteral("id")), reader.requireString(QStringLiteral("fingerprint"))};
}

QStringList requireStrings(const JsonReader &reader, const QString &field)
{
    QStringList strings;
    for (const QJsonValue &value : reader.requireArray(field)) {
        if (!value.isString()) {
            JsonReader::fail(field, "holds a value that is not a string");
        }
        strings.append(value.toString());
    }
    return strings;
}

SyncItemsResponse::Source sourceFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncItemsResponse::Source source;
    source.transcript = reader.optString(QStringLiteral("transcript"));
    source.revision = reader.optInt(QStringLiteral("revision"));
    source.transcriptOmitted = reader.optBool(QStringLiteral("transcriptOmitted"));
    if (const auto blocks = reader.optArray(QStringLiteral("transcriptBlocks"))) {
        source.transcriptBlocks = TranscriptBlock::listFromJson(*blocks);
    }
    return source;
}

SyncItemsResponse::Item itemFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncItemsResponse::Item item;
    item.id = reader.requireString(QStringLiteral("id"));
    item.row = LibraryItem::fromJson(reader.requireObject(QStringLiteral("row")));
    item.outputs = ItemNote::listFromJson(reader.requireArray(QStringLiteral("outputs")));
    if (const auto source = reader.optObject(QStringLiteral("source"))) {
        item.source = sourceFromJson(*source);
    }
    return item;
}

} // namespace

SyncManifestPage SyncManifestPage::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncManifestPage page;
    page.items = records::decodeList<Entry>(reader.requireArray(QStringLiteral("items")), QStringLiteral("items"), entryFromJson);
    page.nextAfter = reader.optString(QStringLiteral("nextAfter"));
    return page;
}

SyncItemsResponse SyncItemsResponse::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SyncItemsResponse response;
    response.items = records::decodeList<Item>(reader.requireArray(QStringLiteral("items")), QStringLiteral("items"), itemFromJson);
    response.deferred = requireStrings(reader, QStringLiteral("deferred"));
    response.missing = requireStrings(reader, QStringLiteral("missing"));
    return response;
}

} // namespace quillary
