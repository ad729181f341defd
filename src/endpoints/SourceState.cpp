/*
 * Decodes a source answer from JSON into a SourceState. The state is returned only once every
 * member has been read, so a decoding error leaves the caller with no half-filled one.
 */
#include "SourceState.h"

#include "platform/JsonReader.h"

namespace quillary {

SourceState SourceState::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    SourceState state;
    state.transcriptionStatus = reader.optString(QStringLiteral("transcriptionStatus"));
    state.transcriptionError = reader.optString(QStringLiteral("transcriptionError"));
    state.transcript = reader.optString(QStringLiteral("transcript"));
    state.autoTransform = reader.requireBool(QStringLiteral("autoTransform"));
    state.transformSkippedReason = reader.optString(QStringLiteral("transformSkippedReason"));
    state.transformFailedAt = reader.optString(QStringLiteral("transformFailedAt"));
    state.revision = reader.optInt(QStringLiteral("revision"));
    // Without the member transcriptBlocks stays unset, which callers can tell apart from a list
    // that was sent.
    if (const auto blocks = reader.optArray(QStringLiteral("transcriptBlocks"))) {
        state.transcriptBlocks = TranscriptBlock::listFromJson(*blocks);
    }
    return state;
}

} // namespace quillary
