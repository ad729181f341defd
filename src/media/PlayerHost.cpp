/*
 * Shows the one shared player view in whichever host matches the player's docked flag. Each
 * Playback::changed runs sync(), which either reparents the view into this host and sets its
 * controls style or gives the view up. Two hosts may sync in either order: the active one takes
 * the view from its current parent, and the other releases it only while still holding it.
 */
#include "PlayerHost.h"

#include "media/Playback.h"

namespace quillary {

PlayerHost::PlayerHost(Playback *playback, Role role, QWidget *parent)
    : QWidget(parent)
    , m_playback(playback)
    , m_role(role)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: black;"));
    connect(playback, &Playback::changed, this, &PlayerHost::sync);
    sync();
}

bool PlayerHost::active() const
{
    const bool docked = m_playback && m_playback->docked();
    return m_role == Role::card ? docked : !docked;
}

bool PlayerHost::holdsView() const
{
    QuillaryPlayerView *view = m_playback ? m_playback->playerView() : nullptr;
    return view && view->parentWidget() == this;
}

void PlayerHost::sync()
{
    QuillaryPlayerView *view = m_playback ? m_playback->playerView() : nullptr;
    if (!view) {
        return;
    }
    if (active()) {
        if (view->parentWidget() != this) {
            // Reparenting hides a widget, so the view has to be shown again after the move.
            view->setParent(this);
            view->setGeometry(rect());
            view->show();
        }
        const PlayerControlsStyle style = m_role == Role::card ? PlayerControlsStyle::none : PlayerControlsStyle::inlineBar;
        if (view->controlsStyle() != style) {
            view->setControlsStyle(style);
        }
        return;
    }
    if (view->parentWidget() == this) {
        view->hide();
        view->setParent(nullptr);
    }
}

void PlayerHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (holdsView()) {
        m_playback->playerView()->setGeometry(rect());
    }
}

} // namespace quillary
