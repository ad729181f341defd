/*
 * Edits and queries lists of rows matched by userItemId, and derives the title and snippet a
 * note's row shows from its Markdown. Nothing is kept between calls: edits happen in place in the
 * lists passed in, and the bool or enum results say what happened. Pinned and unpinned rows are
 * separate lists, and the order of search matters: lookupRow tries the unpinned rows first,
 * touchActivity the pinned ones. noteRowText is the one source of title and snippet, and
 * showUnsentNoteTexts lays its result over existing rows.
 */
#include "app/model/LibraryListLogic.h"

#include "markdown/NotePlainText.h"
#include "platform/Graphemes.h"
#include "platform/Iso8601.h"

#include <QHash>

#include <algorithm>

namespace quillary {

namespace libraryList {

namespace {

// Both limits count grapheme clusters, not QChars, since the cuts go through leftCharacters.
constexpr int kTitleLength = 120;
constexpr int kSnippetLength = 200;

} // namespace

qsizetype indexOfRow(const QList<LibraryItem> &rows, const QString &id)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].userItemId == id) {
            return i;
        }
    }
    return -1;
}

bool containsRow(const QList<LibraryItem> &rows, const QString &id)
{
    return indexOfRow(rows, id) >= 0;
}

bool removeRows(QList<LibraryItem> &rows, const QString &id)
{
    return rows.removeIf([&id](const LibraryItem &row) { return row.userItemId == id; }) > 0;
}

bool removeRows(QList<LibraryItem> &rows, const QSet<QString> &ids)
{
    if (ids.isEmpty()) {
        return false;
    }
    return rows.removeIf([&ids](const LibraryItem &row) { return ids.contains(row.userItemId); }) > 0;
}

bool replaceRows(QList<LibraryItem> &rows, const LibraryItem &item)
{
    bool replaced = false;
    // The loop goes on after a match so that repeated ids are all replaced. True means that a row
    // matched, not that its content differed.
    for (LibraryItem &row : rows) {
        if (row.userItemId == item.userItemId) {
            row = item;
            replaced = true;
        }
    }
    return replaced;
}

QString timestamp(const QDateTime &now)
{
    return Iso8601::format(now);
}

LibraryItem localNoteRow(const QString &noteId, const std::optional<QString> &folderName, const QDateTime &now)
{
    LibraryItem row;
    row.userItemId = noteId;
    row.contentId = noteId;
    row.createdAt = timestamp(now);
    row.activityAt = row.createdAt;
    // showUnsentNoteTexts recognises notes by this URL prefix; with another value, unsent text
    // would no longer show in these rows.
    row.url = QStringLiteral("urn:manual:note");
    row.platform = QStringLiteral("manual");
    row.transcriptionStatus = QStringLiteral("done");
    row.autoTransform = false;
    row.ingestSource = QStringLiteral("note");
    row.folderName = folderName;
    return row;
}

void mergePendingNotes(QList<LibraryItem> &items, const QList<LibraryItem> &pinned,
                       const QList<LibraryItem> &localRows, const QList<PendingNoteCreation> &pending,
                       const std::optional<QString> &folderId,
                       const std::function<LibraryItem(const QString &, const std::optional<QString> &)> &makeRow)
{
    // Pinned ids count as listed too, otherwise a queued note that is already pinned would appear
    // in both lists.
    QSet<QString> listed;
    for (const LibraryItem &row : pinned) {
        listed.insert(row.userItemId);
    }
    for (const LibraryItem &row : std::as_const(items)) {
        listed.insert(row.userItemId);
    }
    QHash<QString, LibraryItem> stored;
    for (const LibraryItem &row : localRows) {
        stored.insert(row.userItemId, row);
    }
    for (const auto &[noteId, noteFolder] : pending) {
        if (listed.contains(noteId)) {
            continue;
        }
        // A note without a folder differs from any given folder id, so it is skipped here; without
        // a folder id the test is off and every folder passes.
        if (folderId && noteFolder != folderId) {
            continue;
        }
        const auto found = stored.constFind(noteId);
        // Prepending one by one reverses the queue: pending a, b over the row x gives b, a, x.
        // makeRow is called only for a note with no stored row.
        items.prepend(found != stored.constEnd() ? *found : makeRow(noteId, noteFolder));
        // Recording the id keeps a note queued twice to one row, placed by its first entry.
        listed.insert(noteId);
    }
}

bool showUnsentNoteTexts(QList<LibraryItem> &rows, const QHash<QString, QString> &texts)
{
    bool changed = false;
    for (LibraryItem &row : rows) {
        const auto text = texts.constFind(row.userItemId);
        const bool note = row.url.startsWith(QLatin1String("urn:manual:note")) ||
                          row.url.startsWith(QLatin1String("urn:manual:apple_notes"));
        if (text == texts.constEnd() || !note) {
            continue;
        }
        const NoteRowText shown = noteRowText(*text);
        // An empty custom title counts as none, so the derived title is used.
        if (!row.customTitle || row.customTitle->isEmpty()) {
            changed |= std::exchange(row.title, shown.title) != shown.title;
        }
        // The exchange stores the new value and returns the old one for the comparison. An absent
        // snippet overwrites an old one, so text that was emptied does not leave its former
        // excerpt behind.
        changed |= std::exchange(row.sourceSnippet, shown.snippet) != shown.snippet;
    }
    return changed;
}

void appendPage(QList<LibraryItem> &items, const QList<LibraryItem> &pageRows)
{
    // The set is filled once and not extended below: items a with page a, b, b becomes a, b, b.
    QSet<QString> known;
    for (const LibraryItem &row : std::as_const(items)) {
        known.insert(row.userItemId);
    }
    for (const LibraryItem &row : pageRows) {
        if (!known.contains(row.userItemId)) {
            items.append(row);
        }
    }
}

std::optional<QString> firstRowId(const QList<LibraryItem> &items, const QList<LibraryItem> &pinned)
{
    if (!items.isEmpty()) {
        return items.first().userItemId;
    }
    if (!pinned.isEmpty()) {
        return pinned.first().userItemId;
    }
    return std::nullopt;
}

std::optional<LibraryItem> lookupRow(const std::optional<QString> &selectedId, const QList<LibraryItem> &items,
                                     const QList<LibraryItem> &pinned, const std::optional<LibraryItem> &cache)
{
    if (!selectedId) {
        return std::nullopt;
    }
    if (const qsizetype i = indexOfRow(items, *selectedId); i >= 0) {
        return items[i];
    }
    if (const qsizetype i = indexOfRow(pinned, *selectedId); i >= 0) {
        return pinned[i];
    }
    // The id check keeps a cached row of another selection from being returned.
    if (cache && cache->userItemId == *selectedId) {
        return cache;
    }
    return std::nullopt;
}

TouchResult touchActivity(QList<LibraryItem> &pinned, QList<LibraryItem> &items, const QString &id,
                          const QString &nowText, const QString &sort)
{
    if (const qsizetype p = indexOfRow(pinned, id); p >= 0) {
        pinned[p].activityAt = nowText;
        return TouchResult::pinnedRow;
    }
    const qsizetype i = indexOfRow(items, id);
    if (i < 0) {
        return TouchResult::none;
    }
    // Stamped before the move, because index i refers to another row afterwards.
    items[i].activityAt = nowText;
    // A row already at index 0 gives stamped, not movedToTop, even when sorted by activity. From
    // index 3, the rows at 0 to 2 each shift down by one.
    if (sort == QLatin1String("activity") && i > 0) {
        items.move(i, 0);
        return TouchResult::movedToTop;
    }
    return TouchResult::stamped;
}

QString leftCharacters(const QString &text, qsizetype count)
{
    return Graphemes::left(text, count);
}

NoteRowText noteRowText(const QString &markdown)
{
    // The lines as the note shows them; only as many as the snippet can hold are read.
    const QStringList lines = notePlainLines(markdown, kSnippetLength);
    NoteRowText text;
    text.title = lines.isEmpty() ? QStringLiteral("Untitled") : leftCharacters(lines.first(), kTitleLength);
    const QString joined = lines.join(QLatin1Char(' '));
    // Without text the snippet stays absent rather than empty. The cut comes before the conversion
    // to Markdown, so the stored snippet may be longer than kSnippetLength.
    if (!joined.isEmpty()) {
        // Kept as the service keeps a note's snippet, as Markdown: the row's excerpt reads it as
        // such, and the snippet's own characters (a "*", a backslash) come back as they are.
        text.snippet = plainTextAsMarkdown(leftCharacters(joined, kSnippetLength));
    }
    return text;
}

bool isBlankNote(const QString &body, const std::optional<QString> &title, int childCount)
{
    return body.trimmed().isEmpty() && (!title || title->trimmed().isEmpty()) && childCount == 0;
}

const QString &activityKey(const LibraryItem &row)
{
    // The result refers into the row, so it must not outlive it. An activityAt that is set but
    // empty is returned as it is, without falling back to createdAt.
    return row.activityAt ? *row.activityAt : row.createdAt;
}

} // namespace libraryList
} // namespace quillary
