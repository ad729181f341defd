#pragma once

#include "app/model/MediaPlayerPort.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quillary {

class MediaPlayer;
class Playback;
class YouTubeController;

// The item page's inline media view over the shared players: the media player for an item with
// a media kind, else the embedded video player for a video-service link.
class InlinePlayer : public QWidget {
    Q_OBJECT
public:
    InlinePlayer(LibraryItem item, Playback *playback, YouTubeController *youtube, QWidget *parent = nullptr);
    ~InlinePlayer() override;

    // The video-service id of a link ("watch?v=", "youtu.be/", "/embed/", "/shorts/"), if any.
    static std::optional<QString> videoServiceId(const LibraryItem &item);

    // The media player of an item with a media kind, else null.
    [[nodiscard]] MediaPlayer *mediaPlayer() const { return m_media; }

Q_SIGNALS:
    // The load gave no player; the player shows its own failure text.
    void loadFailed();

private:
    LibraryItem m_item;
    QPointer<Playback> m_playback;
    QPointer<YouTubeController> m_youtube;
    MediaPlayer *m_media = nullptr;
};

// The shared players behind the port the lower layers use.
class MediaPlayerPortImpl : public MediaPlayerPort {
public:
    static MediaPlayerPortImpl &shared();
    QWidget *makeInlinePlayer(const LibraryItem &item, QWidget *parent) override;
    void setInlineVisible(const QString &itemId, bool visible) override;
    void releaseIfIdle(const QString &itemId) override;
};

} // namespace quillary
