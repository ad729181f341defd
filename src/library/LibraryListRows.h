#pragma once

#include "api/LibraryItem.h"
#include "api/LibraryItemDisplay.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the library list shows from top to bottom, worked out from the app model's list state
// alone: the Trash notes, the loading placeholder or the empty state, the pinned items, the
// other items in their sections, and the footer while the next page loads.
namespace quillary {

enum class LibraryListRowKind {
    trashNote,
    trashNotice,
    placeholder,
    emptyState,
    sectionHeader,
    item,
    pinnedSpacer,
    loadingFooter,
};

struct LibraryListRow {
    LibraryListRowKind kind = LibraryListRowKind::item;
    // The section label, the Trash note or notice, or the empty state's title.
    QString text;
    // The empty state's message.
    QString detail;
    // Only for item rows.
    std::optional<LibraryItem> item;
    bool pinned = false;
    // Identifies the row among its neighbours while the list changes around it.
    QString key;

    bool operator==(const LibraryListRow &) const = default;
};

// The app model's list state that the list reads.
struct LibraryListInput {
    bool trashScope = false;
    QString sort;
    QString query;
    QList<LibraryItem> pinned;
    QList<LibraryItem> items;
    bool initialLoading = false;
    bool loadingMore = false;
    std::optional<QString> trashNotice;
};

inline constexpr int kLibraryPlaceholderRows = 8;
inline constexpr auto kLibraryTrashNoteText = "Items in Trash are deleted forever after 30 days.";

// The sections of the unpinned items in model order: by date bucket for "created" and
// "activity", one "Items" section for any other sort key (none without items).
[[nodiscard]] QList<LibraryDateSection> libraryListSections(const QList<LibraryItem> &items, const QString &sort,
                                                            const QDateTime &now, const LibraryCalendar &calendar);

[[nodiscard]] QList<LibraryListRow> libraryListRows(const LibraryListInput &input, const QDateTime &now,
                                                    const LibraryCalendar &calendar);

// The row whose coming into view asks for the next page: the last unpinned item row. None
// when the list has no unpinned items.
[[nodiscard]] std::optional<qsizetype> libraryListPagingRow(const QList<LibraryListRow> &rows);

} // namespace quillary
