/*
 * Checks which surface shows the one shared player as the selection, the inline player's
 * visibility and the dismissal change. The geometry, tap and link tests need no fixture and call
 * their code directly. The others run on the fixture's frame: they load an item, change one
 * condition at a time and read back who holds the view and which card is visible. Steps within a
 * test build on each other, so moving one changes what the later ones prove.
 */
#include "DemoMedia.h"
#include "PlayerSurfacesFixture.h"

#include "endpoints/EndpointFixture.h"

#include "app/ui/UiShots.h"
#include "library/LibraryFrameLayout.h"
#include "media/PlayerHost.h"
#include "media/AudioBar.h"
#include "media/AudioDock.h"
#include "media/DragSurface.h"
#include "media/FloatingCard.h"
#include "media/MediaPlayer.h"
#include "media/MediaPlayerPortImpl.h"
#include "media/Playback.h"
#include "media/YouTubeController.h"
#include "media/PlayerSurfaces.h"
#include "multimedia/AudioVideoPlayer.h"

#include <QApplication>
#include <QMouseEvent>

namespace quillary::test {
namespace {


TEST(FloatingCardOffset, StaysEightPointsInsideItsContainer)
{
    // A 300 x 168 card resting at the bottom-right of a 1000 x 700 pane, 24 points in.
    const QRectF pane(0, 0, 1000, 700);
    // The card's left edge is at 676 and its top at 508, leaving 24 points at the right and
    // bottom. With an 8-point inset, 16 of those are free, which gives the expected 16; to the
    // left the room is 676 - 8 = 668 and upward 508 - 8 = 500.
    const QRectF resting(1000 - 24 - 300, 700 - 24 - 168, 300, 168);
    // With chat open the expected -365 puts the card's right edge at 976 - 365 = 611, 8 points
    // inside a container that ends at 619, so even a zero proposal is moved.
    const QRectF chatBounds = libraryCardBounds(pane, true);
    const struct {
        const char *why;
        QSizeF proposed;
        std::optional<QRectF> container;
        // An empty frame means the card has no size yet, and the proposal then comes back
        // unchanged, as it does without a container.
        QRectF frame;
        QSizeF expected;
    } cases[] = {
        {"inside", QSizeF(-100, -50), pane, resting, QSizeF(-100, -50)},
        {"past the right edge", QSizeF(500, 0), pane, resting, QSizeF(16, 0)},
        {"past the bottom edge", QSizeF(0, 500), pane, resting, QSizeF(0, 16)},
        {"past the left edge", QSizeF(-5000, 0), pane, resting, QSizeF(-668, 0)},
        {"past the top edge", QSizeF(0, -5000), pane, resting, QSizeF(0, -500)},
        {"chat open moves the right edge in", QSizeF(0, 0), chatBounds, resting, QSizeF(-365, 0)},
        {"not measured yet", QSizeF(9000, 9000), pane, QRectF(), QSizeF(9000, 9000)},
        {"no container", QSizeF(9000, 9000), std::nullopt, resting, QSizeF(9000, 9000)},
        {"larger than its container", QSizeF(50, 50), QRectF(0, 0, 200, 100), QRectF(10, 10, 300, 168), QSizeF(-2, -2)},
    };
    // When the card is larger than its container both limits cannot hold, and the left and top
    // edges win: from 10 to 8 gives -2, whereas the right limit would give 192 - 310 = -118.
    for (const auto &c : cases) {
        EXPECT_EQ(FloatingCard::clampedOffset(c.proposed, c.frame, QSizeF(0, 0), c.container), c.expected) << c.why;
    }
    // The resting place is the frame less the offset already applied.
    EXPECT_EQ(FloatingCard::clampedOffset(QSizeF(500, 0), resting.translated(-40, 0), QSizeF(-40, 0), pane), QSizeF(16, 0));
}

// A press at (50, 50) is moved, brought back and released, so the outcome rests on the move in
// between and not on the release point. The limit applies to each axis by itself: (3, 3) is a tap
// although it is about 4.24 points long, while (4, 0) is a drag.
TEST(DragOrTap, APressThatMovesThreePointsOrLessIsATap)
{
    const struct {
        QPointF to;
        bool tap;
    } cases[] = {{QPointF(3, 3), true}, {QPointF(-3, 0), true}, {QPointF(4, 0), false}, {QPointF(0, -4), false}};
    for (const auto &c : cases) {
        DragSurface surface;
        surface.resize(100, 100);
        int begins = 0, taps = 0;
        QList<QSizeF> drags;
        surface.onBegin = [&] { ++begins; };
        surface.onTap = [&] { ++taps; };
        surface.onDrag = [&](QSizeF t) { drags.append(t); };
        const QPointF start(50, 50);
        QMouseEvent press(QEvent::MouseButtonPress, start, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&surface, &press);
        QMouseEvent move(QEvent::MouseMove, start + c.to, start + c.to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&surface, &move);
        // Back to the start: once a drag, always a drag for this press.
        QMouseEvent back(QEvent::MouseMove, start, start, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&surface, &back);
        QMouseEvent release(QEvent::MouseButtonRelease, start, start, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&surface, &release);
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(taps, c.tap ? 1 : 0) << c.to.x() << "," << c.to.y();
        if (!c.tap) {
            ASSERT_EQ(drags.size(), 2);
            EXPECT_EQ(drags.first(), QSizeF(c.to.x(), c.to.y()));
            // The translation is measured from the press point, not from the previous move, so
            // returning to the start gives zero instead of the reverse step.
            EXPECT_EQ(drags.last(), QSizeF(0, 0));
        } else {
            EXPECT_TRUE(drags.isEmpty());
        }
    }
}

TEST_F(PlayerSurfacesTest, VideoCardTakesThePlayerWhenTheInlinePlayerScrollsAway)
{
    select(kDemoVideoId);
    AudioVideoPlayer *player = load(kDemoVideoId);
    ASSERT_NE(player, nullptr);
    // A local, so it is gone before TearDown releases the playback it points to.
    PlayerHost inlineHost(m_playback.get(), PlayerHost::Role::inlinePlayer);
    EXPECT_FALSE(m_surfaces->videoCardShown());
    EXPECT_FALSE(m_playback->docked());
    EXPECT_TRUE(inlineHost.holdsView());
    player->play();

    m_playback->setInlineVisible(false);
    EXPECT_TRUE(m_surfaces->videoCardShown());
    EXPECT_TRUE(m_surfaces->videoCard()->isVisible());
    EXPECT_TRUE(m_playback->docked());
    EXPECT_FALSE(inlineHost.holdsView());
    EXPECT_EQ(m_playback->playerView()->controlsStyle(), PlayerControlsStyle::none);
    EXPECT_EQ(m_surfaces->videoCard()->cardFrame(), QRectF(1000 - 24 - 300, 700 - 24 - 168, 300, 168));
    test::saveUiShot(shot(), QStringLiteral("media-video-card.png"));

    // Closing it on the item's own page hides it and keeps playing, back inline.
    m_surfaces->closeMini();
    EXPECT_TRUE(m_playback->miniDismissed());
    EXPECT_FALSE(m_surfaces->videoCard()->isVisible());
    EXPECT_FALSE(m_playback->docked());
    EXPECT_TRUE(inlineHost.holdsView());
    EXPECT_EQ(m_playback->player(), player);

    // Another item: the dismissed card shows again; closing it there stops the player.
    select(kDemoArticleId);
    EXPECT_TRUE(m_surfaces->videoCard()->isVisible());
    m_surfaces->tapVideoCard();
    m_surfaces->closeMini();
    EXPECT_EQ(m_playback->player(), nullptr);
    EXPECT_FALSE(m_surfaces->videoCard()->isVisible());
}

TEST_F(PlayerSurfacesTest, AudioDockShowsAwayFromItsPage)
{
    EXPECT_FALSE(m_surfaces->audioDock()->hasContent()) << "empty while the player has no item";
    AudioVideoPlayer *player = load(kDemoPodcastId);
    ASSERT_NE(player, nullptr);
    select(std::nullopt);
    // The dismissal is set first to show that it holds back the dock only on the item's own page,
    // and no item is selected here.
    m_playback->setMiniDismissed(true);
    EXPECT_TRUE(m_surfaces->audioDockShown()) << "no selection counts as another item";
    EXPECT_TRUE(m_surfaces->audioDock()->isVisible());
    EXPECT_FALSE(m_surfaces->videoCardShown());
    EXPECT_FALSE(m_playback->docked()) << "audio never docks a video view";
    player->play();
    ASSERT_TRUE(waitUntil([player] { return player->position() > 300; }));
    player->pause();
    // The widget's geometry includes a shadow margin on all four sides, which is taken off to get
    // the visible dock.
    const QRect dock = m_surfaces->audioDock()->geometry().adjusted(FloatingCard::kShadowMargin, FloatingCard::kShadowMargin,
                                                                    -FloatingCard::kShadowMargin, -FloatingCard::kShadowMargin);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge: 679 + 1
    // = 680.
    EXPECT_EQ(dock.bottom() + 1, 700 - 20);
    EXPECT_NEAR(dock.center().x(), 500, 1);
    test::saveUiShot(shot(), QStringLiteral("media-audio-dock.png"));

    m_chatOpen = true;
    m_surfaces->refresh();
    const QRect withChat = m_surfaces->audioDock()->geometry();
    // The margins are equal left and right, so the centre needs no adjustment. The dock is centred
    // in the 619 points beside the chat: 619 / 2 gives 309 in integers, and the tolerance of 1
    // absorbs the rounding.
    EXPECT_NEAR(withChat.center().x(), (1000 - 381) / 2, 1);

    select(kDemoPodcastId);
    EXPECT_FALSE(m_surfaces->audioDockShown()) << "dismissed on its own page";
    m_playback->setInlineVisible(true);
    m_playback->setInlineVisible(false);
    EXPECT_TRUE(m_surfaces->audioDockShown()) << "scrolling back cleared the dismissal";
}

TEST_F(PlayerSurfacesTest, DraggingTheCardMovesBothCardsWithinThePane)
{
    select(kDemoArticleId);
    ASSERT_NE(load(kDemoVideoId), nullptr);
    FloatingCard *card = m_surfaces->videoCard();
    ASSERT_TRUE(card->isVisible());
    EXPECT_FALSE(card->closeButtonVisible());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->closeButtonVisible()) << "the close button shows while the pointer is over the card";
    test::saveUiShot(shot(), QStringLiteral("media-video-card-hover.png"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->closeButtonVisible());

    // The x part fits and is taken whole: 676 - 200 = 476. The y part is cut to -500, since 508 -
    // 500 = 8 is the top limit.
    card->onDragOffset(QSizeF(0, 0), QSizeF(-200, -5000));
    EXPECT_EQ(m_surfaces->miniOffset(), QSizeF(-200, -500));
    EXPECT_EQ(card->cardFrame().topLeft(), QPointF(1000 - 24 - 300 - 200, 8));
    EXPECT_EQ(m_surfaces->youTubeCard()->cardFrame().topLeft(), card->cardFrame().topLeft()) << "one offset for both cards";
}

TEST(InlinePlayer, VideoServiceLinksPlayInTheEmbeddedPlayer)
{
    const struct {
        const char *url;
        // Empty when the link is not to be played as an embedded video. The host must match as a
        // whole, as notyoutube.com shows, and v is found wherever it stands in the query.
        std::optional<QString> id;
    } cases[] = {
        {"https://www.youtube.com/watch?v=wjZofJX0v4M", QStringLiteral("wjZofJX0v4M")},
        {"https://youtube.com/watch?list=x&v=abc_-1", QStringLiteral("abc_-1")},
        {"https://youtu.be/YbZ3zDzDnrw?t=3", QStringLiteral("YbZ3zDzDnrw")},
        {"https://www.youtube.com/embed/e1", QStringLiteral("e1")},
        {"https://www.youtube.com/channel/c1", std::nullopt},
        {"https://notyoutube.com/watch?v=x", std::nullopt},
        {"https://files.quillary.test/recordings/a.m4a", std::nullopt},
    };
    for (const auto &c : cases) {
        LibraryItem item;
        item.url = QString::fromLatin1(c.url);
        EXPECT_EQ(InlinePlayer::videoServiceId(item), c.id) << c.url;
    }
}

TEST_F(PlayerSurfacesTest, InlinePlayerLoadsWhenShownAndLetsAnIdleItemGoWithThePage)
{
    LibraryItem podcast = demoItem(service(), accountId(), kDemoPodcastId);
    auto *view = new InlinePlayer(podcast, m_playback.get(), m_youtube.get(), m_frame.get());
    view->setGeometry(0, 0, 600, 40);
    view->show();
    ASSERT_TRUE(waitUntil([this] { return m_playback->player() != nullptr; }));
    EXPECT_EQ(m_playback->itemId(), kDemoPodcastId);
    // An audio item gets the audio bar over the shared player; the picture stays unborrowed.
    ASSERT_NE(view->mediaPlayer(), nullptr);
    ASSERT_TRUE(waitUntil([view] { return view->mediaPlayer()->audioBar() != nullptr; }));
    EXPECT_EQ(view->mediaPlayer()->audioBar()->player(), m_playback->player());
    EXPECT_FALSE(view->isAncestorOf(m_playback->playerView()));
    delete view;
    EXPECT_EQ(m_playback->player(), nullptr) << "nothing played: the page took the player with it";

    LibraryItem missing = podcast;
    missing.userItemId = QStringLiteral("0e0e0e0e-0000-4000-8000-000000000000");
    auto *failing = new InlinePlayer(missing, m_playback.get(), m_youtube.get(), m_frame.get());
    bool failed = false;
    // Connected before show(), which starts the load, so the signal cannot be missed.
    QObject::connect(failing, &InlinePlayer::loadFailed, [&failed] { failed = true; });
    failing->show();
    EXPECT_TRUE(waitUntil([&failed] { return failed; }));
    // Deleted here rather than left to the frame, since the connected lambda refers to the local
    // flag.
    delete failing;
}

} // namespace
} // namespace quillary::test
