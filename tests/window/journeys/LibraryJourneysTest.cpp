// The library page through the real window: a row whose title is one long word, and the count of
// the whole library in the folders panel as items leave and join it.
#include "LibraryJourney.h"

#include "app/model/ItemChatPanelPort.h"
#include "app/ui/Theme.h"
#include "app/ui/UiShots.h"
#include "chat/ChatClient.h"
#include "chat/ItemChatPanelPortImpl.h"
#include "item/ChatChip.h"
#include "item/CornerPanel.h"
#include "item/FolderMovePanelView.h"
#include "item/ItemDetail.h"
#include "item/ItemMetaStrip.h"
#include "item/ItemPageOverlays.h"
#include "library/FolderRow.h"
#include "library/FoldersPanel.h"
#include "library/LibraryListHeader.h"

#include <QAbstractButton>
#include <QImage>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollArea>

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

    // The item page lies inside the window; nothing of its column reaches past the column's
    // trailing edge (the page's edge, or the chat docked beside it); the header's controls
    // stand apart.
    void expectPageWithinItsColumn(ItemDetail *detail, ItemMetaStrip *strip)
    {
        const QRect page(detail->mapTo(m_window, QPoint(0, 0)), detail->size());
        EXPECT_TRUE(m_window->rect().contains(page)) << "the page reaches past the window";
        QWidget *chatHost = detail->itemChatPanel() ? detail->itemChatPanel()->parentWidget() : nullptr;
        const int columnRight = chatHost ? chatHost->x() : detail->width();
        // The column's own width: the page's header and text need some room to be read.
        EXPECT_GE(columnRight, 300) << "the page's column is " << columnRight << " wide";
        const auto inDetail = [&](QWidget *w) { return QRect(w->mapTo(detail, QPoint(0, 0)), w->size()); };
        const auto name = [](QWidget *w) {
            return w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
        };
        for (QWidget *w : detail->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(detail) || (chatHost && (w == chatHost || chatHost->isAncestorOf(w)))) {
                continue;
            }
            // What a scroller of its own holds (a row of chips scrolled sideways, an editor's
            // viewport) is measured by that scroller.
            bool scrolled = false;
            for (QWidget *up = w->parentWidget(); up && up != detail; up = up->parentWidget()) {
                auto *area = qobject_cast<QAbstractScrollArea *>(up);
                const bool pageScroll = area && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                                        area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                                        qobject_cast<QScrollArea *>(area) && static_cast<QScrollArea *>(area)->widgetResizable();
                scrolled = scrolled || (area && !pageScroll && area->isAncestorOf(w));
            }
            if (scrolled || w->isWindow()) {
                continue;
            }
            const QRect r = inDetail(w);
            EXPECT_GE(r.left(), 0) << name(w) << " starts before the page";
            EXPECT_LE(r.right(), columnRight - 1) << name(w) << " is cut off at " << columnRight << ": " << r.x() << "+" << r.width();
        }
        // The header: the path, the kind, the date, the pin, folder and trash buttons and the
        // corner toggle, none touching another.
        QList<QWidget *> header;
        for (QWidget *w : strip->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (w->isVisible()) {
                header << w;
            }
        }
        if (detail->cornerToggle() && detail->cornerToggle()->isVisible()) {
            header << detail->cornerToggle();
        }
        ASSERT_GE(header.size(), 5);
        for (qsizetype i = 0; i < header.size(); ++i) {
            const QRect a = inDetail(header[i]);
            EXPECT_LE(a.bottom(), detail->height() - 1) << name(header[i]) << " is cut off at the bottom";
            EXPECT_GT(a.width(), 0) << name(header[i]) << " has no room";
            for (qsizetype j = i + 1; j < header.size(); ++j) {
                const QRect b = inDetail(header[j]);
                EXPECT_FALSE(a.adjusted(-4, -4, 4, 4).intersects(b)) << name(header[i]) << " touches " << name(header[j]);
            }
        }
        // A long folder name gives way to the item's path.
        EXPECT_LE(strip->folderButton()->width(), 220);
    }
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

// At the window's smallest size, on a note, a link, a video and a recording, with the folders panel
// closed and open, the list at its default width and dragged to its widest, and the item chat
// shown: the item page lies inside the window, everything of its column inside the column (cut
// neither by the page's edge nor by the chat beside it), and the header's controls apart, none
// touching, with the items in a folder of a long name.
TEST_F(LibraryJourneyTest, TheItemPageFitsItsColumnAtTheSmallestWindow)
{
    JOURNEY_ON_OWN_X_SERVER("TheItemPageFitsItsColumnAtTheSmallestWindow")
    signInDemo();
    service().state().agents.set(demoId(), false);
    dev::DevFolder folder;
    folder.id = QStringLiteral("header-folder");
    folder.accountId = demoId();
    folder.name = QStringLiteral("Research and reading for the spring");
    folder.createdAt = QDateTime::currentDateTimeUtc();
    service().state().folders.push_back(folder);
    const QString link = QStringLiteral("library-journey-header");
    dev::DevItem &linked = addItem(link, QStringLiteral("A talk about rivers and the seas they run to, at some length"));
    linked.url = QStringLiteral("https://example.com/a/rather/long/path/to/the/talk");
    linked.activityAt = QDateTime::currentDateTimeUtc().addSecs(60);
    struct Kind {
        const char *name;
        QString id;
    };
    const QList<Kind> kinds{
        {"link", link},
        {"note", QStringLiteral("4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f05")},
        {"video", QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02")},
        {"recording", QStringLiteral("5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8a06")},
    };
    for (const Kind &kind : kinds) {
        dev::DevItem *item = nullptr;
        for (dev::DevItem &candidate : service().state().items) {
            item = candidate.userItemId == kind.id ? &candidate : item;
        }
        ASSERT_NE(item, nullptr) << kind.name;
        item->folderIds = {folder.id};
    }
    // The item chat beside the page, as the application installs it.
    ChatClient chatClient(client());
    ItemChatPanelPortImpl chatPort(chatClient);
    ItemChatPanelPort::install(&chatPort);
    const auto uninstall = qScopeGuard([] { ItemChatPanelPort::install(nullptr); });
    start();
    ASSERT_FALSE(HasFatalFailure());
    m_window->resize(980, 640);
    ASSERT_TRUE(waitUntil([&] { return m_window->size() == QSize(980, 640); }));
    openLibrary();
    ASSERT_FALSE(HasFatalFailure());

    enum class Panels { listDefault, foldersOpen, foldersOpenListWidest, listWidest, chatListWidest };
    const QList<std::pair<Panels, const char *>> states{
        {Panels::listDefault, "the list at its default width"},
        {Panels::foldersOpen, "the folders panel open"},
        {Panels::foldersOpenListWidest, "the folders panel open and the list at its widest"},
        {Panels::listWidest, "the list at its widest"},
        {Panels::chatListWidest, "the item chat shown and the list at its widest"},
    };
    // The list's handle dragged by dx, as the user drags it.
    const auto dragList = [&](int dx) {
        QWidget *handle = frame()->resizeHandle();
        ASSERT_TRUE(handle->isVisible());
        const QPoint from = handle->rect().center();
        // The pointer's path on the screen: the handle moves under it as the list follows.
        const QPoint screenFrom = handle->mapToGlobal(from);
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent event(type, at, screenFrom + (at - from), button, held, {});
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 10; ++step) {
            send(QEvent::MouseMove, from + QPoint(dx * step / 10, 0), Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
    };
    const auto storedListWidth = [&] { return m_defaults->number(QStringLiteral("libraryListWidth")).value_or(360.0); };
    const auto setFoldersOpen = [&](bool open) {
        if (frame()->foldersOpen() != open) {
            QTest::mouseClick(frame()->list()->header()->titleButton(), Qt::LeftButton);
        }
        ASSERT_EQ(frame()->foldersOpen(), open);
    };

    for (const auto &[panels, stateName] : states) {
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + stateName);
            // Each case starts from the list shown at its default width, the chat closed.
            m_model->navigation().setItemChatOpen(false);
            setFoldersOpen(false);
            ASSERT_TRUE(waitUntil([&] { return frame()->list()->isVisible(); }));
            dragList(int(360 - storedListWidth()));
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(storedListWidth(), 360.0);
            clickRow(kind.id);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(waitUntil([&] { return m_model->library().selectedId() == kind.id; }));
            if (panels == Panels::foldersOpenListWidest || panels == Panels::listWidest || panels == Panels::chatListWidest) {
                dragList(400);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_EQ(storedListWidth(), 520.0);
            }
            if (panels == Panels::foldersOpen || panels == Panels::foldersOpenListWidest) {
                setFoldersOpen(true);
                ASSERT_FALSE(HasFatalFailure());
            }
            ItemDetail *detail = nullptr;
            ItemMetaStrip *strip = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                detail = qobject_cast<ItemDetail *>(frame()->detail());
                strip = nullptr;
                for (ItemMetaStrip *candidate : detail ? detail->findChildren<ItemMetaStrip *>() : QList<ItemMetaStrip *>()) {
                    strip = candidate->isVisible() && candidate->folderButton()->width() > 0 ? candidate : strip;
                }
                // Loaded: the page's documents (or the note's text) are in.
                return strip != nullptr && (detail->state()->isNotes() ? !detail->state()->loadingNote : detail->state()->outputsLoaded);
            }, 8000)) << "the item's page";
            if (panels == Panels::chatListWidest) {
                ChatChip *chip = nullptr;
                for (ChatChip *candidate : detail->findChildren<ChatChip *>()) {
                    chip = candidate->isVisible() ? candidate : chip;
                }
                ASSERT_NE(chip, nullptr) << "the page's Open Chat";
                QTest::mouseClick(chip->labelButton(), Qt::LeftButton);
                ASSERT_TRUE(waitUntil([&] {
                    QWidget *panel = detail->itemChatPanel();
                    // Slid in: its host rests at the page's trailing edge.
                    return panel && panel->isVisible() &&
                           panel->parentWidget()->geometry().right() == detail->width() - 1 &&
                           panel->parentWidget()->pos() == panel->parentWidget()->geometry().topLeft() &&
                           !panel->graphicsEffect();
                }, 8000)) << "the item chat beside the page: "
                          << (detail->itemChatPanel() ? QStringLiteral("panel at %1,%2 %3 wide, page %4 wide, effect %5")
                                                            .arg(detail->itemChatPanel()->parentWidget()->x())
                                                            .arg(detail->itemChatPanel()->parentWidget()->y())
                                                            .arg(detail->itemChatPanel()->parentWidget()->width())
                                                            .arg(detail->width())
                                                            .arg(detail->itemChatPanel()->graphicsEffect() != nullptr)
                                                            .toStdString()
                                                      : std::string("no panel, chat open ") + (m_model->navigation().itemChatOpen() ? "yes" : "no"));
            }
            // Laid out: whatever the page's own layouts still have to settle.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            saveUiShot(m_window->grab().toImage(), QStringLiteral("item-page-%1-%2.png")
                                                       .arg(QLatin1String(kind.name))
                                                       .arg(int(panels)));
            expectPageWithinItsColumn(detail, strip);
            if (HasFailure()) {
                continue;
            }
            // The panels the header opens lie inside the column too: the folder move panel
            // under the folder button, and the export and share panel under the corner toggle.
            QWidget *chatHost = detail->itemChatPanel() ? detail->itemChatPanel()->parentWidget() : nullptr;
            const int columnRight = chatHost ? chatHost->x() : detail->width();
            const auto expectOpensInside = [&](QAbstractButton *opener, auto shown, const char *what) {
                QTest::mouseClick(opener, Qt::LeftButton);
                QWidget *panel = nullptr;
                ASSERT_TRUE(waitUntil([&] { return (panel = shown()) != nullptr && panel->isVisible(); })) << what;
                QCoreApplication::processEvents();
                const QRect r(panel->mapTo(detail, QPoint(0, 0)), panel->size());
                EXPECT_GE(r.left(), 0) << what;
                EXPECT_LE(r.right(), columnRight - 1) << what << " is cut off at " << columnRight << ": " << r.x() << "+" << r.width();
                EXPECT_LE(r.bottom(), detail->height() - 1) << what;
                saveUiShot(m_window->grab().toImage(), QStringLiteral("item-page-%1-%2-%3.png")
                                                           .arg(QLatin1String(kind.name))
                                                           .arg(int(panels))
                                                           .arg(QString::fromLatin1(what).section(QLatin1Char(' '), 1, 1)));
                // Closed as the user closes it: Escape for the folder panel, the toggle again for
                // the corner's.
                if (opener == strip->folderButton()) {
                    QTest::keyClick(keyTarget(), Qt::Key_Escape);
                } else {
                    QTest::mouseClick(opener, Qt::LeftButton);
                }
                ASSERT_TRUE(waitUntil([&] { return shown() == nullptr || !shown()->isVisible(); })) << what << " closes";
            };
            expectOpensInside(strip->folderButton(), [&]() -> QWidget * {
                for (FolderMovePanelView *panel : detail->findChildren<FolderMovePanelView *>()) {
                    if (panel->isVisible()) {
                        return panel;
                    }
                }
                return nullptr;
            }, "the folder panel");
            ASSERT_FALSE(HasFatalFailure());
            if (detail->cornerToggle()->isVisible()) {
                expectOpensInside(detail->cornerToggle(), [&]() -> QWidget * { return detail->cornerPanel(); },
                                  "the corner panel");
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
    EXPECT_EQ(m_window->size(), QSize(980, 640));
}

} // namespace
} // namespace quillary::test
