#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace quillary {

// When a dialog window of the application closes (a notice's OK, the update dialog's "Not
// Now", a file dialog), the keyboard goes back to the window it was over, to the control that
// had it there. A window manager does that by itself; without one the keyboard stayed with no
// window at all, and no key worked until the window was clicked. Main thread only.
class DialogKeyboardReturn : public QObject {
    Q_OBJECT
public:
    // Watches every dialog of the application from now on; once per process.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DialogKeyboardReturn(QObject *parent);

    struct Over {
        QPointer<QWidget> window;
        // The control of that window that had the keyboard when the dialog came.
        QPointer<QWidget> focus;
    };
    static void giveBack(const Over &over);

    QHash<QObject *, Over> m_open;
};

} // namespace quillary
