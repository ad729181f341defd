#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/JsonReader.h"
#include "platform/OffMainThread.h"
#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"

#include <QPointer>
#include <QSet>

namespace quillary {

namespace {

using Drafts = QHash<QString, QString>;

APIRequest outputsRequest(const QString &itemId, bool all, const CancelToken &cancel)
{
    APIRequest r = endpoints::request("GET", APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("outputs")}), cancel);
    if (all) {
        r.query.append({QStringLiteral("all"), QStringLiteral("1")});
    }
    // The cache is read here with this operation's own rules, never by the pipeline.
    r.offlineFallback = false;
    return r;
}

// The last answer of exactly this URL; the transport error that brought us here is dropped.
QByteArray cachedAnswer(const std::optional<QUrl> &url)
{
    std::optional<QByteArray> cached;
    if (url) {
        cached = ResponseCache::read(ResponseCache::keyForGet(url->toString(QUrl::FullyEncoded)));
    }
    if (!cached) {
        throw TransportError(TransportError::Code::notConnectedToInternet);
    }
    return *cached;
}

QList<ItemNote> outputsFromAnswer(const QByteArray &body)
{
    const JsonReader reader(endpoints::answerObject(body));
    return ItemNote::listFromJson(reader.requireArray(QStringLiteral("outputs")));
}

// The answer decoded on the pool: with all documents asked, it can carry megabytes of text. The
// call goes on only while its client lives and its caller still waits.
QCoro::Task<QList<ItemNote>> decodeOutputs(QPointer<const QObject> client, QByteArray body, CancelToken cancel)
{
    QCoro::Task<QList<ItemNote>> decoding = offMainThread([body] { return outputsFromAnswer(body); });
    QCoro::Task<QList<ItemNote>> living = endpoints::whileClientLives(client, std::move(decoding));
    QList<ItemNote> outputs = co_await std::move(living);
    cancel.throwIfCancelled();
    co_return outputs;
}

// The last answer of the URL, read and decoded on the pool; throws as cachedAnswer does.
QCoro::Task<QList<ItemNote>> decodeCachedOutputs(QPointer<const QObject> client, std::optional<QUrl> url, CancelToken cancel)
{
    QCoro::Task<QList<ItemNote>> decoding = offMainThread([url] { return outputsFromAnswer(cachedAnswer(url)); });
    QCoro::Task<QList<ItemNote>> living = endpoints::whileClientLives(client, std::move(decoding));
    QList<ItemNote> outputs = co_await std::move(living);
    cancel.throwIfCancelled();
    co_return outputs;
}

QCoro::Task<Drafts> readDraftRevisions(LibraryStore *store)
{
    return store->read([store](Database &db) { return store->draftRevisions(db); });
}

// A failed read is an empty snapshot.
QCoro::Task<Drafts> draftSnapshot(LibraryStore *store)
{
    Drafts drafts;
    try {
        QCoro::Task<Drafts> reading = readDraftRevisions(store);
        drafts = co_await std::move(reading);
    } catch (...) {
        drafts.clear();
        endpoints::reportStoreFailure("read draft revisions", std::current_exception());
    }
    co_return drafts;
}

} // namespace

QCoro::Task<QList<ItemNote>> APIClient::fetchItemOutputs(QString itemId, bool all, CancelToken cancel)
{
    LibraryStore *store = endpointServices().store;
    // Taken before sending, so a draft whose revision moves during the request shows.
    Drafts snapshot;
    if (store) {
        QCoro::Task<Drafts> snapshotting = endpoints::whileClientLives(this, draftSnapshot(store));
        snapshot = co_await std::move(snapshotting);
    }

    APIRequest request = outputsRequest(itemId, all, cancel);
    const std::optional<QUrl> url = buildURL(request.path, request.query);
    QByteArray body;
    std::exception_ptr failure;
    try {
        body = co_await sendRequest(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    const bool fromNetwork = !failure;
    if (failure && !endpoints::isTransportError(failure)) {
        std::rethrow_exception(failure);
    }
    QCoro::Task<QList<ItemNote>> decoding =
        fromNetwork ? decodeOutputs(this, std::move(body), cancel) : decodeCachedOutputs(this, url, cancel);
    QList<ItemNote> outputs = co_await std::move(decoding);
    if (!store) {
        co_return outputs;
    }

    QSet<QString> listed;
    for (ItemNote &note : outputs) {
        listed.insert(note.id);
        QCoro::Task<std::optional<LibraryStore::LocalDraft>> reading = endpoints::readDraft(store, note.id);
        const std::optional<LibraryStore::LocalDraft> draft = co_await std::move(reading);
        if (!draft) {
            continue;
        }
        // Online, a draft that changed during the request is newer than this answer even when
        // it was confirmed meanwhile; the cached answer is older than any draft.
        const bool changedDuringRequest = !snapshot.contains(note.id) || snapshot.value(note.id) != draft->revision;
        if (draft->pending || (fromNetwork && changedDuringRequest)) {
            note.contentMd = draft->body;
        }
    }

    QCoro::Task<QList<ItemNote>> localReading = store->cachedOutputs(itemId);
    const QList<ItemNote> local = co_await std::move(localReading);
    for (const ItemNote &note : local) {
        if (listed.contains(note.id)) {
            continue;
        }
        if (!all && note.kind != QStringLiteral("note")) {
            continue;
        }
        QCoro::Task<std::optional<LibraryStore::LocalDraft>> reading = endpoints::readDraft(store, note.id);
        const std::optional<LibraryStore::LocalDraft> draft = co_await std::move(reading);
        if (draft && draft->pending) {
            outputs.append(note);
        }
    }

    if (fromNetwork && all) {
        QCoro::Task<std::optional<bool>> writing = endpoints::writeFlag(
            store, [store, itemId, outputs](Database &db) { return store->replaceItemDocs(db, itemId, outputs); });
        co_await std::move(writing);
    }
    co_return outputs;
}

} // namespace quillary
