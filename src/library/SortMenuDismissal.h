#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

namespace quillary {

// Gives the library's sort panel the closing behaviour of a real menu. While it watches (from
// construction until it has dismissed once, or is destroyed) it sees every event of the
// application before its receiver:
// - Escape closes the panel and goes no further (no field or shortcut sees it);
// - a left or right press outside the panel in the panel's window closes it and is swallowed,
//   so the row or button under the pointer does not act;
// - a press in another window closes it and goes on to that window;
// - the panel's window losing activation closes it.
// A press inside the panel and any other key pass untouched. `dismiss` may destroy this object.
class SortMenuDismissal : public QObject {
    Q_OBJECT
public:
    SortMenuDismissal(QWidget *panel, std::function<void()> dismiss, QObject *parent = nullptr);
    ~SortMenuDismissal() override;

    bool isWatching() const { return m_watching; }
    // Removes the filter; calling it again does nothing.
    void stopWatching();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow *panelWindow() const;
    void dismissNow();

    QPointer<QWidget> m_panel;
    std::function<void()> m_dismiss;
    QMetaObject::Connection m_focusWatch;
    bool m_watching = false;
};

} // namespace quillary
