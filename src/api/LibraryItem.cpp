/*
 * Turns library items into JSON and back, reads their time strings and hashes them. Decoding and
 * encoding use the same camel-case keys, so a row written by the encoder can be read again by the
 * decoder. Times are carried as plain text in both directions and parsed only when a date is asked
 * for. A new field therefore needs a line in the decoder, the encoder and the hash; the defaulted
 * equality picks it up by itself.
 */
#include "LibraryItem.h"

#include "api/RecordSupport.h"
#include "platform/Iso8601.h"
#include "platform/JsonReader.h"

namespace quillary {

// Six fields are required: the two ids, createdAt, title, url and platform. Their text is not
// examined further, so an empty title or an unreadable createdAt still decodes and shows its
// effect later, in displayTitle or createdDate.
LibraryItem LibraryItem::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    LibraryItem item;
    item.userItemId = r.requireString(QStringLiteral("userItemId"));
    item.contentId = r.requireString(QStringLiteral("contentId"));
    item.createdAt = r.requireString(QStringLiteral("createdAt"));
    item.activityAt = r.optString(QStringLiteral("activityAt"));
    item.title = r.requireString(QStringLiteral("title"));
    item.customTitle = r.optString(QStringLiteral("customTitle"));
    item.url = r.requireString(QStringLiteral("url"));
    item.platform = r.requireString(QStringLiteral("platform"));
    item.thumbnailUrl = r.optString(QStringLiteral("thumbnailUrl"));
    item.durationSeconds = r.optDouble(QStringLiteral("durationSeconds"));
    item.transcriptionStatus = r.optString(QStringLiteral("transcriptionStatus"));
    item.transcriptionError = r.optString(QStringLiteral("transcriptionError"));
    item.transformSkippedReason = r.optString(QStringLiteral("transformSkippedReason"));
    item.transformFailedAt = r.optString(QStringLiteral("transformFailedAt"));
    item.autoTransform = r.optBool(QStringLiteral("autoTransform"));
    item.ingestSource = r.optString(QStringLiteral("ingestSource"));
    item.mediaKind = r.optString(QStringLiteral("mediaKind"));
    item.defaultOutputMd = r.optString(QStringLiteral("defaultOutputMd"));
    item.defaultOutputTitle = r.optString(QStringLiteral("defaultOutputTitle"));
    item.defaultOutputTldr = r.optString(QStringLiteral("defaultOutputTldr"));
    item.sourceSnippet = r.optString(QStringLiteral("sourceSnippet"));
    item.folderName = r.optString(QStringLiteral("folderName"));
    item.deletedAt = r.optString(QStringLiteral("deletedAt"));
    return item;
}

QList<LibraryItem> LibraryItem::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<LibraryItem>(array, field, &LibraryItem::fromJson);
}

namespace {

// An empty optional adds no key at all, rather than a null. An optional holding an empty string,
// zero or false is present and is written.
template <typename T>
void putIfPresent(QJsonObject &object, const char *key, const std::optional<T> &value)
{
    if (value) {
        object.insert(QLatin1String(key), *value);
    }
}

} // namespace

// The six fields that fromJson requires are inserted unconditionally, even when empty, because a
// row lacking one of them could not be decoded again. The order of the calls has no effect on the
// result, since QJsonObject keeps its keys sorted.
QJsonObject LibraryItem::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("userItemId"), userItemId);
    o.insert(QLatin1String("contentId"), contentId);
    o.insert(QLatin1String("createdAt"), createdAt);
    putIfPresent(o, "activityAt", activityAt);
    o.insert(QLatin1String("title"), title);
    putIfPresent(o, "customTitle", customTitle);
    o.insert(QLatin1String("url"), url);
    o.insert(QLatin1String("platform"), platform);
    putIfPresent(o, "thumbnailUrl", thumbnailUrl);
    putIfPresent(o, "durationSeconds", durationSeconds);
    putIfPresent(o, "transcriptionStatus", transcriptionStatus);
    putIfPresent(o, "transcriptionError", transcriptionError);
    putIfPresent(o, "transformSkippedReason", transformSkippedReason);
    putIfPresent(o, "transformFailedAt", transformFailedAt);
    putIfPresent(o, "autoTransform", autoTransform);
    putIfPresent(o, "ingestSource", ingestSource);
    putIfPresent(o, "mediaKind", mediaKind);
    putIfPresent(o, "defaultOutputMd", defaultOutputMd);
    putIfPresent(o, "defaultOutputTitle", defaultOutputTitle);
    putIfPresent(o, "defaultOutputTldr", defaultOutputTldr);
    putIfPresent(o, "sourceSnippet", sourceSnippet);
    putIfPresent(o, "folderName", folderName);
    putIfPresent(o, "deletedAt", deletedAt);
    return o;
}

// Empty means either that there was no text or that neither form matched; the caller cannot tell
// which.
std::optional<QDateTime> LibraryItem::parsedDate(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    // The form with a fraction is tried first, and text without one, such as 2024-05-01T10:00:00Z,
    // is left to the second parser.
    if (auto date = Iso8601::parseWithFraction(*text)) {
        return date;
    }
    return Iso8601::parseWithoutFraction(*text);
}

std::optional<QDateTime> LibraryItem::createdDate() const
{
    return parsedDate(createdAt);
}

// The choice depends on presence, not on whether the text parses. An activityAt of "soon" gives no
// date even beside a good createdAt, and the date sections then file the item under "Earlier".
std::optional<QDateTime> LibraryItem::activityDate() const
{
    return parsedDate(activityAt ? *activityAt : createdAt);
}

// Mixes in all the fields that the defaulted operator== compares. Hashing a field that equality
// ignored would break the rule that equal items have equal hashes; leaving one out would only
// cause more collisions.
size_t qHash(const LibraryItem &item, size_t seed)
{
    using records::hashField;
    seed = hashField(seed, item.userItemId);
    seed = hashField(seed, item.contentId);
    seed = hashField(seed, item.createdAt);
    seed = hashField(seed, item.activityAt);
    seed = hashField(seed, item.title);
    seed = hashField(seed, item.customTitle);
    seed = hashField(seed, item.url);
    seed = hashField(seed, item.platform);
    seed = hashField(seed, item.thumbnailUrl);
    seed = hashField(seed, item.durationSeconds);
    seed = hashField(seed, item.transcriptionStatus);
    seed = hashField(seed, item.transcriptionError);
    seed = hashField(seed, item.transformSkippedReason);
    seed = hashField(seed, item.transformFailedAt);
    seed = hashField(seed, item.autoTransform);
    seed = hashField(seed, item.ingestSource);
    seed = hashField(seed, item.mediaKind);
    seed = hashField(seed, item.defaultOutputMd);
    seed = hashField(seed, item.defaultOutputTitle);
    seed = hashField(seed, item.defaultOutputTldr);
    seed = hashField(seed, item.sourceSnippet);
    seed = hashField(seed, item.folderName);
    seed = hashField(seed, item.deletedAt);
    return seed;
}

} // namespace quillary
