#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "SourceState.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/JsonReader.h"
#include "store/LibraryStore.h"
#include "store/Statement.h"
#include "store/SyncRefusal.h"

#include <QJsonDocument>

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
        return std::nullopt;
    }
}

// The store reads its blocks only as a task; this synchronous reader runs the same query in
// a read of its own.
std::optional<QJsonArray> storedBlocksBlocking(LibraryStore *store, const QString &itemId)
{
    try {
        return store->readBlocking([itemId](Database &db) {
            Statement statement = db.prepare("SELECT json FROM transcript_blocks WHERE itemId = ?");
            statement.bindAll(itemId);
            if (!statement.step()) {
                return std::optional<QJsonArray>();
            }
            const QJsonDocument document = QJsonDocument::fromJson(statement.blob(0));
            return document.isArray() ? std::optional<QJsonArray>(document.array()) : std::nullopt;
        });
    } catch (...) {
        return std::nullopt;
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

QCoro::Task<SourceState> APIClient::fetchSourceState(QString itemId, CancelToken cancel)
{
    const QString docId = sourceDocId(itemId);
    LibraryStore *store = LibraryStore::shared();
    std::optional<QString> draftToken;
    if (store) {
        QCoro::Task<Draft> reading = endpoints::readDraft(store, docId);
        const Draft draft = co_await std::move(reading);
        if (draft) {
            draftToken = draft->revision;
        }
    }

    APIRequest request = endpoints::request("GET", sourcePath(itemId), cancel);
    // The cache is written by the pipeline but read here, after the refusal check.
    request.offlineFallback = false;
    const std::optional<QUrl> url = buildURL(request.path, request.query);
    QByteArray body;
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
        body = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        SourceState state = SourceState::fromJson(endpoints::answerObject(body));
        std::optional<QString> shown = state.transcript;
        if (store) {
            QCoro::Task<std::optional<QString>> reading = store->docBodyIfChanged(docId, draftToken);
            if (std::optional<QString> local = co_await std::move(reading)) {
                shown = std::move(local);
            }
            if (state.transcript) {
                QCoro::Task<bool> writing = writeSourceQuietly(store, itemId, *state.transcript, state.revision,
                                                               blocksJson(state.transcriptBlocks));
                co_await std::move(writing);
            }
        }
        state.transcript = shown;
        state.revision.reset();
        co_return state;
    }

    if (mapAPIRefusalCode(failure)) {
        std::rethrow_exception(failure);
    }
    std::optional<QByteArray> cached;
    if (url) {
        cached = ResponseCache::read(ResponseCache::keyForGet(url->toString(QUrl::FullyEncoded)));
    }
    if (cached) {
        SourceState state = SourceState::fromJson(endpoints::answerObject(*cached));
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
    if (!store) {
        throw TransportError(TransportError::Code::notConnectedToInternet);
    }
    QCoro::Task<Draft> draftReading = endpoints::readDraft(store, docId);
    const Draft draft = co_await std::move(draftReading);
    std::optional<QString> text;
    if (draft && draft->pending) {
        text = draft->body;
    } else {
        QCoro::Task<std::optional<QString>> bodyReading = sourceBodyOrNone(store, itemId);
        text = co_await std::move(bodyReading);
    }
    if (!text) {
        throw TransportError(TransportError::Code::notConnectedToInternet);
    }
    QCoro::Task<std::optional<QJsonArray>> blocksReading = store->transcriptBlocks(itemId);
    const std::optional<QJsonArray> blocks = co_await std::move(blocksReading);
    co_return transcriptOnly(*text, blocksFrom(blocks));
}

std::optional<SourceState> APIClient::localSourceState(const QString &itemId) const
{
    LibraryStore *store = LibraryStore::shared();
    if (!store) {
        return std::nullopt;
    }
    const QString docId = sourceDocId(itemId);
    try {
        const Draft draft = store->readBlocking([store, docId](Database &db) { return store->localDraft(db, docId); });
        if (draft && draft->pending) {
            return transcriptOnly(draft->body, std::nullopt);
        }
    } catch (...) {
        // A failed read is no draft.
    }
    std::optional<QString> body;
    try {
        body = store->readBlocking([store, itemId](Database &db) { return store->docBody(db, itemId); });
    } catch (...) {
        body.reset();
    }
    if (!body) {
        return std::nullopt;
    }
    return transcriptOnly(*body, blocksFrom(storedBlocksBlocking(store, itemId)));
}

QCoro::Task<void> APIClient::updateItemTranscript(QString itemId, QString transcript, CancelToken cancel)
{
    LibraryStore *store = LibraryStore::shared();
    qint64 before = -1;
    if (store) {
        QCoro::Task<qint64> reading = endpoints::readGeneration(store);
        before = co_await std::move(reading);
    }
    APIRequest request = endpoints::jsonRequest("PATCH", sourcePath(itemId),
                                                QJsonObject{{QStringLiteral("transcript"), transcript}}, cancel);
    QCoro::Task<QByteArray> sending = sendRequest(std::move(request));
    co_await std::move(sending);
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
