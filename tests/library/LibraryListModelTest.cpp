/*
 * Checks that the list model turns the app model's library into rows and asks for further pages at
 * the right moment. Each test adds rows to the fixture's service, builds the list model on the app
 * model and only then reloads, so the rows reach the list through its change signals. The tests
 * then read the rows back and count the requests sent. A QAbstractItemModelTester watches each
 * list and stops the run when the signals and the rows disagree.
 */
#include "../app/LibraryModelFixture.h"

#include "library/LibraryListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace quillary::test {
namespace {

class LibraryListModelTest : public LibraryModelTest {
protected:
    // First pages and later ones are counted together, so tests compare with a count taken
    // beforehand.
    qsizetype pageRequests() { return requestCount("GET", "/api/library/items"); }

    // Rows without an item id, such as headers, are skipped, so positions in the result are not
    // row numbers. Pinned items get the prefix "pin:".
    static QStringList shownIds(const LibraryListModel &list)
    {
        QStringList ids;
        for (int i = 0; i < list.rowCount(); ++i) {
            const QVariant id = list.data(list.index(i), LibraryListModel::ItemIdRole);
            if (id.isValid()) {
                ids.append((list.data(list.index(i), LibraryListModel::PinnedRole).toBool() ? "pin:" : "")
                           + id.toString());
            }
        }
        return ids;
    }
};

TEST_F(LibraryListModelTest, PagingIsAskedOnlyByTheLastUnpinnedRowAndAPageArrivesAsInsertedRows)
{
    // Ids are padded to two digits, r00 to r24. A page holds 20 items, so 25 leave five for a
    // second page.
    for (int i = 0; i < 25; ++i) {
        addRow(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    addRow("p1", 3, true);
    LibraryListModel list(model());
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    reload();
    ASSERT_EQ(model().library().items().size(), 20);
    ASSERT_TRUE(list.pagingRow().has_value());
    // The pinned item is not among the 20, so the last loaded one is r19.
    EXPECT_EQ(list.data(list.index(int(*list.pagingRow())), LibraryListModel::ItemIdRole).toString(), "r19");
    EXPECT_EQ(shownIds(list).first(), "pin:p1");

    const qsizetype afterFirst = pageRequests();
    const int paging = int(*list.pagingRow());
    EXPECT_FALSE(list.rowsShown(0, paging - 1)) << "rows above the last one, pinned ones included";
    EXPECT_EQ(pageRequests(), afterFirst);

    // The spies start after the first load, so they record only what the second page causes.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    // It is enough that the shown range reaches the paging row.
    EXPECT_TRUE(list.rowsShown(paging - 3, paging));
    ASSERT_TRUE(
        waitUntil([this] { return model().library().items().size() == 25 && !model().library().loadingMore(); }));
    EXPECT_EQ(pageRequests(), afterFirst + 1);
    EXPECT_EQ(resets.count(), 0) << "a page must not reset the view's scroll and selection";
    // Only a lower bound, since one page may arrive as several insertions.
    EXPECT_GE(inserted.count(), 1);
    EXPECT_EQ(shownIds(list).last(), "r24");
    EXPECT_EQ(list.data(list.index(int(*list.pagingRow())), LibraryListModel::ItemIdRole).toString(), "r24");

    // The last page is in: the last row coming into view again sends nothing.
    EXPECT_TRUE(list.rowsShown(int(*list.pagingRow()), list.rowCount() - 1));
    ASSERT_TRUE(waitUntil([this] { return !model().library().loadingMore(); }));
    EXPECT_EQ(pageRequests(), afterFirst + 1);
}

TEST_F(LibraryListModelTest, APinnedOnlyListNeverAsksForAPage)
{
    addRow("p1", 1, true);
    addRow("p2", 2, true);
    LibraryListModel list(model());
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    reload();
    EXPECT_EQ(shownIds(list), (QStringList{"pin:p1", "pin:p2"}));
    const qsizetype requests = pageRequests();
    // The whole list is in view, yet without an unpinned item there is no paging row to reach.
    EXPECT_FALSE(list.rowsShown(0, list.rowCount() - 1));
    EXPECT_EQ(pageRequests(), requests);
}

TEST_F(LibraryListModelTest, FollowsTheModelThroughTrashActionsAndARefusedRestore)
{
    addRow("a", 1);
    addRow("b", 2);
    LibraryListModel list(model());
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    reload();
    EXPECT_EQ(shownIds(list), (QStringList{"a", "b"}));

    runTask(model().actions().deleteItem(model().library().items().first(), false));
    EXPECT_EQ(shownIds(list), QStringList{"b"});

    runTask(model().library().showScope(AppModel::Scope::trash()));
    // Checked with ASSERT because rowAt(0) and the restore below need a row and an item to exist.
    ASSERT_EQ(shownIds(list), QStringList{"a"});
    EXPECT_EQ(list.rowAt(0).kind, LibraryListRowKind::trashNote);

    // Must be set before the restore runs, so that the service refuses it.
    m_restoreError = APIError::restoreConflict(QStringLiteral("An item with this link is already in your library."));
    runTask(model().actions().restoreItem(model().library().items().first()));
    ASSERT_GE(list.rowCount(), 2);
    // The refusal appears as a row of its own, directly below the note at row 0.
    EXPECT_EQ(list.rowAt(1).kind, LibraryListRowKind::trashNotice);
    EXPECT_EQ(list.rowAt(1).text, "An item with this link is already in your library.");
}

} // namespace
} // namespace quillary::test
