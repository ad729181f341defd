#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "store/OpQueue.h"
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
    r.headers.append({QByteArrayLiteral("Idempotency-Key"), requestId.toUtf8()});
    return r;
}

enum class DeleteFailure { transport, unavailable, serverError, refused };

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
        return DeleteFailure::refused;
    }
}

bool isTransportError(const std::exception_ptr &error)
{
    return classify(error) == DeleteFailure::transport;
}

void queueDelete(const QString &itemId, const OpQueue::Payload &payload)
{
    OpQueue::shared().enqueue(OpQueue::Kind::deleteItem, OpQueue::deleteKey(itemId), payload);
}

// A release before the complete: the queued operation must not outlive a settled id.
void settleDelete(const QString &itemId, const QString &key, const QString &requestId, const OpQueue::Payload &payload)
{
    RecoveryRequestIDs::shared().release(key, requestId);
    OpQueue::shared().complete(OpQueue::deleteKey(itemId), payload);
}

// Returns normally only when the failure was handed to the queue instead.
void handleDeleteFailure(const std::exception_ptr &error, bool fromQueue, const QString &itemId, const QString &key,
                         const QString &requestId, const OpQueue::Payload &payload)
{
    switch (classify(error)) {
    case DeleteFailure::transport:
        if (fromQueue) {
            std::rethrow_exception(error);
        }
        queueDelete(itemId, payload);
        return;
    case DeleteFailure::unavailable:
        settleDelete(itemId, key, requestId, payload);
        std::rethrow_exception(error);
    case DeleteFailure::serverError:
        if (!fromQueue) {
            queueDelete(itemId, payload);
        }
        std::rethrow_exception(error);
    case DeleteFailure::refused:
        std::rethrow_exception(error);
    }
}

} // namespace

QCoro::Task<void> APIClient::setItemPinned(QString itemId, bool pinned, CancelToken cancel)
{
    APIRequest request = pinRequest(itemId, pinned, cancel);
    std::exception_ptr failure;
    try {
        co_await sendRequest(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (!isTransportError(failure)) {
        std::rethrow_exception(failure);
    }
    OpQueue::shared().enqueue(OpQueue::Kind::pin, OpQueue::pinKey(itemId),
                              OpQueue::Payload{{QStringLiteral("itemId"), itemId}, {QStringLiteral("pinned"), pinned ? QStringLiteral("1") : QStringLiteral("0")}});
}

QCoro::Task<void> APIClient::deleteItem(QString itemId, bool permanent, bool fromQueue, std::optional<QString> operationId,
                                        CancelToken cancel)
{
    const QString key = (permanent ? QStringLiteral("purge:") : QStringLiteral("trash:")) + itemId;
    // No id, no request: a deletion may already have been sent under the lost one.
    const QString requestId = operationId ? *operationId : RecoveryRequestIDs::shared().requestID(key);
    const OpQueue::Payload payload{{QStringLiteral("itemId"), itemId},
                                   {QStringLiteral("permanent"), permanent ? QStringLiteral("1") : QStringLiteral("0")},
                                   {QStringLiteral("operationId"), requestId}};
    APIRequest request = deleteRequest(itemId, permanent, requestId, cancel);
    std::exception_ptr failure;
    try {
        co_await sendRequest(std::move(request));
        RecoveryRequestIDs::shared().release(key, requestId);
        OpQueue::shared().complete(OpQueue::deleteKey(itemId), payload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        handleDeleteFailure(failure, fromQueue, itemId, key, requestId, payload);
    }
}

} // namespace quillary
