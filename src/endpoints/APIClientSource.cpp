#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "SourceHead.h"
#include "SourceState.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/JsonReader.h"
#include "platform/JsonStringHead.h"
#include "platform/OffMainThread.h"
#include "platform/ProcessMemory.h"
#include "platform/QuillaryError.h"
#include "store/LibraryStore.h"
#include "store/SyncRefusal.h"

#include <QJsonDocument>
#include <QPointer>


namespace quillary {

namespace {

using Draft = std::optional<LibraryStore::LocalDraft>;

QString sourceDocId(const QString &itemId)
{
    return itemId + QStringLiteral(":source");
}

QString sourcePath(const QString &itemId)
{
    return APIClient::path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("source")});
}

QCoro::Task<std::optional<QString>> readSourceBody(LibraryStore *store, const QString &itemId)
{
    return store->read([store, itemId](Database &db) { return store->docBody(db, itemId); });
}

QCoro::Task<bool> writeSourceQuietly(LibraryStore *store, const QString &itemId, const QString &text,
                                     std::optional<qint64> revision, const std::optional<QJsonArray> &blocks)
{
    return endpoints::writeQuietly(store, [store, itemId, text, revision, blocks](Database &db) {
        store->saveSourceAndTranscript(db, itemId, text, revision, blocks);
    });
}

QCoro::Task<std::optional<QString>> sourceBodyOrNone(LibraryStore *store, QString itemId)
{
    std::optional<QString> body;
    try {
        QCoro::Task<std::optional<QString>> reading = readSourceBody(store, itemId);
        body = co_await std::move(reading);
    } catch (...) {
        body.reset();
        endpoints::reportStoreFailure("read source", std::current_exception());
    }
    co_return body;
}

std::optional<QJsonArray> blocksJson(const std::optional<QList<TranscriptBlock>> &blocks)
{
    if (!blocks) {
        return std::nullopt;
    }
    QJsonArray array;
    for (const TranscriptBlock &block : *blocks) {
        array.append(block.toJson());
    }
    return array;
}

std::optional<QList<TranscriptBlock>> blocksFrom(const std::optional<QJsonArray> &array)
{
    if (!array) {
        return std::nullopt;
    }
    try {
        return TranscriptBlock::listFromJson(*array);
    } catch (const DecodeError &) {
        // Blocks stored by an older or newer version: the text stands without them.
        return std::nullopt;
    }
}

// An answer decoded, with its blocks in the form the store keeps them.
struct DecodedSource {
    SourceState state;
    std::optional<QJsonArray> blocks;
};

// A long transcript is taken out of its answer whole and the rest read without it: unescaped once
// into the string kept, not copied in and out of the parser's values. A rest the parser refuses
// is read again whole, so the failure is the one the whole answer gives.
SourceState decodeSourceBody(const QByteArray &body)
{
    if (body.size() > kSourceHeadFromBytes) {
        if (std::optional<JsonTakenString> taken = takeJsonStringField(body, QStringLiteral("transcript"))) {
            std::optional<SourceState> state;
            try {
                state = SourceState::fromJson(endpoints::answerObject(taken->rest));
            } catch (const DecodeError &) {
                state.reset();
            }
            if (state) {
                state->transcript = std::move(taken->value);
                return std::move(*state);
            }
        }
    }
    return SourceState::fromJson(endpoints::answerObject(body));
}

// Decoding a long transcript's answer (megabytes of text and thousands of blocks) would hold the
// main thread; it runs on the long text thread (the text is freed when its page closes, into the
// heap of the thread that decoded it), and the call goes on only while its client lives and its
// caller still waits.
QCoro::Task<DecodedSource> decodeSourceAnswer(QPointer<const QObject> client, QByteArray body, CancelToken cancel)
{
    QCoro::Task<DecodedSource> decoding = offMainThread(
        [body] {
            SourceState state = decodeSourceBody(body);
            std::optional<QJsonArray> blocks = blocksJson(state.transcriptBlocks);
            return DecodedSource{std::move(state), std::move(blocks)};
        },
        longTextThread());
    QCoro::Task<DecodedSource> living = endpoints::whileClientLives(client, std::move(decoding));
    DecodedSource decoded = co_await std::move(living);
    cancel.throwIfCancelled();
    co_return decoded;
}

// The cached answer of the URL read and decoded off the main thread; none without an entry.
QCoro::Task<std::optional<SourceState>> decodeCachedSource(QPointer<const QObject> client, QString key, CancelToken cancel)
{
    QCoro::Task<std::optional<SourceState>> decoding = offMainThread(
        [key]() -> std::optional<SourceState> {
            const std::optional<QByteArray> cached = ResponseCache::read(key);
            if (!cached) {
                return std::nullopt;
            }
            return decodeSourceBody(*cached);
        },
        longTextThread());
    QCoro::Task<std::optional<SourceState>> living = endpoints::whileClientLives(client, std::move(decoding));
    std::optional<SourceState> state = co_await std::move(living);
    cancel.throwIfCancelled();
    co_return state;
}

// After a saved correction the last answer kept for offline reading still holds the replaced
// text; answering it when the next read fails would bring that text back as if current. The
// entry takes the saved text (without the blocks of the old text, as the store does); an entry
// that cannot be read is removed.
void correctCachedSource(const std::optional<QUrl> &url, const QString &transcript)
{
    if (!url) {
        return;
    }
    const QString key = ResponseCache::keyForGet(url->toString(QUrl::FullyEncoded));
    const std::optional<QByteArray> cached = ResponseCache::read(key);
    if (!cached) {
        return;
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(*cached, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        QJsonObject object = document.object();
        object.insert(QStringLiteral("transcript"), transcript);
        for (const char *stale : {"transcriptBlocks", "transcript_blocks", "revision"}) {
            object.remove(QLatin1String(stale));
        }
        ResponseCache::writeLater(key, QJsonDocument(object).toJson(QJsonDocument::Compact));
        return;
    }
    ResponseCache::remove(key);
}

bool sourceReadCancelled(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false; // any other failure is the caller's to judge
    }
}

SourceState transcriptOnly(QString transcript, std::optional<QList<TranscriptBlock>> blocks)
{
    SourceState state;
    state.transcript = std::move(transcript);
    state.transcriptBlocks = std::move(blocks);
    return state;
}

} // namespace

namespace {

// The start of the answer's transcript when it is long and plain text; read on the pool, none
// for anything the full decode might read otherwise.
QCoro::Task<std::optional<QString>> readSourceHead(QPointer<const QObject> client, QByteArray body)
{
    QCoro::Task<std::optional<QString>> reading = offMainThread([body] {
        return jsonStringFieldHead(body, QStringLiteral("transcript"), kSourceHeadChars,
                                   {QStringLiteral("transcriptBlocks")});
    });
    QCoro::Task<std::optional<QString>> living = endpoints::whileClientLives(client, std::move(reading));
    std::optional<QString> head = co_await std::move(living);
    co_return head;
}

QCoro::Task<SourceState> fetchSource(APIClient *client, QString itemId, SourceHeadHandler onHead, CancelToken cancel)
{
    const QString docId = sourceDocId(itemId);
    LibraryStore *store = client->endpointServices().store;
    std::optional<QString> draftToken;
    if (store) {
        QCoro::Task<Draft> reading = endpoints::whileClientLives(client, endpoints::readDraft(store, docId));
        const Draft draft = co_await std::move(reading);
        if (draft) {
            draftToken = draft->revision;
        }
    }

    APIRequest request = endpoints::request("GET", sourcePath(itemId), cancel);
    // The cache is written by the pipeline but read here, after the refusal check.
    request.offlineFallback = false;
    const std::optional<QUrl> url = client->buildURL(request.path, request.query);
    QByteArray body;
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = client->sendRequest(std::move(request));
        body = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        const bool offersHead = onHead && body.size() > kSourceHeadFromBytes;
        // The decode starts at once; the head, read beside it, is offered while it runs.
        QCoro::Task<DecodedSource> decoding = decodeSourceAnswer(client, body, cancel);
        std::optional<QCoro::Task<std::optional<QString>>> heading;
        if (offersHead) {
            heading.emplace(readSourceHead(client, body));
        }
        body = QByteArray();
        // A local edit made before or during the request is newer than this answer.
        std::optional<QString> local;
        if (store) {
            QCoro::Task<std::optional<QString>> reading =
                endpoints::whileClientLives(client, store->docBodyIfChanged(docId, draftToken));
            local = co_await std::move(reading);
        }
        if (heading) {
            const std::optional<QString> head = co_await std::move(*heading);
            if (head && !local && !cancel.isCancelled()) {
                onHead(*head);
            }
        }
        DecodedSource decoded = co_await std::move(decoding);
        SourceState state = std::move(decoded.state);
        std::optional<QString> shown = local ? local : state.transcript;
        if (store && state.transcript) {
            // Queued on the store's worker, not awaited: a long transcript's write would
            // hold the page back, and every later store call runs after it anyway.
            QCoro::Task<bool> writing = writeSourceQuietly(store, itemId, *state.transcript, state.revision,
                                                           decoded.blocks);
        }
        state.transcript = shown;
        state.revision.reset();
        co_return state;
    }

    // A read given up by its caller or ended by the client's shutdown stops here: the copies kept
    // for offline reading answer only reads that failed.
    if (mapAPIRefusalCode(failure) || sourceReadCancelled(failure)) {
        std::rethrow_exception(failure);
    }
    std::optional<SourceState> cached;
    if (url) {
        QCoro::Task<std::optional<SourceState>> reading =
            decodeCachedSource(client, ResponseCache::keyForGet(url->toString(QUrl::FullyEncoded)), cancel);
        cached = co_await std::move(reading);
    }
    if (cached) {
        SourceState state = std::move(*cached);
        if (store) {
            QCoro::Task<Draft> reading = endpoints::readDraft(store, docId);
            const Draft draft = co_await std::move(reading);
            if (draft && draft->pending) {
                state.transcript = draft->body;
            }
        }
        state.revision.reset();
        co_return state;
    }
    QCoro::Task<std::optional<SourceState>> reading = client->localSourceState(itemId);
    std::optional<SourceState> local = co_await std::move(reading);
    if (!local) {
        throw TransportError(TransportError::Code::notConnectedToInternet);
    }
    co_return std::move(*local);
}

} // namespace

QCoro::Task<SourceState> APIClient::fetchSourceState(QString itemId, CancelToken cancel)
{
    return fetchSource(this, std::move(itemId), {}, std::move(cancel));
}

QCoro::Task<SourceState> fetchSourceStateWithHead(APIClient *client, QString itemId, SourceHeadHandler onHead,
                                                  CancelToken cancel)
{
    return fetchSource(client, std::move(itemId), std::move(onHead), std::move(cancel));
}

QCoro::Task<std::optional<SourceState>> APIClient::localSourceState(QString itemId) const
{
    LibraryStore *store = endpointServices().store;
    if (!store) {
        co_return std::nullopt;
    }
    QCoro::Task<Draft> draftReading = endpoints::readDraft(store, sourceDocId(itemId));
    const Draft draft = co_await std::move(draftReading);
    std::optional<QString> text;
    if (draft && draft->pending) {
        text = draft->body;
    } else {
        QCoro::Task<std::optional<QString>> bodyReading = sourceBodyOrNone(store, itemId);
        text = co_await std::move(bodyReading);
    }
    if (!text) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QJsonArray>> blocksReading = store->transcriptBlocks(itemId);
    const std::optional<QJsonArray> blocks = co_await std::move(blocksReading);
    co_return transcriptOnly(*text, blocksFrom(blocks));
}

QCoro::Task<void> APIClient::updateItemTranscript(QString itemId, QString transcript, CancelToken cancel)
{
    LibraryStore *store = endpointServices().store;
    qint64 before = -1;
    if (store) {
        QCoro::Task<qint64> reading = endpoints::whileClientLives(this, endpoints::readGeneration(store));
        before = co_await std::move(reading);
    }
    APIRequest request = endpoints::jsonRequest("PATCH", sourcePath(itemId),
                                                QJsonObject{{QStringLiteral("transcript"), transcript}}, cancel);
    const std::optional<QUrl> sourceUrl = buildURL(request.path);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    co_await std::move(sending);
    correctCachedSource(sourceUrl, transcript);
    if (!store) {
        co_return;
    }
    QCoro::Task<qint64> reading = endpoints::readGeneration(store);
    const qint64 after = co_await std::move(reading);
    // A wipe during the request (sign-out, another account) leaves the new store alone.
    if (before != after) {
        co_return;
    }
    QCoro::Task<bool> writing = writeSourceQuietly(store, itemId, transcript, std::nullopt, std::nullopt);
    co_await std::move(writing);
}

} // namespace quillary
