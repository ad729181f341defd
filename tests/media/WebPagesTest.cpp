/*
 * Drives the embedded map page and the embedded video player in a real web engine against the test
 * service. Scripts run inside the page and answer asynchronously, so the helpers turn each into a
 * blocking step: wait for the load, run a script, read its value. Requests to open an item or go
 * to another site arrive through callbacks that collect them in lists, which the tests then poll.
 */
#include "DemoMedia.h"

#include "endpoints/EndpointFixture.h"

#include "app/ui/UiShots.h"
#include "media/WebView.h"
#include "media/YouTubeController.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace quillary::test {
namespace {


// The optional tells a reply that carries no value from no reply at all. On a timeout a failure is
// recorded and an invalid QVariant is returned, which reads as an empty string or false.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    std::optional<QVariant> result;
    page->runJavaScript(script, [&result](const QVariant &value) { result = value; });
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); }, 10000)) << script.toStdString();
    return result.value_or(QVariant());
}

QWebEngineView *engineView(QWidget *view)
{
    auto *engine = qobject_cast<QWebEngineView *>(view);
    EXPECT_NE(engine, nullptr) << "the web-engine plugin made the page";
    return engine;
}

// The path is compared first because a view that has not yet navigated is not loading either and
// would pass as finished. The document state is asked for only once the wait has succeeded.
bool waitForLoad(QWebEngineView *view, const QString &pathPrefix)
{
    return waitUntil([view, pathPrefix] { return view->url().path().startsWith(pathPrefix) && !view->page()->isLoading(); }, 20000)
        && evaluate(view->page(), QStringLiteral("document.readyState")).toString() == QLatin1String("complete");
}

class WebPagesTest : public EndpointTest {
protected:
    std::unique_ptr<WebView> mapView()
    {
        WebView::Options options;
        options.path = QStringLiteral("/kb/embed");
        options.apiBase = service().baseUrl();
        options.onOpenItem = [this](const QString &id) { m_opened.append(id); };
        // Taken from the client's cookie jar, so the page starts with the session the client
        // already has.
        options.sessionCookies = client().networkAccessManager()->cookieJar()->cookiesForUrl(service().baseUrl());
        options.openExternally = [this](const QUrl &url) { m_outside.append(url); };
        auto view = std::make_unique<WebView>(std::move(options));
        view->resize(800, 600);
        view->show();
        return view;
    }

    QStringList m_opened;
    QList<QUrl> m_outside;
};

TEST_F(WebPagesTest, MapPageLoadsSignedInWithTheConsentCookieAndUserAgent)
{
    auto view = mapView();
    ASSERT_TRUE(waitForLoad(engineView(view->webView()), QStringLiteral("/kb/embed")));
    QWebEnginePage *page = engineView(view->webView())->page();
    EXPECT_EQ(evaluate(page, QStringLiteral("document.getElementById('session').textContent")).toString(), QStringLiteral("Signed in"));
    EXPECT_TRUE(evaluate(page, QStringLiteral("navigator.userAgent")).toString().endsWith(QStringLiteral(" QuillaryMacEmbed")));
    EXPECT_TRUE(evaluate(page, QStringLiteral("document.cookie")).toString().contains(QStringLiteral("quillary-cookie-consent=necessary")));
    EXPECT_TRUE(page->profile()->isOffTheRecord());
    QCoreApplication::processEvents();
    test::saveUiShot(view->grab().toImage(), QStringLiteral("media-map-page.png"));
    const QList<dev::LoggedRequest> loads = service().requestLog().matching("GET", "/kb/embed");
    ASSERT_FALSE(loads.isEmpty());
    const QByteArray cookies = loads.first().header("Cookie").value_or(QByteArray());
    // The equals sign is appended so that a longer cookie name starting alike does not match.
    EXPECT_TRUE(cookies.contains(QByteArray(dev::DevService::SessionCookieName) + '=')) << "the first request carries the session";
}

TEST_F(WebPagesTest, MapPageRoutesItemsAndSendsOtherSitesToTheBrowser)
{
    auto view = mapView();
    ASSERT_TRUE(waitForLoad(engineView(view->webView()), QStringLiteral("/kb/embed")));
    QWebEnginePage *page = engineView(view->webView())->page();

    evaluate(page, QStringLiteral("document.querySelector('button[data-id=\"%1\"]').click(); true").arg(kDemoPodcastId));
    ASSERT_TRUE(waitUntil([this] { return !m_opened.isEmpty(); }, 10000));
    EXPECT_EQ(m_opened, QStringList{kDemoPodcastId});

    // Sent before the link so that, once the list reaches two entries, the last being the link's
    // id shows that neither malformed message was added.
    evaluate(page, QStringLiteral("window.webkit.messageHandlers.quillaryOpenItem.postMessage('not-an-id'); "
                                  "window.webkit.messageHandlers.quillaryOpenItem.postMessage(7); true"));
    evaluate(page, QStringLiteral("location.href = '/item/%1'; true").arg(kDemoPodcastId));
    ASSERT_TRUE(waitUntil([this] { return m_opened.size() == 2; }, 10000));
    EXPECT_EQ(m_opened.last(), kDemoPodcastId) << "malformed messages were dropped and the link routed";
    // The link was turned into a callback, so the map stayed where it was.
    EXPECT_EQ(engineView(view->webView())->url().path(), QStringLiteral("/kb/embed"));

    evaluate(page, QStringLiteral("location.href = 'https://elsewhere.example.com/page'; true"));
    ASSERT_TRUE(waitUntil([this] { return !m_outside.isEmpty(); }, 10000));
    EXPECT_EQ(m_outside.first(), QUrl(QStringLiteral("https://elsewhere.example.com/page")));
    EXPECT_EQ(engineView(view->webView())->url().path(), QStringLiteral("/kb/embed"));
}

TEST_F(WebPagesTest, EmbeddedVideoPlayerFollowsItsPageAndMovesWithoutReloading)
{
    // The embed origin and the player script point at the test service, so the player runs without
    // reaching YouTube.
    YouTubeController controller(YouTubeController::Options{
        .apiBase = service().baseUrl(),
        .embedOrigin = QUrl(service().baseUrl().toString() + QStringLiteral("/storage/video-player")),
        .iframeApiScript = QUrl(service().baseUrl().toString() + QStringLiteral("/storage/video-player/iframe_api")),
    });
    // Declared after the controller, so the window and any hosts still in it are destroyed first.
    QWidget window;
    window.resize(700, 400);
    // The id holds characters that are special in a URL. The controller looks the page up by the
    // id as given, while the frame's address has them removed: abc/def?x becomes abcdefx.
    auto *inlineEmbed = new YouTubeEmbed(QStringLiteral("abc/def?x"), kDemoPodcastId, &controller, &window);
    inlineEmbed->setGeometry(0, 0, 320, 180);
    auto *card = new YouTubeHost(QStringLiteral("abc/def?x"), kDemoPodcastId, &controller, &window);
    card->setGeometry(360, 200, 300, 168);
    window.show();

    ASSERT_NE(controller.webView(QStringLiteral("abc/def?x")), nullptr);
    QWebEngineView *page = engineView(controller.webView(QStringLiteral("abc/def?x"))->engineView());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(controller.activeVideoId(), QStringLiteral("abc/def?x"));
    EXPECT_TRUE(page->page()->profile()->isOffTheRecord());
    ASSERT_TRUE(waitUntil([page] { return !page->page()->isLoading(); }, 20000));
    // The end of loading is not enough: the commands below need the page's player object, which
    // may appear later.
    ASSERT_TRUE(waitUntil([page] { return evaluate(page->page(), QStringLiteral("typeof player === 'object' && !!player")).toBool(); }, 20000));
    EXPECT_EQ(evaluate(page->page(), QStringLiteral("document.getElementById('yt').src")).toString(),
              service().baseUrl().toString() + QStringLiteral("/storage/video-player/embed/abcdefx?playsinline=1&rel=0&enablejsapi=1"));
    int loads = 0;
    // Connected after the first load, so it counts only loads that happen during the commands and
    // moves that follow.
    QObject::connect(page, &QWebEngineView::loadStarted, page, [&loads] { ++loads; });

    controller.togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return controller.playing(); }, 10000));
    EXPECT_TRUE(controller.hasStarted());

    controller.setDocked(true);
    card->setActive(true);
    EXPECT_EQ(controller.webView(QStringLiteral("abc/def?x"))->parentWidget(), card);
    EXPECT_FALSE(inlineEmbed->host()->holdsPage());
    controller.setDocked(false);
    card->setActive(false);
    EXPECT_TRUE(inlineEmbed->host()->holdsPage());
    EXPECT_EQ(loads, 0) << "moving the page never reloads it";

    controller.pause();
    EXPECT_FALSE(controller.playing()) << "at once, before the page answers";
    EXPECT_TRUE(controller.hasStarted());
    // The controller's own flag changes at once, so the page itself is asked here; 2 is the paused
    // state in YouTube's player API.
    ASSERT_TRUE(waitUntil([page] { return evaluate(page->page(), QStringLiteral("player.getPlayerState()")).toInt() == 2; }, 10000));

    // The item page goes away, then lets the idle player go.
    delete inlineEmbed;
    delete card;
    // Called after both hosts are deleted. The player had started but is paused, which counts as
    // idle, so its page is dropped and no video stays active.
    controller.releaseIfIdle(kDemoPodcastId);
    EXPECT_EQ(controller.pageCount(), 0);
    EXPECT_EQ(controller.activeVideoId(), std::nullopt);
}

} // namespace
} // namespace quillary::test
