// The library page through the real window: a row whose title is one long word, and the count of
// the whole library in the folders panel as items leave and join it.
#include "LibraryJourney.h"

#include "app/ui/Theme.h"
#include "app/ui/UiShots.h"
#include "item/ItemDetail.h"
#include "item/ItemMetaStrip.h"
#include "library/FolderRow.h"
#include "library/FoldersPanel.h"
#include "library/LibraryListHeader.h"

#include <QAbstractButton>
#include <QImage>

namespace quillary::test {
namespace {

class LibraryJourneyTest : public LibraryJourney {
protected:
    void openLibrary()
    {
        QTest::keyClick(keyTarget(), Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return frame() != nullptr && frame()->isVisible(); }));
    }

    // The number the folders panel's "All" row shows.
    std::optional<qint64> allCount() const
    {
        FoldersPanel *panel = frame() ? frame()->foldersPanel() : nullptr;
        return panel && panel->allRow() ? panel->allRow()->spec().count : std::nullopt;
    }

    qint64 countAtService() { return service().state().libraryItemCount(demoId()); }
};

// At the window's smallest size, the selected row of an item whose title is one long word: the
// title breaks inside the word and ends within the row's box, which shows whole.
TEST_F(LibraryJourneyTest, AOneWordTitleStaysInsideItsRow)
{
    JOURNEY_ON_OWN_X_SERVER("AOneWordTitleStaysInsideItsRow")
    signInDemo();
    const QString id = QStringLiteral("library-journey-long-word");
    addItem(id, QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosisantidisestablishmentarianism"))
        .activityAt = QDateTime::currentDateTimeUtc().addSecs(60);
    start();
    ASSERT_FALSE(HasFatalFailure());
    m_window->resize(980, 640);
    openLibrary();
    ASSERT_FALSE(HasFatalFailure());
    clickRow(id);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return m_model->library().selectedId() == id; }));
    LibraryListView *view = frame()->list()->view();
    const QRect rect = view->rowRect(shownRow(view, id));
    const QRect card = rect.adjusted(LibraryListView::kItemOuterX, LibraryListView::kItemOuterY,
                                     -LibraryListView::kItemOuterX, -LibraryListView::kItemOuterY);
    ASSERT_LE(card.right(), view->viewport()->width() - 1) << "the row's box is cut off";
    const QImage shot = view->viewport()->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    const auto at = [&](int x, int y) { return shot.pixelColor(int(x * scale), int(y * scale)); };
    // The box's fill reaches its right end, in the middle of the row.
    EXPECT_EQ(at(card.right() - 3, card.center().y()), Theme::selectionFill);
    // Between the end of the row's text and the box's edge, over the title's two lines, only the
    // box's fill: no letter runs into the padding or past the box.
    const int titleTop = card.top() + LibraryListView::kItemInnerY;
    const int titleBottom = titleTop + 2 * QFontMetrics(Theme::displayFont(16, MDFontWeight::medium)).height();
    int inked = 0;
    for (int x = card.right() - LibraryListView::kItemInnerX + 4; x < view->viewport()->width(); ++x) {
        for (int y = titleTop; y < titleBottom; ++y) {
            const QColor color = at(x, y);
            if (color != Theme::selectionFill && color != Theme::canvas && color.lightness() > 100) {
                ++inked;
            }
        }
    }
    EXPECT_EQ(inked, 0) << "the title is drawn past the end of its line";
}

// The "All" count follows what leaves and joins the library as it happens: a move to the Trash,
// a restore and a new note with words, each without waiting for the list's next page.
TEST_F(LibraryJourneyTest, TheAllCountFollowsATrashARestoreAndANewNote)
{
    JOURNEY_ON_OWN_X_SERVER("TheAllCountFollowsATrashARestoreAndANewNote")
    signInDemo();
    const QString id = QStringLiteral("library-journey-counted");
    addItem(id, QStringLiteral("Counted talk"));
    addItem(QStringLiteral("library-journey-other"), QStringLiteral("Other talk"));
    start();
    ASSERT_FALSE(HasFatalFailure());
    openLibrary();
    ASSERT_FALSE(HasFatalFailure());
    QTest::mouseClick(frame()->list()->header()->titleButton(), Qt::LeftButton);
    ASSERT_TRUE(frame()->foldersOpen());
    const qint64 total = countAtService();
    ASSERT_TRUE(waitUntil([&] { return allCount() == total; }, 8000)) << allCount().value_or(-1);
    const auto pages = [&] { return countRequestsStartingWith("GET", "/api/library/items"); };

    {
        SCOPED_TRACE("a move to the Trash");
        const int before = pages();
        chooseRowMenuEntry(id, QStringLiteral("Move to Trash"));
        EXPECT_TRUE(waitUntil([&] { return allCount() == total - 1; })) << allCount().value_or(-1);
        EXPECT_TRUE(waitUntil([&] { return countAtService() == total - 1; }, 8000));
        EXPECT_EQ(pages(), before) << "counted from a page asked for since";
    }
    {
        SCOPED_TRACE("a restore");
        QTest::mouseClick(frame()->foldersPanel()->trashRow(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return shownRow(frame()->list()->view(), id) >= 0; }, 8000)) << "the Trash's page";
        const int before = pages();
        chooseRowMenuEntry(id, QStringLiteral("Restore"));
        EXPECT_TRUE(waitUntil([&] { return allCount() == total; })) << allCount().value_or(-1);
        EXPECT_TRUE(waitUntil([&] { return countAtService() == total; }, 8000));
        EXPECT_EQ(pages(), before) << "counted from a page asked for since";
    }
    {
        SCOPED_TRACE("a new note");
        QTest::mouseClick(frame()->foldersPanel()->allRow(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return shownRow(frame()->list()->view(), id) >= 0 && !m_model->library().initialLoading(); }, 8000));
        ASSERT_TRUE(waitUntil([&] { return allCount() == total; })) << allCount().value_or(-1);
        const std::optional<QString> before = m_model->library().selectedId();
        QTest::keyClick(keyTarget(), Qt::Key_N, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] {
            return m_model->library().selectedId().has_value() && m_model->library().selectedId() != before;
        }));
        const QString note = *m_model->library().selectedId();
        EXPECT_EQ(allCount(), total) << "an empty note is no item yet";
        typeIntoEditor(QStringLiteral("Counted words"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return shownRow(frame()->list()->view(), note) >= 0; }, 8000)) << "the note is listed";
        EXPECT_TRUE(waitUntil([&] { return allCount() == total + 1; })) << allCount().value_or(-1);
    }
}

// At the window's smallest size the item page's header keeps its controls apart: the path, the
// date and the pin, folder and trash buttons, and the corner toggle above them, none touching,
// with an item in a folder of a long name.
TEST_F(LibraryJourneyTest, TheItemHeaderKeepsItsControlsApartAtTheSmallestWindow)
{
    JOURNEY_ON_OWN_X_SERVER("TheItemHeaderKeepsItsControlsApartAtTheSmallestWindow")
    signInDemo();
    const QString id = QStringLiteral("library-journey-header");
    dev::DevItem &item = addItem(id, QStringLiteral("A talk about rivers and the seas they run to, at some length"));
    item.url = QStringLiteral("https://example.com/a/rather/long/path/to/the/talk");
    item.activityAt = QDateTime::currentDateTimeUtc().addSecs(60);
    dev::DevFolder folder;
    folder.id = QStringLiteral("header-folder");
    folder.accountId = demoId();
    folder.name = QStringLiteral("Research and reading for the spring");
    folder.createdAt = QDateTime::currentDateTimeUtc();
    service().state().folders.push_back(folder);
    item.folderIds = {folder.id};
    start();
    ASSERT_FALSE(HasFatalFailure());
    m_window->resize(980, 640);
    openLibrary();
    ASSERT_FALSE(HasFatalFailure());
    clickRow(id);
    ASSERT_FALSE(HasFatalFailure());
    ItemDetail *detail = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        detail = nullptr;
        for (ItemDetail *page : m_window->findChildren<ItemDetail *>()) {
            if (page->isVisible() && page->metaStrip() && page->metaStrip()->isVisible()) {
                detail = page;
            }
        }
        return detail != nullptr;
    }, 8000)) << (saveUiShot(m_window->grab().toImage(), QStringLiteral("item-header-missing.png")), "the item's page");
    ASSERT_TRUE(waitUntil([&] { return detail->metaStrip()->folderButton()->width() > 0; }));
    QCoreApplication::processEvents();
    saveUiShot(m_window->grab().toImage(), QStringLiteral("item-header-980x640.png"));

    QList<QWidget *> controls;
    for (QAbstractButton *button : detail->findChildren<QAbstractButton *>()) {
        if (button->isVisible() && button->mapTo(detail, QPoint(0, 0)).y() < 140) {
            controls << button;
        }
    }
    ASSERT_GE(controls.size(), 3);
    // A long folder name gives way to the item's path.
    EXPECT_LE(detail->metaStrip()->folderButton()->width(), 220);
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QRect a(controls[i]->mapTo(detail, QPoint(0, 0)), controls[i]->size());
        EXPECT_LE(a.right(), detail->width() - 1) << controls[i]->objectName().toStdString() << " is cut off";
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i])) {
                continue;
            }
            const QRect b(controls[j]->mapTo(detail, QPoint(0, 0)), controls[j]->size());
            EXPECT_FALSE(a.adjusted(-4, -4, 4, 4).intersects(b))
                << controls[i]->objectName().toStdString() << " " << controls[i]->metaObject()->className() << " touches "
                << controls[j]->objectName().toStdString() << " " << controls[j]->metaObject()->className();
        }
    }
}

} // namespace
} // namespace quillary::test
