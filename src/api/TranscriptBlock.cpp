/*
 * Converts transcript blocks from and to JSON, with the same three field names in both directions;
 * start and text are required, speaker is not.
 */
#include "TranscriptBlock.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

TranscriptBlock TranscriptBlock::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    TranscriptBlock block;
    block.speaker = reader.optString(QStringLiteral("speaker"));
    block.start = reader.requireDouble(QStringLiteral("start"));
    block.text = reader.requireString(QStringLiteral("text"));
    return block;
}

QList<TranscriptBlock> TranscriptBlock::listFromJson(const QJsonArray &array, const QString &field)
{
    return records::decodeList<TranscriptBlock>(array, field, &TranscriptBlock::fromJson);
}

QJsonObject TranscriptBlock::toJson() const
{
    QJsonObject object{{QStringLiteral("start"), start}, {QStringLiteral("text"), text}};
    // An unset speaker is left out of the object, not written as null or as an empty string.
    if (speaker) {
        object.insert(QStringLiteral("speaker"), *speaker);
    }
    return object;
}

} // namespace quillary
