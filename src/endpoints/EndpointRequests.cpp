/*
 * Builds requests for the endpoint code and holds the rules for writes that fail or come too
 * early. sendIdempotent ties a request id to the outcome of its send, sendOrQueue turns an
 * unreachable service into a queued operation, and afterNoteCreation holds a write back until its
 * note's creation is no longer under way. The error tests work on captured exceptions, so the
 * senders can first catch a failure and then decide about it.
 */
#include "EndpointRequests.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "platform/JsonReader.h"
#include "store/NoteBirth.h"
#include "store/RecoveryRequestIDs.h"

#include <QCoroSignal>

namespace quillary::endpoints {

APIRequest request(const char *method, QString path, const CancelToken &cancel)
{
    APIRequest r;
    r.method = QString::fromLatin1(method);
    r.path = std::move(path);
    r.cancel = cancel;
    return r;
}

APIRequest jsonRequest(const char *method, QString path, QJsonObject body, const CancelToken &cancel)
{
    APIRequest r = request(method, std::move(path), cancel);
    r.body = std::move(body);
    return r;
}

// The type behind an exception_ptr can be examined only by rethrowing it, hence the local try. The
// pointer must not be null.
bool isTransportError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return true;
    } catch (...) {
        // Any other error is the answer's: not a transport failure.
        return false;
    }
}

bool isItemInTrash(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.kind() == APIError::Kind::itemInTrash;
    } catch (...) {
        // Not a refusal of the service.
        return false;
    }
}

QCoro::Task<void> sendIdempotent(APIClient &client, APIRequest request, QString key, QString requestId,
                                 bool (*settles)(const std::exception_ptr &))
{
    RecoveryRequestIDs &requestIds = *client.endpointServices().requestIds;
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = client.sendRequest(std::move(request));
        co_await std::move(sending);
        requestIds.release(key, requestId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure that does not settle the change leaves the id unreleased, since the service
        // may still have to recognise a repeat of the same change.
        if (settles(failure)) {
            requestIds.release(key, requestId);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::optional<QByteArray>> sendOrQueue(APIClient &client, APIRequest request, QueuedWrite write, bool fromQueue)
{
    OpQueue &queue = *client.endpointServices().queue;
    // Read before the await so that it marks the session the write began in: if it was 3 here and
    // is 4 after the failure, the write is rethrown, not queued.
    const quint64 epoch = queue.sessionEpoch();
    QByteArray body;
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = client.sendRequest(std::move(request));
        body = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return body;
    }
    // Queuing needs all three: a first send, a transport failure and the same session. An answer
    // that refuses the write is rethrown, as repeating it later would not be a matter of reach.
    if (fromQueue || !isTransportError(failure) || queue.sessionEpoch() != epoch) {
        std::rethrow_exception(failure);
    }
    queue.enqueue(write.kind, std::move(write.key), std::move(write.payload));
    co_return std::nullopt;
}

bool noteCreationUnderway(const EndpointServices &services, const QString &noteId)
{
    return (services.noteBirth && services.noteBirth->isCommitting(noteId)) ||
           (services.queue && services.queue->creatingNoteNow(noteId));
}

QCoro::Task<void> afterNoteCreation(EndpointServices services, QString noteId)
{
    // Either object may be destroyed during a wait; its QPointer then turns null and that
    // condition no longer holds the loop.
    const QPointer<NoteBirth> births(services.noteBirth);
    const QPointer<OpQueue> queue(services.queue);
    // Both conditions are tested again after each wait, because a finished commit may be followed
    // by a creation attempt, and commitEnded is not matched to noteId here.
    for (;;) {
        if (births && births->isCommitting(noteId)) {
            co_await qCoro(births.data(), &NoteBirth::commitEnded);
        } else if (queue && queue->creatingNoteNow(noteId)) {
            QCoro::Task<void> attempt = queue->untilCreationAttemptEnds(noteId);
            co_await std::move(attempt);
        } else {
            co_return;
        }
    }
}

QJsonObject answerObject(const QByteArray &body)
{
    return parseJsonObject(body);
}

} // namespace quillary::endpoints
