#pragma once

#include "import/NotesStore.h"
#include "import/SignupNotesStage.h"

#include "api/AppleNoteImport.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

namespace quillary {

class APIClient;
class CancelSource;
class NotificationBus;

// The model behind the Apple Notes import: the step, the notes found in the chosen Notes
// database grouped by folder with the service's verdict on each, the selection, the two
// options, and the progress and outcome of a run. It lives on the main thread; reading the
// database runs on a worker thread. One importer serves one showing of the import sheet.
class AppleNotesImporter : public QObject {
    Q_OBJECT
public:
    // On this system the access step is the file choice: the user picks a copied database.
    enum class Step { access, scanning, choose, importing, done };
    enum class NoteState { newNote, changed, editedHere, imported, deleted, inProgress };

    struct NoteRow {
        AppleNotesStore::Note note;
        NoteState state = NoteState::newNote;
    };
    struct FolderGroup {
        QString name;
        QVector<NoteRow> notes;
    };
    struct Tally {
        qint64 created = 0;
        qint64 updated = 0;
        qint64 unchanged = 0;
        qint64 skippedEdited = 0;
        qint64 skippedDeleted = 0;
        qint64 failed = 0;
        // Sent, and answered as empty by the service.
        qint64 skippedEmpty = 0;
        // Chosen, but their bodies did not convert within the bounds: never sent.
        qint64 unreadable = 0;
        friend bool operator==(const Tally &, const Tally &) = default;
    };
    struct Skipped {
        qint64 locked = 0;
        qint64 empty = 0;
        qint64 undecodable = 0;
        friend bool operator==(const Skipped &, const Skipped &) = default;
    };
    struct Progress {
        qint64 done = 0;
        qint64 total = 0;
        friend bool operator==(const Progress &, const Progress &) = default;
    };
    struct FolderSelection {
        bool all = false;
        bool some = false;
        friend bool operator==(const FolderSelection &, const FolderSelection &) = default;
    };

    // During sign-up the chosen notes are staged on this computer instead of uploaded.
    struct SignupStagingContext {
        QUuid accountID;
        QUuid flowID;
        SignupNotesStageStore store;
    };
    // One delivered note as the sign-up's delivery reads it.
    struct DeliveryResult {
        QString externalID;
        QString status;
        friend bool operator==(const DeliveryResult &, const DeliveryResult &) = default;
    };

    // `client` answers the status and import requests; `bus` hears the library reload.
    AppleNotesImporter(APIClient *client, NotificationBus *bus, std::optional<SignupStagingContext> signup = {},
                       QObject *parent = nullptr);
    ~AppleNotesImporter() override;

    // Where a Notes database sits on a Mac, under the home folder; tried first.
    static QString defaultDatabasePath();
    static NoteState stateFromStatus(const QString &status);
    static bool isSelectable(NoteState state) { return state != NoteState::deleted && state != NoteState::inProgress; }
    static bool isNewOrChanged(NoteState state) { return state == NoteState::newNote || state == NoteState::changed; }
    // Rows filed by folder ("Notes" when none), folders by case-insensitive name, rows newest
    // first with undated ones last.
    static QVector<FolderGroup> groupNotes(const QVector<AppleNotesStore::Note> &notes,
                                           const QHash<QString, NoteState> &states);

    // The private copies of the database are made here (the system's temporary folder when empty).
    void setTemporaryRoot(const QString &root) { m_temporaryRoot = root; }

    // What one import request may hold: its notes' JSON, and the most the service takes in one
    // request (a note larger than that is refused, and counted failed with its reason).
    struct RequestBounds {
        qint64 batchBytes = 4 * 1024 * 1024;
        qint64 largestRequestBytes = 64 * 1024 * 1024;
    };
    // Tests use smaller bounds than the service's.
    void setRequestBounds(RequestBounds bounds) { m_requestBounds = bounds; }

    // Starts: scans the database path at once when it reads, else shows the file choice.
    void begin();
    // The user picked a database file: scan it.
    void chooseFile(const QString &path);
    // Stops any scan or run; a cancelled scan changes nothing.
    void cancel();

    void toggle(const NoteRow &row);
    void toggleFolder(const QVector<NoteRow> &rows);
    FolderSelection folderSelection(const QVector<NoteRow> &rows) const;
    void selectNewAndChanged();
    void setSelected(const QSet<QString> &selected);
    void setKeepFolders(bool keep);
    void setMatchDates(bool match);
    // The sheet's search text and the folders it shows open; the importer only keeps them, so
    // they last as long as the sheet whatever step it shows.
    void setQuery(const QString &query);
    void toggleExpanded(const QString &folder);
    // Uploads the selected notes in batches (stages them during sign-up); refused with no
    // selection or while busy.
    void startImport();
    // The upload step of the staged notes' delivery: one request with the account header.
    static QCoro::Task<QList<DeliveryResult>> uploadStagedNotes(APIClient *client, QVector<SignupNotesStage::Note> notes,
                                                                QUuid accountID, bool keepFolders, bool matchDates);
    qint64 stagedCount() const { return m_stagedCount; }
    // While staging: how many notes an earlier choice of this sign-up left staged on this
    // computer (none when there is no usable stage file). Reads the stage file.
    qint64 earlierStagedCount() const;
    // The titles of the chosen notes the last stage left out, by reason.
    struct LeftOut {
        QStringList tooLong;    // their Markdown is over what a stage may keep
        QStringList unreadable; // their bodies did not convert
        bool isEmpty() const { return tooLong.isEmpty() && unreadable.isEmpty(); }
        friend bool operator==(const LeftOut &, const LeftOut &) = default;
    };
    const LeftOut &leftOut() const { return m_leftOut; }
    // The notes left out, named, in a sentence or two; empty when none was.
    static QString leftOutText(const LeftOut &leftOut);
    // What a stage may keep of one note's Markdown, in UTF-16 code units.
    static constexpr qsizetype kStagedMarkdownLength = 500000;
    // Made with a sign-up context: the chosen notes are staged, not uploaded.
    bool isStaging() const { return m_signup.has_value(); }

    Step step() const { return m_step; }
    QString databasePath() const { return m_databasePath; }
    const QVector<FolderGroup> &groups() const { return m_groups; }
    QVector<NoteRow> allRows() const;
    qint64 count(NoteState state) const;
    const QSet<QString> &selected() const { return m_selected; }
    bool keepFolders() const { return m_keepFolders; }
    bool matchDates() const { return m_matchDates; }
    const QString &query() const { return m_query; }
    const QSet<QString> &expanded() const { return m_expanded; }
    const std::optional<QString> &error() const { return m_error; }
    Skipped skipped() const { return m_skipped; }
    Progress progress() const { return m_progress; }
    Tally tally() const { return m_tally; }
    const std::optional<QString> &firstItemId() const { return m_firstItemId; }
    bool halted() const { return m_halted; }
    // True while a scan or a run is going.
    bool isBusy() const { return m_busy; }

    // Notes per status request, and per upload batch (which its bytes may also end).
    static constexpr qsizetype kStatusSlice = 2000;
    static constexpr qsizetype kBatchSize = 20;
    // What an import request holds around its notes' JSON, at most.
    static constexpr qint64 kRequestEnvelopeBytes = 64;
    // The reason given for notes larger than one request may be.
    static QString tooLargeText(const QStringList &titles, qint64 largestRequestBytes);

Q_SIGNALS:
    // Any published field changed.
    void changed();

private:
    struct LoadOutcome;
    struct StageOutcome;
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    static LoadOutcome loadOffThread(QString path, QString temporaryRoot, StopFlag stop);
    static QCoro::Task<void> scanTask(QPointer<AppleNotesImporter> importer, QString path, QString temporaryRoot,
                                      std::shared_ptr<CancelSource> source, StopFlag stop);
    static QCoro::Task<void> runTask(QPointer<AppleNotesImporter> importer, QVector<NoteRow> rows, bool keepFolders,
                                     bool matchDates, RequestBounds bounds, std::shared_ptr<CancelSource> source);
    // One request of the run, from row `offset` on; on a worker.
    struct PreparedBatch {
        QByteArray body;     // the request's body; empty when none of its notes is sent
        qsizetype rows = 0;  // rows it handles: sent, or left out and counted
        qsizetype sent = 0;  // notes in the body
        qint64 unreadable = 0;
        QStringList tooLarge; // titles of notes larger than a request may be
        // The JSON of the note after the last, written here but too large to join the others:
        // the next batch starts with it.
        QByteArray carried;
    };
    // Converts the rows' kept bodies one at a time and writes them as one request's JSON, until
    // kBatchSize rows or the bounds' batch bytes; `carried` (from the batch before) comes first.
    static PreparedBatch prepareBatch(QVector<NoteRow> rows, qsizetype offset, QByteArray carried, bool keepFolders,
                                      bool matchDates, RequestBounds bounds);
    // The stage, its Markdown taken from `rows`, written on a worker, without the notes it
    // cannot keep.
    static StageOutcome saveOffThread(SignupNotesStage stage, QVector<NoteRow> rows, SignupNotesStageStore store);
    static QCoro::Task<void> stageTask(QPointer<AppleNotesImporter> importer, SignupNotesStage stage,
                                       QVector<NoteRow> rows, SignupNotesStageStore store,
                                       std::shared_ptr<CancelSource> source);
    void stageSelectedNotes(const QVector<NoteRow> &rows);
    void startScan();
    void setStep(Step step);
    void finishScanFailure(const QString &text, Step step);
    void tallyResults(const QList<AppleNoteResult> &results);
    void endRun();

    APIClient *m_client;
    NotificationBus *m_bus;
    std::optional<SignupStagingContext> m_signup;
    qint64 m_stagedCount = 0;
    QString m_databasePath;
    QString m_temporaryRoot;
    RequestBounds m_requestBounds;
    Step m_step = Step::access;
    QVector<FolderGroup> m_groups;
    QSet<QString> m_selected;
    bool m_keepFolders = true;
    bool m_matchDates = true;
    QString m_query;
    QSet<QString> m_expanded;
    std::optional<QString> m_error;
    Skipped m_skipped;
    Progress m_progress;
    Tally m_tally;
    std::optional<QString> m_firstItemId;
    bool m_halted = false;
    bool m_busy = false;
    std::shared_ptr<CancelSource> m_work;
    // Set to stop the scan that is reading the database on its worker.
    StopFlag m_scanStop;
    LeftOut m_leftOut;
};

} // namespace quillary
