#include "EnginePage.h"

#include "media/webengine/ScriptMessageBridge.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChildEvent>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWheelEvent>
#include <QWindow>

namespace quillary {

namespace {

// Owns the view and places it: as a plain child, or as a window of its own.
//
// A window of its own is a child window of the top-level window that shows this widget, not of
// this widget: a child window inside a scroll area would make every widget around it a window
// of its own, which breaks how they stack and clip. So the page's window follows this widget
// over its top-level window and shows only the part of it that the window's widgets show: the
// part inside every enclosing widget (a scroll area's viewport, say) and under no widget
// stacked above it. Where a widget covers the page, this widget shows a still picture of the
// page beneath that widget. The window is hidden while this widget is, and otherwise
// follows it through every repaint of the top-level window (scrolling, moves, layers shown
// and hidden are all repaints).
class PageHost : public QWidget {
public:
    explicit PageHost(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("webPageHost"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~PageHost() override
    {
        release();
        delete m_view.data();
    }

    void host(QWidget *view, bool ownWindow)
    {
        m_view = view;
        if (!ownWindow) {
            view->setParent(this);
            layout()->addWidget(view);
            return;
        }
        m_window = view->windowHandle();
        // X clips a window to its shape; other platforms' child windows show whole or not at all.
        m_canClip = QGuiApplication::platformName() == QLatin1String("xcb");
        // Tab reaches the page through this widget, which hands focus on to the page's window.
        setFocusPolicy(Qt::StrongFocus);
        follow();
    }

    void setCovered(bool covered)
    {
        if (covered != m_covered) {
            m_covered = covered;
            follow();
        }
    }

    // The part of this widget that the window's widgets leave to the page, in its own
    // coordinates; inside gets the part inside every enclosing widget (and its mask), and
    // underMouseLayer whether a widget that only takes the mouse lies over the page.
    QRegion uncovered(QRegion *inside, bool *underMouseLayer) const
    {
        const QWidget *top = window();
        const QPoint origin = mapTo(top, QPoint(0, 0));
        QRegion within(QRect(origin, size()));
        QRegion covers;
        QRegion mouseLayers;
        for (const QWidget *w = this; !w->isWindow(); w = w->parentWidget()) {
            if (!w->mask().isEmpty()) {
                within &= w->mask().translated(w->mapTo(top, QPoint(0, 0)));
            }
            const QWidget *parent = w->parentWidget();
            const QPoint parentOrigin = parent->mapTo(top, QPoint(0, 0));
            within &= QRect(parentOrigin, parent->size());
            // Later children are stacked above earlier ones.
            const QObjectList &siblings = parent->children();
            for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(w)) + 1; i < siblings.size(); ++i) {
                const auto *sibling = qobject_cast<const QWidget *>(siblings.at(i));
                if (!sibling || sibling->isWindow() || sibling->isHidden()) {
                    continue;
                }
                const QRegion shape = sibling->mask().isEmpty() ? QRegion(sibling->rect()) : sibling->mask();
                (sibling->property(kMouseLayerProperty).toBool() ? mouseLayers : covers) +=
                    shape.translated(parentOrigin + sibling->pos());
            }
        }
        *inside = within.translated(-origin);
        *underMouseLayer = mouseLayers.intersects(within - covers);
        return (within - covers).translated(-origin);
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            follow();
            break;
        default:
            break;
        }
        return handled;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_top && event->type() == QEvent::UpdateRequest) {
            follow();
        }
        return false;
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        if (m_window && m_window->isVisible()) {
            m_window->requestActivate();
        }
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!m_still.isNull()) {
            QPainter(this).drawPixmap(0, 0, m_still);
        }
    }

private:
    void follow()
    {
        if (!m_window) {
            return;
        }
        QWidget *top = isVisible() ? window() : nullptr;
        if (top != m_top) {
            release();
            attach(top);
        }
        QRegion inside;
        bool underMouseLayer = false;
        const QRegion shown = m_top ? uncovered(&inside, &underMouseLayer) : QRegion();
        if (underMouseLayer != m_window->flags().testFlag(Qt::WindowTransparentForInput)) {
            m_window->setFlag(Qt::WindowTransparentForInput, underMouseLayer);
        }
        const bool whole = shown == QRegion(rect());
        const bool visible = m_top && !m_covered && !shown.isEmpty() && (whole || m_canClip);
        // The still picture stands beneath whatever covers a part of the page that would be seen.
        const bool still = m_top && !inside.isEmpty() && (!visible || shown != inside);
        if (still != m_stillShown) {
            m_stillShown = still;
            // Taken from the page as it was last seen; a page never seen has none.
            m_still = still && m_window->isVisible() && m_view ? m_view->grab() : QPixmap();
            update();
        }
        if (!visible) {
            if (m_window->isVisible()) {
                m_window->setVisible(false);
            }
            return;
        }
        const QRect geometry(mapTo(m_top, QPoint(0, 0)), size());
        if (m_window->geometry() != geometry) {
            m_window->setGeometry(geometry);
        }
        const QRegion mask = whole ? QRegion() : shown;
        if (mask != m_mask) {
            m_mask = mask;
            m_window->setMask(mask);
        }
        if (!m_window->isVisible()) {
            m_window->setVisible(true);
        }
    }

    void attach(QWidget *top)
    {
        if (!top || !top->windowHandle()) {
            return;
        }
        m_top = top;
        m_window->setParent(top->windowHandle());
        top->installEventFilter(this);
        // A window going away hides its widgets first; this is in case one does not.
        m_topGone = connect(top, &QObject::destroyed, this, [this] { release(); });
    }

    // Hidden, and a window of no other window: nothing that goes with the top-level window
    // takes the page's window with it.
    void release()
    {
        if (!m_top) {
            return;
        }
        disconnect(m_topGone);
        m_top->removeEventFilter(this);
        m_top = nullptr;
        if (!m_window) {
            return;
        }
        if (m_window->isVisible()) {
            m_window->setVisible(false);
        }
        m_window->setParent(nullptr);
    }

    QPointer<QWidget> m_view;
    QPointer<QWindow> m_window;
    QPointer<QWidget> m_top;
    QMetaObject::Connection m_topGone;
    QRegion m_mask;
    QPixmap m_still;
    bool m_stillShown = false;
    bool m_canClip = false;
    bool m_covered = false;
};

} // namespace

// Asks the owner about every navigation; never opens a new window.
class EnginePage::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, EnginePage *owner)
        : QWebEnginePage(profile, owner)
        , m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // Once detached the rules' owner may be gone: a page with rules then refuses everything.
        const auto &decide = m_owner->m_options.acceptNavigation;
        return !decide || (m_owner->m_attached && decide(url, isMainFrame));
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    EnginePage *m_owner;
};

EnginePage::EnginePage(EmbeddedPageOptions options, QWidget *parent)
    : QWebEngineView(static_cast<QWidget *>(nullptr))
    , m_options(std::move(options))
    , m_host(new PageHost(parent))
    // A profile without a storage name keeps everything in memory.
    , m_profile(new QWebEngineProfile)
{
    // A window of its own where the platform has child windows and the view draws with GL.
    // Elsewhere (no GL, or the offscreen platform) the view is a plain child, which then leaves
    // the window that holds it as it was.
    const QString platform = QGuiApplication::platformName();
    bool ownWindow = false;
    if (m_options.ownWindow && (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))) {
        // A window of no size is never shown; the container sets its size from here on.
        resize(640, 360);
        // Embedded, it is no window the application waits for at quitting.
        setAttribute(Qt::WA_QuitOnClose, false);
        // The window is made for GL from the start: the engine's drawing widget, added with the
        // first page, would otherwise make it again, outside its container.
        QOpenGLWidget glChild(this);
        winId();
        ownWindow = windowHandle()->surfaceType() == QSurface::OpenGLSurface;
    }
    static_cast<PageHost *>(m_host)->host(this, ownWindow);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    if (!m_options.userAgentSuffix.isEmpty()) {
        m_profile->setHttpUserAgent(m_profile->httpUserAgent() + m_options.userAgentSuffix);
    }
    auto *page = new Page(m_profile, this);
    page->setBackgroundColor(m_options.background);
    page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, m_options.fullScreenSupport);
    if (!m_options.messageHandlers.isEmpty()) {
        m_bridge = new ScriptMessageBridge(page, m_options.messageHandlers, this);
        connect(m_bridge, &ScriptMessageBridge::messageReceived, this, [this](const QString &name, const QJsonValue &body) {
            if (m_attached && m_options.onMessage) {
                m_options.onMessage(name, body);
            }
        });
    }
    if (!m_options.documentScript.isEmpty()) {
        QWebEngineScript script;
        script.setName(QStringLiteral("quillary-document-script"));
        script.setSourceCode(m_options.documentScript);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page->scripts().insert(script);
    }
    setPage(page);
    connect(this, &QWebEngineView::urlChanged, this, [this](const QUrl &url) {
        if (m_attached && m_options.onUrlChanged) {
            m_options.onUrlChanged(url);
        }
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (m_attached && m_options.onLoadFailed && info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            m_options.onLoadFailed(info.url());
        }
    });
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this] {
        if (m_attached && m_options.onCookieStored) {
            m_options.onCookieStored();
        }
    });
}

EnginePage::~EnginePage()
{
    detach();
    // The page goes before the profile it was made with.
    delete page();
    delete m_profile;
}

void EnginePage::setCookie(const QNetworkCookie &cookie, const QUrl &origin)
{
    m_profile->cookieStore()->setCookie(cookie, origin);
}

void EnginePage::load(const QUrl &url)
{
    QWebEngineView::load(QWebEngineHttpRequest(url));
}

void EnginePage::setHtml(const QString &html, const QUrl &baseUrl)
{
    QWebEngineView::setHtml(html, baseUrl);
}

void EnginePage::runScript(const QString &script)
{
    page()->runJavaScript(script);
}

void EnginePage::stop()
{
    QWebEngineView::stop();
}

void EnginePage::setCovered(bool covered)
{
    static_cast<PageHost *>(m_host)->setCovered(covered);
}

QUrl EnginePage::url() const
{
    return QWebEngineView::url();
}

void EnginePage::detach()
{
    if (!m_attached) {
        return;
    }
    // Cookies still being stored and messages in flight report in while the page goes.
    m_attached = false;
    m_profile->cookieStore()->disconnect(this);
    if (m_bridge) {
        m_bridge->detach();
    }
}

bool EnginePage::event(QEvent *event)
{
    // The picture is drawn by a child widget that the engine makes; its wheel events are
    // looked at on their way in.
    if (m_options.wheelScrollsEnclosingArea && event->type() == QEvent::ChildPolished) {
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType()) {
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool EnginePage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && forwardWheel(event)) {
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

bool EnginePage::forwardWheel(QEvent *event)
{
    for (QWidget *up = m_host->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
            QApplication::sendEvent(area->viewport(), event);
            return true;
        }
    }
    return false;
}

} // namespace quillary
