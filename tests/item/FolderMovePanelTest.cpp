/*
 * Checks the panel that moves an item between folders: first the helpers that turn a flat folder
 * list into indented rows and a panel height, then the panel state against the development
 * service. The fixture gives the service and the model's library the same folder ids, because the
 * panel is built from the model while a move is judged by the requests sent and the folder ids
 * left on the service's item. A panel either loads the item's folders first or is questioned
 * before that answer, when it has just the folder name to go by.
 */
#include "ItemPageStripFixture.h"

#include "item/FolderMovePanel.h"

#include <QSignalSpy>

namespace quillary::test {
namespace {

Folder folder(const char *id, const char *name, const char *parent = nullptr)
{
    Folder f;
    f.id = QString::fromUtf8(id);
    f.name = QString::fromUtf8(name);
    if (parent) {
        f.parentId = QString::fromUtf8(parent);
    }
    return f;
}

TEST(FolderMoveGeometryTest, rowsAndHeightFollowTheTree)
{
    struct Case {
        const char *name;
        QList<Folder> folders;
        QList<int> depths;
        int height;
    };
    QList<Folder> eight;
    for (int i = 0; i < 8; ++i) {
        eight.append(folder(QByteArray::number(i).constData(), "F"));
    }
    // One row gives 111 and three give 190, so two more rows add 79. At that rate eight rows would
    // pass 380, but the height stops at 300 and the rest scrolls.
    const QList<Case> cases = {
        {"none", {}, {}, 56},
        {"nested", {folder("a", "A"), folder("b", "B", "a"), folder("c", "C")}, {0, 1, 0}, 190},
        {"orphan not shown", {folder("a", "A"), folder("x", "X", "missing")}, {0}, 111},
        {"empty parent is top level", {folder("a", "A", "")}, {0}, 111},
        {"eight scroll", eight, {0, 0, 0, 0, 0, 0, 0, 0}, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<FolderTreeRow> rows = folderMoveRows(c.folders);
        QList<int> depths;
        for (const FolderTreeRow &row : rows) {
            depths.append(row.depth);
        }
        EXPECT_EQ(depths, c.depths);
        EXPECT_EQ(folderMovePanelHeight(rows), c.height);
    }
    // The child is given last, so plain input order would leave it at index 2.
    const QList<FolderTreeRow> nested = folderMoveRows({folder("a", "A"), folder("c", "C"), folder("b", "B", "a")});
    ASSERT_EQ(nested.size(), 3);
    EXPECT_EQ(nested.at(1).folder.id, QStringLiteral("b")) << "a sub-folder follows its parent";
}

// Two folders named alike: the item sits in the second. Ids decide what is marked and what
// "Library" takes the item out of.
class FolderMovePanelTest : public ItemPanelTest {
protected:
    void SetUp() override
    {
        ItemPanelTest::SetUp();
        addItem(QStringLiteral("item-1"), QStringLiteral("Filed"));
        for (const char *id : {"f-1", "f-2", "f-3"}) {
            dev::DevFolder f;
            f.id = QString::fromUtf8(id);
            f.accountId = demoId();
            f.name = QString::fromUtf8(id) == QStringLiteral("f-3") ? QStringLiteral("Other") : QStringLiteral("Work");
            f.createdAt = QDateTime::currentDateTimeUtc();
            service().state().folders.push_back(f);
        }
        service().state().findItem(demoId(), QStringLiteral("item-1"))->folderIds = {QStringLiteral("f-2")};
        m_model = makeModel();
        m_model->library().setFolders({folder("f-1", "Work"), folder("f-2", "Work"), folder("f-3", "Other")});
        m_item.userItemId = QStringLiteral("item-1");
        // This name fits both f-1 and f-2, so it takes the ids from the service to tell which one
        // holds the item.
        m_item.folderName = QStringLiteral("Work");
    }

    // Returns a panel that already knows the item's folder ids. The check is an EXPECT because a
    // gtest ASSERT returns without a value, which does not compile in a function that returns one.
    std::unique_ptr<FolderMovePanelState> loadedPanel()
    {
        auto panel = std::make_unique<FolderMovePanelState>(m_item, m_model.get(), &client());
        QSignalSpy changed(panel.get(), &FolderMovePanelState::changed);
        panel->loadItemFolders();
        EXPECT_TRUE(changed.wait(5000));
        return panel;
    }

    QStringList serviceFolders() { return service().state().findItem(demoId(), QStringLiteral("item-1"))->folderIds; }

    std::unique_ptr<AppModel> m_model;
    LibraryItem m_item;
};

TEST_F(FolderMovePanelTest, onlyTheFolderThatHoldsTheItemIsMarkedAndLibraryTakesItOutOfThatOne)
{
    auto panel = loadedPanel();
    const QList<FolderTreeRow> rows = panel->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(panel->isMarked(rows.at(0).folder));
    EXPECT_TRUE(panel->isMarked(rows.at(1).folder));
    EXPECT_FALSE(panel->libraryMarked());
    EXPECT_EQ(panel->currentFolderId(), QStringLiteral("f-2"));

    QSignalSpy finished(panel.get(), &FolderMovePanelState::moveFinished);
    panel->pressLibrary();
    // QSignalSpy::wait counts a signal that arrives while it waits, so the finish has to come
    // through the event loop and not from inside the press.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(countRequests("DELETE", "/api/items/item-1/folders/f-2"), 1);
    EXPECT_EQ(countRequests("DELETE", "/api/items/item-1/folders/f-1"), 0);
    EXPECT_TRUE(serviceFolders().isEmpty());
}

TEST_F(FolderMovePanelTest, theMarkedRowOnlyClosesAndTheSameNamedOtherFolderIsAMove)
{
    auto panel = loadedPanel();
    panel->pressFolder(folder("f-2", "Work"));
    QSignalSpy finished(panel.get(), &FolderMovePanelState::moveFinished);
    panel->pressFolder(folder("f-1", "Work"));
    ASSERT_TRUE(finished.wait(5000));
    // The count covers both presses: had the marked row sent a request as well, it would be 2.
    EXPECT_EQ(countRequestsStartingWith("POST", "/api/items/item-1/folders"), 1);
    EXPECT_TRUE(serviceFolders().contains(QStringLiteral("f-1")));
}

TEST_F(FolderMovePanelTest, beforeTheAnswerAnAmbiguousNameMarksNothingAndLibrarySendsNothing)
{
    // The folders are not loaded in this test. Work fits two folders and gives no id, Other fits
    // one and gives f-3, and no name at all marks Library.
    FolderMovePanelState panel(m_item, m_model.get(), &client());
    EXPECT_EQ(panel.currentFolderId(), std::nullopt);
    panel.pressLibrary();
    m_item.folderName = QStringLiteral("Other");
    FolderMovePanelState unique(m_item, m_model.get(), &client());
    EXPECT_EQ(unique.currentFolderId(), QStringLiteral("f-3"));
    m_item.folderName.reset();
    FolderMovePanelState unfiled(m_item, m_model.get(), &client());
    EXPECT_TRUE(unfiled.libraryMarked());
    EXPECT_EQ(countRequestsStartingWith("DELETE", "/api/items/item-1/folders"), 0);
}

} // namespace
} // namespace quillary::test
