/*
 * Checks how the library's state becomes a flat list of rows: notes, placeholders, empty states,
 * section headers, items, a spacer and a footer. libraryListRows is given the state, the current
 * time and a calendar, so the tests fix all three and need no model or view. describeListRows
 * turns the result into short words, which lets a whole list be compared at once and read in a
 * failure. The second test looks for the row that triggers the next page in the same kind of list.
 */
#include "library/LibraryListRows.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillary::test {
namespace {

// Items are dated whole days back from this moment, so they keep the hour 15:00 and one day ago is
// always yesterday.
const QDateTime kListNow(QDate(2026, 3, 10), QTime(15, 0), Qt::UTC);

// Zone and locale are fixed so that day limits and labels don't depend on the machine running the
// test.
LibraryCalendar utcCalendar()
{
    return LibraryCalendar{QCalendar(), QTimeZone("UTC"), QLocale(QStringLiteral("en_US"))};
}

// An item active and created daysAgo before now, with a title.
LibraryItem listItem(const QString &id, int daysAgo, const QString &title = QString())
{
    LibraryItem item;
    item.userItemId = id;
    item.createdAt = kListNow.addDays(-daysAgo).toString(Qt::ISODate);
    // Both dates are equal, which is why sorting by activity and by creation must give the same
    // sections below.
    item.activityAt = item.createdAt;
    // Without a title the item gets one from its id: "a" becomes "Title a".
    item.title = title.isEmpty() ? QStringLiteral("Title ") + id : title;
    item.url = QStringLiteral("https://example.com/") + id;
    item.platform = QStringLiteral("webpage");
    return item;
}

// One word per row: "note", "notice:<text>", "placeholder", "empty:<title>|<message>",
// "header:<label>", "pin:<id>", "item:<id>", "spacer", "footer".
QStringList describeListRows(const QList<LibraryListRow> &rows)
{
    QStringList out;
    for (const LibraryListRow &row : rows) {
        // There is no default branch, so a compiler that warns about unhandled enum values points
        // here when a row kind is added.
        switch (row.kind) {
        case LibraryListRowKind::trashNote:
            out.append(QStringLiteral("note"));
            break;
        case LibraryListRowKind::trashNotice:
            out.append(QStringLiteral("notice:") + row.text);
            break;
        case LibraryListRowKind::placeholder:
            out.append(QStringLiteral("placeholder"));
            break;
        case LibraryListRowKind::emptyState:
            out.append(QStringLiteral("empty:") + row.text + QLatin1Char('|') + row.detail);
            break;
        case LibraryListRowKind::sectionHeader:
            out.append(QStringLiteral("header:") + row.text);
            break;
        case LibraryListRowKind::item:
            // The item is read for this kind only; other rows need not carry one.
            out.append((row.pinned ? QStringLiteral("pin:") : QStringLiteral("item:")) + row.item->userItemId);
            break;
        case LibraryListRowKind::pinnedSpacer:
            out.append(QStringLiteral("spacer"));
            break;
        case LibraryListRowKind::loadingFooter:
            out.append(QStringLiteral("footer"));
            break;
        }
    }
    return out;
}

// Rows come in a fixed order: the Trash note, its notice, then either placeholders, an empty state
// or the sections, with the pinned section first and the footer last. Placeholders appear only
// while nothing is held, and the footer only below rows.
TEST(LibraryListRows, StatesSectionsAndPinnedOrder)
{
    // The Trash shows these same texts when it is empty, so several cases share them.
    const QString emptyLibrary = QStringLiteral("empty:Nothing here yet.|Save something from Home and it lands here.");
    QStringList eightPlaceholders;
    for (int i = 0; i < 8; ++i) {
        eightPlaceholders.append(QStringLiteral("placeholder"));
    }
    // Zero, one and three days ago fall into three different buckets: Today, Yesterday and
    // Previous 7 Days.
    const QList<LibraryItem> threeDays{listItem("t", 0), listItem("y", 1), listItem("w", 3)};
    // Pinned in model order: newest first, titles descending.
    const QList<LibraryItem> pins{listItem("p1", 0, "Beta"), listItem("p2", 5, "Alpha")};

    struct Case {
        const char *name;
        LibraryListInput input;
        QStringList expected;
    };
    // Designated initializers must follow the order in which LibraryListInput declares its
    // members, so a new field has to be put in at its place. Fields left out keep their defaults.
    const std::vector<Case> cases{
        {"empty Trash: the note, then the empty library texts", {.trashScope = true}, {"note", emptyLibrary}},
        {"Trash with a notice", {.trashScope = true, .trashNotice = QString("Couldn't restore.")},
         {"note", "notice:Couldn't restore.", emptyLibrary}},
        {"a notice outside the Trash is not shown", {.trashNotice = QString("Couldn't restore.")}, {emptyLibrary}},
        {"first page loading with nothing to show: eight placeholders", {.initialLoading = true}, eightPlaceholders},
        {"Trash loading: the note above the placeholders", {.trashScope = true, .initialLoading = true},
         QStringList{"note"} + eightPlaceholders},
        {"loading while rows are held shows the rows", {.sort = "title", .items = {listItem("a", 0)}, .initialLoading = true},
         {"header:Items", "item:a"}},
        {"a search without matches", {.query = "zebra"},
         {QString::fromUtf8("empty:No matches.|Nothing matches \u201Czebra\u201D.")}},
        {"no footer without rows", {.loadingMore = true}, {emptyLibrary}},
        {"by title: one Items section in model order", {.sort = "title", .items = {listItem("b", 3), listItem("a", 0)}},
         {"header:Items", "item:b", "item:a"}},
        {"by type with only pinned items: only the pinned section, in type order", {.sort = "type", .pinned = pins},
         {"header:Pinned", "pin:p2", "pin:p1", "spacer"}},
        {"by activity: one section per day bucket", {.sort = "activity", .items = threeDays},
         {"header:Today", "item:t", "header:Yesterday", "item:y", "header:Previous 7 Days", "item:w"}},
        {"by created: the same buckets from the creation date", {.sort = "created", .items = threeDays},
         {"header:Today", "item:t", "header:Yesterday", "item:y", "header:Previous 7 Days", "item:w"}},
        {"interleaved buckets open a new section each time",
         {.sort = "activity", .query = "q", .items = {listItem("t1", 0), listItem("y", 1), listItem("t2", 0)}},
         {"header:Today", "item:t1", "header:Yesterday", "item:y", "header:Today", "item:t2"}},
        {"pinned without a query follow the sort key", {.sort = "title", .pinned = pins, .items = {listItem("a", 0)}},
         {"header:Pinned", "pin:p2", "pin:p1", "spacer", "header:Items", "item:a"}},
        {"pinned under a query keep the model's order",
         {.sort = "title", .query = "q", .pinned = pins, .items = {listItem("a", 0)}},
         {"header:Pinned", "pin:p1", "pin:p2", "spacer", "header:Items", "item:a"}},
        {"next page loading: the footer below the last section",
         {.sort = "title", .items = {listItem("a", 0)}, .loadingMore = true}, {"header:Items", "item:a", "footer"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describeListRows(libraryListRows(c.input, kListNow, utcCalendar())), c.expected) << c.name;
    }
}

// The paging row is an index into the whole list, headers included. In the first case the rows are
// the Pinned header, p, the spacer, Today, a, Previous 7 Days, b and the footer, so the answer is
// 6 and not the last index, 7.
TEST(LibraryListRows, OnlyTheLastUnpinnedItemAsksForTheNextPage)
{
    struct Case {
        const char *name;
        LibraryListInput input;
        std::optional<QString> pagingItem;
    };
    const std::vector<Case> cases{
        {"the last item of the last section, not the footer",
         {.sort = "activity", .pinned = {listItem("p", 0)}, .items = {listItem("a", 0), listItem("b", 2)}, .loadingMore = true},
         QString("b")},
        {"pinned rows never ask", {.sort = "activity", .pinned = {listItem("p", 0), listItem("q", 1)}}, std::nullopt},
        {"nothing listed", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        const QList<LibraryListRow> rows = libraryListRows(c.input, kListNow, utcCalendar());
        const std::optional<qsizetype> paging = libraryListPagingRow(rows);
        std::optional<QString> id;
        // Without a paging row the id stays empty, which is what the last two cases expect.
        if (paging) {
            id = rows.at(*paging).item->userItemId;
            EXPECT_FALSE(rows.at(*paging).pinned) << c.name;
        }
        EXPECT_EQ(id, c.pagingItem) << c.name;
    }
}

} // namespace
} // namespace quillary::test
