#pragma once

#include <QNetworkCookie>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillary {

class WebPageFactory;

class EmbeddedPage;

// One page of the service's web app inside the window, signed in with the session cookies
// and kept on its path: item links open the item natively, other sites open in the desktop
// browser, and other paths of the service are refused or undone. Its profile keeps nothing
// and is shared with no other view.
class WebView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The page's path on the API host, e.g. "/kb/embed".
        QString path;
        // Present when the page may ask to open an item.
        std::function<void(const QString &)> onOpenItem;
        // The API base URL; APIClient::shared()'s unless set.
        std::optional<QUrl> apiBase;
        // The session cookies to seed; the shared jar's for the API base unless set.
        std::optional<QList<QNetworkCookie>> sessionCookies;
        // Opens a foreign page in the desktop browser; QDesktopServices unless set.
        std::function<void(const QUrl &)> openExternally;
        // What makes the page; the web-engine plugin's factory unless set.
        std::function<WebPageFactory *()> pages;
    };

    explicit WebView(Options options, QWidget *parent = nullptr);
    ~WebView() override;

    // The engine's view of the page (a QWebEngineView); null when the web engine is missing.
    QWidget *webView() const;
    QUrl pageURL() const { return m_pageURL; }
    // The cookies seeded before the page loads, in order.
    const QList<QNetworkCookie> &seededCookies() const { return m_cookies; }
    // The page draws in a window of its own (it leaves its window drawing without GL), above
    // anything its window draws over it: while covered it shows a still picture of itself.
    void setCovered(bool covered);

Q_SIGNALS:
    // The page URL was requested (after the cookies were stored).
    void pageRequested();

private:
    bool acceptNavigation(const QUrl &url, bool isMainFrame);
    void onCookieStored();
    void seedNext();
    void loadPage();
    void onAddressChanged(const QUrl &url);
    void onMessage(const QString &name, const QJsonValue &body);
    void routeItem(const QString &itemId);

    Options m_options;
    QString m_apiHost;
    QUrl m_pageURL;
    EmbeddedPage *m_page = nullptr;
    QList<QNetworkCookie> m_cookies;
    int m_seeded = 0;
    bool m_loaded = false;
};

} // namespace quillary
