#include "MainWindow.h"

#include "AppMenus.h"
#include "RootView.h"
#include "TrayController.h"
#include "app/model/FindController.h"
#include "app/model/AppModel.h"
#include "guide/Updater.h"
#include "editor/EditorFindSurface.h"

#include <QMenuBar>

namespace quillary {
namespace {

// Bootstrap first: the tray item and the model's observers exist only once it has decided the
// first screen, network wait included.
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
    TrayController::shared().installStatusItem(model);
    model->sessionFlow().installModelObservers();
    if (window) {
        Q_EMIT window->started();
    }
}

void startStartUp(QPointer<AppModel> model, QPointer<MainWindow> window)
{
    startUp(std::move(model), std::move(window));
}

} // namespace

MainWindow::MainWindow(AppModel *model, NotificationBus &bus, QWidget *parent)
    : QMainWindow(parent)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Quillary"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    m_root = new RootView(model, this);
    setCentralWidget(m_root);
    m_menus = new AppMenus(menuBar(), model, Updater::shared(), FindController::shared(), bus);
    FindController::shared().setSurface(editorFindSurface());
}

AppModel *MainWindow::model() const
{
    return m_model.data();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown) {
        return;
    }
    m_shown = true;
    startStartUp(m_model, this);
}

} // namespace quillary
