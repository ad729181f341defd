/*
 * Sends the requests that adapt or transcribe an item and those that sign and finalize a note
 * image, and turns the answers into results. The item actions share one path pattern, api/items,
 * the id and the action, and read at most a status from the answer. The image calls post JSON and
 * take their result from the answer's object. None of these methods writes to the local store or
 * queues anything, so a failed request reaches the caller as an exception.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "NoteImageSign.h"
#include "platform/JsonReader.h"

namespace quillary {

namespace {

APIRequest itemAction(const QString &itemId, const QString &action, const CancelToken &cancel)
{
    return endpoints::request("POST", APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, action}), cancel);
}

// The answer's "status" when the body is an object that has it as a string. Read with the
// plain parser: an answer that says nothing readable only decides the fallback.
std::optional<QString> answerStatus(const QByteArray &body)
{
    const std::optional<QJsonObject> object = jsonObjectIfAny(body);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue status = object->value(QLatin1String("status"));
    return status.isString() ? std::optional<QString>(status.toString()) : std::nullopt;
}

} // namespace

QCoro::Task<bool> APIClient::adaptItem(QString itemId, CancelToken cancel)
{
    QCoro::Task<QByteArray> sending = sendRequest(itemAction(itemId, QStringLiteral("adapt"), cancel));
    const QByteArray body = co_await std::move(sending);
    // An unreadable answer gives an empty optional, which equals no string, so the result is true
    // for "transcribing" alone.
    co_return answerStatus(body) == QLatin1String("transcribing");
}

QCoro::Task<bool> APIClient::transcribeItem(QString itemId, CancelToken cancel)
{
    QCoro::Task<QByteArray> sending = sendRequest(itemAction(itemId, QStringLiteral("transcribe"), cancel));
    const QByteArray body = co_await std::move(sending);
    // Unlike adapt, an unreadable answer counts as still to be done.
    co_return answerStatus(body) != QLatin1String("done");
}

QCoro::Task<void> APIClient::retryTranscription(QString itemId, CancelToken cancel)
{
    QCoro::Task<QByteArray> sending = sendRequest(itemAction(itemId, QStringLiteral("retry-transcription"), cancel));
    // The answer's body is dropped; awaiting still matters, because it rethrows a failed request.
    co_await std::move(sending);
}

QCoro::Task<NoteImageSign> APIClient::signNoteImage(QString mime, qint64 size, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/note-images/sign"),
                                                QJsonObject{{QStringLiteral("mime"), mime}, {QStringLiteral("size"), size}},
                                                cancel);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    const QByteArray body = co_await std::move(sending);
    co_return NoteImageSign::fromJson(endpoints::answerObject(body));
}

QCoro::Task<QString> APIClient::finalizeNoteImage(QString name, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/note-images/finalize"),
                                                QJsonObject{{QStringLiteral("name"), name}}, cancel);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    const QByteArray body = co_await std::move(sending);
    const JsonReader reader(endpoints::answerObject(body));
    // Unlike the status answers above, a missing address has no fallback value here.
    co_return reader.requireString(QStringLiteral("url"));
}

} // namespace quillary
