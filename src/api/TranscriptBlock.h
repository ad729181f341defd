#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One speaker turn of a transcript.
struct TranscriptBlock {
    std::optional<QString> speaker;
    // Seconds from the start of the media.
    double start = 0;
    QString text;

    // A block without start or text fails; in a list it fails the whole list.
    static TranscriptBlock fromJson(const QJsonObject &object);
    static QList<TranscriptBlock> listFromJson(const QJsonArray &array, const QString &field = QStringLiteral("transcriptBlocks"));
    QJsonObject toJson() const;
    bool operator==(const TranscriptBlock &) const = default;
};

} // namespace quillary
