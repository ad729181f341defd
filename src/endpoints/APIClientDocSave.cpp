#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "NoteWriteOrder.h"
#include "api/APIError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"
#include "store/SyncRefusal.h"
#include "store/WriterID.h"

namespace quillary {

namespace {

// Longer bases are left out of the body; the revision alone still names them.
constexpr qsizetype kMaxBaseCharacters = 100000;

// One save: the document it writes and how its failures are queued and reported.
struct SaveTarget {
    QString docId;
    QString itemId;
    QString kind;
    OpQueue::Kind opKind = OpQueue::Kind::editOutput;
    QString queueKey;
    // Without "finalize", which depends on the outcome.
    OpQueue::Payload payload;
    bool finalize = false;
    QString event;
    QVariantMap extras;

    OpQueue::Payload payloadWith(bool finalizeFlag) const
    {
        OpQueue::Payload p = payload;
        p.insert(QStringLiteral("finalize"), finalizeFlag ? QStringLiteral("1") : QStringLiteral("0"));
        return p;
    }
};

std::optional<RevisionConflict> conflictOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Kind::revisionConflict && e.conflict()) {
            return *e.conflict();
        }
        return std::nullopt;
    } catch (...) {
        // Not a conflict: the caller goes on with the other outcomes.
        return std::nullopt;
    }
}

void postReplaced(APIClient *client, const QString &docId, const QString &markdown, const char *notice)
{
    client->bus().post(QString::fromLatin1(Notifications::kDocumentReplacedByServer),
                       QVariantMap{{QStringLiteral("docId"), docId},
                                   {QStringLiteral("markdown"), markdown},
                                   {QStringLiteral("notice"), QString::fromLatin1(notice)}});
}

// Writes the service's text over the document unless the user typed again meanwhile, and
// tells open editors after the store holds it.
QCoro::Task<bool> replaceWithServerText(APIClient *client, LibraryStore *store, SaveTarget target,
                                        std::optional<QString> token, QString markdown, qint64 revision, const char *notice)
{
    QCoro::Task<std::optional<bool>> writing = endpoints::writeFlag(store, [store, target, token, markdown, revision](Database &db) {
        return store->saveServerDoc(db, target.docId, token, markdown, revision, target.itemId, target.kind);
    });
    const std::optional<bool> written = co_await std::move(writing);
    const bool replaced = written.value_or(false);
    if (replaced) {
        postReplaced(client, target.docId, markdown, notice);
    }
    co_return replaced;
}

QCoro::Task<void> applyAnswer(APIClient *client, LibraryStore *store, SaveTarget target, QString sent,
                              std::optional<QString> token, QByteArray body)
{
    const std::optional<QJsonObject> answer = jsonObjectIfAny(body);
    if (!answer || !answer->value(QLatin1String("revision")).isDouble()) {
        co_return;
    }
    const qint64 revision = static_cast<qint64>(answer->value(QLatin1String("revision")).toDouble());
    const QJsonValue merged = answer->value(QLatin1String("merged"));
    const QJsonValue mergedText = merged.isObject() ? merged.toObject().value(QLatin1String("markdown")) : QJsonValue();
    if (!store) {
        co_return;
    }
    if (mergedText.isString()) {
        QCoro::Task<bool> replacing = replaceWithServerText(client, store, target, token, mergedText.toString(), revision, "combined");
        co_await std::move(replacing);
        // A newer edit kept its place: it now builds on what this save sent, with no revision.
        QCoro::Task<std::optional<LibraryStore::LocalDraft>> reading = endpoints::readDraft(store, target.docId);
        const std::optional<LibraryStore::LocalDraft> draft = co_await std::move(reading);
        if (draft) {
            QCoro::Task<bool> basing = endpoints::writeQuietly(store, [store, target, sent](Database &db) {
                store->setEditBase(db, target.docId, sent, std::nullopt);
            });
            co_await std::move(basing);
        }
        co_return;
    }
    QCoro::Task<bool> revising = endpoints::writeQuietly(store, [store, target, sent, revision](Database &db) {
        store->setDocRevision(db, false, revision, sent, target.docId);
    });
    co_await std::move(revising);
    QCoro::Task<bool> basing = endpoints::writeQuietly(store, [store, target, sent, revision](Database &db) {
        store->setEditBase(db, target.docId, sent, revision);
    });
    co_await std::move(basing);
}

// Everything after the local draft: the ordered request, the answer or the failure.
QCoro::Task<void> completeSave(APIClient *client, LibraryStore *store, SaveTarget target, QString markdown,
                               std::optional<QString> token, qint64 generation, bool fromQueue,
                               NoteWriteOrder::Place place, NoteWriteOrder::Operation operation)
{
    OpQueue &queue = *client->endpointServices().queue;
    const quint64 epoch = queue.sessionEpoch();
    QByteArray body;
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> sending = client->endpointServices().writeOrder->run(std::move(place), std::move(operation));
        body = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // A wipe during the request (sign-out, another account): the new store stays untouched.
    QCoro::Task<bool> checking = endpoints::sameGeneration(store, generation);
    const bool unchanged = co_await std::move(checking);

    if (!failure) {
        if (!unchanged) {
            co_return;
        }
        QCoro::Task<void> applying = applyAnswer(client, store, target, markdown, token, body);
        co_await std::move(applying);
        if (store && token) {
            const QString sent = *token;
            const QString docId = target.docId;
            QCoro::Task<bool> marking = endpoints::writeQuietly(store, [store, docId, sent](Database &db) { store->markDraftSent(db, docId, sent); });
            co_await std::move(marking);
        }
        co_return;
    }

    if (const std::optional<RevisionConflict> conflict = conflictOf(failure)) {
        if (!unchanged) {
            co_return;
        }
        addDiagnosticBreadcrumb(QString::fromLatin1(DiagnosticBreadcrumbs::kSync));
        if (!store) {
            // Nothing holds the service's text but the editor: it must not go on editing the
            // text the service replaced.
            postReplaced(client, target.docId, conflict->markdown, "changed_elsewhere");
            co_return;
        }
        QCoro::Task<bool> replacing = replaceWithServerText(client, store, target, token, conflict->markdown,
                                                            conflict->revision, "changed_elsewhere");
        co_await std::move(replacing);
        co_return;
    }

    // Nor is the queue of the next session given this one's write.
    const bool sameSession = unchanged && queue.sessionEpoch() == epoch;
    const std::optional<SyncRefusal> refusal = mapAPIRefusalCode(failure);
    if (!fromQueue && !refusal) {
        if (sameSession) {
            queue.enqueue(target.opKind, target.queueKey, target.payloadWith(target.finalize));
        }
        co_return;
    }
    if (!fromQueue && endpoints::isItemInTrash(failure)) {
        if (sameSession) {
            // Sent as final once the item is restored: the editor that made it is long gone.
            queue.park(target.opKind, target.queueKey, target.payloadWith(true));
        }
        std::rethrow_exception(failure);
    }
    if (refusal) {
        captureDiagnostic(target.event, target.extras, failure);
    }
    std::rethrow_exception(failure);
}

QString patchPath(std::initializer_list<QString> segments)
{
    return APIClient::path(segments);
}

// The local draft's edit time and the edit base a save builds on.
struct SavedEdit {
    std::optional<double> editedAt;
    std::optional<LibraryStore::EditBase> base;
};

// Read on the store's worker, never on this thread: a save must not wait behind a sync batch
// being written. None when the read failed; the save then goes without a base.
QCoro::Task<std::optional<SavedEdit>> readSavedEdit(LibraryStore *store, QString docId)
{
    std::optional<SavedEdit> saved;
    try {
        QCoro::Task<SavedEdit> reading = store->read([store, docId](Database &db) {
            return SavedEdit{store->draftEditedAt(db, docId), store->editBase(db, docId)};
        });
        saved = co_await std::move(reading);
    } catch (...) {
        saved.reset();
        endpoints::reportStoreFailure("read edit base", std::current_exception());
    }
    co_return saved;
}

using StoreBody = std::function<void(Database &)>;

// Both saves: the text becomes the document's local draft and body, then the ordered request
// goes out with the store's generation to guard what its answer writes.
QCoro::Task<void> saveLocallyThenSend(APIClient *client, SaveTarget target, QString markdown, bool fromQueue,
                                      NoteWriteOrder::Place place, StoreBody storeBody, NoteWriteOrder::Operation operation)
{
    LibraryStore *store = client->endpointServices().store;
    std::optional<QString> token;
    if (store) {
        QCoro::Task<std::optional<QString>> drafting = endpoints::saveDraft(store, target.docId, markdown);
        token = co_await std::move(drafting);
        QCoro::Task<bool> writing = endpoints::writeQuietly(store, std::move(storeBody));
        co_await std::move(writing);
    }
    QCoro::Task<qint64> starting = endpoints::readGeneration(store);
    const qint64 generation = co_await std::move(starting);
    target.extras.insert(QStringLiteral("chars"), static_cast<qint64>(endpoints::graphemeCount(markdown)));
    QCoro::Task<void> completing = completeSave(client, store, std::move(target), markdown, token, generation, fromQueue,
                                                std::move(place), std::move(operation));
    co_await std::move(completing);
}

} // namespace

QCoro::Task<QJsonObject> APIClient::noteSaveBody(QString markdown, bool finalize, QString docId, QDateTime editedAt) const
{
    QDateTime editTime = editedAt;
    std::optional<LibraryStore::EditBase> base;
    if (LibraryStore *store = endpointServices().store) {
        QCoro::Task<std::optional<SavedEdit>> reading = readSavedEdit(store, docId);
        const std::optional<SavedEdit> saved = co_await std::move(reading);
        if (saved) {
            if (saved->editedAt) {
                editTime = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*saved->editedAt * 1000.0), Qt::UTC);
            }
            base = saved->base;
        }
    }
    const QDateTime now = clock().now();
    if (!editTime.isValid() || editTime > now) {
        editTime = now;
    }
    QJsonObject body{{QStringLiteral("markdown"), markdown},
                     {QStringLiteral("finalize"), finalize},
                     {QStringLiteral("writer"), writerID()},
                     {QStringLiteral("edited_at"), QDateTime::fromSecsSinceEpoch(editTime.toSecsSinceEpoch(), Qt::UTC).toString(Qt::ISODate)}};
    if (base) {
        if (base->revision) {
            body.insert(QStringLiteral("base_revision"), *base->revision);
        }
        const QString text = base->base.value_or(QString());
        if (text.size() <= kMaxBaseCharacters || endpoints::graphemeCount(text) <= kMaxBaseCharacters) {
            body.insert(QStringLiteral("base_markdown"), text);
        }
    }
    co_return body;
}

QCoro::Task<QByteArray> APIClient::patchItemOutput(QString itemId, QString outputId, QString markdown, bool finalize,
                                                   QDateTime editedAt)
{
    QCoro::Task<QJsonObject> building = noteSaveBody(markdown, finalize, outputId, editedAt);
    QJsonObject saveBody = co_await std::move(building);
    APIRequest request = endpoints::jsonRequest(
        "PATCH", patchPath({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("outputs"), outputId}),
        std::move(saveBody), {});
    QByteArray body = co_await sendRequest(std::move(request));
    co_return body;
}

QCoro::Task<QByteArray> APIClient::patchNote(QString noteId, QString markdown, bool finalize, QString docId, QDateTime editedAt)
{
    QCoro::Task<QJsonObject> building = noteSaveBody(markdown, finalize, docId, editedAt);
    QJsonObject saveBody = co_await std::move(building);
    APIRequest request = endpoints::jsonRequest("PATCH", patchPath({QStringLiteral("api"), QStringLiteral("notes"), noteId}),
                                                std::move(saveBody), {});
    QByteArray body = co_await sendRequest(std::move(request));
    co_return body;
}

QCoro::Task<void> APIClient::saveItemOutput(QString itemId, QString outputId, QString markdown, bool finalize,
                                            bool fromQueue, QDateTime editedAt)
{
    NoteWriteOrder::Place place = endpointServices().writeOrder->reserve(OpQueue::outputKey(outputId));
    SaveTarget target;
    target.docId = outputId;
    target.itemId = itemId;
    target.kind = QStringLiteral("note");
    target.opKind = OpQueue::Kind::editOutput;
    target.queueKey = OpQueue::outputKey(outputId);
    target.payload = {{QStringLiteral("itemId"), itemId}, {QStringLiteral("outputId"), outputId}, {QStringLiteral("markdown"), markdown}};
    target.finalize = finalize;
    target.event = QString::fromLatin1(DiagnosticEvents::kDocSaveRejected);
    target.extras = {{QStringLiteral("outputId"), outputId}};
    LibraryStore *store = endpointServices().store;
    StoreBody storeBody = [store, outputId, markdown](Database &db) { store->setDocBody(db, markdown, outputId); };
    NoteWriteOrder::Operation operation = [this, itemId, outputId, markdown, finalize, editedAt]() {
        return patchItemOutput(itemId, outputId, markdown, finalize, editedAt);
    };
    QCoro::Task<void> saving = saveLocallyThenSend(this, std::move(target), markdown, fromQueue, std::move(place),
                                                   std::move(storeBody), std::move(operation));
    co_await std::move(saving);
}

QCoro::Task<void> APIClient::saveNote(QString noteId, QString markdown, bool finalize, bool fromQueue, QDateTime editedAt)
{
    NoteBirth &births = *endpointServices().noteBirth;
    if (births.discarded().contains(noteId)) {
        co_return;
    }
    NoteWriteOrder::Place place = endpointServices().writeOrder->reserve(noteId);
    if (births.hasDraft(noteId)) {
        // An empty note made here stays a draft in memory; the first text makes it real.
        if (markdown.trimmed().isEmpty()) {
            co_return;
        }
        QCoro::Task<std::optional<NoteBirth::Committed>> committing = births.commitNote(noteId);
        co_await std::move(committing);
    }

    const QString docId = noteId + QStringLiteral(":source");
    SaveTarget target;
    target.docId = docId;
    target.itemId = noteId;
    target.kind = QStringLiteral("source");
    target.opKind = OpQueue::Kind::editNote;
    target.queueKey = OpQueue::noteKey(noteId);
    target.payload = {{QStringLiteral("noteId"), noteId}, {QStringLiteral("markdown"), markdown}};
    target.finalize = finalize;
    target.event = QString::fromLatin1(DiagnosticEvents::kNoteSaveRejected);
    target.extras = {{QStringLiteral("noteId"), noteId}};
    LibraryStore *store = endpointServices().store;
    StoreBody storeBody = [store, noteId, markdown](Database &db) { store->saveSourceDoc(db, noteId, markdown); };
    NoteWriteOrder::Operation operation = [this, noteId, markdown, finalize, docId, editedAt]() {
        return patchNote(noteId, markdown, finalize, docId, editedAt);
    };
    QCoro::Task<void> saving = saveLocallyThenSend(this, std::move(target), markdown, fromQueue, std::move(place),
                                                   std::move(storeBody), std::move(operation));
    co_await std::move(saving);
}

} // namespace quillary
