#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace quillary {

class AppModel;
class QuickCaptureModel;
class QuickCaptureView;

// The floating quick-capture window: frameless, above other windows, without a taskbar
// entry. Escape hides it, Ctrl-Return saves; losing activation hides it (the desktop's way of
// telling a click elsewhere) unless the file chooser is open.
class QuickCapturePanel : public QWidget {
    Q_OBJECT
public:
    explicit QuickCapturePanel(QWidget *parent = nullptr);

Q_SIGNALS:
    void escapePressed();
    void submitPressed();
    void deactivated();
    void resized();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// The owner of the tray icon, its quick-capture panel and the application's one quick
// capture model, made when the main window's model has started.
class TrayController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReopenGuardMs = 250;
    static constexpr int kRefreshThrottleMs = 250;
    static constexpr int kFadeMs = 160;

    explicit TrayController(QObject *parent = nullptr);
    ~TrayController() override;

    static TrayController &shared();

    // Once per run; a second call does nothing.
    void installStatusItem(AppModel *model);
    AppModel *model() const;
    QuickCaptureModel *quickCapture() const { return m_quickCapture; }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QuickCapturePanel *panel() const { return m_panel; }

    void togglePanel();
    void showPanel(bool activate);
    void hidePanel();
    void chooseFiles();
    void setStatusItemVisible(bool visible);
    void positionPanel();

private:
    void makePanel();
    void onCommand(const QString &name);

    QPointer<AppModel> m_model;
    QuickCaptureModel *m_quickCapture = nullptr;
    QSystemTrayIcon *m_statusItem = nullptr;
    QPointer<QuickCapturePanel> m_panel;
    QuickCaptureView *m_view = nullptr;
    QTimer *m_refreshTimer = nullptr;
    qint64 m_lastClosedMs = -1;
};

} // namespace quillary
