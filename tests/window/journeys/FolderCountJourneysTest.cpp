// The folders panel's counts through the real window over the development service: a folder's
// count follows a move made from the item page's header and a move to the Trash.
#include "LibraryJourney.h"

#include "app/ui/PanelRowButton.h"
#include "item/FolderMovePanelView.h"
#include "item/ItemMetaStrip.h"
#include "library/FolderRow.h"
#include "library/FoldersPanel.h"
#include "library/LibraryListHeader.h"

namespace quillary::test {
namespace {

const QString kFolderName = QStringLiteral("Rivers");

class FolderCountJourneyTest : public LibraryJourney {
protected:
    // The library page with its folders panel open, as the user opens them.
    void openFolders()
    {
        QTest::keyClick(keyTarget(), Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return frame() != nullptr && frame()->isVisible(); }));
        if (!frame()->foldersOpen()) {
            QTest::mouseClick(frame()->list()->header()->titleButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(frame()->foldersOpen());
    }

    FoldersPanel *panel() const { return frame() ? frame()->foldersPanel() : nullptr; }

    // The count the folders panel shows on the folder's row; none while the row is not there.
    std::optional<qint64> shownFolderCount(const QString &folderId) const
    {
        if (!panel()) {
            return std::nullopt;
        }
        for (FolderRow *row : panel()->folderRows()) {
            if (row->objectName() == QStringLiteral("folder:") + folderId && row->isVisible()) {
                return row->spec().count;
            }
        }
        return std::nullopt;
    }

    std::optional<qint64> shownAllCount() const
    {
        return panel() && panel()->allRow() ? panel()->allRow()->spec().count : std::nullopt;
    }

    qint64 folderCountAtService(const QString &folderId)
    {
        const dev::DevFolder *folder = service().state().findFolder(demoId(), folderId);
        return folder ? service().state().itemCountOf(*folder) : -1;
    }

    QString makeFolder()
    {
        runTask(client().createFolder(kFolderName, std::nullopt));
        for (const Folder &folder : runTask(client().fetchFolders()).folders) {
            if (folder.name == kFolderName) {
                return folder.id;
            }
        }
        ADD_FAILURE() << "no folder made";
        return {};
    }

    ItemMetaStrip *visibleMetaStrip() const
    {
        for (ItemMetaStrip *strip : shell()->findChildren<ItemMetaStrip *>()) {
            if (strip->isVisible()) {
                return strip;
            }
        }
        return nullptr;
    }

    // The item page's header: its folder button, then the folder's row in the panel it opens.
    void moveIntoFolderFromTheHeader(const QString &id)
    {
        ItemMetaStrip *strip = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            strip = visibleMetaStrip();
            return strip && strip->item().userItemId == id && strip->folderButton()->isVisible();
        }, 8000)) << "the item's header";
        QTest::mouseClick(strip->folderButton(), Qt::LeftButton);
        PanelRowButton *choice = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (FolderMovePanelView *view : shell()->findChildren<FolderMovePanelView *>()) {
                for (PanelRowButton *row : view->findChildren<PanelRowButton *>()) {
                    if (view->isVisible() && row->isVisible() && row->text() == kFolderName) {
                        choice = row;
                    }
                }
            }
            return choice != nullptr;
        }, 8000)) << "the folder in the header's panel";
        QTest::mouseClick(choice, Qt::LeftButton);
    }

    void trashFromTheHeader(const QString &id)
    {
        ItemMetaStrip *strip = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            strip = visibleMetaStrip();
            return strip && strip->item().userItemId == id && strip->trashButton()->isVisible();
        }, 8000)) << "the item's header";
        QTest::mouseClick(strip->trashButton(), Qt::LeftButton);
    }
};

// A note and an item, each opened from the list with the folders panel open beside it: moved
// into a folder from the page's header, the folder's row counts it; moved to the Trash, the
// folder's row and "All" count it no more. Each count follows without a reload by the user.
TEST_F(FolderCountJourneyTest, AFolderCountFollowsAMoveAndATrash)
{
    JOURNEY_ON_OWN_X_SERVER("AFolderCountFollowsAMoveAndATrash")
    signInDemo();
    const QString folderId = makeFolder();
    ASSERT_FALSE(folderId.isEmpty());
    const QString note = runTask(client().createNote(std::nullopt, std::nullopt));
    runTask(client().saveNote(note, QStringLiteral("Otter sightings by the weir"), true, false,
                              QDateTime::currentDateTimeUtc()));
    const QString item = QStringLiteral("folder-count-item");
    addItem(item, QStringLiteral("Salmon ladder talk"));
    start();
    ASSERT_FALSE(HasFatalFailure());
    openFolders();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return shownFolderCount(folderId) == 0; }, 8000));
    const qint64 total = service().state().libraryItemCount(demoId());
    ASSERT_TRUE(waitUntil([&] { return shownAllCount() == total; }, 8000)) << shownAllCount().value_or(-1);

    const struct {
        const char *kind;
        QString id;
    } cases[] = {{"a note", note}, {"an item", item}};
    qint64 inFolder = 0;
    qint64 live = total;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        clickRow(c.id);
        ASSERT_FALSE(HasFatalFailure());
        moveIntoFolderFromTheHeader(c.id);
        ASSERT_FALSE(HasFatalFailure());
        ++inFolder;
        ASSERT_TRUE(waitUntil([&] { return folderCountAtService(folderId) == inFolder; }, 8000)) << "moved at the service";
        EXPECT_TRUE(waitUntil([&] { return shownFolderCount(folderId) == inFolder; }, 8000))
            << "after the move: " << shownFolderCount(folderId).value_or(-1);

        trashFromTheHeader(c.id);
        ASSERT_FALSE(HasFatalFailure());
        --inFolder;
        --live;
        ASSERT_TRUE(waitUntil([&] { return inTrashAtService(c.id); }, 8000)) << "in the Trash at the service";
        EXPECT_TRUE(waitUntil([&] { return shownFolderCount(folderId) == inFolder; }, 8000))
            << "after the trash: " << shownFolderCount(folderId).value_or(-1);
        EXPECT_TRUE(waitUntil([&] { return shownAllCount() == live; }, 8000)) << shownAllCount().value_or(-1);
    }
}

} // namespace
} // namespace quillary::test
