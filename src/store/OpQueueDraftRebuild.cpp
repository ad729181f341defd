// Edits rebuilt from the local store's pending drafts, so a draft whose queued operation was
// lost is still sent, and the question whether anything is still unsent.
#include "store/OpQueue.h"

#include "store/LibraryStore.h"

#include "platform/Diagnostics.h"

namespace quillary {

namespace {

// Diagnostic event when the local store could not be asked for its pending drafts.
constexpr auto kDraftReadFailedEvent = "sync.queue_drafts.read_failed";

// Cuts from both ends and stops at the first character that is not blank, where a line break
// counts as not blank. For example " \tA b\n " gives "A b\n": the last space goes, the line break
// ends the cut. Text of only spaces and tabs moves start up to end, so the result is empty.
QString trimmedNoLineBreaks(const QString &text)
{
    // Trims spaces and tabs but keeps line breaks, as a title draft of only line breaks is kept.
    qsizetype start = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (start < end && isBlank(text.at(start))) {
        ++start;
    }
    while (end > start && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

// Hands on the task that read returns without being a coroutine itself, so the lambda holds its
// own copy of the pointer and does not depend on this call's parameter.
QCoro::Task<qint64> readPendingDraftCount(LibraryStore *store)
{
    return store->read([store](Database &db) { return store->pendingDraftCount(db); });
}

QCoro::Task<QList<LibraryStore::PendingDraft>> readPendingDrafts(LibraryStore *store)
{
    return store->read([store](Database &db) { return store->pendingDrafts(db); });
}

} // namespace

QCoro::Task<bool> OpQueue::hasUnsentChanges() const
{
    // A queued operation settles the answer, blocked or not, so the store is asked only when the
    // queue is empty.
    if (!m_ops.isEmpty()) {
        co_return true;
    }
    LibraryStore *libraryStore = store();
    if (libraryStore == nullptr) {
        co_return false;
    }
    try {
        QCoro::Task<qint64> count = readPendingDraftCount(libraryStore);
        const qint64 pending = co_await std::move(count);
        co_return pending > 0;
    } catch (...) {
        captureDiagnostic(QLatin1String(kDraftReadFailedEvent), {}, std::current_exception());
        // A failed read gives the same answer as no pending drafts; only the diagnostic tells them
        // apart.
        co_return false;
    }
}

QCoro::Task<void> OpQueue::restoreDraftOps()
{
    QSet<QString> keys;
    QSet<QString> clientIds;
    for (const Op &op : m_ops.ops()) {
        if (op.key) {
            keys.insert(*op.key);
        }
        // A creation still queued covers the draft stored under its client id, which no output key
        // would show.
        if (op.kind == Kind::createItemNote && op.payload.contains(QStringLiteral("clientId"))) {
            clientIds.insert(op.payload.value(QStringLiteral("clientId")));
        }
    }
    LibraryStore *libraryStore = store();
    if (libraryStore == nullptr) {
        co_return;
    }
    QList<LibraryStore::PendingDraft> drafts;
    try {
        QCoro::Task<QList<LibraryStore::PendingDraft>> read = readPendingDrafts(libraryStore);
        drafts = co_await std::move(read);
    } catch (...) {
        captureDiagnostic(QLatin1String(kDraftReadFailedEvent), {}, std::current_exception());
        co_return;
    }
    for (const LibraryStore::PendingDraft &draft : std::as_const(drafts)) {
        enqueueDraftOp(draft.id, draft.body, draft.itemId, draft.kind, keys, clientIds);
    }
}

// The form of the draft id picks the edit: "title:42" becomes a title edit of item 42, "n7:source"
// an edit of note n7 looked up under "note:n7", and any other id an output edit. A draft already
// covered by keys or clientIds is skipped.
void OpQueue::enqueueDraftOp(const QString &id, const QString &body, const std::optional<QString> &itemId,
                             const std::optional<QString> &kind, const QSet<QString> &keys, const QSet<QString> &clientIds)
{
    if (id.startsWith(QLatin1String("title:"))) {
        // A title draft's id has the same form as titleKey, so it serves as the key unchanged. The
        // trimmed text only decides whether to skip; the payload carries the body as stored.
        if (keys.contains(id) || trimmedNoLineBreaks(body).isEmpty()) {
            return;
        }
        enqueue(Kind::editTitle, id, {{QStringLiteral("itemId"), id.mid(6)}, {QStringLiteral("title"), body}});
    } else if (id.endsWith(QLatin1String(":source"))) {
        const QString noteId = id.chopped(7);
        if (keys.contains(noteKey(noteId))) {
            return;
        }
        enqueue(Kind::editNote, noteKey(noteId),
                {{QStringLiteral("noteId"), noteId}, {QStringLiteral("markdown"), body}, {QStringLiteral("finalize"), QStringLiteral("1")}});
    } else {
        // The payload needs an item id, so a draft without one is left alone. A draft with no kind
        // passes the "source" test, since an empty optional equals no string.
        if (!itemId || kind == QLatin1String("source") || keys.contains(outputKey(id)) || clientIds.contains(id)) {
            return;
        }
        enqueue(Kind::editOutput, outputKey(id),
                {{QStringLiteral("itemId"), *itemId},
                 {QStringLiteral("outputId"), id},
                 {QStringLiteral("markdown"), body},
                 {QStringLiteral("finalize"), QStringLiteral("1")}});
    }
}

} // namespace quillary
