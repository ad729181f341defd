#pragma once

#include "window/FrameBacking.h"

#include <QMainWindow>
#include <QPointer>

namespace quillary {

class AppMenus;
class AppModel;
class RootView;
class NotificationBus;

// One window of the application: the menu bar and the root content over the shared model.
// The first time it is shown it runs the start-up sequence; `started` is emitted at its end.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 980;
    static constexpr int kMinimumHeight = 640;

    MainWindow(AppModel *model, NotificationBus &bus, QWidget *parent = nullptr);

    RootView *root() const { return m_root; }
    AppMenus *menus() const { return m_menus; }
    AppModel *model() const;

    // A link handed to the application is what the user wants now: the sheets of the
    // window give way to it (see Shell::closeSheets) before it acts. Links that change
    // nothing in the window (open, auth, unknown words) leave them. False when a sheet that
    // cannot close yet holds the window: the link is not to act behind it.
    [[nodiscard]] bool makeWayForLink(const QString &url);

    // The first step of ending the window: the screen on show finishes its work while the
    // window, the model and the store are alive; then the window may be destroyed.
    void finish();

Q_SIGNALS:
    void started();

protected:
    void showEvent(QShowEvent *event) override;
    // The open work is saved when the window is closed, whether or not the application quits.
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void holdMinimumSize();
    // The window system destroyed the window under the application (no close request came):
    // it is closed as if asked, so the application quits as it does when the window is closed,
    // and a window shown again later is made anew.
    void nativeWindowLost();
    friend class LostWindowWatch;

    QPointer<AppModel> m_model;
    RootView *m_root = nullptr;
    AppMenus *m_menus = nullptr;
    bool m_shown = false;
    // The window asked to be its minimum size again and has not been given it yet.
    bool m_askedForMinimum = false;
    FrameBacking m_frames{this};
};

} // namespace quillary
