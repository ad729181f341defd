#pragma once

#include "settings/GeneralSettingsModel.h"
#include "settings/SettingsGeneral.h"
#include "settings/SettingsOverlay.h"
#include "settings/SettingsWindowModel.h"

#include <QUrl>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class APIClient;
class Clock;
class AppModel;
class OpQueue;

// What the settings window's tabs work with; the process passes the shared instances.
struct SettingsEnvironment {
    APIClient *api = nullptr;
    OpQueue *queue = nullptr;
    Clock *clock = nullptr;
    QUrl baseUrl;
    GeneralSettingsServices general;
    SettingsGeneral::Hooks generalHooks;

    static SettingsEnvironment processWide(AppModel *model);
};

// The settings window over the main window: the rail with its search and tab rows beside the
// selected tab's title and view, a close control, all on a dimmed backdrop. Escape, the close
// control and a click outside the panel close it.
class SettingsPanel : public SettingsOverlay {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 960;
    static constexpr int kMaxHeight = 720;
    static constexpr int kMargin = 40;
    static constexpr int kRailWidth = 220;

    SettingsPanel(AppModel *model, SettingsEnvironment environment, SettingsTab initialTab, std::function<void()> close,
                     QWidget *parent = nullptr);

    SettingsWindowModel *state() const { return m_state; }
    SettingsTab selectedTab() const { return m_state->tab(); }
    QLineEdit *searchField() const { return m_search; }
    QAbstractButton *closeButton() const { return m_close; }
    // The rail rows on show, in order.
    QList<QAbstractButton *> railRows() const;
    QAbstractButton *railRow(SettingsTab tab) const;
    QLabel *tabTitle() const { return m_title; }
    QWidget *tabView() const { return m_view; }

protected:
    QRect panelGeometry() const override;
    void showEvent(QShowEvent *event) override;

private:
    void syncRail();
    void syncContent();
    QWidget *makeTabView(SettingsTab tab);

    AppModel *m_model;
    SettingsEnvironment m_environment;
    SettingsWindowModel *m_state;
    QLineEdit *m_search = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QAbstractButton *> m_railRows;
    std::optional<std::pair<QList<SettingsTab>, SettingsTab>> m_railShown;
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_contentColumn = nullptr;
    QWidget *m_view = nullptr;
    std::optional<SettingsTab> m_viewTab;
    std::optional<UsageDisplay> m_viewDisplay;
    QAbstractButton *m_close = nullptr;
};

} // namespace quillary
