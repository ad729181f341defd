#pragma once

#include <QWidget>

class QMediaPlayer;
class QVideoWidget;
class QToolButton;
class QSlider;
class QLabel;

namespace quillary {

// "m:ss" of a media position.
QString playerClockText(qint64 ms);

// How a host shows the player's own controls: none (the floating card) or a bar over the
// bottom of the picture (the item page).
enum class PlayerControlsStyle { none, inlineBar };

// The one view of the shared player: the picture with optional inline controls. Hosts borrow
// it; it never consumes wheel events, so scrolling over it scrolls the page around it.
class QuillaryPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit QuillaryPlayerView(QWidget *parent = nullptr);

    QVideoWidget *videoWidget() const { return m_video; }
    void setPlayer(QMediaPlayer *player);
    QMediaPlayer *player() const { return m_player; }
    PlayerControlsStyle controlsStyle() const { return m_style; }
    void setControlsStyle(PlayerControlsStyle style);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutControls();
    void refreshControls();

    QVideoWidget *m_video;
    QWidget *m_bar;
    QToolButton *m_playButton;
    QSlider *m_position;
    QLabel *m_time;
    QMediaPlayer *m_player = nullptr;
    PlayerControlsStyle m_style = PlayerControlsStyle::inlineBar;
    bool m_scrubbing = false;
};

} // namespace quillary
