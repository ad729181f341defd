#include "MacSettingsModal.h"

namespace quillary {

MacSettingsModal::MacSettingsModal(MacModel *model, Tab initialTab, std::function<void()> close, QWidget *parent)
    : MacSettingsPanel(model, SettingsEnvironment::processWide(model), initialTab, std::move(close), parent)
    , m_model(model)
{
}

} // namespace quillary
