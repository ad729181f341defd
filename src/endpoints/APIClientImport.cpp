/*
 * Sends two kinds of POST for Apple Notes: a status query about a list of notes, and the upload of
 * a batch. Both await the answer and parse it into a list. The upload that takes note objects only
 * writes them as JSON and passes the finished body to the overload that takes bytes, so sending
 * and the memory step after large batches live in one place.
 */
#include "api/APIClient.h"
#include "platform/ProcessMemory.h"

#include "EndpointRequests.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillary {

namespace {

// Counted in bytes of the request body: 1 << 20 is 1,048,576, and a body of exactly that size
// already qualifies.
constexpr qsizetype kBatchWorthGivingBack = 1 << 20;

APIRequest statusRequest(const QList<AppleNoteStatusQuery> &notes, const CancelToken &cancel)
{
    // An empty input still gives a request, with "notes" as an empty array.
    QJsonArray list;
    for (const AppleNoteStatusQuery &note : notes) {
        list.append(note.toJson());
    }
    return endpoints::jsonRequest("POST", QStringLiteral("/api/import/apple-notes/status"), QJsonObject{{QStringLiteral("notes"), list}}, cancel);
}

APIRequest importRequest(QByteArray body, const std::optional<QUuid> &accountId, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("POST", QStringLiteral("/api/import/apple-notes"), cancel);
    r.jsonText = std::move(body);
    r.offlineFallback = false;
    // Without an account id the header is left out altogether, not sent empty.
    if (accountId) {
        r.headers.append({QByteArrayLiteral("x-quillary-account-id"), accountId->toString(QUuid::WithoutBraces).toLower().toUtf8()});
    }
    return r;
}

} // namespace

QCoro::Task<QList<AppleNoteState>> APIClient::fetchAppleNoteStates(QList<AppleNoteStatusQuery> notes, CancelToken cancel)
{
    APIRequest request = statusRequest(notes, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    QList<AppleNoteState> states = AppleNoteState::listFromAnswer(endpoints::answerObject(body));
    co_return states;
}

QCoro::Task<QList<AppleNoteResult>> APIClient::importAppleNotes(QList<AppleNoteUpload> notes, bool matchDates,
                                                                std::optional<QUuid> accountId, CancelToken cancel)
{
    QList<QByteArray> written;
    for (const AppleNoteUpload &note : notes) {
        written.append(QJsonDocument(note.toJson()).toJson(QJsonDocument::Compact));
    }
    QList<AppleNoteResult> results = co_await importAppleNotes(appleNotesImportBody(written, matchDates), accountId, cancel);
    co_return results;
}

// Parameters are taken by value because the coroutine outlives the call expression; references
// could dangle after the first suspension.
QCoro::Task<QList<AppleNoteResult>> APIClient::importAppleNotes(QByteArray body, std::optional<QUuid> accountId,
                                                                CancelToken cancel)
{
    // Read before the move below, since body no longer reliably holds its bytes afterwards.
    const qsizetype sent = body.size();
    APIRequest request = importRequest(std::move(body), accountId, cancel);
    const QByteArray answer = co_await sendRequest(std::move(request));
    // A batch of notes (megabytes of their text, written and sent) is gone with its request.
    if (sent >= kBatchWorthGivingBack) {
        // Reached only when sendRequest returns; if it throws, this step is skipped.
        returnFreedMemorySoon();
    }
    QList<AppleNoteResult> results = AppleNoteState::listFromAnswer(endpoints::answerObject(answer));
    co_return results;
}

} // namespace quillary
