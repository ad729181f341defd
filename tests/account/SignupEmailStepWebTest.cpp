// The e-mail and account steps with the bot check's real page, a page of the web engine: a program of their
// own (account_web_tests), as every test that shows a web page.
#include "SignupPagesFixture.h"

namespace quillary::test {
namespace {

// The bot check's page draws with GL in a window of its own: the sign-up's window is neither
// made again (blank for a moment) when the check appears nor left composing every later
// repaint with GL, and the check's page is seen in its place on the scrolled page.
TEST_F(SignupEmailStep, TheBotCheckLeavesTheWindowAsItWas)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("SignupEmailStep.TheBotCheckLeavesTheWindowAsItWas");
        return;
    }
    QWidget window;
    window.resize(1000, 760);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WId before = window.winId();
    ASSERT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    auto *view = new NativeSignupEmailView(makeModel(), m_clock,
                                           NativeSignupChallengeView::factory(service().baseUrl(), QStringLiteral("widget.invalid")));
    layout->addWidget(view);
    NativeSignupEmailModel &model = *view->model();
    ASSERT_TRUE(waitUntil([&] { return model.challengeReady(); }, 60000)) << "the check passes";
    auto *check = qobject_cast<NativeSignupChallengeView *>(view->challenge());
    ASSERT_NE(check, nullptr);
    QWidget *engine = check->webView();
    QWidget *host = check->findChild<QWidget *>(QStringLiteral("webPageHost"));
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(host, nullptr);
    QImage shown;
    EXPECT_TRUE(waitUntil([&] {
        // Read each time: the page's layout may still move the check after it is ready.
        const QRect area(host->mapTo(&window, QPoint(0, 0)), host->size());
        const QImage drawn = engine->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = screenShot(&window);
        return distinctColours(drawn, 2) > 1 && shown.copy(area) == drawn;
    }, 20000)) << "the check's page is drawn in its place";
    saveUiShot(shown, QStringLiteral("signup-email-bot-check.png"));
    EXPECT_EQ(window.winId(), before) << "the window was made again";
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface) << "the check made the window a GL one";
}

// Where the web pages' plug-in cannot be loaded the check says so in its place instead of
// staying blank; "Retry verification" asks for the plug-in again, and once it is there the
// service's page loads and passes.
TEST_F(SignupEmailStep, ACheckWithoutItsPlugInSaysSoAndRetryAsksAgain)
{
    int asked = 0;
    bool present = false;
    const QUrl base = service().baseUrl();
    const SignupChallengeFactory factory = [&asked, &present, base](SignupChallengeResult result, QWidget *parent) -> QWidget * {
        auto pages = [&asked, &present]() -> WebPageFactory * {
            ++asked;
            return present ? WebPageFactory::shared() : nullptr;
        };
        return new NativeSignupChallengeView(base, QStringLiteral("widget.invalid"), std::move(result), parent, pages);
    };
    auto view = std::make_unique<NativeSignupEmailView>(makeModel(), m_clock, factory);
    view->resize(900, 900);
    view->show();
    const auto saysItCouldNotLoad = [&] { return checkSaysItCouldNotLoad(view->challenge()); };
    ASSERT_TRUE(waitUntil([&] { return saysItCouldNotLoad(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(view->model()->challengeReady());
    EXPECT_TRUE(view->retryButton()->isVisible());
    saveUiShot(view->grab().toImage(), QStringLiteral("signup-email-check-unavailable.png"));

    // Still missing: asked again, and said again.
    QTest::mouseClick(view->retryButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitUntil([&] { return saysItCouldNotLoad(); }));

    present = true;
    QTest::mouseClick(view->retryButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 3);
    ASSERT_TRUE(waitUntil([&] { return view->model()->challengeReady(); }, 60000)) << "the check passes";
    EXPECT_FALSE(saysItCouldNotLoad());
}

// The check's page answered with an error status: the same sentence as a check that cannot
// load (never the service's raw answer), "Continue" disabled and dimmed; once the service is
// back, "Retry verification" loads the page again and the check passes.
TEST_F(SignupEmailStep, ACheckPageAnsweringWithAnErrorSaysSoAndRetryLoadsItAgain)
{
    failTheCheckPage(service());
    auto view = std::make_unique<NativeSignupEmailView>(
        makeModel(), m_clock, NativeSignupChallengeView::factory(service().baseUrl(), QStringLiteral("widget.invalid")));
    view->resize(900, 900);
    view->show();
    QTest::keyClicks(view->emailField(), QStringLiteral("ada@example.com"));
    ASSERT_TRUE(waitUntil([&] { return checkSaysItCouldNotLoad(view->challenge()); }, 60000));
    EXPECT_TRUE(view->retryButton()->isVisible());
    EXPECT_FALSE(view->primary()->isEnabled());
    EXPECT_EQ(view->primary()->opacity(), kDisabledPrimaryOpacity);
    saveUiShot(view->grab().toImage(), QStringLiteral("signup-email-check-error.png"));

    service().faults().clear();
    QTest::mouseClick(view->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->model()->challengeReady(); }, 60000)) << "the check passes";
    EXPECT_FALSE(checkSaysItCouldNotLoad(view->challenge()));
    EXPECT_FALSE(view->retryButton()->isVisible());
    EXPECT_TRUE(view->primary()->isEnabled());
    EXPECT_EQ(view->primary()->opacity(), 1.0);
}

// The deferred step's check page answered with an error status: the sentence of a check that
// cannot load in its place, "Continue" disabled and dimmed, and "Retry verification", which
// loads the page again once the service is back; the check then passes and the form can send.
TEST_F(SignupAccountStep, ACheckPageAnsweringWithAnErrorSaysSoAndRetryLoadsItAgain)
{
    failTheCheckPage(service());
    auto coordinator = coordinatorV2();
    setStep(*coordinator, OnboardingProgressV2::Step::account, QStringLiteral("Ada"));
    auto *model = new NativeSignupAccountModel(
        client(), *coordinator, [this](CancelToken) { return google(); }, [this] { ++signIns; }, [this] { ++completions; });
    std::unique_ptr<NativeSignupAccountView> view(new NativeSignupAccountView(
        model, NativeSignupChallengeView::factory(service().baseUrl(), QStringLiteral("widget.invalid"))));
    view->resize(900, 900);
    view->show();
    typeForm(*view, QStringLiteral("ada@example.com"), QStringLiteral("password1"));
    ASSERT_TRUE(waitUntil([&] { return checkSaysItCouldNotLoad(view->challenge()); }, 60000));
    auto *check = qobject_cast<NativeSignupChallengeView *>(view->challenge());
    ASSERT_NE(check, nullptr);
    ASSERT_NE(check->webView(), nullptr);
    EXPECT_FALSE(check->webView()->isVisibleTo(check)) << "the service's raw answer is shown";
    EXPECT_TRUE(view->retryButton()->isVisible());
    EXPECT_FALSE(view->primary()->isEnabled());
    EXPECT_EQ(view->primary()->opacity(), kDisabledPrimaryOpacity);
    saveUiShot(view->grab().toImage(), QStringLiteral("signup-account-check-error.png"));

    // The page is not loaded again by itself: the retry does it.
    service().faults().clear();
    const int loads = countRequests("GET", "/auth/native-signup-challenge");
    QTest::mouseClick(view->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->captcha().has_value(); }, 60000)) << "the check passes";
    EXPECT_EQ(countRequests("GET", "/auth/native-signup-challenge"), loads + 1);
    EXPECT_FALSE(checkSaysItCouldNotLoad(view->challenge()));
    EXPECT_FALSE(view->retryButton()->isVisible());
    EXPECT_TRUE(view->primary()->isEnabled());
    EXPECT_EQ(view->primary()->opacity(), 1.0);
}

} // namespace
} // namespace quillary::test
