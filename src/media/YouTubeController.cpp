/*
 * Keeps one video player page alive while widgets hand it around, and reports its state through
 * changed(). playerWebView() returns the kept page for a video, or tears down the old one and
 * builds a new one around an iframe. The player's script posts state numbers back to
 * handlePlayerState(), while pause() and togglePlayback() call functions defined in that same page
 * text. YouTubeHost moves the page in and out of itself by reparenting, and YouTubeEmbed listens
 * to changed() to decide when its host should hold it. The hash has weak pointers, since whichever
 * widget is the page's parent may delete it.
 */
#include "YouTubeController.h"

#include "media/WebPageFactory.h"

#include "api/APIClient.h"

#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Must match the handler name the script in pageText() posts to; the iframe there has the same
// text as its id, but that is a separate use.
constexpr auto PlayerMessageName = "yt";
constexpr int PlayingState = 1;

} // namespace

YouTubeWebView::YouTubeWebView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

YouTubeWebView::~YouTubeWebView()
{
    // The page goes here rather than with the child widgets, which QWidget deletes after this
    // class's own part is gone.
    if (m_page) {
        m_page->detach();
        delete m_page->widget();
    }
}

QWidget *YouTubeWebView::engineView() const
{
    return m_page ? m_page->view() : nullptr;
}

YouTubeController &YouTubeController::shared()
{
    // Never deleted, so the destructor, which deletes widgets, does not run during static
    // destruction after the application object is gone.
    static YouTubeController *instance = new YouTubeController(Options{});
    return *instance;
}

YouTubeController::YouTubeController(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

YouTubeController::~YouTubeController()
{
    // A view already deleted by its parent widget reads as null here, and deleting null does
    // nothing.
    for (const QPointer<YouTubeWebView> &view : std::as_const(m_webViews)) {
        delete view.data();
    }
}

QString YouTubeController::cleanVideoId(const QString &videoId)
{
    QString clean;
    for (const QChar c : videoId) {
        // Compared against ASCII ranges because QChar::isLetter() would let other alphabets
        // through. Dropping quotes, slashes, "?" and "&" keeps the id inside its path segment in
        // pageText(): "ab/c?d" becomes "abcd". An id with no accepted character becomes empty.
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')) {
            clean.append(c);
        }
    }
    return clean;
}

int YouTubeController::playerState(const QJsonValue &body)
{
    if (!body.isDouble()) {
        return -1;
    }
    const double value = body.toDouble();
    // A whole number passes and a fraction does not: 2.0 gives 2, 1.5 gives -1.
    return value == double(qint64(value)) && qAbs(value) < 1e9 ? int(value) : -1;
}

QString YouTubeController::pageText(const QString &cleanId) const
{
    // enablejsapi=1 lets the iframe API script control the player; without it the state events and
    // the pause and toggle calls would not work.
    const QString embed = m_options.embedOrigin.toString(QUrl::StripTrailingSlash) + QStringLiteral("/embed/")
        + cleanId + QStringLiteral("?playsinline=1&rel=0&enablejsapi=1");
    // The two-argument arg() fills both markers in one pass, so a percent sequence in the first
    // value is not taken for a marker. The "%" signs in the CSS stay because no digit follows
    // them. quillaryPause() and quillaryToggle() are called by name from this class, and they do
    // nothing until the API script has loaded and the player has its methods. Escaping turns "&"
    // in the embed URL into an entity, which the HTML parser turns back.
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"width=device-width\">"
               "<style>html,body{margin:0;background:#10100e;height:100%;overflow:hidden}"
               "iframe{width:100%;height:100%;border:0}</style></head><body>"
               "<iframe id=\"yt\" src=\"%1\" allow=\"accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; "
               "picture-in-picture; fullscreen\" referrerpolicy=\"strict-origin-when-cross-origin\"></iframe>"
               "<script>\n"
               "var tag = document.createElement('script');\n"
               "tag.src = '%2';\n"
               "document.head.appendChild(tag);\n"
               "var player;\n"
               "function onYouTubeIframeAPIReady() {\n"
               "  player = new YT.Player('yt', { events: { onStateChange: function (e) {\n"
               "    window.webkit.messageHandlers.yt.postMessage(e.data);\n"
               "  } } });\n"
               "}\n"
               "function quillaryPause() { if (player && player.pauseVideo) { player.pauseVideo(); } }\n"
               "function quillaryToggle() {\n"
               "  if (!player || !player.getPlayerState) { return; }\n"
               "  if (player.getPlayerState() === 1) { player.pauseVideo(); }\n"
               "  else if (player.playVideo) { player.playVideo(); }\n"
               "}\n"
               "</script></body></html>")
        .arg(embed.toHtmlEscaped(), m_options.iframeApiScript.toString());
}

YouTubeWebView *YouTubeController::playerWebView(const QString &videoId, const QString &itemId)
{
    // The lookup uses the id as given, not the cleaned one. When the same video is asked for by
    // another item, the page goes on playing and just m_activeItemId changes, so a later
    // releaseIfIdle() for the former item leaves it alone. A view that was deleted elsewhere reads
    // as null, and a new one is made.
    if (YouTubeWebView *kept = m_webViews.value(videoId)) {
        if (m_activeVideoId != videoId || m_activeItemId != itemId) {
            m_activeVideoId = videoId;
            m_activeItemId = itemId;
            Q_EMIT changed();
        }
        return kept;
    }
    for (const QPointer<YouTubeWebView> &view : std::as_const(m_webViews)) {
        tearDown(view);
    }
    m_webViews.clear();
    m_playing = false;
    m_hasStarted = false;
    setInlineVisible(true);
    m_miniDismissed = false;
    m_activeVideoId = videoId;
    m_activeItemId = itemId;

    // Made without a parent; the caller has to place it, as YouTubeHost::place() does.
    auto *view = new YouTubeWebView;
    if (WebPageFactory *factory = m_options.pages ? m_options.pages() : WebPageFactory::shared()) {
        // The page runs the video service's script under the API origin, so its profile (its
        // own, off the record) must see nothing of the signed-in pages.
        EmbeddedPageOptions options;
        // The page's own ground: a window of its own cannot be seen through.
        options.background = QColor(0x10, 0x10, 0x0e);
        // Made in a window of its own, the player leaves the window drawing without GL, during
        // and after it.
        options.ownWindow = true;
        options.fullScreenSupport = true;
        options.wheelScrollsEnclosingArea = true;
        options.messageHandlers = {QLatin1String(PlayerMessageName)};
        // The sender is held weakly and passed along, so handlePlayerState() can tell this page's
        // messages from those of a page that has replaced it. The message name is ignored because
        // a single one is registered.
        options.onMessage = [this, sender = QPointer<YouTubeWebView>(view)](const QString &, const QJsonValue &body) {
            handlePlayerState(playerState(body), sender);
        };
        view->m_page = factory->createPage(std::move(options), view);
        view->layout()->addWidget(view->m_page->widget());
        const QUrl base = m_options.apiBase.value_or(APIClient::shared().apiBaseURL());
        view->m_page->setHtml(pageText(cleanVideoId(videoId)), base);
    }
    // Stored even when there was no factory, so later calls return the same empty view. This is
    // why other methods test m_page as well as the view.
    m_webViews.insert(videoId, view);
    Q_EMIT changed();
    return view;
}

void YouTubeController::tearDown(YouTubeWebView *view)
{
    if (!view) {
        return;
    }
    if (EmbeddedPage *page = view->m_page) {
        // Deletion is deferred, so the page is paused, stopped and emptied now instead of being
        // left to play until the event loop gets to it.
        page->detach();
        page->runScript(QStringLiteral("quillaryPause()"));
        page->stop();
        page->setHtml(QString(), QUrl());
    }
    // Leaving the parent first means a host that is destroyed before the deferred deletion does
    // not take the view with it, and holdsPage() turns false at once.
    view->setParent(nullptr);
    view->hide();
    view->deleteLater();
}

void YouTubeController::handlePlayerState(int state, YouTubeWebView *sender)
{
    // Drops a message when nothing is active, when its view is gone, or when the active video now
    // has a different view.
    if (!m_activeVideoId || !sender || m_webViews.value(*m_activeVideoId) != sender) {
        return;
    }
    // States other than 1, including the -1 that playerState() gives for an unusable body, clear
    // m_playing. m_hasStarted stays set through pauses until stopAll() or a new page resets it.
    m_playing = state == PlayingState;
    if (m_playing) {
        m_hasStarted = true;
    }
    Q_EMIT changed();
}

void YouTubeController::pause()
{
    if (!m_activeVideoId) {
        return;
    }
    // Cleared without waiting for the page's own report, so a releaseIfIdle() right after pause()
    // already finds the player idle.
    m_playing = false;
    if (YouTubeWebView *view = m_webViews.value(*m_activeVideoId); view && view->m_page) {
        view->m_page->runScript(QStringLiteral("quillaryPause()"));
    }
    Q_EMIT changed();
}

void YouTubeController::togglePlayback()
{
    if (!m_activeVideoId) {
        return;
    }
    if (YouTubeWebView *view = m_webViews.value(*m_activeVideoId); view && view->m_page) {
        // m_playing is left as it is: the page decides which way to toggle, and its state message
        // then updates the flag and emits changed().
        view->m_page->runScript(QStringLiteral("quillaryToggle()"));
    }
}

void YouTubeController::releaseIfIdle(const QString &itemId)
{
    // With nothing active the empty optional equals no id, so stopAll() is not called and no
    // signal goes out.
    if (m_activeItemId == itemId && !m_playing) {
        stopAll();
    }
}

void YouTubeController::stopAll()
{
    for (const QPointer<YouTubeWebView> &view : std::as_const(m_webViews)) {
        tearDown(view);
    }
    // Cleared before changed() is emitted, so listeners find neither a page nor an active video.
    // m_inlineVisible keeps its value; playerWebView() sets it to true when it next makes a page.
    m_webViews.clear();
    m_activeVideoId.reset();
    m_activeItemId.reset();
    m_playing = false;
    m_hasStarted = false;
    m_docked = false;
    m_miniDismissed = false;
    Q_EMIT changed();
}

void YouTubeController::setInlineVisible(bool visible)
{
    // The page reports this on every scroll step: listeners hear only of a change.
    const bool dismissed = m_miniDismissed && !visible;
    // Becoming visible also clears the dismissal. From hidden and dismissed, another false changes
    // nothing and stays silent, while true resets both flags and emits once; scrolling away again
    // then leaves the player hidden but not dismissed.
    if (visible == m_inlineVisible && dismissed == m_miniDismissed) {
        return;
    }
    m_inlineVisible = visible;
    m_miniDismissed = dismissed;
    Q_EMIT changed();
}

void YouTubeController::setMiniDismissed(bool dismissed)
{
    if (m_miniDismissed != dismissed) {
        m_miniDismissed = dismissed;
        Q_EMIT changed();
    }
}

void YouTubeController::setDocked(bool docked)
{
    if (m_docked != docked) {
        m_docked = docked;
        Q_EMIT changed();
    }
}

YouTubeHost::YouTubeHost(QString videoId, QString itemId, YouTubeController *controller, QWidget *parent)
    : QWidget(parent)
    , m_videoId(std::move(videoId))
    , m_itemId(std::move(itemId))
    , m_controller(controller)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

bool YouTubeHost::holdsPage() const
{
    // Asks the controller each time instead of keeping a pointer, because another host may have
    // taken the view or the controller may have torn it down.
    YouTubeWebView *view = m_controller ? m_controller->webView(m_videoId) : nullptr;
    return view && view->parentWidget() == this;
}

void YouTubeHost::setActive(bool active)
{
    // Not skipped when the value is unchanged: YouTubeEmbed::sync() calls this with true again to
    // fetch back a page that has moved elsewhere.
    m_active = active;
    place();
}

void YouTubeHost::place()
{
    if (!m_controller) {
        return;
    }
    if (m_active) {
        // May create the page and emit changed() before it returns, which can bring
        // YouTubeEmbed::sync() back in; m_syncing there stops the recursion.
        YouTubeWebView *view = m_controller->playerWebView(m_videoId, m_itemId);
        if (view->parentWidget() == this) {
            return;
        }
        // Reparenting takes the view from its previous host without reloading the page.
        // setParent() hides a widget, so show() is needed afterwards.
        view->setParent(this);
        layout()->addWidget(view);
        view->show();
        return;
    }
    // If another host already has the page, it must not be touched here.
    if (holdsPage()) {
        YouTubeWebView *view = m_controller->webView(m_videoId);
        layout()->removeWidget(view);
        view->hide();
        // Without a parent the page outlives this host and waits, hidden, for the next one to
        // claim it.
        view->setParent(nullptr);
    }
}

// Members initialise in declaration order, so m_videoId takes its copy before m_host moves the
// string away.
YouTubeEmbed::YouTubeEmbed(QString videoId, QString itemId, YouTubeController *controller, QWidget *parent)
    : QWidget(parent)
    , m_videoId(videoId)
    , m_controller(controller)
    , m_host(new YouTubeHost(std::move(videoId), std::move(itemId), controller, this))
{
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: rgb(22, 22, 19);"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
    connect(controller, &YouTubeController::changed, this, &YouTubeEmbed::sync);
    // Run while m_made is still false, so this first call may make the page even though another
    // video is active.
    sync();
    m_made = true;
}

void YouTubeEmbed::sync()
{
    if (!m_controller || m_syncing) {
        return;
    }
    // Once its page was made, a change only moves that page; after the players were stopped
    // (leaving the library, this page going away) nothing is made again here.
    if (m_made && !m_host->holdsPage() && m_controller->activeVideoId() != m_videoId) {
        return;
    }
    // setActive() can emit changed() through the controller, which calls sync() again; the guard
    // turns that inner call away and resets itself on return.
    const QScopedValueRollback<bool> guard(m_syncing, true);
    const bool dockedHere = m_controller->docked() && m_controller->activeVideoId() == m_videoId;
    // The host is active exactly when this video is not docked. Docking it makes dockedHere true,
    // so an active host lets the page go; undocking makes it false and the host takes the page
    // back. The second test covers a host that is already active but has lost its page to another
    // one.
    if (m_host->active() != !dockedHere || (!dockedHere && !m_host->holdsPage())) {
        m_host->setActive(!dockedHere);
    }
}

} // namespace quillary
