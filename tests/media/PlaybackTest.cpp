/*
 * Runs the shared player through loading, playing, looping, docking and release, with media the
 * development service generates. Each test goes through the fixture's playback object: a load asks
 * the service for the item's media address or takes a kept copy from the local store, and the test
 * waits for the media to be ready before it plays. The service's request log shows whether the
 * network was used, and its injected delays and failures steer the less usual paths. Playback runs
 * in real time, so the tests poll for a position or state rather than expect it right after a
 * call.
 */
#include "PlaybackFixture.h"

#include "media/PlayerHost.h"
#include "media/Playback.h"
#include "media/QuillaryPlayerView.h"

#include "store/LibraryStore.h"

#include "devservice/MediaRoutes.h"
#include "multimedia/AudioVideoPlayer.h"

#include "support/OwnSoundServer.h"

#include <QFile>
#include <QProcess>

namespace quillary::test {
namespace {

// The shared player against the development service's generated media.
class PlaybackTest : public PlaybackFixture {
protected:
    // Counts the logged requests for the item's media address. The log covers the whole test, so a
    // test that loads more than once compares against an earlier count.
    int mediaURLRequests(const QString &id)
    {
        return int(service().requestLog().matching("GET", ("/api/items/" + id + "/file").toUtf8()).size());
    }
    // Records the item as kept and names its media file, both in one blocking write. It creates no
    // file: the caller puts one at the kept path or leaves it out, which is how the missing copy
    // is staged.
    void keep(const QString &id, const QString &fileName)
    {
        LibraryStore *store = localStore();
        const LibraryItem kept = item(id);
        store->writeBlocking([store, kept, fileName](Database &db) {
            store->keepItem(db, kept, std::nullopt);
            store->setKeptMedia(db, fileName, 10, kept.userItemId);
        });
    }
    // Reads back the file name recorded for the item; nullopt means that no kept file is on
    // record.
    std::optional<QString> keptFile(const QString &id)
    {
        LibraryStore *store = localStore();
        return store->readBlocking([store, id](Database &db) { return store->keptMediaFile(db, id); });
    }
};

// Follows one player from load to release: loading leaves it stopped and undocked, and stopping
// clears the item, kind and title along with the player.
TEST_F(PlaybackTest, LoadsPlaysPausesAndStops)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(m_playback->itemId(), kDemoPodcastId);
    EXPECT_EQ(m_playback->title(), QStringLiteral("Ep. 214: Sleep, Memory and Learning with Dr. Ana Ruiz"));
    EXPECT_EQ(m_playback->source().path(), QStringLiteral("/storage/media/") + kDemoPodcastId);
    EXPECT_NEAR(player->duration(), 3000, 100);
    EXPECT_EQ(player->playbackState(), AudioVideoPlayer::StoppedState) << "playback never starts by itself";
    EXPECT_FALSE(m_playback->docked());
    ASSERT_NE(m_playback->playerView(), nullptr);

    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->position() > 200; }));
    EXPECT_TRUE(m_playback->isPlaying());
    player->pause();
    EXPECT_EQ(player->playbackState(), AudioVideoPlayer::PausedState);

    // Both pointers are taken before the stop, because a QPointer turns null by itself when its
    // object is destroyed, while a raw pointer would dangle.
    QPointer<QuillaryPlayerView> view = m_playback->playerView();
    QPointer<AudioVideoPlayer> watched = player;
    m_playback->stop();
    EXPECT_EQ(m_playback->player(), nullptr);
    EXPECT_EQ(m_playback->itemId(), std::nullopt);
    EXPECT_EQ(m_playback->mediaKind(), std::nullopt);
    EXPECT_EQ(m_playback->title(), QString());
    // Objects released with deleteLater go only when their event is handled, so those events are
    // delivered here, before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!view && !watched) << "the old player and its view are released";
}

// A video item must load with both a picture and a sound track, not as sound alone.
TEST_F(PlaybackTest, LoadsTheVideoOfAVideoItem)
{
    AudioVideoPlayer *player = loadAndWait(kDemoVideoId);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(m_playback->isVideo());
    EXPECT_TRUE(player->hasVideo());
    EXPECT_TRUE(player->hasAudio());
}

// With no sound server (as on a bare desktop or a CI machine) the video shows its picture and
// reports no failure, play after play. The failure came from a race with the stand-in sound
// sinks and showed on a busy machine, so the video is played a number of times.
TEST_F(PlaybackTest, AVideoPlaysItsPictureWithoutAnySoundOutput)
{
    // No server to reach, also where the machine has one (read when sound is first asked for).
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillary-test");
    for (int play = 0; play < 8; ++play) {
        AudioVideoPlayer *player = loadAndWait(kDemoVideoId);
        ASSERT_NE(player, nullptr);
        QStringList errors;
        int frames = 0;
        QObject::connect(player, &AudioVideoPlayer::errorOccurred, player,
                         [&errors](auto, const QString &text) { errors.append(text); });
        QObject::connect(player, &AudioVideoPlayer::videoFrameChanged, player, [&frames] { ++frames; });
        player->play();
        // An error ends the wait too, so a failure shows up in the next check with its text
        // instead of as a timeout.
        ASSERT_TRUE(waitUntil([&] { return player->position() > 2500 || !errors.isEmpty(); }, 15000))
            << "stopped at " << player->position() << " in play " << play;
        EXPECT_EQ(errors, QStringList()) << "play " << play;
        EXPECT_GT(frames, 5);
        // Without the stop, the next round's load would return the player already loaded, and
        // nothing would start afresh.
        m_playback->stop();
    }
}

// With a sound server (as on a desktop), the video plays its picture and its sound goes to the
// server's default output, with no failure and no retry without sound.
TEST_F(PlaybackTest, AVideoPlaysItsSoundToTheSoundServer)
{
    // Outside its own sound server the test hands itself over by name and returns; the checks
    // below run in the pass where the server is there. The string must match the suite and test
    // name, so a rename has to change both.
    if (!onOwnSoundServer()) {
        runOnOwnSoundServer("PlaybackTest.AVideoPlaysItsSoundToTheSoundServer");
        return;
    }
    AudioVideoPlayer *player = loadAndWait(kDemoVideoId);
    ASSERT_NE(player, nullptr);
    QStringList errors;
    int frames = 0;
    QObject::connect(player, &AudioVideoPlayer::errorOccurred, player,
                     [&errors](auto, const QString &text) { errors.append(text); });
    QObject::connect(player, &AudioVideoPlayer::videoFrameChanged, player, [&frames] { ++frames; });
    // What the server plays: its streams to the speakers, by the client that opened each.
    const auto serverStreams = [] {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
        // The wait is bounded, and a pactl that fails or hangs gives little or no output, which
        // the polling below takes as no stream yet.
        pactl.waitForFinished(scaledWait(10000));
        return pactl.readAllStandardOutput();
    };
    player->play();
    QByteArray streams;
    ASSERT_TRUE(waitUntil([&] {
        streams = serverStreams();
        return streams.contains("Sink Input #") || !errors.isEmpty();
    }, 15000)) << "no sound reached the server; at " << player->position();
    // Other programs could have streams on a server, so the stream is matched by process id: for
    // process 4242 the listing must hold application.process.id = "4242".
    EXPECT_TRUE(streams.contains("application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"'))
        << "the stream is this process's: " << streams.toStdString();
    ASSERT_TRUE(waitUntil([&] { return player->position() > 2500 || !errors.isEmpty(); }, 15000))
        << "stopped at " << player->position();
    EXPECT_EQ(errors, QStringList());
    EXPECT_GT(frames, 5);
    EXPECT_TRUE(player->hasAudio());
    m_playback->stop();
}

// Seeks close to the end rather than playing the whole item, then watches for the position to fall
// back while playback goes on.
TEST_F(PlaybackTest, ReachingTheEndLoopsToTheStart)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->position() > 0; }));
    player->setPosition(player->duration() - 400);
    qint64 latest = 0;
    const bool wrapped = waitUntil([&] {
        const qint64 now = player->position();
        // A wrap needs a position seen near the end and then one near the start. With 3000 ms of
        // media the seek goes to 2600; samples of 2650, 2900 and 40 give a latest of 2900, above
        // 2400, and 40 is below 1000. The comparison comes before latest is updated, and a low
        // position before the seek has taken effect doesn't count, as latest is still low.
        const bool back = latest > player->duration() - 600 && now < 1000;
        latest = qMax(latest, now);
        return back;
    });
    EXPECT_TRUE(wrapped) << "furthest " << latest;
    EXPECT_TRUE(m_playback->isPlaying());
}

// A second load of the same item hands back the same player, leaves the three flags as set and
// sends no second request.
TEST_F(PlaybackTest, LoadingTheLoadedItemReturnsItsPlayerAndKeepsTheFlags)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    m_playback->setInlineVisible(false);
    m_playback->setMiniDismissed(true);
    m_playback->setDocked(true);
    EXPECT_EQ(runTask(m_playback->load(item(kDemoPodcastId))), player);
    EXPECT_FALSE(m_playback->inlineVisible());
    EXPECT_TRUE(m_playback->miniDismissed());
    EXPECT_TRUE(m_playback->docked());
    EXPECT_EQ(mediaURLRequests(kDemoPodcastId), 1);
}

TEST_F(PlaybackTest, TheInlineVisibilityIsAnnouncedOnlyWhenItChanges)
{
    ASSERT_NE(loadAndWait(kDemoPodcastId), nullptr);
    int changes = 0;
    // The connection ends with this object. It is declared after the counter, so it goes first,
    // and the playback, which outlives the test body, can't reach a counter that is gone.
    QObject listening;
    QObject::connect(m_playback.get(), &Playback::changed, &listening, [&changes] { ++changes; });
    // As a page reports it on every scroll step.
    m_playback->setInlineVisible(true);
    m_playback->setInlineVisible(true);
    EXPECT_EQ(changes, 0);
    m_playback->setInlineVisible(false);
    m_playback->setInlineVisible(false);
    EXPECT_EQ(changes, 1);
    // Coming back into sight brings the mini player back from a dismissal.
    m_playback->setMiniDismissed(true);
    // Counting starts again here, so a signal from the dismissal is left out. The return to sight
    // changes two flags but must announce itself once.
    changes = 0;
    m_playback->setInlineVisible(true);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(m_playback->miniDismissed());
    EXPECT_TRUE(m_playback->inlineVisible());
}

// The first load is held up by 300 ms while a second one starts and finishes. The overtaken load
// must give null and leave the second player in place.
TEST_F(PlaybackTest, ALaterLoadWinsOverOneStillAskingTheService)
{
    service().faults().delay(QStringLiteral("GET"), QStringLiteral("/api/items/") + kDemoPodcastId + QStringLiteral("/file"), 300);
    QCoro::Task<AudioVideoPlayer *> first = m_playback->load(item(kDemoPodcastId));
    AudioVideoPlayer *second = runTask(m_playback->load(item(kDemoVideoId)));
    // The first load is run to its end before the state is checked, so a late answer that replaced
    // the newer item would be noticed.
    EXPECT_EQ(runTask(std::move(first)), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_playback->itemId(), kDemoVideoId);
    EXPECT_EQ(m_playback->player(), second);
}

// With a real file at the kept path and a record naming it, the source is that local file and the
// request count stays at zero.
TEST_F(PlaybackTest, AKeptCopyPlaysWithoutAskingTheService)
{
    const QString name = kDemoPodcastId + QStringLiteral(".wav");
    QFile file(localStore()->keptMediaPath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dev::demoAudioFile());
    // Closing flushes the written bytes, so the player finds the whole file.
    file.close();
    keep(kDemoPodcastId, name);

    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(m_playback->source().isLocalFile());
    EXPECT_EQ(mediaURLRequests(kDemoPodcastId), 0);
}

// A record whose file is absent or has no bytes must not block playback: the service is asked, the
// record and any empty file go, and the item itself remains kept.
TEST_F(PlaybackTest, AMissingOrEmptyKeptCopyIsForgottenAndTheServicePlays)
{
    const struct {
        const char *name;
        bool emptyFile;
    } cases[] = {{"missing", false}, {"empty", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the player of the round before, as a load of the same item would otherwise return
        // it without looking at the kept copy.
        m_playback->stop();
        const QString name = kDemoPodcastId + QStringLiteral(".m4a");
        QFile::remove(localStore()->keptMediaPath(name));
        if (c.emptyFile) {
            QFile file(localStore()->keptMediaPath(name));
            // Opening for writing creates the file, and nothing is written, so it stays at zero
            // bytes.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        keep(kDemoPodcastId, name);
        // The log carries over between rounds: the count goes from 0 to 1 for the missing file,
        // then from 1 to 2 for the empty one.
        const int before = mediaURLRequests(kDemoPodcastId);

        AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
        ASSERT_NE(player, nullptr);
        EXPECT_FALSE(m_playback->source().isLocalFile());
        EXPECT_EQ(mediaURLRequests(kDemoPodcastId), before + 1);
        EXPECT_EQ(keptFile(kDemoPodcastId), std::nullopt) << "the stale record is cleared, so a later pass fetches it again";
        EXPECT_FALSE(QFile::exists(localStore()->keptMediaPath(name)));
        const bool stillKept = localStore()->readBlocking([](Database &db) {
            Statement st = db.prepare("SELECT COUNT(*) FROM kept WHERE itemId = ?");
            st.bindAll(kDemoPodcastId);
            return st.step() && st.int64(0) == 1;
        });
        EXPECT_TRUE(stillKept) << "the item stays kept";
    }
}

// One 404 makes the load give null, yet the item id stays set. That id alone must not pass for a
// loaded item, so the next load asks the service again and gets its player.
TEST_F(PlaybackTest, NoMediaURLLeavesTheItemRequestedWithoutPlayer)
{
    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/items/") + kDemoPodcastId + QStringLiteral("/file"), 404,
                                object(R"({"error":"not_found"})"));
    EXPECT_EQ(runTask(m_playback->load(item(kDemoPodcastId))), nullptr);
    EXPECT_EQ(m_playback->itemId(), kDemoPodcastId);
    EXPECT_EQ(m_playback->player(), nullptr);
    EXPECT_NE(loadAndWait(kDemoPodcastId), nullptr) << "the next load asks again";
}

// Tries the release three ways: with another item's id, while playing, and while paused. Just the
// last one may drop the player.
TEST_F(PlaybackTest, ReleaseIfIdleStopsOnlyAnIdlePlayerOfThatItem)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    m_playback->releaseIfIdle(kDemoVideoId);
    EXPECT_EQ(m_playback->player(), player) << "another item's page changes nothing";

    player->play();
    ASSERT_TRUE(waitUntil([this] { return m_playback->isPlaying(); }));
    m_playback->releaseIfIdle(kDemoPodcastId);
    EXPECT_EQ(m_playback->player(), player) << "a playing player keeps playing";

    player->pause();
    m_clock.advance(1000);
    m_playback->releaseIfIdle(kDemoPodcastId);
    EXPECT_EQ(m_playback->player(), nullptr) << "a paused player is stopped";
}

// Two hosts share one view, and the docked flag decides which holds it. Even rounds dock it in the
// card without controls, odd rounds return it inline with its bar, and the player must report
// playing after each move.
TEST_F(PlaybackTest, MovingTheViewBetweenHostsNeverPausesPlayback)
{
    AudioVideoPlayer *player = loadAndWait(kDemoVideoId);
    ASSERT_NE(player, nullptr);
    // The hosts are children of the window, so they go with it at the end of the test, before the
    // fixture's teardown destroys the playback they point to.
    QWidget window;
    window.resize(640, 400);
    auto *inlineHost = new PlayerHost(m_playback.get(), PlayerHost::Role::inlinePlayer, &window);
    auto *cardHost = new PlayerHost(m_playback.get(), PlayerHost::Role::card, &window);
    inlineHost->setGeometry(0, 0, 320, 180);
    cardHost->setGeometry(320, 220, 300, 168);
    window.show();
    EXPECT_TRUE(inlineHost->holdsView());
    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->position() > 100; }));
    for (int i = 0; i < 6; ++i) {
        const bool docked = i % 2 == 0;
        m_playback->setDocked(docked);
        EXPECT_EQ(cardHost->holdsView(), docked);
        EXPECT_EQ(inlineHost->holdsView(), !docked);
        EXPECT_EQ(m_playback->playerView()->controlsStyle(), docked ? PlayerControlsStyle::none : PlayerControlsStyle::inlineBar);
        EXPECT_EQ(player->playbackState(), AudioVideoPlayer::PlayingState) << "switch " << i;
    }
    const qint64 at = player->position();
    // The reported state could stay at playing with a stalled picture, so the position must also
    // move on.
    EXPECT_TRUE(waitUntil([player, at] { return player->position() > at; })) << "the media goes on after the moves";
}

// One call pauses the shared player and runs the embedded video's pause callback, which the
// fixture counts. The player then counts as idle, so its item's page can release it.
TEST_F(PlaybackTest, SleepPausesBothPlayers)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    player->play();
    ASSERT_TRUE(waitUntil([this] { return m_playback->isPlaying(); }));
    m_playback->pauseAll();
    EXPECT_EQ(player->playbackState(), AudioVideoPlayer::PausedState);
    EXPECT_EQ(m_embeddedPauses, 1);
    m_playback->releaseIfIdle(kDemoPodcastId);
    EXPECT_EQ(m_playback->player(), nullptr);
}

} // namespace
} // namespace quillary::test
