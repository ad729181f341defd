#pragma once

#include "api/TranscriptBlock.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// An item's source text with the state of its transcription and of its summary.
struct SourceState {
    std::optional<QString> transcriptionStatus;
    std::optional<QString> transcriptionError;
    std::optional<QString> transcript;
    bool autoTransform = false;
    std::optional<QString> transformSkippedReason;
    std::optional<QString> transformFailedAt;
    std::optional<qint64> revision;
    std::optional<QList<TranscriptBlock>> transcriptBlocks;

    // autoTransform is required, every other member optional; a block without start or text
    // fails the whole answer.
    static SourceState fromJson(const QJsonObject &object);
    bool operator==(const SourceState &) const = default;
};

} // namespace quillary
