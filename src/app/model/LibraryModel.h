#pragma once

#include "api/Folder.h"
#include "api/LibraryItem.h"
#include "app/model/AppModelServices.h"
#include "app/model/Navigation.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace quillary {

class SessionState;

// The library list: its source (scope, sort, search), its pages of rows, the folders, the
// selection and the notes made here that are still being created. Row changes announce
// rowsChanged(), the selection selectionChanged(), and so on, each once per change.
class LibraryModel : public QObject {
    Q_OBJECT
public:
    // Source of the library list.
    struct Scope {
        enum class Kind { all, folder, trash };
        Kind kind = Kind::all;
        // Only for folder.
        QString folderId;

        static Scope all() { return {}; }
        static Scope folder(QString id) { return {Kind::folder, std::move(id)}; }
        static Scope trash() { return {Kind::trash, {}}; }
        bool operator==(const Scope &other) const
        {
            return kind == other.kind && (kind != Kind::folder || folderId == other.folderId);
        }
    };

    // The session's generation keeps late results out of the next session; the navigation
    // says whether the list is on screen (a library page with no selection selects its first row).
    LibraryModel(AppModelServices services, SessionState &session, Navigation &navigation, QObject *parent = nullptr);

    const Scope &scope() const { return m_scope; }
    const QString &sort() const { return m_sort; }
    const QString &query() const { return m_query; }
    const QList<Folder> &folders() const { return m_folders; }
    std::optional<int> totalItems() const { return m_totalItems; }
    const QList<LibraryItem> &pinned() const { return m_pinned; }
    const QList<LibraryItem> &items() const { return m_items; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    bool loadingMore() const { return m_loadingMore; }
    bool initialLoading() const { return m_initialLoading; }
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    const std::optional<LibraryItem> &selectedItemCache() const { return m_selectedItemCache; }
    const QSet<QString> &creatingNotes() const { return m_creatingNotes; }

    // Loads the first page of the current scope, sort and search; throws the request's failure.
    QCoro::Task<void> reload();
    // The same for callers with no place to show a failure: the list keeps what it holds.
    QCoro::Task<void> reloadQuietly();
    // A reload that keeps the notes being created and the selected row listed.
    QCoro::Task<void> reloadKeepingLocalRows();
    // Puts notes whose creation is still queued and that are not listed at the top of items.
    QCoro::Task<void> mergePendingNotes(std::optional<QString> folderId);
    std::optional<LibraryItem> lookupSelectedItem() const;
    // Replay, reload and throttled sync after the application became active.
    QCoro::Task<void> refreshAfterActivation();

    // Appends the next page when row is the last of items; one request at a time, failures dropped.
    QCoro::Task<void> loadNextPage(LibraryItem row);
    // The one way to change the scope: empties the search (or sets the given one), then reloads
    // (a failure is dropped). Another scope drops the old one's rows at once (the list loads
    // afresh); the selection goes when it is not of the scope chosen (a live item and the
    // Trash, an item in Trash and a library list).
    QCoro::Task<void> showScope(Scope scope, QString query = {});
    // Whether the item is in Trash: listed on a Trash page, or counted as trashed by the Trash
    // record. Only such an item is shown as trashed, restored or deleted forever.
    [[nodiscard]] bool isInTrash(const LibraryItem &item) const;
    // What is made or opened from elsewhere is live: the list leaves the Trash for the whole
    // library (its reload is not awaited). Nothing happens in any other scope.
    void leaveTrash();
    // Neither reloads: the library page sets the field and then awaits reload().
    void setSort(QString sort);
    void setQuery(QString query);
    // The shell's library refresh stores the folders it fetched.
    void setFolders(QList<Folder> folders);
    // Fetches the folder list (and with it each folder's count) again; one fetch at a time,
    // and one more after it when asked meanwhile, so the last answer follows the last change.
    // A failure keeps the list as it is. Called whenever the service accepted a write that may
    // change what a folder holds.
    void refreshFolders();
    // Fetches the folder list now and shows it, with the whole library's count it carries,
    // unless an answer asked for later was shown first; throws the request's failure.
    QCoro::Task<void> loadFolders();
    // The list's own two-way selection: stores the id and, when a row is found, caches it.
    void setSelectedId(std::optional<QString> id);
    // Opens an item from elsewhere: selects the id; an id that is not listed is fetched in the
    // background into the cache. Unless the Trash lists it, the list leaves the Trash first.
    void selectItem(QString id);
    // Row updates after an edit elsewhere. Rows are matched by userItemId.
    void replaceItem(const LibraryItem &item);
    void touchItemActivity(const QString &id);
    void setItemCustomTitle(const QString &id, const QString &title);
    void applyNoteTextToRows(const QString &noteId, const QString &markdown);
    // The row of a note made here, created now.
    LibraryItem localNoteRow(const QString &noteId, const std::optional<QString> &folderName) const;
    std::optional<QString> folderName(const std::optional<QString> &folderId) const;
    // Counts items that joined (or left) the library in the whole library's total, until the
    // next first page of the whole library says how many it holds.
    void countItems(int delta);
    // Marks the note as being created until its birth task ends; with insert, lists it on top.
    // The library counts it from then on.
    void trackNoteBirth(LibraryItem row, QCoro::Task<bool> birth, bool insert);

    // --- For the item actions and the session flow ---

    // Shows a note not listed yet through the selection.
    void selectUnlisted(const LibraryItem &row);
    // Removes the note's rows, its creating mark and the selection of it.
    void dropNoteRows(const QString &noteId);
    // Removes an item's unpinned rows (with fromPinned its pinned ones too) and its selection;
    // the cache keeps the row, so a page showing it does not go blank at once. A page asked for
    // before does not list the item again.
    void removeItemRows(const QString &id, bool fromPinned);
    // Moves the row to the top of the pinned or of the unpinned rows.
    void moveRow(const LibraryItem &row, bool pinned);
    // Drops the rows of the given ids.
    void removeRowsOf(const QSet<QString> &ids);
    // Paints the list from a stored first page (restore of a session); selects the first row
    // when nothing is selected. Nothing happens when the list is not empty.
    void paintRows(QList<LibraryItem> pinned, QList<LibraryItem> items);
    // Selects the first row when nothing is selected and a row exists.
    void selectFirstRowIfNone();
    // Nothing of this account stays on show for the next one.
    void clear();

Q_SIGNALS:
    // pinned, items, totalItems, nextCursor, or whether a page is being loaded (loadingMore,
    // initialLoading): what the list shows of its rows.
    void rowsChanged();
    // selectedId or selectedItemCache.
    void selectionChanged();
    void foldersChanged();
    void scopeChanged();
    void sortChanged();
    void queryChanged();

private:
    enum Change : unsigned {
        rowsChange = 1,
        selectionChange = 4,
        foldersChange = 8,
        scopeChange = 16,
        sortChange = 32,
        queryChange = 64,
    };
    void announce(unsigned changes);
    // Stores a value; the change when it changed, else none.
    template <typename T, typename U>
    static unsigned storeChanged(T &field, U &&value, Change change)
    {
        if (field == value) {
            return 0;
        }
        field = std::forward<U>(value);
        return change;
    }
    // Stores a value and announces it when it changed.
    template <typename T, typename U>
    void setPublished(T &field, U &&value, Change change)
    {
        announce(storeChanged(field, std::forward<U>(value), change));
    }

    void onNavigated(Navigation::Destination destination);
    QCoro::Task<void> fetchSelectedItem(QString id, quint64 generation);
    QCoro::Task<void> fetchFolders(quint64 generation);
    QCoro::Task<void> waitForBirth(QString noteId, QCoro::Task<bool> birth);
    // The local rows of pending notes; empty without a store or when it cannot be read.
    QCoro::Task<QList<LibraryItem>> readLocalRows();
    // The text of each note kept here that the service has not taken yet (by note id): a start
    // after an ending that cut its save lists it by that text while the queue sends it, as the
    // note's own page shows it. Empty without a store or when it cannot be read.
    QCoro::Task<QHash<QString, QString>> readUnsentNoteTexts();
    // Leaves out the rows of items that left the list (a move to the Trash, a restore, a delete)
    // after the page was asked for (asked: its number; 0 for a kept page): the page lists them
    // as they were. The number left out.
    qsizetype dropMovedRows(QList<LibraryItem> &rows, quint64 asked) const;
    // Puts the pending notes on top of items; announces the change. No await.
    void mergePendingRows(const std::optional<QString> &folderId, const QList<LibraryItem> &localRows);
    QDateTime now() const;
    quint64 generation() const;
    bool sameSession(quint64 generation) const;

    AppModelServices m_services;
    SessionState &m_session;
    Navigation &m_navigation;

    Scope m_scope;
    QString m_sort = QStringLiteral("activity");
    QString m_query;
    QList<Folder> m_folders;
    std::optional<int> m_totalItems;
    QList<LibraryItem> m_pinned;
    QList<LibraryItem> m_items;
    std::optional<QString> m_nextCursor;
    bool m_loadingMore = false;
    bool m_initialLoading = false;
    std::optional<QString> m_selectedId;
    std::optional<LibraryItem> m_selectedItemCache;
    QSet<QString> m_creatingNotes;
    // The rows came from a Trash page.
    bool m_rowsFromTrash = false;
    // Grows whenever the rows are replaced as a whole (a first page, restored or cleared rows):
    // a next page asked for before belongs to the old list and is dropped.
    quint64 m_listEpoch = 0;
    // Grows with each first-page load: only the latest one's page is applied, so a slower
    // answer for the scope left behind (the library's, after the Trash was chosen) never
    // replaces the rows of the scope on show.
    quint64 m_reloadTicket = 0;
    // Grows with each page asked for, first or next.
    quint64 m_pageAsks = 0;
    // Items whose rows left the list here, with the number of the last page asked for before.
    QHash<QString, quint64> m_movedRows;
    // A folder list fetch runs; another is wanted once it ends.
    bool m_foldersFetching = false;
    bool m_foldersAgain = false;
    // Grows with each folder list or whole-library first page asked for. An answer is shown
    // only when none asked for after it was shown already: an older answer coming late never
    // replaces a newer one. The folders and the whole library's count are kept apart, and a
    // count changed here holds until an answer asked for after that change.
    quint64 m_countAsks = 0;
    quint64 m_foldersShownAsk = 0;
    quint64 m_totalShownAsk = 0;
};

size_t qHash(const LibraryModel::Scope &scope, size_t seed = 0);

} // namespace quillary
