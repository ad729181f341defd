// The media surfaces in the real window: the item page's inline player with a real mp4 and the
// audio dock while audio plays away from its page. The surfaces that show a web page (a video
// service's player, the map) are in MediaWindowWebTest.cpp, a program of their own.
#include "MediaWindowFixture.h"

namespace quillary::test {

TEST_F(MediaWindowTest, AnUploadedVideoShowsItsPictureAtSixteenByNineWithControls)
{
    const QByteArray clip = mediaFixture("clip.mp4");
    ASSERT_FALSE(clip.isEmpty());
    openLibrary();
    MediaPlayer *media = readyPlayer(selectItem(addUpload(QStringLiteral("video-mp4"), QStringLiteral("video"), clip, QStringLiteral("video/mp4"))));
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->state(), MediaPlayer::State::ready);
    QWidget *surface = media->videoSurface();
    ASSERT_NE(surface, nullptr);
    // Laid out at the column's width.
    ASSERT_TRUE(waitUntil([&] { return surface->width() > 400; }));
    EXPECT_NEAR(surface->height(), surface->width() * 9 / 16, 1);
    QuillaryPlayerView *view = Playback::shared().playerView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), surface) << "the inline host holds the one player view";
    EXPECT_EQ(view->size(), surface->size());
    auto *controls = view->findChild<QWidget *>(QStringLiteral("playerBar"));
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->isVisible());

    // Played, the clip's picture (colour bars) reaches the surface.
    media->player()->play();
    ASSERT_TRUE(waitUntil([&] { return view->hasPicture(); }, kEngineWait))
        << "status " << int(media->player()->mediaStatus()) << " " << media->player()->errorString().toStdString()
        << " from " << Playback::shared().source().toString().toStdString();
    const QImage shot = surface->grab().toImage();
    saveUiShot(shot, QStringLiteral("media-video-item.png"));
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 3);
    EXPECT_GT(middle.saturation() + middle.value(), 120) << "a picture, not the black background";
}

TEST_F(MediaWindowTest, AVideoThePlayerCannotReadShowsThePlayersFailureText)
{
    openLibrary();
    MediaPlayer *media = readyPlayer(selectItem(addUpload(QStringLiteral("video-bad"), QStringLiteral("video"),
                                                          QByteArray(4096, 'x'), QStringLiteral("video/mp4"))));
    ASSERT_NE(media, nullptr);
    QuillaryPlayerView *view = Playback::shared().playerView();
    ASSERT_NE(view, nullptr);
    auto *failure = view->findChild<QLabel *>(QStringLiteral("playerFailure"));
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(waitUntil([&] { return failure->isVisible(); }, kEngineWait));
    EXPECT_FALSE(failure->text().isEmpty());
    EXPECT_GT(media->videoSurface()->height(), 200);
}

// With no sound server (as here and on CI), the demo video plays its picture through its end
// and on into its loop, while the main thread is twice busy for 400 ms just as a frame
// reaches it (a slow paint on a loaded machine does that by chance). The engine waits 300 ms
// for a frame to be taken and then stops the stream ("Internal data stream error."), so the
// frames must not wait for the main thread.
TEST_F(MediaWindowTest, AVideoPlaysOnWhenTheMainThreadIsBusyAsAFrameArrives)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillary-test");
    openLibrary();
    MediaPlayer *media = readyPlayer(selectItem(addUpload(QStringLiteral("video-demo"), QStringLiteral("video"),
                                                          dev::demoVideoFile(), QStringLiteral("video/x-msvideo"))));
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->state(), MediaPlayer::State::ready);
    QuillaryPlayerView *view = Playback::shared().playerView();
    ASSERT_NE(view, nullptr);
    auto *failure = view->findChild<QLabel *>(QStringLiteral("playerFailure"));
    ASSERT_NE(failure, nullptr);
    AudioVideoPlayer *player = media->player();
    QStringList errors;
    int frames = 0;
    int loops = 0;
    QObject watching;
    QObject::connect(player, &AudioVideoPlayer::errorOccurred, &watching, [&errors](auto, const QString &text) { errors.append(text); });
    QObject::connect(player, &AudioVideoPlayer::videoFrameChanged, &watching, [&frames] {
        if (++frames == 8 || frames == 20) {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 400) {
            }
        }
    });
    // Back at the start from its last second: the end was reached.
    QObject::connect(player, &AudioVideoPlayer::positionChanged, &watching, [&loops, last = qint64(0)](qint64 position) mutable {
        if (last > 2000 && position < 1000) {
            ++loops;
        }
        last = position;
    });
    player->play();
    // On a loaded machine the engine drops late frames, so the clip's end may come before the
    // second busy frame; the clip loops, so playing on reaches it.
    ASSERT_TRUE(waitUntil([&] { return (loops >= 1 && frames > 20) || !errors.isEmpty(); }, kEngineWait))
        << "stopped at " << player->position() << " after " << frames << " frames and " << loops << " loops";
    EXPECT_EQ(errors, QStringList());
    EXPECT_FALSE(failure->isVisible()) << failure->text().toStdString();
    EXPECT_GT(frames, 20);
    EXPECT_TRUE(view->hasPicture());
    EXPECT_TRUE(Playback::shared().isPlaying());
    saveUiShot(shell->grab().toImage(), QStringLiteral("media-video-busy-main-thread.png"));
}

TEST_F(MediaWindowTest, AudioPlayingAwayFromItsPageShowsTheDockAndLoopsWithoutFetchingAgain)
{
    const QString podcast = addUpload(QStringLiteral("memo-1"), QStringLiteral("audio"), dev::demoAudioFile(), QStringLiteral("audio/wav"));
    addItem(QStringLiteral("other-1"), QStringLiteral("Something else"));
    openLibrary();
    MediaPlayer *media = readyPlayer(selectItem(podcast));
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->state(), MediaPlayer::State::ready);
    AudioVideoPlayer *player = media->player();
    player->play();
    ASSERT_TRUE(waitUntil([&] { return Playback::shared().isPlaying(); }));

    ASSERT_NE(selectItem(QStringLiteral("other-1")), nullptr);
    EXPECT_TRUE(Playback::shared().isPlaying());
    auto *dock = shell->findChild<AudioDock *>();
    ASSERT_NE(dock, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dock->isVisible(); }));
    // Centred over the detail pane, not over the list beside it, and following the player.
    auto *frame = shell->findChild<LibraryFrame *>();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->detail(), nullptr);
    const QRect pane(frame->detail()->mapTo(frame, QPoint(0, 0)), frame->detail()->size());
    EXPECT_NEAR(dock->geometry().center().x(), pane.center().x(), 2);
    EXPECT_TRUE(pane.contains(dock->geometry().center()));
    EXPECT_TRUE(waitUntil([&] { return dock->audioBar()->playing(); })) << "the bar shows the audio playing";
    EXPECT_NE(dock->findChild<AudioBar *>(), nullptr);
    // Nothing the new item page drew covers the dock.
    QWidget *atDock = dock->parentWidget()->childAt(dock->geometry().center());
    EXPECT_TRUE(atDock == dock || dock->isAncestorOf(atDock));
    saveUiShot(shell->grab().toImage(), QStringLiteral("media-audio-dock.png"));

    // The demo tone lasts a moment; two loops later the file was still fetched once.
    const int fetches = countRequestsStartingWith("GET", "/storage/media/");
    int loops = 0;
    QObject counting;
    QObject::connect(player, &AudioVideoPlayer::positionChanged, &counting, [&loops, last = qint64(0)](qint64 position) mutable {
        if (position < last) {
            ++loops;
        }
        last = position;
    });
    ASSERT_TRUE(waitUntil([&] { return loops >= 2; }, kEngineWait))
        << "position " << player->position() << " status " << int(player->mediaStatus()) << " state "
        << int(player->playbackState()) << " " << player->errorString().toStdString();
    EXPECT_EQ(countRequestsStartingWith("GET", "/storage/media/"), fetches);
    EXPECT_LE(fetches, 1);

    // Closing the dock away from the item stops the player.
    dock->onClose();
    EXPECT_FALSE(Playback::shared().player());
    EXPECT_TRUE(waitUntil([&] { return !dock->isVisible(); }));
}

} // namespace quillary::test
