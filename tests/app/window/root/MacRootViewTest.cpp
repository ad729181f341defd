/*
 * Checks which screen the root view shows for a given model state, and how start-up, sign-in and
 * links lead there. The first tests set the phase and the sign-up flag directly on a model, and
 * the root view follows. The window tests let MacMainWindow start up when it is first shown and
 * wait for its signals, which is why their spies are attached before show(). Fixture data such as
 * a stored session has to be in place before the model is made.
 */
#include "../../ModelFixture.h"

#include "app/window/AppMenus.h"
#include "app/window/MacAutofillField.h"
#include "app/window/MacMainWindow.h"
#include "app/window/MacRootView.h"
#include "app/window/MacShell.h"
#include "app/window/MacStatusController.h"
#include "app/window/NativeSignupEntry.h"
#include "app/window/NativeSignupVerifiedContent.h"
#include "app/window/PasswordResetSheet.h"
#include "app/window/MacSignInView.h"
#include "app/window/QuillaryMacApp.h"
#include "store/LocalDataOwner.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QSignalSpy>

namespace quillary::test {
namespace {

using Phase = MacModel::Phase;
using Screen = MacRootView::Screen;

class MacRootViewTest : public ModelTest {};

TEST_F(MacRootViewTest, TheScreenFollowsThePhaseAndTheSignupFlag)
{
    // The sign-up flag matters in one combination only: signed out with deferred sign-up. The
    // booting and signed-in rows set it too, to show that the phase wins.
    const struct {
        bool deferred;
        Phase phase;
        bool needsSignup;
        Screen screen;
    } cases[] = {
        {true, Phase::booting, true, Screen::startUp},
        {true, Phase::signedOut, false, Screen::entry},
        {true, Phase::signedOut, true, Screen::signupV2},
        // Without deferred sign-up the flag has no visible effect.
        {false, Phase::signedOut, true, Screen::entry},
        {true, Phase::signedIn, true, Screen::shell},
        {false, Phase::signedIn, false, Screen::shell},
    };
    for (const auto &c : cases) {
        // Deferred sign-up is an option of the client, not of the model, so each row makes its
        // client before its model.
        makeClient(true, c.deferred);
        auto model = makeModel();
        model->setNeedsNativeSignup(c.needsSignup);
        model->setPhase(c.phase);
        // The decision is checked on its own first, then on a root view built from the same model.
        EXPECT_EQ(MacRootView::screenFor(*model), c.screen);
        MacRootView root(model.get());
        EXPECT_EQ(root.screen(), c.screen);
        ASSERT_NE(root.currentScreen(), nullptr);
    }
}

TEST_F(MacRootViewTest, EachChangeOfScreenBuildsItAfreshAndOtherChangesKeepIt)
{
    auto model = makeModel();
    model->setPhase(Phase::signedIn);
    MacRootView root(model.get());
    // A QPointer turns null when its widget is destroyed, which the end of this test uses to see
    // that the old shell is gone.
    QPointer<QWidget> firstShell = root.currentScreen();

    // Moving within the shell and asking for settings are model changes too, but neither may
    // rebuild the screen.
    model->navigate(MacModel::Destination::library);
    model->setSettingsRequested(true);
    EXPECT_EQ(root.currentScreen(), firstShell.data());

    model->setPhase(Phase::signedOut);
    EXPECT_EQ(root.screen(), Screen::entry);
    model->setPhase(Phase::signedIn);
    EXPECT_EQ(root.screen(), Screen::shell);
    // The comparison also holds if the old shell has already been destroyed, since data() is then
    // null.
    EXPECT_NE(root.currentScreen(), firstShell.data());
    // No event loop is running here, so pending deferred deletions are carried out explicitly; a
    // null receiver means those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstShell.isNull());
}

TEST_F(MacRootViewTest, StartUpDecidesTheScreenThenInstallsTheTrayAndObservers)
{
    auto model = makeModel();
    MacMainWindow window(model.get(), m_bus);
    QSignalSpy started(&window, &MacMainWindow::started);
    QSignalSpy painted(window.root(), &MacRootView::screenPainted);
    // Until the window is shown nothing has been decided, so the root still has its start-up
    // screen.
    EXPECT_EQ(window.root()->screen(), Screen::startUp);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
    // No session cookie: the sign-in entry.
    EXPECT_EQ(model->phase(), Phase::signedOut);
    EXPECT_EQ(window.root()->screen(), Screen::entry);
    EXPECT_EQ(MacStatusController::shared().model(), model.get());
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }));
    // The first paint reported is the entry, so the start-up screen shown before it is not
    // announced.
    EXPECT_EQ(painted.first().first().value<Screen>(), Screen::entry);

    // Showing the window again does not start up twice.
    window.hide();
    window.show();
    // Gives a second start-up, if one had been queued, the chance to run before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.size(), 1);
}

TEST_F(MacRootViewTest, ARestoredSessionPaintsTheShellAsItsFirstScreen)
{
    // The demo account signed in before, with its rows in the store.
    signInDemo();
    // Records the demo account as the owner of the local data, matching the session from
    // signInDemo().
    m_defaults->setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), service().options().demoEmail);
    LibraryItem item;
    item.userItemId = QStringLiteral("row-1");
    item.contentId = QStringLiteral("c-row-1");
    item.createdAt = QStringLiteral("2026-03-05T12:00:00.000Z");
    item.title = QStringLiteral("A stored row");
    item.url = QStringLiteral("https://example.com/row-1");
    item.platform = QStringLiteral("web");
    // The blocking write makes sure the row is stored before the model is created.
    ASSERT_FALSE(m_store
                     ->writeSyncedItemsBlocking(std::nullopt, {{item.userItemId, {}, std::nullopt, 0, std::nullopt,
                                                                LibraryStore::encodeItem(item), std::nullopt}})
                     .error);

    auto model = makeModel();
    MacMainWindow window(model.get(), m_bus);
    QSignalSpy painted(window.root(), &MacRootView::screenPainted);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    EXPECT_EQ(painted.first().first().value<Screen>(), Screen::shell);
    // A single paint report means no other screen, such as the sign-in entry, was announced before
    // the shell.
    EXPECT_EQ(painted.size(), 1);
}

TEST_F(MacRootViewTest, ADemoSignInThroughTheWindowReachesTheShell)
{
    auto model = makeModel();
    MacMainWindow window(model.get(), m_bus);
    QSignalSpy started(&window, &MacMainWindow::started);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
    // With no session the window ends start-up on the entry, whose login route holds the sign-in
    // form.
    auto *entry = qobject_cast<NativeSignupEntry *>(window.root()->currentScreen());
    ASSERT_NE(entry, nullptr);
    entry->loginChoice()->click();
    EXPECT_EQ(entry->route(), NativeSignupEntry::Route::login);
    auto *signIn = qobject_cast<MacSignInView *>(entry->signInContent());
    ASSERT_NE(signIn, nullptr);
    signIn->emailField()->setText(service().options().demoEmail);
    signIn->passwordField()->setText(service().options().demoPassword);
    signIn->submit();

    // Submitting only starts the sign-in, so the test waits for the screen to change, with a
    // generous 8 seconds.
    ASSERT_TRUE(waitUntil([&] { return window.root()->screen() == Screen::shell; }, 8000));
    EXPECT_EQ(model->phase(), Phase::signedIn);
    // The current screen is a wrapper around the shell, so the shell has to be looked up among its
    // children.
    auto *gate = qobject_cast<NativeSignupVerifiedContent *>(window.root()->currentScreen());
    ASSERT_NE(gate, nullptr);
    EXPECT_NE(gate->findChild<MacShell *>(), nullptr);
    // Every item that needs an account is offered now.
    EXPECT_TRUE(window.menus()->action(QStringLiteral("New Note"))->isEnabled());
}

TEST_F(MacRootViewTest, LinksGoToTheOneWindowOfTheApplication)
{
    // The application receives a function that makes the model, not a model, so the test asks it
    // for the one in use.
    QuillaryMacApp app([this] { return makeModel(); }, m_bus);
    MacMainWindow *window = app.window();
    MacModel *model = app.model();
    model->setPhase(Phase::signedIn);
    app.openURLs({QStringLiteral("quillarymac://map")});
    // The same window and model as before the link: opening it must not create a second pair.
    EXPECT_EQ(app.window(), window);
    EXPECT_EQ(app.model(), model);
    // The test never shows the window itself.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(model->destination(), MacModel::Destination::map);
}

} // namespace
} // namespace quillary::test
