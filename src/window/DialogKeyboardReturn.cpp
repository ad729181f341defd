/*
 * Remembers, for each dialog window that appears, the window beneath it and that window's focus
 * widget, and hands activation back when the dialog goes. A Show event files the pair in m_open
 * under the dialog's pointer; a Hide event or the dialog's destruction takes it out and passes it
 * to giveBack. That last step first checks that no other window of the application has a claim to
 * the keyboard. The filter returns false on every path, so the dialogs still receive their events.
 */
#include "DialogKeyboardReturn.h"

#include "app/ui/LinkRefusalNotice.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace quillary {

void DialogKeyboardReturn::install()
{
    static QPointer<DialogKeyboardReturn> installed;
    if (!installed && qApp) {
        installed = new DialogKeyboardReturn(qApp);
        qApp->installEventFilter(installed);
    }
}

DialogKeyboardReturn::DialogKeyboardReturn(QObject *parent)
    : QObject(parent)
{
}

bool DialogKeyboardReturn::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType()) {
        return false;
    }
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (!dialog || !dialog->isWindow()) {
        return false;
    }
    if (type == QEvent::Show) {
        // A repeated Show keeps the first entry, and with it the focus recorded earlier, and adds
        // no second destroyed connection.
        if (m_open.contains(dialog)) {
            return false;
        }
        QWidget *over = dialog->parentWidget() ? dialog->parentWidget()->window() : lastingWindowFor(dialog);
        if (!over || over == dialog) {
            return false;
        }
        m_open.insert(dialog, Over{over, over->focusWidget()});
        // By now the dialog is being torn down, so its pointer serves only as a hash key.
        connect(dialog, &QObject::destroyed, this, [this, dialog] {
            if (m_open.contains(dialog)) {
                giveBack(m_open.take(dialog));
            }
        });
        return false;
    }
    // Hidden by the application (a minimised dialog stays open).
    if (!dialog->isHidden() || !m_open.contains(dialog)) {
        return false;
    }
    const Over over = m_open.take(dialog);
    disconnect(dialog, &QObject::destroyed, this, nullptr);
    // Once the dialog has gone from the screen.
    QTimer::singleShot(0, this, [over] { giveBack(over); });
    return false;
}

void DialogKeyboardReturn::giveBack(const Over &over)
{
    QWidget *window = over.window;
    if (!window || !window->isVisible() || window->isMinimized()) {
        return;
    }
    // Another window of the application has the keyboard now (a second dialog): it keeps it.
    QWidget *active = QApplication::activeWindow();
    if (active && active != window && active->isVisible()) {
        return;
    }
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window && modal->isVisible()) {
        return;
    }
    QWidget *focus = window->focusWidget();
    QWidget *before = over.focus;
    // A visible focus widget that the window already has is left alone; the recorded one is a
    // fallback, and only if it still sits in that window.
    if ((!focus || !focus->isVisible()) && before && before->window() == window && before->isVisible() &&
        before->isEnabled()) {
        before->setFocus(Qt::OtherFocusReason);
    }
    window->activateWindow();
}

} // namespace quillary
