#include "SettingsModal.h"

#include "TrayController.h"

namespace quillary {

namespace {

// The process's services, with the tray's quick-capture model once the tray has one.
SettingsEnvironment windowSettingsEnvironment(AppModel *model)
{
    SettingsEnvironment environment = SettingsEnvironment::processWide(model);
    environment.generalHooks.quickCapture = TrayController::shared().quickCapture();
    return environment;
}

} // namespace

SettingsModal::SettingsModal(AppModel *model, Tab initialTab, std::function<void()> close, QWidget *parent)
    : SettingsPanel(model, windowSettingsEnvironment(model), initialTab, std::move(close), parent)
    , m_model(model)
{
}

} // namespace quillary
