/*
 * Puts the player surfaces on a real, shown 1000 by 700 widget, backed by a live playback object
 * and an embedded-video controller that both use the test service. Tests steer the surfaces
 * through two shared values, the selected id and the chat flag, which the surfaces read through
 * callbacks. A change to either is followed by a refresh: select does both steps, while a test
 * that sets the chat flag calls the refresh itself.
 */
#pragma once

#include "DemoMedia.h"

#include "endpoints/EndpointFixture.h"

#include "media/Playback.h"
#include "media/PlayerSurfaces.h"
#include "media/YouTubeController.h"
#include "multimedia/AudioVideoPlayer.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace quillary::test {

// The surfaces over a library frame with the real player and the service's media.
class PlayerSurfacesTest : public EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        m_playback = std::make_unique<Playback>(Playback::Services{
            .client = &client(), .store = [this] { return localStore(); }, .pauseEmbeddedVideo = [] {}});
        m_youtube = std::make_unique<YouTubeController>(YouTubeController::Options{.apiBase = service().baseUrl()});
        m_frame = std::make_unique<QWidget>();
        m_frame->setObjectName(QStringLiteral("frame"));
        m_frame->setAttribute(Qt::WA_StyledBackground, true);
        m_frame->setStyleSheet(QStringLiteral("#frame { background: rgb(22, 22, 19); }"));
        m_frame->resize(1000, 700);
        m_surfaces = new PlayerSurfaces(m_frame.get(), m_playback.get(), m_youtube.get(),
                                        {.selectedId = [this] { return m_selected; }, .itemChatOpen = [this] { return m_chatOpen; }});
        m_frame->show();
    }
    void TearDown() override
    {
        // The frame goes first because the surfaces built on it were given raw pointers to the
        // playback and the controller, which must outlive them.
        m_frame.reset();
        m_playback.reset();
        m_youtube.reset();
        EndpointTest::TearDown();
    }
    // Returns null when loading fails, after recording a failure that does not stop the test, so
    // callers assert on the result before using it.
    AudioVideoPlayer *load(const QString &id)
    {
        AudioVideoPlayer *player = runTask(m_playback->load(demoItem(service(), accountId(), id)));
        EXPECT_NE(player, nullptr);
        if (player) {
            EXPECT_TRUE(waitUntil([player] { return player->mediaStatus() == AudioVideoPlayer::LoadedMedia; }, 10000));
        }
        return player;
    }
    void select(std::optional<QString> id)
    {
        m_selected = std::move(id);
        m_surfaces->refresh();
    }
    QImage shot() { return m_frame->grab().toImage(); }

    std::unique_ptr<Playback> m_playback;
    std::unique_ptr<YouTubeController> m_youtube;
    std::unique_ptr<QWidget> m_frame;
    PlayerSurfaces *m_surfaces = nullptr;
    std::optional<QString> m_selected;
    bool m_chatOpen = false;
};

} // namespace quillary::test
