#include "MainWindow.h"

#include "AppMenus.h"
#include "DialogKeyboardReturn.h"
#include "OnceLater.h"
#include "RootView.h"
#include "Shell.h"
#include "TrayController.h"
#include "TypedAheadKeys.h"
#include "WindowOverlays.h"
#include "app/model/FindController.h"
#include "app/model/AppModel.h"
#include "app/model/DeepLink.h"
#include "guide/Updater.h"
#include "editor/EditorFindSurface.h"

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QResizeEvent>

#include <functional>
#include <utility>

namespace quillary {
namespace {

// Runs `run` once the root has drawn the screen the start-up chose.
void afterScreenDrawn(RootView *root, std::function<void()> run)
{
    auto *once = new OnceLater(root, std::move(run));
    if (root->screenHasPainted()) {
        once->runNextTurn();
        return;
    }
    QObject::connect(root, &RootView::screenPainted, once, &OnceLater::runNextTurn);
}

// Bootstrap first: the tray item and the model's observers exist only once it has decided the
// first screen, network wait included. The tray item (its icon drawn through Qt's SVG engine,
// the tray looked up on the desktop) is no part of that screen and comes once it is drawn.
QCoro::Task<void> startUp(QPointer<AppModel> model, QPointer<MainWindow> window)
{
    if (!model) {
        co_return;
    }
    QCoro::Task<void> booting = model->sessionFlow().bootstrap();
    co_await std::move(booting);
    if (!model) {
        co_return;
    }
    model->sessionFlow().installModelObservers();
    auto installTray = [model, window] {
        if (model) {
            TrayController::shared().installStatusItem(model);
        }
        if (window) {
            Q_EMIT window->started();
        }
    };
    if (window) {
        afterScreenDrawn(window->root(), installTray);
    } else {
        installTray();
    }
}

void startStartUp(QPointer<AppModel> model, QPointer<MainWindow> window)
{
    startUp(std::move(model), std::move(window));
}

// Holds the root at no less than the window's minimum: a window manager keeps the window there,
// but without one (or with one that ignores the hint) the window can be made smaller, and the
// content then keeps its layout and is cut at the window's edge instead of squeezed out of shape.
class RootViewport : public QWidget {
public:
    explicit RootViewport(QWidget *parent) : QWidget(parent) {}

    void setContent(QWidget *content, QSize minimum)
    {
        m_content = content;
        m_minimum = minimum;
        content->setParent(this);
        place();
    }
    QSize sizeHint() const override { return m_content ? m_content->sizeHint() : QWidget::sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place()
    {
        if (m_content) {
            m_content->setGeometry(QRect(QPoint(0, 0), size().expandedTo(m_minimum)));
        }
    }

    QWidget *m_content = nullptr;
    QSize m_minimum;
};

// The head of an X11 DestroyNotify event as the xcb platform hands it to native event filters
// (the protocol's fixed layout: type, padding, sequence, the window told, the window destroyed).
struct XDestroyNotifyHead {
    quint8 responseType;
    quint8 pad;
    quint16 sequence;
    quint32 event;
    quint32 window;
};
constexpr quint8 kXDestroyNotify = 17;

} // namespace

// Sees the X server destroy the main window's own window: a tool can do that without asking
// the application (no close request comes), and the window would stay "shown" to Qt with
// nothing on the screen, a second start raising a window that no longer exists.
class LostWindowWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit LostWindowWatch(MainWindow *window) : QObject(window), m_window(window)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~LostWindowWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t" || !m_window) {
            return false;
        }
        const auto *head = static_cast<const XDestroyNotifyHead *>(message);
        const WId own = m_window->internalWinId();
        if ((head->responseType & 0x7f) == kXDestroyNotify && own != 0 && head->window == own) {
            // Not from inside the platform's event handling.
            QMetaObject::invokeMethod(m_window, [window = m_window] {
                if (window) {
                    window->nativeWindowLost();
                }
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<MainWindow> m_window;
};

MainWindow::MainWindow(AppModel *model, NotificationBus &bus, QWidget *parent)
    : QMainWindow(parent)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Quillary"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto *viewport = new RootViewport(this);
    m_root = new RootView(model, viewport);
    setCentralWidget(viewport);
    m_menus = new AppMenus(menuBar(), model, Updater::shared(), FindController::shared(), bus);
    viewport->setContent(m_root, QSize(kMinimumWidth, kMinimumHeight - menuBar()->sizeHint().height()));
    FindController::shared().setSurface(editorFindSurface());
    new LostWindowWatch(this);
    new TypedAheadKeys(this, model);
    DialogKeyboardReturn::install();
}

AppModel *MainWindow::model() const
{
    return m_model.data();
}

bool MainWindow::makeWayForLink(const QString &url)
{
    Shell *shell = m_root->shell();
    if (!shell) {
        // Signed out, a link changes nothing the window shows; a dialog up stays in front
        // (brought forward with the window), and only a popup goes.
        WindowOverlays::closePopups();
        return true;
    }
    const DeepLink link = parseDeepLink(url, false);
    switch (link.command) {
    case DeepLinkCommand::home:
    case DeepLinkCommand::chat:
    case DeepLinkCommand::map:
    case DeepLinkCommand::newNote:
    case DeepLinkCommand::library:
        return shell->closeSheets();
    case DeepLinkCommand::settings: {
        // An open Settings shows the link's section: leaving the one on show is a change.
        const std::optional<QString> name = link.settingsTab();
        const SettingsModal::Tab tab =
            (name ? SettingsModal::tabFromName(*name) : std::nullopt).value_or(SettingsModal::Tab::general);
        const SettingsModal *open = shell->settingsPanel();
        return shell->closeSheets(Shell::Sheet::settings, open && open->selectedTab() != tab);
    }
    case DeepLinkCommand::feedback:
        return shell->closeSheets(Shell::Sheet::feedback);
    case DeepLinkCommand::import:
        return shell->closeSheets(Shell::Sheet::import);
    default:
        return true;
    }
}

void MainWindow::finish()
{
    m_root->finish();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        m_root->saveOpenWork();
    }
}

void MainWindow::nativeWindowLost()
{
    if (!isVisible()) {
        return;
    }
    // The close a window manager would have asked for: the open work is saved, and with the
    // last window gone the application quits as it does then, its saves waited for.
    close();
    // What is left of the lost window goes; showing the window again makes a new one.
    if (!isVisible()) {
        destroy();
    }
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown) {
        return;
    }
    m_shown = true;
    // Without a window manager nothing else gives a new window the keyboard (keys would go
    // nowhere until a click); with one, this is the request it expects from a starting app.
    activateWindow();
    m_frames.backFirstFrameAhead();
    startStartUp(m_model, this);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    m_frames.beforeDrawing();
    QMainWindow::paintEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    holdMinimumSize();
}

// Without a window manager nothing holds the window at its minimum: another client (or the
// user's tools) can make it smaller, and the page would be cut. The window then asks for its
// minimum again, once: where a window manager refuses that too, the content keeps its layout
// and is cut at the edge (RootViewport) rather than the two sizing back and forth.
void MainWindow::holdMinimumSize()
{
    const QSize least = size().expandedTo(minimumSize());
    if (least == size() || !isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        m_askedForMinimum = false;
        return;
    }
    if (m_askedForMinimum) {
        return;
    }
    m_askedForMinimum = true;
    QMetaObject::invokeMethod(this, [window = QPointer<MainWindow>(this)] {
        if (window && window->isVisible()) {
            window->resize(window->size().expandedTo(window->minimumSize()));
        }
    }, Qt::QueuedConnection);
}

} // namespace quillary
