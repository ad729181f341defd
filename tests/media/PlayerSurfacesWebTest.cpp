// The player surfaces with the embedded video player, a page of the web engine: a program of
// their own (media_web_tests), as every test that shows a web page.
#include "PlayerSurfacesFixture.h"

#include "media/FloatingCard.h"

namespace quillary::test {
namespace {

TEST_F(PlayerSurfacesTest, EmbeddedVideoCardFollowsItsStartedAndDismissedState)
{
    // Shown only once the embedded player has started, and then hidden everywhere once closed.
    m_youtube->playerWebView(QStringLiteral("vid"), kDemoVideoId);
    select(kDemoArticleId);
    EXPECT_FALSE(m_surfaces->youTubeCardShown());
    m_youtube->handlePlayerState(1, m_youtube->webView(QStringLiteral("vid")));
    EXPECT_TRUE(m_surfaces->youTubeCardShown());
    EXPECT_TRUE(m_youtube->docked());
    EXPECT_EQ(m_youtube->webView(QStringLiteral("vid"))->parentWidget()->parentWidget(), m_surfaces->youTubeCard()->content());
    m_surfaces->closeYouTubeMini();
    EXPECT_TRUE(m_youtube->miniDismissed());
    EXPECT_FALSE(m_youtube->playing()) << "closed away from its item: paused";
    EXPECT_FALSE(m_youtube->docked());
    select(kDemoPodcastId);
    EXPECT_FALSE(m_surfaces->youTubeCardShown()) << "a dismissed embedded card stays hidden on other items";
    // Stale pages never report.
    m_youtube->handlePlayerState(1, nullptr);
    EXPECT_FALSE(m_youtube->playing());
}

} // namespace
} // namespace quillary::test
