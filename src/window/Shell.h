#pragma once

#include "SettingsModal.h"

#include "app/model/AppModel.h"
#include "app/model/SpotlightGuideController.h"
#include "app/ui/FinishingPage.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace quillary {

class BotThreadModel;
class ChatModel;
class FileDropController;
class FeedbackModal;
class ImportSheet;
class Rail;
class SpotlightOverlay;
class WhatsNewSheet;
struct SpotlightNavigation;

// The content of the main window while a user is signed in: the rail beside the page of the
// model's destination, the panels over it, the find bar, the drop target and the tour.
//
// It owns the window's chat and agent models for as long as it exists; a new sign-in builds a
// new shell and so new models and closed panels. Window commands reach it on the model's
// notification bus while it exists; a command posted before it was built is lost.
class Shell : public QWidget, public FinishingPage {
    Q_OBJECT
public:
    // The rail's width: the page starts right of it.
    static constexpr int kRailWidth = 64;
    static constexpr int kFindBarTop = 12;
    static constexpr int kFindBarTrailing = 16;

    explicit Shell(AppModel *model, QWidget *parent = nullptr);
    ~Shell() override;

    // The first step of ending the shell (sign-out, quit): the page on show finishes while the
    // window and the models are alive, then the shell stops listening. Idempotent.
    void finish() override;
    // The page on show finishes and the same page is built afresh: its work is saved now, and
    // the user goes on where they were (the session may yet go on, or the window comes back).
    void renewPage();
    // A request from outside the window (a link, the tray, a notice's action) is what the user
    // wants now: what lies over the window gives way first, by the window's one rule
    // (WindowOverlays), so that what the request makes or opens is in front and takes the
    // keyboard. `keep`, the sheet asked for, stays; `keptChanges` when the request changes it
    // (Settings on another section). False when something that cannot give way holds the
    // window (the user's unsaved words, an import running): the request is not to act, as it
    // would behind it; the caller brings the window forward as it is.
    enum class Sheet { settings, feedback, import, whatsNew };
    [[nodiscard]] bool closeSheets(std::optional<Sheet> keep = std::nullopt, bool keptChanges = false);
    // The panel of `sheet` while it is up; null otherwise.
    [[nodiscard]] QWidget *sheetPanel(Sheet sheet) const;

    AppModel *model() const { return m_model; }
    ChatModel *chat() const { return m_chat.get(); }
    BotThreadModel *bot() const { return m_bot.get(); }

    // View state.
    bool settingsOpen() const { return m_settingsOpen; }
    SettingsModal::Tab settingsTab() const { return m_settingsTab; }
    bool feedbackOpen() const { return m_feedbackOpen; }
    bool whatsNewOpen() const { return m_whatsNewOpen; }
    bool importOpen() const { return m_importOpen; }
    // A drag of files is over the window (the drop controller says so).
    bool dropTargeted() const { return m_dropTargeted; }
    // Nothing covers the home page: home shown, no panel or sheet up, no find bar.
    bool shellQuiet() const;

    // The views on show; null for a layer that is not shown.
    Rail *rail() const { return m_rail; }
    QWidget *page() const { return m_page; }
    QWidget *findBarHost() const { return m_findHost; }
    FileDropController *dropController() const { return m_drop; }
    QWidget *dropOverlay() const;
    SettingsModal *settingsPanel() const { return m_settingsPanel; }
    FeedbackModal *feedbackPanel() const { return m_feedbackPanel; }
    ImportSheet *importPanel() const { return m_importPanel; }
    WhatsNewSheet *whatsNewSheet() const { return m_whatsNewSheet; }
    SpotlightOverlay *spotlightOverlay() const { return m_spotlight; }
    QWidget *refusalNoticeView() const { return m_noticeView; }
    QPushButton *refusalNoticeDismiss() const { return m_noticeDismiss; }

    // Where the views marked for the tour are, in the shell's coordinates; the tour's overlay
    // places its spotlight there.
    QHash<SpotlightTarget, QRect> spotlightRects() const;

    // The tour's callbacks as the shell gives them to the controller.
    // Makes the tour's wait told of every change systemQuiet() can see.
    static void announceQuietChanges(SpotlightGuideController &guide);
    static bool systemQuiet();
    static void resignKeyWindowFirstResponder();
    static bool welcomeNoteAvailable(AppModel *model, const QString &itemId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setDropTargeted(bool targeted);
    void onCommand(const QString &name, const QVariantMap &userInfo);
    void onModelChanged();
    void onFindOpenChanged();
    void onGuideNavigation();
    void replayGuide();
    void openSettings(SettingsModal::Tab tab);
    void closeSettings();
    void closeFeedback();
    void closeImport();
    void dismissWhatsNew();
    void showPage();
    void endPage();
    void syncLayers();
    void syncNotice();
    void layoutLayers();
    void coverPage();
    void writeQuietFlag();
    void reportPresentTargets();
    static QCoro::Task<void> refreshLibrary(QPointer<AppModel> model);
    static QCoro::Task<void> evaluateGuide();

    QPointer<AppModel> m_model;
    std::unique_ptr<ChatModel> m_chat;
    std::unique_ptr<BotThreadModel> m_bot;

    bool m_dropTargeted = false;
    bool m_settingsOpen = false;
    SettingsModal::Tab m_settingsTab = SettingsModal::Tab::general;
    bool m_feedbackOpen = false;
    bool m_whatsNewOpen = false;
    // Who opened the release notes: the rail, the home page by itself, or settings.
    int m_whatsNewEntry = 0;
    bool m_importOpen = false;
    bool m_finished = false;

    // What the model showed last, to act on changes only.
    AppModel::Destination m_destination;
    std::optional<QString> m_userId;
    bool m_lastQuiet = false;

    Rail *m_rail = nullptr;
    QWidget *m_page = nullptr;
    QWidget *m_findHost = nullptr;
    FileDropController *m_drop = nullptr;
    SettingsModal *m_settingsPanel = nullptr;
    FeedbackModal *m_feedbackPanel = nullptr;
    ImportSheet *m_importPanel = nullptr;
    WhatsNewSheet *m_whatsNewSheet = nullptr;
    SpotlightOverlay *m_spotlight = nullptr;
    QWidget *m_noticeView = nullptr;
    QLabel *m_noticeReason = nullptr;
    QLabel *m_noticeDetail = nullptr;
    QPushButton *m_noticeDismiss = nullptr;
};

} // namespace quillary
