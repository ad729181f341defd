#include "MacSettingsModal.h"

#include "MacStatusController.h"

namespace quillary {

namespace {

// The process's services, with the tray's quick-capture model once the tray has one.
SettingsEnvironment windowSettingsEnvironment(MacModel *model)
{
    SettingsEnvironment environment = SettingsEnvironment::processWide(model);
    environment.generalHooks.quickCapture = MacStatusController::shared().quickCapture();
    return environment;
}

} // namespace

MacSettingsModal::MacSettingsModal(MacModel *model, Tab initialTab, std::function<void()> close, QWidget *parent)
    : MacSettingsPanel(model, windowSettingsEnvironment(model), initialTab, std::move(close), parent)
    , m_model(model)
{
}

} // namespace quillary
