#pragma once

#include <QDateTime>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// One local note to import.
struct AppleNoteUpload {
    QString externalId;
    QString markdown;
    std::optional<QString> title;
    std::optional<QString> folder;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
    bool overwrite = false;

    // Optional members only when present; "overwrite" only when true.
    QJsonObject toJson() const;
};

// The body of an import request, {"match_dates": ..., "notes": [...]}, around notes each already
// written as JSON (AppleNoteUpload::toJson, compact). Pure: a large batch is written on a worker.
QByteArray appleNotesImportBody(const QList<QByteArray> &notes, bool matchDates);

// The note asked about in a status request.
struct AppleNoteStatusQuery {
    QString externalId;
    std::optional<QDateTime> modifiedAt;

    QJsonObject toJson() const;
};

// One entry of the status answer or of the import answer. status stays a plain string: a value
// the importer does not know does not fail decoding.
struct AppleNoteState {
    QString externalId;
    QString status;
    std::optional<QString> userItemId;

    static AppleNoteState fromJson(const QJsonObject &object);
    // The answer {"results": [...]}; one bad entry fails it.
    static QList<AppleNoteState> listFromAnswer(const QJsonObject &object);
    bool operator==(const AppleNoteState &) const = default;
};
using AppleNoteResult = AppleNoteState;

// "2026-03-05T14:02:09Z": seconds, no fraction, UTC.
QString appleNoteDate(const QDateTime &date);

} // namespace quillary
