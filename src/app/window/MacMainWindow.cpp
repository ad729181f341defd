/*
 * Assembles the main window and runs start-up once, on its first show. The constructor builds the
 * root view and menus and gives the find object its editor surface. The start-up coroutine then
 * works through guarded pointers, since the model or window may be destroyed while it waits.
 */
#include "MacMainWindow.h"

#include "AppMenus.h"
#include "MacRootView.h"
#include "MacStatusController.h"
#include "app/model/MacFind.h"
#include "app/model/MacModel.h"
#include "guide/MacUpdater.h"
#include "markdown/EditorFindSurface.h"

#include <QMenuBar>

namespace quillary {
namespace {

// Bootstrap first: the tray item and the model's observers exist only once it has decided the
// first screen, network wait included.
QCoro::Task<void> startUp(QPointer<MacModel> model, QPointer<MacMainWindow> window)
{
    if (!model) {
        co_return;
    }
    QCoro::Task<void> booting = model->bootstrap();
    co_await std::move(booting);
    // Checked again because the model may have gone during the wait. The window is checked
    // separately below: without it the tray item is still installed.
    if (!model) {
        co_return;
    }
    MacStatusController::shared().installStatusItem(model);
    model->installModelObservers();
    if (window) {
        Q_EMIT window->started();
    }
}

void startStartUp(QPointer<MacModel> model, QPointer<MacMainWindow> window)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    startUp(std::move(model), std::move(window));
}

} // namespace

MacMainWindow::MacMainWindow(MacModel *model, NotificationBus &bus, QWidget *parent)
    : QMainWindow(parent)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Quillary"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    m_root = new MacRootView(model, this);
    setCentralWidget(m_root);
    m_menus = new AppMenus(menuBar(), model, MacUpdater::shared(), MacFind::shared(), bus);
    MacFind::shared().setSurface(editorFindSurface());
}

MacModel *MacMainWindow::model() const
{
    return m_model.data();
}

void MacMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Show events come again after each hide, so the flag keeps start-up from running twice.
    if (m_shown) {
        return;
    }
    m_shown = true;
    startStartUp(m_model, this);
}

} // namespace quillary
