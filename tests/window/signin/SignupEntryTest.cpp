#include "app/ModelFixture.h"
#include "app/ui/UiShots.h"

#include "window/AutofillField.h"
#include "window/SignInView.h"
#include "window/PasswordResetSheet.h"
#include "window/NativeSignupEntry.h"
#include "window/NativeSignupHostV2.h"

#include <QAbstractButton>
#include <QTest>

namespace quillary::test {
namespace {

using Route = NativeSignupEntry::Route;

QCoro::Task<void> finishNothing(QString)
{
    co_return;
}

class SignupEntryTest : public ModelTest {};

TEST_F(SignupEntryTest, RoutesBetweenChoiceSignUpAndSignIn)
{
    auto model = makeModel();
    auto *signIn = new SignInView(model.get());
    NativeSignupEntry entry(finishNothing, signIn);
    entry.resize(1100, 720);
    entry.show();
    QCoreApplication::processEvents();
    saveUiShot(entry.grab().toImage(), QStringLiteral("entry-choice.png"));

    EXPECT_EQ(entry.route(), Route::choice);
    EXPECT_FALSE(signIn->isVisible());

    struct Step {
        QAbstractButton *button;
        Route route;
        bool signInShown;
    };
    const std::vector<Step> steps = {
        {entry.loginChoice(), Route::login, true},
        {entry.loginBack(), Route::choice, false},
        {entry.signupChoice(), Route::signup, false},
        {entry.signupBack(), Route::choice, false},
    };
    for (const Step &step : steps) {
        QTest::mouseClick(step.button, Qt::LeftButton);
        EXPECT_EQ(entry.route(), step.route) << step.button->text().toStdString();
        EXPECT_EQ(signIn->isVisible(), step.signInShown) << step.button->text().toStdString();
    }

    // The sign-in content keeps what was typed while the user goes back and forth.
    entry.setRoute(Route::login);
    QTest::keyClicks(signIn->emailField(), QStringLiteral("a@example.com"));
    entry.setRoute(Route::choice);
    entry.setRoute(Route::login);
    EXPECT_EQ(signIn->email(), QStringLiteral("a@example.com"));
    QCoreApplication::processEvents();
    saveUiShot(entry.grab().toImage(), QStringLiteral("entry-login.png"));
}

TEST(SignupHostTest, OffersTheWayBackToSignIn)
{
    int signIns = 0;
    NativeSignupHostV2 host([&signIns]() { ++signIns; }, finishNothing);
    host.resize(1100, 720);
    ASSERT_NE(host.signInButton(), nullptr);
    host.signInButton()->click();
    EXPECT_EQ(signIns, 1);
    saveUiShot(host.grab().toImage(), QStringLiteral("host-v2.png"));
}

} // namespace
} // namespace quillary::test
