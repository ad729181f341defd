#pragma once

#include "store/OpQueueFile.h"
#include "store/OpQueueList.h"
#include "store/QueuedOp.h"
#include "store/SyncRefusal.h"

#include "api/LibraryItem.h"
#include "api/MeUsage.h"
#include "api/TranscriptionMinutes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace quillary {

class LibraryStore;

// The persisted first-in-first-out list of writes that could not reach the service yet.
// Lives on the main thread; every change is written to "quillary-pending-ops.json" before the
// changing call returns. Sending is done by a replay run installed from above (setHooks).
// Its parts live in files of their own: the file (OpQueueFile), the failure policy, the
// replay-run bookkeeping, the rebuilding of edits from drafts and the pending uploads.
class OpQueue : public QObject {
    Q_OBJECT
public:
    // One queued write.
    using Op = QueuedOp;
    using Kind = Op::Kind;
    using Payload = Op::Payload;

    static constexpr auto kFileName = "quillary-pending-ops.json";
    // The taken-out batch of a run, on disk before the first send; merged back on load.
    static constexpr auto kInFlightFileName = "quillary-pending-ops-inflight.json";
    // Elements that could not be decoded (for example a kind of a newer version), kept aside.
    static constexpr auto kUndecodableFileName = "quillary-pending-ops-undecodable.json";
    static constexpr auto kPendingUploadsFolder = "QuillaryPendingUploads";
    // Diagnostic event when undecodable elements were set aside at load.
    static constexpr auto kUndecodableEvent = OpQueueFile::kUndecodableEvent;

    static constexpr auto kItemInTrash = "item_in_trash";
    static constexpr auto kStalled = "stalled";
    // Blocks an operation whose payload lacks an id its request needs.
    static constexpr auto kMissingId = "missing_id";
    // The sixth counted failure stalls an operation.
    static constexpr int kMaxFailures = 6;
    static constexpr std::array<qint64, 4> kRetryDelaysSeconds{5, 20, 60, 300};

    // Keys of the kinds.
    static QString pinKey(const QString &itemId) { return QStringLiteral("pin:") + itemId; }
    static QString deleteKey(const QString &itemId) { return QStringLiteral("delete:") + itemId; }
    static QString folderKey(const QString &itemId) { return QStringLiteral("folder:") + itemId; }
    static QString outputKey(const QString &outputId) { return QStringLiteral("output:") + outputId; }
    static QString noteKey(const QString &noteId) { return QStringLiteral("note:") + noteId; }
    static QString titleKey(const QString &itemId) { return QStringLiteral("title:") + itemId; }
    static QString createItemNoteKey(const QString &clientId) { return QStringLiteral("createItemNote:") + clientId; }
    static QString createNoteKey(const QString &noteId) { return QStringLiteral("createNote:") + noteId; }
    static QString uploadKey(const QString &stagedName) { return QStringLiteral("upload:") + stagedName; }

    // What the queue asks of the layers above it. Each may be left empty.
    struct Hooks {
        // Sends one replay run (installed by the sync area).
        std::function<QCoro::Task<void>(bool force)> replay;
        // Creates a note born on this device at once (APIClient createNote with the note id
        // as client id); throws on failure.
        std::function<QCoro::Task<void>(QString noteId, std::optional<QString> folderId)> createNote;
        // Whether the API client holds a session cookie; a retry without one sends nothing.
        std::function<bool()> hasSessionCookie;
    };

    // The queue on the default file, suspended and with auto-retry on.
    static OpQueue &shared();
    // With a file path: that file, suspended and auto-retry off (tests and tools).
    explicit OpQueue(std::optional<QString> filePath = std::nullopt, QObject *parent = nullptr);
    ~OpQueue() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The local store used for drafts and local rows; LibraryStore::shared() unless set.
    void setStore(LibraryStore *store) { m_store = store; m_storeSet = true; }
    LibraryStore *store() const;
    const Hooks &hooks() const { return m_hooks; }

    const QList<Op> &ops() const { return m_ops.ops(); }
    bool replaying() const { return m_replaying; }
    const QString &filePath() const { return m_file.path(); }
    QString inFlightFilePath() const;
    QString undecodableFilePath() const;
    bool autoRetry() const { return m_autoRetry; }
    void setAutoRetry(bool on) { m_autoRetry = on; }
    bool suspended() const { return m_suspended; }
    // Lifts the suspension when a session starts; schedules nothing by itself.
    void resume() { m_suspended = false; }
    quint64 sessionEpoch() const { return m_sessionEpoch; }
    int retryStep() const { return m_retryStep; }
    void setRetryStep(int step) { m_retryStep = step; }
    bool retryPending() const { return m_retryTimer != 0; }
    const QSet<QString> &discardedNotes() const { return m_discardedNotes; }

    // Brings the file up to date before returning; errors are ignored. An empty queue resets
    // retryStep. Operations written before keep their encoded bytes, so a save encodes only
    // what changed; when operations were only added at the end, their elements are appended in
    // place (the file is the same JSON array a whole rewrite gives), otherwise the whole file
    // is replaced atomically. A load reads back the elements before an append cut short by a
    // crash.
    void save();

    // -- Putting writes in and taking them out --
    void enqueue(Kind kind, std::optional<QString> key, Payload payload);
    // Queues an edit held back because its item is in Trash.
    void park(Kind kind, const QString &key, Payload payload);
    // Removes the queued operations with this key and exactly this payload.
    void complete(const QString &key, const Payload &sent);
    // Blocks the newest operation with this key with the refusal's code.
    void block(const QString &key, const SyncRefusal &refusal);
    // Releases the edits parked for these restored items; the number released.
    int releaseParked(const QSet<QString> &restoredItemIds);
    // Queues the creation of a note born on this device and tries it at once; true when the
    // note was created by that immediate attempt.
    QCoro::Task<bool> enqueueCreateNote(QString noteId, std::optional<QString> folderId = std::nullopt);
    // The immediate attempt of the note's creation is on its way; noteCreationEnded tells when
    // it ends, whatever its outcome.
    bool creatingNoteNow(const QString &noteId) const { return m_creatingNow.contains(noteId); }
    // Returns once no immediate attempt of the note's creation is on its way (at once when none
    // is), or when the queue is gone.
    QCoro::Task<void> untilCreationAttemptEnds(QString noteId);
    void enqueueDiscardedNoteDelete(const QString &noteId);
    void dropOps(const QString &id);

    bool hasPendingCreateNote(const QString &noteId) const;
    bool hasPendingOpForItem(const QString &id) const;
    QList<std::pair<QString, std::optional<QString>>> pendingNoteCreations() const;
    QStringList emptyBornNoteIds(const std::function<bool(const QString &)> &hasContent) const;
    // The queue holds something, or the local store holds a pending draft with text.
    QCoro::Task<bool> hasUnsentChanges() const;

    // Queues an edit for every pending local draft that no queued operation covers, so a draft
    // whose operation was lost is still sent.
    QCoro::Task<void> restoreDraftOps();

    // -- Retry schedule, failures, suspension --
    void scheduleRetry();
    static bool isSendable(const Op &op, bool force);
    static bool isHeldRefusalCode(const QString &code);
    // Quota refusals of a taken-out operation: put it back blocked at the end; true then.
    bool classifyOpFailure(const Op &op, const std::exception_ptr &error);
    // For operations settled in the queue: true when it should be tried again later.
    bool recordFailure(const Op &sent, const std::exception_ptr &error, const QString &eventName);
    // A taken-out operation whose send failed: counted and put back in its place (when no
    // newer write with its key was queued meanwhile), or put back blocked with the refusal's
    // code. True when a retry should follow.
    bool requeueFailed(const Op &sent, const std::exception_ptr &error, const QString &eventName);
    void suspend();
    // Empties the queue for another account; raises the session epoch so a running replay
    // stops before its next send.
    void reset();
    // Lifts the quota blocks that the account's usage answer allows again: storage always (the
    // answer does not tell), transcription minutes when some remain or their window renewed,
    // the shared AI allowance when none of its meters is used up or locked.
    void unblockIfAllowed(const MeUsage &usage);
    void unblockIfAllowed(const std::optional<TranscriptionMinutes> &minutes, bool aiUsageAllows);
    // Whether the shared AI allowance lets writes through again: every "ai_" meter unlocked and
    // below its cap, or past its reset time. True without such meters.
    static bool aiUsageAllows(const MeUsage &usage, const QDateTime &now);

    // Starts a replay run through the installed hook; does nothing without one.
    QCoro::Task<void> replay(bool force);

    // -- Used by the replay run --
    // Picks the batch (createNotes first, then queue order, sendable only), takes the kinds
    // that leave the queue out of it, writes the batch to the in-flight file and sets replaying.
    // Empty when there is nothing to send (replaying is then set all the same; call endRun).
    QList<Op> beginRun(bool force);
    // The taken-out operation has its outcome; it is no longer owed to the queue.
    void settleTakenOut(const Op &op);
    // The taken-out operation goes back in its place unsent, its failures not counted: what
    // it needs first (its note's creation) has not reached the service yet.
    void holdBack(const Op &op);
    // Ends a run: every taken-out operation without an outcome goes back in its place, the
    // in-flight file is removed, replaying is cleared. stopped: the session ended (no retry
    // bookkeeping); otherwise retry schedules a retry or resets the step.
    void endRun(bool stopped, bool retry);
    void markReplaying(bool on);
    // Removes every queued operation that is the sent one (sameOp) and saves.
    void dropSent(const Op &sent);
    // Blocks the sent operation with a code without sending it: in its place when it is
    // queued, at the end when the run had taken it out.
    void blockSent(const Op &sent, const QString &code);

    // -- Pending uploads --
    static QString pendingUploadsFolder();
    std::optional<LibraryItem> enqueueUpload(const QByteArray &bytes, const QString &fileName, const QString &mime, bool adapt);
    // As enqueueUpload, copying the file at sourcePath instead of holding its bytes.
    std::optional<LibraryItem> enqueueUploadFile(const QString &sourcePath, const QString &fileName, const QString &mime, bool adapt);
    // Queues the upload of a file already staged (stageUpload, stageUploadFile) and returns its
    // placeholder; none when the staged name is not a plain file name.
    std::optional<LibraryItem> enqueueStagedUpload(const QString &stagedName, const QString &fileName, const QString &mime, bool adapt);
    // The staged file's extension for a file name: its own, or "bin" when it has none.
    static QString uploadExtension(const QString &fileName);
    static std::optional<QString> stageUpload(const QByteArray &bytes, const QString &extension);
    // Copies the file in pieces under a new staged name, atomically; none when it cannot be
    // read or written. Touches no queue state, so it may run on any thread.
    static std::optional<QString> stageUploadFile(const QString &sourcePath, const QString &extension);
    // The staged bytes, or none when the name is not a plain file name or cannot be read.
    static std::optional<QByteArray> readStagedUpload(const QString &stagedName);
    // Where a staged upload lives, for sending it from disk; none when the name is not a
    // plain file name or no such file exists.
    static std::optional<QString> stagedUploadPath(const QString &stagedName);
    static void removeStagedUpload(const QString &stagedName);
    static void clearPendingUploads();

Q_SIGNALS:
    void opsChanged();
    void replayingChanged(bool replaying);
    void noteCreationEnded(const QString &noteId);

private:
    void load();
    void setOps(QList<Op> ops);
    // Appends op after removing the queued operations under its key, and saves.
    void replaceByKey(Op op);
    // Marks the item of a write held back because it is in Trash as parked there.
    static void markParkedInTrash(const std::optional<QString> &itemId);
    void putBack(const Op &op, bool atEnd);
    void cancelRetry();
    QDateTime nextCreatedAt();
    void enqueueDraftOp(const QString &id, const QString &body, const std::optional<QString> &itemId,
                        const std::optional<QString> &kind, const QSet<QString> &keys, const QSet<QString> &clientIds);
    void retryFired();
    static QCoro::Task<bool> createNoteAtOnce(QPointer<OpQueue> queue, QString noteId, std::optional<QString> folderId, Payload payload, quint64 epoch);
    static QCoro::Task<void> runRetry(QPointer<OpQueue> queue);

    OpQueueFile m_file;
    OpQueueList m_ops;
    QList<Op> m_inFlight;
    bool m_replaying = false;
    bool m_autoRetry = false;
    bool m_suspended = false;
    int m_retryTimer = 0;
    int m_retryStep = 0;
    quint64 m_sessionEpoch = 0;
    QDateTime m_lastCreatedAt;
    QSet<QString> m_discardedNotes;
    // Notes whose immediate creation request is out.
    QSet<QString> m_creatingNow;
    Hooks m_hooks;
    LibraryStore *m_store = nullptr;
    bool m_storeSet = false;
};

// Where the queue asks the Trash: installed by ItemTrash.
struct OpQueueTrashHooks {
    std::function<void(const QString &itemId)> markTrashedParked;
    std::function<void()> reset;
};
void setOpQueueTrashHooks(OpQueueTrashHooks hooks);

} // namespace quillary
