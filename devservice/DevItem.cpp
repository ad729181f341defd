/*
 * Converts items between memory, the wire form and the stored form, and keeps a list of them with
 * quick lookup. toStored extends toWire, and fromStored reads the result back. DevItemList pairs
 * the items with an index from account id and item id to a position; push_back and clear update
 * both, and reindex rebuilds the index once positions or ids have changed. A find on an index that
 * lags behind the items would return the wrong item or none.
 */
#include "DevItem.h"

#include "platform/Iso8601.h"
#include "platform/JsonReader.h"

#include <QJsonArray>

namespace quillary::dev {

namespace {

// Leaves the member out when there is no value, so the reader sees it as absent, not null. A
// string that is set but empty is still written.
void putOptional(QJsonObject &object, const char *key, const std::optional<QString> &value)
{
    if (value) {
        object.insert(QLatin1String(key), *value);
    }
}

void putOptional(QJsonObject &object, const char *key, const std::optional<QDateTime> &value)
{
    if (value) {
        object.insert(QLatin1String(key), Iso8601::formatWithFraction(*value));
    }
}

} // namespace

// The item knows its folders only by id, so the caller supplies the name to show. Owner, pin and
// folder ids do not go on the wire.
QJsonObject DevItem::toWire(const std::optional<QString> &folderName) const
{
    QJsonObject object;
    object.insert(QStringLiteral("user_item_id"), userItemId);
    object.insert(QStringLiteral("content_id"), contentId);
    object.insert(QStringLiteral("created_at"), Iso8601::formatWithFraction(createdAt));
    putOptional(object, "activity_at", activityAt);
    object.insert(QStringLiteral("title"), title);
    putOptional(object, "custom_title", customTitle);
    object.insert(QStringLiteral("url"), url);
    object.insert(QStringLiteral("platform"), platform);
    putOptional(object, "thumbnail_url", thumbnailUrl);
    // Tests whether a value is present, not its size: a known duration of 0 is written as 0.
    if (durationSeconds) {
        object.insert(QStringLiteral("duration_seconds"), *durationSeconds);
    }
    putOptional(object, "transcription_status", transcriptionStatus);
    putOptional(object, "transcription_error", transcriptionError);
    putOptional(object, "transform_skipped_reason", transformSkippedReason);
    putOptional(object, "transform_failed_at", transformFailedAt);
    // Three states matter: unset is omitted, while a set false is written as false.
    if (autoTransform) {
        object.insert(QStringLiteral("auto_transform"), *autoTransform);
    }
    putOptional(object, "ingest_source", ingestSource);
    putOptional(object, "media_kind", mediaKind);
    putOptional(object, "default_output_md", defaultOutputMd);
    putOptional(object, "default_output_title", defaultOutputTitle);
    putOptional(object, "default_output_tldr", defaultOutputTldr);
    putOptional(object, "source_snippet", sourceSnippet);
    putOptional(object, "folder_name", folderName);
    putOptional(object, "deleted_at", deletedAt);
    return object;
}

QJsonObject DevItem::toStored() const
{
    // No folder name is stored, only the ids below, so a renamed folder cannot leave an old name
    // in saved items.
    QJsonObject object = toWire(std::nullopt);
    object.insert(QStringLiteral("account_id"), accountId);
    object.insert(QStringLiteral("pinned"), pinned);
    object.insert(QStringLiteral("folder_ids"), QJsonArray::fromStringList(folderIds));
    return object;
}

// Required here are the owner and the fields toWire writes unconditionally; the others may be
// missing.
DevItem DevItem::fromStored(const QJsonObject &object)
{
    const JsonReader reader(object);
    DevItem item;
    item.accountId = reader.requireString(QStringLiteral("accountId"));
    item.pinned = reader.optBool(QStringLiteral("pinned")).value_or(false);
    for (const QJsonValue &id : reader.optArray(QStringLiteral("folderIds")).value_or(QJsonArray())) {
        // toString would quietly turn a number into an empty folder id, so the type is checked
        // first and the whole item is rejected.
        if (!id.isString()) {
            JsonReader::fail(QStringLiteral("folderIds"), "holds a value that is not a string");
        }
        item.folderIds.append(id.toString());
    }
    item.userItemId = reader.requireString(QStringLiteral("userItemId"));
    item.contentId = reader.requireString(QStringLiteral("contentId"));
    item.createdAt = reader.requireDate(QStringLiteral("createdAt"));
    item.activityAt = reader.optDate(QStringLiteral("activityAt"));
    item.title = reader.requireString(QStringLiteral("title"));
    // From here on, an absent optional stays unset and toWire omits it again, so saving and
    // loading does not invent empty values.
    item.customTitle = reader.optString(QStringLiteral("customTitle"));
    item.url = reader.requireString(QStringLiteral("url"));
    item.platform = reader.requireString(QStringLiteral("platform"));
    item.thumbnailUrl = reader.optString(QStringLiteral("thumbnailUrl"));
    item.durationSeconds = reader.optDouble(QStringLiteral("durationSeconds"));
    item.transcriptionStatus = reader.optString(QStringLiteral("transcriptionStatus"));
    item.transcriptionError = reader.optString(QStringLiteral("transcriptionError"));
    item.transformSkippedReason = reader.optString(QStringLiteral("transformSkippedReason"));
    item.transformFailedAt = reader.optDate(QStringLiteral("transformFailedAt"));
    item.autoTransform = reader.optBool(QStringLiteral("autoTransform"));
    item.ingestSource = reader.optString(QStringLiteral("ingestSource"));
    item.mediaKind = reader.optString(QStringLiteral("mediaKind"));
    item.defaultOutputMd = reader.optString(QStringLiteral("defaultOutputMd"));
    item.defaultOutputTitle = reader.optString(QStringLiteral("defaultOutputTitle"));
    item.defaultOutputTldr = reader.optString(QStringLiteral("defaultOutputTldr"));
    item.sourceSnippet = reader.optString(QStringLiteral("sourceSnippet"));
    item.deletedAt = reader.optDate(QStringLiteral("deletedAt"));
    return item;
}

// The size before the append is the position the new item will get: with three items stored, the
// fourth is indexed at 3. A duplicate is still added to the list, though find does not reach it.
void DevItemList::push_back(DevItem item)
{
    // emplace keeps an existing entry: the first item with this owner and id stays the one found.
    m_index.emplace(Key{item.accountId, item.userItemId}, m_items.size());
    // Must follow the emplace, since the move empties the strings the key is built from.
    m_items.push_back(std::move(item));
}

void DevItemList::clear()
{
    m_items.clear();
    m_index.clear();
}

// Null when this account has no such item. Do not keep the pointer across push_back or clear.
// Changing the account id or item id through it leaves the index on the old key until reindex
// runs.
DevItem *DevItemList::find(const QString &accountId, const QString &itemId)
{
    const auto found = m_index.find(Key{accountId, itemId});
    return found == m_index.end() ? nullptr : &m_items[found->second];
}

const DevItem *DevItemList::find(const QString &accountId, const QString &itemId) const
{
    const auto found = m_index.find(Key{accountId, itemId});
    return found == m_index.end() ? nullptr : &m_items[found->second];
}

void DevItemList::reindex()
{
    // emplace does not overwrite, so old entries have to go first. If A is removed from A, B, C,
    // then B moves from 1 to 0, and a kept entry would still send it to 1.
    m_index.clear();
    // Walking from the front lets the earliest of two equal keys win, the same choice push_back
    // makes.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        m_index.emplace(Key{m_items[i].accountId, m_items[i].userItemId}, i);
    }
}

} // namespace quillary::dev
