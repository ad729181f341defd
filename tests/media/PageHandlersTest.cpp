// The callbacks the web engine calls on the pages of the media area (the library page's
// navigation rule and open-item message, the video player's state messages), called here as the
// engine would, on pages without an engine.
#include "media/WebPagePolicy.h"
#include "media/WebView.h"
#include "media/YouTubeController.h"
#include "support/FakeWebPages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

const QString kHandlersItemId = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02");

// The library page loads itself, opens an item's link as the item in the app, sends another
// site to the browser, and opens the item its page asks for; once the view goes, its rule refuses
// every navigation and hears no message.
TEST(PageHandlersTest, TheLibraryPagesRuleAndMessageOpenItemsInTheApp)
{
    FakeWebPages pages;
    QStringList opened;
    QList<QUrl> outside;
    auto view = std::make_unique<WebView>(WebView::Options{
        .path = QStringLiteral("/kb/embed"),
        .onOpenItem = [&opened](const QString &id) { opened << id; },
        .apiBase = QUrl(QStringLiteral("https://api.quillary.test")),
        .sessionCookies = QList<QNetworkCookie>{},
        .openExternally = [&outside](const QUrl &url) { outside << url; },
        .pages = [&pages] { return &pages; },
    });
    FakeWebPage *page = pages.last();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->options.messageHandlers, QStringList{QLatin1String(WebPagePolicy::kOpenItemMessage)});

    EXPECT_TRUE(page->navigate(view->pageURL()));
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://api.quillary.test/item/") + kHandlersItemId)));
    EXPECT_EQ(opened, QStringList{kHandlersItemId});
    const QUrl elsewhere(QStringLiteral("https://elsewhere.example.com/"));
    EXPECT_FALSE(page->navigate(elsewhere));
    EXPECT_EQ(outside, QList<QUrl>{elsewhere});

    page->post(QLatin1String(WebPagePolicy::kOpenItemMessage), kHandlersItemId);
    page->post(QLatin1String(WebPagePolicy::kOpenItemMessage), 42);
    EXPECT_EQ(opened, (QStringList{kHandlersItemId, kHandlersItemId}));

    // The page goes with the view; a navigation still under way would meet the rule no more.
    view.reset();
    EXPECT_EQ(pages.last(), nullptr);
}

// The player's page reports its state; the controller plays and stops with the current page
// only.
TEST(PageHandlersTest, ThePlayersStateMessagesReachTheControllerFromTheCurrentPageOnly)
{
    FakeWebPages pages;
    YouTubeController controller(YouTubeController::Options{
        .apiBase = QUrl(QStringLiteral("https://api.quillary.test")),
        .pages = [&pages] { return &pages; },
    });
    controller.playerWebView(QStringLiteral("vid-1"), QStringLiteral("item-1"));
    FakeWebPage *first = pages.last();
    ASSERT_NE(first, nullptr);
    first->post(QStringLiteral("yt"), 1);
    EXPECT_TRUE(controller.playing());
    EXPECT_TRUE(controller.hasStarted());
    first->post(QStringLiteral("yt"), QStringLiteral("1"));
    EXPECT_FALSE(controller.playing()) << "a state that is no number reads as none";

    controller.playerWebView(QStringLiteral("vid-2"), QStringLiteral("item-2"));
    ASSERT_EQ(pages.made(), 2);
    FakeWebPage *second = pages.last();
    ASSERT_NE(second, first);
    EXPECT_FALSE(first->attached);
    second->post(QStringLiteral("yt"), 1);
    EXPECT_TRUE(controller.playing());
}

} // namespace
} // namespace quillary::test
