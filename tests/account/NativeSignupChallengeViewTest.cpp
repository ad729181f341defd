#include "account/NativeSignupChallengeView.h"
#include "account/SignupKit.h"

#include "app/ModelFixture.h"
#include "api/APIError.h"

#include <QColor>


namespace quillary::test {
namespace {

class SignupChallengeView : public ModelTest {
protected:
    struct Verdicts {
        QList<std::pair<bool, std::optional<QString>>> received;
    };
    std::unique_ptr<NativeSignupChallengeView> makeView(const QUrl &base, Verdicts &verdicts)
    {
        auto view = std::make_unique<NativeSignupChallengeView>(
            base, QStringLiteral("widget.invalid"),
            [&verdicts](bool ready, std::optional<QString> token) { verdicts.received.append({ready, token}); });
        view->resize(400, 110);
        view->show();
        return view;
    }
};

TEST_F(SignupChallengeView, TheDevelopmentPageReportsAPassedCheckWithAToken)
{
    Verdicts verdicts;
    auto view = makeView(service().baseUrl(), verdicts);
    EXPECT_EQ(view->pageURL().path(), QStringLiteral("/auth/native-signup-challenge"));
    ASSERT_TRUE(waitUntil([&] { return !verdicts.received.isEmpty(); }, 60000));
    EXPECT_TRUE(verdicts.received.first().first);
    ASSERT_TRUE(verdicts.received.first().second.has_value());
    const QString token = *verdicts.received.first().second;
    EXPECT_EQ(token.size(), 64);

    // A fresh view is a fresh check with another token.
    Verdicts second;
    auto again = makeView(service().baseUrl(), second);
    ASSERT_TRUE(waitUntil([&] { return !second.received.isEmpty(); }, 60000));
    EXPECT_NE(second.received.first().second, verdicts.received.first().second);

    // The service takes the page's token for one sign-up request.
    runTask(client().sendSignupEmail(QStringLiteral("ada@example.com"), QStringLiteral("Ada"), token));
    const APIError reused = expectThrow<APIError>(
        [&] { runTask(client().sendSignupEmail(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), token)); });
    EXPECT_EQ(reused.status(), 400);
}

// Before the check's page has drawn, the engine paints the page's ground: the sign-up's dark
// background, never a white box on the dark page.
TEST_F(SignupChallengeView, TheViewIsDarkBeforeThePageHasDrawn)
{
    Verdicts verdicts;
    auto view = makeView(service().baseUrl(), verdicts);
    ASSERT_NE(view->webView(), nullptr);
    QObject *page = nullptr;
    for (QObject *child : view->webView()->children()) {
        if (child->inherits("QWebEnginePage")) {
            page = child;
        }
    }
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->property("backgroundColor").value<QColor>(), SignupColors::background());
}

TEST_F(SignupChallengeView, ThePageSwitchedOffReportsThatNoCheckIsNeeded)
{
    service().state().signup.challengeRequired = false;
    Verdicts verdicts;
    auto view = makeView(service().baseUrl(), verdicts);
    ASSERT_TRUE(waitUntil([&] { return !verdicts.received.isEmpty(); }, 60000));
    EXPECT_EQ(verdicts.received, (QList<std::pair<bool, std::optional<QString>>>{{true, std::nullopt}}));
}

TEST_F(SignupChallengeView, APageThatCannotLoadIsNotReady)
{
    const QUrl base = service().baseUrl();
    service().stopListening();
    Verdicts verdicts;
    auto view = makeView(base, verdicts);
    ASSERT_TRUE(waitUntil([&] { return !verdicts.received.isEmpty(); }, 60000));
    EXPECT_EQ(verdicts.received.first(), std::make_pair(false, std::optional<QString>()));
    // Only tidying: while the port was free another connection may have taken it as its own
    // local port, so listening again is not what this test asks about.
    service().resumeListening();
}

} // namespace
} // namespace quillary::test
