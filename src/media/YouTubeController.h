#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillary {

class WebPageFactory;

class EmbeddedPage;

// The embedded video player's page. Wheel events over it scroll the nearest enclosing scroll
// area; with none, the page keeps them.
class YouTubeWebView : public QWidget {
    Q_OBJECT
public:
    explicit YouTubeWebView(QWidget *parent = nullptr);
    ~YouTubeWebView() override;

    // The engine's view of the page (a QWebEngineView); null when the web engine is missing.
    QWidget *engineView() const;
    EmbeddedPage *page() const { return m_page; }

private:
    friend class YouTubeController;

    EmbeddedPage *m_page = nullptr;
};

// The one owner of the embedded video player page: makes it for a video, keeps it while it
// moves between the item page and the floating card (never reloading it), publishes the
// player's state and the surface flags, and pauses, toggles or tears it down. Main thread only.
class YouTubeController : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The base URL of the page; APIClient::shared()'s unless set.
        std::optional<QUrl> apiBase;
        // The video service's privacy-enhanced embed host ("/embed/<id>" goes below it) and its
        // iframe API script.
        QUrl embedOrigin = QUrl(QStringLiteral("https://www.youtube-nocookie.com"));
        QUrl iframeApiScript = QUrl(QStringLiteral("https://www.youtube.com/iframe_api"));
        // What makes the player's pages; the web-engine plugin's factory unless set.
        std::function<WebPageFactory *()> pages;
    };

    static YouTubeController &shared();
    explicit YouTubeController(Options options, QObject *parent = nullptr);
    ~YouTubeController() override;

    const std::optional<QString> &activeVideoId() const { return m_activeVideoId; }
    const std::optional<QString> &activeItemId() const { return m_activeItemId; }
    bool playing() const { return m_playing; }
    bool hasStarted() const { return m_hasStarted; }
    bool inlineVisible() const { return m_inlineVisible; }
    bool miniDismissed() const { return m_miniDismissed; }
    bool docked() const { return m_docked; }
    // The kept page of a video, if any.
    YouTubeWebView *webView(const QString &videoId) const { return m_webViews.value(videoId); }
    int pageCount() const { return int(m_webViews.size()); }

    // The kept page for the video, made first when needed (tearing down any other).
    YouTubeWebView *playerWebView(const QString &videoId, const QString &itemId);
    void pause();
    void togglePlayback();
    void releaseIfIdle(const QString &itemId);
    void stopAll();
    void setInlineVisible(bool visible);
    void setMiniDismissed(bool dismissed);
    void setDocked(bool docked);
    // A state message of a page; messages of pages no longer current are dropped.
    void handlePlayerState(int state, YouTubeWebView *sender);

    // The id as it may appear in the page: letters, digits, "-" and "_" only.
    static QString cleanVideoId(const QString &videoId);
    // The page text for a cleaned id.
    QString pageText(const QString &cleanId) const;
    // A message body as a player state: integers only, anything else is -1.
    static int playerState(const QJsonValue &body);

Q_SIGNALS:
    void changed();

private:
    void tearDown(YouTubeWebView *view);

    Options m_options;
    std::optional<QString> m_activeVideoId;
    std::optional<QString> m_activeItemId;
    bool m_playing = false;
    bool m_hasStarted = false;
    bool m_inlineVisible = true;
    bool m_miniDismissed = false;
    bool m_docked = false;
    QHash<QString, QPointer<YouTubeWebView>> m_webViews;
};

// Shows the page of a video while active; the page is moved here, never re-created.
class YouTubeHost : public QWidget {
    Q_OBJECT
public:
    YouTubeHost(QString videoId, QString itemId, YouTubeController *controller, QWidget *parent = nullptr);
    void setActive(bool active);
    bool active() const { return m_active; }
    bool holdsPage() const;

private:
    void place();

    QString m_videoId;
    QString m_itemId;
    QPointer<YouTubeController> m_controller;
    bool m_active = false;
};

// The inline surface on the item page: the host, active unless the video is docked.
class YouTubeEmbed : public QWidget {
    Q_OBJECT
public:
    YouTubeEmbed(QString videoId, QString itemId, YouTubeController *controller, QWidget *parent = nullptr);
    YouTubeHost *host() const { return m_host; }

private:
    void sync();

    QString m_videoId;
    QPointer<YouTubeController> m_controller;
    YouTubeHost *m_host;
    bool m_syncing = false;
    bool m_made = false;
};

} // namespace quillary
