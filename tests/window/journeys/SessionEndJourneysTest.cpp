// Journeys about the ends of a session and small faults of the page around them: a note whose
// last save was cut when the application ended, found at the next start under its own title; a
// title renamed and left at once; the home page at the window's smallest size.
#include "JourneyFixture.h"

#include "api/LibraryItemDisplay.h"
#include "app/ui/UiShots.h"
#include "app/ui/AppStyle.h"
#include "app/ui/Theme.h"
#include "item/NoteCanvas.h"
#include "window/HomeView.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace quillary::test {
namespace {

class SessionEndJourneyTest : public JourneyTest {
protected:
    // The title the library's list shows for the item; empty while it is not listed.
    QString listedTitle(const QString &itemId) const
    {
        for (const QList<LibraryItem> *rows : {&m_model->library().pinned(), &m_model->library().items()}) {
            for (const LibraryItem &row : *rows) {
                if (row.userItemId == itemId) {
                    return displayTitle(row);
                }
            }
        }
        return {};
    }

    // The scroll bars of the window that would show arrow buttons (a style sheet rule that
    // reached them draws them as stock bars), by the names of their scroll areas.
    QStringList stockScrollBars() const
    {
        QStringList stock;
        for (QScrollBar *bar : m_window->findChildren<QScrollBar *>()) {
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.rect = QRect(0, 0, 10, 300);
            option.orientation = Qt::Vertical;
            option.maximum = 200;
            option.pageStep = 300;
            option.subControls = QStyle::SC_All;
            if (!bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty()) {
                QStringList path;
                for (QWidget *up = bar->parentWidget(); up && up != m_window; up = up->parentWidget()) {
                    if (!up->objectName().isEmpty() || !QByteArray(up->metaObject()->className()).startsWith("Q")) {
                        path << (up->objectName().isEmpty() ? QString::fromLatin1(up->metaObject()->className()) : up->objectName());
                    }
                }
                stock << path.join(QLatin1Char('<'));
            }
        }
        return stock;
    }

    // The heading of the note page on show; empty while there is none.
    QString shownHeading() const
    {
        for (NoteCanvas *canvas : shell()->findChildren<NoteCanvas *>()) {
            if (canvas->isVisible() && canvas->titleField() && canvas->titleField()->isVisible()) {
                return canvas->titleField()->text();
            }
        }
        return {};
    }
};

// The application ends while a new note's text has not reached the service (its saves were cut
// by a lost connection, so the text waits in the queue). At the next start, before the queue's
// replay has been answered and after it, the library's row and the note's heading give the
// note the title its first line gives it, as its body and tab do, without a reload.
TEST_F(SessionEndJourneyTest, ANoteWhoseSaveWasCutIsListedUnderItsTitleAtTheNextStart)
{
    JOURNEY_ON_OWN_X_SERVER("ANoteWhoseSaveWasCutIsListedUnderItsTitleAtTheNextStart")
    using Match = dev::FaultInjector::PathMatch;
    prepare(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    // The note is made at the service; none of its text gets there.
    service().faults().dropNext(QStringLiteral("PATCH"), QStringLiteral("/api/notes/"), 10000, Match::Prefix);
    m_window->menus()->action(QStringLiteral("New Note"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return m_model->library().selectedId().has_value(); }));
    const QString noteId = *m_model->library().selectedId();
    typeIntoEditor(QStringLiteral("Harbour walk"));
    QTest::keyClick(keyTarget(), Qt::Key_Return);
    QTest::keyClicks(keyTarget(), QStringLiteral("Low tide at six"));
    ASSERT_TRUE(waitUntil([&] { return service().state().findItem(demoId(), noteId) != nullptr; }, 8000))
        << "the note was made at the service";
    leave(Leave::quit);
    ASSERT_TRUE(waitUntil([&] { return storedNoteText(noteId).contains(QStringLiteral("Low tide at six")); }, 8000));
    ASSERT_FALSE(serviceNoteText(noteId).contains(QStringLiteral("Harbour walk")));

    // The next start; the service answers the replayed save only after the list is on show.
    nextStart();
    service().faults().delay(QStringLiteral("PATCH"), QStringLiteral("/api/notes/"), 1500, dev::FaultInjector::Always,
                             Match::Prefix);
    start();
    if (HasFatalFailure()) {
        return;
    }
    m_model->navigation().navigate(Destination::library);
    ASSERT_TRUE(waitUntil([&] { return !listedTitle(noteId).isEmpty() && !m_model->library().initialLoading(); }, 8000));
    EXPECT_EQ(listedTitle(noteId), QStringLiteral("Harbour walk")) << "while the replay is on its way";
    m_model->library().selectItem(noteId);
    EXPECT_TRUE(waitUntil([&] { return shownHeading() == QStringLiteral("Harbour walk"); }, 8000))
        << "the heading: " << shownHeading().toStdString();

    ASSERT_TRUE(waitUntil([&] { return serviceNoteText(noteId).contains(QStringLiteral("Low tide at six")); }, 15000))
        << "the replay reached the service";
    QCoreApplication::processEvents();
    EXPECT_EQ(listedTitle(noteId), QStringLiteral("Harbour walk")) << "once the replay was answered";
    EXPECT_EQ(shownHeading(), QStringLiteral("Harbour walk"));
}

// An item's title renamed and left at once by a page shortcut: the field lost the keyboard and
// the page went in the same moment, and the rename goes to the service once.
TEST_F(SessionEndJourneyTest, ATitleRenamedAndLeftAtOnceIsSentOnce)
{
    JOURNEY_ON_OWN_X_SERVER("ATitleRenamedAndLeftAtOnceIsSentOnce")
    prepare(Work::itemTitle);
    start();
    if (HasFatalFailure()) {
        return;
    }
    const Expected expected = begin(Work::itemTitle);
    QTest::keyClick(keyTarget(), Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return m_model->navigation().destination() == Destination::home; }));
    ASSERT_TRUE(waitUntil([&] { return serviceTitle(expected.itemId) == expected.title; }, 8000));
    ASSERT_TRUE(waitUntil([&] { return m_model->actions().noteSavesRunning() == 0; }, 8000));
    QCoreApplication::processEvents();
    EXPECT_EQ(countRequests("PATCH", "/api/items/journey-item/title"), 1);
}

// The home page at the window's smallest size fits without scrolling, and a scroll bar of the
// page, where one shows, is the application's slim one (no arrow buttons).
TEST_F(SessionEndJourneyTest, HomeAtTheSmallestWindowFitsAndScrollsWithTheSlimBar)
{
    JOURNEY_ON_OWN_X_SERVER("HomeAtTheSmallestWindowFitsAndScrollsWithTheSlimBar")
    // The application's own look and type, as the program sets them.
    QApplication::setStyle(new AppStyle);
    QApplication::setPalette(Theme::applicationPalette());
    QApplication::setFont(Theme::textFont(13));
    prepare(Work::newNote);
    start();
    if (HasFatalFailure()) {
        return;
    }
    m_window->resize(m_window->minimumSize());
    m_model->navigation().navigate(Destination::home);
    QScrollArea *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto *home = shell()->findChild<HomeView *>();
        page = home ? home->findChild<QScrollArea *>() : nullptr;
        return page && page->isVisible() && m_window->size() == m_window->minimumSize();
    }, 8000));
    EXPECT_EQ(m_window->size(), QSize(980, 640));
    QScrollBar *bar = page->verticalScrollBar();
    EXPECT_TRUE(waitUntil([&] { return bar->maximum() == 0 && !bar->isVisible(); }, 3000))
        << "the page overflows by " << bar->maximum() << " px";
    test::saveUiShot(m_window->grab().toImage(), QStringLiteral("home-smallest-window.png"));

    // The bar the page shows where it does not fit (a window manager that allows a smaller
    // window): no arrow buttons, the application's width.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.rect = QRect(0, 0, bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), 300);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 200;
    option.pageStep = 300;
    option.singleStep = 20;
    option.subControls = QStyle::SC_All;
    EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty())
        << "the bar has arrow buttons";
    EXPECT_EQ(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, &option, bar),
              QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    // The same on every page and in Settings.
    for (const Destination page : {Destination::home, Destination::library, Destination::chat, Destination::map}) {
        m_model->navigation().navigate(page);
        ASSERT_TRUE(waitUntil([&] { return shell()->page() && shell()->page()->isVisible(); }, 8000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(stockScrollBars().isEmpty()) << "page " << int(page) << ": " << stockScrollBars().join(QStringLiteral(", ")).toStdString();
    }
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("privacy"));
    ASSERT_TRUE(waitUntil([&] { return shell()->settingsOpen() && shell()->settingsPanel()->isVisible(); }, 8000));
    EXPECT_TRUE(stockScrollBars().isEmpty()) << "Settings: " << stockScrollBars().join(QStringLiteral(", ")).toStdString();
}

} // namespace
} // namespace quillary::test
