#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One item of the user's library as the service sends it. Time fields stay the service's
// strings and are read on demand (parsedDate). The display and ordering helpers that every
// surface shares are in api/LibraryItemDisplay.h.
struct LibraryItem {
    QString userItemId;
    QString contentId;
    QString createdAt;
    std::optional<QString> activityAt;
    QString title;
    std::optional<QString> customTitle;
    // The source address, or "urn:manual:note" for a note written in the app, or
    // "urn:local:pending:<staged file name>" for an upload that so far exists only here.
    QString url;
    QString platform;
    std::optional<QString> thumbnailUrl;
    std::optional<double> durationSeconds;
    std::optional<QString> transcriptionStatus;
    std::optional<QString> transcriptionError;
    std::optional<QString> transformSkippedReason;
    std::optional<QString> transformFailedAt;
    std::optional<bool> autoTransform;
    std::optional<QString> ingestSource;
    std::optional<QString> mediaKind;
    std::optional<QString> defaultOutputMd;
    std::optional<QString> defaultOutputTitle;
    std::optional<QString> defaultOutputTldr;
    std::optional<QString> sourceSnippet;
    std::optional<QString> folderName;
    std::optional<QString> deletedAt;

    // Strict decoding: snake-case or camel-case keys; a missing or mistyped required key, or a
    // mistyped optional one, throws DecodeError.
    static LibraryItem fromJson(const QJsonObject &object);
    // One bad element fails the whole list.
    static QList<LibraryItem> listFromJson(const QJsonArray &array, const QString &field = QStringLiteral("items"));
    // The offline store's row form: camel-case keys, optional fields only when present.
    QJsonObject toJson() const;

    // The record's identity.
    const QString &id() const { return userItemId; }

    // An internet date-time with fractional seconds, else without; nothing otherwise.
    static std::optional<QDateTime> parsedDate(const std::optional<QString> &text);
    std::optional<QDateTime> createdDate() const;
    // activityAt when present (and then only it), else createdAt.
    std::optional<QDateTime> activityDate() const;

    bool operator==(const LibraryItem &) const = default;
};

size_t qHash(const LibraryItem &item, size_t seed = 0);

} // namespace quillary
