#pragma once

#include <QString>

class QWidget;

namespace quillary {

// Gives a shown top-level window the keyboard for a request that came from outside the
// application (a link the desktop opened, a second start), also when another application has
// it. Qt's own activation asks with the time of the last event this application saw, which
// loses against any later click in another application:
// - on Wayland the start's activation token (XDG_ACTIVATION_TOKEN) is handed to the compositor;
// - on X11 with a window manager, the start's startup id (DESKTOP_STARTUP_ID) gives the time of
//   the user's action to the activation request, and its launch feedback ends;
// - on X11 without a window manager nothing decides but the server: the window takes the input
//   focus at the server's current time.
// Without a token a window manager or compositor may still refuse, as it refuses any window
// that was not asked for (the README says so). Main thread only.
void activateForOutsideRequest(QWidget *window, const QString &activationToken);

} // namespace quillary
