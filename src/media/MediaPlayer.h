#pragma once

#include "api/LibraryItem.h"
#include "multimedia/AudioVideoPlayer.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace quillary {

class AudioBar;
class Playback;
class YouTubeController;

// The item page's player of an item with a media kind. It asks the shared player to load the
// item when first shown, then shows the shared video surface at 16:9 for a "video" item or an
// audio bar for any other kind; a small activity indicator while loading, and "Couldn't load
// this media." when the load gave no player. Going away, it lets the shared players release
// the item unless it is playing.
//
//   MediaPlayer(item, playback, youtube = null, parent)
//   state(): loading, ready or failed; signal loadFailed()
class MediaPlayer : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, ready, failed };

    MediaPlayer(LibraryItem item, Playback *playback, YouTubeController *youtube = nullptr,
                   QWidget *parent = nullptr);
    ~MediaPlayer() override;

    [[nodiscard]] State state() const;
    [[nodiscard]] AudioVideoPlayer *player() const { return m_player; }
    // The bar of a non-video item once loaded, else null.
    [[nodiscard]] AudioBar *audioBar() const { return m_audioBar; }
    [[nodiscard]] QWidget *videoSurface() const { return m_videoSurface; }
    [[nodiscard]] const LibraryItem &item() const { return m_item; }

    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void loadFailed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<void> runLoad(QPointer<MediaPlayer> self, QPointer<Playback> playback, LibraryItem item);
    void takePlayer(AudioVideoPlayer *player);
    bool isVideoShown() const;
    void fitVideoHeight();

    LibraryItem m_item;
    QPointer<Playback> m_playback;
    QPointer<YouTubeController> m_youtube;
    QPointer<AudioVideoPlayer> m_player;
    bool m_failed = false;
    bool m_loadStarted = false;
    QWidget *m_indicator = nullptr;
    QLabel *m_failure = nullptr;
    AudioBar *m_audioBar = nullptr;
    QWidget *m_videoSurface = nullptr;
};

} // namespace quillary
