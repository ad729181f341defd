#pragma once

#include <QWidget>

class QToolButton;
class QSlider;
class QLabel;

namespace quillary {

// "m:ss" of a media position.
QString playerClockText(qint64 ms);

// How a host shows the player's own controls: none (the floating card) or a bar over the
// bottom of the picture (the item page).
enum class PlayerControlsStyle { none, inlineBar };

class AudioVideoPlayer;
class VideoPicture;

// The one view of the shared player: the picture with optional inline controls, and the
// player's own failure text when it cannot read the media. Hosts borrow it; it never consumes
// wheel events, so scrolling over it scrolls the page around it.
//
// The picture is painted from the player's frames like any other widget: no native child
// window and no GL context of its own, so it lives beside the web pages in one window and
// costs no GL driver.
class QuillaryPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit QuillaryPlayerView(QWidget *parent = nullptr);

    // A frame has arrived since the last player was set.
    bool hasPicture() const;
    // The player whose frames the picture shows and whose controls the bar drives.
    void setPlayer(AudioVideoPlayer *player);
    AudioVideoPlayer *player() const { return m_player; }
    PlayerControlsStyle controlsStyle() const { return m_style; }
    void setControlsStyle(PlayerControlsStyle style);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutControls();
    void refreshControls();

    VideoPicture *m_video;
    QLabel *m_failure;
    QWidget *m_bar;
    QToolButton *m_playButton;
    QSlider *m_position;
    QLabel *m_time;
    AudioVideoPlayer *m_player = nullptr;
    PlayerControlsStyle m_style = PlayerControlsStyle::inlineBar;
    bool m_scrubbing = false;
};

} // namespace quillary
