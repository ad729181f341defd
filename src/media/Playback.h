#pragma once

#include "api/LibraryItem.h"
#include "media/QuillaryPlayerView.h"
#include "multimedia/AudioVideoPlayer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryFile;

namespace quillary {

class APIClient;
class Clock;
class LibraryStore;
class QuillaryPlayerView;

// The one player of library media (recordings, uploads, podcasts) and its one view, which the
// item page, the floating video card and the audio dock borrow in turn. It prefers a kept copy
// on this device and otherwise plays the service's media URL. Playback survives moves between
// items and surfaces; it pauses on sleep and screen lock, stops when the user leaves the
// library. Main thread only.
class Playback : public QObject {
    Q_OBJECT
public:
    // Empty members take the process-wide instances.
    struct Services {
        APIClient *client = nullptr;
        // May return null (no local database): the service URL is then used.
        std::function<LibraryStore *()> store;
        Clock *clock = nullptr;
        // Pauses the embedded video player with this one; YouTubeController's unless set.
        std::function<void()> pauseEmbeddedVideo;
        // What plays the media; the multimedia plugin's unless set (a null answer plays nothing).
        std::function<MultimediaBackend *()> multimedia;
    };

    static Playback &shared();
    explicit Playback(Services services, QObject *parent = nullptr);
    ~Playback() override;

    const std::optional<QString> &itemId() const { return m_itemId; }
    const QString &title() const { return m_title; }
    const std::optional<QString> &mediaKind() const { return m_mediaKind; }
    bool isVideo() const { return m_mediaKind == QLatin1String("video"); }
    AudioVideoPlayer *player() const { return m_player; }
    QuillaryPlayerView *playerView() const { return m_playerView; }
    bool inlineVisible() const { return m_inlineVisible; }
    bool miniDismissed() const { return m_miniDismissed; }
    bool docked() const { return m_docked; }
    bool isPlaying() const;
    // Where the last successful load found the media: the kept copy or the service's URL (which
    // was fetched once into a copy of this run, the file the player plays and loops).
    const QUrl &source() const { return m_source; }

    // Makes the item the loaded one and builds its player; null when no media URL was found or
    // a later load or stop overtook this one. The same item while its player exists returns it
    // unchanged. Playback does not start by itself.
    QCoro::Task<AudioVideoPlayer *> load(LibraryItem item);
    void stop();
    // Called as the item page goes away: stops the player unless it is playing.
    void releaseIfIdle(const QString &itemId);
    void setInlineVisible(bool visible);
    void setMiniDismissed(bool dismissed);
    void setDocked(bool docked);
    // Sleep and screen lock: pauses this player and the embedded video player.
    void pauseAll();
    void togglePlayback();

Q_SIGNALS:
    // Any published field changed.
    void changed();
    void playingChanged(bool playing);

private:
    APIClient &client() const;
    LibraryStore *store() const;
    Clock &clock() const;
    // The kept copy of the item when it is a non-empty file; a stale record is cleared.
    QCoro::Task<std::optional<QUrl>> keptCopy(QString itemId);
    // The whole file at url in a temporary copy; null when it could not be had.
    QCoro::Task<std::unique_ptr<QTemporaryFile>> fetchCopy(QUrl url);
    void onPlaybackStateChanged();
    void onMediaStatusChanged();

    Services m_services;
    std::optional<QString> m_itemId;
    QString m_title;
    std::optional<QString> m_mediaKind;
    QPointer<AudioVideoPlayer> m_player;
    QPointer<QuillaryPlayerView> m_playerView;
    QUrl m_source;
    std::unique_ptr<QTemporaryFile> m_fetched;
    bool m_inlineVisible = true;
    bool m_miniDismissed = false;
    bool m_docked = false;
    bool m_wasPlaying = false;
    std::optional<qint64> m_lastPlayingAtMs;
    quint64 m_loadGeneration = 0;
};

} // namespace quillary
