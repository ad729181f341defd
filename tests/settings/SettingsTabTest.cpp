/*
 * Checks two pure functions with tables of inputs: one turns a name into a settings tab, the other
 * filters the tabs of the rail by typed text. They treat spaces differently, as parsing takes a
 * name exactly apart from its case while the filter drops spaces and tabs at both ends.
 */
#include "settings/SettingsTab.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using Tab = SettingsTab;

TEST(SettingsTabTest, ParsesNamesLeniently)
{
    const struct {
        const char *name;
        std::optional<Tab> tab;
    } cases[] = {
        {"general", Tab::general},
        {"Usage", Tab::usage},
        {"MEMORY", Tab::memory},
        {"pRoFiLe", Tab::profile},
        {"privacy", Tab::privacy},
        {"Privacy & account", Tab::privacy},
        {"PRIVACY & ACCOUNT", Tab::privacy},
        // Nothing is trimmed; other words are no tab.
        {" general", std::nullopt},
        {"usage ", std::nullopt},
        {"settings", std::nullopt},
        {"privacy&account", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(settingsTabFromName(QString::fromUtf8(c.name)), c.tab) << c.name;
    }
    // Guards against a title being changed without the parser knowing it.
    for (const Tab tab : allSettingsTabs()) {
        EXPECT_EQ(settingsTabFromName(settingsTabTitle(tab)), tab) << "a title parses back to its tab";
    }
}

TEST(SettingsTabTest, RailFilterMatchesTitlesOnly)
{
    const QList<Tab> all{Tab::general, Tab::profile, Tab::memory, Tab::usage, Tab::privacy};
    // Matching is by substring and ignores case: "ACC" is found inside "account", and "e" leaves
    // out only "Privacy & account". The lists are compared in order, so a filter must also keep
    // the rail's order.
    const struct {
        const char *filter;
        QList<Tab> tabs;
    } cases[] = {
        {"", all},
        {"   ", all},
        {"\t \t", all},
        {"ACC", {Tab::privacy}},
        {"e", {Tab::general, Tab::profile, Tab::memory, Tab::usage}},
        {"y", {Tab::memory, Tab::privacy}},
        {"privacy & a", {Tab::privacy}},
        {"  usage\t", {Tab::usage}},
        // A line break is not trimmed, so it matches nothing.
        {"usage\n", {}},
        {"billing", {}},
        // Content of the tabs is never searched.
        {"sign out", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(visibleSettingsTabs(QString::fromUtf8(c.filter)), c.tabs) << c.filter;
    }
}

} // namespace
} // namespace quillary
