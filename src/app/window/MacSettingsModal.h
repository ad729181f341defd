#pragma once

#include "MacPanelPlaceholder.h"

#include <QString>

#include <optional>

namespace quillary {

class MacModel;

// The settings panel over the window. Its tabs' content comes with the settings; for now it
// names the tab it was opened on.
class MacSettingsModal : public MacPanelPlaceholder {
    Q_OBJECT
public:
    enum class Tab { general, profile, memory, usage, privacy };

    // The tab of a case name in any letter case, or privacy for "privacy & account"; none for
    // any other text.
    static std::optional<Tab> tabFromName(const QString &name);
    static QString tabName(Tab tab);
    // The tab's title as the panel shows it.
    static QString tabTitle(Tab tab);

    MacSettingsModal(MacModel *model, Tab initialTab, std::function<void()> close, QWidget *parent = nullptr);

    MacModel *model() const { return m_model; }
    Tab initialTab() const { return m_initialTab; }
    void setInitialTab(Tab tab);

private:
    MacModel *m_model;
    Tab m_initialTab;
};

} // namespace quillary
