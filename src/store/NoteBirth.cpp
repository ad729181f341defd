/*
 * Keeps new notes in memory until they get their first text, then turns each into a local row plus
 * a queued creation. A save asks beforeSave, which checks the discarded ids, then the drafts, and
 * hands a draft with text to commitNote. The id sets are shared across coroutines that suspend at
 * store calls, so an entry changes before an await wherever a second call could otherwise act on
 * the same note. Throwing a note away clears the local data and queues a delete, while a sweep
 * once per run removes empty notes left by an earlier run.
 */
#include "store/NoteBirth.h"

#include "platform/Diagnostics.h"

#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "store/Statement.h"

namespace quillary {

namespace {

OpQueue &sharedQueue()
{
    return OpQueue::shared();
}

LibraryStore *sharedStore()
{
    return LibraryStore::shared();
}

// The job captures the id by value, since it may run after the caller's reference is gone.
QCoro::Task<void> removeNoteRest(LibraryStore *store, const QString &noteId)
{
    // The title draft is not among what removeItem clears.
    return store->write([store, noteId](Database &db) { store->deleteLocalDraft(db, QStringLiteral("title:") + noteId); });
}

QCoro::Task<std::optional<LibraryStore::LocalDraft>> readDraft(LibraryStore *store, const QString &draftId)
{
    return store->read([store, draftId](Database &db) { return store->localDraft(db, draftId); });
}

QString sourceDraftId(const QString &noteId)
{
    return noteId + QStringLiteral(":source");
}

// removeNoteRest spells out the same "title:" key; the two must change together.
QString titleDraftId(const QString &noteId)
{
    return QStringLiteral("title:") + noteId;
}

} // namespace

bool isBlankText(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

NoteBirth &NoteBirth::shared()
{
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static NoteBirth *instance = new NoteBirth(&sharedQueue, &sharedStore);
    return *instance;
}

NoteBirth::NoteBirth(std::function<OpQueue &()> queue, std::function<LibraryStore *()> store, QObject *parent)
    : QObject(parent)
    , m_queue(std::move(queue))
    , m_store(std::move(store))
{
}

void NoteBirth::addDraft(const QString &noteId, Draft draft)
{
    m_drafts.insert(noteId, std::move(draft));
    Q_EMIT draftsChanged();
}

// m_leftoversChecked stays set, so the sweep remains once per run, and a commit under way removes
// its own id from m_committing.
void NoteBirth::clear()
{
    m_drafts.clear();
    m_bornHere.clear();
    m_discarded.clear();
    Q_EMIT draftsChanged();
}

QCoro::Task<std::optional<NoteBirth::Committed>> NoteBirth::commitNote(QString noteId)
{
    if (!m_drafts.contains(noteId)) {
        co_return std::nullopt;
    }
    // Taken out before the first await: a second save arriving while the row is written finds no
    // draft, so the creation is queued only once. Until then isCommitting answers for the note.
    const Draft draft = m_drafts.take(noteId);
    m_committing.insert(noteId);
    Q_EMIT draftsChanged();
    if (LibraryStore *store = m_store()) {
        try {
            QCoro::Task<void> save = store->saveLocalRow(draft.row);
            co_await std::move(save);
        } catch (...) {
            // The row is only the list's copy: the queued creation below makes the note.
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                              {{QStringLiteral("step"), QStringLiteral("born_note_row")}}, std::current_exception());
        }
    }
    // Marked before the creation is queued, so discardLeftovers cannot take this note for one of
    // an earlier run.
    m_bornHere.insert(noteId);
    // The creation is in the queue once this call returns; the task it gives only reports the
    // immediate attempt.
    Committed committed{draft.row, m_queue().enqueueCreateNote(noteId, draft.folderId)};
    m_committing.remove(noteId);
    Q_EMIT commitEnded(noteId);
    co_return std::optional<Committed>(std::move(committed));
}

// An empty result does not tell a blank draft, a discarded note and a note that was no draft
// apart; beforeSave does.
QCoro::Task<std::optional<NoteBirth::Committed>> NoteBirth::commitIfNotBlank(QString noteId, QString text)
{
    QCoro::Task<SaveTurn> deciding = beforeSave(std::move(noteId), std::move(text));
    SaveTurn turn = co_await std::move(deciding);
    std::optional<Committed> born = std::move(turn.born);
    co_return born;
}

// For a draft, the text "  " gives send false and keeps the draft; "a" then commits it, with born
// set and send true; a later "ab" finds no draft and gives send true without born.
QCoro::Task<NoteBirth::SaveTurn> NoteBirth::beforeSave(QString noteId, QString text)
{
    SaveTurn turn;
    // Checked first, because a discarded draft is gone from m_drafts and would otherwise pass for
    // an ordinary note and be sent.
    if (m_discarded.contains(noteId)) {
        turn.send = false;
        co_return turn;
    }
    if (!m_drafts.contains(noteId)) {
        co_return turn;
    }
    if (isBlankText(text)) {
        // An empty note made here stays a draft in memory; the first text makes it real.
        turn.send = false;
        co_return turn;
    }
    QCoro::Task<std::optional<Committed>> commit = commitNote(noteId);
    turn.born = co_await std::move(commit);
    // Emptied and thrown away while its row was being written: this text goes nowhere.
    turn.send = !m_discarded.contains(noteId);
    co_return turn;
}

void NoteBirth::discardDraft(const QString &noteId)
{
    m_drafts.remove(noteId);
    m_discarded.insert(noteId);
    Q_EMIT draftsChanged();
}

QCoro::Task<void> NoteBirth::discard(QString noteId)
{
    m_bornHere.remove(noteId);
    // Set before the first await, so a save arriving during the removal is already refused.
    m_discarded.insert(noteId);
    if (LibraryStore *store = m_store()) {
        try {
            QCoro::Task<LibraryStore::PurgeResult> purge = store->purgeItem(noteId);
            co_await std::move(purge);
            QCoro::Task<void> remove = store->removeItem(noteId);
            co_await std::move(remove);
            QCoro::Task<void> rest = removeNoteRest(store, noteId);
            co_await std::move(rest);
        } catch (...) {
            // The delete is queued all the same; the service's answer removes what stayed.
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                              {{QStringLiteral("step"), QStringLiteral("discarded_note_local")}}, std::current_exception());
        }
    }
    // Queueing the delete also drops the note's queued writes, its creation included.
    m_queue().enqueueDiscardedNoteDelete(noteId);
}

QCoro::Task<QStringList> NoteBirth::discardLeftovers()
{
    if (m_leftoversChecked) {
        co_return QStringList();
    }
    // Set before the first await, so a second call during the sweep returns at once.
    m_leftoversChecked = true;
    // Decided first from the queue, then from the store, note by note.
    QMap<QString, bool> content;
    // The answers are gathered beforehand because emptyBornNoteIds takes a plain function and
    // cannot await the store.
    for (const auto &creation : m_queue().pendingNoteCreations()) {
        QCoro::Task<bool> check = hasContent(creation.first);
        content.insert(creation.first, co_await std::move(check));
    }
    // The default true protects a creation queued during the awaits above: with a=false and b=true
    // in the map, an unlisted c counts as having content, so only a can be returned. A queued edit
    // with text, or another kind of write to a, keeps it too.
    const QStringList empty = m_queue().emptyBornNoteIds(std::function<bool(const QString &)>(std::bind(&QMap<QString, bool>::value, &content, std::placeholders::_1, true)));
    QStringList result;
    for (const QString &noteId : empty) {
        if (m_bornHere.contains(noteId)) {
            continue;
        }
        if (LibraryStore *store = m_store()) {
            try {
                QCoro::Task<void> remove = store->removeItem(noteId);
                co_await std::move(remove);
                QCoro::Task<void> rest = removeNoteRest(store, noteId);
                co_await std::move(rest);
            } catch (...) {
                // A blank row left behind is harmless: its creation is dropped below.
                captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                                  {{QStringLiteral("step"), QStringLiteral("leftover_note_local")}},
                                  std::current_exception());
            }
        }
        // Removes the creation together with any blank edits of the note, so no replay creates it.
        m_queue().dropOps(noteId);
        result.append(noteId);
    }
    co_return result;
}

// Doubt counts as content, since a false lets the sweep delete the note: without a store the
// answer is true. Unsaved drafts are looked at before the row, as either may hold the only text.
QCoro::Task<bool> NoteBirth::hasContent(QString noteId)
{
    LibraryStore *store = m_store();
    if (store == nullptr) {
        co_return true;
    }
    const QStringList draftIds{sourceDraftId(noteId), titleDraftId(noteId)};
    for (const QString &draftId : draftIds) {
        std::optional<LibraryStore::LocalDraft> draft;
        try {
            QCoro::Task<std::optional<LibraryStore::LocalDraft>> read = readDraft(store, draftId);
            draft = co_await std::move(read);
        } catch (...) {
            // Text that cannot be read may still be there: the note is kept, not cleaned away.
            captureDiagnostic(QString::fromLatin1(DiagnosticEvents::kStoreJobFailed),
                              {{QStringLiteral("step"), QStringLiteral("leftover_draft_read")}}, std::current_exception());
            co_return true;
        }
        if (draft && !isBlankText(draft->body)) {
            co_return true;
        }
    }
    QCoro::Task<QList<LibraryItem>> rowsRead = store->localRows();
    const QList<LibraryItem> rows = co_await std::move(rowsRead);
    for (const LibraryItem &row : rows) {
        if (row.userItemId == noteId) {
            co_return !isBlankText(row.customTitle) || !isBlankText(row.sourceSnippet);
        }
    }
    co_return false;
}

} // namespace quillary
