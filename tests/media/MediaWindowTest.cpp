// The media surfaces in the real window: the item page's inline player with a real mp4 and a
// video-service link, the audio dock while audio plays away from its page, and the window's
// repainting when the video page and the map page follow each other.
#include "../window/shell/ShellFixture.h"

#include "api/APIClient.h"
#include "app/model/MediaPlayerPort.h"
#include "app/ui/UiShots.h"
#include "item/ItemDetail.h"
#include "media/AudioBar.h"
#include "media/AudioDock.h"
#include "media/FloatingCard.h"
#include "media/MediaPlayer.h"
#include "media/MediaPlayerPortImpl.h"
#include "media/Playback.h"
#include "media/QuillaryPlayerView.h"
#include "media/WebPageFactory.h"
#include "media/WebView.h"
#include "media/YouTubeController.h"
#include "window/AppMenus.h"
#include "window/MapView.h"
#include "library/LibraryFrame.h"
#include "platform/BundleInfo.h"
#include "devservice/MediaRoutes.h"
#include "multimedia/AudioVideoPlayer.h"
#include "support/OwnXServer.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QWindow>

namespace quillary::test {

namespace {

QByteArray mediaFixture(const char *name)
{
    QFile file(QStringLiteral(QUILLARY_MEDIA_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The messages of a GL surface or context that cannot be made current.
QStringList g_glFailures;
QtMessageHandler g_previousHandler = nullptr;

void collectGlFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("Failed to make context current")) || message.contains(QLatin1String("non-opengl surface"))) {
        g_glFailures.append(message);
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

// A signed-in shell whose shared players talk to the same development service.
class MediaWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        BundleInfo::shared().replaceForTesting({{QString::fromLatin1(BundleInfo::kBaseURL), service().baseUrl().toString()}});
        runTask(APIClient::shared().signIn(service().options().demoEmail, service().options().demoPassword));
        signInModel();
        MediaPlayerPort::install(&MediaPlayerPortImpl::shared());
    }

    void TearDown() override
    {
        Playback::shared().stop();
        YouTubeController::shared().stopAll();
        // The pages' requests and store work end before the pages go, and the pages go before
        // the players' port does.
        ShellTest::TearDown();
        MediaPlayerPort::install(nullptr);
        BundleInfo::shared().restore();
    }

    // An item made from an uploaded file, which the service's media address then serves.
    QString addUpload(const QString &id, const QString &kind, const QByteArray &bytes, const QString &mime)
    {
        const QString path = demoId() + QStringLiteral("/") + id;
        service().state().endpoints.uploads.objects[path] = dev::DevStoredObject{demoId(), mime, bytes};
        dev::DevItem &item = addItem(id, QStringLiteral("Uploaded ") + kind);
        item.url = service().baseUrl().toString() + QStringLiteral("/storage/objects/") + path;
        item.mediaKind = kind;
        item.platform = QStringLiteral("manual");
        return id;
    }

    Shell &openLibrary()
    {
        model->navigation().navigate(AppModel::Destination::library);
        Shell &view = makeShell();
        view.show();
        return view;
    }

    ItemDetail *selectItem(const QString &id)
    {
        model->library().selectItem(id);
        ItemDetail *page = nullptr;
        waitUntil([&] {
            for (ItemDetail *candidate : shell->findChildren<ItemDetail *>()) {
                if (candidate->isVisible() && candidate->state()->item().userItemId == id) {
                    page = candidate;
                }
            }
            return page != nullptr;
        });
        return page;
    }

    static MediaPlayer *readyPlayer(ItemDetail *page)
    {
        MediaPlayer *media = page ? page->findChild<MediaPlayer *>() : nullptr;
        if (!media || !waitUntil([media] { return media->state() != MediaPlayer::State::loading; }, 10000)) {
            return nullptr;
        }
        return media;
    }
};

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
    ASSERT_TRUE(waitUntil([&] { return view->hasPicture(); }, 10000))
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
    ASSERT_TRUE(waitUntil([&] { return failure->isVisible(); }, 10000));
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
    // Into the loop and past both busy spells: a slow machine shows fewer of the first pass's
    // frames, so the loop may begin before the twentieth.
    ASSERT_TRUE(waitUntil([&] { return (loops >= 1 && frames > 20) || !errors.isEmpty(); }, 20000))
        << "stopped at " << player->position() << " after " << frames << " frames";
    EXPECT_EQ(errors, QStringList());
    EXPECT_FALSE(failure->isVisible()) << failure->text().toStdString();
    EXPECT_GT(frames, 20);
    EXPECT_TRUE(view->hasPicture());
    EXPECT_TRUE(Playback::shared().isPlaying());
    saveUiShot(shell->grab().toImage(), QStringLiteral("media-video-busy-main-thread.png"));
}

TEST_F(MediaWindowTest, AVideoLinkShowsItsEmbeddedPlayerAtSixteenByNine)
{
    dev::DevItem &link = addItem(QStringLiteral("video-link"), QStringLiteral("A talk on tides"));
    link.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    link.platform = QStringLiteral("youtube");
    openLibrary();
    ItemDetail *page = selectItem(QStringLiteral("video-link"));
    ASSERT_NE(page, nullptr);
    auto *inlinePlayer = page->findChild<InlinePlayer *>();
    ASSERT_NE(inlinePlayer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return inlinePlayer->width() > 400; }));
    EXPECT_GT(inlinePlayer->height(), 100);
    EXPECT_NEAR(inlinePlayer->height(), inlinePlayer->width() * 9 / 16, 1);
}

// Under X with GL (Xvfb and Mesa, as on the CI machines): the test runs itself again in a child
// process on an X server of its own.
TEST_F(MediaWindowTest, TheWindowKeepsRepaintingFromAVideoToTheMapAndBackToTheLibrary)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("MediaWindowTest.TheWindowKeepsRepaintingFromAVideoToTheMapAndBackToTheLibrary");
        return;
    }

    g_previousHandler = qInstallMessageHandler(collectGlFailures);
    const QByteArray clip = mediaFixture("clip.mp4");
    ASSERT_FALSE(clip.isEmpty());
    Shell &window = openLibrary();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    MediaPlayer *media = readyPlayer(selectItem(addUpload(QStringLiteral("video-mp4"), QStringLiteral("video"), clip, QStringLiteral("video/mp4"))));
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->state(), MediaPlayer::State::ready);
    media->player()->play();
    ASSERT_TRUE(waitUntil([&] { return Playback::shared().playerView()->hasPicture(); }, 10000));
    QImage shown;
    ASSERT_TRUE(waitUntil([&] {
        shown = screenShot(&window);
        return shown.pixelColor(media->videoSurface()->mapTo(&window, media->videoSurface()->rect().center())) != QColor(Qt::black);
    }, 10000)) << "the picture reaches the screen";
    saveUiShot(shown, QStringLiteral("media-window-video.png"));

    const struct {
        AppModel::Destination destination;
        const char *shot;
    } steps[] = {{AppModel::Destination::map, "media-window-map-after-video.png"},
                 {AppModel::Destination::library, "media-window-library-after-map.png"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.shot);
        const QImage before = shown;
        model->navigation().navigate(step.destination);
        // The new page reaches the screen, and then the window settles.
        ASSERT_TRUE(waitUntil([&] {
            shown = screenShot(&window);
            return shown != before;
        }, 20000)) << "the window repaints";
        if (step.destination == AppModel::Destination::map) {
            auto *map = window.findChild<MapView *>();
            ASSERT_NE(map, nullptr);
            // The page's own drawing (its list of items) reaches the screen.
            const QRect area(map->mapTo(&window, QPoint(0, 0)), map->size());
            EXPECT_TRUE(waitUntil([&] {
                shown = screenShot(&window);
                return distinctColours(shown.copy(area)) > 2;
            }, 20000)) << "the map page is drawn";
        }
        saveUiShot(shown, QString::fromLatin1(step.shot));
        EXPECT_TRUE(g_glFailures.isEmpty()) << g_glFailures.join(QLatin1Char('\n')).toStdString();
    }
    // The library page answers a last change: its list is drawn again when the window grows.
    const QImage before = shown;
    window.resize(window.width() - 100, window.height());
    EXPECT_TRUE(waitUntil([&] { return screenShot(&window) != before; }, 10000));
    qInstallMessageHandler(g_previousHandler);
    EXPECT_TRUE(g_glFailures.isEmpty()) << g_glFailures.join(QLatin1Char('\n')).toStdString();
}

// A window that has once held a GL-drawn widget composes every later repaint with GL, which on
// a software driver costs a good part of a core while Home's hint types. The map's page draws
// in a window of its own: the shell's window stays a plain one before, during and after the
// map, and what covers the page is seen above it.
TEST_F(MediaWindowTest, TheMapLeavesTheWindowDrawingWithoutGLAndStaysUnderItsLayers)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("MediaWindowTest.TheMapLeavesTheWindowDrawingWithoutGLAndStaysUnderItsLayers");
        return;
    }
    model->navigation().navigate(AppModel::Destination::home);
    Shell &window = makeShell();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    model->navigation().navigate(AppModel::Destination::map);
    auto *map = window.findChild<MapView *>();
    ASSERT_NE(map, nullptr);
    QWidget *engine = map->webView()->webView();
    ASSERT_NE(engine, nullptr);
    // The engine's view is known here only by its signals' names.
    QSignalSpy loads(engine, SIGNAL(loadFinished(bool)));
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }, 20000)) << "the map page loads";
    EXPECT_TRUE(loads.first().first().toBool());
    const QRect area(map->mapTo(&window, QPoint(0, 0)), map->size());
    QImage shown;
    // The page's own drawing (its list of items) reaches the screen.
    ASSERT_TRUE(waitUntil([&] {
        const QImage drawn = engine->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = screenShot(&window);
        return distinctColours(drawn) > 2 && shown.copy(area).convertToFormat(QImage::Format_RGB32) == drawn;
    }, 20000)) << "the map page is drawn";
    saveUiShot(shown, QStringLiteral("media-window-map.png"));
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface) << "the page's view made the window a GL one";
    const QImage page = shown.copy(area);

    // A panel over the page is seen, the page dimmed beneath it.
    model->navigation().setSettingsRequested(true);
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        card = window.settingsPanel() ? window.settingsPanel()->card() : nullptr;
        return card && card->isVisible();
    }));
    ASSERT_TRUE(area.intersects(QRect(card->mapTo(&window, QPoint(0, 0)), card->size())));
    // The screen shows over the page exactly what the window's widgets draw: the card, over
    // the page dimmed.
    EXPECT_TRUE(waitUntil([&] {
        const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = screenShot(&window);
        return shown.copy(area).convertToFormat(QImage::Format_RGB32) == drawn.copy(area);
    }, 10000)) << "the settings card is drawn over the page";
    saveUiShot(shown, QStringLiteral("media-window-map-under-settings.png"));
    window.settingsPanel()->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return screenShot(&window).copy(area) == page; }, 10000)) << "the page is shown again";

    // A click into the page gives it the keyboard: keys typed reach the page, and the window's
    // shortcuts still work there (the menu bar's items are such shortcuts). A click back into
    // the window's widgets takes the keyboard back.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        const auto xdotool = [](const QStringList &arguments) {
            QProcess tool;
            tool.start(QStringLiteral("xdotool"), arguments);
            return tool.waitForFinished(10000) && tool.exitCode() == 0;
        };
        const auto clickAt = [&](QWidget *widget, QPoint at) {
            const QPoint global = widget->mapToGlobal(at);
            return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                            QStringLiteral("click"), QStringLiteral("1")});
        };
        QAction newNote(QStringLiteral("New Note"));
        newNote.setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
        window.addAction(&newNote);
        QSignalSpy newNotes(&newNote, &QAction::triggered);
        // What of the typed keys reaches the page's own widgets.
        struct KeySpy : QObject {
            QList<int> keys;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::KeyPress) {
                    keys.append(static_cast<QKeyEvent *>(event)->key());
                }
                return false;
            }
        } pageKeys;
        for (QWidget *child : engine->findChildren<QWidget *>()) {
            child->installEventFilter(&pageKeys);
        }
        ASSERT_TRUE(clickAt(map, map->rect().center()));
        ASSERT_TRUE(waitUntil([&] { return map->isAncestorOf(QApplication::focusWidget()); }, 10000))
            << "the click gives the page the keyboard";
        // The page's document names the keys it is given.
        auto *embedded = dynamic_cast<EmbeddedPage *>(engine);
        ASSERT_NE(embedded, nullptr);
        QSignalSpy titles(engine, SIGNAL(titleChanged(QString)));
        embedded->runScript(QStringLiteral("document.addEventListener('keydown', e => { document.title = 'key ' + e.key; });"
                                           "document.title = 'listening';"));
        ASSERT_TRUE(waitUntil([&] { return !titles.isEmpty(); }, 10000));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
        EXPECT_TRUE(waitUntil([&] { return pageKeys.keys.contains(Qt::Key_Right); }, 10000))
            << "a key typed after the click reaches the page";
        EXPECT_TRUE(waitUntil([&] { return titles.last().first().toString() == QLatin1String("key ArrowRight"); }, 10000))
            << "the page's document has the key";
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")}));
        EXPECT_TRUE(waitUntil([&] { return !newNotes.isEmpty(); }, 10000)) << "Ctrl+N from inside the page makes a note";
        EXPECT_EQ(QApplication::activeWindow(), &window);
        // A click on a field of the window, beside the page.
        QLineEdit field(&window);
        const QPoint pageCorner = map->mapTo(&window, QPoint(0, map->height()));
        ASSERT_GE(pageCorner.x(), 40);
        field.setGeometry(0, pageCorner.y() - 40, pageCorner.x(), 30);
        field.show();
        field.raise();
        QWidget *outside = &field;
        const QPoint outsideAt = outside->rect().center();
        ASSERT_TRUE(clickAt(outside, outsideAt));
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == outside; }, 10000))
            << "a click outside the page takes the keyboard from it";
        saveUiShot(screenShot(&window), QStringLiteral("media-window-map-field-focused.png"));
        pageKeys.keys.clear();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
        QCoreApplication::processEvents();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")}));
        EXPECT_TRUE(waitUntil([&] { return newNotes.size() == 2; }, 10000));
        EXPECT_FALSE(pageKeys.keys.contains(Qt::Key_Right)) << "the page no longer takes the keys";
        EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle());
    }

    const QPointer<MapView> left(map);
    model->navigation().navigate(AppModel::Destination::home);
    ASSERT_TRUE(waitUntil([&] { return !left || left->isHidden(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
}

// The video service's player on an item page draws in a window of its own too: the window
// stays a plain one while the player shows, scrolls partly out of the page and lies under a
// panel, and after it (a GL-drawn child once made every later repaint of Home a GL one). The
// player's window shows only the part of the player inside the page's scroll area.
TEST_F(MediaWindowTest, TheVideoPlayerLeavesTheWindowDrawingWithoutGLAndScrollsUnderItsLayers)
{
    if (!inOwnXServer()) {
        runOnOwnXServer("MediaWindowTest.TheVideoPlayerLeavesTheWindowDrawingWithoutGLAndScrollsUnderItsLayers");
        return;
    }
    dev::DevItem &link = addItem(QStringLiteral("video-link"), QStringLiteral("A talk on tides"));
    link.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    link.platform = QStringLiteral("youtube");
    // A long transcript below the player, so that the page can scroll the player away.
    link.transcriptionStatus = QStringLiteral("done");
    QString transcript;
    for (int i = 1; i <= 80; ++i) {
        transcript += QStringLiteral("Line %1 of what was said about tides and the moon.\n\n").arg(i);
    }
    link.sourceSnippet = transcript;
    Shell &window = openLibrary();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    ItemDetail *page = selectItem(QStringLiteral("video-link"));
    ASSERT_NE(page, nullptr);
    auto *inlinePlayer = page->findChild<InlinePlayer *>();
    ASSERT_NE(inlinePlayer, nullptr);
    QWidget *engine = nullptr;
    QWidget *host = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        YouTubeWebView *player = YouTubeController::shared().webView(QStringLiteral("dQw4w9WgXcQ"));
        engine = player ? player->engineView() : nullptr;
        host = player ? player->findChild<QWidget *>(QStringLiteral("webPageHost")) : nullptr;
        return engine && host && engine->isVisible();
    }, 20000)) << "the player's page shows";
    QAbstractScrollArea *scroller = nullptr;
    for (QWidget *up = inlinePlayer->parentWidget(); up && !scroller; up = up->parentWidget()) {
        scroller = qobject_cast<QAbstractScrollArea *>(up);
    }
    ASSERT_NE(scroller, nullptr);
    QWidget *viewport = scroller->viewport();
    const auto inWindow = [&](QWidget *widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };

    // What the window shows where the player is: the player's page, drawn by the engine.
    const auto showsThePage = [&](QImage *shown) {
        const QRect player = inWindow(host).intersected(inWindow(viewport));
        const QImage drawn = engine->grab().toImage().convertToFormat(QImage::Format_RGB32);
        *shown = screenShot(&window);
        return shown->copy(player) == drawn.copy(player.translated(-inWindow(host).topLeft()));
    };
    QImage shown;
    EXPECT_TRUE(waitUntil([&] { return showsThePage(&shown); }, 20000)) << "the player's page is drawn";
    saveUiShot(shown, QStringLiteral("media-window-video-player.png"));
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface) << "the player's view made the window a GL one";

    // Scrolled a third of the way out of the page's top, the page shows the rest of it.
    QScrollBar *bar = scroller->verticalScrollBar();
    const int top = inlinePlayer->mapTo(viewport, QPoint(0, 0)).y();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() - bar->value() >= top + inlinePlayer->height() + viewport->height(); }, 10000))
        << "the transcript below the player lets the page scroll it away";
    bar->setValue(bar->value() + top + inlinePlayer->height() / 3);
    ASSERT_TRUE(waitUntil([&] { return inlinePlayer->mapTo(viewport, QPoint(0, 0)).y() < 0; }));
    EXPECT_TRUE(waitUntil([&] {
        const QRect visible = inWindow(host).intersected(inWindow(viewport)).translated(-inWindow(host).topLeft());
        return engine->windowHandle() && engine->windowHandle()->mask() == QRegion(visible) && showsThePage(&shown);
    }, 10000)) << "the player's window shows the part of the player inside the page";
    saveUiShot(shown, QStringLiteral("media-window-video-player-scrolled.png"));

    // A panel over the player is seen, the player dimmed beneath it.
    model->navigation().setSettingsRequested(true);
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        card = window.settingsPanel() ? window.settingsPanel()->card() : nullptr;
        return card && card->isVisible();
    }));
    const QRect area = inWindow(host).intersected(inWindow(viewport));
    ASSERT_TRUE(area.intersects(inWindow(card)));
    EXPECT_TRUE(waitUntil([&] {
        const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = screenShot(&window);
        return shown.copy(area) == drawn.copy(area);
    }, 10000)) << "the settings card is drawn over the player";
    saveUiShot(shown, QStringLiteral("media-window-video-player-under-settings.png"));
    window.settingsPanel()->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return showsThePage(&shown); }, 10000)) << "the player is shown again";

    // Playing and scrolled out of the page, the player moves to the floating card, and its
    // window with it.
    YouTubeController::shared().handlePlayerState(1, YouTubeController::shared().webView(QStringLiteral("dQw4w9WgXcQ")));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return inlinePlayer->mapTo(viewport, QPoint(0, inlinePlayer->height())).y() < 0; }));
    auto *mini = window.findChild<FloatingCard *>(QStringLiteral("YouTubeMini"));
    ASSERT_NE(mini, nullptr);
    // Inside the card's rounded corners; the card's mouse layer over it lets the page show.
    const int corner = int(FloatingCard::kCornerRadius) + 1;
    EXPECT_TRUE(waitUntil([&] {
        const QImage drawn = engine->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = screenShot(&window);
        const QRect inner = QRect(QPoint(0, 0), host->size()).adjusted(corner, corner, -corner, -corner);
        return mini->isVisible() && mini->isAncestorOf(host) && drawn.size() == host->size()
            && shown.copy(inner.translated(inWindow(host).topLeft())) == drawn.copy(inner);
    }, 10000)) << "the player's page is drawn in the card";
    saveUiShot(shown, QStringLiteral("media-window-video-player-card.png"));
    EXPECT_TRUE(engine->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput)) << "the card takes the mouse";
    YouTubeController::shared().pause();

    // Away from the page, the player's page is hidden and draws nothing.
    const QPointer<QWidget> left(host);
    model->navigation().navigate(AppModel::Destination::home);
    ASSERT_TRUE(waitUntil([&] { return !left || !left->isVisible(); }));
    EXPECT_TRUE(!left || !engine->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    // Back with the player, "Quit" closes the window: the page's window, a child window that
    // refuses to be closed on its own, does not stop it.
    model->navigation().navigate(AppModel::Destination::library);
    ASSERT_TRUE(waitUntil([&] {
        YouTubeWebView *player = YouTubeController::shared().webView(QStringLiteral("dQw4w9WgXcQ"));
        return player && player->engineView() && player->engineView()->isVisible();
    }, 20000));
    EXPECT_TRUE(AppMenus::closeAllWindows());
    EXPECT_FALSE(window.isVisible());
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
    ASSERT_TRUE(waitUntil([&] { return loops >= 2; }, 20000))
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
