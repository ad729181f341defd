/*
 * Sends the queued offline operations to the service one after another and tells the queue what
 * became of each. A run first queues creations for notes that so far exist only locally, then
 * takes a batch and awaits one send per operation, which answers with next, retry or stop. The
 * queue holds the shared state: the replaying mark, the pending operations and the session epoch.
 * The epoch read at the start is compared again between steps, so a sign-out or account switch
 * ends the run. Failed store steps are reported and the replay goes on without them.
 */
#include "sync/OpReplay.h"

#include "sync/OpSender.h"

#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/Statement.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"

namespace quillary {

namespace {

using Op = OpQueue::Op;

// A store step the replay went on without.
constexpr auto kReplayStoreStepFailed = "sync.replay_store_step.failed";
using Kind = OpQueue::Kind;

// Payload values with the empty text for a missing key.
QString text(const Op &op, const char *key)
{
    return op.payload.value(QLatin1String(key));
}

// Keeps a missing key apart from a key with empty text: the first gives no value, the second an
// empty string. Callers rely on this for arguments that may be left out.
std::optional<QString> optionalText(const Op &op, const char *key)
{
    const QString name = QLatin1String(key);
    if (!op.payload.contains(name)) {
        return std::nullopt;
    }
    return op.payload.value(name);
}

// With the id "n1" and the suffix ":source" this gives "n1:source", the draft id under which the
// text of a note edit is looked up.
QString suffixed(const QString &id, const char *suffix)
{
    return id + QLatin1String(suffix);
}

QCoro::Task<std::optional<LibraryStore::LocalDraft>> readDraft(LibraryStore *store, const QString &draftId)
{
    // The lambda holds its own copy of the id, because the read may run after the caller's string
    // is gone.
    return store->read([store, draftId](Database &db) { return store->localDraft(db, draftId); });
}

void reportStoreFailure(const char *step, std::exception_ptr error)
{
    // All store steps share one event name; the step text tells them apart.
    captureDiagnostic(QString::fromLatin1(kReplayStoreStepFailed), {{QStringLiteral("step"), QString::fromLatin1(step)}}, std::move(error));
}

// Spaces at both ends don't count: with a limit of 20, nineteen letters padded with blanks are too
// short, twenty are not.
bool isTrimmedShorterThan(const QString &value, int length)
{
    return value.trimmed().size() < length;
}

} // namespace

// Wraps a fixed store in a source that returns the same pointer each time. A null store is
// accepted: the steps that need it are then skipped.
OpReplay::OpReplay(OpQueue &queue, OpSender &sender, LibraryStore *store)
    : OpReplay(queue, sender, StoreSource([store] { return store; }))
{
}

OpReplay::OpReplay(OpQueue &queue, OpSender &sender, StoreSource store)
    : m_queue(queue)
    , m_sender(sender)
    , m_store(std::move(store))
{
}

void OpReplay::install(OpQueue &queue, std::shared_ptr<OpSender> sender, LibraryStore *store)
{
    install(queue, std::move(sender), StoreSource([store] { return store; }));
}

void OpReplay::install(OpQueue &queue, std::shared_ptr<OpSender> sender, StoreSource store)
{
    auto replayer = std::make_shared<OpReplay>(queue, *sender, std::move(store));
    OpQueue::Hooks hooks = queue.hooks();
    // The replayer only refers to the sender, so the hook holds the shared pointer as well and
    // keeps both alive as long as it is installed. The hooks are read, changed and set back as a
    // whole so that the others stay as they were.
    hooks.replay = [replayer, sender](bool force) { return replayer->replay(force); };
    queue.setHooks(std::move(hooks));
}

QCoro::Task<void> OpReplay::replay(OpQueue &queue, OpSender &sender, LibraryStore *store, bool force)
{
    OpReplay replayer(queue, sender, store);
    QCoro::Task<void> run = replayer.replay(force);
    // Awaited here rather than handed to the caller, because the replayer lives in this
    // coroutine's frame and must outlast the run.
    co_await std::move(run);
}

bool OpReplay::sessionEnded(quint64 epoch) const
{
    // The epoch catches what the suspended flag alone would miss: a run that began in epoch 4 has
    // ended once the queue is at 5, even if the queue is active again.
    return m_queue.suspended() || m_queue.sessionEpoch() != epoch;
}

// One run at a time: a call during another run, or while the queue is suspended, returns without
// doing anything. Once the mark is set, each exit has to close the run, by lifting the mark before
// beginRun and through endRun after it.
QCoro::Task<void> OpReplay::replay(bool force)
{
    if (m_queue.suspended() || m_queue.replaying()) {
        co_return;
    }
    const quint64 epoch = m_queue.sessionEpoch();
    // Marked before the first await, so a second call during the draft rebuild returns at once.
    m_queue.markReplaying(true);
    // Comes before the check for an empty queue, so operations rebuilt from drafts can still give
    // this run something to send.
    if (force && m_queue.autoRetry()) {
        QCoro::Task<void> restore = m_queue.restoreDraftOps();
        co_await std::move(restore);
    }
    if (m_queue.ops().isEmpty() || sessionEnded(epoch)) {
        m_queue.markReplaying(false);
        co_return;
    }
    // Must finish before the batch is taken, so that the creations it queues can go out in this
    // same run.
    QCoro::Task<void> creations = queueLocalNoteCreations();
    co_await std::move(creations);
    if (sessionEnded(epoch)) {
        m_queue.markReplaying(false);
        co_return;
    }

    // The batch is a list of its own, so changes to the queue while a send is awaited don't
    // disturb the loop.
    const QList<Op> batch = m_queue.beginRun(force);
    bool retry = false;
    for (const Op &op : batch) {
        if (sessionEnded(epoch)) {
            m_queue.endRun(true, false);
            co_return;
        }
        QCoro::Task<Step> sending = send(op, epoch);
        const Step step = co_await std::move(sending);
        if (step == Step::stop) {
            m_queue.endRun(true, false);
            co_return;
        }
        // A single retry marks the whole run, but the loop goes on: next, retry, next ends with a
        // retry wanted and the third operation still sent.
        retry = retry || step == Step::retry;
    }
    m_queue.endRun(sessionEnded(epoch), retry);
}

// Looks for queued note edits whose note has local rows but no pending creation, and queues that
// creation, so the edit isn't sent for a note the service has never heard of.
QCoro::Task<void> OpReplay::queueLocalNoteCreations()
{
    LibraryStore *store = m_store();
    if (store == nullptr) {
        co_return;
    }
    // The ids are collected first because the loop below awaits and adds to the queue, which must
    // not happen while its operations are being walked.
    QStringList noteIds;
    for (const Op &op : m_queue.ops()) {
        // An edit the service refused because the note is in its Trash: the service has it.
        if (op.kind == Kind::editNote && op.payload.contains(QLatin1String("noteId"))
            && op.blocked != QLatin1String(OpQueue::kItemInTrash)) {
            noteIds.append(text(op, "noteId"));
        }
    }
    for (const QString &noteId : std::as_const(noteIds)) {
        qint64 count = 0;
        try {
            QCoro::Task<qint64> read = store->localRowCount(noteId);
            count = co_await std::move(read);
        } catch (...) {
            // Unreadable, the note is taken as known to the service; its edit still goes out.
            count = 0;
            reportStoreFailure("read local rows", std::current_exception());
        }
        // Asked after the await and for each id in turn, so a creation queued in the meantime, or
        // for an earlier edit of the same note, isn't queued twice.
        if (count > 0 && !m_queue.hasPendingCreateNote(noteId)) {
            OpQueue::Payload payload;
            payload.insert(QString::fromLatin1("noteId"), noteId);
            m_queue.enqueue(Kind::createNote, OpQueue::createNoteKey(noteId), payload);
        }
    }
}

// Gives no value when there is no store, no draft or the read fails, and the caller then sends the
// text queued with the operation. A draft with an empty body is still a value, so text the user
// cleared is sent as empty.
QCoro::Task<std::optional<QString>> OpReplay::draftBody(QString draftId)
{
    LibraryStore *store = m_store();
    if (store == nullptr) {
        co_return std::nullopt;
    }
    try {
        QCoro::Task<std::optional<LibraryStore::LocalDraft>> read = readDraft(store, draftId);
        std::optional<LibraryStore::LocalDraft> draft = co_await std::move(read);
        if (draft) {
            QString body = draft->body;
            co_return body;
        }
    } catch (...) {
        // The queued text is sent instead.
        reportStoreFailure("read draft", std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<void> OpReplay::clearLocalMark(QString noteId)
{
    LibraryStore *store = m_store();
    if (store == nullptr) {
        co_return;
    }
    try {
        QCoro::Task<void> write = store->clearLocalMark(noteId);
        co_await std::move(write);
    } catch (...) {
        // The mark only keeps the note out of the prune; the next sync brings the service's row.
        reportStoreFailure("clear local mark", std::current_exception());
    }
}

QCoro::Task<void> OpReplay::removeLocalItem(QString localId)
{
    LibraryStore *store = m_store();
    if (store == nullptr) {
        co_return;
    }
    try {
        QCoro::Task<void> remove = store->removeItem(localId);
        co_await std::move(remove);
    } catch (...) {
        // The placeholder stays until the next sync replaces the library's rows.
        reportStoreFailure("remove placeholder", std::current_exception());
    }
}

// Settles a failure of an operation that left the queue when it was taken for sending. If
// classifyOpFailure returns true the run simply goes on; otherwise the operation is requeued, and
// the answer to that decides whether the run asks for a retry.
OpReplay::Step OpReplay::takenOutFailed(const Op &op, const std::exception_ptr &error, quint64 epoch)
{
    // The session ended while the write was out: it goes back with the rest of the batch.
    if (sessionEnded(epoch)) {
        return Step::stop;
    }
    if (m_queue.classifyOpFailure(op, error)) {
        return Step::next;
    }
    return m_queue.requeueFailed(op, error, QString()) ? Step::retry : Step::next;
}

OpReplay::Step OpReplay::uploadFailed(const Op &op, const std::exception_ptr &error, quint64 epoch)
{
    // Transient or refused, the staged file stays until the upload goes through or the user
    // discards it.
    return takenOutFailed(op, error, epoch);
}

// Sends one operation and reports its outcome to the queue. The operation refers into the batch in
// the frame of the awaiting replay, so it stays valid across the awaits here.
QCoro::Task<OpReplay::Step> OpReplay::send(const Op &op, quint64 epoch)
{
    if (!op.hasRequiredIds()) {
        m_queue.blockSent(op, QString::fromLatin1(OpQueue::kMissingId));
        co_return Step::next;
    }
    // What the replay sends about a note born here goes after the service has the note: its
    // creation may have failed a moment ago in this very run (then the write waits for the
    // retry, which sends the creation first), or be on its way in the note's first attempt.
    if (const std::optional<QString> note = op.targetItemId(); note && !note->isEmpty() && op.kind != Kind::deleteItem) {
        QCoro::Task<bool> waiting = noteKnownToService(*note);
        const bool known = co_await std::move(waiting);
        if (op.kind == Kind::createNote && known) {
            // The first attempt created it while this run waited.
            co_return Step::next;
        }
        // Example: the creation of a note fails and a pin of the same note follows in the batch.
        // The creation is still pending, so the pin isn't sent and the run asks for a retry. Only
        // operations taken out of the queue need handing back.
        if (op.kind != Kind::createNote && !known) {
            if (op.isTakenOutForSending()) {
                m_queue.holdBack(op);
            }
            co_return Step::retry;
        }
    }
    // The handlers below only store the exception; the code after each try tells failure from
    // success by whether this is set.
    std::exception_ptr error;
    switch (op.kind) {
    case Kind::pin:
    case Kind::moveFolder:
    case Kind::saveUrl:
    case Kind::saveText: {
        // Text under 20 characters after trimming is settled without a request, so it doesn't come
        // back in later runs.
        if (op.kind == Kind::saveText && isTrimmedShorterThan(text(op, "text"), 20)) {
            m_queue.settleTakenOut(op);
            co_return Step::next;
        }
        try {
            if (op.kind == Kind::pin) {
                QCoro::Task<void> call = m_sender.setItemPinned(text(op, "itemId"), op.flag(QString::fromLatin1("pinned")));
                co_await std::move(call);
            } else if (op.kind == Kind::moveFolder) {
                QCoro::Task<void> call = m_sender.addItemToFolders(text(op, "itemId"), text(op, "folderId"));
                co_await std::move(call);
            } else if (op.kind == Kind::saveUrl) {
                QCoro::Task<void> call = m_sender.analyzeURL(text(op, "url"), op.flag(QString::fromLatin1("adapt")));
                co_await std::move(call);
            } else {
                QCoro::Task<void> call = m_sender.analyzeText(text(op, "text"), op.flag(QString::fromLatin1("adapt")));
                co_await std::move(call);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            co_return takenOutFailed(op, error, epoch);
        }
        m_queue.settleTakenOut(op);
        co_return Step::next;
    }
    case Kind::uploadVoice:
    case Kind::uploadFile: {
        const std::optional<QString> parked = optionalText(op, "parked");
        // Sent from the staged file in pieces: a queued video never sits in memory whole.
        const std::optional<QString> stagedPath = parked ? OpQueue::stagedUploadPath(*parked) : std::nullopt;
        // Without a staged file there is nothing to upload, now or later, so the operation is
        // settled instead of retried.
        if (!stagedPath) {
            m_queue.settleTakenOut(op);
            co_return Step::next;
        }
        try {
            if (op.kind == Kind::uploadVoice) {
                std::optional<QString> title = optionalText(op, "title");
                // An empty title is passed on as no title.
                if (title && title->isEmpty()) {
                    title.reset();
                }
                QCoro::Task<void> call = m_sender.uploadVoiceNote(UploadBody::fromFile(*stagedPath), title, op.flag(QString::fromLatin1("adapt")), optionalText(op, "localId"));
                co_await std::move(call);
            } else {
                QCoro::Task<void> call = m_sender.uploadFile(UploadBody::fromFile(*stagedPath), optionalText(op, "filename").value_or(QString::fromLatin1("shared-file")),
                                                             optionalText(op, "mime").value_or(QString::fromLatin1("application/octet-stream")),
                                                             op.flag(QString::fromLatin1("adapt")), optionalText(op, "localId"));
                co_await std::move(call);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            co_return uploadFailed(op, error, epoch);
        }
        // The staged file and the local placeholder go only after the upload succeeded; a retry
        // reads the same file again.
        m_queue.settleTakenOut(op);
        OpQueue::removeStagedUpload(*parked);
        if (const auto localId = optionalText(op, "localId")) {
            QCoro::Task<void> remove = removeLocalItem(*localId);
            co_await std::move(remove);
        }
        co_return Step::next;
    }
    case Kind::deleteItem: {
        try {
            QCoro::Task<void> call = m_sender.deleteItem(text(op, "itemId"), op.flag(QString::fromLatin1("permanent")), optionalText(op, "operationId"));
            co_await std::move(call);
        } catch (...) {
            error = std::current_exception();
        }
        // An item the service reports as unavailable counts as deleted, since repeating the
        // request would gain nothing.
        if (!error || APIError::isUnavailable(error)) {
            m_queue.dropSent(op);
            co_return Step::next;
        }
        co_return m_queue.recordFailure(op, error, QString::fromLatin1(DiagnosticEvents::kDeleteRetryFailed)) ? Step::retry : Step::next;
    }
    // The draft is read just before sending, so typing done after the edit was queued goes out
    // too; the queued text is only the fallback.
    case Kind::editOutput:
    case Kind::editNote:
    case Kind::editTitle: {
        const char *eventName = op.kind == Kind::editTitle ? DiagnosticEvents::kTitleRetryFailed : DiagnosticEvents::kNoteRetryFailed;
        try {
            if (op.kind == Kind::editOutput) {
                QCoro::Task<std::optional<QString>> read = draftBody(text(op, "outputId"));
                const std::optional<QString> draft = co_await std::move(read);
                QCoro::Task<void> call = m_sender.saveItemOutput(text(op, "itemId"), text(op, "outputId"), draft.value_or(text(op, "markdown")), op.createdAt);
                co_await std::move(call);
            } else if (op.kind == Kind::editNote) {
                QCoro::Task<std::optional<QString>> read = draftBody(suffixed(text(op, "noteId"), ":source"));
                const std::optional<QString> draft = co_await std::move(read);
                QCoro::Task<void> call = m_sender.saveNote(text(op, "noteId"), draft.value_or(text(op, "markdown")), op.createdAt);
                co_await std::move(call);
            } else {
                QCoro::Task<std::optional<QString>> read = draftBody(OpQueue::titleKey(text(op, "itemId")));
                const std::optional<QString> draft = co_await std::move(read);
                QCoro::Task<void> call = m_sender.renameItem(text(op, "itemId"), draft.value_or(text(op, "title")));
                co_await std::move(call);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            co_return m_queue.recordFailure(op, error, QString::fromLatin1(eventName)) ? Step::retry : Step::next;
        }
        if (op.kind == Kind::editTitle) {
            // An operation without a key of its own is completed under the title key built from
            // its item id.
            m_queue.complete(op.key.value_or(OpQueue::titleKey(text(op, "itemId"))), op.payload);
        } else {
            m_queue.dropSent(op);
        }
        co_return Step::next;
    }
    case Kind::createItemNote: {
        QCoro::Task<Step> child = sendCreateItemNote(op, epoch);
        const Step step = co_await std::move(child);
        co_return step;
    }
    case Kind::createNote: {
        const QString noteId = text(op, "noteId");
        // Checked at sending time, so a note discarded after the batch was taken is not created.
        if (m_queue.discardedNotes().contains(noteId)) {
            co_return Step::next;
        }
        try {
            QCoro::Task<void> call = m_sender.createNote(optionalText(op, "folderId"), optionalText(op, "noteId"));
            co_await std::move(call);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            co_return m_queue.recordFailure(op, error, QString::fromLatin1(DiagnosticEvents::kNoteCreateFailed)) ? Step::retry : Step::next;
        }
        // The local mark is cleared only once the service has accepted the creation, because until
        // then it keeps the note out of the prune.
        m_queue.dropSent(op);
        if (!noteId.isEmpty()) {
            QCoro::Task<void> clear = clearLocalMark(noteId);
            co_await std::move(clear);
        }
        co_return Step::next;
    }
    }
    // The cases above all return by themselves; a kind without a case is passed over.
    co_return Step::next;
}

// Waits out the note's first creation attempt if it is on its way; true when no creation of
// the note is left in the queue (the service has it, or it was never born here).
QCoro::Task<bool> OpReplay::noteKnownToService(QString noteId)
{
    QCoro::Task<void> waiting = m_queue.untilCreationAttemptEnds(noteId);
    co_await std::move(waiting);
    // Asked only after the wait, because the outcome of that attempt decides whether a creation is
    // still pending.
    co_return !m_queue.hasPendingCreateNote(noteId);
}

// Works in two calls: the first creates the note and returns its document id, the second saves the
// text under that id. The operation leaves the queue only after both, so a failed save repeats the
// creation with the same client id.
QCoro::Task<OpReplay::Step> OpReplay::sendCreateItemNote(const Op &op, quint64 epoch)
{
    std::exception_ptr error;
    QString documentId;
    try {
        QCoro::Task<QString> call = m_sender.createItemNote(text(op, "itemId"), text(op, "markdown"), optionalText(op, "clientId"));
        documentId = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // The second call belongs to the session that made the first: after a sign-out or an
        // account switch it is not sent, and the queued creation (with its client id) stays.
        if (sessionEnded(epoch)) {
            co_return Step::stop;
        }
        // Text may have been stored under the new document id by now; if so it is saved in place
        // of the queued markdown.
        QCoro::Task<std::optional<QString>> read = draftBody(documentId);
        const std::optional<QString> draft = co_await std::move(read);
        try {
            QCoro::Task<void> save = m_sender.saveItemOutput(text(op, "itemId"), documentId, draft.value_or(text(op, "markdown")),
                                                             Clock::shared().now());
            co_await std::move(save);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        co_return m_queue.recordFailure(op, error, QString::fromLatin1(DiagnosticEvents::kChildCreateFailed)) ? Step::retry : Step::next;
    }
    m_queue.dropSent(op);
    co_return Step::next;
}

} // namespace quillary
