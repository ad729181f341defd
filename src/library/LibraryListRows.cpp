/*
 * Builds the list's rows from a state and a time, keeping nothing between calls. libraryListRows
 * appends from top to bottom and ends early when there are neither pinned nor other items to show.
 * The keys given here are what the list model compares to tell kept rows from new ones, and
 * libraryListPagingRow searches the finished rows for the one that triggers paging.
 */
#include "library/LibraryListRows.h"

namespace quillary {

QList<LibraryDateSection> libraryListSections(const QList<LibraryItem> &items, const QString &sort,
                                              const QDateTime &now, const LibraryCalendar &calendar)
{
    if (sort == QLatin1String("created")) {
        return groupedByCreatedDate(items, now, calendar);
    }
    if (sort == QLatin1String("activity")) {
        return groupedByActivityDate(items, now, calendar);
    }
    if (items.isEmpty()) {
        return {};
    }
    return {LibraryDateSection{QStringLiteral("Items"), items}};
}

QList<LibraryListRow> libraryListRows(const LibraryListInput &input, const QDateTime &now,
                                      const LibraryCalendar &calendar)
{
    QList<LibraryListRow> rows;
    // The returned reference is good until the next append, so callers fill in the row at once.
    const auto add = [&rows](LibraryListRowKind kind, QString text, QString key) -> LibraryListRow & {
        LibraryListRow row;
        row.kind = kind;
        row.text = std::move(text);
        row.key = std::move(key);
        rows.append(std::move(row));
        return rows.last();
    };

    if (input.trashScope) {
        add(LibraryListRowKind::trashNote, QString::fromLatin1(kLibraryTrashNoteText), QStringLiteral("trash-note"));
        if (input.trashNotice) {
            add(LibraryListRowKind::trashNotice, *input.trashNotice, QStringLiteral("trash-notice"));
        }
    }

    // Pinned items alone are enough to skip this block. Trash notes added above stay in front of
    // whatever it adds.
    if (input.pinned.isEmpty() && input.items.isEmpty()) {
        if (input.initialLoading) {
            for (int i = 0; i < kLibraryPlaceholderRows; ++i) {
                add(LibraryListRowKind::placeholder, QString(), QStringLiteral("placeholder:%1").arg(i));
            }
        } else if (input.query.isEmpty()) {
            add(LibraryListRowKind::emptyState, QStringLiteral("Nothing here yet."), QStringLiteral("empty")).detail =
                QStringLiteral("Save something from Home and it lands here.");
        } else {
            add(LibraryListRowKind::emptyState, QStringLiteral("No matches."), QStringLiteral("empty")).detail =
                QStringLiteral("Nothing matches \u201C") + input.query + QStringLiteral("\u201D.");
        }
        return rows;
    }

    if (!input.pinned.isEmpty()) {
        rows.reserve(rows.size() + input.pinned.size() + 2);
        QList<LibraryItem> pinned = input.pinned;
        // During a search the pinned items keep the order they came in. Otherwise they are sorted
        // in the local copy, and the input stays as it was.
        if (input.query.isEmpty()) {
            sortLibraryItems(pinned, input.sort);
        }
        add(LibraryListRowKind::sectionHeader, QStringLiteral("Pinned"), QStringLiteral("pinned"));
        for (LibraryItem &item : pinned) {
            // The prefix differs from that of unpinned rows, so an item that gets pinned counts as
            // a new row. The key is built before the item is moved from.
            LibraryListRow &row = add(LibraryListRowKind::item, QString(), QStringLiteral("pin:") + item.userItemId);
            row.pinned = true;
            row.item = std::move(item);
        }
        add(LibraryListRowKind::pinnedSpacer, QString(), QStringLiteral("pinned-end"));
    }

    // The sections as spans of the items: each item is copied once, into its row.
    QList<LibraryDateSpan> spans;
    if (input.sort == QLatin1String("created") || input.sort == QLatin1String("activity")) {
        spans = libraryDateSpans(input.items, input.sort == QLatin1String("activity"), now, calendar);
    } else if (!input.items.isEmpty()) {
        spans.append({QStringLiteral("Items"), 0, input.items.size()});
    }
    // Room for one header per span and for a possible footer.
    rows.reserve(rows.size() + input.items.size() + spans.size() + 1);
    for (qsizetype s = 0; s < spans.size(); ++s) {
        const LibraryDateSpan &span = spans.at(s);
        // The same label may head several sections when the model's order interleaves buckets.
        add(LibraryListRowKind::sectionHeader, span.title, QStringLiteral("section:%1:").arg(s) + span.title);
        // A span with first 3 and count 2 covers items 3 and 4.
        for (qsizetype i = span.first; i < span.first + span.count; ++i) {
            const LibraryItem &item = input.items.at(i);
            add(LibraryListRowKind::item, QString(), QStringLiteral("item:") + item.userItemId).item = item;
        }
    }

    if (input.loadingMore) {
        add(LibraryListRowKind::loadingFooter, QString(), QStringLiteral("loading-more"));
    }
    return rows;
}

std::optional<qsizetype> libraryListPagingRow(const QList<LibraryListRow> &rows)
{
    // Searched from the end, where the loading footer is the one row that can follow the last
    // unpinned item, so the hit comes early whenever there is one.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const LibraryListRow &row = rows.at(i);
        if (row.kind == LibraryListRowKind::item && !row.pinned) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace quillary
