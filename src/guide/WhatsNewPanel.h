#pragma once

#include "ReleaseHighlights.h"
#include "UpdateOffer.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class UpdateBanner;
class Updater;

// The release notes: a fixed 540×570 sheet with the latest release and its highlights, a
// "Past updates" tab when older releases have something for this platform, and, when asked to
// look for updates, the update banner above the release once the updater's probe finds one.
class WhatsNewPanel : public QWidget {
    Q_OBJECT
public:
    enum class Tab { current, past };

    WhatsNewPanel(ReleaseHighlights release, bool checksForUpdate, std::function<void()> close,
                  QWidget *parent = nullptr);
    // Tests give their own catalogue and updater.
    WhatsNewPanel(ReleaseHighlights release, bool checksForUpdate, std::function<void()> close,
                  const QList<ReleaseHighlights> &catalog, Updater &updater, QWidget *parent = nullptr);

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    const std::optional<UpdateOffer> &update() const { return m_update; }
    UpdateBanner *banner() const { return m_banner; }
    QWidget *tabBar() const { return m_tabBar; }
    QPushButton *tabButton(Tab tab) const;
    QPushButton *continueButton() const { return m_continue; }
    // The texts of the shown tab, top to bottom (for tests and accessibility checks).
    QStringList shownTexts() const;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void renderTab();
    void runClose();
    static QCoro::Task<void> probe(QPointer<WhatsNewPanel> panel, Updater *updater);

    ReleaseHighlights m_release;
    bool m_checksForUpdate;
    std::function<void()> m_close;
    QList<ReleaseHighlights> m_past;
    Updater &m_updater;
    Tab m_tab = Tab::current;
    std::optional<UpdateOffer> m_update;
    bool m_probed = false;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_tabBar = nullptr;
    QPushButton *m_currentButton = nullptr;
    QPushButton *m_pastButton = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    UpdateBanner *m_banner = nullptr;
    QPushButton *m_continue = nullptr;
};

} // namespace quillary
