// The library list: first and next pages, scope, sort, search, pending notes made here,
// selection and row updates.

#include "app/model/LibraryModel.h"

#include "app/model/LibraryListLogic.h"
#include "app/model/SessionState.h"

#include "api/APIClient.h"
#include "platform/Clock.h"
#include "store/Database.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"

#include <QPointer>

namespace quillary {

using namespace libraryList;

size_t qHash(const LibraryModel::Scope &scope, size_t seed)
{
    const QString id = scope.kind == LibraryModel::Scope::Kind::folder ? scope.folderId : QString();
    return qHashMulti(seed, static_cast<int>(scope.kind), id);
}

LibraryModel::LibraryModel(AppModelServices services, SessionState &session, Navigation &navigation, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_session(session)
    , m_navigation(navigation)
{
    connect(&m_navigation, &Navigation::navigated, this, &LibraryModel::onNavigated);
    if (m_services.api) {
        // Whoever made the change (this window, the queue sending it later, an import), the
        // folders' counts follow it.
        connect(m_services.api, &APIClient::itemsChanged, this, &LibraryModel::refreshFolders);
    }
}

void LibraryModel::announce(unsigned changes)
{
    if (changes & rowsChange) {
        Q_EMIT rowsChanged();
    }
    if (changes & selectionChange) {
        Q_EMIT selectionChanged();
    }
    if (changes & foldersChange) {
        Q_EMIT foldersChanged();
    }
    if (changes & scopeChange) {
        Q_EMIT scopeChanged();
    }
    if (changes & sortChange) {
        Q_EMIT sortChanged();
    }
    if (changes & queryChange) {
        Q_EMIT queryChanged();
    }
}

QDateTime LibraryModel::now() const
{
    return (m_services.clock ? *m_services.clock : Clock::shared()).now();
}

quint64 LibraryModel::generation() const
{
    return m_session.sessionGeneration();
}

bool LibraryModel::sameSession(quint64 generation) const
{
    return m_session.sameSession(generation);
}

void LibraryModel::onNavigated(Navigation::Destination destination)
{
    if (destination != Navigation::Destination::library) {
        return;
    }
    if (m_items.isEmpty() && m_pinned.isEmpty()) {
        QCoro::Task<void> load = reloadQuietly();
        return;
    }
    selectFirstRowIfNone();
}

void LibraryModel::selectFirstRowIfNone()
{
    if (m_selectedId || (m_items.isEmpty() && m_pinned.isEmpty())) {
        return;
    }
    const LibraryItem &first = m_items.isEmpty() ? m_pinned.first() : m_items.first();
    setSelectedId(first.userItemId);
}

QCoro::Task<void> LibraryModel::reloadQuietly()
{
    try {
        QCoro::Task<void> load = reload();
        co_await std::move(load);
    } catch (...) {
        // The page shows what it has; the library page offers its own reload.
    }
}

QCoro::Task<void> LibraryModel::reload()
{
    QPointer<LibraryModel> self(this);
    const quint64 generation = this->generation();
    const bool trash = m_scope.kind == Scope::Kind::trash;
    const std::optional<QString> folderId =
        m_scope.kind == Scope::Kind::folder ? std::optional<QString>(m_scope.folderId) : std::nullopt;
    const std::optional<QString> query = m_query.isEmpty() ? std::nullopt : std::optional<QString>(m_query);
    const QString sort = m_sort;
    const quint64 ticket = ++m_reloadTicket;
    const quint64 asked = ++m_pageAsks;
    const quint64 countAsk = ++m_countAsks;

    // First paint: the cached first page of this scope while the list is empty.
    if (m_items.isEmpty() && m_pinned.isEmpty()) {
        m_initialLoading = true;
        if (!trash && m_services.api) {
            if (std::optional<LibraryPage> cached = m_services.api->cachedLibraryPage(folderId, sort)) {
                m_pinned = cached->pinned.value_or(QList<LibraryItem>());
                m_items = cached->rows;
                // Kept before any change made here since.
                dropMovedRows(m_pinned, 0);
                dropMovedRows(m_items, 0);
                m_rowsFromTrash = false;
                ++m_listEpoch;
            }
        }
        announce(rowsChange);
    }

    // Notes still to be created when the page is asked for: one the queue delivers while the
    // page is on its way is in neither the page nor the queue when the answer comes, and would
    // be neither listed nor counted until the next page.
    const QList<PendingNoteCreation> pendingBefore =
        m_services.queue ? m_services.queue->pendingNoteCreations() : QList<PendingNoteCreation>();

    LibraryPage page;
    QList<LibraryItem> localRows;
    try {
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
        // A later load answers for the list now; its own spinner is its own.
        if (self && ticket != m_reloadTicket) {
            co_return;
        }
        // Never left raised: a spinner that outlived its request would never end.
        if (self) {
            setPublished(m_initialLoading, false, rowsChange);
        }
        throw;
    }
    // Read before the page is applied, so the list changes once.
    const bool mergeNotes = !trash && !query;
    if (self && sameSession(generation) && mergeNotes) {
        QCoro::Task<QList<LibraryItem>> read = readLocalRows();
        localRows = co_await std::move(read);
    }
    QHash<QString, QString> unsentTexts;
    if (self && sameSession(generation) && !trash) {
        QCoro::Task<QHash<QString, QString>> read = readUnsentNoteTexts();
        unsentTexts = co_await std::move(read);
    }
    if (!self || ticket != m_reloadTicket) {
        co_return;
    }
    if (!sameSession(generation)) {
        setPublished(m_initialLoading, false, rowsChange);
        co_return;
    }

    m_pinned = trash ? QList<LibraryItem>() : page.pinned.value_or(QList<LibraryItem>());
    m_items = page.rows;
    const qsizetype moved = dropMovedRows(m_pinned, asked) + dropMovedRows(m_items, asked);
    m_rowsFromTrash = trash;
    m_nextCursor = page.nextCursor;
    // A next page still on the way is the old list's: it is dropped when it answers, and the
    // new list may ask for its own at once.
    ++m_listEpoch;
    m_loadingMore = false;
    const qsizetype listedBeforeMerge = m_items.size();
    if (mergeNotes) {
        QList<PendingNoteCreation> pending =
            m_services.queue ? m_services.queue->pendingNoteCreations() : QList<PendingNoteCreation>();
        for (const PendingNoteCreation &before : pendingBefore) {
            // Delivered meanwhile, unless it was thrown away or left the list here since.
            const bool gone = (m_services.noteBirth && m_services.noteBirth->discarded().contains(before.first)) ||
                              m_movedRows.contains(before.first);
            if (!gone && std::none_of(pending.cbegin(), pending.cend(),
                                      [&](const PendingNoteCreation &now) { return now.first == before.first; })) {
                pending.append(before);
            }
        }
        libraryList::mergePendingNotes(
            m_items, m_pinned, localRows, pending, folderId,
            [this](const QString &noteId, const std::optional<QString> &noteFolder) {
                return localNoteRow(noteId, folderName(noteFolder));
            });
    }
    // The whole library's count: a folder's page counts only the folder. The notes made here
    // that the service does not list yet are counted as they are listed.
    if (!trash && !folderId && !query && page.total && countAsk > m_totalShownAsk) {
        const qsizetype total = *page.total - moved + (m_items.size() - listedBeforeMerge);
        m_totalItems = static_cast<int>(std::max<qsizetype>(0, total));
        m_totalShownAsk = countAsk;
    }
    showUnsentNoteTexts(m_pinned, unsentTexts);
    showUnsentNoteTexts(m_items, unsentTexts);
    unsigned changes = rowsChange;
    if (!m_selectedId && m_navigation.destination() == Navigation::Destination::library) {
        changes |= storeChanged(m_selectedId, firstRowId(m_items, m_pinned), selectionChange);
    }
    if (std::optional<LibraryItem> row = lookupSelectedItem()) {
        changes |= storeChanged(m_selectedItemCache, std::move(row), selectionChange);
    }
    m_initialLoading = false;
    announce(changes);
}

QCoro::Task<QList<LibraryItem>> LibraryModel::readLocalRows()
{
    LibraryStore *local = m_services.localStore();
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

QCoro::Task<QHash<QString, QString>> LibraryModel::readUnsentNoteTexts()
{
    LibraryStore *local = m_services.localStore();
    if (!local) {
        co_return QHash<QString, QString>();
    }
    try {
        QCoro::Task<QHash<QString, QString>> read = local->read([local](Database &db) {
            const QLatin1String source(":source");
            QHash<QString, QString> texts;
            for (const LibraryStore::PendingDraft &draft : local->pendingDrafts(db)) {
                // A note's body is its source document: "<note id>:source" (the rows say
                // which items are notes).
                if (draft.id.endsWith(source)) {
                    texts.insert(draft.id.chopped(source.size()), draft.body);
                }
            }
            return texts;
        });
        QHash<QString, QString> texts = co_await std::move(read);
        co_return texts;
    } catch (...) {
        // The rows show what the service listed.
    }
    co_return QHash<QString, QString>();
}

QCoro::Task<void> LibraryModel::mergePendingNotes(std::optional<QString> folderId)
{
    QPointer<LibraryModel> self(this);
    const quint64 generation = this->generation();
    // Notes being created are live: they join the rows of the list they were asked for, never
    // the Trash's or another list chosen while the store answered.
    const quint64 epoch = m_listEpoch;
    const auto sameList = [&] { return self && sameSession(generation) && m_listEpoch == epoch && !m_rowsFromTrash; };
    QCoro::Task<QList<LibraryItem>> read = readLocalRows();
    const QList<LibraryItem> localRows = co_await std::move(read);
    if (!sameList()) {
        co_return;
    }
    QCoro::Task<QHash<QString, QString>> readTexts = readUnsentNoteTexts();
    const QHash<QString, QString> unsentTexts = co_await std::move(readTexts);
    if (!sameList()) {
        co_return;
    }
    mergePendingRows(folderId, localRows);
    QList<LibraryItem> pinned = m_pinned;
    QList<LibraryItem> items = m_items;
    showUnsentNoteTexts(pinned, unsentTexts);
    showUnsentNoteTexts(items, unsentTexts);
    unsigned changes = storeChanged(m_pinned, std::move(pinned), rowsChange);
    changes |= storeChanged(m_items, std::move(items), rowsChange);
    if (std::optional<LibraryItem> row = lookupSelectedItem()) {
        changes |= storeChanged(m_selectedItemCache, std::move(row), selectionChange);
    }
    announce(changes);
}

void LibraryModel::mergePendingRows(const std::optional<QString> &folderId, const QList<LibraryItem> &localRows)
{
    if (!m_services.queue) {
        return;
    }
    const QList<PendingNoteCreation> pending = m_services.queue->pendingNoteCreations();
    if (pending.isEmpty()) {
        return;
    }
    QList<LibraryItem> items = m_items;
    libraryList::mergePendingNotes(items, m_pinned, localRows, pending, folderId,
                                   [this](const QString &noteId, const std::optional<QString> &noteFolder) {
                                       return localNoteRow(noteId, folderName(noteFolder));
                                   });
    setPublished(m_items, std::move(items), rowsChange);
}

QCoro::Task<void> LibraryModel::loadNextPage(LibraryItem row)
{
    if (m_items.isEmpty() || row.userItemId != m_items.last().userItemId) {
        co_return;
    }
    if (!m_nextCursor || m_loadingMore || !m_services.api) {
        co_return;
    }
    QPointer<LibraryModel> self(this);
    const quint64 generation = this->generation();
    const quint64 epoch = m_listEpoch;
    const QString cursor = *m_nextCursor;
    const quint64 asked = ++m_pageAsks;
    setPublished(m_loadingMore, true, rowsChange);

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
    if (!self || epoch != m_listEpoch) {
        co_return;
    }
    if (page && sameSession(generation)) {
        dropMovedRows(page->rows, asked);
        appendPage(m_items, page->rows);
        m_nextCursor = page->nextCursor;
    }
    m_loadingMore = false;
    announce(rowsChange);
}

QCoro::Task<void> LibraryModel::showScope(Scope scope, QString query)
{
    const bool toTrash = scope.kind == Scope::Kind::trash;
    unsigned changes = 0;
    if (m_selectedId) {
        // The detail pane follows the list: a live item stays out of the Trash's pages and
        // actions, and an item in Trash is not shown as live (and editable) by a library list.
        // Judged on the rows of the scope left, which know what they listed.
        const std::optional<LibraryItem> selected = lookupSelectedItem();
        const bool trashed = selected && isInTrash(*selected);
        if (toTrash ? !trashed : trashed) {
            changes |= storeChanged(m_selectedId, std::optional<QString>(), selectionChange);
        }
    }
    if (!(scope == m_scope)) {
        // A list shows only rows of its own scope: the old scope's rows go at once, and the
        // list shows its placeholder (or the new scope's cached first page) until the new
        // scope's first page is there. A next page still on the way is the old list's.
        changes |= storeChanged(m_pinned, QList<LibraryItem>(), rowsChange);
        changes |= storeChanged(m_items, QList<LibraryItem>(), rowsChange);
        changes |= storeChanged(m_nextCursor, std::optional<QString>(), rowsChange);
        changes |= storeChanged(m_loadingMore, false, rowsChange);
        changes |= storeChanged(m_initialLoading, true, rowsChange);
        m_rowsFromTrash = false;
        ++m_listEpoch;
    }
    changes |= storeChanged(m_scope, std::move(scope), scopeChange);
    changes |= storeChanged(m_query, std::move(query), queryChange);
    announce(changes);
    try {
        QCoro::Task<void> request = reload();
        co_await std::move(request);
    } catch (...) {
        // The list keeps what it showed; the page offers its own reload.
    }
}

bool LibraryModel::isInTrash(const LibraryItem &item) const
{
    // Whatever copy of the item is asked about (a listed row, the cache of a link's item, a
    // fetched one), the Trash record's latest move in or out of the Trash decides first.
    if (m_services.trash && m_services.trash->isTrashed(item.userItemId, item.deletedAt)) {
        return true;
    }
    // Listed by the Trash itself, also when this run restored it once from a visit it cannot
    // tell apart. A note made here and put on top of the rows is not.
    if (!m_rowsFromTrash) {
        return false;
    }
    const qsizetype i = indexOfRow(m_items, item.userItemId);
    return i >= 0 && m_items[i].deletedAt.has_value() &&
           !(m_services.trash && m_services.trash->restoredFrom(item.userItemId, *m_items[i].deletedAt));
}

qsizetype LibraryModel::dropMovedRows(QList<LibraryItem> &rows, quint64 asked) const
{
    if (m_movedRows.isEmpty()) {
        return 0;
    }
    return rows.removeIf([this, asked](const LibraryItem &row) {
        const auto moved = m_movedRows.constFind(row.userItemId);
        return moved != m_movedRows.constEnd() && asked <= *moved;
    });
}

void LibraryModel::leaveTrash()
{
    if (m_scope.kind == Scope::Kind::trash) {
        // Not kept: the rows follow when the library's first page arrives.
        QCoro::Task<void> leaving = showScope(Scope::all());
    }
}

void LibraryModel::setSort(QString sort)
{
    setPublished(m_sort, std::move(sort), sortChange);
}

void LibraryModel::setQuery(QString query)
{
    setPublished(m_query, std::move(query), queryChange);
}

void LibraryModel::setFolders(QList<Folder> folders)
{
    setPublished(m_folders, std::move(folders), foldersChange);
}

void LibraryModel::refreshFolders()
{
    if (!m_services.api) {
        return;
    }
    if (m_foldersFetching) {
        m_foldersAgain = true;
        return;
    }
    QCoro::Task<void> fetching = fetchFolders(generation());
}

QCoro::Task<void> LibraryModel::fetchFolders(quint64 generation)
{
    QPointer<LibraryModel> self(this);
    m_foldersFetching = true;
    do {
        m_foldersAgain = false;
        try {
            QCoro::Task<void> loading = loadFolders();
            co_await std::move(loading);
        } catch (...) {
            // The list stays as it is; the next change or opening of the panel asks again.
        }
        if (!self) {
            co_return;
        }
    } while (m_foldersAgain && sameSession(generation));
    m_foldersFetching = false;
    m_foldersAgain = false;
}

QCoro::Task<void> LibraryModel::loadFolders()
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<LibraryModel> self(this);
    const quint64 generation = this->generation();
    const quint64 ask = ++m_countAsks;
    // Notes still to be created both when the list is asked for and when it answers are surely
    // not in the service's count yet; one delivered meanwhile may be, and its acceptance asks
    // for the list again.
    const QList<PendingNoteCreation> pendingBefore =
        m_services.queue ? m_services.queue->pendingNoteCreations() : QList<PendingNoteCreation>();
    QCoro::Task<FoldersResponse> request = m_services.api->fetchFolders();
    FoldersResponse answer = co_await std::move(request);
    if (!self || !sameSession(generation)) {
        co_return;
    }
    unsigned changes = 0;
    if (ask > m_foldersShownAsk) {
        m_foldersShownAsk = ask;
        changes |= storeChanged(m_folders, std::move(answer.folders), foldersChange);
    }
    if (ask > m_totalShownAsk && m_totalItems) {
        const QList<PendingNoteCreation> pendingAfter =
            m_services.queue ? m_services.queue->pendingNoteCreations() : QList<PendingNoteCreation>();
        qint64 unsent = 0;
        for (const PendingNoteCreation &note : pendingBefore) {
            const bool stillPending = std::any_of(pendingAfter.cbegin(), pendingAfter.cend(),
                                                  [&](const PendingNoteCreation &now) { return now.first == note.first; });
            unsent += stillPending ? 1 : 0;
        }
        m_totalShownAsk = ask;
        const int total = static_cast<int>(std::max<qint64>(0, answer.totalItems + unsent));
        changes |= storeChanged(m_totalItems, std::optional<int>(total), rowsChange);
    }
    announce(changes);
}

void LibraryModel::setSelectedId(std::optional<QString> id)
{
    unsigned changes = storeChanged(m_selectedId, std::move(id), selectionChange);
    if (std::optional<LibraryItem> row = lookupSelectedItem()) {
        changes |= storeChanged(m_selectedItemCache, std::move(row), selectionChange);
    }
    announce(changes);
}

void LibraryModel::selectItem(QString id)
{
    if (m_scope.kind == Scope::Kind::trash) {
        const qsizetype listed = indexOfRow(m_items, id);
        if (listed < 0 || !isInTrash(m_items[listed])) {
            leaveTrash();
        }
    }
    setSelectedId(id);
    if (containsRow(m_pinned, id) || containsRow(m_items, id)) {
        return;
    }
    // The selection never waits for the fetch.
    QCoro::Task<void> fetch = fetchSelectedItem(std::move(id), generation());
}

QCoro::Task<void> LibraryModel::fetchSelectedItem(QString id, quint64 generation)
{
    if (!m_services.api) {
        co_return;
    }
    QPointer<LibraryModel> self(this);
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
        setPublished(m_selectedItemCache, std::move(item), selectionChange);
    }
}

std::optional<LibraryItem> LibraryModel::lookupSelectedItem() const
{
    return lookupRow(m_selectedId, m_items, m_pinned, m_selectedItemCache);
}

void LibraryModel::replaceItem(const LibraryItem &item)
{
    unsigned changes = 0;
    if (replaceRows(m_items, item)) {
        changes |= rowsChange;
    }
    if (replaceRows(m_pinned, item)) {
        changes |= rowsChange;
    }
    if (m_selectedItemCache && m_selectedItemCache->userItemId == item.userItemId && *m_selectedItemCache != item) {
        m_selectedItemCache = item;
        changes |= selectionChange;
    }
    announce(changes);
}

void LibraryModel::touchItemActivity(const QString &id)
{
    if (touchActivity(m_pinned, m_items, id, timestamp(now()), m_sort) != TouchResult::none) {
        announce(rowsChange);
    }
}

void LibraryModel::setItemCustomTitle(const QString &id, const QString &title)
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
        announce(rowsChange);
    }
}

void LibraryModel::applyNoteTextToRows(const QString &noteId, const QString &markdown)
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
            if (!row.customTitle || row.customTitle->isEmpty()) {
                row.title = text.title;
            }
            row.sourceSnippet = text.snippet;
            changed = true;
        }
    }
    if (changed) {
        announce(rowsChange);
    }
}

LibraryItem LibraryModel::localNoteRow(const QString &noteId, const std::optional<QString> &folderName) const
{
    return libraryList::localNoteRow(noteId, folderName, now());
}

std::optional<QString> LibraryModel::folderName(const std::optional<QString> &folderId) const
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

QCoro::Task<void> LibraryModel::refreshAfterActivation()
{
    QPointer<LibraryModel> self(this);
    const quint64 generation = this->generation();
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
    if (!self || !sameSession(generation) || !m_services.syncLibrary) {
        co_return;
    }
    QCoro::Task<void> sync = m_services.syncLibrary(false);
    co_await std::move(sync);
}

QCoro::Task<void> LibraryModel::reloadKeepingLocalRows()
{
    QPointer<LibraryModel> self(this);
    const quint64 generation = this->generation();
    const Scope scope = m_scope;
    QList<LibraryItem> kept;
    for (const QList<LibraryItem> *list : {&m_pinned, &m_items}) {
        for (const LibraryItem &row : *list) {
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
    // Kept for the list they were taken from: another scope chosen meanwhile (the Trash) lists
    // only its own rows.
    if (!self || !sameSession(generation) || !(m_scope == scope) || m_rowsFromTrash) {
        co_return;
    }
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
            m_items.prepend(row);
            listed.insert(row.userItemId);
            changed = true;
        }
    }
    if (changed) {
        announce(rowsChange);
    }
}

void LibraryModel::countItems(int delta)
{
    // An answer asked for before this change does not count it.
    m_totalShownAsk = m_countAsks;
    if (m_totalItems) {
        setPublished(m_totalItems, std::optional<int>(std::max(0, *m_totalItems + delta)), rowsChange);
    }
}

void LibraryModel::trackNoteBirth(LibraryItem row, QCoro::Task<bool> birth, bool insert)
{
    const QString noteId = row.userItemId;
    if (!m_creatingNotes.contains(noteId)) {
        // A new item of the library from now on.
        countItems(1);
    }
    m_creatingNotes.insert(noteId);
    // A note being created is live: never listed among the Trash's rows.
    if (insert && m_scope.kind != Scope::Kind::trash && !containsRow(m_pinned, noteId) && !containsRow(m_items, noteId)) {
        m_items.prepend(std::move(row));
        announce(rowsChange);
    }
    QCoro::Task<void> wait = waitForBirth(noteId, std::move(birth));
}

QCoro::Task<void> LibraryModel::waitForBirth(QString noteId, QCoro::Task<bool> birth)
{
    QPointer<LibraryModel> self(this);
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

void LibraryModel::selectUnlisted(const LibraryItem &row)
{
    unsigned changes = storeChanged(m_selectedItemCache, std::optional<LibraryItem>(row), selectionChange);
    changes |= storeChanged(m_selectedId, std::optional<QString>(row.userItemId), selectionChange);
    if (std::optional<LibraryItem> found = lookupSelectedItem()) {
        changes |= storeChanged(m_selectedItemCache, std::move(found), selectionChange);
    }
    announce(changes);
}

void LibraryModel::dropNoteRows(const QString &noteId)
{
    unsigned changes = 0;
    if (removeRows(m_items, noteId)) {
        changes |= rowsChange;
    }
    if (removeRows(m_pinned, noteId)) {
        changes |= rowsChange;
    }
    m_creatingNotes.remove(noteId);
    if (m_selectedId == noteId) {
        m_selectedId.reset();
        changes |= selectionChange;
    }
    if (m_selectedItemCache && m_selectedItemCache->userItemId == noteId) {
        m_selectedItemCache.reset();
        changes |= selectionChange;
    }
    announce(changes);
}

void LibraryModel::removeItemRows(const QString &id, bool fromPinned)
{
    // Moved in or out of the Trash, or deleted: the pages asked for until now still list it.
    m_movedRows.insert(id, m_pageAsks);
    unsigned changes = 0;
    if (removeRows(m_items, id)) {
        changes |= rowsChange;
    }
    if (fromPinned && removeRows(m_pinned, id)) {
        changes |= rowsChange;
    }
    if (m_selectedId == id) {
        m_selectedId.reset();
        changes |= selectionChange;
    }
    announce(changes);
}

void LibraryModel::moveRow(const LibraryItem &row, bool pinned)
{
    const QString &id = row.userItemId;
    if (pinned) {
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
    announce(rowsChange);
}

void LibraryModel::removeRowsOf(const QSet<QString> &ids)
{
    auto keep = [&ids](const QList<LibraryItem> &rows) {
        QList<LibraryItem> kept;
        for (const LibraryItem &row : rows) {
            if (!ids.contains(row.userItemId)) {
                kept.append(row);
            }
        }
        return kept;
    };
    unsigned changes = storeChanged(m_items, keep(m_items), rowsChange);
    changes |= storeChanged(m_pinned, keep(m_pinned), rowsChange);
    announce(changes);
}

void LibraryModel::paintRows(QList<LibraryItem> pinned, QList<LibraryItem> items)
{
    ++m_listEpoch;
    m_rowsFromTrash = false;
    unsigned changes = 0;
    changes |= storeChanged(m_pinned, std::move(pinned), rowsChange);
    changes |= storeChanged(m_items, std::move(items), rowsChange);
    announce(changes);
}

void LibraryModel::clear()
{
    ++m_listEpoch;
    m_movedRows.clear();
    m_rowsFromTrash = false;
    unsigned changes = 0;
    changes |= storeChanged(m_loadingMore, false, rowsChange);
    changes |= storeChanged(m_pinned, QList<LibraryItem>{}, rowsChange);
    changes |= storeChanged(m_items, QList<LibraryItem>{}, rowsChange);
    changes |= storeChanged(m_folders, QList<Folder>{}, foldersChange);
    changes |= storeChanged(m_nextCursor, std::optional<QString>(), rowsChange);
    changes |= storeChanged(m_totalItems, std::optional<int>(), rowsChange);
    changes |= storeChanged(m_selectedId, std::optional<QString>(), selectionChange);
    changes |= storeChanged(m_selectedItemCache, std::optional<LibraryItem>(), selectionChange);
    announce(changes);
}

} // namespace quillary
