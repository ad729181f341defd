#pragma once

#include "api/MeUsage.h"
#include "platform/CancelToken.h"
#include "settings/SettingsTab.h"
#include "settings/UsageDisplay.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <optional>

namespace quillary {

class APIClient;
class AppModel;

// The state of one settings window: the selected tab, the rail's search text and the usage
// record the window loaded. A window makes its own and drops it on close, so every opening
// starts afresh. Main thread only.
class SettingsWindowModel : public QObject {
    Q_OBJECT
public:
    SettingsWindowModel(AppModel *model, APIClient *api, SettingsTab initialTab, QObject *parent = nullptr);
    // Cancels the load started on appearance; the others land nowhere.
    ~SettingsWindowModel() override;

    SettingsTab tab() const { return m_tab; }
    void setTab(SettingsTab tab);
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    QList<SettingsTab> visibleTabs() const { return visibleSettingsTabs(m_filter); }
    const std::optional<MeUsage> &fetched() const { return m_fetched; }
    bool usageFailed() const { return m_usageFailed; }
    SettingsTab initialTab() const { return m_initialTab; }
    // A later request to show settings while the window is up (a settings link): the section
    // it names is what the user asked to see, and is shown.
    void setInitialTab(SettingsTab tab);

    // The window came on screen: selects the initial tab and starts the first usage load,
    // which the window's end cancels. Once only.
    void appear();
    // A new load of its own, not tied to the window (the Usage tab's "Try again").
    void retry();

    // What the Usage tab shows now.
    UsageDisplay display() const;
    // The record the General tab is handed: the window's own, else the app model's.
    std::optional<MeUsage> generalUsage() const;

Q_SIGNALS:
    void changed();

private:
    void startLoad(CancelToken token);
    void onModelChanged();
    static QCoro::Task<void> loadUsage(QPointer<SettingsWindowModel> self, APIClient *api, CancelToken token);

    QPointer<AppModel> m_model;
    APIClient *m_api;
    SettingsTab m_initialTab;
    SettingsTab m_tab = SettingsTab::general;
    QString m_filter;
    std::optional<MeUsage> m_fetched;
    bool m_usageFailed = false;
    bool m_appeared = false;
    // The account's tier as last seen; the outer none stands for no account.
    std::optional<std::optional<QString>> m_lastTier;
    CancelSource m_appearanceLoad;
};

} // namespace quillary
