/*
 * Drives the signed-out entry screen with simulated clicks and checks which route and which widget
 * each click leads to. The fixture swaps the shared sign-up content factories for ones built on
 * the test's own client, clock and model, and puts the old ones back at teardown. The first test
 * walks one entry widget through choice, sign-in and sign-up, and checks that a single sign-in
 * widget serves the whole walk. The second test needs no fixture: it makes the draft path fail and
 * checks that the host's status page still leads back to sign-in.
 */
#include "app/ModelFixture.h"
#include "app/ui/UiShots.h"

#include "window/AutofillField.h"
#include "window/SignInView.h"
#include "window/PasswordResetSheet.h"
#include "account/NativeSignupEntry.h"
#include "account/NativeSignupHosts.h"
#include "account/NativeSignupContents.h"
#include "account/NativeSignupFlowView.h"
#include "account/SignupKit.h"
#include "account/SignupStatusPage.h"

#include <QAbstractButton>
#include <QTest>

#include <functional>

namespace quillary::test {
namespace {

using Route = NativeSignupEntry::Route;

QCoro::Task<void> finishNothing(QUuid)
{
    // This statement makes the function a coroutine; without it the body would yield no task to
    // its caller.
    co_return;
}

// The app's sign-up contents over this test's client, as the root view installs them.
class SignupEntryTest : public ModelTest {
protected:
    // Writes the saved factories back unconditionally, so a test on this fixture has to call
    // installContents() first; otherwise a default-constructed set would be installed.
    void TearDown() override
    {
        // Goes before the base teardown because the installed services were given pointers to the
        // fixture's client and clock.
        NativeSignupContentFactories::installed() = m_savedContents;
        ModelTest::TearDown();
    }
    // Call it once per test, after makeClient(): a second call would save this test's own
    // factories as the ones to restore.
    void installContents(AppModel *model)
    {
        m_savedContents = NativeSignupContentFactories::installed();
        NativeSignupContentServices services;
        services.api = &client();
        services.clock = &m_clock;
        services.appModel = model;
        installNativeSignupContents(services);
    }

private:
    NativeSignupContentFactories m_savedContents;
};

TEST_F(SignupEntryTest, RoutesBetweenChoiceSignUpAndSignIn)
{
    makeClient(true, false);
    auto model = makeModel();
    installContents(model.get());
    // Stays null until the entry calls the factory below, which captures it by reference; that is
    // how the test sees when the screen is made.
    SignInView *signIn = nullptr;
    NativeSignupEnvironment environment;
    environment.api = &client();
    environment.clock = &m_clock;
    environment.draftFile = [this] { return m_dir.filePath(QStringLiteral("Signup/draft.json")); };
    environment.nativeSignupEnabled = [] { return true; };
    environment.deferredSignupEnabled = [] { return false; };
    NativeSignupEntry entry(
        finishNothing,
        [&](std::function<void()> startSignup) {
            signIn = new SignInView(model.get());
            signIn->setStartSignup(std::move(startSignup));
            return signIn;
        },
        environment);
    entry.resize(1100, 720);
    entry.show();
    QCoreApplication::processEvents();
    saveUiShot(entry.grab().toImage(), QStringLiteral("entry-choice.png"));

    EXPECT_EQ(entry.route(), Route::choice);
    // The sign-in screen is made on the first visit to its route, not for the choice.
    EXPECT_EQ(signIn, nullptr);
    EXPECT_EQ(entry.signInContent(), nullptr);

    struct Step {
        // A function rather than a pointer, so each button is looked up just before its click,
        // after the earlier steps have run.
        std::function<QAbstractButton *()> button;
        Route route;
        bool signInShown;
    };
    const std::vector<Step> steps = {
        {[&] { return entry.loginChoice(); }, Route::login, true},
        {[&] { return entry.loginBack(); }, Route::choice, false},
        {[&] { return entry.signupChoice(); }, Route::signup, false},
    };
    // The steps depend on their order: choice to login, back to choice, then to signup. From the
    // first click on signIn is set, so the two later steps check that the same widget still exists
    // but is hidden.
    for (const Step &step : steps) {
        QAbstractButton *button = step.button();
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(entry.route(), step.route) << button->text().toStdString();
        ASSERT_NE(signIn, nullptr);
        EXPECT_EQ(entry.signInContent(), signIn);
        EXPECT_EQ(signIn->isVisible(), step.signInShown) << button->text().toStdString();
    }

    // The flow's own way to sign-in shows the sign-in screen, whose "← Back" leads to the choice.
    ASSERT_NE(entry.router(), nullptr);
    // The flow's content is only read once the host reports ready, so the wait has to come before
    // the cast below.
    ASSERT_TRUE(waitUntil([&] { return entry.router()->host()->ready(); }));
    auto *flow = entry.router()->host();
    ASSERT_NE(flow->content(), nullptr);
    auto *content = qobject_cast<NativeSignupContent *>(flow->content());
    ASSERT_NE(content, nullptr);
    QAbstractButton *signInLink = content->flow()->shell()->signInLink();
    ASSERT_TRUE(signInLink->isVisible());
    QTest::mouseClick(signInLink, Qt::LeftButton);
    EXPECT_EQ(entry.route(), Route::login);
    EXPECT_TRUE(signIn->isVisible());
    QTest::mouseClick(entry.loginBack(), Qt::LeftButton);
    EXPECT_EQ(entry.route(), Route::choice);

    // The sign-in content keeps what was typed while the user goes back and forth.
    entry.setRoute(Route::login);
    // The text goes in on one visit and is read after a round trip through the choice, so a screen
    // rebuilt on return would come back empty and fail here.
    QTest::keyClicks(signIn->emailField(), QStringLiteral("a@example.com"));
    entry.setRoute(Route::choice);
    entry.setRoute(Route::login);
    EXPECT_EQ(signIn->email(), QStringLiteral("a@example.com"));
    EXPECT_EQ(entry.signInContent(), signIn);
    QCoreApplication::processEvents();
    saveUiShot(entry.grab().toImage(), QStringLiteral("entry-login.png"));
}

TEST(SignupHostTest, OffersTheWayBackToSignIn)
{
    int signIns = 0;
    NativeSignupEnvironment environment;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void.
    environment.draftFile = []() -> QString { throw std::runtime_error("no folder"); };
    NativeSignupHostV2 host([&signIns]() { ++signIns; }, finishNothing, environment);
    host.resize(1100, 720);
    runTask(host.prepare());
    // The host is never shown, so isVisible() would be false here; isVisibleTo() asks whether the
    // button would appear if the host were shown.
    ASSERT_TRUE(host.statusPage()->backButton()->isVisibleTo(&host));
    host.statusPage()->backButton()->click();
    // click() runs its handlers before returning, so the count can be read at once; exactly 1 also
    // rules out a callback connected twice.
    EXPECT_EQ(signIns, 1);
    saveUiShot(host.grab().toImage(), QStringLiteral("host-v2.png"));
}

} // namespace
} // namespace quillary::test
