#include "api/APIClient.h"

#include "EndpointRequests.h"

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
    SyncManifestPage page = SyncManifestPage::fromJson(endpoints::answerObject(body));
    co_return page;
}

QCoro::Task<SyncItemsResponse> APIClient::fetchSyncItems(QStringList ids, CancelToken cancel)
{
    // The caller chooses the batch size; the list goes out whole.
    APIRequest request = syncRequest(QStringLiteral("/api/library/sync/items"), {{QStringLiteral("ids"), ids.join(QLatin1Char(','))}}, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    SyncItemsResponse items = SyncItemsResponse::fromJson(endpoints::answerObject(body));
    co_return items;
}

} // namespace quillary
