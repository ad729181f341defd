#include "account/NativeSignupChallengeView.h"

#include "app/ModelFixture.h"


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
    EXPECT_EQ(verdicts.received.first().second->size(), 48);

    // A fresh view is a fresh check with another token.
    Verdicts second;
    auto again = makeView(service().baseUrl(), second);
    ASSERT_TRUE(waitUntil([&] { return !second.received.isEmpty(); }, 60000));
    EXPECT_NE(second.received.first().second, verdicts.received.first().second);
}

TEST_F(SignupChallengeView, APageThatCannotLoadIsNotReady)
{
    const QUrl base = service().baseUrl();
    service().stopListening();
    Verdicts verdicts;
    auto view = makeView(base, verdicts);
    ASSERT_TRUE(waitUntil([&] { return !verdicts.received.isEmpty(); }, 60000));
    EXPECT_EQ(verdicts.received.first(), std::make_pair(false, std::optional<QString>()));
    EXPECT_TRUE(service().resumeListening());
}

} // namespace
} // namespace quillary::test
