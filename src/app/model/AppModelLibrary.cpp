// The library list of the app model: first and next pages, scope, sort, search, pending notes
// made here, selection and row updates.

#include "app/model/LibraryListLogic.h"
#include "app/model/AppModel.h"

#include "api/APIClient.h"
#include "platform/Clock.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"

#include <QPointer>

namespace quillary {

using namespace libraryList;

// An injected clock takes precedence over the shared one; row stamps and save times both come
// through here, so they follow the same clock.
QDateTime AppModel::now() const
{
    return (m_services.clock ? *m_services.clock : Clock::shared()).now();
}

// Fetches the first page and replaces the lists and the cursor with it. A failed request clears
// the loading mark and is thrown to the caller, with the lists left as they were; a page for an
// ended session is dropped without an error.
QCoro::Task<void> AppModel::reload()
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    // Scope, query and sort are copied before the first await, so the request and the merge work
    // with the same values even if a setter runs meanwhile.
    const bool trash = m_scope.kind == Scope::Kind::trash;
    const std::optional<QString> folderId =
        m_scope.kind == Scope::Kind::folder ? std::optional<QString>(m_scope.folderId) : std::nullopt;
    const std::optional<QString> query = m_query.isEmpty() ? std::nullopt : std::optional<QString>(m_query);
    const QString sort = m_sort;

    // First paint: the cached first page of this scope while the list is empty.
    if (m_items.isEmpty() && m_pinned.isEmpty()) {
        // Only a wholly empty list counts as initial loading. Rows that are already shown stay
        // until the new page arrives.
        m_initialLoading = true;
        if (!trash && m_services.api) {
            if (std::optional<LibraryPage> cached = m_services.api->cachedLibraryPage(folderId, sort)) {
                m_pinned = cached->pinned.value_or(QList<LibraryItem>());
                m_items = cached->rows;
            }
        }
        Q_EMIT stateChanged();
    }

    LibraryPage page;
    QList<LibraryItem> localRows;
    try {
        // Thrown inside the try, so a missing client takes the same path as a failed request and
        // the loading mark is cleared.
        if (!m_services.api) {
            throw std::logic_error("no API client");
        }
        if (trash) {
            QCoro::Task<LibraryPage> request = m_services.api->fetchTrashPage(std::nullopt);
            page = co_await std::move(request);
        } else {
            QCoro::Task<LibraryPage> request = m_services.api->fetchLibraryPage(std::nullopt, query, folderId, sort);
            page = co_await std::move(request);
        }
    } catch (...) {
        // Never left raised: a spinner that outlived its request would never end.
        if (self) {
            setPublished(m_initialLoading, false);
        }
        throw;
    }
    // Read before the page is applied, so the list changes once.
    const bool mergeNotes = !trash && !query;
    // The Trash and search results show only what the service returned, so the store is read for
    // neither.
    if (self && sameSession(generation) && mergeNotes) {
        QCoro::Task<QList<LibraryItem>> read = readLocalRows();
        localRows = co_await std::move(read);
    }
    if (!self) {
        co_return;
    }
    // The page belongs to an ended session and is dropped, but the loading mark is the model's own
    // and must still be cleared.
    if (!sameSession(generation)) {
        setPublished(m_initialLoading, false);
        co_return;
    }

    // There is no await from here to the signal, so views see the lists, the cursor and the
    // selection change as one step.
    m_pinned = trash ? QList<LibraryItem>() : page.pinned.value_or(QList<LibraryItem>());
    m_items = page.rows;
    m_nextCursor = page.nextCursor;
    // The Trash, a search, or a page without a total leaves the earlier count in place.
    if (!trash && !query && page.total) {
        m_totalItems = static_cast<int>(*page.total);
    }
    if (mergeNotes) {
        // The qualifier is needed because the member of the same name hides the free function. The
        // callback builds a row for a pending note, with the folder's name looked up from its id.
        libraryList::mergePendingNotes(
            m_items, m_pinned, localRows, m_services.queue ? m_services.queue->pendingNoteCreations() : QList<PendingNoteCreation>(),
            folderId, [this](const QString &noteId, const std::optional<QString> &noteFolder) {
                return localNoteRow(noteId, folderName(noteFolder));
            });
    }
    // Picks a first row only in the library and only when nothing is selected. An existing
    // selection is kept even if the new page lacks its row.
    if (!m_selectedId && m_destination == Destination::library) {
        m_selectedId = firstRowId(m_items, m_pinned);
    }
    // If the lookup finds nothing, the cached row stays as it was.
    if (std::optional<LibraryItem> row = lookupSelectedItem()) {
        m_selectedItemCache = std::move(row);
    }
    m_initialLoading = false;
    Q_EMIT stateChanged();
}

// No store and a failed read both give an empty list, so a storage problem does not make reload
// fail.
QCoro::Task<QList<LibraryItem>> AppModel::readLocalRows()
{
    LibraryStore *local = m_services.store ? m_services.store() : nullptr;
    if (!local) {
        co_return QList<LibraryItem>();
    }
    try {
        QCoro::Task<QList<LibraryItem>> read = local->localRows();
        QList<LibraryItem> rows = co_await std::move(read);
        co_return rows;
    } catch (...) {
        // An unreadable store gives built rows instead of stored ones.
    }
    co_return QList<LibraryItem>();
}

// Adds pending notes to the list without asking the service. The await is only for the store read;
// mergePendingRows then does the rest in one go.
QCoro::Task<void> AppModel::mergePendingNotes(std::optional<QString> folderId)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    QCoro::Task<QList<LibraryItem>> read = readLocalRows();
    const QList<LibraryItem> localRows = co_await std::move(read);
    if (!self || !sameSession(generation)) {
        co_return;
    }
    mergePendingRows(folderId, localRows);
}

void AppModel::mergePendingRows(const std::optional<QString> &folderId, const QList<LibraryItem> &localRows)
{
    if (!m_services.queue) {
        return;
    }
    const QList<PendingNoteCreation> pending = m_services.queue->pendingNoteCreations();
    if (pending.isEmpty()) {
        return;
    }
    // The merge works on a copy, so m_items changes once, when the finished list is published.
    QList<LibraryItem> items = m_items;
    libraryList::mergePendingNotes(items, m_pinned, localRows, pending, folderId,
                                   [this](const QString &noteId, const std::optional<QString> &noteFolder) {
                                       return localNoteRow(noteId, folderName(noteFolder));
                                   });
    setPublished(m_items, std::move(items));
}

// Acts only for the last row of m_items: with rows a, b and c, only c starts a request. It also
// needs a cursor, an API client and no other page on its way.
QCoro::Task<void> AppModel::loadNextPage(LibraryItem row)
{
    if (m_items.isEmpty() || row.userItemId != m_items.last().userItemId) {
        co_return;
    }
    if (!m_nextCursor || m_loadingMore || !m_services.api) {
        co_return;
    }
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    const QString cursor = *m_nextCursor;
    // Set before the await, so a second call for the same last row returns at the test above
    // instead of fetching and appending the page twice.
    setPublished(m_loadingMore, true);

    std::optional<LibraryPage> page;
    try {
        if (m_scope.kind == Scope::Kind::trash) {
            QCoro::Task<LibraryPage> request = m_services.api->fetchTrashPage(cursor);
            page = co_await std::move(request);
        } else {
            const std::optional<QString> folderId =
                m_scope.kind == Scope::Kind::folder ? std::optional<QString>(m_scope.folderId) : std::nullopt;
            const std::optional<QString> query = m_query.isEmpty() ? std::nullopt : std::optional<QString>(m_query);
            QCoro::Task<LibraryPage> request = m_services.api->fetchLibraryPage(cursor, query, folderId, m_sort);
            page = co_await std::move(request);
        }
    } catch (...) {
        // Dropped: the cursor stays, so the next appearance of the last row tries again.
    }
    if (!self) {
        co_return;
    }
    // A failed or outdated page changes neither rows nor cursor. The loading mark is cleared below
    // in every case where the model still exists, as otherwise no further page could load.
    if (page && sameSession(generation)) {
        appendPage(m_items, page->rows);
        m_nextCursor = page->nextCursor;
    }
    m_loadingMore = false;
    Q_EMIT stateChanged();
}

QCoro::Task<void> AppModel::showScope(Scope scope)
{
    // Scope and query are both set before reload, which copies them at its start. Changing the
    // scope also ends a search.
    setPublished(m_scope, std::move(scope));
    setPublished(m_query, QString());
    try {
        QCoro::Task<void> request = reload();
        co_await std::move(request);
    } catch (...) {
        // The list keeps what it showed; the page offers its own reload.
    }
}

// Only stores the value: the list keeps its order until reload runs. setQuery works the same way.
void AppModel::setSort(QString sort)
{
    setPublished(m_sort, std::move(sort));
}

void AppModel::setQuery(QString query)
{
    setPublished(m_query, std::move(query));
}

void AppModel::setSelectedId(std::optional<QString> id)
{
    // The id comes first because lookupSelectedItem searches for the id now selected. If no row is
    // found, the cache is not changed.
    setPublished(m_selectedId, std::move(id));
    if (std::optional<LibraryItem> row = lookupSelectedItem()) {
        setPublished(m_selectedItemCache, std::move(row));
    }
}

// Selects at once, and asks the service for the item only when neither list holds its row.
void AppModel::selectItem(QString id)
{
    setSelectedId(id);
    if (containsRow(m_pinned, id) || containsRow(m_items, id)) {
        return;
    }
    // The selection never waits for the fetch.
    QCoro::Task<void> fetch = fetchSelectedItem(std::move(id), m_sessionGeneration);
}

// selectItem does not await this task, so nobody would receive its errors; they end in the catch
// below.
QCoro::Task<void> AppModel::fetchSelectedItem(QString id, quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<AppModel> self(this);
    std::optional<LibraryItem> item;
    try {
        QCoro::Task<LibraryItem> request = m_services.api->fetchItem(id);
        item = co_await std::move(request);
    } catch (...) {
        // The selection keeps the listed copy of the item.
        co_return;
    }
    // A late answer for an id that is no longer selected is dropped.
    if (self && sameSession(generation) && m_selectedId == id) {
        setPublished(m_selectedItemCache, std::move(item));
    }
}

// The cache is searched along with the lists so that a selected item listed nowhere, such as a
// draft from createNote, can still be found.
std::optional<LibraryItem> AppModel::lookupSelectedItem() const
{
    return lookupRow(m_selectedId, m_items, m_pinned, m_selectedItemCache);
}

void AppModel::replaceItem(const LibraryItem &item)
{
    bool changed = replaceRows(m_items, item);
    changed = replaceRows(m_pinned, item) || changed;
    // The cached row is compared before it is replaced, so an identical item causes no signal on
    // its account.
    if (m_selectedItemCache && m_selectedItemCache->userItemId == item.userItemId && *m_selectedItemCache != item) {
        m_selectedItemCache = item;
        changed = true;
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
}

void AppModel::touchItemActivity(const QString &id)
{
    if (touchActivity(m_pinned, m_items, id, timestamp(now()), m_sort) != TouchResult::none) {
        Q_EMIT stateChanged();
    }
}

// Changes the listed rows only and sends no request. Once the title is non-empty,
// applyNoteTextToRows stops replacing row.title with one taken from the text.
void AppModel::setItemCustomTitle(const QString &id, const QString &title)
{
    bool changed = false;
    for (QList<LibraryItem> *list : {&m_pinned, &m_items}) {
        const qsizetype i = indexOfRow(*list, id);
        if (i >= 0) {
            (*list)[i].customTitle = title;
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT stateChanged();
    }
}

LibraryItem AppModel::localNoteRow(const QString &noteId, const std::optional<QString> &folderName) const
{
    // Without the qualifier the name would find this member, which takes two arguments, and not
    // the free function.
    return libraryList::localNoteRow(noteId, folderName, now());
}

// An id that is not in m_folders gives no name instead of an error, so a row can be built before
// the folders are loaded.
std::optional<QString> AppModel::folderName(const std::optional<QString> &folderId) const
{
    if (!folderId) {
        return std::nullopt;
    }
    for (const Folder &folder : m_folders) {
        if (folder.id == *folderId) {
            return folder.name;
        }
    }
    return std::nullopt;
}

// Replays the queued writes before the reload, so the fetched page can already reflect them, and
// starts the library sync last.
QCoro::Task<void> AppModel::refreshAfterActivation()
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_sessionGeneration;
    if (m_services.queue) {
        QCoro::Task<void> replay = m_services.queue->replay(false);
        co_await std::move(replay);
    }
    if (!self || !sameSession(generation)) {
        co_return;
    }
    try {
        QCoro::Task<void> request = reload();
        co_await std::move(request);
    } catch (...) {
        // The activation's reload is best effort; the list keeps what it showed.
    }
    // A failed reload does not prevent the sync; a deleted model, a changed session or an unset
    // sync function does.
    if (!self || !sameSession(generation) || !m_services.syncLibrary) {
        co_return;
    }
    QCoro::Task<void> sync = m_services.syncLibrary(false);
    co_await std::move(sync);
}

// False without an account and also when the account leaves bot unset.
bool AppModel::botAvailable() const
{
    return m_account && m_account->bot.value_or(false);
}

std::optional<TranscriptionMinutes> AppModel::usageSummary() const
{
    // No account gives no value, which a view can tell apart from a summary of zero minutes.
    if (!m_account) {
        return std::nullopt;
    }
    return transcriptionMinutes(*m_account);
}

} // namespace quillary
