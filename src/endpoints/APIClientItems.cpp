/*
 * Pins and deletes items on the service, so that a write failing for lack of a connection can be
 * kept and sent later. A pin leaves the whole send-or-queue decision to endpoints::sendOrQueue. A
 * deletion does that work here: it fixes a request id, sends it as the idempotency key, then
 * either settles the id and the queued operation or sorts the failure and decides whether to
 * queue. The queue payload carries the same request id, so a later replay can present itself as
 * the same deletion.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "store/RecoveryRequestIDs.h"

namespace quillary {

namespace {

QString itemPath(const QString &itemId)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId});
}

APIRequest pinRequest(const QString &itemId, bool pinned, const CancelToken &cancel)
{
    return endpoints::jsonRequest("POST", APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("pin")}),
                                  QJsonObject{{QStringLiteral("pinned"), pinned}}, cancel);
}

APIRequest deleteRequest(const QString &itemId, bool permanent, const QString &requestId, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("DELETE", itemPath(itemId), cancel);
    if (permanent) {
        r.query.append({QStringLiteral("permanent"), QStringLiteral("1")});
    }
    // Repeats of one deletion must carry the same id here, which is why the id comes in as a
    // parameter instead of being made on the spot.
    r.headers.append({QByteArrayLiteral("Idempotency-Key"), requestId.toUtf8()});
    return r;
}

enum class DeleteFailure { transport, unavailable, serverError, refused };

// Rethrows the stored exception to sort it by type. The order of tests matters: isUnavailable() is
// asked before the status, so an error it claims never counts as a server error, even with a
// status of 500 or more. Otherwise an http error with status 503 gives serverError and one with
// 403 gives refused.
DeleteFailure classify(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return DeleteFailure::transport;
    } catch (const APIError &e) {
        if (e.isUnavailable()) {
            return DeleteFailure::unavailable;
        }
        if (e.kind() == APIError::Kind::http && e.httpStatus() >= 500) {
            return DeleteFailure::serverError;
        }
        return DeleteFailure::refused;
    } catch (...) {
        // Anything else (a cancel, an unreadable answer) is not worth a retry.
        return DeleteFailure::refused;
    }
}

// A release before the complete: the queued operation must not outlive a settled id.
void settleDelete(const EndpointServices &services, const QString &itemId, const QString &key, const QString &requestId,
                  const OpQueue::Payload &payload)
{
    services.requestIds->release(key, requestId);
    services.queue->complete(OpQueue::deleteKey(itemId), payload);
}

// Returns normally only when the failure was handed to the queue instead. A deletion whose
// session ended while it was out is not queued: it belonged to the account that is gone.
void handleDeleteFailure(const EndpointServices &services, const std::exception_ptr &error, bool fromQueue, quint64 epoch,
                         const QString &itemId, const QString &key, const QString &requestId, const OpQueue::Payload &payload)
{
    // A replay from the queue is not queued again; its failure goes back to the caller. The epoch
    // was read before the request went out, so a difference here means that the session changed
    // while it was under way.
    const bool queueable = !fromQueue && services.queue->sessionEpoch() == epoch;
    switch (classify(error)) {
    case DeleteFailure::transport:
        if (!queueable) {
            std::rethrow_exception(error);
        }
        // The request id is not released on this path, because the queued payload still uses it.
        services.queue->enqueue(OpQueue::Kind::deleteItem, OpQueue::deleteKey(itemId), payload);
        return;
    case DeleteFailure::unavailable:
        settleDelete(services, itemId, key, requestId, payload);
        std::rethrow_exception(error);
    // Unlike a transport failure, this one is both queued and thrown: the caller sees the error
    // although a retry is already waiting.
    case DeleteFailure::serverError:
        if (queueable) {
            services.queue->enqueue(OpQueue::Kind::deleteItem, OpQueue::deleteKey(itemId), payload);
        }
        std::rethrow_exception(error);
    case DeleteFailure::refused:
        std::rethrow_exception(error);
    }
}

} // namespace

QCoro::Task<void> APIClient::setItemPinned(QString itemId, bool pinned, bool fromQueue, CancelToken cancel)
{
    // Payload values are strings, so the flag travels as "1" or "0" while the request body itself
    // carries a JSON boolean.
    endpoints::QueuedWrite write{OpQueue::Kind::pin, OpQueue::pinKey(itemId),
                                 {{QStringLiteral("itemId"), itemId}, {QStringLiteral("pinned"), pinned ? QStringLiteral("1") : QStringLiteral("0")}}};
    QCoro::Task<std::optional<QByteArray>> sending =
        endpoints::sendOrQueue(*this, pinRequest(itemId, pinned, cancel), std::move(write), fromQueue);
    co_await std::move(sending);
}

QCoro::Task<void> APIClient::deleteItem(QString itemId, bool permanent, bool fromQueue, std::optional<QString> operationId,
                                        CancelToken cancel)
{
    const EndpointServices &services = endpointServices();
    // Must be read before the first co_await; read afterwards, it could already be the epoch of a
    // new session.
    const quint64 epoch = services.queue->sessionEpoch();
    // Trashing and purging one item keep separate request ids: item "a1" gives "trash:a1" or
    // "purge:a1". The queue key depends on the item alone.
    const QString key = (permanent ? QStringLiteral("purge:") : QStringLiteral("trash:")) + itemId;
    // No id, no request: a deletion may already have been sent under the lost one.
    const QString requestId = operationId ? *operationId : services.requestIds->requestID(key);
    const OpQueue::Payload payload{{QStringLiteral("itemId"), itemId},
                                   {QStringLiteral("permanent"), permanent ? QStringLiteral("1") : QStringLiteral("0")},
                                   {QStringLiteral("operationId"), requestId}};
    APIRequest request = deleteRequest(itemId, permanent, requestId, cancel);
    std::exception_ptr failure;
    try {
        co_await sendRequest(std::move(request));
        settleDelete(services, itemId, key, requestId, payload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        handleDeleteFailure(services, failure, fromQueue, epoch, itemId, key, requestId, payload);
    }
}

} // namespace quillary
