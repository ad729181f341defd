#include "api/APIClient.h"

#include "EndpointRequests.h"
#include "LocalFirst.h"
#include "NoteWriteOrder.h"
#include "api/APIError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"
#include "platform/OffMainThread.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"
#include "store/SyncRefusal.h"
#include "store/WriterID.h"

#include <QJsonDocument>
#include <QPointer>

namespace quillary {

namespace {

// Longer bases are left out of the body; the revision alone still names them.
constexpr qsizetype kMaxBaseCharacters = 100000;
// A save whose text is at least this long is written to JSON on the pool (saveRequest).
constexpr qsizetype kPoolWrittenSaveCharacters = 16 * 1024;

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

// What the answer's write did: whether the store was still this session's, and whether the
// service's combined text replaced the document.
struct AnswerWritten {
    bool sameGeneration = false;
    bool replaced = false;
};

// Writes the service's text over the document unless the user typed again meanwhile, and
// tells open editors after the store holds it; one transaction that first checks that no wipe
// came between. None when the write failed.
QCoro::Task<std::optional<AnswerWritten>> replaceWithServerText(APIClient *client, LibraryStore *store, SaveTarget target,
                                                                std::optional<QString> token, qint64 generation,
                                                                QString markdown, qint64 revision, const char *notice)
{
    const QPointer<APIClient> alive(client);
    std::optional<AnswerWritten> written;
    try {
        QCoro::Task<AnswerWritten> writing = store->write([store, target, token, generation, markdown, revision](Database &db) {
            AnswerWritten result;
            result.sameGeneration = store->readGeneration(db) == generation;
            if (result.sameGeneration) {
                result.replaced = store->saveServerDoc(db, target.docId, token, markdown, revision, target.itemId, target.kind);
            }
            return result;
        });
        written = co_await std::move(writing);
    } catch (...) {
        written.reset();
        endpoints::reportStoreFailure("write", std::current_exception());
    }
    if (!alive) {
        throw CancelledError();
    }
    if (written && written->replaced) {
        postReplaced(client, target.docId, markdown, notice);
    }
    co_return written;
}

// The answer of an accepted save, written in one transaction together with the draft's "sent"
// mark and the check that no wipe came between (a wipe runs on the same worker, so it is
// either wholly before or wholly after).
QCoro::Task<void> applyAnswer(APIClient *client, LibraryStore *store, SaveTarget target, QString sent,
                              std::optional<QString> token, qint64 generation, QByteArray body)
{
    if (!store) {
        co_return;
    }
    const std::optional<QJsonObject> answer = jsonObjectIfAny(body);
    std::optional<qint64> revision;
    std::optional<QString> mergedText;
    if (answer && answer->value(QLatin1String("revision")).isDouble()) {
        revision = static_cast<qint64>(answer->value(QLatin1String("revision")).toDouble());
        const QJsonValue merged = answer->value(QLatin1String("merged"));
        const QJsonValue text = merged.isObject() ? merged.toObject().value(QLatin1String("markdown")) : QJsonValue();
        if (text.isString()) {
            mergedText = text.toString();
        }
    }
    const QPointer<APIClient> alive(client);
    AnswerWritten written;
    try {
        QCoro::Task<AnswerWritten> writing = store->write([store, target, sent, token, generation, revision, mergedText](Database &db) {
            AnswerWritten result;
            result.sameGeneration = store->readGeneration(db) == generation;
            if (!result.sameGeneration) {
                return result;
            }
            if (revision && mergedText) {
                result.replaced = store->saveServerDoc(db, target.docId, token, *mergedText, *revision, target.itemId, target.kind);
                // A newer edit kept its place: it now builds on what this save sent, with no revision.
                if (store->localDraft(db, target.docId)) {
                    store->setEditBase(db, target.docId, sent, std::nullopt);
                }
            } else if (revision) {
                store->setDocRevision(db, false, *revision, sent, target.docId);
                store->setEditBase(db, target.docId, sent, *revision);
            }
            if (token) {
                store->markDraftSent(db, target.docId, *token);
            }
            return result;
        });
        written = co_await std::move(writing);
    } catch (...) {
        endpoints::reportStoreFailure("write answer", std::current_exception());
    }
    if (!alive) {
        throw CancelledError();
    }
    if (written.replaced) {
        postReplaced(client, target.docId, *mergedText, "combined");
    }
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
    // A wipe during the request (sign-out, another account) leaves the new store untouched:
    // each write below checks the generation in its own transaction.
    if (!failure) {
        QCoro::Task<void> applying = applyAnswer(client, store, target, markdown, token, generation, body);
        co_await std::move(applying);
        co_return;
    }

    if (const std::optional<RevisionConflict> conflict = conflictOf(failure)) {
        if (!store) {
            addDiagnosticBreadcrumb(QString::fromLatin1(DiagnosticBreadcrumbs::kSync));
            // Nothing holds the service's text but the editor: it must not go on editing the
            // text the service replaced.
            postReplaced(client, target.docId, conflict->markdown, "changed_elsewhere");
            co_return;
        }
        QCoro::Task<std::optional<AnswerWritten>> replacing = replaceWithServerText(
            client, store, target, token, generation, conflict->markdown, conflict->revision, "changed_elsewhere");
        const std::optional<AnswerWritten> written = co_await std::move(replacing);
        if (!written || written->sameGeneration) {
            addDiagnosticBreadcrumb(QString::fromLatin1(DiagnosticBreadcrumbs::kSync));
        }
        co_return;
    }

    QCoro::Task<bool> checking = endpoints::sameGeneration(store, generation);
    const bool unchanged = co_await std::move(checking);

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
// Sends the save, given the edit its body builds on when it was read before (else it reads it).
using SendSave = std::function<QCoro::Task<QByteArray>(std::optional<SavedEdit>)>;

// Saves of a document between their local step and their answer's write, per store and document
// (main thread only). A save that finds none before it reads its edit base with its local step:
// no earlier answer of the document can change that base before the request goes out.
QHash<QString, int> &savesUnderway()
{
    static QHash<QString, int> underway;
    return underway;
}

struct SaveUnderway {
    QString key;
    bool alone = false;
    SaveUnderway(LibraryStore *store, const QString &docId)
        : key(QString::number(reinterpret_cast<quintptr>(store)) + QLatin1Char('|') + docId)
    {
        alone = savesUnderway()[key]++ == 0;
    }
    ~SaveUnderway()
    {
        if (--savesUnderway()[key] == 0) {
            savesUnderway().remove(key);
        }
    }
    SaveUnderway(const SaveUnderway &) = delete;
    SaveUnderway &operator=(const SaveUnderway &) = delete;
};

// The local step of a save, in one transaction: the draft, the document's body, the store's
// generation and, when asked, the edit the request builds on.
struct LocalStep {
    std::optional<QString> token;
    qint64 generation = -1;
    std::optional<SavedEdit> saved;
};

QCoro::Task<std::optional<LocalStep>> writeLocalStep(LibraryStore *store, QString docId, QString markdown, StoreBody storeBody,
                                                     bool readEdit)
{
    std::optional<LocalStep> step;
    try {
        QCoro::Task<LocalStep> writing = store->write([store, docId, markdown, storeBody, readEdit](Database &db) {
            LocalStep result;
            result.token = store->saveLocalDraft(db, docId, markdown);
            storeBody(db);
            result.generation = store->readGeneration(db);
            if (readEdit) {
                result.saved = SavedEdit{store->draftEditedAt(db, docId), store->editBase(db, docId)};
            }
            return result;
        });
        step = co_await std::move(writing);
    } catch (...) {
        step.reset();
        endpoints::reportStoreFailure("save locally", std::current_exception());
    }
    co_return step;
}

QCoro::Task<QByteArray> sendWith(SendSave send, std::optional<SavedEdit> saved)
{
    QCoro::Task<QByteArray> sending = send(std::move(saved));
    QByteArray body = co_await std::move(sending);
    co_return body;
}

// Both saves: the text becomes the document's local draft and body, then the ordered request
// goes out with the store's generation to guard what its answer writes. One store transaction
// before the request and one after it, when nothing fails.
QCoro::Task<void> saveLocallyThenSend(APIClient *client, SaveTarget target, QString markdown, bool fromQueue,
                                      NoteWriteOrder::Place place, StoreBody storeBody, SendSave send)
{
    LibraryStore *store = client->endpointServices().store;
    const SaveUnderway underway(store, target.docId);
    std::optional<QString> token;
    std::optional<SavedEdit> saved;
    qint64 generation = 0;
    if (store) {
        const QPointer<APIClient> alive(client);
        QCoro::Task<std::optional<LocalStep>> writing = writeLocalStep(store, target.docId, markdown, storeBody, underway.alone);
        std::optional<LocalStep> step = co_await std::move(writing);
        if (step) {
            token = step->token;
            generation = step->generation;
            saved = step->saved;
        } else {
            // The steps one by one, so that what can still be written is.
            QCoro::Task<std::optional<QString>> drafting = endpoints::saveDraft(store, target.docId, markdown);
            token = co_await std::move(drafting);
            QCoro::Task<bool> bodyWriting = endpoints::writeQuietly(store, std::move(storeBody));
            co_await std::move(bodyWriting);
            QCoro::Task<qint64> starting = endpoints::readGeneration(store);
            generation = co_await std::move(starting);
        }
        // The store may answer after this client is gone: the text then stays a local draft.
        if (!alive) {
            throw CancelledError();
        }
    }
    target.extras.insert(QStringLiteral("chars"), static_cast<qint64>(endpoints::graphemeCount(markdown)));
    NoteWriteOrder::Operation operation = [send = std::move(send), saved]() { return sendWith(send, saved); };
    QCoro::Task<void> completing = completeSave(client, store, std::move(target), markdown, token, generation, fromQueue,
                                                std::move(place), std::move(operation));
    co_await std::move(completing);
}

// The save body: text, flag, writer, edit time (never later than now) and the edit base.
QJsonObject saveBodyOf(const APIClient &client, const QString &markdown, bool finalize, const QDateTime &editedAt,
                       const std::optional<SavedEdit> &saved)
{
    QDateTime editTime = editedAt;
    std::optional<LibraryStore::EditBase> base;
    if (saved) {
        if (saved->editedAt) {
            editTime = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*saved->editedAt * 1000.0), Qt::UTC);
        }
        base = saved->base;
    }
    const QDateTime now = client.clock().now();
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
    return body;
}

// A save's PATCH. Its body holds the note's text and its edit base: written to JSON on the
// window's thread, a long note's body took 14-18 ms of that thread's time now and then beside a
// sync (fresh pages to fault in), so a long one is written on the pool.
QCoro::Task<APIRequest> saveRequest(QPointer<const QObject> client, QString path, QJsonObject body, qsizetype textLength)
{
    if (textLength < kPoolWrittenSaveCharacters) {
        co_return endpoints::jsonRequest("PATCH", std::move(path), std::move(body), {});
    }
    APIRequest request = endpoints::request("PATCH", std::move(path), {});
    QCoro::Task<QByteArray> writing = endpoints::whileClientLives(
        client, offMainThread([body = std::move(body)] { return QJsonDocument(body).toJson(QJsonDocument::Compact); }));
    request.jsonText = co_await std::move(writing);
    co_return request;
}

// The PATCH of a save; the edit base is read now unless the local step read it.
QCoro::Task<QByteArray> patchSave(APIClient *client, QString path, QString markdown, bool finalize, QString docId,
                                  QDateTime editedAt, std::optional<SavedEdit> saved)
{
    QJsonObject body;
    if (saved) {
        body = saveBodyOf(*client, markdown, finalize, editedAt, saved);
    } else {
        QCoro::Task<QJsonObject> building = client->noteSaveBody(markdown, finalize, docId, editedAt);
        body = co_await std::move(building);
    }
    QCoro::Task<APIRequest> building = saveRequest(client, path, std::move(body), markdown.size());
    APIRequest request = co_await std::move(building);
    QCoro::Task<QByteArray> sending = client->sendRequest(std::move(request));
    QByteArray answer = co_await std::move(sending);
    co_return answer;
}

// A note's PATCH, sent once the note's creation is no longer on its way (a note made here and
// saved at once). The edit base is read again after such a wait: the creation sets it.
QCoro::Task<QByteArray> patchNoteSave(APIClient *client, QString noteId, QString path, QString markdown, bool finalize,
                                      QString docId, QDateTime editedAt, std::optional<SavedEdit> saved)
{
    if (endpoints::noteCreationUnderway(client->endpointServices(), noteId)) {
        QCoro::Task<void> waiting = endpoints::afterNoteCreation(client->endpointServices(), noteId);
        co_await std::move(waiting);
        saved.reset();
    }
    QCoro::Task<QByteArray> sending = patchSave(client, std::move(path), std::move(markdown), finalize, std::move(docId),
                                                std::move(editedAt), std::move(saved));
    QByteArray answer = co_await std::move(sending);
    co_return answer;
}

// A note's save once its birth is decided: local first, then the PATCH in its reserved place.
QCoro::Task<void> saveDecidedNoteIn(APIClient *client, NoteWriteOrder::Place place, QString noteId, QString markdown,
                                    bool finalize, bool fromQueue, QDateTime editedAt)
{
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
    LibraryStore *store = client->endpointServices().store;
    StoreBody storeBody = [store, noteId, markdown](Database &db) { store->saveSourceDoc(db, noteId, markdown); };
    const QString path = patchPath({QStringLiteral("api"), QStringLiteral("notes"), noteId});
    SendSave send = [client, noteId, path, docId, markdown, finalize, editedAt](std::optional<SavedEdit> saved) {
        return patchNoteSave(client, noteId, path, markdown, finalize, docId, editedAt, std::move(saved));
    };
    QCoro::Task<void> saving = saveLocallyThenSend(client, std::move(target), markdown, fromQueue, std::move(place),
                                                   std::move(storeBody), std::move(send));
    co_await std::move(saving);
}

} // namespace

QCoro::Task<QJsonObject> APIClient::noteSaveBody(QString markdown, bool finalize, QString docId, QDateTime editedAt) const
{
    std::optional<SavedEdit> saved;
    if (LibraryStore *store = endpointServices().store) {
        QCoro::Task<std::optional<SavedEdit>> reading = endpoints::whileClientLives(this, readSavedEdit(store, docId));
        saved = co_await std::move(reading);
    }
    co_return saveBodyOf(*this, markdown, finalize, editedAt, saved);
}

QCoro::Task<QByteArray> APIClient::patchItemOutput(QString itemId, QString outputId, QString markdown, bool finalize,
                                                   QDateTime editedAt)
{
    QCoro::Task<QJsonObject> building = noteSaveBody(markdown, finalize, outputId, editedAt);
    QJsonObject saveBody = co_await std::move(building);
    QCoro::Task<APIRequest> requesting = saveRequest(
        this, patchPath({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("outputs"), outputId}),
        std::move(saveBody), markdown.size());
    APIRequest request = co_await std::move(requesting);
    QByteArray body = co_await sendRequest(std::move(request));
    co_return body;
}

QCoro::Task<QByteArray> APIClient::patchNote(QString noteId, QString markdown, bool finalize, QString docId, QDateTime editedAt)
{
    QCoro::Task<QJsonObject> building = noteSaveBody(markdown, finalize, docId, editedAt);
    QJsonObject saveBody = co_await std::move(building);
    QCoro::Task<APIRequest> requesting = saveRequest(this, patchPath({QStringLiteral("api"), QStringLiteral("notes"), noteId}),
                                                     std::move(saveBody), markdown.size());
    APIRequest request = co_await std::move(requesting);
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
    const QString path = patchPath({QStringLiteral("api"), QStringLiteral("items"), itemId, QStringLiteral("outputs"), outputId});
    SendSave send = [this, path, outputId, markdown, finalize, editedAt](std::optional<SavedEdit> saved) {
        return patchSave(this, path, markdown, finalize, outputId, editedAt, std::move(saved));
    };
    QCoro::Task<void> saving = saveLocallyThenSend(this, std::move(target), markdown, fromQueue, std::move(place),
                                                   std::move(storeBody), std::move(send));
    co_await std::move(saving);
}

QCoro::Task<void> APIClient::saveNote(QString noteId, QString markdown, bool finalize, bool fromQueue, QDateTime editedAt)
{
    NoteBirth &births = *endpointServices().noteBirth;
    // Reserved first: a save started after this one, while this one commits the note's birth,
    // still sends after it.
    NoteWriteOrder::Place place = endpointServices().writeOrder->reserve(noteId);
    QCoro::Task<NoteBirth::SaveTurn> deciding = endpoints::whileClientLives(this, births.beforeSave(noteId, markdown));
    const NoteBirth::SaveTurn turn = co_await std::move(deciding);
    if (!turn.send) {
        co_return;
    }
    QCoro::Task<void> saving = saveDecidedNoteIn(this, std::move(place), std::move(noteId), std::move(markdown), finalize,
                                                 fromQueue, std::move(editedAt));
    co_await std::move(saving);
}

QCoro::Task<void> APIClient::saveDecidedNote(QString noteId, QString markdown, bool finalize, QDateTime editedAt)
{
    NoteWriteOrder::Place place = endpointServices().writeOrder->reserve(noteId);
    QCoro::Task<void> saving = saveDecidedNoteIn(this, std::move(place), std::move(noteId), std::move(markdown), finalize,
                                                 false, std::move(editedAt));
    co_await std::move(saving);
}

} // namespace quillary
