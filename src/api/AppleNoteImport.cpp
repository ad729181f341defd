/*
 * Writes the request data for importing notes and for asking about their status, and reads the
 * entries of the answers. A note is turned into JSON by itself, and appleNotesImportBody then
 * joins the finished pieces as bytes without parsing them again. Both requests write times through
 * appleNoteDate, so one moment has the same text in both.
 */
#include "AppleNoteImport.h"

#include "api/RecordSupport.h"
#include "platform/JsonReader.h"

namespace quillary {

QString appleNoteDate(const QDateTime &date)
{
    // The Z is a quoted literal, not a computed zone, so the conversion to UTC must come first:
    // 15:02 at UTC+1 has to become 14:02 before it is written.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QJsonObject AppleNoteUpload::toJson() const
{
    QJsonObject object{{QStringLiteral("external_id"), externalId}, {QStringLiteral("markdown"), markdown}};
    if (title) {
        object.insert(QStringLiteral("title"), *title);
    }
    if (folder) {
        object.insert(QStringLiteral("folder"), *folder);
    }
    if (createdAt) {
        object.insert(QStringLiteral("created_at"), appleNoteDate(*createdAt));
    }
    if (modifiedAt) {
        object.insert(QStringLiteral("modified_at"), appleNoteDate(*modifiedAt));
    }
    if (overwrite) {
        object.insert(QStringLiteral("overwrite"), true);
    }
    return object;
}

QByteArray appleNotesImportBody(const QList<QByteArray> &notes, bool matchDates)
{
    QByteArray body = matchDates ? QByteArrayLiteral("{\"match_dates\":true,\"notes\":[")
                                 : QByteArrayLiteral("{\"match_dates\":false,\"notes\":[");
    // The 2 is for the closing "]}", and each note gets one byte for a comma. Three notes need
    // only two commas, so the reserve is one byte larger than the body.
    qsizetype size = body.size() + 2;
    for (const QByteArray &note : notes)
        size += note.size() + 1;
    body.reserve(size);
    for (qsizetype index = 0; index < notes.size(); ++index) {
        if (index > 0)
            body += ',';
        // The bytes go in unchecked, so each piece must be one complete JSON object or the whole
        // body becomes invalid. An empty list gives "notes":[].
        body += notes.at(index);
    }
    body += "]}";
    return body;
}

QJsonObject AppleNoteStatusQuery::toJson() const
{
    QJsonObject object{{QStringLiteral("external_id"), externalId}};
    if (modifiedAt) {
        object.insert(QStringLiteral("modified_at"), appleNoteDate(*modifiedAt));
    }
    return object;
}

AppleNoteState AppleNoteState::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.requireString(QStringLiteral("externalId")), reader.requireString(QStringLiteral("status")),
            reader.optString(QStringLiteral("userItemId"))};
}

QList<AppleNoteState> AppleNoteState::listFromAnswer(const QJsonObject &object)
{
    return records::decodeList<AppleNoteState>(JsonReader(object).requireArray(QStringLiteral("results")), QStringLiteral("results"),
                                               AppleNoteState::fromJson);
}

} // namespace quillary
