/*
 * Creates notes on the service, under an item or on their own, and keeps the local store in step.
 * createItemNote() stores the text and queues the creation before it sends; afterwards it
 * completes the queue entry, leaves it for another try or blocks it. Both methods read the store's
 * generation before the request and compare it afterwards, so an answer that arrives after a wipe
 * is not written to the new store. createNote() queues nothing, and its failures go straight to
 * the caller.
 */
#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "platform/Diagnostics.h"
#include "platform/JsonReader.h"
#include "store/OpQueue.h"
#include "store/SyncRefusal.h"

namespace quillary {

namespace {

QString decodeString(const QByteArray &body, const QString &key)
{
    const JsonReader reader(endpoints::answerObject(body));
    return reader.requireString(key);
}

QCoro::Task<void> storeNoteDoc(LibraryStore *store, QString itemId, QString markdown, QString clientId)
{
    try {
        QCoro::Task<void> saving = store->saveNoteDoc(itemId, markdown, clientId);
        co_await std::move(saving);
    } catch (...) {
        // The request still carries the text, and the queued creation holds it.
        endpoints::reportStoreFailure("store new document", std::current_exception());
    }
}

// The first revision the next save builds on, unless the service's revision arrived first.
QCoro::Task<void> setFirstRevision(LibraryStore *store, QString docId, QString base)
{
    QCoro::Task<bool> writing = endpoints::writeQuietly(store, [store, docId, base](Database &db) {
        store->setDocRevision(db, true, 0, base, docId);
    });
    co_await std::move(writing);
}

} // namespace

// Answers the service's outputId, or the client's own id when the request failed without being
// refused and the creation is left to the queue. With fromQueue set, the draft and the queue are
// left alone and a failed request is rethrown for the caller to deal with.
QCoro::Task<QString> APIClient::createItemNote(QString itemId, QString markdown, std::optional<QString> clientId,
                                               bool fromQueue, CancelToken cancel)
{
    // One id names the draft, the queue entry and the note in the request, so a repeated send
    // carries the same id as the first.
    const QString id = clientId ? *clientId : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString key = OpQueue::createItemNoteKey(id);
    const OpQueue::Payload payload{{QStringLiteral("itemId"), itemId}, {QStringLiteral("markdown"), markdown}, {QStringLiteral("clientId"), id}};
    LibraryStore *store = endpointServices().store;
    if (!fromQueue) {
        if (store) {
            QCoro::Task<std::optional<QString>> drafting = endpoints::whileClientLives(this, endpoints::saveDraft(store, id, markdown));
            co_await std::move(drafting);
            QCoro::Task<void> saving = endpoints::whileClientLives(this, storeNoteDoc(store, itemId, markdown, id));
            co_await std::move(saving);
        }
        // Queued before it is sent, so a crash during the request still leaves it to send.
        endpointServices().queue->enqueue(OpQueue::Kind::createItemNote, key, payload);
    }
    // The draft's revision as it stands before the send. markDraftSent() is given this one later,
    // not whatever the draft has become by then.
    std::optional<QString> token;
    if (store) {
        QCoro::Task<std::optional<LibraryStore::LocalDraft>> reading = endpoints::whileClientLives(this, endpoints::readDraft(store, id));
        const std::optional<LibraryStore::LocalDraft> draft = co_await std::move(reading);
        if (draft) {
            token = draft->revision;
        }
    }
    QCoro::Task<qint64> starting = endpoints::whileClientLives(this, endpoints::readGeneration(store));
    const qint64 generation = co_await std::move(starting);
    OpQueue &queue = *endpointServices().queue;
    const quint64 epoch = queue.sessionEpoch();

    APIRequest request = endpoints::jsonRequest(
        "POST", path({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("outputs")}),
        QJsonObject{{QStringLiteral("markdown"), markdown}, {QStringLiteral("id"), id}}, cancel);
    QString outputId;
    // The error is kept and handled further down, because co_await is not allowed inside a catch
    // block and the handling awaits. Reading the answer is inside the try too, so an exception
    // from it counts like a failed send.
    std::exception_ptr failure;
    try {
        const QByteArray body = co_await sendRequest(std::move(request));
        outputId = decodeString(body, QStringLiteral("outputId"));
    } catch (...) {
        failure = std::current_exception();
    }

    QCoro::Task<bool> checking = endpoints::sameGeneration(store, generation);
    const bool sameStore = co_await std::move(checking);
    // A wipe or a new session during the request: what it wrote belongs to the account that is gone.
    const bool unchanged = sameStore && queue.sessionEpoch() == epoch;
    if (failure) {
        if (fromQueue) {
            std::rethrow_exception(failure);
        }
        const std::optional<SyncRefusal> refusal = mapAPIRefusalCode(failure);
        // A failure that maps to no refusal is taken as temporary: text and creation are stored
        // again, and the caller goes on with the client's id.
        if (!refusal) {
            if (unchanged) {
                queue.enqueue(OpQueue::Kind::createItemNote, key, payload);
                if (store) {
                    QCoro::Task<void> saving = storeNoteDoc(store, itemId, markdown, id);
                    co_await std::move(saving);
                }
            }
            co_return id;
        }
        // After a change of session the refusal is neither blocked nor reported, but the caller
        // still gets the exception.
        if (unchanged) {
            queue.block(key, *refusal);
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kChildCreateRefused), {}, failure);
        }
        std::rethrow_exception(failure);
    }
    // The service did create the note, so its id is returned, while the revision, the draft and
    // the queue entry stay untouched.
    if (!unchanged) {
        co_return outputId;
    }
    if (store) {
        QCoro::Task<void> revising = setFirstRevision(store, outputId, markdown);
        co_await std::move(revising);
    }
    if (!fromQueue) {
        if (store && token) {
            const QString sent = *token;
            QCoro::Task<bool> marking = endpoints::writeQuietly(store, [store, id, sent](Database &db) { store->markDraftSent(db, id, sent); });
            co_await std::move(marking);
        }
        // Done last: if the app stops before this, the entry is still queued and is sent again
        // under the same id.
        queue.complete(key, payload);
    }
    co_return outputId;
}

QCoro::Task<QString> APIClient::createNote(std::optional<QString> folderId, std::optional<QString> id, CancelToken cancel)
{
    QJsonObject body;
    // An absent folder or id is left out of the body, not sent as null.
    if (folderId) {
        body.insert(QStringLiteral("folder_id"), *folderId);
    }
    if (id) {
        body.insert(QStringLiteral("id"), *id);
    }
    LibraryStore *store = endpointServices().store;
    QCoro::Task<qint64> starting = endpoints::whileClientLives(this, endpoints::readGeneration(store));
    const qint64 generation = co_await std::move(starting);
    APIRequest request = endpoints::jsonRequest("POST", QStringLiteral("/api/notes"), body, cancel);
    const QByteArray answer = co_await sendRequest(std::move(request));
    const QString userItemId = decodeString(answer, QStringLiteral("userItemId"));
    if (store) {
        QCoro::Task<bool> checking = endpoints::sameGeneration(store, generation);
        const bool unchanged = co_await std::move(checking);
        if (unchanged) {
            // The text lives under the item's id plus ":source", so item 42 has the document
            // 42:source. The request carried no text, so the first base is empty.
            QCoro::Task<void> revising = setFirstRevision(store, userItemId + QStringLiteral(":source"), QString());
            co_await std::move(revising);
        }
    }
    co_return userItemId;
}

} // namespace quillary
