#pragma once

#include "media/QuillaryPlayerView.h"

#include <QPointer>
#include <QWidget>

namespace quillary {

class MacPlayback;

// Holds the shared player view while active, with its controls style. A host that becomes
// active takes the view from wherever it is; an inactive host lets go only of a view it holds.
class MacAVHost : public QWidget {
    Q_OBJECT
public:
    MacAVHost(MacPlayback *playback, PlayerControlsStyle style, QWidget *parent = nullptr);
    void setActive(bool active);
    bool active() const { return m_active; }
    bool holdsView() const;
    // Re-reads the player's view (after a load or stop).
    void sync();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<MacPlayback> m_playback;
    PlayerControlsStyle m_style;
    bool m_active = false;
};

} // namespace quillary
