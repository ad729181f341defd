#pragma once

#include "DemoMedia.h"

#include "endpoints/EndpointFixture.h"

#include "media/Playback.h"
#include "multimedia/AudioVideoPlayer.h"
#include "platform/Clock.h"

#include <memory>

namespace quillary::test {

// The shared player against the development service's generated media, on a manual clock.
class PlaybackFixture : public EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        m_playback = std::make_unique<Playback>(Playback::Services{
            .client = &client(),
            .store = [this] { return localStore(); },
            .clock = &m_clock,
            .pauseEmbeddedVideo = [this] { ++m_embeddedPauses; },
        });
    }
    void TearDown() override
    {
        m_playback.reset();
        EndpointTest::TearDown();
    }

    LibraryItem item(const QString &id) { return demoItem(service(), accountId(), id); }
    // Loads the item into the shared player and waits until its media is ready to play.
    AudioVideoPlayer *loadAndWait(const QString &id)
    {
        AudioVideoPlayer *player = runTask(m_playback->load(item(id)));
        if (player) {
            EXPECT_TRUE(waitUntil([player] { return player->mediaStatus() == AudioVideoPlayer::LoadedMedia; }, 10000))
                << "status " << int(player->mediaStatus()) << " error " << player->errorString().toStdString();
        }
        return player;
    }

    ManualClock m_clock;
    int m_embeddedPauses = 0;
    std::unique_ptr<Playback> m_playback;
};

} // namespace quillary::test
