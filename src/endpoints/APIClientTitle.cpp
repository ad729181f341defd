#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "NoteWriteOrder.h"
#include "api/APIError.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"
#include "store/SyncRefusal.h"

#include <QPointer>

namespace quillary {

namespace {

QString itemSubPath(const QString &itemId, const QString &what)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, what});
}

APIRequest withRequestId(APIRequest r, const QString &requestId)
{
    r.headers.append({QByteArrayLiteral("Idempotency-Key"), requestId.toUtf8()});
    return r;
}

QCoro::Task<QByteArray> sendTitle(APIClient *client, QString itemId, QString title)
{
    QCoro::Task<void> sending = client->patchItemTitle(itemId, title);
    co_await std::move(sending);
    co_return QByteArray();
}

// A 404 or a refused restore settles the change: the id is forgotten and the error thrown
// (or the release's own error when forgetting failed). Anything else keeps the id for a retry.
} // namespace

QCoro::Task<void> APIClient::patchItemTitle(QString itemId, QString title, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("PATCH", itemSubPath(itemId, QStringLiteral("title")),
                                                QJsonObject{{QStringLiteral("custom_title"), title}}, cancel);
    co_await sendRequest(std::move(request));
}

QCoro::Task<void> APIClient::renameItem(QString itemId, QString title, bool fromQueue)
{
    LibraryStore *store = endpointServices().store;
    const QString key = OpQueue::titleKey(itemId);
    NoteWriteOrder::Place place = endpointServices().writeOrder->reserve(key);
    std::optional<QString> token;
    qint64 generation = 0;
    if (store) {
        const QPointer<APIClient> self(this);
        // The draft, the cached row and the generation in one transaction.
        std::optional<std::pair<QString, qint64>> local;
        try {
            QCoro::Task<std::pair<QString, qint64>> writing = store->write([store, key, itemId, title](Database &db) {
                const QString revision = store->saveLocalDraft(db, key, title);
                store->patchCachedItem(db, itemId, [title](LibraryItem &item) { item.customTitle = title; });
                return std::pair(revision, store->readGeneration(db));
            });
            local = co_await std::move(writing);
        } catch (...) {
            local.reset();
            endpoints::reportStoreFailure("save title locally", std::current_exception());
        }
        if (local) {
            token = local->first;
            generation = local->second;
        } else {
            // The steps one by one, so that what can still be written is.
            QCoro::Task<std::optional<QString>> drafting = endpoints::saveDraft(store, key, title);
            token = co_await std::move(drafting);
            QCoro::Task<bool> patching = endpoints::writeQuietly(store, [store, itemId, title](Database &db) {
                store->patchCachedItem(db, itemId, [title](LibraryItem &item) { item.customTitle = title; });
            });
            co_await std::move(patching);
            QCoro::Task<qint64> starting = endpoints::readGeneration(store);
            generation = co_await std::move(starting);
        }
        // The store may answer after this client is gone: the title then stays a local draft.
        if (!self) {
            throw CancelledError();
        }
    }
    OpQueue &queue = *endpointServices().queue;
    const quint64 epoch = queue.sessionEpoch();

    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = endpointServices().writeOrder->run(
            std::move(place), [this, itemId, title]() { return sendTitle(this, itemId, title); });
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }

    // A wipe or a new session during the request: what it wrote belongs to the account that is gone.
    if (!failure) {
        if (store && token && queue.sessionEpoch() == epoch) {
            // The wipe check and the mark in one transaction: a wipe runs wholly before or after.
            const QString sent = *token;
            QCoro::Task<bool> marking = endpoints::writeQuietly(store, [store, key, sent, generation](Database &db) {
                if (store->readGeneration(db) == generation) {
                    store->markDraftSent(db, key, sent);
                }
            });
            co_await std::move(marking);
        }
        co_return;
    }
    QCoro::Task<bool> checking = endpoints::sameGeneration(store, generation);
    const bool sameStore = co_await std::move(checking);
    const bool unchanged = sameStore && queue.sessionEpoch() == epoch;
    const OpQueue::Payload payload{{QStringLiteral("itemId"), itemId}, {QStringLiteral("title"), title}};
    if (!fromQueue && !mapAPIRefusalCode(failure)) {
        if (unchanged) {
            queue.enqueue(OpQueue::Kind::editTitle, key, payload);
        }
        co_return;
    }
    if (!fromQueue && endpoints::isItemInTrash(failure) && unchanged) {
        queue.park(OpQueue::Kind::editTitle, key, payload);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> APIClient::deleteItemOutput(QString itemId, QString outputId, CancelToken cancel)
{
    const QString key = QStringLiteral("document:") + itemId + QLatin1Char(':') + outputId;
    // No id, no request: a deletion may already have been sent under the lost one.
    const QString requestId = endpointServices().requestIds->requestID(key);
    APIRequest request = withRequestId(
        endpoints::request("DELETE", path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("outputs"), outputId}), cancel),
        requestId);
    QCoro::Task<void> sending = endpoints::sendIdempotent(*this, std::move(request), key, requestId, &APIError::isUnavailable);
    co_await std::move(sending);
    // An unsent edit of a deleted document must not be sent later.
    if (LibraryStore *store = endpointServices().store) {
        QCoro::Task<bool> deleting = endpoints::writeQuietly(store, [store, outputId](Database &db) { store->deleteLocalDraft(db, outputId); });
        co_await std::move(deleting);
    }
}

QCoro::Task<void> APIClient::restoreItem(QString itemId, CancelToken cancel)
{
    const QString key = QStringLiteral("restore:") + itemId;
    const QString requestId = endpointServices().requestIds->requestID(key);
    APIRequest request = withRequestId(endpoints::request("POST", itemSubPath(itemId, QStringLiteral("restore")), cancel), requestId);
    QCoro::Task<void> sending = endpoints::sendIdempotent(*this, std::move(request), key, requestId, &APIError::isUnavailable);
    co_await std::move(sending);
}

} // namespace quillary
