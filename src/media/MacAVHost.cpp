/*
 * Lends the one player view that MacPlayback owns to whichever host is active. The constructor
 * ties the changed signal to sync, which looks the view up afresh each time, so a view that
 * appears or is replaced later is picked up without a second setActive call.
 */
#include "MacAVHost.h"

#include "media/MacPlayback.h"

namespace quillary {

MacAVHost::MacAVHost(MacPlayback *playback, PlayerControlsStyle style, QWidget *parent)
    : QWidget(parent)
    , m_playback(playback)
    , m_style(style)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: black;"));
    connect(playback, &MacPlayback::changed, this, &MacAVHost::sync);
}

bool MacAVHost::holdsView() const
{
    QuillaryPlayerView *view = m_playback ? m_playback->playerView() : nullptr;
    return view && view->parentWidget() == this;
}

void MacAVHost::setActive(bool active)
{
    m_active = active;
    sync();
}

void MacAVHost::sync()
{
    QuillaryPlayerView *view = m_playback ? m_playback->playerView() : nullptr;
    if (!view) {
        return;
    }
    if (m_active) {
        // Qt hides a widget when its parent changes, so show() must follow setParent().
        if (view->parentWidget() != this) {
            view->setParent(this);
            view->setGeometry(rect());
            view->show();
        }
        if (view->controlsStyle() != m_style) {
            view->setControlsStyle(m_style);
        }
        return;
    }
    // Another host may have taken the view already; the parent check keeps this one from pulling
    // it away.
    if (view->parentWidget() == this) {
        view->hide();
        view->setParent(nullptr);
    }
}

void MacAVHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (holdsView()) {
        m_playback->playerView()->setGeometry(rect());
    }
}

} // namespace quillary
