#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quillary {

// The ring that shows which control has keyboard focus. Most of the window's controls paint
// themselves and show no focus of their own, so one ring serves them all: drawn over the
// focused control while focus moves by the keyboard (Tab, Shift+Tab, a shortcut), and hidden
// once a click moves it, as Linux desktops do. Text editors show their caret instead, and a
// control can opt out with the property "quillaryNoFocusRing". Scroll areas are no Tab stops
// of their own: Tab passes through to their controls.
class FocusRing : public QObject {
    Q_OBJECT
public:
    explicit FocusRing(QObject *parent = nullptr);
    ~FocusRing() override;

    // Watches the whole application; the ring lives as long as `application`.
    static FocusRing *install(QObject *application);

    // The control the ring is drawn on now, or none while it is hidden.
    QWidget *target() const;
    // The widget that paints the ring (a child of the target while shown).
    QWidget *ringWidget() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showOn(QWidget *widget);
    void hide();
    static bool wantsRing(const QWidget *widget);

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_ring;
    bool m_keyboard = false;
    // The last input was a pointer press: Qt also moves focus "by Tab" when the focused control
    // is hidden (a page replaced after a click), which is no keyboard use.
    bool m_pointer = false;
};

} // namespace quillary
