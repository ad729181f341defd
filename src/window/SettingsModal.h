#pragma once

#include "settings/SettingsPanel.h"
#include "settings/SettingsTab.h"

#include <QString>

#include <functional>
#include <optional>

namespace quillary {

class AppModel;

// The settings window as the shell presents it: the settings panel over the process-wide
// services, opened on a tab the shell names.
class SettingsModal : public SettingsPanel {
    Q_OBJECT
public:
    using Tab = SettingsTab;

    // The tab of a case name in any letter case, or privacy for "privacy & account"; none for
    // any other text.
    static std::optional<Tab> tabFromName(const QString &name) { return settingsTabFromName(name); }
    static QString tabName(Tab tab) { return settingsTabName(tab); }
    // The tab's title as the window shows it.
    static QString tabTitle(Tab tab) { return settingsTabTitle(tab); }

    SettingsModal(AppModel *model, Tab initialTab, std::function<void()> close, QWidget *parent = nullptr);

    AppModel *model() const { return m_model; }
    // The panel inside the dimmed backdrop.
    QWidget *card() const { return panel(); }
    Tab initialTab() const { return state()->initialTab(); }
    // A request to show settings while the window is up: its tab is shown.
    void setInitialTab(Tab tab) { state()->setInitialTab(tab); }

private:
    AppModel *m_model;
};

} // namespace quillary
