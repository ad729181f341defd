/*
 * Replays an operation queue into a sender that records each call as a line of text, so the tests
 * can compare what was sent, in which order, and what stays in the queue. The fixture gives each
 * test a queue file in a temporary folder and a hand-driven clock installed as the shared one. A
 * test enqueues operations, sets onCall to throw or to touch the queue in the middle of a request,
 * runs the replay and reads the calls and the remaining keys. An operation that is still there
 * afterwards was put back, blocked or not taken up at all.
 */
#include "sync/OpReplay.h"
#include "sync/OpSender.h"

#include "store/Database.h"
#include "store/LibraryStore.h"
#include "store/Statement.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "platform/Clock.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace quillary;
using Kind = OpQueue::Kind;
using Payload = OpQueue::Payload;

namespace {

// Records every call; a test decides per call what happens (throw, or touch the queue while
// the request is "on the wire").
class RecordingSender : public OpSender {
public:
    QStringList calls;
    // Runs inside the send. Whatever it throws leaves through the awaited task, just as a failed
    // request would.
    std::function<void(const QString &call)> onCall;
    // Returned by createItemNote and then used by the replay as the output id of the call that
    // follows, hence "output a doc-1 child" in the first test.
    QString newDocumentId = "doc-1";

    void hit(const QString &call)
    {
        // Recorded before onCall runs, so a call that throws is still counted as one that was
        // made.
        calls << call;
        if (onCall) {
            onCall(call);
        }
    }

    QCoro::Task<void> setItemPinned(QString itemId, bool pinned) override
    {
        hit("pin " + itemId + (pinned ? " 1" : " 0"));
        co_return;
    }
    QCoro::Task<void> deleteItem(QString itemId, bool permanent, std::optional<QString>) override
    {
        hit("delete " + itemId + (permanent ? " 1" : " 0"));
        co_return;
    }
    QCoro::Task<void> addItemToFolders(QString itemId, QString folderId) override
    {
        hit("folder " + itemId + " " + folderId);
        co_return;
    }
    QCoro::Task<void> analyzeURL(QString url, bool) override
    {
        hit("url " + url);
        co_return;
    }
    QCoro::Task<void> analyzeText(QString text, bool) override
    {
        hit("text " + text);
        co_return;
    }
    QCoro::Task<void> saveItemOutput(QString itemId, QString outputId, QString markdown, QDateTime) override
    {
        hit("output " + itemId + " " + outputId + " " + markdown);
        co_return;
    }
    QCoro::Task<void> saveNote(QString noteId, QString markdown, QDateTime) override
    {
        hit("note " + noteId + " " + markdown);
        co_return;
    }
    QCoro::Task<void> renameItem(QString itemId, QString title) override
    {
        hit("title " + itemId + " " + title);
        co_return;
    }
    QCoro::Task<QString> createItemNote(QString itemId, QString, std::optional<QString>) override
    {
        hit("child " + itemId);
        QString id = newDocumentId;
        co_return id;
    }
    QCoro::Task<void> createNote(std::optional<QString>, std::optional<QString> noteId) override
    {
        hit("create " + noteId.value_or(""));
        co_return;
    }
    QCoro::Task<void> uploadVoiceNote(UploadBody body, std::optional<QString>, bool, std::optional<QString>) override
    {
        // Read although the text is not recorded, so that a streamed body is counted here as well.
        noteBody(body);
        hit("voice");
        co_return;
    }
    QCoro::Task<void> uploadFile(UploadBody body, QString fileName, QString mime, bool, std::optional<QString>) override
    {
        // The content becomes part of the recorded line, which lets a test see that the right file
        // was sent.
        const QByteArray bytes = noteBody(body);
        hit("upload " + fileName + " " + mime + " " + QString::fromUtf8(bytes));
        co_return;
    }

    // Bodies that came as a file to read while sending, not as bytes in memory.
    int streamedBodies = 0;

    // Gives the content either way, but counts only bodies that had to be opened. A body that
    // cannot be opened turns into a marker text, which then shows up in the recorded call.
    QByteArray noteBody(const UploadBody &body)
    {
        if (body.bytes) {
            return *body.bytes;
        }
        ++streamedBodies;
        const std::unique_ptr<QIODevice> device = body.open ? body.open() : nullptr;
        return device ? device->readAll() : QByteArray("<unopenable>");
    }
};

class OpReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The shared clock is global. TearDown takes it out again because this one is a member and
        // ends with the test.
        Clock::setShared(&clock);
        queue = std::make_unique<OpQueue>(m_dir.filePath("ops.json"));
        queue->setStore(nullptr);
    }
    void TearDown() override { Clock::setShared(nullptr); }

    // A new, empty queue for the next row of a table.
    void fresh()
    {
        // The old queue goes before its file is removed, so it cannot write the file again, and
        // the new queue then starts without the operations of the previous row.
        queue.reset();
        QFile::remove(m_dir.filePath("ops.json"));
        queue = std::make_unique<OpQueue>(m_dir.filePath("ops.json"));
        queue->setStore(nullptr);
        // Only the calls and the hook are reset; newDocumentId and streamedBodies carry over
        // between rows.
        sender.calls.clear();
        sender.onCall = nullptr;
    }

    // Runs one replay to its end. Without force, blocked operations are passed over; a store is
    // only needed where notes exist as local rows.
    void run(bool force = false, LibraryStore *store = nullptr)
    {
        test::runTask(OpReplay::replay(*queue, sender, store, force));
    }
    QStringList keys() const
    {
        QStringList result;
        for (const auto &op : queue->ops()) {
            // Links are queued without a key, so their URL stands in for it. A blocked operation
            // gets its reason after "!", as in "note:s!stalled".
            result << op.key.value_or(op.payload.value("url")) + (op.blocked ? "!" + *op.blocked : QString());
        }
        return result;
    }

    QTemporaryDir m_dir;
    ManualClock clock;
    std::unique_ptr<OpQueue> queue;
    RecordingSender sender;
};

} // namespace

// The edit of note n is queued before its creation, yet "create n" is sent first; the rest keep
// their order. Ten operations give eleven calls, because a child note takes two: one to create it
// and one to save its text under the new id.
TEST_F(OpReplayTest, SendsCreationsFirstThenQueueOrderAndSettlesEveryKind)
{
    queue->enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "body"}});
    queue->enqueue(Kind::pin, OpQueue::pinKey("a"), {{"itemId", "a"}, {"pinned", "1"}});
    queue->enqueue(Kind::createNote, OpQueue::createNoteKey("n"), {{"noteId", "n"}});
    queue->enqueue(Kind::moveFolder, OpQueue::folderKey("a"), {{"itemId", "a"}, {"folderId", "f"}});
    queue->enqueue(Kind::saveUrl, std::nullopt, {{"url", "https://x.test"}});
    queue->enqueue(Kind::editTitle, OpQueue::titleKey("a"), {{"itemId", "a"}, {"title", "T"}});
    queue->enqueue(Kind::editOutput, OpQueue::outputKey("d"), {{"itemId", "a"}, {"outputId", "d"}, {"markdown", "doc"}});
    queue->enqueue(Kind::deleteItem, OpQueue::deleteKey("z"), {{"itemId", "z"}, {"permanent", "0"}, {"operationId", "o"}});
    queue->enqueue(Kind::createItemNote, OpQueue::createItemNoteKey("c"), {{"itemId", "a"}, {"markdown", "child"}, {"clientId", "c"}});
    // Has no "pinned" value, and is sent as unpinned.
    queue->enqueue(Kind::pin, OpQueue::pinKey("b"), {{"itemId", "b"}});
    run();
    EXPECT_EQ(sender.calls, (QStringList{"create n", "note n body", "pin a 1", "folder a f", "url https://x.test", "title a T",
                                         "output a d doc", "delete z 0", "child a", "output a doc-1 child", "pin b 0"}));
    EXPECT_TRUE(queue->ops().isEmpty());
    // A finished run leaves no trace: no retry step, and no file of operations that were taken out
    // to be sent.
    EXPECT_FALSE(queue->replaying());
    EXPECT_EQ(queue->retryStep(), 0);
    EXPECT_FALSE(QFile::exists(queue->inFlightFilePath()));
}

// Three reasons are compared. A forced run takes up the stalled note again, while the title of an
// item in Trash and the upload that found the storage full stay blocked.
TEST_F(OpReplayTest, BlockedOperationsWaitForAForcedRunAndHeldOnesForEver)
{
    queue->enqueue(Kind::editNote, OpQueue::noteKey("s"), {{"noteId", "s"}});
    queue->block(OpQueue::noteKey("s"), SyncRefusal::stalled());
    queue->park(Kind::editTitle, OpQueue::titleKey("t"), {{"itemId", "t"}, {"title", "x"}});
    queue->enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
    // No operation has this key; the call must neither add one nor touch the others.
    queue->block("nothing", SyncRefusal::stalled());
    queue->enqueue(Kind::uploadFile, OpQueue::uploadKey("f.bin"), {{"parked", "f.bin"}});
    queue->block(OpQueue::uploadKey("f.bin"), SyncRefusal::planLimit(SyncRefusal::kStorageFull));
    sender.onCall = [](const QString &) {};
    // The link is sendable; remove it to leave only blocked operations.
    queue->dropSent(queue->ops()[2]);
    run();
    EXPECT_TRUE(sender.calls.isEmpty());
    EXPECT_EQ(keys(), (QStringList{"note:s!stalled", "title:t!item_in_trash", "upload:f.bin!storage_full"}));
    run(true);
    // The note has no markdown in its payload, so its text is empty and the line ends in a space.
    EXPECT_EQ(sender.calls, QStringList{"note s "});
    EXPECT_EQ(keys(), (QStringList{"title:t!item_in_trash", "upload:f.bin!storage_full"}));
}

// The session ends while a request is on the wire: nothing more is sent, and what the run had
// taken out comes back in its place.
TEST_F(OpReplayTest, SuspensionOrResetDuringASendStopsTheRun)
{
    // The first pin is answered normally, so it is not among what is left. A sign-out keeps the
    // other two for later, whereas a reset empties the queue, and the run must not put them back
    // into it.
    struct Row {
        const char *name;
        bool reset;
        QStringList left;
    };
    const std::vector<Row> table{
        {"sign-out", false, {"pin:b", "folder:c"}},
        {"account switch", true, {}},
    };
    for (const auto &row : table) {
        fresh();
        queue->enqueue(Kind::pin, OpQueue::pinKey("a"), {{"itemId", "a"}, {"pinned", "1"}});
        queue->enqueue(Kind::pin, OpQueue::pinKey("b"), {{"itemId", "b"}, {"pinned", "1"}});
        queue->enqueue(Kind::moveFolder, OpQueue::folderKey("c"), {{"itemId", "c"}, {"folderId", "f"}});
        OpQueue *q = queue.get();
        const bool reset = row.reset;
        // Called while "pin a" is on the wire. The run has to notice the ended session after that
        // answer and before the next send.
        sender.onCall = [q, reset](const QString &) { reset ? q->reset() : q->suspend(); };
        run();
        EXPECT_EQ(sender.calls, QStringList{"pin a 1"}) << row.name;
        EXPECT_EQ(keys(), row.left) << row.name;
        EXPECT_FALSE(queue->replaying()) << row.name;
        // No retry may be scheduled either, since it would send for a session that has ended.
        EXPECT_FALSE(queue->retryPending()) << row.name;
        sender.onCall = nullptr;
    }
}

// Expected entries read key, "#", counted failures, then "!" and the reason if blocked. Server
// errors (500, 503) are counted; a timeout and a 401 keep the operation uncounted; a refusal (400,
// 413) blocks it. A delete answered 404 is done, as the item is gone either way.
TEST_F(OpReplayTest, FailuresOfEachKindAreSettledAsTheirKindWants)
{
    struct Row {
        const char *name;
        Kind kind;
        QString key;
        Payload payload;
        std::function<void()> fail;
        QStringList left;
    };
    const std::vector<Row> table{
        {"pin 503 is kept and counted", Kind::pin, "pin:a", {{"itemId", "a"}, {"pinned", "1"}},
         [] { throw APIError::http(503); }, {"pin:a#1"}},
        {"folder move offline is kept uncounted", Kind::moveFolder, "folder:a", {{"itemId", "a"}, {"folderId", "f"}},
         [] { throw TransportError(TransportError::Code::timedOut); }, {"folder:a#0"}},
        {"link refused is blocked", Kind::saveUrl, "", {{"url", "u"}}, [] { throw APIError::http(400); }, {"u#0!rejected_400"}},
        {"upload 401 keeps its file", Kind::uploadFile, "upload:f.m4a", {{"parked", "f.m4a"}},
         [] { throw APIError::unauthorized(); }, {"upload:f.m4a#0"}},
        {"delete 404 counts as done", Kind::deleteItem, "delete:a", {{"itemId", "a"}}, [] { throw APIError::http(404); }, {}},
        {"delete 500 is counted", Kind::deleteItem, "delete:a", {{"itemId", "a"}}, [] { throw APIError::http(500); }, {"delete:a#1"}},
        {"note save refused is blocked", Kind::editNote, "note:n", {{"noteId", "n"}}, [] { throw APIError::http(413); },
         {"note:n#0!too_large"}},
    };
    for (const auto &row : table) {
        fresh();
        if (row.kind == Kind::uploadFile) {
            // The file must exist before the run: an upload whose staged file is gone is dropped
            // without a request, and the 401 would not be reached.
            QFile staged(QDir(OpQueue::pendingUploadsFolder()).filePath("f.m4a"));
            ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
            staged.write("audio");
        }
        queue->enqueue(row.kind, row.key.isEmpty() ? std::nullopt : std::optional<QString>(row.key), row.payload);
        auto fail = row.fail;
        sender.onCall = [fail](const QString &) { fail(); };
        run();
        QStringList left;
        for (const auto &op : queue->ops()) {
            left << op.key.value_or(op.payload.value("url")) + "#" + QString::number(op.failures.value_or(0))
                    + (op.blocked ? "!" + *op.blocked : QString());
        }
        EXPECT_EQ(left, row.left) << row.name;
        // One call per run: a failed operation waits for a later run and is not tried again in
        // this one.
        EXPECT_EQ(sender.calls.size(), 1) << row.name;
        if (row.kind == Kind::uploadFile) {
            EXPECT_TRUE(OpQueue::readStagedUpload("f.m4a")) << row.name;
        }
    }
}

// The sixth failure blocks the delete as stalled, so runs seven and eight send nothing: eight
// runs, six calls.
TEST_F(OpReplayTest, DeleteStallsAfterSixCountedFailures)
{
    queue->enqueue(Kind::deleteItem, OpQueue::deleteKey("a"), {{"itemId", "a"}, {"operationId", "o"}});
    sender.onCall = [](const QString &) { throw APIError::http(500); };
    for (int i = 0; i < 8; ++i) {
        run();
    }
    EXPECT_EQ(sender.calls.size(), 6);
    EXPECT_EQ(queue->ops()[0].blocked, QString("stalled"));
}

// The newer value arrives while the older one is being sent. When that send fails, the older one
// must not be put back, or it would undo the user's last choice.
TEST_F(OpReplayTest, NewerWriteWithTheSameKeyWinsOverAFailedReplay)
{
    queue->enqueue(Kind::pin, OpQueue::pinKey("a"), {{"itemId", "a"}, {"pinned", "1"}});
    OpQueue *q = queue.get();
    sender.onCall = [q](const QString &) {
        q->enqueue(Kind::pin, OpQueue::pinKey("a"), {{"itemId", "a"}, {"pinned", "0"}});
        throw APIError::http(502);
    };
    run();
    ASSERT_EQ(queue->ops().size(), 1);
    EXPECT_EQ(queue->ops()[0].payload.value("pinned"), QString("0"));
}

// Covers an id that is empty and one that is absent from the payload. Both stay in the queue as
// blocked instead of being sent with a blank id.
TEST_F(OpReplayTest, OperationsWithoutTheirIdsAreBlockedWithoutARequest)
{
    queue->enqueue(Kind::deleteItem, OpQueue::deleteKey(""), {{"itemId", ""}, {"operationId", "o"}});
    queue->enqueue(Kind::pin, OpQueue::pinKey("x"), {{"pinned", "1"}});
    run();
    EXPECT_TRUE(sender.calls.isEmpty());
    EXPECT_EQ(keys(), (QStringList{"delete:!missing_id", "pin:x!missing_id"}));
}

// The session ends between the two calls of a child note. The text must not be saved after that,
// and as the operation is only half done it goes back into the queue, unlike a pin whose single
// call was answered.
TEST_F(OpReplayTest, ChildNoteSecondCallWaitsForTheSameSession)
{
    queue->enqueue(Kind::createItemNote, OpQueue::createItemNoteKey("c"), {{"itemId", "a"}, {"markdown", "m"}, {"clientId", "c"}});
    OpQueue *q = queue.get();
    sender.onCall = [q](const QString &call) {
        if (call.startsWith("child")) {
            q->suspend();
        }
    };
    run();
    EXPECT_EQ(sender.calls, QStringList{"child a"});
    EXPECT_EQ(keys(), QStringList{"createItemNote:c"});
}

TEST_F(OpReplayTest, UploadsAreSentFromTheirStagedFileAndRemovedAfterwards)
{
    const auto item = queue->enqueueUpload("wave", "rec.m4a", "audio/mp4", false);
    ASSERT_TRUE(item);
    // Read before the run, because the operation that holds the staged name is gone afterwards.
    const QString staged = queue->ops()[0].payload.value("parked");
    // Nothing was staged under this name. The operation leaves the queue without a call instead of
    // coming round in each run.
    queue->enqueue(Kind::uploadFile, OpQueue::uploadKey("gone.bin"), {{"parked", "gone.bin"}});
    run();
    EXPECT_EQ(sender.calls, QStringList{"upload rec.m4a audio/mp4 wave"});
    EXPECT_EQ(sender.streamedBodies, 1) << "sent from the staged file, not read into memory first";
    EXPECT_FALSE(OpQueue::readStagedUpload(staged));
    EXPECT_TRUE(queue->ops().isEmpty());
}

// Only an edit is queued, yet the local row tells the replay that the service does not have the
// note, so a creation is sent ahead of it. The text comes from the draft in the store ("draft
// text") and not from the older copy in the queue ("queued").
TEST_F(OpReplayTest, LocalNotesGetTheirCreationFirstAndLoseTheirMarkAfterIt)
{
    auto store = LibraryStore::open(m_dir.filePath("db"));
    ASSERT_NE(store, nullptr);
    LibraryItem note;
    note.userItemId = "n";
    note.contentId = "n";
    note.createdAt = "2026-01-01T00:00:00Z";
    note.title = "Note";
    note.url = "urn:manual:note";
    note.platform = "manual";
    test::runTask(store->saveLocalRow(note));
    LibraryStore *raw = store.get();
    // A note's draft is kept under "<note id>:source", which is where the replay finds the newer
    // text.
    store->writeBlocking([raw](Database &db) { raw->saveLocalDraft(db, "n:source", "draft text"); });
    queue->setStore(raw);
    queue->enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "queued"}});
    run(false, raw);
    EXPECT_EQ(sender.calls, (QStringList{"create n", "note n draft text"}));
    const qint64 local = store->readBlocking([raw](Database &db) { return raw->localRowCount(db, "n"); });
    // The local row must be gone once the creation is answered, or the next run would create the
    // note again.
    EXPECT_EQ(local, 0);
}
