/*
 * Checks mostly a whole Shell over the fixture's model and development service: which panel, page
 * or notice it shows in answer to what happens. Input reaches it as commands on the notification
 * bus, as changes to the model or the tour controller, and as clicks, keys and drags. stateOf
 * folds the panels into one ShellState, so a test that opens one panel also shows that the others
 * stayed shut. The shell has to exist before a command is posted, and results that depend on the
 * service are awaited with waitUntil. Some tests destroy the shell or sign out to see what is left
 * behind.
 */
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
using Tab = SettingsModal::Tab;

// Case is ignored but the rest must match exactly: "usage" and the label "Privacy & account" are
// known, while " usage" with its leading blank is not. An unknown name gives nullopt, and falling
// back to the general tab is left to the shell.
TEST(SettingsModalTest, TabFromName)
{
    const struct {
        QString name;
        std::optional<Tab> tab;
    } cases[] = {
        {"general", Tab::general},
        {"profile", Tab::profile},
        {"memory", Tab::memory},
        {"usage", Tab::usage},
        {"privacy", Tab::privacy},
        {"USAGE", Tab::usage},
        {"Privacy & account", Tab::privacy},
        {"PRIVACY & ACCOUNT", Tab::privacy},
        {"privacy and account", std::nullopt},
        {" usage", std::nullopt},
        {"account", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SettingsModal::tabFromName(c.name), c.tab) << c.name.toStdString();
    }
}

// What the shell shows, as one value to compare.
struct ShellState {
    // Some tests fill this struct by position, as in {true, Tab::general, true, true, true}, so
    // the order of the members matters.
    bool settings = false;
    // Compared even while the settings are shut, so an expected state also fixes the tab the shell
    // remembers.
    Tab tab = Tab::general;
    bool feedback = false;
    bool whatsNew = false;
    bool import = false;
    // Defaulted, so a new member joins the comparison by itself; operator<< and stateOf have to be
    // extended by hand.
    bool operator==(const ShellState &) const = default;
};

// Lets GoogleTest print a failed comparison in words instead of bytes. The tab appears as its
// number.
std::ostream &operator<<(std::ostream &out, const ShellState &s)
{
    return out << "{settings " << s.settings << " tab " << int(s.tab) << " feedback " << s.feedback << " whatsNew "
               << s.whatsNew << " import " << s.import << "}";
}

// Goes through quotaRefusalNotice instead of filling a RefusalNotice by hand, so the wording
// tested is what the app makes of a 402 with this error.
RefusalNotice storageFullNotice()
{
    CapError refusal;
    refusal.status = 402;
    refusal.error = QStringLiteral("storage_full");
    return quotaRefusalNotice(refusal);
}

// Reading the state is itself a check. The expectations are the non-fatal kind because
// GoogleTest's ASSERT macros only work in functions that return void.
ShellState stateOf(const Shell &shell)
{
    // The flags and the panels on show must agree.
    EXPECT_EQ(shell.settingsOpen(), shell.settingsPanel() != nullptr);
    EXPECT_EQ(shell.feedbackOpen(), shell.feedbackPanel() != nullptr);
    EXPECT_EQ(shell.whatsNewOpen(), shell.whatsNewSheet() != nullptr);
    EXPECT_EQ(shell.importOpen(), shell.importPanel() != nullptr);
    if (shell.settingsPanel()) {
        // Holds after a second settings command too: the open panel's initial tab has to follow
        // the shell's.
        EXPECT_EQ(shell.settingsPanel()->initialTab(), shell.settingsTab());
    }
    return {shell.settingsOpen(), shell.settingsTab(), shell.feedbackOpen(), shell.whatsNewOpen(), shell.importOpen()};
}

// An object that names no tab still opens the settings, on general: "billing", 3 and true all end
// in {.settings = true}.
TEST_F(ShellTest, WindowCommandsOpenTheirPanels)
{
    const struct {
        const char *name;
        QVariant object;
        ShellState expected;
    } cases[] = {
        {WindowCommands::kSettings, {}, {.settings = true}},
        {WindowCommands::kSettings, QStringLiteral("usage"), {.settings = true, .tab = Tab::usage}},
        {WindowCommands::kSettings, QStringLiteral("memory"), {.settings = true, .tab = Tab::memory}},
        {WindowCommands::kSettings, QStringLiteral("Privacy & account"), {.settings = true, .tab = Tab::privacy}},
        {WindowCommands::kSettings, QStringLiteral("billing"), {.settings = true}},
        {WindowCommands::kSettings, 3, {.settings = true}},
        {WindowCommands::kSettings, true, {.settings = true}},
        {WindowCommands::kFeedback, {}, {.feedback = true}},
        {WindowCommands::kWhatsNew, {}, {.whatsNew = true}},
        {WindowCommands::kImport, {}, {.import = true}},
        // Commands of other observers leave the shell as it is.
        {WindowCommands::kFindFocus, {}, {}},
        {WindowCommands::kEditorCommand, QStringLiteral("bold"), {}},
        {"quillary.mac.Settings", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.object.toString().toStdString());
        // makeShell replaces the shell of the row before, so no panel carries over from one case
        // to the next.
        Shell &view = makeShell();
        QVariantMap userInfo;
        // An invalid variant stands for a command without an object, so the key is left out and
        // not stored with an empty value.
        if (c.object.isValid()) {
            userInfo.insert(QString::fromLatin1(WindowCommands::kObjectKey), c.object);
        }
        m_bus.post(QString::fromLatin1(c.name), userInfo);
        EXPECT_EQ(stateOf(view), c.expected);
        // Panels open over the page and never navigate, so the model stays on home.
        EXPECT_EQ(model->navigation().destination(), Destination::home);
    }
}

TEST_F(ShellTest, SearchLibraryOnAnotherPageBringsUpTheLibraryWithItsFieldFocused)
{
    Shell &view = makeShell();
    // A widget in a hidden window cannot hold the focus, so the shell has to be shown for the
    // check on the search field.
    view.show();
    QCoreApplication::processEvents();
    for (const Destination from : {Destination::home, Destination::library}) {
        model->navigation().navigate(from);
        QCoreApplication::processEvents();
        WindowCommands::post(m_bus, WindowCommands::kSearchFocus);
        QCoreApplication::processEvents();
        EXPECT_EQ(model->navigation().destination(), Destination::library);
        // Fetched after the command because navigating can replace the page; the cast gives null
        // if another page is up.
        auto *library = qobject_cast<LibraryFrame *>(view.page());
        ASSERT_NE(library, nullptr);
        EXPECT_TRUE(library->list()->header()->searchField()->hasFocus()) << AppModel::destinationName(from).toStdString();
    }
}

TEST_F(ShellTest, ASecondSettingsCommandShowsItsTabInTheOpenWindow)
{
    Shell &view = makeShell();
    view.show();
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("usage"));
    SettingsModal *panel = view.settingsPanel();
    ASSERT_NE(panel, nullptr);
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("memory"));
    // The same pointer means the open window switched its tab and was not built again, so whatever
    // else it holds survives the command.
    EXPECT_EQ(view.settingsPanel(), panel);
    EXPECT_EQ(stateOf(view), (ShellState{.settings = true, .tab = Tab::memory}));
    // stateOf covers the tab the shell remembers and the panel's initial one; this is the tab
    // actually on show.
    EXPECT_EQ(panel->selectedTab(), Tab::memory) << "the section asked for is shown";
}

TEST_F(ShellTest, EachPanelClosesThroughItsOwnCloseAction)
{
    Shell &view = makeShell();
    for (const char *name : {WindowCommands::kSettings, WindowCommands::kFeedback, WindowCommands::kImport,
                             WindowCommands::kWhatsNew}) {
        WindowCommands::post(m_bus, name);
    }
    // All four are up together, so each close below can show that it takes down its own panel and
    // leaves the rest.
    ASSERT_EQ(stateOf(view), (ShellState{true, Tab::general, true, true, true}));
    // Several panels can be up at once; the later layer covers the earlier one.
    EXPECT_GT(view.children().indexOf(view.whatsNewSheet()), view.children().indexOf(view.settingsPanel()));

    // click() acts on the button itself, so the settings can be closed even while the later layers
    // cover them.
    view.settingsPanel()->closeButton()->click();
    EXPECT_EQ(stateOf(view), (ShellState{false, Tab::general, true, true, true}));
    view.whatsNewSheet()->closeButton()->click();
    EXPECT_EQ(stateOf(view), (ShellState{false, Tab::general, true, false, true}));
    view.feedbackPanel()->closeButton()->click();
    view.importPanel()->closeButton()->click();
    EXPECT_EQ(stateOf(view), ShellState{});
}

// Escape goes where the window sends keys: to the focus widget of the shown shell.
TEST_F(ShellTest, EscapeClosesEachPanel)
{
    Shell &view = makeShell();
    view.show();
    // The key below is sent to the native window, which has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const struct {
        const char *name;
        ShellState open;
    } cases[] = {
        {WindowCommands::kSettings, {.settings = true}},
        {WindowCommands::kFeedback, {.feedback = true}},
        {WindowCommands::kWhatsNew, {.whatsNew = true}},
        {WindowCommands::kImport, {.import = true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WindowCommands::post(m_bus, c.name);
        ASSERT_EQ(stateOf(view), c.open);
        // Nothing here gives the panel the focus by hand; opening it must be enough for Escape to
        // reach it.
        QTest::keyClick(view.windowHandle(), Qt::Key_Escape);
        EXPECT_EQ(stateOf(view), ShellState{});
    }
}

TEST_F(ShellTest, EveryShowingOfTheImportPanelIsANewPanel)
{
    Shell &view = makeShell();
    WindowCommands::post(m_bus, WindowCommands::kImport);
    // A QPointer turns null when its object is deleted, so it can be asked about the panel after
    // the close without touching freed memory.
    QPointer<ImportSheet> first = view.importPanel();
    ASSERT_TRUE(first);
    // Posted again while it is up: the same panel stays.
    WindowCommands::post(m_bus, WindowCommands::kImport);
    EXPECT_EQ(view.importPanel(), first.data());
    first->closeButton()->click();
    // The closed panel is deleted later, and the test runs no event loop at this point, so the
    // pending deletion is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    WindowCommands::post(m_bus, WindowCommands::kImport);
    // Only existence is checked: the new panel may get the address of the old one, so unequal
    // pointers could not be demanded.
    EXPECT_NE(view.importPanel(), nullptr);
}

// The bus stores nothing for later listeners. A settings request on the model, in contrast, is
// kept until a shell answers it.
TEST_F(ShellTest, CommandsPostedBeforeTheShellExistsAreLost)
{
    WindowCommands::post(m_bus, WindowCommands::kImport);
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("usage"));
    Shell &view = makeShell();
    EXPECT_EQ(stateOf(view), ShellState{});
}

TEST_F(ShellTest, SettingsRequestOfTheModelOpensGeneralAndIsReset)
{
    Shell &view = makeShell();
    // Opens on usage first, so that ending on general shows that the model's request chose the
    // tab.
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("usage"));
    model->navigation().setSettingsRequested(true);
    // The shell clears the flag as it answers, so a later request is a change again and gets
    // noticed.
    EXPECT_FALSE(model->navigation().settingsRequested());
    EXPECT_EQ(stateOf(view), (ShellState{.settings = true, .tab = Tab::general}));

    // A request left from before the shell was built is answered when it comes.
    shell.reset();
    model->navigation().setSettingsRequested(true);
    Shell &next = makeShell();
    // The request is answered while the shell is being built, as no turn of the event loop lies in
    // between.
    EXPECT_FALSE(model->navigation().settingsRequested());
    EXPECT_EQ(stateOf(next), (ShellState{.settings = true}));
}

// Tab goes through a page's controls: no page, and no scroll area holding one, is a stop of its
// own drawn with a ring round the whole of it.
TEST_F(ShellTest, TabGoesThroughThePagesControlsAndNeverRingsAWholePage)
{
    FocusRing ring;
    // Installed on the application, the filter sees the events of all widgets, and so the focus
    // changes anywhere in the shell. It is taken off again at the end.
    qApp->installEventFilter(&ring);
    Shell &view = makeShell();
    view.show();
    view.activateWindow();
    // Only the active window has a focus widget, so without this the Tab keys would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    for (const Destination destination : {Destination::home, Destination::chat, Destination::library}) {
        model->navigation().navigate(destination);
        QCoreApplication::processEvents();
        SCOPED_TRACE(AppModel::destinationName(destination).toStdString());
        const QSize page = view.page()->size();
        // A fixed number of steps keeps the test finite; it samples the Tab order and need not
        // come full round.
        for (int i = 0; i < 12; ++i) {
            QWidget *focus = QApplication::focusWidget();
            // With nothing focused the key goes to the shell, which starts the walk.
            QTest::keyClick(focus ? focus : &view, Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            if (!now)
                continue;
            const std::string name = std::string(now->metaObject()->className()) + " " + now->objectName().toStdString();
            EXPECT_EQ(qobject_cast<QScrollArea *>(now), nullptr) << name;
            if (QWidget *ringed = ring.target()) {
                // Nine tenths in whole numbers, and both sides must reach it. On a 1000 x 700 page
                // a 900 x 630 ring fails, while a 1000 x 60 ring round a wide field passes.
                EXPECT_FALSE(ringed->width() * 10 >= page.width() * 9 && ringed->height() * 10 >= page.height() * 9)
                    << "a ring round the whole page: " << name;
            }
        }
    }
    qApp->removeEventFilter(&ring);
}

TEST_F(ShellTest, TheShellGivesTheTourItsCallbacks)
{
    addItem(QStringLiteral("Welcome-Note"), QStringLiteral("Welcome"));
    signInModel();
    Shell &view = makeShell();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    ASSERT_TRUE(guide.systemQuiet);
    ASSERT_TRUE(guide.onStart);
    ASSERT_TRUE(guide.welcomeNoteAvailable);
    // The lookups below need the list, which loads in the background after the sign-in.
    ASSERT_TRUE(waitUntil([&] { return !model->library().items().isEmpty(); }));

    // Listed items are found whatever the case of the id.
    EXPECT_TRUE(guide.welcomeNoteAvailable(QStringLiteral("welcome-note")));
    EXPECT_TRUE(guide.welcomeNoteAvailable(QStringLiteral("WELCOME-NOTE")));
    EXPECT_FALSE(guide.welcomeNoteAvailable(QStringLiteral("no-such-note")));
    // Without a local store only the lists answer; once the model is gone, nothing.
    m_storeOpen = false;
    EXPECT_FALSE(guide.welcomeNoteAvailable(QStringLiteral("no-such-note")));
    // The copy stays callable whatever the shell's end does to the controller's own; it has to
    // notice by itself that the model is gone.
    auto callback = guide.welcomeNoteAvailable;
    shell.reset();
    model.reset();
    EXPECT_FALSE(callback(QStringLiteral("welcome-note")));
    (void)view;

    // The tour start ends text editing.
    QWidget window;
    auto *field = new QLineEdit(&window);
    window.show();
    field->setFocus();
    QApplication::setActiveWindow(&window);
    // Whether the window becomes active is up to the platform, so the check runs only where the
    // field really got the focus.
    if (QApplication::focusWidget() == field) {
        Shell::resignKeyWindowFirstResponder();
        EXPECT_FALSE(field->hasFocus());
    }
}

TEST_F(ShellTest, TheTourLearnsTheUserAndTheAgentIsResetForANewOne)
{
    Shell &view = makeShell();
    SpotlightGuideController &guide = SpotlightGuideController::shared();
    EXPECT_EQ(guide.userId(), std::nullopt);

    BotThreadModel &bot = *view.bot();
    // Gives the agent a conversation and a turn, so the reset has something to clear. The epoch is
    // read after this, since only the step made by the new user counts.
    bot.loadConversation(QStringLiteral("c1"));
    bot.setTurns({BotTurn::sent(QStringLiteral("hello"))});
    const quint64 epoch = bot.epoch();

    // The account record arrives after the shell came up.
    signInModel();
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    // The id is optional, and the next line dereferences it.
    ASSERT_TRUE(model->session().account()->userId);
    // The tour gets the id in lower case, however the account record spells it.
    EXPECT_EQ(guide.userId(), model->session().account()->userId->toLower());
    // Exactly one step: one new user causes one reset, not one for each change during the sign-in.
    EXPECT_EQ(bot.epoch(), epoch + 1);
    EXPECT_EQ(bot.trackedTaskCount(), 0);
    EXPECT_TRUE(bot.turns().isEmpty());
    EXPECT_EQ(bot.conversationId(), std::nullopt);
    EXPECT_FALSE(bot.loading());

    // Leaving the screen makes the tour forget the user.
    shell.reset();
    EXPECT_EQ(guide.userId(), std::nullopt);
}

// The tour's card stops sliding between steps when the user asks for less motion.
TEST_F(ShellTest, TheTourOverlayFollowsReducedMotion)
{
    Shell &view = makeShell();
    const QString key = QString::fromLatin1(MotionPrefs::kReduceMotionKey);
    // Test processes reach no session bus, so no desktop portal decides motion in place of the
    // app's setting, whatever the machine runs.
    ASSERT_FALSE(MotionPrefs::shared().portalAnimations().has_value());
    // The setting is changed while the shell is up, so the overlay has to follow it live and not
    // just read it when built.
    UserDefaults::shared().setValue(key, true);
    EXPECT_TRUE(view.spotlightOverlay()->reduceMotion());
    UserDefaults::shared().setValue(key, false);
    EXPECT_FALSE(view.spotlightOverlay()->reduceMotion());
    // These defaults are shared by the process, so the key is removed to leave later tests without
    // a set value.
    UserDefaults::shared().remove(key);
}

TEST_F(ShellTest, TourNavigationRequestsMoveTheWindow)
{
    addItem(QStringLiteral("note-7"), QStringLiteral("Seven"));
    signInModel();
    // The shell is not used by name but has to exist, as it is what turns the tour's requests into
    // navigation.
    makeShell();
    SpotlightGuideController &guide = SpotlightGuideController::shared();

    guide.setNavigationRequest(SpotlightNavigation{SpotlightPage::library, {}, 1});
    EXPECT_EQ(model->navigation().destination(), Destination::library);
    guide.setNavigationRequest(SpotlightNavigation{SpotlightPage::home, {}, 2});
    EXPECT_EQ(model->navigation().destination(), Destination::home);
    // A change to no request does nothing.
    guide.setNavigationRequest(std::nullopt);
    EXPECT_EQ(model->navigation().destination(), Destination::home);

    // Opened first so that the request for a note has a chat to close.
    model->navigation().setItemChatOpen(true);
    guide.setNavigationRequest(SpotlightNavigation{SpotlightPage::note, QStringLiteral("note-7"), 3});
    EXPECT_FALSE(model->navigation().itemChatOpen());
    EXPECT_EQ(model->navigation().destination(), Destination::library);
    // A note has no destination of its own: it is shown as the selected item of the library page.
    EXPECT_EQ(model->library().selectedId(), QStringLiteral("note-7"));
}

TEST_F(ShellTest, LibraryRefreshReloadsTheListAndTheFolders)
{
    signInModel();
    makeShell();
    // Reloads started by the sign-in have settled.
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    QCoreApplication::processEvents();

    // The agent's notice has the same effect as the reload command, and an item id in it does not
    // narrow the refresh.
    const struct {
        const char *name;
        QVariant object;
    } cases[] = {{WindowCommands::kLibraryReload, {}},
                 {Notifications::kBotChangedLibrary, {}},
                 {Notifications::kBotChangedLibrary, QStringLiteral("item-1")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The request log grows through the whole test, so each row compares with the counts taken
        // just before its post.
        const int pages = countRequestsStartingWith("GET", "/api/library/items");
        const int folders = countRequestsStartingWith("GET", "/api/folders");
        QVariantMap userInfo;
        if (c.object.isValid()) {
            userInfo.insert(QString::fromLatin1(WindowCommands::kObjectKey), c.object);
        }
        m_bus.post(QString::fromLatin1(c.name), userInfo);
        EXPECT_TRUE(waitUntil([&] { return countRequestsStartingWith("GET", "/api/folders") == folders + 1; }));
        // Needs no wait of its own: once the folders have been asked for, the one request for the
        // list must already have been made.
        EXPECT_EQ(countRequestsStartingWith("GET", "/api/library/items"), pages + 1);
    }

    // Two posts in a row start two refreshes; the folders are fetched even when the list failed.
    const int folders = countRequestsStartingWith("GET", "/api/folders");
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    WindowCommands::post(m_bus, WindowCommands::kLibraryReload);
    WindowCommands::post(m_bus, WindowCommands::kLibraryReload);
    // Two more, so neither post was merged into the other and the failed list did not stop its
    // refresh.
    EXPECT_TRUE(waitUntil([&] { return countRequestsStartingWith("GET", "/api/folders") == folders + 2; }));
}

TEST_F(ShellTest, LibraryRefreshStoresTheNewFoldersEvenWhenTheListFailed)
{
    signInModel();
    makeShell();
    ASSERT_TRUE(waitUntil([&] { return model->session().account().has_value(); }, 8000));
    // Put straight into the service's state, so the model can learn of this folder only by
    // fetching.
    dev::DevFolder folder;
    folder.id = QStringLiteral("f-new");
    // Filed under the demo account, the one signInModel uses.
    folder.accountId = demoId();
    folder.name = QStringLiteral("New folder");
    folder.createdAt = QDateTime::currentDateTimeUtc();
    service().state().folders.push_back(folder);
    service().faults().failNext("GET", "/api/library/items", 500, QJsonObject{{"error", "down"}});
    WindowCommands::post(m_bus, WindowCommands::kLibraryReload);
    // Where the test above counts requests, this one waits for the answer to arrive in the model.
    EXPECT_TRUE(waitUntil([&] {
        for (const Folder &f : model->library().folders()) {
            if (f.id == QStringLiteral("f-new")) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(ShellTest, RefusalNoticeIsShownUntilDismissed)
{
    Shell &view = makeShell();
    // Children of a hidden window report themselves as not visible, so the shell is shown before
    // visibility is checked.
    view.show();
    EXPECT_FALSE(view.refusalNoticeView()->isVisible());

    model->navigation().setRefusalNotice(storageFullNotice());
    ASSERT_TRUE(view.refusalNoticeView()->isVisible());
    const QList<QLabel *> labels = view.refusalNoticeView()->findChildren<QLabel *>();
    QStringList texts;
    for (QLabel *label : labels) {
        // Hidden labels are skipped, so the list holds just what the user can read.
        if (label->isVisible()) {
            texts << label->text();
        }
    }
    EXPECT_EQ(texts, (QStringList{"Your storage is full.",
                                  "Nothing is deleted. Notes keep working; new uploads wait until there's room."}));
    // Over the page, right of the rail.
    EXPECT_GE(view.refusalNoticeView()->x(), Shell::kRailWidth);

    view.refusalNoticeDismiss()->click();
    // Dismissing clears the notice in the model as well as hiding the view, so it does not come
    // back from there.
    EXPECT_EQ(model->navigation().refusalNotice(), std::nullopt);
    EXPECT_FALSE(view.refusalNoticeView()->isVisible());

    // A notice without detail shows its headline alone.
    model->navigation().setRefusalNotice(RefusalNotice{QStringLiteral("You've used this month's saves"),
                                                       QStringLiteral("save more"), QStringLiteral("uploads"),
                                                       std::nullopt});
    texts.clear();
    for (QLabel *label : view.refusalNoticeView()->findChildren<QLabel *>()) {
        if (label->isVisible()) {
            texts << label->text();
        }
    }
    // The headline gets its full stop from the view: the notice was given "You've used this
    // month's saves" without one. Its other two texts do not appear.
    EXPECT_EQ(texts, QStringList{"You've used this month's saves."});
}

TEST_F(ShellTest, ANewSignInBuildsANewShellWithNewModels)
{
    signInModel();
    // A local of the test, so it and its shell are destroyed before TearDown resets the model.
    RootView root(model.get());
    // The shell sits inside the gate for verified sign-ups, so two casts are needed. Null means
    // that another screen is up, as after signing out.
    const auto currentShell = [&]() -> Shell * {
        auto *gate = qobject_cast<NativeSignupVerifiedContent *>(root.currentScreen());
        return gate ? qobject_cast<Shell *>(gate->content()) : nullptr;
    };
    Shell *first = currentShell();
    ASSERT_NE(first, nullptr);
    QPointer<ChatModel> firstChat = first->chat();
    QPointer<BotThreadModel> firstBot = first->bot();
    // Panels are left open on a tab other than general, so that the second shell's plain state
    // means something.
    WindowCommands::post(m_bus, WindowCommands::kSettings, QStringLiteral("usage"));
    WindowCommands::post(m_bus, WindowCommands::kFeedback);
    ASSERT_TRUE(first->settingsOpen());

    model->sessionFlow().signOut();
    EXPECT_EQ(currentShell(), nullptr);
    // The old screen leaves at once but is deleted later; delivering that deletion shows that its
    // models go with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstChat.isNull());
    EXPECT_TRUE(firstBot.isNull());
    // While signed out, commands reach no shell.
    WindowCommands::post(m_bus, WindowCommands::kImport);

    signInModel();
    Shell *second = currentShell();
    ASSERT_NE(second, nullptr);
    // Neither the panels of the first shell nor the import command posted while signed out shows
    // up here.
    EXPECT_EQ(stateOf(*second), ShellState{});
    ASSERT_NE(second->chat(), nullptr);
    ASSERT_NE(second->bot(), nullptr);
    EXPECT_TRUE(second->bot()->turns().isEmpty());
}

TEST_F(ShellTest, AFileDragOverTheShellShowsTheDropOverlayUnderThePanels)
{
    Shell &view = makeShell();
    view.show();
    ASSERT_NE(view.dropController(), nullptr);
    ASSERT_NE(view.dropOverlay(), nullptr);
    EXPECT_FALSE(view.dropTargeted());
    // Opens a panel so that there is a layer to compare the overlay with further down.
    WindowCommands::post(m_bus, WindowCommands::kSettings);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x/a.pdf"))});
    QDragEnterEvent enter(view.page()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the page and not to the shell, so the shell has to pick up drags that enter over its
    // children.
    QApplication::sendEvent(view.page(), &enter);
    EXPECT_TRUE(view.dropTargeted());
    EXPECT_TRUE(view.dropOverlay()->isVisible());
    EXPECT_EQ(view.dropOverlay()->geometry(), view.rect());
    // Layer order: page and rail below the overlay, the settings panel above it.
    const QObjectList &layers = view.children();
    EXPECT_LT(layers.indexOf(view.rail()), layers.indexOf(view.dropOverlay()));
    EXPECT_LT(layers.indexOf(view.dropOverlay()), layers.indexOf(view.settingsPanel()));

    QDragLeaveEvent leave;
    // The leave goes to the shell itself and is followed by a turn of the event loop, so an end of
    // the drag that is handled later still counts.
    QApplication::sendEvent(&view, &leave);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.dropTargeted());
}

TEST_F(ShellTest, VerifiedContentShowsTheContent)
{
    int routed = 0;
    int signedOut = 0;
    auto *content = new QLabel(QStringLiteral("content"));
    // With deferred sign-up off the watch never routes, whatever its triggers do.
    NativeSignupGateWatch::Hooks hooks;
    hooks.routeToSignup = [&] { ++routed; };
    auto *watch = new NativeSignupGateWatch(false, hooks, *m_defaults, m_clock, &m_bus, Qt::ApplicationActive);
    NativeSignupVerifiedContent gate(watch, [&] { ++signedOut; }, content);
    gate.resize(400, 300);
    gate.show();
    EXPECT_EQ(gate.content(), content);
    // The Qt parent link also settles ownership: the label is deleted with the gate.
    EXPECT_EQ(content->parentWidget(), &gate);
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(content->geometry(), gate.rect());
    m_bus.post(QString::fromLatin1(Notifications::kEmailVerificationRequired));
    // The test's clock is moved on by 3000 after the trigger, so a route that waits for time to
    // pass would show as well.
    m_clock.advance(3000);
    EXPECT_EQ(routed + signedOut, 0);
}

// The item page's title is as tall as the lines it shows, on every visit, whatever widths the
// page passed through while the library placed it; a title longer than four lines opens at its
// start.
TEST_F(ShellTest, TheItemTitleIsAsTallAsItsLinesOnEveryVisit)
{
    signInModel();
    addItem(QStringLiteral("long-1"),
            QStringLiteral("The long and winding account of how rivers carve valleys, move sediment, build deltas and shape "
                           "the lives of everyone who settles along their banks over many thousands of years of patient work"));
    Shell &view = makeShell();
    view.show();
    model->navigation().navigate(Destination::library);
    // The item was added after the sign-in, so the list is loaded again before its ids are
    // collected.
    runTask(model->library().reload());
    QStringList ids;
    for (const LibraryItem &item : model->library().items()) {
        // Besides the long title, items with a media kind are taken, so the visits move between
        // different kinds of page.
        if (item.mediaKind || item.userItemId == QLatin1String("long-1")) {
            ids.append(item.userItemId);
        }
    }
    ASSERT_GE(ids.size(), 3);
    // The height from the first visit by item id, to be compared on the second.
    QHash<QString, int> heights;
    for (int visit = 0; visit < 2; ++visit) {
        for (const QString &id : std::as_const(ids)) {
            SCOPED_TRACE(id.toStdString() + " visit " + std::to_string(visit));
            model->library().selectItem(id);
            EditableItemTitleView *field = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                // More than one item page can exist while an old one waits for deletion, so the
                // right one must be visible, show this id and have its title filled in.
                for (ItemDetail *page : view.findChildren<ItemDetail *>()) {
                    if (page->isVisible() && page->state()->item().userItemId == id && page->titleField()
                        && !page->titleField()->toPlainText().isEmpty()) {
                        field = page->titleField();
                    }
                }
                return field != nullptr;
            }));
            // The page may change width while it is being placed; a few turns of the loop let the
            // title settle before it is measured.
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents();
            }
            int lines = 0;
            // Counts lines as laid out, wrapped ones included, since a long title is one block but
            // several lines.
            for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next()) {
                lines += block.layout()->lineCount();
            }
            const int margins = 2 * 12 + 2 * int(field->document()->documentMargin());
            // The height stops at four lines. With a line spacing of 30 and a document margin of
            // 4, six lines give 4 * 30 + 24 + 8 = 152, and one line gives 62.
            EXPECT_EQ(field->height(), std::min(lines, 4) * field->fontMetrics().lineSpacing() + margins) << lines << " lines";
            EXPECT_EQ(field->verticalScrollBar()->value(), 0);
            EXPECT_EQ(field->cursorForPosition(QPoint(2, 2)).position(), 0) << "the title's start is on show";
            if (visit == 0) {
                heights.insert(id, field->height());
            } else {
                EXPECT_EQ(field->height(), heights.value(id)) << "the same on the second visit";
            }
            if (id == QLatin1String("long-1")) {
                // Makes sure the sample really passes the four-line limit at this width; otherwise
                // the checks on height and scroll position would not touch that case.
                EXPECT_GT(lines, 4);
                saveUiShot(view.grab().toImage(), QStringLiteral("item-long-title.png"));
            }
        }
    }
}

} // namespace
} // namespace quillary::test
