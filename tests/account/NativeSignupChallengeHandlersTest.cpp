// The bot check's callbacks that the web engine calls (its navigation rule and its message),
// called here as the engine would, on a page without an engine.
#include "account/NativeSignupChallengePolicy.h"
#include "account/NativeSignupChallengeView.h"
#include "support/FakeWebPages.h"
#include "support/TestSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// The view loads the check's page, keeps it on the page and the widget's frames, and hands the
// page's verdict to its caller once; a message from anywhere else is not heard.
TEST(NativeSignupChallengeHandlersTest, TheViewsRuleAndMessageGoByThePageItShows)
{
    FakeWebPages pages;
    QList<std::pair<bool, std::optional<QString>>> verdicts;
    NativeSignupChallengeView view(
        QUrl(QStringLiteral("https://api.example.com")), QStringLiteral("widget.example.net"),
        [&verdicts](bool ready, std::optional<QString> token) { verdicts.append({ready, token}); }, nullptr,
        [&pages] { return &pages; });
    FakeWebPage *page = pages.last();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->loads, QList<QUrl>{view.pageURL()});

    EXPECT_TRUE(page->navigate(view.pageURL()));
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("https://widget.example.net/turn/frame")), false));
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://evil.example.com/auth/native-signup-challenge"))));
    EXPECT_TRUE(verdicts.isEmpty());

    const QString channel = QString::fromLatin1(NativeSignupChallengePolicy::kChannel);
    page->post(channel, QJsonObject{{QStringLiteral("kind"), QStringLiteral("verified")}, {QStringLiteral("token"), QStringLiteral("tok")}});
    page->post(channel, QJsonObject{{QStringLiteral("kind"), 1}});
    EXPECT_EQ(verdicts, (QList<std::pair<bool, std::optional<QString>>>{{true, QStringLiteral("tok")}}));
}

} // namespace
} // namespace quillary::test
