#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class QToolButton;

namespace quillary {

class MacPlayback;

// The floating bar that carries the audio controls and a close button while audio plays away
// from its page. Empty while the player has no item.
class MacAudioDock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 560;
    static constexpr int kHeight = 52;

    explicit MacAudioDock(MacPlayback *playback, QWidget *parent = nullptr);

    std::function<void()> onClose;
    // Offered to the frame; no control of the dock uses it.
    std::function<void(const QString &)> openItem;

    bool hasContent() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<MacPlayback> m_playback;
    QWidget *m_row;
    QToolButton *m_play;
    QLabel *m_title;
    QSlider *m_position;
    QLabel *m_time;
    QToolButton *m_close;
    bool m_scrubbing = false;
};

} // namespace quillary
