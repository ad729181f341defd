/*
 * Holds the fixed tab order and maps each tab to its title and its name, then uses those tables
 * for parsing and searching. Both settingsTabFromName and visibleSettingsTabs walk
 * allSettingsTabs, so a tab absent from that list can be neither found by its name nor listed in
 * the rail. Parsing compares whole names, while the search looks for a part of the title.
 */
#include "settings/SettingsTab.h"

namespace quillary {

QList<SettingsTab> allSettingsTabs()
{
    return {SettingsTab::general, SettingsTab::profile, SettingsTab::memory, SettingsTab::usage, SettingsTab::privacy};
}

QString settingsTabTitle(SettingsTab tab)
{
    // There is no default case, so compilers that check enum switches can point out a tab added
    // without a title. The empty return after it covers values outside the enum.
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::profile:
        return QStringLiteral("Profile");
    case SettingsTab::memory:
        return QStringLiteral("Memory");
    case SettingsTab::usage:
        return QStringLiteral("Usage");
    case SettingsTab::privacy:
        return QStringLiteral("Privacy & account");
    }
    return {};
}

QString settingsTabName(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("general");
    case SettingsTab::profile:
        return QStringLiteral("profile");
    case SettingsTab::memory:
        return QStringLiteral("memory");
    case SettingsTab::usage:
        return QStringLiteral("usage");
    case SettingsTab::privacy:
        return QStringLiteral("privacy");
    }
    return {};
}

std::optional<SettingsTab> settingsTabFromName(const QString &name)
{
    const QString lower = name.toLower();
    for (const SettingsTab tab : allSettingsTabs()) {
        if (lower == settingsTabName(tab)) {
            return tab;
        }
    }
    // Privacy is the one tab whose lower-cased title differs from its name, so its title needs a
    // check of its own.
    if (lower == QLatin1String("privacy & account")) {
        return SettingsTab::privacy;
    }
    return std::nullopt;
}

namespace {

// Only spaces and tabs: a pasted line break is part of the search.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin))) {
        ++begin;
    }
    // Stops at begin, so text made up only of blanks ends as an empty string. For a tab followed
    // by "ge" and a space, begin is 1 and end is 3, which leaves "ge".
    while (end > begin && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

QList<SettingsTab> visibleSettingsTabs(const QString &filter)
{
    const QString needle = trimSpacesAndTabs(filter).toLower();
    if (needle.isEmpty()) {
        return allSettingsTabs();
    }
    QList<SettingsTab> visible;
    // Keeps rail order whatever the match position: "GE" becomes "ge" and lists General, then
    // Usage. With no match the list is empty.
    for (const SettingsTab tab : allSettingsTabs()) {
        if (settingsTabTitle(tab).toLower().contains(needle)) {
            visible.append(tab);
        }
    }
    return visible;
}

} // namespace quillary
