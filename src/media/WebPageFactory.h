#pragma once

#include <QColor>
#include <QJsonValue>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

namespace quillary {

// What a page of the web engine is made with. Every page has a profile of its own, off the
// record: nothing the page stores outlives it, and no other page sees it.
struct EmbeddedPageOptions {
    QColor background = Qt::white;
    // Appended to the engine's user agent.
    QString userAgentSuffix;
    // Runs in the main frame at document creation, before the page's own scripts.
    QString documentScript;
    // The handlers the page posts to (window.webkit.messageHandlers.<name>.postMessage(body));
    // each message reaches onMessage with the JSON value the page passed.
    QStringList messageHandlers;
    std::function<void(const QString &name, const QJsonValue &body)> onMessage;
    // Decides each navigation: true lets it go on. Unset, every navigation goes on. A page never
    // opens another window.
    std::function<bool(const QUrl &url, bool isMainFrame)> acceptNavigation;
    std::function<void(const QUrl &url)> onUrlChanged;
    // A load of the page or of one of its frames that failed (refused navigations included),
    // with the URL it was for.
    std::function<void(const QUrl &url)> onLoadFailed;
    // Once for each cookie the profile stored.
    std::function<void()> onCookieStored;
    bool fullScreenSupport = false;
    // The view draws with GL, and a window that has once held a GL-drawn widget composes every
    // later repaint of all its widgets with GL for as long as it lives (and is made again, blank
    // for a moment, when the first one comes): on a software driver a good part of a core while
    // the window's own widgets animate. A page of its own window leaves the window that shows
    // it drawing as before, during and after the page. Its window follows the page's place in
    // the window, scroll areas included, and shows only what the window's widgets leave of it:
    // where one of them is stacked over the page, the page shows a still picture of itself
    // beneath it. Where the platform has no child windows or no GL the page is a plain child.
    bool ownWindow = false;
    // Wheel events over the page scroll the nearest enclosing scroll area; with none, the page
    // keeps them.
    bool wheelScrollsEnclosingArea = false;
};

// Set (to true) on a widget that lies over a page only to take the mouse there, such as a
// floating card's drag layer: a page in a window of its own shows through it and leaves the
// mouse to it.
inline constexpr char kMouseLayerProperty[] = "quillaryMouseLayer";

// A page made by the web-engine plugin. Its widget owns it: the page lives exactly as long as
// widget(), which the caller places and deletes like any child widget. Main thread only.
class EmbeddedPage {
public:
    virtual ~EmbeddedPage() = default;

    // What the caller places: it shows the engine's view, as a plain child or in a window of its
    // own (see EmbeddedPageOptions::ownWindow).
    virtual QWidget *widget() = 0;
    // The engine's view (a QWebEngineView).
    virtual QWidget *view() = 0;
    virtual void setCookie(const QNetworkCookie &cookie, const QUrl &origin) = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void setHtml(const QString &html, const QUrl &baseUrl) = 0;
    virtual void runScript(const QString &script) = 0;
    virtual void stop() = 0;
    // While covered, a page in a window of its own shows a still picture of itself and draws
    // nothing, whatever its window's widgets leave of it. A plain child is simply drawn over.
    virtual void setCovered(bool covered) = 0;
    [[nodiscard]] virtual QUrl url() const = 0;
    // No callback of the options runs after this (their owner is going away); a page with a
    // navigation rule then refuses every navigation.
    virtual void detach() = 0;
};

// Makes web pages. It lives in a plugin loaded on first use, so a process that shows no web
// page never loads the web engine (nor the GL driver it brings).
class WebPageFactory {
public:
    virtual ~WebPageFactory() = default;

    // A new page, a child of parent when one is given.
    virtual EmbeddedPage *createPage(EmbeddedPageOptions options, QWidget *parent) = 0;

    // The plugin's factory, loaded on the first call after the GL context that the web pages
    // share with the window is made; null when the plugin is missing, and looked for again on
    // the next call.
    static WebPageFactory *shared();
};

} // namespace quillary

#define QuillaryWebPageFactory_iid "app.quillary.WebPageFactory/2"
Q_DECLARE_INTERFACE(quillary::WebPageFactory, QuillaryWebPageFactory_iid)
