#include "api/APIClient.h"

#include "EndpointRequests.h"

#include <QJsonArray>

namespace quillary {

namespace {

APIRequest statusRequest(const QList<AppleNoteStatusQuery> &notes, const CancelToken &cancel)
{
    QJsonArray list;
    for (const AppleNoteStatusQuery &note : notes) {
        list.append(note.toJson());
    }
    return endpoints::jsonRequest("POST", QStringLiteral("/api/import/apple-notes/status"), QJsonObject{{QStringLiteral("notes"), list}}, cancel);
}

APIRequest importRequest(const QList<AppleNoteUpload> &notes, bool matchDates, const std::optional<QUuid> &accountId, const CancelToken &cancel)
{
    QJsonArray list;
    for (const AppleNoteUpload &note : notes) {
        list.append(note.toJson());
    }
    APIRequest r = endpoints::jsonRequest("POST", QStringLiteral("/api/import/apple-notes"),
                                          QJsonObject{{QStringLiteral("match_dates"), matchDates}, {QStringLiteral("notes"), list}}, cancel);
    r.offlineFallback = false;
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
    APIRequest request = importRequest(notes, matchDates, accountId, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    QList<AppleNoteResult> results = AppleNoteState::listFromAnswer(endpoints::answerObject(body));
    co_return results;
}

} // namespace quillary
