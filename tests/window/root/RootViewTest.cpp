#include "app/ModelFixture.h"

#include "window/AppMenus.h"
#include "window/AutofillField.h"
#include "window/MainWindow.h"
#include "window/RootView.h"
#include "window/Shell.h"
#include "window/TrayController.h"
#include "account/NativeSignupEntry.h"
#include "window/NativeSignupVerifiedContent.h"
#include "app/model/NativeSignupGateWatch.h"
#include "app/model/NativeSignupSessionGate.h"
#include "devservice/DevState.h"
#include <QJsonObject>
#include "window/PasswordResetSheet.h"
#include "window/SignInView.h"
#include "window/QuillaryApp.h"
#include "support/OwnXServer.h"
#include "app/ui/UiShots.h"
#include "store/LocalDataOwner.h"

#include <QAbstractButton>
#include <QAction>
#include <QBackingStore>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>

#include <optional>

#include <xcb/xcb.h>

namespace quillary::test {
namespace {

using Phase = AppModel::Phase;
using Screen = RootView::Screen;

class RootViewTest : public ModelTest {};

TEST_F(RootViewTest, TheScreenFollowsThePhaseAndTheSignupFlag)
{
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
        makeClient(true, c.deferred);
        auto model = makeModel();
        model->session().setNeedsNativeSignup(c.needsSignup);
        model->session().setPhase(c.phase);
        EXPECT_EQ(RootView::screenFor(*model), c.screen);
        RootView root(model.get());
        EXPECT_EQ(root.screen(), c.screen);
        ASSERT_NE(root.currentScreen(), nullptr);
    }
}

TEST_F(RootViewTest, EachChangeOfScreenBuildsItAfreshAndOtherChangesKeepIt)
{
    auto model = makeModel();
    model->session().setPhase(Phase::signedIn);
    RootView root(model.get());
    QPointer<QWidget> firstShell = root.currentScreen();

    model->navigation().navigate(AppModel::Destination::library);
    model->navigation().setSettingsRequested(true);
    EXPECT_EQ(root.currentScreen(), firstShell.data());

    model->session().setPhase(Phase::signedOut);
    EXPECT_EQ(root.screen(), Screen::entry);
    model->session().setPhase(Phase::signedIn);
    EXPECT_EQ(root.screen(), Screen::shell);
    EXPECT_NE(root.currentScreen(), firstShell.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstShell.isNull());
}

TEST_F(RootViewTest, StartUpDecidesTheScreenThenInstallsTheTrayAndObservers)
{
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy started(&window, &MainWindow::started);
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    // The tray item is no part of the first screen: it comes once that screen is drawn.
    std::optional<AppModel *> trayAtPaint;
    QObject::connect(window.root(), &RootView::screenPainted, &window, [&] { trayAtPaint = TrayController::shared().model(); });
    EXPECT_EQ(window.root()->screen(), Screen::startUp);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
    // No session cookie: the sign-in entry.
    EXPECT_EQ(model->session().phase(), Phase::signedOut);
    EXPECT_EQ(window.root()->screen(), Screen::entry);
    EXPECT_EQ(TrayController::shared().model(), model.get());
    ASSERT_EQ(painted.size(), 1);
    EXPECT_EQ(painted.first().first().value<Screen>(), Screen::entry);
    ASSERT_TRUE(trayAtPaint.has_value());
    EXPECT_EQ(*trayAtPaint, nullptr);

    // Showing the window again does not start up twice.
    window.hide();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(started.size(), 1);
}

TEST_F(RootViewTest, ARestoredSessionPaintsTheShellAsItsFirstScreen)
{
    // The demo account signed in before, with its rows in the store.
    signInDemo();
    m_defaults->setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), service().options().demoEmail);
    LibraryItem item;
    item.userItemId = QStringLiteral("row-1");
    item.contentId = QStringLiteral("c-row-1");
    item.createdAt = QStringLiteral("2026-03-05T12:00:00.000Z");
    item.title = QStringLiteral("A stored row");
    item.url = QStringLiteral("https://example.com/row-1");
    item.platform = QStringLiteral("web");
    ASSERT_FALSE(m_store
                     ->writeSyncedItemsBlocking(std::nullopt, {{item.userItemId, {}, std::nullopt, 0, std::nullopt,
                                                                LibraryStore::encodeItem(item), std::nullopt}})
                     .error);

    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    EXPECT_EQ(painted.first().first().value<Screen>(), Screen::shell);
    EXPECT_EQ(painted.size(), 1);
}

// New Note from the Home page opens the new note on the library page with its text ready for
// typing, as it does from every other page.
TEST_F(RootViewTest, NewNoteFromHomeOpensTheNoteReadyForTyping)
{
    signInDemo();
    m_defaults->setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), service().options().demoEmail);
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    ASSERT_EQ(window.root()->screen(), Screen::shell);
    ASSERT_EQ(model->navigation().destination(), AppModel::Destination::home);

    window.menus()->action(QStringLiteral("New Note"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return model->library().selectedId().has_value(); }));
    const QString noteId = *model->library().selectedId();
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::library);
    // The note's text takes the keyboard.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *focused = QApplication::focusWidget();
        return focused && window.isAncestorOf(focused) && focused->inherits("quillary::EditorTextView");
    }, 8000));
    EXPECT_EQ(model->library().selectedId(), noteId);
}

// Without a window manager nothing holds the window at its minimum: made smaller, the content
// keeps the minimum's layout and is cut at the edge, never squeezed below it.
TEST_F(RootViewTest, AWindowMadeSmallerThanItsMinimumKeepsTheContentsLayout)
{
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.root()->width(), window.centralWidget()->width());
    // What an X server without a window manager lets any client do.
    window.setMinimumSize(0, 0);
    window.resize(800, 600);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.width(), 800);
    EXPECT_GE(window.root()->width(), MainWindow::kMinimumWidth);
    EXPECT_GE(window.root()->height() + window.menuBar()->height(), MainWindow::kMinimumHeight);
    EXPECT_EQ(window.root()->pos(), QPoint(0, 0));
    // Larger again, it fills the window.
    window.resize(1300, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.root()->size(), window.centralWidget()->size());
}

namespace {

// The window's size as the X server has it.
QSize xWindowSize(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!reply) {
        return {};
    }
    const QSize size(reply->width, reply->height);
    free(reply);
    return size;
}

} // namespace

// On an X server without a window manager, another client makes the window smaller than its
// minimum (as xdotool or a script may): the window goes back to its minimum, so that no page is
// cut at its edge.
TEST_F(RootViewTest, AWindowMadeSmallerFromOutsideReturnsToItsMinimum)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("RootViewTest.AWindowMadeSmallerFromOutsideReturnsToItsMinimum");
        return;
    }
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const auto id = xcb_window_t(window.winId());
    ASSERT_EQ(xWindowSize(other, id), QSize(1200, 800));
    const uint32_t smaller[] = {800, 600};
    xcb_configure_window(other, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, smaller);
    // Answered after the request before it: the server has made the window smaller.
    ASSERT_EQ(xWindowSize(other, id), QSize(800, 600));
    const QSize minimum(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
    EXPECT_TRUE(waitUntil([&] { return xWindowSize(other, id) == minimum && window.size() == minimum; }))
        << "the server has " << xWindowSize(other, id).width() << "x" << xWindowSize(other, id).height();
    EXPECT_EQ(window.root()->size(), window.centralWidget()->size()) << "the content fills the window, uncut";
    xcb_disconnect(other);
    saveUiShot(screenShot(&window), QStringLiteral("main-window-back-at-its-minimum.png"));
}

TEST_F(RootViewTest, ADemoSignInThroughTheWindowReachesTheShell)
{
    makeClient(true, false);
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy started(&window, &MainWindow::started);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); }));
    auto *entry = qobject_cast<NativeSignupEntry *>(window.root()->currentScreen());
    ASSERT_NE(entry, nullptr);
    entry->loginChoice()->click();
    EXPECT_EQ(entry->route(), NativeSignupEntry::Route::login);
    auto *signIn = qobject_cast<SignInView *>(entry->signInContent());
    ASSERT_NE(signIn, nullptr);
    signIn->emailField()->setText(service().options().demoEmail);
    signIn->passwordField()->setText(service().options().demoPassword);
    signIn->submit();

    ASSERT_TRUE(waitUntil([&] { return window.root()->screen() == Screen::shell; }, 8000));
    EXPECT_EQ(model->session().phase(), Phase::signedIn);
    auto *gate = qobject_cast<NativeSignupVerifiedContent *>(window.root()->currentScreen());
    ASSERT_NE(gate, nullptr);
    EXPECT_NE(gate->findChild<Shell *>(), nullptr);
    // Every item that needs an account is offered now.
    EXPECT_TRUE(window.menus()->action(QStringLiteral("New Note"))->isEnabled());
}

TEST_F(RootViewTest, LinksGoToTheOneWindowOfTheApplication)
{
    QuillaryApp app([this] { return makeModel(); }, m_bus);
    MainWindow *window = app.window();
    AppModel *model = app.model();
    model->session().setPhase(Phase::signedIn);
    app.openURLs({QStringLiteral("quillarymac://map")});
    EXPECT_EQ(app.window(), window);
    EXPECT_EQ(app.model(), model);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(model->navigation().destination(), AppModel::Destination::map);
}

} // namespace
} // namespace quillary::test

namespace quillary::test {
namespace {

// While signed in with deferred sign-up on, the gate's watch leaves the library for sign-up:
// when the service refuses a request until the address is verified, when the account it still
// admits must verify now, and when the stored deadline passes. Before, the wrapper only showed
// the shell and each of these left the user in the library.
TEST_F(RootViewTest, TheSignedInGateRoutesToSignupOnItsTriggers)
{
    using Gate = NativeSignupSessionGate;
    enum class Trigger { refusedRequest, requiredState, deadline };
    for (Trigger trigger : {Trigger::refusedRequest, Trigger::requiredState, Trigger::deadline}) {
        makeClient(false, true);
        signInDemo();
        m_defaults->remove(QString::fromLatin1(Gate::kRecordKey));
        dev::DevAccountSignup &record = service().state().signup.of(demoId());
        record = dev::DevAccountSignup{};
        if (trigger == Trigger::requiredState) {
            // An existing account past its verification deadline.
            record.verificationEnrolled = true;
            record.claimedEmail = service().options().demoEmail;
            record.contactState = QStringLiteral("unverified");
            record.deadline = QDateTime::currentDateTimeUtc().addSecs(-60);
        }
        auto model = makeModel();
        model->session().setPhase(Phase::signedIn);
        RootView root(model.get());
        root.resize(1000, 700);
        root.show();
        // The screen goes as soon as the gate routes.
        QPointer<NativeSignupVerifiedContent> gate = qobject_cast<NativeSignupVerifiedContent *>(root.currentScreen());
        ASSERT_FALSE(gate.isNull());
        ASSERT_TRUE(waitUntil([&] { return !gate || !gate->watch()->checking() || root.screen() != Screen::shell; }));
        switch (trigger) {
        case Trigger::refusedRequest:
            EXPECT_EQ(root.screen(), Screen::shell);
            service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/me/usage"), 403,
                                        QJsonObject{{"error", "email_verification_required"}});
            runTask(model->sessionFlow().refreshUsage());
            break;
        case Trigger::requiredState:
            // The evaluation admits the account; the follow-up sees "required".
            ASSERT_TRUE(Gate::storedRecord(*m_defaults));
            EXPECT_TRUE(Gate::storedRecord(*m_defaults)->admitted);
            break;
        case Trigger::deadline:
            EXPECT_EQ(root.screen(), Screen::shell);
            Gate::storeRecord(*m_defaults, Gate::Record{QUuid::fromString(demoId()), m_clock.now().addMSecs(1500), true});
            m_clock.advance(1000);
            EXPECT_EQ(root.screen(), Screen::shell);
            m_clock.advance(1000);
            break;
        }
        EXPECT_EQ(root.screen(), Screen::signupV2) << static_cast<int>(trigger);
        EXPECT_TRUE(model->session().needsNativeSignup());
        EXPECT_EQ(model->session().phase(), Phase::signedOut);
        service().state().signup.of(demoId()) = dev::DevAccountSignup{};
    }
}

// The first frame's buffer is made as the window is shown and readied on a thread while the
// display exposes the window; what the display then shows is still the whole window as its
// widgets draw it.
TEST_F(RootViewTest, TheFirstFrameReachesTheDisplayWhole)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("RootViewTest.TheFirstFrameReachesTheDisplayWhole");
        return;
    }
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    ASSERT_EQ(window.backingStore()->size(), QSize(1200, 800));
    const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = screenShot(&window);
        return shown == drawn;
    })) << "the display shows what the widgets draw";
    saveUiShot(shown, QStringLiteral("main-window-first-frame.png"));
}

// Shown without a window manager, as on a bare X server, the window takes the keyboard at once:
// keys reach it before any click.
TEST_F(RootViewTest, TheWindowTakesTheKeyboardWhenItIsShown)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("RootViewTest.TheWindowTakesTheKeyboardWhenItIsShown");
        return;
    }
    signInDemo();
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.root()->screen() == Screen::shell; }, 8000));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, 8000));
    EXPECT_TRUE(window.isActiveWindow());
}

// A window resized, or gone, while its first frame's buffer is being readied on a thread: the
// thread is waited for before the buffer can be replaced or freed, and the window draws at its
// new size.
TEST_F(RootViewTest, AWindowResizedOrGoneRightAfterShowingIsDrawnOrFreedSafely)
{
    {
        auto model = makeModel();
        MainWindow gone(model.get(), m_bus);
        gone.resize(1200, 800);
        gone.show();
    }
    auto model = makeModel();
    MainWindow window(model.get(), m_bus);
    QSignalSpy painted(window.root(), &RootView::screenPainted);
    window.resize(1200, 800);
    window.show();
    window.resize(1300, 900);
    ASSERT_TRUE(waitUntil([&] { return !painted.isEmpty(); }, 8000));
    EXPECT_EQ(window.backingStore()->size(), QSize(1300, 900));
}

} // namespace
} // namespace quillary::test
