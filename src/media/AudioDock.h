#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QToolButton;

namespace quillary {

class AudioBar;
class Playback;

// The floating bar that carries the audio bar of the shared player and a close button while
// audio plays away from its page. Empty while the player has no item.
class AudioDock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 560;
    // The audio bar's own height: 36-point button and 12 points of inset above and below.
    static constexpr int kHeight = 60;

    explicit AudioDock(Playback *playback, QWidget *parent = nullptr);

    std::function<void()> onClose;
    // Offered to the frame; no control of the dock uses it.
    std::function<void(const QString &)> openItem;

    bool hasContent() const;
    [[nodiscard]] AudioBar *audioBar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<Playback> m_playback;
    AudioBar *m_bar;
    QToolButton *m_close;
};

} // namespace quillary
