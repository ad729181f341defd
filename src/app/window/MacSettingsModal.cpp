#include "MacSettingsModal.h"

namespace quillary {

std::optional<MacSettingsModal::Tab> MacSettingsModal::tabFromName(const QString &name)
{
    const QString lower = name.toLower();
    for (const Tab tab : {Tab::general, Tab::profile, Tab::memory, Tab::usage, Tab::privacy}) {
        if (lower == tabName(tab)) {
            return tab;
        }
    }
    if (lower == QLatin1String("privacy & account")) {
        return Tab::privacy;
    }
    return std::nullopt;
}

QString MacSettingsModal::tabName(Tab tab)
{
    switch (tab) {
    case Tab::general:
        return QStringLiteral("general");
    case Tab::profile:
        return QStringLiteral("profile");
    case Tab::memory:
        return QStringLiteral("memory");
    case Tab::usage:
        return QStringLiteral("usage");
    case Tab::privacy:
        return QStringLiteral("privacy");
    }
    return {};
}

QString MacSettingsModal::tabTitle(Tab tab)
{
    switch (tab) {
    case Tab::general:
        return QStringLiteral("General");
    case Tab::profile:
        return QStringLiteral("Profile");
    case Tab::memory:
        return QStringLiteral("Memory");
    case Tab::usage:
        return QStringLiteral("Usage");
    case Tab::privacy:
        return QStringLiteral("Privacy & account");
    }
    return {};
}

MacSettingsModal::MacSettingsModal(MacModel *model, Tab initialTab, std::function<void()> close, QWidget *parent)
    : MacPanelPlaceholder(QString(), std::move(close), parent)
    , m_model(model)
    , m_initialTab(initialTab)
{
    setObjectName(QStringLiteral("MacSettingsModal"));
    setTitle(QStringLiteral("Settings \u2014 ") + tabTitle(initialTab));
}

void MacSettingsModal::setInitialTab(Tab tab)
{
    m_initialTab = tab;
    setTitle(QStringLiteral("Settings \u2014 ") + tabTitle(tab));
}

} // namespace quillary
