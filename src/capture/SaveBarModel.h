#pragma once

#include "SaveBarSender.h"

#include "app/model/AppModel.h"

#include "api/Folder.h"
#include "api/LibraryItemDisplay.h"
#include "platform/CancelToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillary {

class Clock;

// The state and the actions of the home page's save bar: one link, a list of links or files
// saved three at a time, one file, the Adapt switch and the folder choice. The widget only
// shows this state and forwards keys, clicks and commands; every rule lives here.
class SaveBarModel : public QObject {
    Q_OBJECT
public:
    enum class Mode { url, file };

    enum class BulkStatus { pending, saving, done, error };

    struct BulkRow {
        enum class Kind { url, file };
        QUuid id;
        Kind kind = Kind::url;
        QString label;
        std::optional<QString> url;
        // A local file path for a file row.
        std::optional<QString> filePath;
        BulkStatus status = BulkStatus::pending;
        std::optional<QString> error;
        std::optional<QString> userItemId;
        bool operator==(const BulkRow &) const = default;
    };

    struct BulkSummary {
        int saved = 0;
        int failed = 0;
        bool operator==(const BulkSummary &) const = default;
    };

    static constexpr int kBulkWorkers = 3;
    static constexpr qint64 kSavedShowsMs = 1200;
    static constexpr qint64 kFocusDelayMs = 120;

    // sender: the service calls (over model's API client when null).
    SaveBarModel(AppModel *model, Clock &clock, std::shared_ptr<SaveBarSender> sender = {}, QObject *parent = nullptr);
    ~SaveBarModel() override;

    // --- State ---
    Mode mode() const { return m_mode; }
    bool bulkMode() const { return m_bulkMode; }
    const QString &url() const { return m_url; }
    const std::optional<QString> &filePath() const { return m_filePath; }
    const QList<BulkRow> &bulkRows() const { return m_bulkRows; }
    bool bulkRunning() const { return m_bulkRunning; }
    const std::optional<BulkSummary> &bulkSummary() const { return m_bulkSummary; }
    bool adapt() const { return m_adapt; }
    const std::optional<Folder> &targetFolder() const { return m_targetFolder; }
    bool folderPickerOpen() const { return m_folderPickerOpen; }
    const std::optional<QString> &newFolderName() const { return m_newFolderName; }
    bool creatingFolder() const { return m_creatingFolder; }
    // Why the last folder creation failed; shown under the field until the next attempt.
    const std::optional<QString> &folderError() const { return m_folderError; }
    bool pending() const { return m_pending; }
    bool saved() const { return m_saved; }
    const std::optional<QString> &error() const { return m_error; }
    AppModel *model() const { return m_model; }
    // Bulk runs that went all the way through their ending (for tests and the view's scroll).
    int runsFinished() const { return m_runsFinished; }

    // Spaces and tabs trimmed at both ends; line breaks are kept.
    static QString trimSpacesAndTabs(const QString &text);

    // --- Derived ---
    bool hasBulkRows() const { return !m_bulkRows.isEmpty(); }
    bool inBulkEntry() const;
    bool saveDisabled() const;
    QString saveTitle() const;
    // The empty link field's prompt; hint is the typed example of the moment.
    QString linkPrompt(const QString &hint) const;
    // "<n> link(s)" or "<n> item(s)".
    QString countText() const;
    std::optional<QString> summaryText() const;
    // The folder popover's tree: depth first in the service's order; orphans left out.
    QList<FolderTreeRow> folderTree() const;
    // A row may be removed while no run is under way and it is not saved.
    bool rowRemovable(const BulkRow &row) const { return !m_bulkRunning && row.status != BulkStatus::done; }

    // --- Input ---
    // Every change of the link field's text; two or more links in it become rows.
    void setUrl(const QString &text);
    // Return in the link field: handled by the modifiers first, then submitted.
    void pressReturn(Qt::KeyboardModifiers modifiers);
    // True when the key was handled (Command/Ctrl-Return in bulk entry saves, Shift adds).
    bool handleReturnKey(Qt::KeyboardModifiers modifiers);
    void submitLink();
    void addTypedLinks();
    void appendLinkRows(const QStringList &links);
    void selectMode(Mode mode);
    void startBulkEntry();
    void setAdapt(bool on);
    void clearFile();
    // The completion of the file chooser; an empty list (cancelled) changes nothing.
    void takePickedFiles(const QStringList &paths);
    void appendFileRows(const QStringList &paths);
    void removeBulkRow(const QUuid &id);
    void clearBulkRows();
    // "quillary.mac.savebar.paste" with its text object.
    void pasteCommand(const QString &text);
    // The bar came on screen or the model's focus request turned on.
    void honorFocusRequest();

    // --- Folder choice ---
    void toggleFolderPicker();
    void setFolderPickerOpen(bool open);
    void chooseNoFolder();
    void chooseFolder(const Folder &folder);
    void beginNewFolder();
    void setNewFolderName(const QString &name);
    void submitNewFolder();

    // --- Saving ---
    void startSave();
    void startBulkRun();

    // The running work of the bar, for tests that wait for it.
    QCoro::Task<void> save(Mode mode);
    QCoro::Task<void> runBulk(QList<QUuid> queue, bool adapt, std::optional<Folder> folder);
    QCoro::Task<void> createFolderFromPicker(QString name);

Q_SIGNALS:
    void changed();
    // The link field should take the keyboard focus.
    void focusLinkField();

private:
    struct BulkRun {
        QList<QUuid> queue;
        bool stop = false;
    };

    QCoro::Task<void> runBulkWorker(std::shared_ptr<BulkRun> run, bool adapt, std::optional<Folder> folder);
    QCoro::Task<void> focusAfterDelay();
    QCoro::Task<void> fetchFoldersIntoModel();
    BulkRow *findRow(const QUuid &id);
    void markRowFailed(const QUuid &id, const std::exception_ptr &error);
    void clearMessages();
    void announce() { Q_EMIT changed(); }

    QPointer<AppModel> m_model;
    Clock &m_clock;
    std::shared_ptr<SaveBarSender> m_sender;
    // Cleared when the bar goes away; the bar's coroutines look at it after every wait.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Cancelled when the bar goes away, so its timed waits end with it instead of at a time
    // that may never come.
    CancelSource m_going;

    Mode m_mode = Mode::url;
    bool m_bulkMode = false;
    QString m_url;
    std::optional<QString> m_filePath;
    QList<BulkRow> m_bulkRows;
    bool m_bulkRunning = false;
    std::optional<BulkSummary> m_bulkSummary;
    bool m_adapt = true;
    std::optional<Folder> m_targetFolder;
    bool m_folderPickerOpen = false;
    std::optional<QString> m_newFolderName;
    bool m_creatingFolder = false;
    std::optional<QString> m_folderError;
    bool m_pending = false;
    bool m_saved = false;
    std::optional<QString> m_error;
    int m_runsFinished = 0;
};

} // namespace quillary
