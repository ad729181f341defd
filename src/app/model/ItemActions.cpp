// The item, note and folder actions.

#include "app/model/ItemActions.h"

#include "app/model/LibraryListLogic.h"
#include "app/model/LibraryModel.h"
#include "app/model/Navigation.h"
#include "app/model/SessionState.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "endpoints/SourceState.h"
#include "platform/Clock.h"
#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QUuid>

#include <QCoroSignal>

#include <algorithm>

namespace quillary {

using namespace libraryList;

namespace {

QString newNoteId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString sourceDraftId(const QString &noteId)
{
    return noteId + QStringLiteral(":source");
}

QString titleDraftId(const QString &noteId)
{
    return QStringLiteral("title:") + noteId;
}

QCoro::Task<void> deleteNoteDrafts(LibraryStore *store, QString noteId)
{
    return store->write([store, noteId](Database &db) {
        store->deleteLocalDraft(db, sourceDraftId(noteId));
        store->deleteLocalDraft(db, titleDraftId(noteId));
    });
}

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

QCoro::Task<std::optional<LibraryStore::LocalDraft>> readSourceDraft(LibraryStore *store, QString itemId)
{
    return store->read([store, itemId](Database &db) { return store->localDraft(db, sourceDraftId(itemId)); });
}

} // namespace

ItemActions::ItemActions(AppModelServices services, SessionState &session, Navigation &navigation,
                         LibraryModel &library, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_session(session)
    , m_navigation(navigation)
    , m_library(library)
{
    connect(&m_navigation, &Navigation::itemChatOpenAssigned, this, &ItemActions::itemChatOpenDidSet);
}

quint64 ItemActions::generation() const
{
    return m_session.sessionGeneration();
}

bool ItemActions::sameSession(quint64 generation) const
{
    return m_session.sameSession(generation);
}

QDateTime ItemActions::now() const
{
    return (m_services.clock ? *m_services.clock : Clock::shared()).now();
}

void ItemActions::noteRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        if (apiError.kind() == APIError::Kind::cap && apiError.capError()) {
            m_navigation.setRefusalNotice(quotaRefusalNotice(*apiError.capError()));
        }
    } catch (...) {
        // Only quota refusals have a notice.
    }
}

QCoro::Task<void> ItemActions::reloadAfterFailure(quint64 generation)
{
    if (!sameSession(generation)) {
        co_return;
    }
    try {
        QCoro::Task<void> request = m_library.reload();
        co_await std::move(request);
    } catch (...) {
        // The list keeps its optimistic state until the next reload.
    }
}

void ItemActions::itemChatOpenDidSet(bool old)
{
    const std::optional<QString> &selected = m_library.selectedId();
    if (old || !m_navigation.itemChatOpen() || !selected) {
        return;
    }
    // The chat of a note must refer to a note whose creation on the service has started.
    QCoro::Task<void> commit = commitSelectedDraft(*selected, generation());
}

QCoro::Task<void> ItemActions::commitSelectedDraft(QString noteId, quint64 generation)
{
    if (!m_services.noteBirth) {
        co_return;
    }
    QPointer<ItemActions> self(this);
    QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitNote(noteId);
    std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
    if (committed && self && sameSession(generation)) {
        m_library.trackNoteBirth(committed->row, std::move(committed->creation), true);
    }
}

QCoro::Task<void> ItemActions::createNote()
{
    if (!m_services.noteBirth) {
        co_return;
    }
    // A note is made in the library, never in the Trash.
    m_library.leaveTrash();
    const std::optional<QString> folderId = m_library.scope().kind == LibraryModel::Scope::Kind::folder
                                                ? std::optional<QString>(m_library.scope().folderId)
                                                : std::nullopt;
    const QString noteId = newNoteId();
    const LibraryItem row = m_library.localNoteRow(noteId, m_library.folderName(folderId));
    m_services.noteBirth->addDraft(noteId, NoteBirth::Draft{row, folderId});
    Q_EMIT noteCreationStarted(row.userItemId);
    // Not listed: the item page shows the draft through the selection.
    m_library.selectUnlisted(row);
}

QCoro::Task<std::optional<QString>> ItemActions::saveQuickNote(QString text)
{
    if (text.trimmed().isEmpty() || !m_services.noteBirth) {
        co_return std::nullopt;
    }
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    const QString noteId = newNoteId();
    m_services.noteBirth->addDraft(noteId,
                                   NoteBirth::Draft{m_library.localNoteRow(noteId, std::nullopt), std::nullopt});
    QCoro::Task<NoteBirth::SaveTurn> deciding = m_services.noteBirth->beforeSave(noteId, text);
    NoteBirth::SaveTurn turn = co_await std::move(deciding);
    if (!turn.born) {
        co_return std::nullopt;
    }
    if (!self || !sameSession(generation)) {
        // Stored and queued all the same; only this session's list is gone.
        co_return std::optional<QString>(noteId);
    }
    // Listed only where it belongs: a folder or the Trash shown now does not hold it.
    m_library.trackNoteBirth(turn.born->row, std::move(turn.born->creation),
                             m_library.scope().kind == LibraryModel::Scope::Kind::all);
    QCoro::Task<void> finish = finishQuickNote(noteId, text);
    co_return std::optional<QString>(noteId);
}

QCoro::Task<void> ItemActions::finishQuickNote(QString noteId, QString text)
{
    // Its birth was decided above: the text only goes out as final.
    QCoro::Task<void> finish = sendFinalNoteText(std::move(noteId), std::move(text));
    co_await std::move(finish);
}

QCoro::Task<ItemActions::TextTurn> ItemActions::decideNoteText(QString noteId, QString markdown, quint64 generation)
{
    NoteBirth *births = m_services.noteBirth;
    if (!births) {
        co_return TextTurn::send;
    }
    QPointer<ItemActions> self(this);
    QCoro::Task<NoteBirth::SaveTurn> deciding = births->beforeSave(noteId, markdown);
    NoteBirth::SaveTurn turn = co_await std::move(deciding);
    if (!self || !sameSession(generation)) {
        co_return TextTurn::sessionGone;
    }
    if (turn.born) {
        m_library.trackNoteBirth(turn.born->row, std::move(turn.born->creation), true);
    }
    co_return turn.send ? TextTurn::send : TextTurn::skip;
}

ItemActions::NoteSaveRun::NoteSaveRun(ItemActions *actions)
    : m_actions(actions)
{
    ++actions->m_noteSavesRunning;
}

ItemActions::NoteSaveRun::~NoteSaveRun()
{
    if (m_actions && --m_actions->m_noteSavesRunning == 0) {
        Q_EMIT m_actions->noteSavesSettled();
    }
}

QCoro::Task<void> ItemActions::settleNoteSaves()
{
    QPointer<ItemActions> self(this);
    while (self && self->m_noteSavesRunning > 0) {
        co_await qCoro(self.data(), &ItemActions::noteSavesSettled);
    }
}

QCoro::Task<bool> ItemActions::settleNoteSaves(std::chrono::milliseconds bound)
{
    QPointer<ItemActions> self(this);
    const QDeadlineTimer deadline(bound);
    while (self && self->m_noteSavesRunning > 0 && !deadline.hasExpired()) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        co_await qCoro(self.data(), &ItemActions::noteSavesSettled, left);
    }
    co_return !self || self->m_noteSavesRunning == 0;
}

QCoro::Task<bool> ItemActions::saveNoteText(QString noteId, QString markdown)
{
    const NoteSaveRun running(this);
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    QCoro::Task<TextTurn> deciding = decideNoteText(noteId, markdown, generation);
    const TextTurn turn = co_await std::move(deciding);
    if (turn == TextTurn::sessionGone) {
        co_return false;
    }
    // A blank draft is not saved; nor is a note that was thrown away.
    if (turn == TextTurn::skip) {
        co_return true;
    }
    m_library.applyNoteTextToRows(noteId, markdown);
    m_library.touchItemActivity(noteId);
    if (!m_services.api) {
        co_return false;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<void> save = m_services.api->saveDecidedNote(noteId, markdown, false, now());
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && sameSession(generation)) {
        noteRefusal(failure);
    }
    co_return !failure;
}

QCoro::Task<void> ItemActions::finishNoteText(QString noteId, QString markdown, bool save)
{
    const NoteSaveRun running(this);
    const quint64 generation = m_session.sessionGeneration();
    QCoro::Task<TextTurn> deciding = decideNoteText(noteId, markdown, generation);
    const TextTurn turn = co_await std::move(deciding);
    if (turn != TextTurn::send || !save) {
        co_return;
    }
    QCoro::Task<void> sending = sendFinalNoteText(std::move(noteId), std::move(markdown));
    co_await std::move(sending);
}

QCoro::Task<void> ItemActions::sendFinalNoteText(QString noteId, QString markdown)
{
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    m_library.applyNoteTextToRows(noteId, markdown);
    m_library.touchItemActivity(noteId);
    std::exception_ptr failure;
    if (m_services.api) {
        try {
            QCoro::Task<void> request = m_services.api->saveDecidedNote(noteId, markdown, true, now());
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
    QCoro::Task<void> again = m_library.reloadKeepingLocalRows();
    co_await std::move(again);
}

QCoro::Task<void> ItemActions::applyNoteChange(QString noteId, QString body, std::optional<QString> title,
                                               int childCount, bool edited)
{
    NoteBirth *birth = m_services.noteBirth;
    if (!birth) {
        co_return;
    }
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    const bool blank = isBlankNote(body, title, childCount);
    if (birth->hasDraft(noteId)) {
        if (!blank) {
            QCoro::Task<std::optional<NoteBirth::Committed>> commit = birth->commitNote(noteId);
            std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
            if (committed && self && sameSession(generation)) {
                m_library.trackNoteBirth(committed->row, std::move(committed->creation), true);
            }
            co_return;
        }
        // Never stored or queued: forgetting it sends nothing.
        birth->discardDraft(noteId);
        if (LibraryStore *local = m_services.localStore()) {
            try {
                QCoro::Task<void> remove = deleteNoteDrafts(local, noteId);
                co_await std::move(remove);
            } catch (...) {
                // Stray drafts of a discarded note are never sent: its later saves are skipped.
            }
        }
    } else {
        if (!blank || !(birth->bornHere().contains(noteId) || edited)) {
            co_return;
        }
        QCoro::Task<void> discard = birth->discard(noteId);
        co_await std::move(discard);
        if (self && sameSession(generation)) {
            // Deleted for good: no longer one of the library's items.
            m_library.countItems(-1);
        }
    }
    if (self && sameSession(generation)) {
        m_library.dropNoteRows(noteId);
    }
}

QCoro::Task<std::optional<QString>> ItemActions::loadItemSource(LibraryItem row, CancelToken cancel)
{
    QPointer<ItemActions> self(this);
    const quint64 generation = this->generation();
    const QString id = row.userItemId;
    if (LibraryStore *local = m_services.localStore()) {
        std::optional<LibraryStore::LocalDraft> draft;
        try {
            QCoro::Task<std::optional<LibraryStore::LocalDraft>> read = readSourceDraft(local, id);
            draft = co_await std::move(read);
        } catch (...) {
            // An unreadable store has no pending edit to offer.
        }
        if (draft && draft->pending) {
            co_return std::optional<QString>(draft->body);
        }
        // Gone or signed out meanwhile: nothing of the model is read and nothing is fetched.
        if (!self || !sameSession(generation)) {
            co_return std::nullopt;
        }
    }
    if (m_library.creatingNotes().contains(id) || (m_services.noteBirth && m_services.noteBirth->hasDraft(id))) {
        co_return std::optional<QString>(QString());
    }
    if (!m_services.api) {
        co_return std::nullopt;
    }
    try {
        QCoro::Task<SourceState> request = m_services.api->fetchSourceState(id, cancel);
        const SourceState state = co_await std::move(request);
        co_return state.transcript;
    } catch (...) {
        // No source text; the caller edits nothing.
    }
    co_return std::nullopt;
}

QCoro::Task<void> ItemActions::togglePin(LibraryItem row, bool pinned)
{
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    const QString id = row.userItemId;
    // Pinning a draft commits it first, so the pin refers to a note being created.
    if (m_services.noteBirth) {
        QCoro::Task<std::optional<NoteBirth::Committed>> commit = m_services.noteBirth->commitNote(id);
        std::optional<NoteBirth::Committed> committed = co_await std::move(commit);
        if (!self || !sameSession(generation)) {
            co_return;
        }
        if (committed) {
            m_library.trackNoteBirth(committed->row, std::move(committed->creation), true);
        }
    }
    m_library.moveRow(row, pinned);
    if (!m_services.api) {
        co_return;
    }
    APIClient *api = m_services.api;
    QCoro::Task<void> sending = sendItemChange(
        OpQueue::pinKey(id), [api, id, pinned] { return api->setItemPinned(id, pinned); }, generation);
    co_await std::move(sending);
}

QCoro::Task<void> ItemActions::sendItemChange(QString key, std::function<QCoro::Task<void>()> send, quint64 generation,
                                              std::function<void()> undo)
{
    QPointer<ItemActions> self(this);
    const std::optional<OpQueue::Op> before = queuedOp(m_services.queue, key);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> request = send();
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // A write the client queued (a server error is queued and still reported) keeps the change.
    if (failure && self && sameSession(generation) && queuedOp(m_services.queue, key) == before) {
        noteRefusal(failure);
        if (undo) {
            // Before the reload, whose page (of the whole library) may count afresh and list the
            // item again.
            undo();
        }
        QCoro::Task<void> again = reloadAfterFailure(generation);
        co_await std::move(again);
    }
}

QCoro::Task<void> ItemActions::deleteItem(LibraryItem row, bool permanent)
{
    const QString id = row.userItemId;
    if (permanent && !m_library.isInTrash(row)) {
        // Only what is in Trash is deleted forever; a live item is never, whatever shows it.
        co_return;
    }
    if (m_services.noteBirth && m_services.noteBirth->hasDraft(id)) {
        QCoro::Task<void> change = applyNoteChange(id, QString(), std::nullopt, 0, false);
        co_await std::move(change);
        co_return;
    }
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    // The cache keeps the row, so a page showing it does not go blank at once.
    m_library.removeItemRows(id, true);
    // Only a live item leaves the library's count: one deleted forever had left it already.
    const int counted = permanent ? 0 : 1;
    m_library.countItems(-counted);
    // The item's latest move: any copy of it taken before (a cached row, a page or an item
    // fetched before the move) now shows it in Trash, wherever it is opened from.
    ItemTrash *trash = permanent ? nullptr : m_services.trash;
    if (trash) {
        trash->markTrashed(id, false);
    }
    if (!m_services.api) {
        co_return;
    }
    APIClient *api = m_services.api;
    LibraryModel *library = &m_library;
    QPointer<ItemTrash> record(trash);
    QCoro::Task<void> sending = sendItemChange(
        OpQueue::deleteKey(id), [api, id, permanent] { return api->deleteItem(id, permanent, false, std::nullopt); },
        generation, [library, counted, record, id] {
            library->countItems(counted);
            if (record) {
                record->unmarkTrashed(id);
            }
        });
    co_await std::move(sending);
}

QCoro::Task<ItemTrash::RestoreOutcome> ItemActions::restoreItem(LibraryItem row)
{
    ItemTrash::RestoreOutcome outcome;
    if (!m_services.trash || !m_library.isInTrash(row)) {
        // Nothing to restore: a live item is not sent for a restore.
        outcome.message = QString::fromLatin1(ItemTrash::kRestoreFailedText);
        co_return outcome;
    }
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
    const QString id = row.userItemId;
    // The visit to the Trash that the restore ends, as the freshest copy tells: the selected
    // one (a page is built from it before the item's fetch answers), else the one asked about.
    std::optional<QString> visit = row.deletedAt;
    if (const std::optional<LibraryItem> selected = m_library.lookupSelectedItem();
        selected && selected->userItemId == id && selected->deletedAt) {
        visit = selected->deletedAt;
    }
    // The row leaves the Trash at once, as a move to the Trash does; the request follows, and a
    // refusal brings the row back with the Trash's next page.
    m_library.removeItemRows(id, false);
    m_library.countItems(1);
    QCoro::Task<ItemTrash::RestoreOutcome> restore = m_services.trash->restore(id, std::move(visit));
    outcome = co_await std::move(restore);
    if (!self || !sameSession(generation)) {
        co_return outcome;
    }
    if (!outcome.restored) {
        m_library.countItems(-1);
        QCoro::Task<void> again = reloadAfterFailure(generation);
        co_await std::move(again);
    }
    co_return outcome;
}

QCoro::Task<void> ItemActions::refreshFolderList(quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    if (!sameSession(generation)) {
        co_return;
    }
    try {
        QCoro::Task<void> loading = m_library.loadFolders();
        co_await std::move(loading);
    } catch (...) {
        // The change itself succeeded; the list is refreshed again with the next change.
    }
}

QCoro::Task<void> ItemActions::finishFolderChange(QCoro::Task<void> request)
{
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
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

QCoro::Task<void> ItemActions::createFolder(QString name, std::optional<QString> parentId)
{
    if (!m_services.api) {
        throw std::logic_error("no API client");
    }
    QCoro::Task<void> change = finishFolderChange(m_services.api->createFolder(name, parentId));
    co_await std::move(change);
}

QCoro::Task<void> ItemActions::renameFolder(Folder folder, QString name)
{
    if (!m_services.api) {
        throw std::logic_error("no API client");
    }
    QCoro::Task<void> change = finishFolderChange(m_services.api->renameFolder(folder.id, name));
    co_await std::move(change);
}

QCoro::Task<void> ItemActions::deleteFolder(Folder folder)
{
    if (!m_services.api) {
        throw std::logic_error("no API client");
    }
    QPointer<ItemActions> self(this);
    const quint64 generation = m_session.sessionGeneration();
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
    if (m_library.scope() == LibraryModel::Scope::folder(folder.id)) {
        QCoro::Task<void> leave = m_library.showScope(LibraryModel::Scope::all());
        co_await std::move(leave);
        if (!self || !sameSession(generation)) {
            co_return;
        }
    }
    QCoro::Task<void> refresh = refreshFolderList(generation);
    co_await std::move(refresh);
}

} // namespace quillary
