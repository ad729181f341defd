#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillary::dev {

// One item of a user's library as the service keeps it: the library record's fields plus
// what only the service knows (owner, pin, folder membership). Times are UTC.
struct DevItem {
    // Service side.
    QString accountId;
    bool pinned = false;
    QStringList folderIds;

    // The library record, in its field order.
    QString userItemId;
    QString contentId;
    QDateTime createdAt;
    std::optional<QDateTime> activityAt;
    QString title;
    std::optional<QString> customTitle;
    QString url;
    QString platform;
    std::optional<QString> thumbnailUrl;
    std::optional<double> durationSeconds;
    std::optional<QString> transcriptionStatus;
    std::optional<QString> transcriptionError;
    std::optional<QString> transformSkippedReason;
    std::optional<QDateTime> transformFailedAt;
    std::optional<bool> autoTransform;
    std::optional<QString> ingestSource;
    std::optional<QString> mediaKind;
    std::optional<QString> defaultOutputMd;
    std::optional<QString> defaultOutputTitle;
    std::optional<QString> defaultOutputTldr;
    std::optional<QString> sourceSnippet;
    std::optional<QDateTime> deletedAt;

    bool isInTrash() const { return deletedAt.has_value(); }
    // activityAt when present, else createdAt: the order key of the "activity" sort.
    QDateTime activityOrCreated() const { return activityAt.value_or(createdAt); }

    // The record as the service sends it: snake_case keys, times in ISO 8601 with milliseconds,
    // optional fields only when present (never null). folderName is the holding folder's name.
    QJsonObject toWire(const std::optional<QString> &folderName) const;

    // The stored form: the wire form plus the service-side fields.
    QJsonObject toStored() const;
    // Throws DecodeError when a field is missing or mistyped.
    static DevItem fromStored(const QJsonObject &object);
};

} // namespace quillary::dev
