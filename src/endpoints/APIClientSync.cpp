#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "platform/OffMainThread.h"

namespace quillary {

namespace {

APIRequest syncRequest(const QString &path, QueryItems query, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("GET", path, cancel);
    r.query = std::move(query);
    r.offlineFallback = false;
    r.cacheWrite = false;
    return r;
}

} // namespace

QCoro::Task<SyncManifestPage> APIClient::fetchSyncManifestPage(std::optional<QString> after, CancelToken cancel)
{
    QueryItems query{{QStringLiteral("limit"), QStringLiteral("1000")}};
    if (after) {
        query.append({QStringLiteral("after"), *after});
    }
    APIRequest request = syncRequest(QStringLiteral("/api/library/sync/manifest"), query, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    // A page of a thousand entries decodes on the pool, as every answer of a sync does: the
    // main thread goes on with what the user does meanwhile.
    QCoro::Task<SyncManifestPage> decoding = offMainThread([body] { return SyncManifestPage::fromJson(endpoints::answerObject(body)); });
    SyncManifestPage page = co_await std::move(decoding);
    co_return page;
}

QCoro::Task<SyncItemsResponse> APIClient::fetchSyncItems(QStringList ids, CancelToken cancel)
{
    // The caller chooses the batch size; the list goes out whole.
    APIRequest request = syncRequest(QStringLiteral("/api/library/sync/items"), {{QStringLiteral("ids"), ids.join(QLatin1Char(','))}}, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    QCoro::Task<SyncItemsResponse> decoding = offMainThread([body] { return SyncItemsResponse::fromJson(endpoints::answerObject(body)); });
    SyncItemsResponse items = co_await std::move(decoding);
    co_return items;
}

QCoro::Task<std::unique_ptr<AnswerPieces>> APIClient::openSyncItems(QStringList ids, CancelToken cancel)
{
    APIRequest request = syncRequest(QStringLiteral("/api/library/sync/items"), {{QStringLiteral("ids"), ids.join(QLatin1Char(','))}}, cancel);
    QCoro::Task<std::unique_ptr<AnswerPieces>> opening = openRequest(std::move(request));
    std::unique_ptr<AnswerPieces> pieces = co_await std::move(opening);
    co_return pieces;
}

} // namespace quillary
