// The media surfaces in the real window that show a web page: a video service's embedded player,
// and the window's repainting when the video page and the map page follow each other.
#include "MediaWindowFixture.h"

namespace quillary::test {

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
    ASSERT_TRUE(waitUntil([&] { return Playback::shared().playerView()->hasPicture(); }, kEngineWait));
    QImage shown;
    ASSERT_TRUE(waitUntil([&] {
        shown = screenShot(&window);
        return shown.pixelColor(media->videoSurface()->mapTo(&window, media->videoSurface()->rect().center())) != QColor(Qt::black);
    }, kEngineWait)) << "the picture reaches the screen";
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
        }, kEngineWait)) << "the window repaints";
        if (step.destination == AppModel::Destination::map) {
            auto *map = window.findChild<MapView *>();
            ASSERT_NE(map, nullptr);
            // The page's own drawing (its list of items) reaches the screen.
            const QRect area(map->mapTo(&window, QPoint(0, 0)), map->size());
            EXPECT_TRUE(waitUntil([&] {
                shown = screenShot(&window);
                return distinctColours(shown.copy(area)) > 2;
            }, kEngineWait)) << "the map page is drawn";
        }
        saveUiShot(shown, QString::fromLatin1(step.shot));
        EXPECT_TRUE(g_glFailures.isEmpty()) << g_glFailures.join(QLatin1Char('\n')).toStdString();
    }
    // The library page answers a last change: its list is drawn again when the window grows.
    const QImage before = shown;
    window.resize(window.width() - 100, window.height());
    EXPECT_TRUE(waitUntil([&] { return screenShot(&window) != before; }, kEngineWait));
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
    ASSERT_TRUE(waitUntil([&] { return !loads.isEmpty(); }, kEngineWait)) << "the map page loads";
    EXPECT_TRUE(loads.first().first().toBool());
    const QRect area(map->mapTo(&window, QPoint(0, 0)), map->size());
    QImage shown;
    // The page's own drawing (its list of items) reaches the screen.
    ASSERT_TRUE(waitUntil([&] {
        const QImage drawn = engine->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = screenShot(&window);
        return distinctColours(drawn) > 2 && shown.copy(area).convertToFormat(QImage::Format_RGB32) == drawn;
    }, kEngineWait)) << "the map page is drawn";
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
    }, kEngineWait)) << "the settings card is drawn over the page";
    saveUiShot(shown, QStringLiteral("media-window-map-under-settings.png"));
    window.settingsPanel()->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return screenShot(&window).copy(area) == page; }, kEngineWait)) << "the page is shown again";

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
        ASSERT_TRUE(waitUntil([&] { return map->isAncestorOf(QApplication::focusWidget()); }, kEngineWait))
            << "the click gives the page the keyboard";
        // The page's document names the keys it is given.
        auto *embedded = dynamic_cast<EmbeddedPage *>(engine);
        ASSERT_NE(embedded, nullptr);
        QSignalSpy titles(engine, SIGNAL(titleChanged(QString)));
        embedded->runScript(QStringLiteral("document.addEventListener('keydown', e => { document.title = 'key ' + e.key; });"
                                           "document.title = 'listening';"));
        ASSERT_TRUE(waitUntil([&] { return !titles.isEmpty(); }, kEngineWait));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
        EXPECT_TRUE(waitUntil([&] { return pageKeys.keys.contains(Qt::Key_Right); }, kEngineWait))
            << "a key typed after the click reaches the page";
        EXPECT_TRUE(waitUntil([&] { return titles.last().first().toString() == QLatin1String("key ArrowRight"); }, kEngineWait))
            << "the page's document has the key";
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")}));
        EXPECT_TRUE(waitUntil([&] { return !newNotes.isEmpty(); }, kEngineWait)) << "Ctrl+N from inside the page makes a note";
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
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == outside; }, kEngineWait))
            << "a click outside the page takes the keyboard from it";
        saveUiShot(screenShot(&window), QStringLiteral("media-window-map-field-focused.png"));
        pageKeys.keys.clear();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
        QCoreApplication::processEvents();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")}));
        EXPECT_TRUE(waitUntil([&] { return newNotes.size() == 2; }, kEngineWait));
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
    }, kEngineWait)) << "the player's page shows";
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
    EXPECT_TRUE(waitUntil([&] { return showsThePage(&shown); }, kEngineWait)) << "the player's page is drawn";
    saveUiShot(shown, QStringLiteral("media-window-video-player.png"));
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface) << "the player's view made the window a GL one";

    // Scrolled a third of the way out of the page's top, the page shows the rest of it.
    QScrollBar *bar = scroller->verticalScrollBar();
    const int top = inlinePlayer->mapTo(viewport, QPoint(0, 0)).y();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() - bar->value() >= top + inlinePlayer->height() + viewport->height(); }, kEngineWait))
        << "the transcript below the player lets the page scroll it away";
    bar->setValue(bar->value() + top + inlinePlayer->height() / 3);
    ASSERT_TRUE(waitUntil([&] { return inlinePlayer->mapTo(viewport, QPoint(0, 0)).y() < 0; }));
    EXPECT_TRUE(waitUntil([&] {
        const QRect visible = inWindow(host).intersected(inWindow(viewport)).translated(-inWindow(host).topLeft());
        return engine->windowHandle() && engine->windowHandle()->mask() == QRegion(visible) && showsThePage(&shown);
    }, kEngineWait)) << "the player's window shows the part of the player inside the page";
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
    }, kEngineWait)) << "the settings card is drawn over the player";
    saveUiShot(shown, QStringLiteral("media-window-video-player-under-settings.png"));
    window.settingsPanel()->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return showsThePage(&shown); }, kEngineWait)) << "the player is shown again";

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
    }, kEngineWait)) << "the player's page is drawn in the card";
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
    }, kEngineWait));
    EXPECT_TRUE(AppMenus::closeAllWindows());
    EXPECT_FALSE(window.isVisible());
}

} // namespace quillary::test
