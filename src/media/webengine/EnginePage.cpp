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

// Places the view's window and owns the view: the page goes with this widget, before the
// container that shows its window.
class PageHost : public QWidget {
public:
    explicit PageHost(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("webPageHost"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~PageHost() override { delete m_view.data(); }

    // In a window of its own, or else as a plain child.
    void host(QWidget *view, bool ownWindow)
    {
        m_view = view;
        if (!ownWindow) {
            view->setParent(this);
            layout()->addWidget(view);
            return;
        }
        m_container = QWidget::createWindowContainer(view->windowHandle(), this);
        m_container->setObjectName(QStringLiteral("webPageWindow"));
        // Tab reaches the page through the container, which hands focus on to the view.
        m_container->setFocusPolicy(Qt::StrongFocus);
        layout()->addWidget(m_container);
    }

    void setCovered(bool covered)
    {
        if (covered == m_covered || !m_container) {
            return;
        }
        m_covered = covered;
        m_still = covered && m_view && m_view->isVisible() ? m_view->grab() : QPixmap();
        m_container->setVisible(!covered);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_still.isNull()) {
            QPainter(this).drawPixmap(0, 0, m_still);
        }
    }

private:
    QPointer<QWidget> m_view;
    QWidget *m_container = nullptr;
    bool m_covered = false;
    QPixmap m_still;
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
