// The shell's pages that show a web page (the map, the video service's player): a program of
// their own (app_shell_web_tests), as every test that shows a web page.
#include "ShellFixture.h"

#include "agent/BotThreadModel.h"
#include "app/ui/FocusRing.h"
#include "app/ui/MotionPrefs.h"
#include "chat/ChatModel.h"
#include "guide/SpotlightOverlay.h"
#include "media/Playback.h"
#include "platform/UserDefaults.h"
#include "media/YouTubeController.h"
#include "app/model/WindowCommands.h"
#include "app/ui/Theme.h"
#include "platform/Clock.h"
#include "window/ChatFrame.h"
#include "chat/ChatConversations.h"
#include "chat/ChatDetail.h"
#include "item/EditableItemTitleView.h"
#include "item/ItemDetail.h"
#include "window/FeedbackModal.h"
#include "window/HomeView.h"
#include "import/ImportSheet.h"
#include "window/LibraryFrame.h"
#include "library/LibraryListHeader.h"
#include "library/LibraryList.h"
#include "window/MapView.h"
#include "window/Rail.h"
#include "window/RootView.h"
#include "window/NativeSignupVerifiedContent.h"
#include "app/model/NativeSignupGateWatch.h"
#include "platform/NotificationBus.h"
#include "window/WhatsNewSheet.h"

#include "app/ui/UiShots.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace quillary::test {
namespace {

using Destination = AppModel::Destination;

// Lightest pixel of the grab inside `area`.
int lightestIn(const QImage &image, const QRect &area)
{
    // Zero is the darkest lightness, so an area without pixels gives 0. QRect's bottom() and
    // right() are the last row and column inside the rectangle, hence the <= in both loops. The
    // area is read in image pixels, so a caller that passes widget coordinates relies on one image
    // pixel per widget unit.
    int lightness = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            lightness = std::max(lightness, image.pixelColor(x, y).lightness());
        }
    }
    return lightness;
}

// One shell goes through four destinations, each different from the one before, so the page has to
// be exchanged at every step. The pages are told apart by their object names.
TEST_F(ShellTest, ThePageFollowsTheDestination)
{
    Shell &view = makeShell();
    const struct {
        Destination destination;
        const char *page;
    } cases[] = {{Destination::library, "LibraryFrame"},
                 {Destination::chat, "ChatFrame"},
                 {Destination::map, "MapView"},
                 {Destination::home, "HomeView"}};
    for (const auto &c : cases) {
        model->navigation().navigate(c.destination);
        ASSERT_NE(view.page(), nullptr);
        EXPECT_EQ(view.page()->objectName(), QString::fromLatin1(c.page));
        // In a window of 1200 by 800 the rail takes columns 0 to 63 and the page the other 1136,
        // so the two neither overlap nor leave a gap.
        EXPECT_EQ(view.page()->geometry(), QRect(64, 0, 1200 - 64, 800));
        EXPECT_EQ(view.rail()->geometry(), QRect(0, 0, 64, 800));
    }
    model->navigation().navigate(Destination::chat);
    auto *chatPage = qobject_cast<ChatFrame *>(view.page());
    ASSERT_NE(chatPage, nullptr);
    // The page has to show the shell's own chat and bot models, so that the state in them does not
    // depend on this page object.
    EXPECT_EQ(chatPage->chat(), view.chat());
    EXPECT_EQ(chatPage->bot(), view.bot());
    EXPECT_EQ(view.bot()->scope(), BotThreadModel::Scope::library());
}

// Each row puts the shell on one destination, starts the embedded video and moves to another
// destination. Leaving the library must stop the video; arriving at the library, or navigating to
// it again while there, must not.
TEST_F(ShellTest, MediaStopsOnlyWhenTheLibraryPageGoesAway)
{
    Playback &playback = Playback::shared();
    YouTubeController &youtube = YouTubeController::shared();
    // The embedded player reports playing; the shared player counts its changes (a stop
    // always announces one).
    int playbackChanges = 0;
    // The shared player outlives this test, and the lambda writes to a local. Giving the
    // connection a local context object ends it with the test, before the counter is gone.
    QObject counting;
    QObject::connect(&playback, &Playback::changed, &counting, [&playbackChanges] { ++playbackChanges; });
    const auto play = [&] {
        youtube.handlePlayerState(1, youtube.playerWebView(QStringLiteral("video"), QStringLiteral("item")));
        // Starting the video may itself announce changes, so the count begins again here and
        // covers just the navigation that follows.
        playbackChanges = 0;
    };
    const struct {
        Destination from;
        Destination to;
        bool stopped;
    } cases[] = {{Destination::library, Destination::chat, true},   {Destination::library, Destination::home, true},
                 {Destination::library, Destination::map, true},    {Destination::library, Destination::library, false},
                 {Destination::home, Destination::library, false},  {Destination::chat, Destination::library, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(AppModel::destinationName(c.from).toStdString() + " to " +
                     AppModel::destinationName(c.to).toStdString());
        // Navigating before the shell is built makes the row's first destination the page the
        // shell opens with, and keeps this move out of the count.
        model->navigation().navigate(c.from);
        makeShell();
        play();
        model->navigation().navigate(c.to);
        // Just the presence of a change counts, since a stop may announce more than one.
        EXPECT_EQ(playbackChanges > 0, c.stopped);
        EXPECT_EQ(youtube.playing(), !c.stopped);
        EXPECT_EQ(youtube.docked(), !c.stopped) << "the library page docks the started video away from its item";
    }
    // The last row leaves the video playing, and the controller is shared, so it is stopped before
    // another test meets it.
    youtube.stopAll();
}

// The shell reports its state to the shared guide as the flag "shell". The test follows both the
// shell's own answer and that flag through page changes and through each panel opening and
// closing.
TEST_F(ShellTest, TheShellIsQuietOnlyOnABareHomePage)
{
    Shell &view = makeShell();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    // A missing flag reads as false here, just like a busy shell, which is why its presence is
    // asserted separately first.
    const auto flag = [&] { return guide.quietFlags.value(QStringLiteral("shell"), false); };
    ASSERT_TRUE(guide.quietFlags.contains(QStringLiteral("shell")));
    EXPECT_TRUE(view.shellQuiet());
    EXPECT_TRUE(flag());

    for (Destination destination : {Destination::library, Destination::chat, Destination::map}) {
        model->navigation().navigate(destination);
        EXPECT_FALSE(view.shellQuiet());
        EXPECT_FALSE(flag());
    }
    model->navigation().navigate(Destination::home);
    EXPECT_TRUE(flag());

    // Home is the page throughout this loop, so a lost quiet state can come just from the panel
    // the command opened. Every pass has to end quiet again, or the next one would prove nothing.
    for (const char *name : {WindowCommands::kSettings, WindowCommands::kFeedback, WindowCommands::kImport,
                             WindowCommands::kWhatsNew}) {
        SCOPED_TRACE(name);
        WindowCommands::post(m_bus, name);
        EXPECT_FALSE(view.shellQuiet());
        EXPECT_FALSE(flag());
        // The four checks find whichever panel this command opened, so the loop needs no table
        // from command to panel.
        if (view.settingsPanel()) {
            view.settingsPanel()->closeButton()->click();
        }
        if (view.feedbackPanel()) {
            view.feedbackPanel()->closeButton()->click();
        }
        if (view.importPanel()) {
            view.importPanel()->closeButton()->click();
        }
        if (view.whatsNewSheet()) {
            view.whatsNewSheet()->closeButton()->click();
        }
        EXPECT_TRUE(flag());
    }
    // Without any true flag set elsewhere the window is quiet only as the system allows.
    guide.systemQuiet = [] { return true; };
    // With the system's answer fixed to true and the shell's flag true, nothing speaks against a
    // quiet window. Adding one false flag under another name is then enough to turn the answer, as
    // all flags have to agree.
    EXPECT_TRUE(guide.windowQuiet());
    guide.quietFlags.insert(QStringLiteral("other"), false);
    EXPECT_FALSE(guide.windowQuiet());
}

// Two views of the same targets are compared: the rectangles the shell computes at once, and the
// set of present targets which the shared guide learns a little later and which is therefore
// waited for.
TEST_F(ShellTest, TheMarkedViewsOfHomeAndRailAreTheTourTargets)
{
    Shell &view = makeShell();
    view.show();
    QCoreApplication::processEvents();
    const QHash<SpotlightTarget, QRect> rects = view.spotlightRects();
    const QList<RailButton *> &entries = view.rail()->entryButtons();
    // The place is given in the shell's coordinates, like the spotlight rectangles. A name that is
    // not found gives an empty rectangle, which the assertion in the loop below catches.
    const auto placeOf = [&](const char *name) {
        const auto *widget = view.findChild<QWidget *>(QString::fromLatin1(name));
        return widget ? QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()) : QRect();
    };
    // The rail's entries are compared by their plain geometry(), which is relative to their
    // parent. That agrees with the shell's coordinates because the rail starts at the shell's
    // origin. The first entry is left out, as it is no target.
    const struct {
        SpotlightTarget target;
        QRect place;
    } marked[] = {
        {SpotlightTarget::library, entries[1]->geometry()},
        {SpotlightTarget::chat, entries[2]->geometry()},
        {SpotlightTarget::map, entries[3]->geometry()},
        {SpotlightTarget::record, placeOf("homeRecordEntry")},
        {SpotlightTarget::newNote, placeOf("homeNewNoteEntry")},
    };
    for (const auto &m : marked) {
        SCOPED_TRACE(rawValue(m.target).toStdString());
        ASSERT_FALSE(m.place.isEmpty());
        EXPECT_EQ(rects.value(m.target), m.place);
    }
    EXPECT_TRUE(rects.contains(SpotlightTarget::saveBar));
    // The five places checked above and the save bar make six, so a stray target would show here.
    EXPECT_EQ(rects.size(), 6);
    EXPECT_TRUE(waitUntil([&] {
        return SpotlightGuideController::shared().presentTargets()
               == QSet<SpotlightTarget>{SpotlightTarget::saveBar, SpotlightTarget::record, SpotlightTarget::newNote,
                                        SpotlightTarget::library, SpotlightTarget::chat, SpotlightTarget::map};
    }));
    // Another page takes the home page's targets away; the registry follows.
    model->navigation().navigate(Destination::map);
    // The three targets that remain belong to the rail, which stays when the page changes.
    EXPECT_TRUE(waitUntil([&] {
        return SpotlightGuideController::shared().presentTargets()
               == QSet<SpotlightTarget>{SpotlightTarget::library, SpotlightTarget::chat, SpotlightTarget::map};
    }));
}

// The replay command is posted twice: first without a user, when it may just tidy up and go home,
// then with a user, when the tour has to start as well.
TEST_F(ShellTest, GuideReplayClosesSettingsGoesHomeAndRestartsOnlyWithAUser)
{
    ManualClock clock;
    Shell &view = makeShell();
    view.show();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    // The guide takes its time from this clock, so the seconds pass when the test says so and not
    // while it waits.
    guide.clock = &clock;
    guide.systemQuiet = [] { return true; };
    model->navigation().navigate(Destination::map);
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("usage"));
    // Feedback is opened on top of settings to show that the replay closes settings and leaves the
    // other panel alone. It is closed by hand below, since an open panel keeps the shell from
    // being quiet.
    WindowCommands::post(m_bus, WindowCommands::kFeedback);

    WindowCommands::post(m_bus, WindowCommands::kGuideReplay);
    EXPECT_FALSE(view.settingsOpen());
    EXPECT_TRUE(view.feedbackOpen());
    EXPECT_EQ(model->navigation().destination(), Destination::home);
    EXPECT_FALSE(guide.waitingToStart());
    view.feedbackPanel()->closeButton()->click();

    // The tour was finished before: a replay runs it again all the same.
    guide.setUserId(QStringLiteral("User-1"));
    // The user was set as "User-1" while the record is written under the lower-case id.
    guide.record.setDone(QStringLiteral("user-1"));
    model->navigation().navigate(Destination::library);
    WindowCommands::post(m_bus, WindowCommands::kGuideReplay);
    EXPECT_EQ(model->navigation().destination(), Destination::home);
    EXPECT_TRUE(guide.waitingToStart());
    // The tour's first step is the save bar on the home page, so the clock stands still until the
    // guide knows that target.
    ASSERT_TRUE(waitUntil([&] { return guide.presentTargets().contains(SpotlightTarget::saveBar); }));
    // Two quiet checks a second apart on the home page start it.
    for (int second = 0; second < 2; ++second) {
        // Events are processed after every single second, so that a check can happen in each of
        // them instead of one check after both.
        clock.advance(1000);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return guide.running(); }));
    EXPECT_EQ(guide.currentStep()->id, QStringLiteral("save"));
    // The guide is shared, so a running tour would carry over into later tests.
    guide.stop();
    QCoreApplication::processEvents();
}

// Every page starts right of the rail; a page still waiting for its content shows its name in
// ink in the middle; a panel dims the page behind its bordered card.
TEST_F(ShellTest, PagesShowTheirNamesAndPanelsDimThePage)
{
    signInModel();
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    Shell &view = makeShell();
    view.show();
    for (const Destination destination : {Destination::home, Destination::library, Destination::map}) {
        model->navigation().navigate(destination);
        QCoreApplication::processEvents();
        ASSERT_NE(view.page(), nullptr);
        EXPECT_EQ(view.page()->geometry().left(), Shell::kRailWidth) << AppModel::destinationName(destination).toStdString();
    }
    const struct {
        Destination destination;
        QString name;
    } pages[] = {
        {Destination::chat, QStringLiteral("New conversation")},
    };
    // The ink is lighter than the canvas, so the lightest pixel of a band with text in it is the
    // ink of the letters.
    const int inkLightness = Theme::ink.lightness();
    for (const auto &page : pages) {
        SCOPED_TRACE(page.name.toStdString());
        model->navigation().navigate(page.destination);
        QCoreApplication::processEvents();
        const QImage shot = view.grab().toImage();
        saveUiShot(shot, QStringLiteral("shell-%1.png").arg(AppModel::destinationName(page.destination)));
        auto *chatPage = qobject_cast<ChatFrame *>(view.page());
        ASSERT_NE(chatPage, nullptr);
        EXPECT_EQ(chatPage->header()->title(), page.name);
        EXPECT_EQ(view.page()->geometry().left(), Shell::kRailWidth);
        // The title in the top-left corner in ink, canvas at the page's far corner.
        const QRect pageArea = view.page()->geometry();
        // With the page at x 64 and y 0 the band covers x 96 to 295 and y 40 to 69.
        const QRect band(pageArea.left() + 32, pageArea.top() + 40, 200, 30);
        // Smoothed letter edges are darker than the ink itself, so one pixel within 10 of the
        // ink's lightness is enough.
        EXPECT_GE(lightestIn(shot, band), inkLightness - 10);
        EXPECT_EQ(shot.pixelColor(pageArea.right() - 4, pageArea.bottom() - 4), Theme::canvas);
    }

    model->navigation().navigate(Destination::home);
    // The same page is grabbed before the panel opens, so that the dimming can be measured against
    // it.
    const QImage undimmed = view.grab().toImage();
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("usage"));
    QCoreApplication::processEvents();
    const QImage shot = view.grab().toImage();
    saveUiShot(shot, QStringLiteral("shell-settings.png"));
    ASSERT_NE(view.settingsPanel(), nullptr);
    // The card lies inside the panel, so its corner is mapped to the shell, whose grab is read
    // below.
    const QRect card(view.settingsPanel()->card()->mapTo(&view, QPoint(0, 0)), view.settingsPanel()->card()->size());
    EXPECT_TRUE(view.rect().contains(card));
    // The card's border on its left edge, halfway down.
    EXPECT_EQ(shot.pixelColor(card.left(), card.center().y()), Theme::line);
    // The rail's active Home glyph, outside the card, is dimmed.
    const QRect railArea = view.rail()->geometry();
    // If the card reached over the rail, its own light pixels would hide the dimming from the
    // comparison.
    ASSERT_FALSE(card.intersects(railArea));
    EXPECT_LT(lightestIn(shot, railArea), lightestIn(undimmed, railArea) - 40);
}

} // namespace
} // namespace quillary::test
