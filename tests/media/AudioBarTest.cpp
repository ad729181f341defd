// The audio bar, the item page's media player and the audio dock over the shared player, with
// the development service's generated media and the bar's observer in virtual time.
#include "PlaybackFixture.h"

#include "media/AudioBar.h"
#include "media/AudioDock.h"
#include "media/MediaPlayer.h"
#include "media/MediaPlayerPortImpl.h"
#include "media/Playback.h"

#include "app/ui/UiShots.h"
#include "multimedia/AudioVideoPlayer.h"
#include "multimedia/MultimediaBackend.h"
#include "platform/Clock.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include <cmath>
#include <limits>

namespace quillary::test {
namespace {

// Rounding has to come before the split into hours, minutes and seconds. 3599.5 becomes 3600 and
// reads "1:00:00"; split first, it would give 59 minutes and 60 seconds. Hours carry no leading
// zero, and minutes are padded only behind hours, as in "1:02:05" against "0:59".
TEST(AudioBarTimeText, ClockTexts)
{
    // The last six rows cover input that is no usable time: negatives, NaN and both infinities
    // read "0:00". The text for 1e300 is 277777777777 h 46 min 40 s, which is exactly 1e15
    // seconds, so huge values are expected to stop at that ceiling instead of overflowing an
    // integer.
    const struct {
        double seconds;
        const char *text;
    } rows[] = {
        // The nearest whole second, halves away from zero.
        {0, "0:00"},
        {0.49, "0:00"},
        {0.5, "0:01"},
        {38.9, "0:39"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {61, "1:01"},
        {599.5, "10:00"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {6000, "1:40:00"},
        {36000, "10:00:00"},
        {360000, "100:00:00"},
        {-0.4, "0:00"},
        {-1, "0:00"},
        {1e300, "277777777777:46:40"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(AudioBar::timeText(row.seconds), QString::fromLatin1(row.text)) << row.seconds;
    }
}

// A player whose reported position lags the sound, as with a sound server that reports no
// progress for the first seconds: the test says what it reports.
class LaggingBackend : public MultimediaBackend {
public:
    // Plays no sound and has no notion of time: play() changes the state but leaves the position
    // alone. Any progress the bar shows beyond the reported value therefore comes from the bar's
    // own clock.
    struct Player : MediaPlayerBackend {
        explicit Player(Listener *listener) : listener(listener) {}
        Listener *listener;
        QUrl url;
        PlaybackState state = StoppedState;
        // In milliseconds. Written by the test or by a seek through setPosition(), never by
        // playing.
        qint64 reported = 0;
        // Reports LoadedMedia from inside the call, so a test can go on after setSource() without
        // running an event loop.
        void setSource(const QUrl &source) override
        {
            url = source;
            listener->mediaStatusChanged(LoadedMedia);
        }
        QUrl source() const override { return url; }
        void play() override { state = PlayingState; }
        void pause() override { state = PausedState; }
        void stop() override { state = StoppedState; }
        qint64 position() const override { return reported; }
        void setPosition(qint64 ms) override { reported = ms; }
        // 38.9 s, chosen off a whole second: the label rounds it to "0:39", while the position at
        // the end must be 38.9 and not the rounded 39.
        qint64 duration() const override { return 38900; }
        double playbackRate() const override { return 1.0; }
        void setPlaybackRate(double) override {}
        int loops() const override { return 1; }
        void setLoops(int) override {}
        PlaybackState playbackState() const override { return state; }
        // Buffered from the start, so the bar cannot take this player for one that still waits for
        // its media.
        MediaStatus mediaStatus() const override { return BufferedMedia; }
        Error error() const override { return NoError; }
        QString errorString() const override { return {}; }
        bool hasAudio() const override { return true; }
        bool hasVideo() const override { return false; }
    };
    // The caller owns the player. The backend keeps a bare pointer so that the test can set the
    // reported position; it is good only while the caller keeps the object, and a second call
    // would replace it.
    std::unique_ptr<MediaPlayerBackend> createPlayer(MediaPlayerBackend::Listener *listener) override
    {
        auto made = std::make_unique<Player>(listener);
        player = made.get();
        return made;
    }
    std::shared_ptr<AudioInputDevice> defaultAudioInput() override { return nullptr; }
    Player *player = nullptr;
};

// Pressing Play starts the clock at once and it runs with the sound while the player still
// reports no progress; when the report comes it takes over, and a pause or a seek stops or
// moves the clock.
TEST(AudioBarClock, FollowsTheSoundWhileThePlayerReportsNoProgressYet)
{
    // Time moves only through advance(), which makes the label after each tick exact. The
    // declaration order matters too: the bar goes first, then the player, then the backend and the
    // clock they were given.
    ManualClock clock;
    LaggingBackend backend;
    AudioVideoPlayer player(&backend);
    player.setSource(QUrl(QStringLiteral("file:///voice-note.m4a")));
    AudioBar bar(&player, nullptr, &clock);
    bar.show();
    const auto tick = [&] { clock.advance(AudioBar::kObserveIntervalMs); };
    // One tick before Play lets the bar read the length while the player is still stopped.
    tick();
    EXPECT_EQ(bar.durationText(), QStringLiteral("0:39"));
    bar.playButton()->click();
    QStringList shown;
    for (int n = 0; n < 10; ++n) { // 5 s, the player still at 0
        tick();
        shown << bar.positionText();
    }
    // After n ticks the clock stands at n halves of a second and the label rounds halves up: 0.5
    // gives "0:01", 1.0 "0:01", 1.5 "0:02", up to 5.0 as "0:05".
    EXPECT_EQ(shown, QStringList({"0:01", "0:01", "0:02", "0:02", "0:03", "0:03", "0:04", "0:04", "0:05", "0:05"}));
    // The report comes: it is where the clock is, or a little behind or ahead; it wins.
    backend.player->reported = 6200;
    // This tick proves little by itself, since the bar's own 5.5 s and the reported 6.2 s both
    // read "0:06". The next one tells them apart: 6.2 + 0.5 = 6.7 reads "0:07", whereas the old
    // clock would be at 6.0 and still read "0:06".
    tick();
    EXPECT_EQ(bar.positionText(), QStringLiteral("0:06"));
    tick();
    EXPECT_EQ(bar.positionText(), QStringLiteral("0:07")) << "6.2 s reported half a second ago";
    tick();
    EXPECT_EQ(bar.positionText(), QStringLiteral("0:07"));
    // Paused, the clock stands at what the player says.
    bar.playButton()->click();
    // The value is changed after the pause, so the label must come from the player. Three ticks
    // are 1.5 s; a clock that kept running from 7.1 would reach 8.6 and read "0:09".
    backend.player->reported = 7100;
    tick();
    tick();
    tick();
    EXPECT_EQ(bar.positionText(), QStringLiteral("0:07"));
    // Never past the end.
    backend.player->reported = 38000;
    // Six ticks are 3 s, which from 38.0 would reach 41.0. The position has to stop at the length,
    // 38.9.
    bar.playButton()->click();
    for (int n = 0; n < 6; ++n)
        tick();
    EXPECT_EQ(bar.position(), 38.9);
}

// Two kinds of time meet in these tests. The player runs in real time, so its progress is awaited
// with waitUntil(), while the bar reads it only when m_clock is advanced. The usual order is
// therefore to wait for the player, then tick, then look at the bar.
class AudioBarTest : public PlaybackFixture {
protected:
    // The next call of the bar's periodic observer.
    void tick() { m_clock.advance(AudioBar::kObserveIntervalMs); }
};

TEST_F(AudioBarTest, FollowsThePlayerEveryHalfSecondWhileShown)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    // The player is already loaded here, yet the bar shows no length: it reads nothing until it is
    // shown and attached.
    AudioBar bar(player, nullptr, &m_clock);
    EXPECT_FALSE(bar.attached());
    EXPECT_FALSE(bar.playing());
    EXPECT_EQ(bar.positionText(), QStringLiteral("0:00"));
    EXPECT_EQ(bar.durationText(), QStringLiteral("0:00"));
    EXPECT_EQ(bar.scrubber()->maximum(), 1000) << "a range of at least 0 to 1 s while the length is unknown";

    bar.show();
    EXPECT_TRUE(bar.attached());
    EXPECT_EQ(bar.observerPlayer(), player);
    // The count covers everything scheduled on m_clock, so a second observer left over from an
    // earlier attach would show up here.
    EXPECT_EQ(m_clock.pendingCount(), 1);

    player->play();
    // The player counts in milliseconds and the bar in seconds, hence 1000 here and 1.0 below.
    ASSERT_TRUE(waitUntil([player] { return player->position() > 1000; }));
    tick();
    EXPECT_TRUE(bar.playing());
    EXPECT_GE(bar.position(), 1.0);
    EXPECT_NEAR(bar.duration(), 3.0, 0.1);
    EXPECT_EQ(bar.durationText(), QStringLiteral("0:03"));
    // The scrubber works in whole milliseconds, so its range follows the length once that is
    // known.
    EXPECT_EQ(bar.scrubber()->maximum(), int(bar.duration() * 1000));
    EXPECT_EQ(m_clock.pendingCount(), 1) << "one observer, rescheduled";

    player->pause();
    tick();
    EXPECT_FALSE(bar.playing()) << "a paused player shows the play image again";

    bar.hide();
    EXPECT_FALSE(bar.attached());
    EXPECT_EQ(bar.observerPlayer(), nullptr);
    // Hiding must also cancel the scheduled call; otherwise it would still fire for a bar that has
    // detached.
    EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(AudioBarTest, PlayPauseFlipsAtOnceAndTheNextTickCorrectsIt)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    AudioBar bar(player, nullptr, &m_clock);
    bar.show();
    // The click sets the bar's own state and commands the player in the same call. No tick happens
    // between the presses, so the second one must act on the state that the first left behind.
    bar.playButton()->click();
    EXPECT_TRUE(bar.playing()) << "without waiting for a tick";
    EXPECT_EQ(bar.playButton()->toolTip(), QStringLiteral("Pause"));
    EXPECT_EQ(player->playbackState(), AudioVideoPlayer::PlayingState);
    bar.playButton()->click();
    EXPECT_FALSE(bar.playing());
    EXPECT_EQ(player->playbackState(), AudioVideoPlayer::PausedState);

    // Something else starts the player; the bar learns it at the next tick.
    player->play();
    // Still false although the player runs: the bar is not told of changes made elsewhere and has
    // to read them.
    EXPECT_FALSE(bar.playing());
    tick();
    EXPECT_TRUE(bar.playing());
    player->pause();
}

TEST_F(AudioBarTest, APlayerStillWaitingForItsMediaShowsThePlayImageAtTheNextTick)
{
    const QString path = QStringLiteral("/storage/media/") + kDemoPodcastId;
    // The fault must be armed before setSource(), which may send the request at once. The service
    // then leaves the GET unanswered and the player stays in LoadingMedia.
    service().faults().hangNext(QStringLiteral("GET"), path);
    AudioVideoPlayer waiting;
    waiting.setSource(service().baseUrl().resolved(QUrl(path)));
    AudioBar bar(&waiting, nullptr, &m_clock);
    bar.show();
    bar.playButton()->click();
    EXPECT_TRUE(bar.playing()) << "the press shows at once";
    // Waiting for the request to reach the service makes sure that the player is really held up by
    // the hanging answer before its state is checked.
    ASSERT_TRUE(waitUntil([&] { return service().requestLog().matching("GET", path.toUtf8()).size() == 1; }));
    ASSERT_EQ(waiting.mediaStatus(), AudioVideoPlayer::LoadingMedia);
    ASSERT_EQ(waiting.playbackState(), AudioVideoPlayer::PlayingState) << "told to play";
    // The player's state is PlayingState at this point, so the tick has to look at the media
    // status as well to arrive at "not playing".
    tick();
    EXPECT_FALSE(bar.playing()) << "waiting counts as not playing";
    waiting.stop();
}

TEST_F(AudioBarTest, ScrubbingHoldsTheKnobAndSeeksOnRelease)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    AudioBar bar(player, nullptr, &m_clock);
    bar.resize(560, 60);
    bar.show();
    // The tick teaches the bar the length and widens the scrubber. With the initial maximum of
    // 1000, QSlider would clamp the position 2000 set below to 1000.
    tick();
    ASSERT_GT(bar.duration(), 2.0);

    QSlider *slider = bar.scrubber();
    // setSliderDown() emits the same pressed and released signals as a mouse, so the bar goes
    // through its real scrubbing path without synthetic mouse events.
    slider->setSliderDown(true);
    EXPECT_TRUE(bar.scrubbing());
    slider->setSliderPosition(2000);
    EXPECT_DOUBLE_EQ(bar.position(), 2.0) << "dragging writes the position";
    EXPECT_EQ(bar.positionText(), QStringLiteral("0:02"));
    tick();
    EXPECT_DOUBLE_EQ(bar.position(), 2.0) << "ticks leave the knob alone while scrubbing";
    // The player never started and has not been moved: the seek belongs to the release, not to
    // each step of the drag.
    EXPECT_LT(player->position(), 500);

    slider->setSliderDown(false);
    EXPECT_FALSE(bar.scrubbing());
    // A seek finishes some time after it is asked for, and not always on the exact millisecond,
    // hence the wait and the tolerance of 100 ms.
    ASSERT_TRUE(waitUntil([player] { return std::abs(player->position() - 2000) < 100; }));
    tick();
    EXPECT_NEAR(bar.position(), 2.0, 0.1);
}

TEST_F(AudioBarTest, AnotherPlayerMovesTheObserver)
{
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    AudioBar bar(player, nullptr, &m_clock);
    bar.show();
    AudioVideoPlayer other;
    other.setPosition(0);
    bar.setPlayer(&other);
    EXPECT_EQ(bar.observerPlayer(), &other);
    EXPECT_EQ(m_clock.pendingCount(), 1) << "the old player's observer went";
    // The old player is started on purpose. A bar that still read it would now show the pause
    // image and a position above 0.3 s.
    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->position() > 300; }));
    tick();
    EXPECT_FALSE(bar.playing()) << "ticks read the new player";
    EXPECT_DOUBLE_EQ(bar.position(), 0);
    player->pause();

    // A bar that is not on screen takes a player without observing it.
    AudioBar hidden(player, nullptr, &m_clock);
    // The one pending call belongs to the first bar, which is still shown; the hidden bar must add
    // none.
    hidden.setPlayer(&other);
    EXPECT_FALSE(hidden.attached());
    EXPECT_EQ(m_clock.pendingCount(), 1);
}

TEST_F(AudioBarTest, MediaPlayerShowsTheBarTheVideoSurfaceOrTheFailure)
{
    const struct {
        QString id;
        std::optional<QString> mediaKind;
        MediaPlayer::State state;
        bool bar;
        bool video;
    } rows[] = {
        {kDemoPodcastId, QStringLiteral("audio"), MediaPlayer::State::ready, true, false},
        {kDemoVideoId, QStringLiteral("video"), MediaPlayer::State::ready, false, true},
        // Any kind but "video" gets the bar, even for a video file.
        {kDemoVideoId, QStringLiteral("clip"), MediaPlayer::State::ready, true, false},
        {kDemoArticleId, QStringLiteral("audio"), MediaPlayer::State::failed, false, false},
    };
    for (const auto &row : rows) {
        // Only the kind is overridden and the id stays, so the two rows with the video's id load
        // the same file and differ in nothing but the kind.
        LibraryItem shown = item(row.id);
        shown.mediaKind = row.mediaKind;
        MediaPlayer view(shown, m_playback.get());
        // The spy is in place before show(), so a failure reported early is counted as well.
        QSignalSpy failed(&view, &MediaPlayer::loadFailed);
        EXPECT_EQ(view.state(), MediaPlayer::State::loading);
        view.resize(640, 360);
        view.show();
        EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("mediaLoading")), nullptr);
        ASSERT_TRUE(waitUntil([&] { return view.state() != MediaPlayer::State::loading; }, 10000)) << row.id.toStdString();
        EXPECT_EQ(view.state(), row.state) << row.id.toStdString();
        EXPECT_EQ(view.audioBar() != nullptr, row.bar) << row.id.toStdString();
        EXPECT_EQ(view.videoSurface() != nullptr, row.video) << row.id.toStdString();
        EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("mediaLoading")), nullptr);
        auto *failure = view.findChild<QLabel *>(QStringLiteral("mediaFailure"));
        // The failure label exists only in the failed state; it is not a hidden widget that sits
        // in the other views.
        EXPECT_EQ(failure != nullptr, row.state == MediaPlayer::State::failed);
        if (failure) {
            EXPECT_EQ(failure->text(), QStringLiteral("Couldn't load this media."));
            EXPECT_EQ(failed.count(), 1);
        }
        if (row.bar) {
            EXPECT_EQ(view.audioBar()->player(), m_playback->player());
        }
        if (row.video) {
            // The video page keeps 16:9: 640 × 9 / 16 = 360.
            EXPECT_EQ(view.heightForWidth(640), 360);
        }
    }
}

TEST_F(AudioBarTest, WithoutTheMultimediaPluginTheItemSaysItCouldNotLoadItsMedia)
{
    // A Playback of its own beside the fixture's, with the same client, store and clock. The only
    // thing it lacks is the backend, which its factory returns as null.
    Playback silent(Playback::Services{
        .client = &client(),
        .store = [this] { return localStore(); },
        .clock = &m_clock,
        .pauseEmbeddedVideo = [] {},
        .multimedia = [] { return static_cast<MultimediaBackend *>(nullptr); },
    });
    for (const QString &id : {kDemoPodcastId, kDemoVideoId}) {
        MediaPlayer view(item(id), &silent);
        QSignalSpy failed(&view, &MediaPlayer::loadFailed);
        view.resize(640, 360);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.state() != MediaPlayer::State::loading; }, 10000)) << id.toStdString();
        EXPECT_EQ(view.state(), MediaPlayer::State::failed);
        auto *failure = view.findChild<QLabel *>(QStringLiteral("mediaFailure"));
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->text(), QStringLiteral("Couldn't load this media."));
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(silent.player(), nullptr);
        EXPECT_FALSE(silent.isPlaying());
        // Neither call has a player to act on. Nothing is checked afterwards; the point is that
        // both return.
        silent.togglePlayback();
        silent.pauseAll();
    }
}

TEST_F(AudioBarTest, APlayerWithoutTheMultimediaPluginFailsItsSourceAndItsViewSaysSo)
{
    AudioVideoPlayer player(static_cast<MultimediaBackend *>(nullptr));
    EXPECT_FALSE(player.isAvailable());
    QuillaryPlayerView view;
    // The view gets its player before the source fails, so it must pick the error up as it
    // happens.
    view.setPlayer(&player);
    QSignalSpy errors(&player, &AudioVideoPlayer::errorOccurred);
    player.setSource(QUrl::fromLocalFile(QStringLiteral("/tmp/any.mp4")));
    player.play();
    // One error for both calls: setSource() fails, and the play() after it must neither report
    // again nor leave the stopped state.
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(player.error(), AudioVideoPlayer::ResourceError);
    EXPECT_EQ(player.mediaStatus(), AudioVideoPlayer::InvalidMedia);
    EXPECT_EQ(player.playbackState(), AudioVideoPlayer::StoppedState);
    auto *failure = view.findChild<QLabel *>(QStringLiteral("playerFailure"));
    ASSERT_NE(failure, nullptr);
    // isHidden() and not isVisible(), because the view itself is never shown and a child of an
    // unshown window is never visible.
    EXPECT_FALSE(failure->isHidden());
    EXPECT_EQ(failure->text(), QStringLiteral("This media can't be played."));
}

TEST_F(AudioBarTest, ADockedPlayerLeavesTheVideoPageBlack)
{
    MediaPlayer view(item(kDemoVideoId), m_playback.get());
    view.resize(640, 360);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.state() == MediaPlayer::State::ready; }, 10000));
    ASSERT_NE(view.videoSurface(), nullptr);
    EXPECT_TRUE(view.videoSurface()->isAncestorOf(m_playback->playerView()));
    // There is a single player view for page and dock. Docking moves it out of the page's surface,
    // and undocking below has to bring it back.
    m_playback->setDocked(true);
    EXPECT_FALSE(view.videoSurface()->isAncestorOf(m_playback->playerView())) << "the card holds the one view";
    const QImage surface = view.videoSurface()->grab().toImage();
    // The middle is taken from the image and not from the widget, since a grab on a scaled display
    // has more pixels than the widget's logical size.
    const QPoint middle(surface.width() / 2, surface.height() / 2);
    EXPECT_EQ(QColor(surface.pixel(middle)), QColor(Qt::black));
    m_playback->setDocked(false);
    EXPECT_TRUE(view.videoSurface()->isAncestorOf(m_playback->playerView()));
}

TEST_F(AudioBarTest, AMediaKindWinsOverAVideoServiceLink)
{
    // The record carries both a media kind and a video link, so the choice between the two players
    // is a real conflict.
    LibraryItem shown = item(kDemoPodcastId);
    shown.url = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
    shown.platform = QStringLiteral("youtube");
    InlinePlayer inlinePlayer(shown, m_playback.get(), nullptr);
    EXPECT_NE(inlinePlayer.mediaPlayer(), nullptr) << "the shared player, not the embedded video player";

    // With the kind gone and the link unchanged, the link decides. The order of these two checks
    // in InlinePlayer is what the test pins down.
    shown.mediaKind.reset();
    InlinePlayer embedded(shown, m_playback.get(), nullptr);
    EXPECT_EQ(embedded.mediaPlayer(), nullptr);
}

TEST_F(AudioBarTest, LeavingThePageKeepsAPlayingPlayerAndReleasesAnIdleOne)
{
    const LibraryItem podcast = item(kDemoPodcastId);
    auto view = std::make_unique<MediaPlayer>(podcast, m_playback.get());
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->state() == MediaPlayer::State::ready; }, 10000));
    AudioVideoPlayer *player = view->player();
    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->playbackState() == AudioVideoPlayer::PlayingState; }));
    // The sound runs in real time but m_clock stands still, so the test moves it by hand before
    // the page goes away.
    m_clock.advance(2000);
    view.reset();
    EXPECT_EQ(m_playback->player(), player) << "still playing after the page went";

    player->pause();
    m_clock.advance(2000);
    view = std::make_unique<MediaPlayer>(podcast, m_playback.get());
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->state() == MediaPlayer::State::ready; }, 10000));
    // The same pointer shows that the second page took over the loaded player instead of loading
    // the item again.
    EXPECT_EQ(view->player(), player) << "the loaded item's player again";
    // This time the player is paused, so nothing holds it once the page is gone. The local pointer
    // must not be used after this line.
    view.reset();
    EXPECT_EQ(m_playback->player(), nullptr) << "an idle player is released";
}

TEST_F(AudioBarTest, DockCarriesTheBarOfTheSharedPlayer)
{
    // The dock is created while nothing is loaded and is never told of the load or the stop; it
    // has to follow the shared Playback on its own.
    AudioDock dock(m_playback.get());
    dock.show();
    EXPECT_FALSE(dock.hasContent());
    EXPECT_FALSE(dock.audioBar()->isVisible());
    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(dock.hasContent());
    EXPECT_TRUE(dock.audioBar()->isVisible());
    EXPECT_EQ(dock.audioBar()->player(), player);
    EXPECT_EQ(dock.audioBar()->width(), AudioDock::kBarWidth);
    m_playback->stop();
    EXPECT_FALSE(dock.hasContent());
    EXPECT_FALSE(dock.audioBar()->isVisible());
}

TEST_F(AudioBarTest, Pictures)
{
    // Saves pictures for a person to look at and compares no pixels. The widgets made with new
    // belong to this page, which deletes them at the end.
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor(16, 16, 14));
    page.setPalette(palette);
    page.resize(700, 200);
    // The failed load first: a load of another item would stop the podcast.
    LibraryItem missing = item(kDemoArticleId);
    missing.mediaKind = QStringLiteral("audio");
    auto *failed = new MediaPlayer(missing, m_playback.get(), nullptr, &page);
    failed->setGeometry(20, 110, 660, 40);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return failed->state() == MediaPlayer::State::failed; }, 10000));

    AudioVideoPlayer *player = loadAndWait(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    auto *bar = new AudioBar(player, &page, &m_clock);
    bar->setGeometry(20, 20, 660, 60);
    bar->show();
    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->position() > 1000; }));
    // Without this tick the picture would show the bar as it was before the second of sound that
    // was just awaited.
    tick();
    saveUiShot(page.grab().toImage(), QStringLiteral("media-audio-bar.png"));
    player->pause();

    AudioDock dock(m_playback.get());
    dock.resize(dock.sizeHint());
    dock.show();
    saveUiShot(dock.grab().toImage(), QStringLiteral("media-audio-dock.png"));
}

} // namespace
} // namespace quillary::test
