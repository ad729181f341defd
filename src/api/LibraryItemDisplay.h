#pragma once

#include "api/Folder.h"
#include "api/ItemNote.h"
#include "api/LibraryItem.h"

#include <QCalendar>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// Pure helpers over the library records that every surface shares, so that library rows,
// the item page, quick capture, the chat windows and the offline store show and order
// items alike. None touches the network, the disk or shared state.
namespace quillary {

// What an item is busy with, shown as a badge or a status line.
enum class ItemProcessingState {
    transcribing,
    writingSummary,
    transcriptionFailed,
};

// One row of the folder tree: a folder and its depth (0 at the top level).
struct FolderTreeRow {
    Folder folder;
    int depth = 0;

    bool operator==(const FolderTreeRow &) const = default;
};

// A date section of the library list: its title and its items in list order.
struct LibraryDateSection {
    QString title;
    QList<LibraryItem> items;

    bool operator==(const LibraryDateSection &) const = default;
};

// The calendar, time zone and locale that date sections are computed in.
struct LibraryCalendar {
    QCalendar calendar;
    QTimeZone timeZone;
    QLocale locale;

    // The user's current settings.
    static LibraryCalendar current();
};

// The title to show: the user's title, else the summary's title when the service's title is
// a placeholder, else the service's title, else "Untitled".
QString displayTitle(const LibraryItem &item);
// At most one character, only digits, or a web address (after trimming blanks and tabs).
bool isPlaceholderTitle(const QString &title);
// "Note", "YouTube", "Podcast", "Substack", "Web", "Memo", "Audio", "Video", "Image", "Text",
// "File", or an unknown platform word unchanged.
QString kindLabel(const LibraryItem &item);
bool isMedia(const std::optional<QString> &platform, const std::optional<QString> &mediaKind);
// True when a failed transcription is only waiting (deferred, or out of quota).
bool transcriptionState(const std::optional<QString> &status, const std::optional<QString> &error);
std::optional<ItemProcessingState> processingState(const LibraryItem &item, const QDateTime &now);
// The staged file name of an upload that so far exists only on this device.
std::optional<QString> pendingLocalId(const LibraryItem &item);
LibraryItem withCustomTitle(const LibraryItem &item, const std::optional<QString> &customTitle);
// The list row of a note written here that the service does not list yet, created `now`.
LibraryItem manualNote(const QString &id, const std::optional<QString> &folderName, const QDateTime &now);
LibraryItem manualNote(const QString &id, const std::optional<QString> &folderName);
QString titleSortKey(const LibraryItem &item);
// The library list order under `sort`: "activity", "created", "type", or anything else for
// titles. Ties fall back to the item ids, so the order is total.
bool sortsBefore(const LibraryItem &a, const LibraryItem &b, const QString &sort);
// Puts items in the order of sortsBefore under `sort`, working out each item's keys once
// instead of at every comparison; items that order as equal may come in any order.
void sortLibraryItems(QList<LibraryItem> &items, const QString &sort);
// The order of an item's documents: most recently edited (else created) first.
bool newestFirst(const ItemNote &a, const ItemNote &b);

// The folder list grouped by parent id, a missing parent under "", each group in list order.
QHash<QString, QList<Folder>> foldersByParent(const QList<Folder> &folders);
// Appends the rows under `parent`, depth first. Callers start with "" and depth 0. A parent
// is expanded at most once, so parent links that form a cycle (or repeated ids) end.
void flattenFolderTree(const QString &parent, int depth, const QHash<QString, QList<Folder>> &children,
                       QList<FolderTreeRow> &rows);

// "Today", "Yesterday", "Previous 7 Days", "Previous 30 Days", a year number, a month name
// in the calendar's locale, or "Earlier" for no date.
QString libraryDateBucket(const std::optional<QDateTime> &date, const QDateTime &now,
                          const LibraryCalendar &calendar);
// Consecutive items with the same bucket share a section; the list is expected to be sorted
// by the same date.
QList<LibraryDateSection> groupedByCreatedDate(const QList<LibraryItem> &items, const QDateTime &now,
                                               const LibraryCalendar &calendar = LibraryCalendar::current());
QList<LibraryDateSection> groupedByActivityDate(const QList<LibraryItem> &items, const QDateTime &now,
                                                const LibraryCalendar &calendar = LibraryCalendar::current());

// The same sections as spans of the list (no item copied): the title, the index of the first
// item and the number of items.
struct LibraryDateSpan {
    QString title;
    qsizetype first = 0;
    qsizetype count = 0;
};
QList<LibraryDateSpan> libraryDateSpans(const QList<LibraryItem> &items, bool byActivity, const QDateTime &now,
                                        const LibraryCalendar &calendar);

} // namespace quillary
