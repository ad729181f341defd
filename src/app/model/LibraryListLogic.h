#pragma once

#include "api/LibraryItem.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The list rules of the app model as pure functions over rows, so they are tested without a
// model, a network or a store. Rows are identified by their userItemId everywhere.
namespace quillary {

// A pending creation of a note made here, as the queue lists it: note id and its folder id.
using PendingNoteCreation = std::pair<QString, std::optional<QString>>;

namespace libraryList {

[[nodiscard]] qsizetype indexOfRow(const QList<LibraryItem> &rows, const QString &id);
[[nodiscard]] bool containsRow(const QList<LibraryItem> &rows, const QString &id);
// Removes every row with the id, keeping the order of the others; true when one was removed.
bool removeRows(QList<LibraryItem> &rows, const QString &id);
// Removes every row whose id is in the set, keeping the order of the others.
bool removeRows(QList<LibraryItem> &rows, const QSet<QString> &ids);
// Replaces every row with the item's id by the item; true when one was replaced.
bool replaceRows(QList<LibraryItem> &rows, const LibraryItem &item);

// The "now" text of rows: internet date-time in UTC without fractional seconds.
[[nodiscard]] QString timestamp(const QDateTime &now);

// The row of a note made on this device that the service does not list yet.
[[nodiscard]] LibraryItem localNoteRow(const QString &noteId, const std::optional<QString> &folderName,
                                       const QDateTime &now);

// Puts the queued, unlisted notes at the top of items, the note queued last first. With a
// folder id only the notes of that folder qualify. A note's row is its stored local row (the
// later one wins when an id repeats), else the row makeRow builds from its id and folder id.
void mergePendingNotes(QList<LibraryItem> &items, const QList<LibraryItem> &pinned,
                       const QList<LibraryItem> &localRows, const QList<PendingNoteCreation> &pending,
                       const std::optional<QString> &folderId,
                       const std::function<LibraryItem(const QString &noteId, const std::optional<QString> &folderId)> &makeRow);

// Shows each note's unsent text (note id to Markdown, as kept for the service) in its rows: the
// title and snippet its first lines give, as a save does; a note with a custom title keeps it.
// Rows of other kinds are left alone. True when a row changed.
bool showUnsentNoteTexts(QList<LibraryItem> &rows, const QHash<QString, QString> &texts);

// Appends the page's rows whose ids are not among items yet; rows repeated within the page
// are all appended.
void appendPage(QList<LibraryItem> &items, const QList<LibraryItem> &pageRows);

// The id a list selects by itself: the first unpinned row, else the first pinned one.
[[nodiscard]] std::optional<QString> firstRowId(const QList<LibraryItem> &items, const QList<LibraryItem> &pinned);

// The selected row: the first of items with the id, else of pinned, else the cache when it
// holds the id.
[[nodiscard]] std::optional<LibraryItem> lookupRow(const std::optional<QString> &selectedId,
                                                   const QList<LibraryItem> &items, const QList<LibraryItem> &pinned,
                                                   const std::optional<LibraryItem> &cache);

// What touching a row changed.
enum class TouchResult { none, pinnedRow, stamped, movedToTop };

// Stamps the row's activity with now: a pinned row in place; else the first unpinned row, which
// moves to the top when the list is sorted by activity.
TouchResult touchActivity(QList<LibraryItem> &pinned, QList<LibraryItem> &items, const QString &id,
                          const QString &nowText, const QString &sort);

// The user-perceived characters at the start of a text (grapheme clusters, not code units).
[[nodiscard]] QString leftCharacters(const QString &text, qsizetype count);

// A note's title and snippet as its rows show them: the title as plain text, the snippet as
// Markdown whose plain text is the note's start.
struct NoteRowText {
    QString title;
    std::optional<QString> snippet;
};
[[nodiscard]] NoteRowText noteRowText(const QString &markdown);

// Whether a note has nothing worth keeping: blank body, blank or absent title, no child notes.
[[nodiscard]] bool isBlankNote(const QString &body, const std::optional<QString> &title, int childCount);

// Activity text of a row: activityAt, or createdAt without one.
[[nodiscard]] const QString &activityKey(const LibraryItem &row);

} // namespace libraryList
} // namespace quillary
