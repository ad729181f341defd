#pragma once

#include <QMainWindow>
#include <QPointer>

namespace quillary {

class AppMenus;
class MacModel;
class MacRootView;
class NotificationBus;

// One window of the application: the menu bar and the root content over the shared model.
// The first time it is shown it runs the start-up sequence; `started` is emitted at its end.
class MacMainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 980;
    static constexpr int kMinimumHeight = 640;

    MacMainWindow(MacModel *model, NotificationBus &bus, QWidget *parent = nullptr);

    MacRootView *root() const { return m_root; }
    AppMenus *menus() const { return m_menus; }
    MacModel *model() const;

Q_SIGNALS:
    void started();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<MacModel> m_model;
    MacRootView *m_root = nullptr;
    AppMenus *m_menus = nullptr;
    bool m_shown = false;
};

} // namespace quillary
