/*
 * Runs a callback once when the user turns away from a panel: by Escape, by a left or right press
 * outside it, or by the focus moving to another window. The constructor starts an application-wide
 * event filter and a focus connection, and every trigger goes through dismissNow, which ends both
 * before calling back.
 */
#include "library/SortMenuDismissal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quillary {

SortMenuDismissal::SortMenuDismissal(QWidget *panel, std::function<void()> dismiss, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_dismiss(std::move(dismiss))
{
    qApp->installEventFilter(this);
    m_focusWatch = connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
        // Without a native window for the panel, focus changes are ignored. A null focused window,
        // as when the application loses focus, does dismiss.
        const QWindow *own = panelWindow();
        if (own && focused != own) {
            dismissNow();
        }
    });
    m_watching = true;
}

SortMenuDismissal::~SortMenuDismissal()
{
    stopWatching();
}

void SortMenuDismissal::stopWatching()
{
    if (!m_watching) {
        return;
    }
    // Cleared first, so the destructor's call does nothing after a dismissal.
    m_watching = false;
    qApp->removeEventFilter(this);
    disconnect(m_focusWatch);
}

QWindow *SortMenuDismissal::panelWindow() const
{
    return m_panel ? m_panel->window()->windowHandle() : nullptr;
}

void SortMenuDismissal::dismissNow()
{
    // Stop first: dismiss may hide the panel, open other windows or destroy this object.
    stopWatching();
    // A local copy, because the callback may destroy this object and m_dismiss with it while still
    // running.
    const std::function<void()> dismiss = m_dismiss;
    if (dismiss) {
        dismiss();
    }
}

bool SortMenuDismissal::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_watching || !m_panel) {
        return false;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Claimed so that no shortcut takes Escape; the key press that follows closes the panel.
            event->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            dismissNow();
            return true;
        }
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) {
            return false;
        }
        QWindow *window = nullptr;
        // An application filter sees a press at the QWindow as well as at the widget under it, so
        // both are resolved to a window.
        if (watched->isWindowType()) {
            window = static_cast<QWindow *>(watched);
        } else if (watched->isWidgetType()) {
            window = static_cast<QWidget *>(watched)->window()->windowHandle();
        }
        // Worked out before dismissNow, after which neither the panel nor this object may exist;
        // only this local is read then.
        const bool sameWindow = window && window == panelWindow();
        if (sameWindow && m_panel->isVisible()) {
            const QPoint local = m_panel->mapFromGlobal(mouse->globalPosition()).toPoint();
            if (m_panel->rect().contains(local)) {
                return false;
            }
        }
        dismissNow();
        // A press elsewhere in the panel's own window is swallowed and just closes the panel; one
        // in another window still takes effect there.
        return sameWindow;
    }
    default:
        return false;
    }
}

} // namespace quillary
