#include "app/ui/SheetLayer.h"

#include "app/ui/UserWords.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quillary {

namespace {

// The sheets on show, in the order they came.
QList<QPointer<SheetLayer>> &shownSheets()
{
    static QList<QPointer<SheetLayer>> sheets;
    return sheets;
}

bool isInside(const QWidget *sheet, const QWidget *widget)
{
    return widget && (widget == sheet || sheet->isAncestorOf(widget));
}

// True when `a` is drawn above `b`: a widget inside another is above it; otherwise their branches
// under the nearest common ancestor are compared by stacking order (a parent's children list is
// its stacking order).
bool isAbove(const QWidget *a, const QWidget *b)
{
    if (a->isAncestorOf(b)) {
        return false;
    }
    if (b->isAncestorOf(a)) {
        return true;
    }
    for (const QWidget *branchA = a; branchA->parentWidget(); branchA = branchA->parentWidget()) {
        const QWidget *parent = branchA->parentWidget();
        if (!parent->isAncestorOf(b)) {
            continue;
        }
        const QWidget *branchB = b;
        while (branchB->parentWidget() != parent) {
            branchB = branchB->parentWidget();
        }
        const QObjectList &order = parent->children();
        return order.indexOf(const_cast<QWidget *>(branchA)) > order.indexOf(const_cast<QWidget *>(branchB));
    }
    return false;
}

} // namespace

// While a sheet is up: the shortcuts of what lies behind it do not act, and a control behind it
// that takes the keyboard hands it back.
class SheetKeyboardGuard : public QObject {
public:
    static SheetKeyboardGuard &shared()
    {
        static auto *guard = new SheetKeyboardGuard;
        return *guard;
    }

    void follow(bool on)
    {
        if (on == m_following || !qApp) {
            return;
        }
        m_following = on;
        if (on) {
            qApp->installEventFilter(this);
            m_focus = connect(qApp, &QApplication::focusChanged, this, &SheetKeyboardGuard::focusMoved);
        } else {
            qApp->removeEventFilter(this);
            disconnect(m_focus);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride && m_handingOn) {
            // The key handed on below is taken as a key, not looked up as a shortcut again.
            event->accept();
            return true;
        }
        if (event->type() != QEvent::Shortcut) {
            return false;
        }
        QWidget *focus = QApplication::focusWidget();
        QWidget *window = focus ? focus->window() : QApplication::activeWindow();
        SheetLayer *sheet = window ? SheetLayer::holding(window) : nullptr;
        if (!sheet || watched->property(SheetLayer::kWorksOverSheets).toBool()) {
            return false;
        }
        if (auto *shortcut = qobject_cast<QShortcut *>(watched)) {
            return !isInside(sheet, qobject_cast<QWidget *>(shortcut->parent()));
        }
        if (auto *action = qobject_cast<QAction *>(watched)) {
            for (QObject *owner : action->associatedObjects()) {
                if (owner->isWidgetType() && isInside(sheet, static_cast<QWidget *>(owner))) {
                    return false;
                }
            }
        }
        // The key was a shortcut of the window behind the sheet: it acts there on nothing, and
        // goes to the sheet's control as the key it is (Escape still closes the sheet).
        const QKeySequence sequence = static_cast<QShortcutEvent *>(event)->key();
        if (focus && isInside(sheet, focus) && sequence.count() == 1) {
            const QKeyCombination combination = sequence[0];
            const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
            QString text;
            const int key = int(combination.key());
            if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && key >= 0x20 && key < 0x7f) {
                text = QChar(key);
                text = modifiers & Qt::ShiftModifier ? text.toUpper() : text.toLower();
            } else if (key == Qt::Key_Escape) {
                text = QChar(0x1b);
            }
            QPointer<QWidget> target(focus);
            const bool handingOn = std::exchange(m_handingOn, true);
            QKeyEvent press(QEvent::KeyPress, combination.key(), modifiers, text);
            QCoreApplication::sendEvent(target, &press);
            if (target) {
                QKeyEvent release(QEvent::KeyRelease, combination.key(), modifiers, text);
                QCoreApplication::sendEvent(target, &release);
            }
            m_handingOn = handingOn;
        }
        return true;
    }

private:
    void focusMoved(QWidget *, QWidget *now)
    {
        if (now) {
            SheetLayer *sheet = SheetLayer::holding(now->window());
            if (sheet && !isInside(sheet, now)) {
                sheet->takeKeyboard();
            }
            return;
        }
        // The control that had the keyboard went (hidden or deleted): once that is over, the
        // sheet takes it rather than leave the window without one.
        QTimer::singleShot(0, this, [] {
            for (const QPointer<SheetLayer> &shown : QList<QPointer<SheetLayer>>(shownSheets())) {
                if (!shown) {
                    continue;
                }
                QWidget *window = shown->window();
                SheetLayer *sheet = SheetLayer::holding(window);
                if (sheet && window->isActiveWindow() && !window->focusWidget()) {
                    sheet->takeKeyboard();
                }
            }
        });
    }

    bool m_following = false;
    bool m_handingOn = false;
    QMetaObject::Connection m_focus;
};

SheetLayer::SheetLayer(QWidget *parent)
    : QWidget(parent)
{
    // The page below cannot be used while the sheet is up.
    setAttribute(Qt::WA_NoMousePropagation);
    // A click on the backdrop keeps the keyboard here; Tab stops only at the controls.
    setFocusPolicy(Qt::ClickFocus);
    // The sheet covers the whole window: a ring round it would say nothing.
    setProperty("quillaryNoFocusRing", true);
}

SheetLayer::~SheetLayer()
{
    const bool wasShown = shownSheets().removeAll(this) > 0;
    shownSheets().removeAll(nullptr);
    SheetKeyboardGuard::shared().follow(!shownSheets().isEmpty());
    if (wasShown) {
        Q_EMIT watch().changed();
    }
}

SheetWatch &SheetLayer::watch()
{
    static auto *shared = new SheetWatch;
    return *shared;
}

SheetLayer *SheetLayer::holding(const QWidget *window)
{
    SheetLayer *front = nullptr;
    for (const QPointer<SheetLayer> &sheet : shownSheets()) {
        if (sheet && sheet->m_shown && sheet->isVisible() && sheet->window() == window &&
            (!front || isAbove(sheet, front))) {
            front = sheet;
        }
    }
    return front;
}

QList<SheetLayer *> SheetLayer::shownIn(const QWidget *window)
{
    QList<SheetLayer *> sheets;
    for (const QPointer<SheetLayer> &sheet : shownSheets()) {
        if (sheet && sheet->m_shown && sheet->isVisible() && sheet->window() == window) {
            sheets.append(sheet);
        }
    }
    std::stable_sort(sheets.begin(), sheets.end(), [](const SheetLayer *a, const SheetLayer *b) { return isAbove(a, b); });
    return sheets;
}

void SheetLayer::keyboardToFront(const QWidget *window)
{
    if (SheetLayer *front = holding(window)) {
        front->takeKeyboard();
    }
}

bool SheetLayer::mayGiveWay() const
{
    return !holdsUnfinishedWork() && !UserWords::heldIn(this);
}

bool SheetLayer::holdsFocus() const
{
    return isInside(this, window()->focusWidget());
}

void SheetLayer::takeKeyboard()
{
    if (!holdsFocus()) {
        setFocus(Qt::OtherFocusReason);
    }
}

bool SheetLayer::focusNextPrevChild(bool next)
{
    if (!m_shown || !isVisible()) {
        return QWidget::focusNextPrevChild(next);
    }
    const auto isStop = [this](QWidget *widget) {
        return widget != this && isAncestorOf(widget) && widget->isEnabled() && !widget->focusProxy() &&
               (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isVisibleTo(this);
    };
    QWidget *start = window()->focusWidget();
    if (!isInside(this, start)) {
        start = this;
    }
    // Round the window's focus chain from where the keyboard is, stopping only inside.
    QWidget *widget = start;
    for (int steps = 0; steps < 100000; ++steps) {
        widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (!widget || widget == start) {
            break;
        }
        if (isStop(widget)) {
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    if (!isStop(start)) {
        setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void SheetLayer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        escapePressed();
    }
    // Nothing goes on to the window behind.
    event->accept();
}

void SheetLayer::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}

void SheetLayer::setVisible(bool visible)
{
    // Before the controls inside are shown: one of them may take the keyboard as it shows.
    if (visible && !m_shown && !isVisible()) {
        QWidget *before = window()->focusWidget();
        m_before = before && !isInside(this, before) ? before : nullptr;
    }
    QWidget::setVisible(visible);
}

void SheetLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        // The window comes back (from being minimised, say): nothing changed inside it.
        return;
    }
    const bool coming = !m_shown;
    if (coming) {
        m_shown = true;
        shownSheets().removeAll(this);
        shownSheets().append(this);
        SheetKeyboardGuard::shared().follow(true);
        if (QWidget *before = window()->focusWidget(); !m_before && before && !isInside(this, before)) {
            m_before = before;
        }
    }
    takeKeyboard();
    if (coming) {
        Q_EMIT watch().changed();
    }
}

void SheetLayer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_shown && !event->spontaneous()) {
        release();
    }
}

void SheetLayer::release()
{
    m_shown = false;
    shownSheets().removeAll(this);
    shownSheets().removeAll(nullptr);
    SheetKeyboardGuard::shared().follow(!shownSheets().isEmpty());
    Q_EMIT watch().changed();
    if (!holdsFocus()) {
        return;
    }
    // Back to what had the keyboard before, unless it has gone meanwhile (a page replaced) or
    // another sheet is still up in front of it.
    SheetLayer *next = holding(window());
    QWidget *before = m_before;
    if (before && before->window() == window() && before->isVisible() && before->isEnabled() &&
        (!next || isInside(next, before))) {
        before->setFocus(Qt::OtherFocusReason);
    } else if (next) {
        next->takeKeyboard();
    } else if (QWidget *focus = window()->focusWidget()) {
        // Nothing to go back to: no control behind takes the keyboard by chance (with a ring
        // as if Tab had been pressed).
        focus->clearFocus();
    }
}

} // namespace quillary
