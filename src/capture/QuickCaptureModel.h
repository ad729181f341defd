#pragma once

#include "LoginItemControlling.h"
#include "QuickCaptureHost.h"
#include "QuickCaptureInput.h"
#include "QuickCapturePreferences.h"
#include "QuickCaptureRecent.h"

#include "api/QuotaRefusals.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillary {

// The state and the logic behind the tray's quick-capture panel: what the typed or dropped
// input is, saving it through the main window's model, the last five captures with their
// live status, the one notice line, and the open-at-login suggestion.
class QuickCaptureModel : public QObject {
    Q_OBJECT
public:
    struct Notice {
        enum class Tone { quiet, done, problem };
        QString text;
        Tone tone = Tone::quiet;
        bool operator==(const Notice &) const = default;
    };

    // A link or file save's outcome within a batch.
    enum class SaveResult { notSaved, saved, stopBatch };

    static constexpr int kMaxRecents = 5;

    QuickCaptureModel(std::shared_ptr<QuickCaptureHost> host, QuickCapturePreferences preferences,
                      std::shared_ptr<LoginItemControlling> loginItem, QObject *parent = nullptr);
    ~QuickCaptureModel() override;

    // --- Published state ---
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    const QList<QuickCaptureRecent> &recents() const { return m_recents; }
    const std::optional<Notice> &notice() const { return m_notice; }
    bool busy() const { return m_busy; }
    bool loginSuggestionVisible() const { return m_loginSuggestionVisible; }
    bool loginEnabled() const { return m_loginEnabled; }
    bool loginNeedsApproval() const { return m_loginNeedsApproval; }
    const std::optional<QString> &loginError() const { return m_loginError; }
    bool showInMenuBar() const { return m_showInMenuBar; }
    void setShowInMenuBar(bool show);
    bool picking() const { return m_picking; }
    void setPicking(bool picking);
    int focusRequest() const { return m_focusRequest; }
    void requestFocus();
    const std::optional<QString> &session() const { return m_session; }
    const QuickCapturePreferences &preferences() const { return m_preferences; }
    QuickCaptureHost *host() const;
    bool signedIn() const;

    // --- Captures ---
    bool canSubmit() const;
    void submit();
    void receiveDrop(const QList<QUrl> &urls, const std::optional<QString> &text);
    QCoro::Task<void> saveFiles(QList<QUrl> files);
    bool canPickFiles();
    void writeNote();
    void record();
    void panelWillShow(const std::optional<QString> &clipboard);
    void panelDidHide();
    QCoro::Task<void> save(QuickCaptureInput input, bool clearField);
    QCoro::Task<SaveResult> saveCapturedLink(QString link, std::optional<QUuid> recentId, std::optional<QString> tag);
    QCoro::Task<SaveResult> saveCapturedFile(QUrl file, std::optional<QUuid> recentId, std::optional<QString> tag);
    void captureSaved();
    static Notice refusalNotice(const CapError &refusal);

    // --- Recents and their status ---
    void insertRecent(const QuickCaptureRecent &recent);
    void removeRecent(const QUuid &id);
    QuickCaptureStatus status(const QuickCaptureRecent &recent, const QDateTime &now) const;
    QString displayTitle(const QuickCaptureRecent &recent) const;
    static QString noteLabel(const QString &text);
    static QString linkLabel(const QString &text);
    void refresh();
    void pollRecents();
    QCoro::Task<void> fetchRecentItem(QString itemId);
    void retry(const QuickCaptureRecent &recent);
    void openRecent(const QuickCaptureRecent &recent);
    const QHash<QString, LibraryItem> &fetched() const { return m_fetched; }
    // The minutes hint under Record.
    std::optional<QString> recordDetail(const QDateTime &now) const;

    // --- Open at login ---
    void refreshLoginState();
    void setOpenAtLogin(bool enabled);
    void answerLoginSuggestion();

Q_SIGNALS:
    // Any field changed, or the statuses are to be derived again.
    void changed();
    void showInMenuBarChanged(bool show);
    void focusRequested();

private:
    std::optional<LibraryItem> lookupItem(const QString &id) const;
    QuickCaptureRecent *findRecent(const QUuid &id);
    void setRecentPhase(const std::optional<QUuid> &id, QuickCaptureRecent::Phase phase, const QString &failure = {});
    // The recent of a capture: the retried one set to saving, or fresh put first.
    QUuid beginCapture(const std::optional<QUuid> &recentId, QuickCaptureRecent fresh);
    // A failed link or file: quota refusals remove the recent and tell why, others fail it.
    SaveResult failCapture(const std::exception_ptr &failure, const QUuid &recentId, const QString &failureText);
    QCoro::Task<void> runRetry(QuickCaptureRecent recent, std::optional<QString> tag);
    QCoro::Task<void> saveNote(QString text, bool clearField);
    void setNotice(std::optional<Notice> notice);
    void announce() { Q_EMIT changed(); }

    std::shared_ptr<QuickCaptureHost> m_host;
    QuickCapturePreferences m_preferences;
    std::shared_ptr<LoginItemControlling> m_loginItem;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QString m_text;
    QList<QuickCaptureRecent> m_recents;
    std::optional<Notice> m_notice;
    bool m_busy = false;
    bool m_loginSuggestionVisible = false;
    bool m_loginEnabled = false;
    bool m_loginNeedsApproval = false;
    std::optional<QString> m_loginError;
    bool m_showInMenuBar = true;
    bool m_picking = false;
    int m_focusRequest = 0;
    std::optional<QString> m_session;
    QHash<QString, LibraryItem> m_fetched;
};

} // namespace quillary
