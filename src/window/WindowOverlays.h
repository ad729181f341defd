#pragma once

#include <QList>
#include <QString>

class QDialog;
class QWidget;

namespace quillary {

// Everything that can lie over the main window, and the one rule a request from outside the
// window (a link, a second start, the tray panel, a task notice's "Open") follows with each:
// - popups (a menu of the menu bar, a context menu, a completion list) close: nothing of the
//   user's is in them, and while one is up it has the keyboard;
// - dialog windows over the window (a question such as "Delete forever?", a file picker, the
//   update offer, a folder's name, the password reset, the agent's draft reader) and the sheets
//   in it (Settings, Feedback, the import, the release notes, an alert over one of them) close
//   as their Cancel does, front first; an alert goes with the sheet or tab that asked;
// - unless one of them holds the user's words not saved or sent (UserWords) or work that cannot
//   be left (an import under way): then nothing but the popups closes, the window comes forward
//   with that one in front holding the keyboard, and the request does nothing (it is not kept
//   for later).
// Main thread only.
class WindowOverlays {
public:
    // The sheet a request asks for itself (Settings for a settings link) stays; it counts as
    // in the way only when the request changes it (another section of Settings).
    struct Keep {
        QWidget *sheet = nullptr;
        bool changes = false;
    };

    // Makes way in `window` (a top-level widget) for a request from outside: true when the
    // request may act.
    [[nodiscard]] static bool makeWay(QWidget *window, Keep keep);
    [[nodiscard]] static bool makeWay(QWidget *window) { return makeWay(window, Keep{nullptr, false}); }

    // Brings `window` forward, shown, with whatever is in front of it (a dialog over it, a
    // sheet in it) holding the keyboard. `activationToken` is the desktop's leave to take the
    // keyboard that the start which asked was given (empty when it had none).
    static void bringForward(QWidget *window, const QString &activationToken = {});

    // Closes the popups that are up, in any window.
    static void closePopups();

    // The modal dialogs over `window` that are shown, the one in front first.
    [[nodiscard]] static QList<QDialog *> dialogsOver(const QWidget *window);
};

} // namespace quillary
