#pragma once

#include "multimedia/AudioVideoPlayer.h"
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QSlider;

namespace quillary {

class Clock;

// The compact audio transport for one player: play/pause, a scrubber and the elapsed and total
// times. It reads the player every 0.5 s while it is on screen (never per frame) and drives it
// only on the user's clicks, so the item page and the audio dock can both show one.
//
//   AudioBar(player, parent, clock = Clock::shared())
//   setPlayer(player): a new identity moves the observer to the new player
//   playing(), duration(), position(), scrubbing(), attached(), observerPlayer()
//   static timeText(seconds): the nearest whole second, "%d:%02d" below an hour, "%d:%02d:%02d" from one hour on
class AudioBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kObserveIntervalMs = 500;

    explicit AudioBar(AudioVideoPlayer *player, QWidget *parent = nullptr, Clock *clock = nullptr);
    ~AudioBar() override;

    void setPlayer(AudioVideoPlayer *player);
    [[nodiscard]] AudioVideoPlayer *player() const { return m_player; }

    [[nodiscard]] bool playing() const { return m_playing; }
    [[nodiscard]] double duration() const { return m_duration; }
    [[nodiscard]] double position() const { return m_position; }
    [[nodiscard]] bool scrubbing() const { return m_scrubbing; }
    [[nodiscard]] bool attached() const { return m_timeObserver != 0; }
    [[nodiscard]] AudioVideoPlayer *observerPlayer() const { return m_observerPlayer; }

    [[nodiscard]] QAbstractButton *playButton() const;
    [[nodiscard]] QSlider *scrubber() const { return m_slider; }
    [[nodiscard]] QString positionText() const;
    [[nodiscard]] QString durationText() const;

    [[nodiscard]] static QString timeText(double seconds);

    // One call of the periodic observer: follows the player unless the user is scrubbing.
    void tick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void attach();
    void detach();
    void observeNext();
    void togglePlay();
    void beginScrub();
    void endScrub();
    void refresh();
    // The position to show for the one the player reports, on the bar's clock.
    double followedPosition(double reported, double rate, bool wasPlaying);

    QPointer<AudioVideoPlayer> m_player;
    Clock *m_clock;
    bool m_playing = false;
    double m_duration = 0;
    double m_position = 0;
    bool m_scrubbing = false;
    // The player's last reported position, and where and when (monotonic ms) the shown clock
    // last took it over while playing.
    double m_reported = 0;
    double m_anchorPosition = 0;
    std::optional<qint64> m_anchorAt;
    // The scheduled call of the observer; 0 while detached.
    int m_timeObserver = 0;
    QPointer<AudioVideoPlayer> m_observerPlayer;

    QAbstractButton *m_play;
    QSlider *m_slider;
    QLabel *m_positionLabel;
    QLabel *m_durationLabel;
};

} // namespace quillary
