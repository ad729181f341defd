#include "WebView.h"

#include "media/ScriptMessageBridge.h"
#include "media/WebPagePolicy.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "app/ui/Theme.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkRequest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace quillary {

namespace {

constexpr qint64 ConsentCookieSeconds = 31'536'000;
// A cookie the store refuses is never announced; the page then loads without waiting longer.
constexpr int CookieSeedBoundMs = 3000;

} // namespace

// Decides every navigation by the page rules; never opens a new window.
class WebView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, WebView *owner)
        : QWebEnginePage(profile, owner)
        , m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        const WebPagePolicy::NavigationDecision decision = WebPagePolicy::decideNavigation(
            url, isMainFrame, m_owner->m_apiHost, m_owner->m_options.path, bool(m_owner->m_options.onOpenItem));
        switch (decision.action) {
        case WebPagePolicy::NavigationAction::allow:
            return true;
        case WebPagePolicy::NavigationAction::route:
            m_owner->routeItem(decision.itemId);
            return false;
        case WebPagePolicy::NavigationAction::openOutside:
            m_owner->m_options.openExternally(url);
            return false;
        case WebPagePolicy::NavigationAction::cancel:
            break;
        }
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    WebView *m_owner;
};

WebView::WebView(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_profile(new QWebEngineProfile(this))
    , m_view(new QWebEngineView(this))
{
    setObjectName(QStringLiteral("WebView"));
    if (!m_options.openExternally) {
        m_options.openExternally = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    }
    const QUrl base = m_options.apiBase.value_or(APIClient::shared().apiBaseURL());
    m_apiHost = WebPagePolicy::apiHost(base);
    m_pageURL = WebPagePolicy::pageURL(base, m_options.path);

    // A profile of its own, off the record: nothing the page stores outlives the view.
    m_profile->setHttpUserAgent(m_profile->httpUserAgent() + QLatin1String(WebPagePolicy::kUserAgentSuffix));
    auto *page = new Page(m_profile, this);
    page->setBackgroundColor(Theme::canvas);
    if (m_options.onOpenItem) {
        m_bridge = new ScriptMessageBridge(page, {QLatin1String(WebPagePolicy::kOpenItemMessage)}, this);
        connect(m_bridge, &ScriptMessageBridge::messageReceived, this, &WebView::onMessage);
    }
    QWebEngineScript style;
    style.setName(QStringLiteral("quillary-embed-style"));
    style.setSourceCode(WebPagePolicy::pageScript());
    style.setInjectionPoint(QWebEngineScript::DocumentCreation);
    style.setWorldId(QWebEngineScript::MainWorld);
    style.setRunsOnSubFrames(false);
    page->scripts().insert(style);
    m_view->setPage(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebView::onAddressChanged);

    m_cookies = m_options.sessionCookies.value_or(sharedCookieJar().cookiesForUrl(base));
    QNetworkCookie consent(WebPagePolicy::kConsentCookieName, WebPagePolicy::kConsentCookieValue);
    consent.setDomain(m_apiHost);
    consent.setPath(QStringLiteral("/"));
    // Chromium refuses secure cookies for a plain-http page (the development service).
    consent.setSecure(m_pageURL.scheme() == QLatin1String("https"));
    consent.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(ConsentCookieSeconds));
    m_cookies.append(consent);
    // The page loads once every cookie is stored, so its first request carries the session.
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this] {
        if (++m_seeded == m_cookies.size() && !m_loaded) {
            loadPage();
        }
    });
    QTimer::singleShot(0, this, &WebView::seedNext);
    QTimer::singleShot(CookieSeedBoundMs, this, [this] {
        if (!m_loaded) {
            loadPage();
        }
    });
}

WebView::~WebView()
{
    // Cookies still being stored report in while the profile goes; nothing may load any more.
    m_loaded = true;
    m_profile->cookieStore()->disconnect(this);
    if (m_bridge) {
        m_bridge->detach();
    }
    // The page goes before its profile.
    delete m_view->page();
    delete m_view;
    delete m_profile;
}

void WebView::seedNext()
{
    for (const QNetworkCookie &cookie : std::as_const(m_cookies)) {
        QNetworkCookie stored = cookie;
        if (stored.domain().isEmpty()) {
            stored.setDomain(m_apiHost);
        }
        m_profile->cookieStore()->setCookie(stored, m_pageURL);
    }
}

void WebView::loadPage()
{
    m_loaded = true;
    QWebEngineHttpRequest request(m_pageURL);
    m_view->load(request);
    Q_EMIT pageRequested();
}

void WebView::onAddressChanged(const QUrl &url)
{
    const WebPagePolicy::AddressDecision decision =
        WebPagePolicy::decideAddress(url, m_apiHost, m_options.path, bool(m_options.onOpenItem));
    if (decision.openItem) {
        QTimer::singleShot(0, this, [this, id = *decision.openItem] { routeItem(id); });
    }
    if (decision.reload) {
        QTimer::singleShot(0, this, &WebView::loadPage);
    }
}

void WebView::onMessage(const QString &name, const QJsonValue &body)
{
    const std::optional<QString> id = WebPagePolicy::acceptOpenItemMessage(name, body, m_view->url(), m_apiHost);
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
