/*
 * Reads library pages, trash pages and single items from the service, and can also rebuild the
 * first library page from the response cache without a request. The fetches share one path: build
 * a request, await sendRequest, decode the bytes. The cached read depends on the page request,
 * because it finds its entry through the URL that request produces. A change to the query items of
 * one must be made in the other too.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "api/ResponseCache.h"
#include "platform/QuillaryError.h"

namespace quillary {

namespace {

// The order in which items are appended is part of the contract with cachedLibraryPage, which
// rebuilds the URL with sort first and folder after it.
APIRequest libraryPageRequest(const std::optional<QString> &cursor, const std::optional<QString> &query,
                              const std::optional<QString> &folderId, const QString &sort, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("GET", QStringLiteral("/api/library/items"), cancel);
    r.query.append({QStringLiteral("sort"), sort});
    // An empty cursor is still sent; an empty search is not.
    if (cursor) {
        r.query.append({QStringLiteral("cursor"), *cursor});
    }
    if (query && !query->isEmpty()) {
        r.query.append({QStringLiteral("q"), *query});
    }
    // Only presence is tested, so an empty folder id is sent as an empty value, unlike an empty
    // search.
    if (folderId) {
        r.query.append({QStringLiteral("folder"), *folderId});
    }
    return r;
}

// The trash is the same endpoint as the library, told apart by trash=1. No sort is sent.
APIRequest trashPageRequest(const std::optional<QString> &cursor, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("GET", QStringLiteral("/api/library/items"), cancel);
    r.query.append({QStringLiteral("trash"), QStringLiteral("1")});
    if (cursor) {
        r.query.append({QStringLiteral("cursor"), *cursor});
    }
    return r;
}

} // namespace

// The parameters are taken by value because the coroutine outlives the caller's expression;
// references to temporaries would dangle after the first suspension.
QCoro::Task<LibraryPage> APIClient::fetchLibraryPage(std::optional<QString> cursor, std::optional<QString> query,
                                                     std::optional<QString> folderId, QString sort, CancelToken cancel)
{
    APIRequest request = libraryPageRequest(cursor, query, folderId, sort, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    LibraryPage page = LibraryPage::fromJsonBytes(body);
    co_return page;
}

QCoro::Task<LibraryPage> APIClient::fetchTrashPage(std::optional<QString> cursor, CancelToken cancel)
{
    APIRequest request = trashPageRequest(cursor, cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    LibraryPage page = LibraryPage::fromJsonBytes(body);
    co_return page;
}

QCoro::Task<LibraryItem> APIClient::fetchItem(QString id, CancelToken cancel)
{
    APIRequest request = endpoints::request("GET", path({QStringLiteral("api"), QStringLiteral("items"), id}), cancel);
    const QByteArray body = co_await sendRequest(std::move(request));
    LibraryItem item = LibraryItem::fromJson(endpoints::answerObject(body));
    co_return item;
}

// Answers synchronously and treats a URL that cannot be built, a missing entry and an unreadable
// entry alike: all give nullopt, so the caller cannot tell them apart.
std::optional<LibraryPage> APIClient::cachedLibraryPage(const std::optional<QString> &folderId, const QString &sort) const
{
    // Exactly the query of a first page without a search, so the key is the one the pipeline
    // stored that page under.
    QueryItems query{{QStringLiteral("sort"), sort}};
    // With folder "f1" the query is sort and then folder=f1, as in a first page fetched without
    // cursor or search. Adding a cursor here, even an empty one, would change the URL and so the
    // text the key is made from.
    if (folderId) {
        query.append({QStringLiteral("folder"), *folderId});
    }
    const auto url = buildURL(QStringLiteral("/api/library/items"), query);
    if (!url) {
        return std::nullopt;
    }
    const auto cached = ResponseCache::read(ResponseCache::keyForGet(url->toString(QUrl::FullyEncoded)));
    if (!cached) {
        return std::nullopt;
    }
    // Only QuillaryError counts as an unreadable page; other exceptions pass through to the
    // caller.
    try {
        return LibraryPage::fromJsonBytes(*cached);
    } catch (const QuillaryError &) {
        // A cached page this version cannot read is as good as none: the next fetch replaces it.
        return std::nullopt;
    }
}

} // namespace quillary
