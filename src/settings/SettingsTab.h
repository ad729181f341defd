#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillary {

// The tabs of the settings window in rail order; each title is the tab's raw value.
enum class SettingsTab { general, profile, memory, usage, privacy };

// All tabs in rail order.
QList<SettingsTab> allSettingsTabs();
// "General", "Profile", "Memory", "Usage", "Privacy & account".
QString settingsTabTitle(SettingsTab tab);
// The lower-case case name ("general", ..., "privacy").
QString settingsTabName(SettingsTab tab);
// Lenient parse of a tab named in text: the whole text lower-cased (nothing trimmed) must be
// a case name, or "privacy & account"; anything else gives none.
std::optional<SettingsTab> settingsTabFromName(const QString &name);
// The tabs the rail lists for a search text: all when the text trimmed of spaces and tabs is
// empty, else those whose lower-cased title contains it (lower-cased).
QList<SettingsTab> visibleSettingsTabs(const QString &filter);

} // namespace quillary
