#include "WindowOverlays.h"

#include "DesktopActivation.h"

#include "app/ui/SheetLayer.h"
#include "app/ui/UserWords.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace quillary {

namespace {

int depth(const QWidget *widget)
{
    int steps = 0;
    for (const QWidget *above = widget->parentWidget(); above; above = above->parentWidget()) {
        ++steps;
    }
    return steps;
}

// A dialog closes as Escape closes it: a question by its cancel button, any other by its
// rejection (Cancel, "Not Now").
void closeAsCancel(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &press);
    if (guard && guard->isVisible()) {
        guard->reject();
    }
}

} // namespace

// Menus of the menu bar, context menus, completions: they hold the keyboard while they are up,
// and nothing of the user's is in them.
void WindowOverlays::closePopups()
{
    for (int left = 32; left > 0; --left) {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup) {
            return;
        }
        popup->close();
    }
}

QList<QDialog *> WindowOverlays::dialogsOver(const QWidget *window)
{
    QList<QDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (!dialog || dialog == window || !dialog->isVisible() || !dialog->isModal()) {
            continue;
        }
        bool over = dialog->windowModality() == Qt::ApplicationModal;
        for (const QWidget *above = dialog->parentWidget(); above && !over; above = above->parentWidget()) {
            over = above == window;
        }
        if (over) {
            dialogs.append(dialog);
        }
    }
    // A dialog opened from another lies in front of it.
    std::stable_sort(dialogs.begin(), dialogs.end(), [](const QDialog *a, const QDialog *b) { return depth(a) > depth(b); });
    if (QWidget *front = QApplication::activeModalWidget()) {
        if (const qsizetype at = dialogs.indexOf(qobject_cast<QDialog *>(front)); at > 0) {
            dialogs.move(at, 0);
        }
    }
    return dialogs;
}

bool WindowOverlays::makeWay(QWidget *window, Keep keep)
{
    closePopups();
    if (!window) {
        return true;
    }
    const QList<QDialog *> dialogs = dialogsOver(window);
    const QList<SheetLayer *> sheets = SheetLayer::shownIn(window);
    const bool held =
        std::any_of(dialogs.begin(), dialogs.end(), [](const QDialog *dialog) { return UserWords::heldIn(dialog); }) ||
        std::any_of(sheets.begin(), sheets.end(), [&keep](const SheetLayer *sheet) {
            return (sheet != keep.sheet || keep.changes) && !sheet->mayGiveWay();
        });
    if (held) {
        return false;
    }
    for (const QPointer<QDialog> &dialog : QList<QPointer<QDialog>>(dialogs.begin(), dialogs.end())) {
        if (dialog && dialog->isVisible()) {
            closeAsCancel(dialog);
        }
    }
    // Front first: an alert before the sheet it asks over.
    for (const QPointer<SheetLayer> &sheet : QList<QPointer<SheetLayer>>(sheets.begin(), sheets.end())) {
        if (sheet && sheet != keep.sheet && sheet->isVisible()) {
            sheet->closeAsCancel();
        }
    }
    return true;
}

void WindowOverlays::bringForward(QWidget *window, const QString &activationToken)
{
    if (!window) {
        return;
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else if (!window->isVisible()) {
        window->show();
    }
    window->raise();
    // What blocks the window stays over it, and has the keyboard.
    const QList<QDialog *> dialogs = dialogsOver(window);
    for (auto dialog = dialogs.rbegin(); dialog != dialogs.rend(); ++dialog) {
        (*dialog)->raise();
    }
    QWidget *front = dialogs.isEmpty() ? window : static_cast<QWidget *>(dialogs.first());
    activateForOutsideRequest(front, activationToken);
    if (front == window) {
        SheetLayer::keyboardToFront(window);
    }
}

} // namespace quillary
