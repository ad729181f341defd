// The item, note and folder actions of the app model. Item actions change the lists first and
// then tell the service; the API client queues the writes it can retry offline and returns
// normally, so the change stays. Any other failure of an item action reloads the first page
// so the service's state replaces the optimistic one. Folder actions hand errors to the caller.

#include "app/model/LibraryListLogic.h"
#include "app/model/AppModel.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "endpoints/SourceState.h"
#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QPointer>
#include <QUuid>

namespace quillary {

using namespace libraryList;

namespace {

// The id is made on the device, so a note can be selected, drafted and committed under it before
// the service has answered anything.
QString newNoteId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// For the id "n1" the key is "n1:source". Deleting and reading the body draft both build the key
// here, so they address the same entry.
QString sourceDraftId(const QString &noteId)
{
    return noteId + QStringLiteral(":source");
}

// The marker is a prefix here, unlike in sourceDraftId: the id "n1" gives "title:n1".
QString titleDraftId(const QString &noteId)
{
    return QStringLiteral("title:") + noteId;
}

// Both deletions run in one write callback. This is a plain function returning the store's task,
// so its noteId parameter ends when it returns; the lambdas must therefore capture the id by
// value.
QCoro::Task<void> deleteNoteDrafts(LibraryStore *store, QString noteId)
{
    return store->write([store, noteId](Database &db) {
        store->deleteLocalDraft(db, sourceDraftId(noteId));
        store->deleteLocalDraft(db, titleDraftId(noteId));
    });
}

// Gives a copy of the first op with this key, or no value when there is no queue or no match. The
// copy lets sendItemChange compare the op from before a request with the one after it.
std::optional<OpQueue::Op> queuedOp(const OpQueue *queue, const QString &key)
{
    if (queue) {
        for (const OpQueue::Op &op : queue->ops()) {
            if (op.key == key) {
                return op;
            }
        }
    }
    return std::nullopt;
}

// As in deleteNoteDrafts, the id is captured by value because the returned task outlives this
// call.
QCoro::Task<std::optional<LibraryStore::LocalDraft>> readSourceDraft(LibraryStore *store, QString itemId)
{
    return store->read([store, itemId](Database &db) { return store->localDraft(db, sourceDraftId(itemId)); });
}

} // namespace

// Rethrows the stored exception to learn its type and lets nothing escape, so callers can use it
// while handling another error.
void AppModel::noteRefusal(const std::exception_ptr &error)
{
    try {
        // Rethrowing a null pointer is undefined behaviour, so callers pass only an exception they
        // have caught.
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        if (apiError.kind() == APIError::Kind::cap && apiError.capError()) {
            setRefusalNotice(quotaRefusalNotice(*apiError.capError()));
        }
    } catch (...) {
        // Only quota refusals have a notice.
    }
}

// Takes the generation of the change that failed, not the current one, so a failure that arrives
// after the session has changed does not reload the next session's list.
QCoro::Task<void> AppModel::reloadAfterFailure(quint64 generation)
{
    if (!sameSession(generation)) {
        co_return;
    }
    try {
        QCoro::Task<void> request = reload();
        co_await std::move(request);
    } catch (...) {
        // The list keeps its optimistic state until the next reload.
    }
}

void AppModel::setItemChatOpen(bool open)
{
    // Read before the new value is published, because itemChatOpenDidSet acts only on the step
    // from closed to open. Setting true twice in a row starts one commit.
    const bool old = m_itemChatOpen;
    setPublished(m_itemChatOpen, open);
    itemChatOpenDidSet(old);
}

void AppModel::itemChatOpenDidSet(bool old)
{
    // Besides filtering out repeated opens, this guarantees a selection, which is dereferenced
    // below.
    if (old || !m_itemChatOpen || !m_selectedId) {
        return;
    }
    // The chat of a note must refer to a note whose creation on the service has started.
    QCoro::Task<void> commit = commitSelectedDraft(*m_selectedId, m_sessionGeneration);
}

// itemChatOpenDidSet does not await this task; a QCoro task starts at once and runs on after its
// Task object is dropped. It therefore guards itself: self covers a model deleted meanwhile, and
// the caller's generation covers a changed session.
QCoro::Task<void> AppModel::commitSelectedDraft(QString noteId, quint64 generation)
{
    if (!m_services.noteBirth) {
        co_return;
    }
    QPointer<AppModel> self(this);
    QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitNote(noteId);
    std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
    if (committed && self && sameSession(generation)) {
        trackNoteBirth(committed->row, std::move(committed->creation), true);
    }
}

// Registers a draft and selects it without adding a list row or sending a request. A later commit
// through NoteBirth makes it a real note, while applyNoteChange forgets it if it is still blank.
QCoro::Task<void> AppModel::createNote()
{
    if (!m_services.noteBirth) {
        co_return;
    }
    // Only a folder scope gives the new note a folder; made from any other scope, it starts
    // without one.
    const std::optional<QString> folderId =
        m_scope.kind == Scope::Kind::folder ? std::optional<QString>(m_scope.folderId) : std::nullopt;
    const QString noteId = newNoteId();
    const LibraryItem row = localNoteRow(noteId, folderName(folderId));
    m_services.noteBirth->addDraft(noteId, NoteBirth::Draft{row, folderId});
    // Not listed: the item page shows the draft through the selection.
    setPublished(m_selectedItemCache, std::optional<LibraryItem>(row));
    // The draft is in neither list, so the cached row set just above is the only one that
    // lookupSelectedItem can find for this id. The cache therefore has to be filled first.
    setSelectedId(noteId);
}

// Answers with the new id once the note is committed and leaves sending the text to
// finishQuickNote. An empty answer means that no note was committed: the text was only white
// space, NoteBirth is absent, or the commit gave nothing.
QCoro::Task<std::optional<QString>> AppModel::saveQuickNote(QString text)
{
    if (text.trimmed().isEmpty() || !m_services.noteBirth) {
        co_return std::nullopt;
    }
    QPointer<AppModel> self(this);
    // Taken before the first await, so the test after it compares the session that began the save
    // with the one current by then.
    const quint64 generation = m_sessionGeneration;
    const QString noteId = newNoteId();
    m_services.noteBirth->addDraft(noteId, NoteBirth::Draft{localNoteRow(noteId, std::nullopt), std::nullopt});
    QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitIfNotBlank(noteId, text);
    std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
    if (!committed) {
        co_return std::nullopt;
    }
    if (!self || !sameSession(generation)) {
        // Stored and queued all the same; only this session's list is gone.
        co_return std::optional<QString>(noteId);
    }
    // Listed only where it belongs: a folder or the Trash shown now does not hold it.
    trackNoteBirth(committed->row, std::move(committed->creation), m_scope.kind == Scope::Kind::all);
    // This is not awaited, so the caller gets the id without waiting for the save. finishQuickNote
    // takes both strings by value, which matters because the locals here end with this frame.
    QCoro::Task<void> finish = finishQuickNote(noteId, text);
    co_return std::optional<QString>(noteId);
}

// Passes save as true, since the text still has to be sent after the commit; with false,
// finishNoteText would stop before its save request.
QCoro::Task<void> AppModel::finishQuickNote(QString noteId, QString text)
{
    QCoro::Task<void> finish = finishNoteText(std::move(noteId), std::move(text), true);
    co_await std::move(finish);
}

// Marks the note as being created until its birth task ends. While the mark is set, loadItemSource
// answers with empty text instead of fetching, and reloadKeepingLocalRows keeps the note's row
// across a reload.
void AppModel::trackNoteBirth(LibraryItem row, QCoro::Task<bool> birth, bool insert)
{
    // Copied out first, because row may be moved into the list before the id is needed again for
    // waitForBirth.
    const QString noteId = row.userItemId;
    m_creatingNotes.insert(noteId);
    // Both lists are checked, so a note that is already shown does not get a second row. With
    // insert false the note is marked but not listed.
    if (insert && !containsRow(m_pinned, noteId) && !containsRow(m_items, noteId)) {
        m_items.prepend(std::move(row));
        Q_EMIT stateChanged();
    }
    QCoro::Task<void> wait = waitForBirth(noteId, std::move(birth), m_sessionGeneration);
}

// The bool result of the birth is ignored: success, refusal and exception all end in removing the
// mark. Without that, the note would go on being treated as not yet created.
QCoro::Task<void> AppModel::waitForBirth(QString noteId, QCoro::Task<bool> birth, quint64 generation)
{
    Q_UNUSED(generation)
    QPointer<AppModel> self(this);
    try {
        co_await std::move(birth);
    } catch (...) {
        // The queue keeps the creation; the note is no longer being created here.
    }
    // The mark is plain bookkeeping of this device, whatever the session.
    if (self) {
        m_creatingNotes.remove(noteId);
    }
}

// True means that this text needs no further save: it was accepted, the draft is blank, or the
// note was thrown away. False means that the request failed, there is no API client, or the
// session changed during the commit.
QCoro::Task<bool> AppModel::saveNoteText(QString noteId, QString markdown)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    if (m_services.noteBirth) {
        // Comes before the save, so a note that is still a draft but has text is committed before
        // a request refers to its id.
        QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitIfNotBlank(noteId, markdown);
        std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
        if (!self || !sameSession(generation)) {
            co_return false;
        }
        if (committed) {
            trackNoteBirth(committed->row, std::move(committed->creation), true);
        }
        // A blank draft is not saved; nor is a note that was thrown away.
        if (m_services.noteBirth->hasDraft(noteId) || m_services.noteBirth->discarded().contains(noteId)) {
            co_return true;
        }
    }
    // Reached only when the note is neither a draft nor discarded. The rows take the new text
    // before the request is sent, so the list does not wait for the answer.
    applyNoteTextToRows(noteId, markdown);
    touchItemActivity(noteId);
    if (!m_services.api) {
        co_return false;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<void> save = m_services.api->saveNote(noteId, markdown, false, false, now());
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refusal from an ended session must not show a notice in the next one. The returned value
    // reports the outcome of the save in either case.
    if (failure && self && sameSession(generation)) {
        noteRefusal(failure);
    }
    co_return !failure;
}

// Commits a draft that has text even when save is false. With save true it also updates the rows,
// sends the text and reloads the list, which saveNoteText does not do.
QCoro::Task<void> AppModel::finishNoteText(QString noteId, QString markdown, bool save)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    if (m_services.noteBirth) {
        QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitIfNotBlank(noteId, markdown);
        std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
        if (!self || !sameSession(generation)) {
            co_return;
        }
        if (committed) {
            trackNoteBirth(committed->row, std::move(committed->creation), true);
        }
        // A draft that is still registered after the commit attempt, or a discarded note, ends
        // here with no row change, save or reload.
        if (m_services.noteBirth->hasDraft(noteId) || m_services.noteBirth->discarded().contains(noteId)) {
            co_return;
        }
    }
    if (!save) {
        co_return;
    }
    applyNoteTextToRows(noteId, markdown);
    touchItemActivity(noteId);
    std::exception_ptr failure;
    if (m_services.api) {
        try {
            QCoro::Task<void> request = m_services.api->saveNote(noteId, markdown, true, false, now());
            co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    if (failure) {
        noteRefusal(failure);
    }
    // Runs after a failed save as well, and without an API client; reloadKeepingLocalRows catches
    // the error that reload then throws.
    QCoro::Task<void> again = reloadKeepingLocalRows();
    co_await std::move(again);
}

// Title, snippet and time stamp are worked out once and written to each matching row in both
// lists, followed by a single signal. If no row matches, nothing is announced.
void AppModel::applyNoteTextToRows(const QString &noteId, const QString &markdown)
{
    const NoteRowText text = noteRowText(markdown);
    const QString stamp = timestamp(now());
    bool changed = false;
    for (QList<LibraryItem> *list : {&m_items, &m_pinned}) {
        for (LibraryItem &row : *list) {
            if (row.userItemId != noteId) {
                continue;
            }
            row.activityAt = stamp;
            // A non-empty customTitle protects the title: with "Plan" set there, row.title stays
            // as it was. With none, or an empty one, the title follows the text. Snippet and
            // activity time change either way.
            if (!row.customTitle || row.customTitle->isEmpty()) {
                row.title = text.title;
            }
            row.sourceSnippet = text.snippet;
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
}

// reload replaces both lists with the service's first page, which may lack a note that is still
// being created or the selected row. Such rows are copied beforehand and put back only if the new
// lists do not hold them.
QCoro::Task<void> AppModel::reloadKeepingLocalRows()
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    QList<LibraryItem> kept;
    for (const QList<LibraryItem> *list : {&m_pinned, &m_items}) {
        for (const LibraryItem &row : *list) {
            // With nothing selected the second test is false, because an empty optional never
            // equals a string.
            if (m_creatingNotes.contains(row.userItemId) || m_selectedId == row.userItemId) {
                kept.append(row);
            }
        }
    }
    try {
        QCoro::Task<void> request = reload();
        co_await std::move(request);
    } catch (...) {
        // The kept rows are put back over whatever is listed now.
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    // Collected from both lists, so a kept row that came back as pinned is not added a second time
    // to the items.
    QSet<QString> listed;
    for (const QList<LibraryItem> *list : {&m_pinned, &m_items}) {
        for (const LibraryItem &row : *list) {
            listed.insert(row.userItemId);
        }
    }
    bool changed = false;
    for (const LibraryItem &row : std::as_const(kept)) {
        // A row kept from both lists is put back once.
        if (!listed.contains(row.userItemId)) {
            // Each row goes to the very top, so the last one put back ends up first: if A and B
            // were kept in that order and both are missing, the list starts with B, A.
            m_items.prepend(row);
            listed.insert(row.userItemId);
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
}

// There are four cases. A draft with content is committed and a blank draft is forgotten. A blank
// note that is no draft is discarded if it was born here or edited, and anything else is left
// alone. Only the forgetting and discarding paths go on to dropNoteRows.
QCoro::Task<void> AppModel::applyNoteChange(QString noteId, QString body, std::optional<QString> title, int childCount,
                                            bool edited)
{
    NoteBirth *birth = m_services.noteBirth;
    if (!birth) {
        co_return;
    }
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    const bool blank = isBlankNote(body, title, childCount);
    if (birth->hasDraft(noteId)) {
        if (!blank) {
            QCoro::Task<std::optional<NoteBirth::Committed>> commit = birth->commitNote(noteId);
            std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
            if (committed && self && sameSession(generation)) {
                trackNoteBirth(committed->row, std::move(committed->creation), true);
            }
            co_return;
        }
        // Never stored or queued: forgetting it sends nothing.
        birth->discardDraft(noteId);
        // The store getter may be unset and may also return null; in both cases the cleanup is
        // skipped and the rows are still dropped.
        if (LibraryStore *local = m_services.store ? m_services.store() : nullptr) {
            try {
                QCoro::Task<void> remove = deleteNoteDrafts(local, noteId);
                co_await std::move(remove);
            } catch (...) {
                // Stray drafts of a discarded note are never sent: its later saves are skipped.
            }
        }
    } else {
        // A note that is merely blank stays: with blank true, but neither born here nor edited,
        // the function returns without discarding it.
        if (!blank || !(birth->bornHere().contains(noteId) || edited)) {
            co_return;
        }
        // If this throws, the exception goes to the caller and dropNoteRows is not reached, so the
        // rows stay listed.
        QCoro::Task<void> discard = birth->discard(noteId);
        co_await std::move(discard);
    }
    if (self && sameSession(generation)) {
        dropNoteRows(noteId);
    }
}

// Removes the rows, the creation mark, the selection and the cached row together, so nothing in
// the model still points to the note, and then signals once.
void AppModel::dropNoteRows(const QString &noteId)
{
    bool changed = removeRows(m_items, noteId);
    // removeRows stands to the left of the || on purpose: the other way round, a removal from
    // m_items would short-circuit the test and leave the pinned row in place.
    changed = removeRows(m_pinned, noteId) || changed;
    m_creatingNotes.remove(noteId);
    if (m_selectedId == noteId) {
        m_selectedId.reset();
        changed = true;
    }
    if (m_selectedItemCache && m_selectedItemCache->userItemId == noteId) {
        m_selectedItemCache.reset();
        changed = true;
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
}

// Tries three sources in order: a pending draft in the store, empty text for a note still being
// created, and the transcript from the service. An empty optional means that no text could be
// read, while an empty string is a valid, empty source.
QCoro::Task<std::optional<QString>> AppModel::loadItemSource(LibraryItem row)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    const QString id = row.userItemId;
    if (LibraryStore *local = m_services.store ? m_services.store() : nullptr) {
        std::optional<LibraryStore::LocalDraft> draft;
        try {
            QCoro::Task<std::optional<LibraryStore::LocalDraft>> read = readSourceDraft(local, id);
            draft = co_await std::move(read);
        } catch (...) {
            // An unreadable store has no pending edit to offer.
        }
        // A draft that is not pending is passed over in favour of the later sources. Returning
        // before self is tested is fine here, because only locals are used.
        if (draft && draft->pending) {
            co_return std::optional<QString>(draft->body);
        }
        // Gone or signed out meanwhile: nothing of the model is read and nothing is fetched.
        if (!self || !sameSession(generation)) {
            co_return std::nullopt;
        }
    }
    // Comes after the draft read, so text typed into a new note wins over this empty answer. The
    // service is not asked, as it may not know the note yet.
    if (m_creatingNotes.contains(id) || (m_services.noteBirth && m_services.noteBirth->hasDraft(id))) {
        co_return std::optional<QString>(QString());
    }
    if (!m_services.api) {
        co_return std::nullopt;
    }
    try {
        QCoro::Task<SourceState> request = m_services.api->fetchSourceState(id);
        const SourceState state = co_await std::move(request);
        co_return state.transcript;
    } catch (...) {
        // No source text; the caller edits nothing.
    }
    co_return std::nullopt;
}

// Moves the row between the lists at once and then sends the change. sendItemChange reloads the
// list if the write failed without being queued.
QCoro::Task<void> AppModel::togglePin(LibraryItem row, bool pinned)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    const QString id = row.userItemId;
    // Pinning a draft commits it first, so the pin refers to a note being created.
    if (m_services.noteBirth) {
        QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitNote(id);
        std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
        if (!self || !sameSession(generation)) {
            co_return;
        }
        if (committed) {
            trackNoteBirth(committed->row, std::move(committed->creation), true);
        }
    }
    if (pinned) {
        // Removing before adding keeps the row in one list only, including a draft that
        // trackNoteBirth has just put into m_items. The containsRow test makes a repeated pin
        // harmless to the list.
        removeRows(m_items, id);
        if (!containsRow(m_pinned, id)) {
            m_pinned.prepend(row);
        }
    } else {
        removeRows(m_pinned, id);
        if (!containsRow(m_items, id)) {
            m_items.prepend(row);
        }
    }
    Q_EMIT stateChanged();
    if (!m_services.api) {
        co_return;
    }
    // Copied into a local so that the lambda holds the client and the id but not this; it does not
    // depend on the model.
    APIClient *api = m_services.api;
    QCoro::Task<void> sending =
        sendItemChange(OpQueue::pinKey(id), [api, id, pinned] { return api->setItemPinned(id, pinned); }, generation);
    co_await std::move(sending);
}

// Sends a change the list already shows and decides whether it may stay. The key names the write
// in the queue: no op before and one after means that the write was queued, so the change is kept
// even though the request failed.
QCoro::Task<void> AppModel::sendItemChange(QString key, std::function<QCoro::Task<void>()> send, quint64 generation)
{
    QPointer<AppModel> self(this);
    // An older op with the same key may already be waiting, so finding one afterwards would not
    // prove that this request was queued. Only a difference from this copy does.
    const std::optional<OpQueue::Op> before = queuedOp(m_services.queue, key);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> request = send();
        co_await std::move(request);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the reload
        // below has to be awaited.
        failure = std::current_exception();
    }
    // A write the client queued (a server error is queued and still reported) keeps the change.
    if (failure && self && sameSession(generation) && queuedOp(m_services.queue, key) == before) {
        // Equal ops mean nothing new was queued: either none before and after, or the same older
        // op both times. The optimistic rows then have to give way to the service's state.
        noteRefusal(failure);
        QCoro::Task<void> again = reloadAfterFailure(generation);
        co_await std::move(again);
    }
}

// A draft is forgotten locally and no delete is sent. Any other item leaves the lists first, and
// the delete request follows.
QCoro::Task<void> AppModel::deleteItem(LibraryItem row, bool permanent)
{
    const QString id = row.userItemId;
    if (m_services.noteBirth && m_services.noteBirth->hasDraft(id)) {
        // The empty body, absent title and zero children make the draft count as blank, so
        // applyNoteChange forgets it instead of committing it.
        QCoro::Task<void> change = applyNoteChange(id, QString(), std::nullopt, 0, false);
        co_await std::move(change);
        co_return;
    }
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    bool changed = removeRows(m_items, id);
    changed = removeRows(m_pinned, id) || changed;
    if (m_selectedId == id) {
        // The cache keeps the row, so a page showing it does not go blank at once.
        m_selectedId.reset();
        changed = true;
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
    if (!m_services.api) {
        co_return;
    }
    APIClient *api = m_services.api;
    QCoro::Task<void> sending = sendItemChange(
        OpQueue::deleteKey(id), [api, id, permanent] { return api->deleteItem(id, permanent, false, std::nullopt); },
        generation);
    co_await std::move(sending);
}

// Unlike pinning and deleting, this waits for the answer before it touches the list: the row goes
// only once outcome.restored is true. The outcome is handed back even if the session has changed.
QCoro::Task<ItemTrash::RestoreOutcome> AppModel::restoreItem(LibraryItem row)
{
    ItemTrash::RestoreOutcome outcome;
    if (!m_services.trash) {
        outcome.message = QString::fromLatin1(ItemTrash::kRestoreFailedText);
        co_return outcome;
    }
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    const QString id = row.userItemId;
    QCoro::Task<ItemTrash::RestoreOutcome> restore = m_services.trash->restore(id);
    outcome = co_await std::move(restore);
    if (!self || !sameSession(generation)) {
        co_return outcome;
    }
    if (!outcome.restored) {
        QCoro::Task<void> again = reloadAfterFailure(generation);
        co_await std::move(again);
        co_return outcome;
    }
    // Only m_items is searched, because reload leaves m_pinned empty in the Trash scope.
    bool changed = removeRows(m_items, id);
    if (m_selectedId == id) {
        m_selectedId.reset();
        changed = true;
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
    co_return outcome;
}

// Callers pass the generation from before their folder change, so an answer arriving in a later
// session is not published. Errors end here, which keeps a successful change from being reported
// as failed.
QCoro::Task<void> AppModel::refreshFolderList(quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<AppModel> self(this);
    try {
        QCoro::Task<FoldersResponse> request = m_services.api->fetchFolders();
        FoldersResponse answer = co_await std::move(request);
        if (self && sameSession(generation)) {
            setPublished(m_folders, std::move(answer.folders));
        }
    } catch (...) {
        // The change itself succeeded; the list is refreshed again with the next change.
    }
}

// The request is already running when it is passed in, since QCoro tasks start when they are
// called. A failure sets the quota notice if it has one and is rethrown; only a success leads to
// the refresh.
QCoro::Task<void> AppModel::finishFolderChange(QCoro::Task<void> request)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    try {
        co_await std::move(request);
    } catch (...) {
        if (self) {
            noteRefusal(std::current_exception());
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    QCoro::Task<void> refresh = refreshFolderList(generation);
    co_await std::move(refresh);
}

// A missing client throws here instead of returning quietly as in the item actions, because the
// caller has to learn that no folder was made. The exception surfaces when the task is awaited.
QCoro::Task<void> AppModel::createFolder(QString name, std::optional<QString> parentId)
{
    if (!m_services.api) {
        throw std::logic_error("no API client");
    }
    QCoro::Task<void> change = finishFolderChange(m_services.api->createFolder(name, parentId));
    co_await std::move(change);
}

QCoro::Task<void> AppModel::renameFolder(Folder folder, QString name)
{
    if (!m_services.api) {
        throw std::logic_error("no API client");
    }
    QCoro::Task<void> change = finishFolderChange(m_services.api->renameFolder(folder.id, name));
    co_await std::move(change);
}

// Awaits its request directly instead of through finishFolderChange, because the list has to leave
// the deleted folder before the folders are refreshed.
QCoro::Task<void> AppModel::deleteFolder(Folder folder)
{
    if (!m_services.api) {
        throw std::logic_error("no API client");
    }
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    try {
        QCoro::Task<void> request = m_services.api->deleteFolder(folder.id);
        co_await std::move(request);
    } catch (...) {
        if (self) {
            noteRefusal(std::current_exception());
        }
        throw;
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    // Staying would keep the list on a folder that is gone. showScope catches its own reload
    // errors, so a failed reload does not stop the refresh below.
    if (m_scope == Scope::folder(folder.id)) {
        QCoro::Task<void> leave = showScope(Scope::all());
        co_await std::move(leave);
        // showScope awaited a request, so the model and the session have to be tested again.
        if (!self || !sameSession(generation)) {
            co_return;
        }
    }
    QCoro::Task<void> refresh = refreshFolderList(generation);
    co_await std::move(refresh);
}

} // namespace quillary
