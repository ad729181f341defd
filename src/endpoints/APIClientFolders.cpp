#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "api/APIError.h"
#include "platform/JsonReader.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"

#include <QJsonArray>

namespace quillary {

namespace {

QString folderPath(const QString &folderId)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("folders"), folderId});
}

QString itemFoldersPath(const QString &itemId)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("folders")});
}

APIRequest createFolderRequest(const QString &name, const std::optional<QString> &parentId, const CancelToken &cancel)
{
    QJsonObject body{{QStringLiteral("name"), name}};
    if (parentId) {
        body.insert(QStringLiteral("parent_id"), *parentId);
    }
    return endpoints::jsonRequest("POST", QStringLiteral("/api/folders"), body, cancel);
}

APIRequest deleteFolderRequest(const QString &folderId, const QString &requestId, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("DELETE", folderPath(folderId), cancel);
    r.headers.append({QByteArrayLiteral("Idempotency-Key"), requestId.toUtf8()});
    return r;
}

QStringList folderIdsFromAnswer(const QByteArray &body)
{
    const JsonReader reader(endpoints::answerObject(body));
    QStringList ids;
    for (const QJsonValue &value : reader.requireArray(QStringLiteral("folderIds"))) {
        if (!value.isString()) {
            JsonReader::fail(QStringLiteral("folderIds"), "holds a value that is not a string");
        }
        ids.append(value.toString());
    }
    return ids;
}

APIRequest addToFolderRequest(const QString &itemId, const QString &folderId, const CancelToken &cancel)
{
    return endpoints::jsonRequest("POST", itemFoldersPath(itemId), QJsonObject{{QStringLiteral("folder_ids"), QJsonArray{folderId}}}, cancel);
}

// The key is the item's, so a newer move of the same item replaces an older queued one.
endpoints::QueuedWrite folderMove(const QString &itemId, const QString &folderId)
{
    return {OpQueue::Kind::moveFolder, OpQueue::folderKey(itemId), {{QStringLiteral("itemId"), itemId}, {QStringLiteral("folderId"), folderId}}};
}

bool settlesFolderDeletion(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.kind() == APIError::Kind::recoveryScopeChanged || e.isUnavailable();
    } catch (...) {
        // Transport failures and other errors leave the deletion open for a retry.
        return false;
    }
}

// A changed scope or a folder that is gone settles the deletion: the next attempt the user
// confirms is a new one and gets a new key. Anything else keeps the key for a retry.
} // namespace

QCoro::Task<FoldersResponse> APIClient::fetchFolders(CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", QStringLiteral("/api/folders"), cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    FoldersResponse folders = FoldersResponse::fromJson(endpoints::answerObject(body));
    co_return folders;
}

QCoro::Task<QStringList> APIClient::fetchItemFolders(QString itemId, CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", itemFoldersPath(itemId), cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    QStringList ids = folderIdsFromAnswer(body);
    co_return ids;
}

QCoro::Task<void> APIClient::createFolder(QString name, std::optional<QString> parentId, CancelToken cancel)
{
    APIRequest request = createFolderRequest(name, parentId, cancel);
    co_await sendRequest(std::move(request));
}

QCoro::Task<void> APIClient::renameFolder(QString folderId, QString name, CancelToken cancel)
{
    APIRequest request = endpoints::jsonRequest("PATCH", folderPath(folderId), QJsonObject{{QStringLiteral("name"), name}}, cancel);
    co_await sendRequest(std::move(request));
}

QCoro::Task<void> APIClient::deleteFolder(QString folderId, CancelToken cancel)
{
    const QString key = QStringLiteral("folder:") + folderId;
    // No id, no request: a deletion may already have been sent under the lost one.
    const QString requestId = endpointServices().requestIds->requestID(key);
    APIRequest request = deleteFolderRequest(folderId, requestId, cancel);
    QCoro::Task<void> sending = endpoints::sendIdempotent(*this, std::move(request), key, requestId, &settlesFolderDeletion);
    co_await std::move(sending);
}

QCoro::Task<void> APIClient::addItemToFolders(QString itemId, QString folderId, bool fromQueue, CancelToken cancel)
{
    // A note made here and filed at once: the move goes after its creation, which the service
    // needs first.
    QCoro::Task<void> waiting = endpoints::afterNoteCreation(endpointServices(), itemId);
    co_await std::move(waiting);
    if (OpQueue *queue = endpointServices().queue; !fromQueue && queue && queue->hasPendingCreateNote(itemId)) {
        // Its creation failed and waits in the queue: the move follows it from there.
        endpoints::QueuedWrite write = folderMove(itemId, folderId);
        queue->enqueue(write.kind, std::move(write.key), std::move(write.payload));
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> sending =
        endpoints::sendOrQueue(*this, addToFolderRequest(itemId, folderId, cancel), folderMove(itemId, folderId), fromQueue);
    co_await std::move(sending);
}

QCoro::Task<void> APIClient::removeItemFromFolder(QString itemId, QString folderId, CancelToken cancel)
{
    QCoro::Task<void> waiting = endpoints::afterNoteCreation(endpointServices(), itemId);
    co_await std::move(waiting);
    APIRequest request = endpoints::request(
        "DELETE", path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("folders"), folderId}), cancel);
    co_await sendRequest(std::move(request));
}

} // namespace quillary
