/*
 * Hosts a single web page in a widget and steers it by WebPagePolicy's decisions. The constructor
 * works out the host, page URL and cookies, makes the page through a factory and queues the cookie
 * seeding. The first load starts when onCookieStored() has counted as many stores as there are
 * cookies, or when a time bound passes first; m_loaded keeps the two from both loading. From then
 * on the page's callbacks drive the view, and item requests from navigations, address changes and
 * messages meet in routeItem(). Without a factory the widget stays empty and m_page null.
 */
#include "WebView.h"

#include "media/WebPageFactory.h"
#include "media/WebPagePolicy.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "app/ui/Theme.h"
#include "platform/DesktopLinks.h"

#include <QDateTime>
#include <QTimer>
#include <QVBoxLayout>

namespace quillary {

namespace {

// 365 days of 86,400 seconds, the same age as max-age in WebPagePolicy::pageScript().
constexpr qint64 ConsentCookieSeconds = 31'536'000;
// A cookie the store refuses is never announced; the page then loads without waiting longer.
constexpr int CookieSeedBoundMs = 3000;

} // namespace

WebView::WebView(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("WebView"));
    // acceptNavigation() calls openExternally without testing it, so it must be set from here on.
    if (!m_options.openExternally) {
        m_options.openExternally = [](const QUrl &url) { DesktopLinks::open(url); };
    }
    const QUrl base = m_options.apiBase.value_or(APIClient::shared().apiBaseURL());
    m_apiHost = WebPagePolicy::apiHost(base);
    m_pageURL = WebPagePolicy::pageURL(base, m_options.path);

    m_cookies = m_options.sessionCookies.value_or(sharedCookieJar().cookiesForUrl(base));
    QNetworkCookie consent(WebPagePolicy::kConsentCookieName, WebPagePolicy::kConsentCookieValue);
    consent.setDomain(m_apiHost);
    consent.setPath(QStringLiteral("/"));
    // Chromium refuses secure cookies for a plain-http page (the development service).
    consent.setSecure(m_pageURL.scheme() == QLatin1String("https"));
    consent.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(ConsentCookieSeconds));
    // The consent cookie keeps the list from being empty, so onCookieStored() has a store to wait
    // for even with no session cookies.
    m_cookies.append(consent);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    WebPageFactory *factory = m_options.pages ? m_options.pages() : WebPageFactory::shared();
    // pageURL() and seededCookies() still answer, as both values are already set. Returning before
    // the timers start matters: seedNext() and loadPage() use m_page without a null test.
    if (!factory) {
        return;
    }
    EmbeddedPageOptions page;
    page.background = Theme::canvas;
    // The page fills a page of the window, which may then animate for as long as it likes.
    page.ownWindow = true;
    page.userAgentSuffix = QLatin1String(WebPagePolicy::kUserAgentSuffix);
    page.documentScript = WebPagePolicy::pageScript();
    // Without onOpenItem no message handler is registered and the policy gets routesItems as
    // false, so item links fall under the ordinary navigation rules.
    if (m_options.onOpenItem) {
        page.messageHandlers = {QLatin1String(WebPagePolicy::kOpenItemMessage)};
        page.onMessage = [this](const QString &name, const QJsonValue &body) { onMessage(name, body); };
    }
    page.acceptNavigation = [this](const QUrl &url, bool isMainFrame) { return acceptNavigation(url, isMainFrame); };
    page.onUrlChanged = [this](const QUrl &url) { onAddressChanged(url); };
    page.onCookieStored = [this] { onCookieStored(); };
    m_page = factory->createPage(std::move(page), this);
    layout->addWidget(m_page->widget());

    // The page loads once every cookie is stored, so its first request carries the session.
    QTimer::singleShot(0, this, &WebView::seedNext);
    QTimer::singleShot(CookieSeedBoundMs, this, [this] {
        if (!m_loaded) {
            loadPage();
        }
    });
}

WebView::~WebView()
{
    // Nothing may load any more; the page goes while this view is still whole.
    m_loaded = true;
    if (m_page) {
        m_page->detach();
        delete m_page->widget();
    }
}

void WebView::setCovered(bool covered)
{
    if (m_page) {
        m_page->setCovered(covered);
    }
}

QWidget *WebView::webView() const
{
    return m_page ? m_page->view() : nullptr;
}

bool WebView::acceptNavigation(const QUrl &url, bool isMainFrame)
{
    const WebPagePolicy::NavigationDecision decision =
        WebPagePolicy::decideNavigation(url, isMainFrame, m_apiHost, m_options.path, bool(m_options.onOpenItem));
    switch (decision.action) {
    case WebPagePolicy::NavigationAction::allow:
        return true;
    case WebPagePolicy::NavigationAction::route:
        // The item opens natively while the page stays where it was, because the navigation itself
        // is refused.
        routeItem(decision.itemId);
        return false;
    case WebPagePolicy::NavigationAction::openOutside:
        m_options.openExternally(url);
        return false;
    case WebPagePolicy::NavigationAction::cancel:
        break;
    }
    return false;
}

void WebView::onCookieStored()
{
    // With two session cookies plus the consent cookie, the third report starts the load. After
    // the time bound has fired, late reports just raise the count.
    if (++m_seeded == m_cookies.size() && !m_loaded) {
        loadPage();
    }
}

// Runs from a zero timer, so the constructor has finished and callers can connect to
// pageRequested() first. The whole list goes out in one pass.
void WebView::seedNext()
{
    for (const QNetworkCookie &cookie : std::as_const(m_cookies)) {
        QNetworkCookie stored = cookie;
        // The host is filled in on a copy, so seededCookies() keeps the cookie as it was given.
        if (stored.domain().isEmpty()) {
            stored.setDomain(m_apiHost);
        }
        m_page->setCookie(stored, m_pageURL);
    }
}

void WebView::loadPage()
{
    // Set before load(), so neither a late cookie report nor the time bound starts another one. A
    // reload from onAddressChanged() comes here too and emits pageRequested() again.
    m_loaded = true;
    m_page->load(m_pageURL);
    Q_EMIT pageRequested();
}

void WebView::onAddressChanged(const QUrl &url)
{
    const WebPagePolicy::AddressDecision decision =
        WebPagePolicy::decideAddress(url, m_apiHost, m_options.path, bool(m_options.onOpenItem));
    // Both actions wait for the event loop, so the page is not reloaded from inside its own
    // address callback, and both are dropped if this view is destroyed first. An item address
    // outside the allowed path triggers both: the item opens and the page goes back to m_pageURL.
    if (decision.openItem) {
        QTimer::singleShot(0, this, [this, id = *decision.openItem] { routeItem(id); });
    }
    if (decision.reload) {
        QTimer::singleShot(0, this, &WebView::loadPage);
    }
}

void WebView::onMessage(const QString &name, const QJsonValue &body)
{
    const std::optional<QString> id = WebPagePolicy::acceptOpenItemMessage(name, body, m_page->url(), m_apiHost);
    if (id) {
        routeItem(*id);
    }
}

void WebView::routeItem(const QString &itemId)
{
    if (m_options.onOpenItem && WebPagePolicy::isItemId(itemId)) {
        m_options.onOpenItem(itemId);
    }
}

} // namespace quillary
