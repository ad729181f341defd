/*
 * Exercises OpQueue against real files: a test writes or enqueues operations, drives the queue,
 * and then checks both its memory and the JSON left on disk, often by loading a second queue from
 * the same path. Three files sit side by side in a temporary folder: the queue itself, the batch
 * taken out for a run, and the elements a load could not decode. A run starts with beginRun,
 * settles or requeues each operation it took out, and ends with endRun, which puts the rest back.
 * Time comes from a manual clock and diagnostics go to a recorder, both shared through the
 * fixture, so retries fire only when a test advances the clock.
 */
#include "store/OpQueue.h"

#include "api/APIError.h"
#include "api/MeUsage.h"
#include "api/TransportError.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "support/RecordingDiagnostics.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace quillary;
using Kind = OpQueue::Kind;
using Payload = OpQueue::Payload;

namespace {

// Gives an empty array both for a missing file and for an empty one, so tests that care about the
// difference ask QFile::exists as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held, because WriteOnly alone truncates. The file is closed when the
// function returns, so a queue built on the next line reads all the bytes. A failed assertion here
// leaves only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The queue's failure methods take a std::exception_ptr, so an error is thrown and caught here to
// obtain one. A thrower that returns normally yields a null pointer.
std::exception_ptr errorOf(const std::function<void()> &thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// Each test gets a new fixture object and so an empty folder and its own clock. The shared clock
// points at a member, so TearDown must take it back before the fixture is destroyed. Queues are
// locals of the test body and are gone by then.
class OpQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Clock::setShared(&clock);
        sink = test::RecordingDiagnostics::startRecording();
    }
    void TearDown() override
    {
        test::RecordingDiagnostics::stopRecording();
        Clock::setShared(nullptr);
    }

    // The queue finds its companion files next to this one: ops-inflight.json for a batch under
    // way and ops-undecodable.json for what a load sets aside.
    QString path() const { return m_dir.filePath("ops.json"); }
    // A queue as the signed-in session has it: retries on, not suspended.
    std::unique_ptr<OpQueue> liveQueue()
    {
        auto queue = std::make_unique<OpQueue>(path());
        queue->setStore(nullptr);
        queue->setAutoRetry(true);
        queue->resume();
        return queue;
    }

    QTemporaryDir m_dir;
    ManualClock clock;
    std::shared_ptr<test::RecordingDiagnostics> sink;
};

// Payload values are strings, so the flag travels as "1" or "0". Calling it twice with the same
// arguments gives equal payloads, which the test that completes a pin by payload relies on.
Payload pinPayload(const QString &id, bool pinned = true)
{
    return {{"itemId", id}, {"pinned", pinned ? "1" : "0"}};
}

} // namespace

// The elements differ in what they leave out and in the order of their fields: the link has no
// key, and the other two have neither failures nor blocked.
TEST_F(OpQueueTest, FileFixtureReadsEveryFieldAndWritesItBack)
{
    // createdAt 0.5 is half a second after 2001-01-01; 788918400.25 is 2026-01-01 00:00:00.250.
    writeFile(path(), R"([
      {"kind":"pin","key":"pin:a","payload":{"itemId":"a","pinned":"1"},"createdAt":0.5},
      {"kind":"saveUrl","payload":{"url":"https://x.test","adapt":"0"},"createdAt":788918400.25,"failures":3,"blocked":"stalled"},
      {"payload":{"noteId":"n"},"createdAt":10,"kind":"createNote","key":"createNote:n"}
    ])");
    OpQueue queue(path());
    ASSERT_EQ(queue.ops().size(), 3);
    const auto &pin = queue.ops()[0];
    EXPECT_EQ(pin.kind, Kind::pin);
    EXPECT_EQ(pin.key, QString("pin:a"));
    EXPECT_EQ(pin.createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 500), Qt::UTC));
    // Both fields are optionals, so this checks that they are absent; a stored 0 would fail it.
    EXPECT_FALSE(pin.failures);
    EXPECT_FALSE(pin.blocked);
    const auto &link = queue.ops()[1];
    EXPECT_FALSE(link.key);
    EXPECT_EQ(link.failures, 3);
    EXPECT_EQ(link.blocked, QString("stalled"));
    // From 2001 to 2026 there are 25 years with 6 leap days, 9131 days in all, and 9131 * 86400 =
    // 788918400. The .25 becomes 250 milliseconds.
    EXPECT_EQ(link.createdAt, QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 250), Qt::UTC));

    // A second load from the same path must give equal operations, whichever fields each one has.
    OpQueue again(path());
    ASSERT_EQ(again.ops().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(OpQueue::Op::sameOp(again.ops()[i], queue.ops()[i])) << i;
        EXPECT_EQ(again.ops()[i], queue.ops()[i]) << i;
    }
    const QJsonArray written = QJsonDocument::fromJson(readFile(path())).array();
    // 0.5 has an exact binary form, so the comparison needs no tolerance.
    EXPECT_EQ(written[0].toObject().value("createdAt").toDouble(), 0.5);
    // An absent optional leaves its field out of the JSON altogether instead of writing null or 0.
    EXPECT_FALSE(written[0].toObject().contains("failures"));
    EXPECT_FALSE(written[1].toObject().contains("key"));
}

// Of three elements only the middle one can be read. The first has a kind the queue does not know,
// and the last has a number where the payload needs a string. One bad element must not cost the
// others.
TEST_F(OpQueueTest, UndecodableElementsAreSetAsideAndTheRestKept)
{
    const QByteArray newer = R"({"kind":"archiveItem","key":"archive:z","payload":{"itemId":"z"},"createdAt":5})";
    writeFile(path(), "[" + newer + R"(,{"kind":"pin","key":"pin:a","payload":{"itemId":"a","pinned":"1"},"createdAt":1},
      {"kind":"pin","payload":{"itemId":7},"createdAt":2}])");
    {
        OpQueue queue(path());
        ASSERT_EQ(queue.ops().size(), 1);
        EXPECT_EQ(queue.ops()[0].key, QString("pin:a"));
        // This save writes the kept pin and the new one, hence the 2 elements expected in the
        // queue file below; the elements set aside do not return to it.
        queue.enqueue(Kind::pin, OpQueue::pinKey("b"), pinPayload("b"));
    }
    const QJsonArray aside = QJsonDocument::fromJson(readFile(m_dir.filePath("ops-undecodable.json"))).array();
    ASSERT_EQ(aside.size(), 2);
    // The unknown element is stored as the object it was, so its kind and payload can still be
    // read from the side file.
    EXPECT_EQ(aside[0].toObject().value("kind").toString(), QString("archiveItem"));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(path())).array().size(), 2);
    // Two elements were set aside, yet the event is recorded once for the load.
    EXPECT_EQ(sink->names(), QStringList{OpQueue::kUndecodableEvent});
}

// A side file that is no array (cut short, or written by another version) is kept as text in
// front of what the load sets aside, like a queue file the load cannot read.
TEST_F(OpQueueTest, ASideFileThatIsNoArrayIsKeptWhenMoreIsSetAside)
{
    // The first text is an array cut off inside an element; the second is valid JSON but an
    // object. Neither can simply be appended to.
    for (const QByteArray &side : {QByteArray(R"(["kept",{"kind":"arch)"), QByteArray(R"({"elements":["kept"]})")}) {
        SCOPED_TRACE(side.constData());
        writeFile(m_dir.filePath("ops-undecodable.json"), side);
        // The queue file has to be written anew in each round, because the load before it moved
        // the only element to the side file.
        writeFile(path(), R"([{"kind":"archiveItem","key":"archive:z","payload":{},"createdAt":1}])");
        OpQueue queue(path());
        const QJsonArray aside = QJsonDocument::fromJson(readFile(m_dir.filePath("ops-undecodable.json"))).array();
        ASSERT_EQ(aside.size(), 2);
        // The old side file comes back as one JSON string holding its exact text, placed before
        // the element set aside by this load.
        EXPECT_EQ(aside[0].toString().toUtf8(), side);
        EXPECT_EQ(aside[1].toObject().value("kind").toString(), QString("archiveItem"));
    }
}

// A batch left by a crash is merged back and its file removed; elements of it that cannot be
// read (a kind of a newer version, a file that is no array) are set aside, not lost with it.
TEST_F(OpQueueTest, UnreadableBatchElementsAreSetAside)
{
    const QByteArray newer = R"({"kind":"archiveItem","key":"archive:z","payload":{"itemId":"z"},"createdAt":5})";
    const QByteArray pin = R"({"kind":"pin","key":"pin:a","payload":{"itemId":"a","pinned":"1"},"createdAt":1})";
    struct Case {
        QByteArray batch;
        int loaded;
        QJsonValue setAside;
    };
    // In the first case the batch parses, so its pin is loaded and only the unknown element is set
    // aside, as an object. In the second the array is torn, and the whole text is set aside as a
    // string, including the complete pin at its start. That differs from a torn queue file, whose
    // complete elements are still loaded.
    const std::vector<Case> cases{
        {"[" + newer + "," + pin + "]", 1, QJsonDocument::fromJson(newer).object()},
        {"[" + pin + ",{", 0, QString::fromUtf8("[" + pin + ",{")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.batch.constData());
        // Leftovers of the previous case would spoil the counts: the side file grows with each
        // load that adds to it, and the queue file would already hold the merged pin.
        QFile::remove(m_dir.filePath("ops-undecodable.json"));
        QFile::remove(path());
        writeFile(m_dir.filePath("ops-inflight.json"), c.batch);
        OpQueue queue(path());
        EXPECT_EQ(queue.ops().size(), c.loaded);
        // The batch file goes even when none of it could be loaded; left in place, it would be
        // taken in again at the next start.
        EXPECT_FALSE(QFile::exists(queue.inFlightFilePath()));
        const QJsonArray aside = QJsonDocument::fromJson(readFile(m_dir.filePath("ops-undecodable.json"))).array();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(aside[0], c.setAside);
    }
}

TEST_F(OpQueueTest, MissingIdsAreAddedAtLoadAndWrittenAtOnce)
{
    // A deleteItem without an operationId, with old failures and a block, to see what becomes of
    // these when the id is added.
    writeFile(path(), R"([{"kind":"deleteItem","key":"delete:a","payload":{"itemId":"a","permanent":"0"},"createdAt":1,"failures":2,"blocked":"stalled"}])");
    OpQueue queue(path());
    ASSERT_EQ(queue.ops().size(), 1);
    const QString id = queue.ops()[0].payload.value("operationId");
    EXPECT_EQ(id, id.toLower());
    // 32 hex digits and 4 hyphens make 36 characters; with the braces Qt puts around a UUID by
    // default it would be 38.
    EXPECT_EQ(id.size(), 36);
    // An operation that gets its id at load starts afresh: the 2 failures and the stalled block
    // from the file are gone.
    EXPECT_FALSE(queue.ops()[0].failures);
    EXPECT_FALSE(queue.ops()[0].blocked);
    // The id must reach the disk during the load itself. If it lived only in memory, a crash
    // before the next save would give the same delete another id at the next start.
    EXPECT_TRUE(readFile(path()).contains(id.toUtf8()));
}

// A start reads the queue without writing it back when the file already holds it: the write
// is a synced rewrite on the main thread before the first window paints. A file the load had
// to change is still written at once.
TEST_F(OpQueueTest, LoadingLeavesAFileThatAlreadyHoldsTheQueueUntouched)
{
    // A pin needs no generated id, so a file like this already equals what the queue would hold.
    const QByteArray withIds = R"([{"kind":"pin","key":"pin:p","payload":{"itemId":"p","pinned":"1"},"createdAt":1}])";
    const QByteArray withoutId = R"([{"kind":"deleteItem","key":"delete:a","payload":{"itemId":"a","permanent":"0"},"createdAt":1}])";
    const QByteArray torn = R"([{"kind":"pin","key":"pin:p","payload":{"itemId":"p","pinned":"1"},"createdAt":1},{"kind":"pi)";
    const struct {
        const char *name;
        QByteArray bytes;
        bool rewritten;
    } cases[] = {
        {"an empty queue", "[]", false},
        {"operations with their ids", withIds, false},
        {"an operation without its id", withoutId, true},
        {"a torn last element", torn, true},
    };
    // A rewrite with identical bytes would pass a comparison of contents alone. With the
    // modification time set three days back, any write shows, because it moves the time to the
    // present.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_dir.filePath("ops-undecodable.json"));
        writeFile(path(), c.bytes);
        {
            QFile file(path());
            // setFileTime needs an open file, and ReadWrite keeps the contents where WriteOnly
            // would truncate them. The block closes the file before the queue reads it.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        OpQueue queue(path());
        // Both must hold: equal bytes and the old time. A difference in either one counts as
        // rewritten.
        const bool untouched = readFile(path()) == c.bytes && QFileInfo(path()).lastModified().toUTC() == old;
        EXPECT_EQ(untouched, !c.rewritten);
    }
    // No file: the load makes none, and the first change writes it.
    QFile::remove(path());
    OpQueue fresh(path());
    EXPECT_FALSE(QFile::exists(path()));
    fresh.enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
    OpQueue reloaded(path());
    ASSERT_EQ(reloaded.ops().size(), 1);
    EXPECT_EQ(reloaded.ops()[0].payload.value("itemId"), QString("a"));
}

// A batch left by a crash may hold operations without their stable id; the first load gives
// them one and writes it, so a second load reads the same queue and leaves the file as it was.
TEST_F(OpQueueTest, LoadingABatchWithoutIdsIsAFixedPoint)
{
    writeFile(path(), R"([{"kind":"pin","key":"pin:p","payload":{"itemId":"p","pinned":"1"},"createdAt":1}])");
    // Two kinds that need an id, each under its own name: operationId for the delete, clientId for
    // the item note. The delete also carries an old failure.
    writeFile(m_dir.filePath("ops-inflight.json"),
              R"([{"kind":"deleteItem","key":"delete:a","payload":{"itemId":"a","permanent":"0"},"createdAt":2,"failures":1},)"
              R"({"kind":"createItemNote","key":"createItemNote:c","payload":{"itemId":"i","contentMd":"x"},"createdAt":3}])");
    QList<OpQueue::Op> first;
    {
        OpQueue queue(path());
        first = queue.ops();
    }
    // The pin from the queue file comes first, followed by the two from the batch in their own
    // order.
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first[1].payload.value("operationId").size(), 36);
    // The failure count is dropped along with the missing id, just as for an operation read from
    // the queue file.
    EXPECT_FALSE(first[1].failures);
    EXPECT_EQ(first[2].payload.value("clientId").size(), 36);
    const QByteArray written = readFile(path());
    OpQueue reloaded(path());
    EXPECT_EQ(reloaded.ops(), first);
    // Equal bytes mean the ids were kept and not generated a second time.
    EXPECT_EQ(readFile(path()), written);
}

TEST_F(OpQueueTest, EnqueueReplacesByKeyAndDeleteRemovesTheItemsWrites)
{
    OpQueue queue(path());
    queue.enqueue(Kind::editNote, OpQueue::noteKey("A"), {{"noteId", "A"}, {"markdown", "old"}});
    // The block is set so that the replacement below can show that it does not carry over to the
    // new text.
    queue.block(OpQueue::noteKey("A"), SyncRefusal::tooLarge());
    queue.enqueue(Kind::pin, OpQueue::pinKey("A"), pinPayload("A"));
    queue.enqueue(Kind::moveFolder, OpQueue::folderKey("A"), {{"itemId", "A"}, {"folderId", "f"}});
    queue.enqueue(Kind::pin, OpQueue::pinKey("B"), pinPayload("B"));
    // Links have no key, so two equal ones both stay in the queue.
    queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
    queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
    queue.enqueue(Kind::editNote, OpQueue::noteKey("A"), {{"noteId", "A"}, {"markdown", "new"}});
    // Seven enqueues leave 6 operations: the last edit of note A removes the first one and goes to
    // the end of the queue, without the old block.
    ASSERT_EQ(queue.ops().size(), 6);
    EXPECT_EQ(queue.ops().last().payload.value("markdown"), QString("new"));
    EXPECT_FALSE(queue.ops().last().blocked);

    queue.enqueue(Kind::createNote, OpQueue::createNoteKey("A"), {{"noteId", "A"}});
    // Removes the pin, the move, the edit and the creation of A, whether they name it as itemId or
    // noteId. What remains is the pin of B, the two links and the delete itself, 4 in all.
    queue.enqueue(Kind::deleteItem, OpQueue::deleteKey("A"), {{"itemId", "A"}, {"permanent", "1"}, {"operationId", "x"}});
    QStringList kinds;
    for (const auto &op : queue.ops()) {
        kinds << OpQueue::Op::kindName(op.kind);
    }
    EXPECT_EQ(kinds, (QStringList{"pin", "saveUrl", "saveUrl", "deleteItem"}));
    EXPECT_EQ(OpQueue(path()).ops().size(), 4);
}

// The replacement and the delete find the older writes however they came into the queue.
TEST_F(OpQueueTest, ReplacementFindsWritesReadFromTheFileOrPutBackByARun)
{
    // The arrive step may swap the queue for a newly loaded one, which is why it receives the
    // unique_ptr itself by reference.
    struct Case {
        const char *name;
        std::function<void(std::unique_ptr<OpQueue> &)> arrive;
    };
    const std::vector<Case> cases{
        {"queued here", [](std::unique_ptr<OpQueue> &) {}},
        {"read from the file", [this](std::unique_ptr<OpQueue> &queue) { queue = std::make_unique<OpQueue>(path()); }},
        {"put back after a run", [](std::unique_ptr<OpQueue> &queue) {
             // A run returns all three operations for sending, but only the pin and the link leave
             // the queue. The note edit stays in it, so 1 remains until endRun puts the others
             // back.
             ASSERT_EQ(queue->beginRun(false).size(), 3);
             ASSERT_EQ(queue->ops().size(), 1) << "the pin and the link were taken out";
             queue->endRun(true, false);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        auto queue = std::make_unique<OpQueue>(path());
        queue->enqueue(Kind::pin, OpQueue::pinKey("A"), {{"itemId", "A"}, {"pinned", "1"}});
        queue->enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "m"}});
        queue->enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
        c.arrive(queue);
        ASSERT_EQ(queue->ops().size(), 3);
        // The queue starts as pin, editNote, saveUrl. The new pin takes the old one out and goes
        // to the end; the delete then removes the note edit and goes last, leaving saveUrl, pin,
        // deleteItem.
        queue->enqueue(Kind::pin, OpQueue::pinKey("A"), {{"itemId", "A"}, {"pinned", "0"}});
        queue->enqueue(Kind::deleteItem, OpQueue::deleteKey("n"), {{"itemId", "n"}, {"operationId", "x"}});
        QStringList kinds;
        for (const auto &op : queue->ops()) {
            kinds << OpQueue::Op::kindName(op.kind);
        }
        EXPECT_EQ(kinds, (QStringList{"saveUrl", "pin", "deleteItem"}));
        EXPECT_EQ(queue->ops()[1].payload.value("pinned"), QString("0"));
        EXPECT_EQ(OpQueue(path()).ops(), queue->ops());
    }
}

TEST_F(OpQueueTest, CompleteBlockParkReleaseAndQueries)
{
    OpQueue queue(path());
    int trashed = 0;
    QString trashedId;
    // The hooks are set through a free function and refer to locals of this test, so they are
    // cleared at its end; later tests must not call into them.
    setOpQueueTrashHooks({[&](const QString &id) { ++trashed; trashedId = id; }, {}});

    queue.enqueue(Kind::editOutput, OpQueue::outputKey("D"), {{"itemId", "I"}, {"outputId", "D"}, {"markdown", "v1"}});
    // A copy, taken before the second edit replaces the operation, standing for the payload a
    // request was sent with.
    const Payload sentV1 = queue.ops().last().payload;
    queue.enqueue(Kind::editOutput, OpQueue::outputKey("D"), {{"itemId", "I"}, {"outputId", "D"}, {"markdown", "v2"}});
    // Completion needs the key and the payload to match. The key is the same for v1 and v2, so
    // without the payload check the answer to v1 would remove the unsent v2.
    queue.complete(OpQueue::outputKey("D"), sentV1);
    ASSERT_EQ(queue.ops().size(), 1) << "a newer edit survives the completion of the older payload";
    queue.complete(OpQueue::outputKey("D"), queue.ops().last().payload);
    EXPECT_TRUE(queue.ops().isEmpty());
    // An emptied queue leaves an empty array on disk; the file is not removed.
    EXPECT_EQ(readFile(path()), QByteArray("[]"));

    // Parking queues an operation that is blocked as item_in_trash from the start. Afterwards the
    // queue holds the parked note A, the blocked title of A, a link carrying itemId A, and the
    // parked note B.
    queue.park(Kind::editNote, OpQueue::noteKey("A"), {{"noteId", "A"}, {"markdown", "x"}});
    queue.enqueue(Kind::editTitle, OpQueue::titleKey("A"), {{"itemId", "A"}, {"title", "t"}});
    queue.block(OpQueue::titleKey("A"), SyncRefusal::inTrash());
    queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}, {"itemId", "A"}});
    queue.block("nothing:here", SyncRefusal::stalled());
    queue.park(Kind::editNote, OpQueue::noteKey("B"), {{"noteId", "B"}});
    // One call each for parking A, blocking the title of A as in the trash, and parking B.
    // Blocking a key that is not in the queue does not count.
    EXPECT_EQ(trashed, 3);
    EXPECT_EQ(queue.ops()[1].blocked, QString("item_in_trash"));
    EXPECT_TRUE(queue.hasPendingOpForItem("A"));
    EXPECT_FALSE(queue.hasPendingOpForItem("Z"));

    EXPECT_EQ(queue.releaseParked({"Z"}), 0);
    // Returns how many blocks were lifted: the note is found by its noteId and the title by its
    // itemId. Note B, at index 3, stays blocked.
    EXPECT_EQ(queue.releaseParked({"A"}), 2);
    EXPECT_FALSE(queue.ops()[0].blocked);
    EXPECT_FALSE(queue.ops()[1].blocked);
    EXPECT_EQ(queue.ops()[3].blocked, QString("item_in_trash"));

    // Removes the note, the title and also the keyless link, because that carries itemId A. Only
    // note B is left.
    queue.dropOps("A");
    ASSERT_EQ(queue.ops().size(), 1);
    setOpQueueTrashHooks({});
}

TEST_F(OpQueueTest, RetryScheduleBacksOffAndSuspensionCancels)
{
    auto queue = liveQueue();
    int runs = 0;
    // Stands in for the real run and only counts its calls. Nothing is sent or removed, so the
    // queue still has something to retry in the steps below.
    queue->setHooks({[&runs](bool) -> QCoro::Task<void> {
                         ++runs;
                         co_return;
                     },
                     {},
                     {}});
    queue->enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
    // Scheduling the 5 second retry already moves the step from 0 to 1. The second enqueue finds a
    // retry pending and changes neither the step nor the time.
    EXPECT_EQ(queue->retryStep(), 1);
    queue->enqueue(Kind::pin, OpQueue::pinKey("b"), pinPayload("b"));
    EXPECT_EQ(queue->retryStep(), 1) << "one pending retry at a time";
    // The second enqueue came at the same clock time, so the limit is 5000 ms: nothing at 4999,
    // the run at the next millisecond.
    clock.advance(4999);
    EXPECT_EQ(runs, 0);
    clock.advance(1);
    EXPECT_EQ(runs, 1);

    // Delays by step: 5, 20, 60, then 300 s for ever.
    const std::vector<std::pair<int, qint64>> table{{1, 20000}, {2, 60000}, {3, 300000}, {7, 300000}};
    for (const auto &[step, delay] : table) {
        queue->setRetryStep(step);
        queue->scheduleRetry();
        const int before = runs;
        // Stopping one millisecond short and then adding it pins the delay exactly; a retry that
        // came too early or too late would fail one of the two checks.
        clock.advance(delay - 1);
        EXPECT_EQ(runs, before) << "step " << step;
        clock.advance(1);
        EXPECT_EQ(runs, before + 1) << "step " << step;
    }

    queue->scheduleRetry();
    EXPECT_TRUE(queue->retryPending());
    const auto epoch = queue->sessionEpoch();
    queue->suspend();
    EXPECT_FALSE(queue->retryPending());
    // Suspending starts a new session epoch, so work begun earlier can tell that its session is
    // over.
    EXPECT_EQ(queue->sessionEpoch(), epoch + 1);
    clock.advance(600000);
    queue->enqueue(Kind::pin, OpQueue::pinKey("c"), pinPayload("c"));
    EXPECT_FALSE(queue->retryPending()) << "a suspended queue schedules nothing";
    queue->resume();
    // Resuming alone schedules nothing, even with operations waiting.
    EXPECT_FALSE(queue->retryPending());

    // Only blocked operations: nothing to schedule.
    OpQueue blockedOnly(m_dir.filePath("blocked.json"));
    blockedOnly.setAutoRetry(true);
    blockedOnly.park(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}});
    blockedOnly.scheduleRetry();
    EXPECT_FALSE(blockedOnly.retryPending());
}

TEST_F(OpQueueTest, RecordFailureCountsStallsAndBlocks)
{
    OpQueue queue(path());
    queue.enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "m"}});
    // A copy from before any failure. It still matches while the queued operation collects
    // failures, so a run can report against the operation as it was sent.
    const OpQueue::Op sent = queue.ops()[0];
    const auto server = errorOf([] { throw APIError::http(500); });
    const auto offline = errorOf([] { throw TransportError(TransportError::Code::timedOut); });
    const auto unauthorized = errorOf([] { throw APIError::unauthorized(); });

    // The result tells whether the operation will be tried again. A timeout and a missing
    // authorization both say yes and leave the failure count unset, since neither says anything
    // about the write itself.
    EXPECT_TRUE(queue.recordFailure(sent, offline, "sync.note_retry.failed"));
    EXPECT_TRUE(queue.recordFailure(sent, unauthorized, "sync.note_retry.failed"));
    EXPECT_FALSE(queue.ops()[0].failures);
    // Five server errors are counted with the operation still sendable; the sixth blocks it as
    // stalled and the result turns false.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(queue.recordFailure(sent, server, "sync.note_retry.failed"));
    }
    EXPECT_EQ(queue.ops()[0].failures, 5);
    EXPECT_FALSE(queue.ops()[0].blocked);
    EXPECT_FALSE(queue.recordFailure(sent, server, "sync.note_retry.failed"));
    EXPECT_EQ(queue.ops()[0].blocked, QString("stalled"));
    EXPECT_FALSE(queue.recordFailure(sent, server, "sync.note_retry.failed"));
    // The name was passed with every failure so far, including the two that were not counted and
    // the ones after the limit.
    EXPECT_EQ(sink->names(), QStringList{"sync.note_retry.failed"}) << "one event, not one per failure";

    OpQueue::Op gone = sent;
    // The key is the same but the payload is not, as when the user has edited the note since. The
    // failure of the old text must not count against the new one, so the result is false.
    gone.payload["markdown"] = "other";
    EXPECT_FALSE(queue.recordFailure(gone, server, "x"));

    queue.enqueue(Kind::editTitle, OpQueue::titleKey("t"), {{"itemId", "t"}, {"title", "T"}});
    // A refusal that repeating cannot change blocks at once, without the count towards stalled:
    // 413 becomes too_large.
    const auto refused = errorOf([] { throw APIError::http(413); });
    EXPECT_FALSE(queue.recordFailure(queue.ops().last(), refused, "sync.title_retry.failed"));
    EXPECT_EQ(queue.ops().last().blocked, QString("too_large"));
}

TEST_F(OpQueueTest, SendabilityAndQuotaUnblocking)
{
    struct Row {
        std::optional<QString> blocked;
        bool normal;
        bool forced;
    };
    // Three groups: an unblocked operation can be sent in both modes, a stalled or rejected one
    // only when forced, and one waiting for the trash, storage or minutes in neither. Forcing
    // cannot remove those last causes.
    const std::vector<Row> table{
        {std::nullopt, true, true},          {QString("stalled"), false, true},
        {QString("rejected_400"), false, true}, {QString("item_in_trash"), false, false},
        {QString("storage_full"), false, false}, {QString("transcription_minutes_exhausted"), false, false},
    };
    for (const auto &row : table) {
        OpQueue::Op op;
        op.blocked = row.blocked;
        EXPECT_EQ(OpQueue::isSendable(op, false), row.normal) << row.blocked.value_or("none").toStdString();
        EXPECT_EQ(OpQueue::isSendable(op, true), row.forced) << row.blocked.value_or("none").toStdString();
    }

    OpQueue queue(path());
    queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
    queue.enqueue(Kind::uploadFile, OpQueue::uploadKey("s.m4a"), {{"parked", "s.m4a"}});
    const auto minutes = errorOf([] { throw APIError::minutesExhausted({}); });
    const auto storage = errorOf([] { CapError cap; cap.status = 402; cap.error = "storage_full"; throw APIError::cap(cap); });
    const QList<OpQueue::Op> batch = queue.beginRun(false);
    ASSERT_EQ(batch.size(), 2);
    EXPECT_TRUE(queue.ops().isEmpty()) << "links and uploads leave the queue while sent";
    // The operations are out of the queue at this point, so the reason is kept with the batch and
    // shows up on them once endRun has put them back.
    EXPECT_TRUE(queue.classifyOpFailure(batch[0], minutes));
    EXPECT_TRUE(queue.classifyOpFailure(batch[1], storage));
    queue.endRun(false, false);
    ASSERT_EQ(queue.ops().size(), 2);
    EXPECT_EQ(queue.ops()[0].blocked, QString("transcription_minutes_exhausted"));
    EXPECT_EQ(queue.ops()[1].blocked, QString("storage_full"));

    TranscriptionMinutes none;
    // No minutes are left and the reset lies far ahead, so the link stays blocked, while the
    // upload blocked on storage is freed by the same call.
    none.remaining = 0;
    none.resetAt = "2099-01-01T00:00:00Z";
    queue.unblockIfAllowed(none, false);
    EXPECT_EQ(queue.ops()[0].blocked, QString("transcription_minutes_exhausted"));
    EXPECT_FALSE(queue.ops()[1].blocked) << "storage is always worth another try";
    // The reset time has passed, which lifts the block although remaining is still 0. The half
    // second checks that a time with a fraction is understood.
    none.resetAt = "2020-01-01T00:00:00.5Z";
    queue.unblockIfAllowed(none, false);
    EXPECT_FALSE(queue.ops()[0].blocked);
}

// A write refused by the shared AI allowance waits until a usage answer shows the allowance
// free again, not until the next sign-in.
TEST_F(OpQueueTest, UsageLimitedWritesAreLiftedWhenTheUsageAnswerAllows)
{
    // Both times are taken from the manual clock, so past and future hold whatever the real date
    // is.
    const QString past = clock.now().addDays(-1).toUTC().toString(Qt::ISODate);
    const QString future = clock.now().addDays(6).toUTC().toString(Qt::ISODate);
    const auto aiMeter = [](double used, double cap, std::optional<QString> resetAt, bool locked = false,
                            QString key = "ai_transforms") {
        MeUsage::Meter meter;
        meter.key = std::move(key);
        meter.label = "AI transformations";
        meter.used = used;
        meter.cap = cap;
        meter.resetAt = std::move(resetAt);
        meter.locked = locked;
        return meter;
    };
    // Used up, but not an AI meter, so it must not keep an AI write waiting.
    MeUsage::Meter otherMeterUsedUp;
    otherMeterUsedUp.key = "saves";
    otherMeterUsedUp.used = 50;
    otherMeterUsedUp.cap = 50;
    struct Case {
        const char *name;
        QList<MeUsage::Meter> meters;
        bool lifted;
    };
    // A block is lifted when no AI meter in the answer stands in the way. 40 of 40 with a reset
    // six days ahead keeps it, while the same use with a reset yesterday lifts it. A locked meter
    // keeps it even at 0 of 40, and with two meters, 9 of 9 in one outweighs 1 of 40 in the other.
    const std::vector<Case> cases{
        {"no AI meter in the answer", {otherMeterUsedUp}, true},
        {"allowance left", {aiMeter(12, 40, future)}, true},
        {"used up until a later reset", {aiMeter(40, 40, future)}, false},
        {"used up without a reset time", {aiMeter(41, 40, std::nullopt)}, false},
        {"used up but the reset time has passed", {aiMeter(40, 40, past)}, true},
        {"locked", {aiMeter(0, 40, future, true)}, false},
        {"one of two AI meters used up", {aiMeter(1, 40, future), aiMeter(9, 9, future, false, "ai_chat")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        auto queue = liveQueue();
        queue->enqueue(Kind::createItemNote, "createItemNote:c", {{"itemId", "i"}, {"clientId", "c"}});
        queue->block("createItemNote:c", SyncRefusal::usageLimited());
        ASSERT_EQ(queue->ops().first().blocked, QString("usage_limited"));
        MeUsage usage;
        usage.usage.meters = c.meters;
        // The retry the enqueue scheduled is dropped, so only the lifting schedules one.
        queue->suspend();
        queue->resume();
        queue->unblockIfAllowed(usage);
        EXPECT_EQ(!queue->ops().first().blocked, c.lifted);
        // Checked for both outcomes: a lifted block has to be saved, and one that stays must still
        // be in the file.
        EXPECT_EQ(OpQueue(path()).ops(), queue->ops()) << "the file holds the change";
        EXPECT_EQ(queue->retryPending(), c.lifted) << "a lifted write is retried";
    }
}

// Mends: a run that stops, fails or crashes never loses what it took out.
TEST_F(OpQueueTest, TakenOutOperationsComeBackWhenTheRunStops)
{
    OpQueue queue(path());
    queue.enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
    queue.enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "m"}});
    queue.enqueue(Kind::moveFolder, OpQueue::folderKey("b"), {{"itemId", "b"}, {"folderId", "f"}});
    queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
    const QList<OpQueue::Op> before = queue.ops();
    const QList<OpQueue::Op> batch = queue.beginRun(false);
    ASSERT_EQ(batch.size(), 4);
    EXPECT_EQ(queue.ops().size(), 1);
    // Four operations go out with the run, but only three are written here. The note edit never
    // leaves ops.json, so a crash cannot lose it and it needs no second copy.
    EXPECT_EQ(QJsonDocument::fromJson(readFile(queue.inFlightFilePath())).array().size(), 3);

    // Settling takes the pin off the list of operations to bring back; without it endRun would
    // queue the pin again.
    queue.settleTakenOut(batch[0]); // the pin went out
    // The session is suspended in the middle of the run. What was not settled must still come
    // back.
    queue.suspend();
    queue.endRun(true, false);
    // The original order is restored around the note that stayed in the queue: note, move, link,
    // without the pin.
    ASSERT_EQ(queue.ops().size(), 3);
    EXPECT_EQ(queue.ops()[0], before[1]);
    EXPECT_EQ(queue.ops()[1], before[2]);
    EXPECT_EQ(queue.ops()[2], before[3]);
    EXPECT_FALSE(QFile::exists(queue.inFlightFilePath()));
    EXPECT_FALSE(queue.replaying());
}

TEST_F(OpQueueTest, ABatchLeftByACrashIsMergedBackOnLoad)
{
    QList<OpQueue::Op> before;
    {
        OpQueue queue(path());
        queue.enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
        queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
        queue.enqueue(Kind::pin, OpQueue::pinKey("c"), pinPayload("c"));
        before = queue.ops();
        // Pins and links are all taken out, so from here on the batch file is the only record of
        // these three.
        queue.beginRun(false);
        // The user pins c again while the run is under way; that newer write wins.
        queue.enqueue(Kind::pin, OpQueue::pinKey("c"), pinPayload("c", false));
        // The process dies here: no endRun.
        QFile::copy(queue.inFlightFilePath(), m_dir.filePath("kept-inflight.json"));
    }
    // The destructor does not settle the batch: put the in-flight file back as a kill leaves it.
    QFile::remove(m_dir.filePath("ops-inflight.json"));
    // QFile::copy does not overwrite an existing file, hence the removal just before it.
    ASSERT_TRUE(QFile::copy(m_dir.filePath("kept-inflight.json"), m_dir.filePath("ops-inflight.json")));
    OpQueue reloaded(path());
    // The first pin and the link return from the batch. Its pin of c is dropped, because the queue
    // file already holds a newer operation with that key.
    ASSERT_EQ(reloaded.ops().size(), 3);
    EXPECT_EQ(reloaded.ops()[0], before[0]);
    EXPECT_EQ(reloaded.ops()[1], before[1]);
    EXPECT_EQ(reloaded.ops()[2].payload.value("pinned"), QString("0"));
    EXPECT_FALSE(QFile::exists(reloaded.inFlightFilePath()));
}

TEST_F(OpQueueTest, FailedTakenOutOperationsAreRequeuedOrBlocked)
{
    OpQueue queue(path());
    queue.enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
    queue.enqueue(Kind::moveFolder, OpQueue::folderKey("b"), {{"itemId", "b"}, {"folderId", "f"}});
    queue.enqueue(Kind::saveUrl, std::nullopt, {{"url", "u"}});
    queue.enqueue(Kind::pin, OpQueue::pinKey("d"), pinPayload("d"));
    const auto batch = queue.beginRun(false);
    ASSERT_EQ(batch.size(), 4);
    // A newer pin of a while the first was in flight.
    queue.enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a", false));

    const auto server = errorOf([] { throw APIError::http(503); });
    const auto rateLimited = errorOf([] { throw APIError::rateLimited(30); });
    const auto refused = errorOf([] { throw APIError::http(422); });
    const auto offline = errorOf([] { throw TransportError(TransportError::Code::networkConnectionLost); });
    // The result says that a server error is worth a retry, yet the old pin itself is not put
    // back: the newer one with the same key has taken its place.
    EXPECT_TRUE(queue.requeueFailed(batch[0], server, {}));
    EXPECT_TRUE(queue.requeueFailed(batch[1], rateLimited, {}));
    // A 422 is final, so the link is kept but blocked as rejected_422, and the result is false.
    EXPECT_FALSE(queue.requeueFailed(batch[2], refused, "sync.link.failed"));
    EXPECT_TRUE(queue.requeueFailed(batch[3], offline, {}));
    queue.endRun(false, true);

    QStringList seen;
    for (const auto &op : queue.ops()) {
        // Each entry reads key or url, pinned, failures, blocked. A failure count that is absent
        // prints as 0, the same as a count of zero.
        seen << op.key.value_or(op.payload.value("url")) + "|" + op.payload.value("pinned") + "|"
                + QString::number(op.failures.value_or(0)) + "|" + op.blocked.value_or("");
    }
    // The move counts its rate limit as 1 failure, while the pin of d lost its connection and
    // counts none. Both go ahead of the newer pin of a, which carries "0" and no failure from its
    // predecessor. The refused link comes last.
    EXPECT_EQ(seen, (QStringList{"folder:b||1|", "pin:d|1|0|", "pin:a|0|0|", "u||0|rejected_422"}));
}

TEST_F(OpQueueTest, ResetEmptiesEverythingAndEndsTheSession)
{
    auto queue = liveQueue();
    const auto item = queue->enqueueUpload("bytes", "talk.m4a", "audio/mp4", true);
    ASSERT_TRUE(item);
    queue->enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
    // Reset is called with a batch still out, the case where old operations could slip into the
    // next session.
    queue->beginRun(false);
    const auto epoch = queue->sessionEpoch();
    queue->reset();
    EXPECT_GT(queue->sessionEpoch(), epoch);
    EXPECT_FALSE(queue->retryPending());
    // The run that began before the reset ends only now. It must not put its batch back into the
    // emptied queue.
    queue->endRun(true, false);
    EXPECT_TRUE(queue->ops().isEmpty()) << "the previous account's batch does not come back";
    EXPECT_EQ(readFile(path()), QByteArray("[]"));
    EXPECT_TRUE(QDir(OpQueue::pendingUploadsFolder()).isEmpty());
}

TEST_F(OpQueueTest, PendingUploadsAreStagedAndQueued)
{
    OpQueue queue(path());
    struct Row {
        QString fileName;
        QString mime;
        QString extension;
        std::optional<QString> mediaKind;
    };
    // The extension comes from the file name, so "clip" gets bin despite its video type. The media
    // kind comes from the MIME type, and a PDF has none.
    const std::vector<Row> table{
        {"talk.m4a", "audio/mp4", "m4a", QString("audio")},
        {"clip", "video/mp4", "bin", QString("video")},
        {"notes.pdf", "application/pdf", "pdf", std::nullopt},
    };
    for (const auto &row : table) {
        const auto item = queue.enqueueUpload("data", row.fileName, row.mime, false);
        ASSERT_TRUE(item);
        // Taken anew in each round, because a reference into the list need not survive the next
        // enqueue.
        const auto &op = queue.ops().last();
        const QString staged = op.payload.value("parked");
        EXPECT_TRUE(staged.endsWith("." + row.extension)) << staged.toStdString();
        EXPECT_EQ(staged, staged.toLower());
        // The staged name ties everything together: it is the payload's parked value and also the
        // end of both the key and the item's local URL. The item's id is the payload's localId.
        EXPECT_EQ(op.key, "upload:" + staged);
        EXPECT_EQ(item->url, "urn:local:pending:" + staged);
        EXPECT_EQ(item->userItemId, op.payload.value("localId"));
        EXPECT_EQ(item->mediaKind, row.mediaKind);
        EXPECT_EQ(OpQueue::readStagedUpload(staged), QByteArray("data"));
    }
    // A name that leads out of the uploads folder gives no data, so a damaged payload cannot read
    // some other file.
    EXPECT_FALSE(OpQueue::readStagedUpload("../ops.json"));
}

TEST_F(OpQueueTest, PendingUploadsCanBeCopiedFromAFile)
{
    OpQueue queue(path());
    QTemporaryDir sources;
    // Larger than one piece of the copy, with a tail that a short copy would lose.
    QByteArray bytes(3 * 1024 * 1024 + 17, 'x');
    bytes.replace(bytes.size() - 4, 4, "tail");
    const QString source = sources.filePath("lecture.mov");
    {
        // The block closes the source, which flushes its last bytes before the copy begins.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto item = queue.enqueueUploadFile(source, "lecture.mov", "video/quicktime", true);
    ASSERT_TRUE(item);
    ASSERT_EQ(queue.ops().size(), 1);
    const auto &op = queue.ops().last();
    const QString staged = op.payload.value("parked");
    EXPECT_TRUE(staged.endsWith(".mov"));
    EXPECT_EQ(op.key, "upload:" + staged);
    // The last argument of the call above, true, ends up in the payload as "1".
    EXPECT_EQ(op.payload.value("adapt"), "1");
    EXPECT_EQ(item->url, "urn:local:pending:" + staged);
    EXPECT_EQ(item->mediaKind, QString("video"));
    EXPECT_EQ(OpQueue::readStagedUpload(staged), bytes);
    EXPECT_TRUE(QFile::exists(source)) << "a copy: the file itself stays";
    EXPECT_EQ(OpQueue::stagedUploadPath(staged), QDir(OpQueue::pendingUploadsFolder()).filePath(staged));

    // What cannot be read is neither staged nor queued.
    const qsizetype stagedBefore = QDir(OpQueue::pendingUploadsFolder()).entryList(QDir::Files).size();
    EXPECT_FALSE(queue.enqueueUploadFile(sources.filePath("missing.pdf"), "missing.pdf", "application/pdf", false));
    // A folder exists but cannot be read as a file, so it is turned down like the missing one.
    EXPECT_FALSE(queue.enqueueUploadFile(sources.path(), "folder", "application/octet-stream", false));
    EXPECT_EQ(queue.ops().size(), 1);
    EXPECT_EQ(QDir(OpQueue::pendingUploadsFolder()).entryList(QDir::Files).size(), stagedBefore);
    EXPECT_FALSE(OpQueue::stagedUploadPath("../ops.json"));
    // A well-formed name is not enough; a path is given only for a staged file that exists.
    EXPECT_FALSE(OpQueue::stagedUploadPath("missing.bin"));
}

TEST_F(OpQueueTest, RequiredIdsAreCheckedBeforeSending)
{
    struct Row {
        Kind kind;
        Payload payload;
        bool ok;
    };
    // An id that is empty, blank or absent counts as missing. A move needs the folder as well as
    // the item, and an output edit needs its outputId. A link needs none, and a delete passes this
    // check without its operationId.
    const std::vector<Row> table{
        {Kind::deleteItem, {{"itemId", ""}, {"permanent", "1"}}, false},
        {Kind::deleteItem, {{"itemId", "a"}}, true},
        {Kind::pin, {}, false},
        {Kind::moveFolder, {{"itemId", "a"}}, false},
        {Kind::editOutput, {{"itemId", "a"}, {"outputId", " "}}, false},
        {Kind::editNote, {{"noteId", "n"}}, true},
        {Kind::saveUrl, {}, true},
    };
    for (const auto &row : table) {
        OpQueue::Op op;
        op.kind = row.kind;
        op.payload = row.payload;
        EXPECT_EQ(op.hasRequiredIds(), row.ok) << OpQueue::Op::kindName(row.kind).toStdString();
    }
}

TEST_F(OpQueueTest, NoteCreationQueries)
{
    OpQueue queue(path());
    // Three new notes: h has a folder and real text, e has only white space, and s has no edit
    // queued at all.
    queue.enqueue(Kind::createNote, OpQueue::createNoteKey("h"), {{"noteId", "h"}, {"folderId", "f"}});
    queue.enqueue(Kind::editNote, OpQueue::noteKey("h"), {{"noteId", "h"}, {"markdown", "# Heading"}});
    queue.enqueue(Kind::createNote, OpQueue::createNoteKey("e"), {{"noteId", "e"}});
    queue.enqueue(Kind::editNote, OpQueue::noteKey("e"), {{"noteId", "e"}, {"markdown", " \n\n "}});
    queue.enqueue(Kind::createNote, OpQueue::createNoteKey("s"), {{"noteId", "s"}});
    const auto creations = queue.pendingNoteCreations();
    ASSERT_EQ(creations.size(), 3);
    EXPECT_EQ(creations[0].second, QString("f"));
    EXPECT_FALSE(creations[1].second);
    EXPECT_TRUE(queue.hasPendingCreateNote("e"));
    // h drops out because of its heading and s because the callback returns true for it. That
    // leaves e, whose spaces and line breaks count as empty.
    EXPECT_EQ(queue.emptyBornNoteIds([](const QString &id) { return id == "s"; }), QStringList{"e"});

    // Swaps the queued creation for a permanent delete and remembers the id among the discarded
    // notes.
    queue.enqueueDiscardedNoteDelete("e");
    EXPECT_FALSE(queue.hasPendingCreateNote("e"));
    EXPECT_TRUE(queue.discardedNotes().contains("e"));
    EXPECT_EQ(queue.ops().last().payload.value("permanent"), QString("1"));
}

TEST_F(OpQueueTest, CreateNoteAtOnceRespectsSuspensionAndEpoch)
{
    auto queue = liveQueue();
    int requests = 0;
    queue->setHooks({{},
                     [&requests](QString, std::optional<QString>) -> QCoro::Task<void> {
                         ++requests;
                         co_return;
                     },
                     {}});
    queue->suspend();
    // While suspended nothing is sent and the result is false, but the creation stays queued for a
    // later run.
    EXPECT_FALSE(test::runTask(queue->enqueueCreateNote("n1")));
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(queue->hasPendingCreateNote("n1"));

    queue->resume();
    EXPECT_TRUE(test::runTask(queue->enqueueCreateNote("n2", QString("f"))));
    // Only n2 was requested; resuming does not send n1 by itself. Success then takes the creation
    // of n2 out of the queue.
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(queue->hasPendingCreateNote("n2"));
}

// Saves reuse the encoding of unchanged operations and append new ones in place; whichever way
// a save went, the file holds exactly the compact array of the queue.
TEST_F(OpQueueTest, EverySaveLeavesExactlyTheCompactArrayOfTheQueue)
{
    auto queue = liveQueue();
    // Encodes the whole queue afresh on each call, without the queue's stored encodings, so a
    // stale or misplaced piece in the file shows as a difference.
    const auto compact = [&queue] {
        QJsonArray array;
        for (const auto &op : queue->ops()) {
            array.append(encodeOp(op));
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact);
    };
    // Quotes, braces and a bracket inside the text, so that code which finds its place in the file
    // by such characters would be caught out.
    const Payload noteV1{{"noteId", "n"}, {"markdown", "first, {\"quoted\"} ]"}, {"finalize", "0"}};
    struct Step {
        const char *name;
        std::function<void()> change;
    };
    // The steps share one queue and build on each other, so their order matters: the block needs
    // the note, and the last append needs the file that the reset emptied.
    const std::vector<Step> steps{
        {"first", [&] { queue->enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a")); }},
        {"append", [&] { queue->enqueue(Kind::saveUrl, std::nullopt, {{"url", "https://x.test/ü"}, {"adapt", "1"}}); }},
        {"append a note", [&] { queue->enqueue(Kind::editNote, OpQueue::noteKey("n"), noteV1); }},
        {"replace by key", [&] { queue->enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "v2"}}); }},
        {"block", [&] { queue->block(OpQueue::noteKey("n"), SyncRefusal::stalled()); }},
        {"append after a block", [&] { queue->enqueue(Kind::pin, OpQueue::pinKey("b"), pinPayload("b")); }},
        {"complete in the middle", [&] { queue->complete(OpQueue::pinKey("a"), pinPayload("a")); }},
        {"a run takes some out and puts them back", [&] {
             queue->beginRun(false);
             // The link and the pin are out at this moment, and the file must already show the
             // queue without them.
             EXPECT_EQ(readFile(path()), compact()) << "while the run is under way";
             queue->endRun(true, false);
         }},
        {"file replaced elsewhere", [&] {
             // Something else has changed the file since the last save. Adding only the new pin in
             // place would lose the older operations, so the whole queue has to be written again.
             writeFile(path(), "[]");
             queue->enqueue(Kind::pin, OpQueue::pinKey("c"), pinPayload("c"));
         }},
        {"emptied", [&] { queue->reset(); }},
        {"append to the empty file", [&] { queue->enqueue(Kind::pin, OpQueue::pinKey("d"), pinPayload("d")); }},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(readFile(path()), compact()) << step.name;
        OpQueue reloaded(path());
        EXPECT_EQ(reloaded.ops(), queue->ops()) << step.name;
    }
}

// An append writes over the closing bracket; a crash part-way leaves the array without its end.
TEST_F(OpQueueTest, AnAppendCutShortByACrashLoadsTheOperationsBeforeIt)
{
    {
        auto queue = liveQueue();
        queue->enqueue(Kind::pin, OpQueue::pinKey("a"), pinPayload("a"));
        queue->enqueue(Kind::editNote, OpQueue::noteKey("n"), {{"noteId", "n"}, {"markdown", "x"}});
    }
    QByteArray saved = readFile(path());
    ASSERT_TRUE(saved.endsWith(']'));
    // Without its closing bracket the file looks as it does when an append has begun; each tail
    // below is what might have reached the disk after that.
    saved.chop(1);
    struct Case {
        const char *name;
        QByteArray tail;
        int loaded;
        bool setAside;
    };
    // The half element has a brace and a bracket inside its text, so the end of the last whole
    // element cannot be found by looking for those characters alone. Its remains are set aside. An
    // element that is complete and lacks only the bracket loads as the third operation, while a
    // comma, zero bytes or nothing leave no data to keep.
    const std::vector<Case> cases{
        {"half an element", R"(,{"createdAt":12.5,"key":"note:c","kind":"editNote","payload":{"markdown":"text }, and ],{\"k)", 2, true},
        {"a whole element without the bracket", R"(,{"createdAt":12.5,"key":"pin:c","kind":"pin","payload":{"itemId":"c","pinned":"1"}})", 3, false},
        {"only the comma", ",", 2, false},
        {"zeroes from a lost write", QByteArray(16, '\0'), 2, false},
        {"nothing", "", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first case makes this file; left in place, it would make the later checks for
        // its absence fail.
        QFile::remove(m_dir.filePath("ops-undecodable.json"));
        writeFile(path(), saved + c.tail);
        OpQueue queue(path());
        ASSERT_EQ(queue.ops().size(), c.loaded);
        EXPECT_EQ(queue.ops()[0].key, QString("pin:a"));
        EXPECT_EQ(queue.ops()[1].payload.value("markdown"), QString("x"));
        EXPECT_EQ(QFile::exists(m_dir.filePath("ops-undecodable.json")), c.setAside);
        // The load must leave a proper closed array, since later appends write over its closing
        // bracket.
        EXPECT_EQ(QJsonDocument::fromJson(readFile(path())).array().size(), c.loaded) << "rewritten whole at load";
    }
}
