#pragma once

#include "media/QuillaryPlayerView.h"

#include <QPointer>
#include <QWidget>

namespace quillary {

class Playback;

// Holds the shared player view while active, with its controls style: the item page's host
// while the player is not docked (inline controls), the video card's while it is (none). A
// host that becomes active takes the view from wherever it is; an inactive host lets go only
// of a view it holds.
class PlayerHost : public QWidget {
    Q_OBJECT
public:
    enum class Role { inlinePlayer, card };

    PlayerHost(Playback *playback, Role role, QWidget *parent = nullptr);
    bool active() const;
    bool holdsView() const;
    // Re-reads the player's view (after a load or stop).
    void sync();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<Playback> m_playback;
    Role m_role;
};

} // namespace quillary
