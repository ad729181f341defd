/*
 * Checks that writes under one key run one after another in the order their places were taken,
 * while other keys run independently. Each fake write logs its start, waits at a gate and logs its
 * end, so a test chooses when it finishes and reads the order from the log. Everything runs on one
 * thread: releasing a gate resumes the write inside the call, and the log can be checked right
 * after it.
 */
#include "endpoints/NoteWriteOrder.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <stdexcept>

using namespace quillary;
using quillary::test::runTask;

namespace {

// A write that waits until the test lets it finish, with or without an error.
struct Gate {
    // Null until a write is parked at the gate, and again once it was released.
    std::coroutine_handle<> waiting;
    bool open = false;
    bool fail = false;

    // Called before a write has arrived, this sets just the flags, and the write later passes the
    // open gate without stopping.
    void release(bool withError = false)
    {
        open = true;
        fail = withError;
        if (waiting) {
            // The handle is cleared before the resume, so a second release can't resume the same
            // coroutine again.
            std::exchange(waiting, {}).resume();
        }
    }
};

struct GateOpened {
    Gate *gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> handle) const { gate->waiting = handle; }
    void await_resume() const noexcept {}
};

class NoteWriteOrderTest : public ::testing::Test {
protected:
    // Takes pointers and a name by value, which the coroutine frame keeps, so it depends on no
    // closure staying alive. A failing write still logs its end before it throws.
    static QCoro::Task<QByteArray> gatedWrite(QStringList *log, Gate *gate, QString name)
    {
        log->append(QStringLiteral("start ") + name);
        GateOpened opened{gate};
        co_await opened;
        log->append(QStringLiteral("end ") + name);
        if (gate->fail) {
            throw std::runtime_error("write failed");
        }
        QByteArray bytes = name.toUtf8();
        co_return bytes;
    }

    QCoro::Task<QByteArray> write(const QString &key, const QString &name)
    {
        // A std::map never moves its elements, so this pointer stays valid while gates for other
        // names are added.
        Gate *gate = &gates[name];
        QStringList *logPtr = &log;
        return order.run(key, [logPtr, gate, name] { return gatedWrite(logPtr, gate, name); });
    }

    NoteWriteOrder order;
    std::map<QString, Gate> gates;
    QStringList log;
};

} // namespace

TEST_F(NoteWriteOrderTest, OneKeyRunsStrictlyInOrderAndAFailureDoesNotHoldUpTheNext)
{
    auto a = write("output:1", "A");
    auto b = write("output:1", "B");
    auto c = write("output:1", "C");
    // The first write starts as soon as it is handed in, without anyone awaiting its task; B and C
    // are held back by the key.
    EXPECT_EQ(log, QStringList{"start A"});

    // A's failure still passes the turn on: B starts before release returns.
    gates["A"].release(/*withError=*/true);
    EXPECT_EQ(log, (QStringList{"start A", "end A", "start B"}));
    gates["B"].release();
    gates["C"].release();
    EXPECT_EQ(log, (QStringList{"start A", "end A", "start B", "end B", "start C", "end C"}));

    // The error reaches A's own caller and none of the later ones.
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(b)), QByteArray("B"));
    EXPECT_EQ(runTask(std::move(c)), QByteArray("C"));
    // Once the last write of a key is done its entry is gone, so finished keys don't pile up.
    EXPECT_FALSE(order.hasTail("output:1"));
    EXPECT_EQ(order.tailCount(), 0);
}

TEST_F(NoteWriteOrderTest, DifferentKeysRunSideBySide)
{
    auto a = write("output:1", "A");
    auto b = write("note-2", "B");
    EXPECT_EQ(log, (QStringList{"start A", "start B"}));
    // B may finish before A, because the two share no key.
    gates["B"].release();
    gates["A"].release();
    EXPECT_EQ(runTask(std::move(a)), QByteArray("A"));
    EXPECT_EQ(runTask(std::move(b)), QByteArray("B"));
    EXPECT_EQ(order.tailCount(), 0);
}

TEST_F(NoteWriteOrderTest, ACallerThatStopsWaitingDoesNotCancelItsWrite)
{
    auto a = write("title:9", "A");
    {
        // The task is destroyed at the end of this scope while B still waits behind A. B must
        // nevertheless run in its place, between A and C.
        auto abandoned = write("title:9", "B");
    }
    auto c = write("title:9", "C");
    gates["A"].release();
    EXPECT_EQ(log, (QStringList{"start A", "end A", "start B"}));
    // The key stays occupied as long as B and C are outstanding.
    EXPECT_TRUE(order.hasTail("title:9"));
    gates["B"].release();
    gates["C"].release();
    EXPECT_EQ(log, (QStringList{"start A", "end A", "start B", "end B", "start C", "end C"}));
    EXPECT_EQ(runTask(std::move(c)), QByteArray("C"));
    EXPECT_EQ(runTask(std::move(a)), QByteArray("A"));
    EXPECT_EQ(order.tailCount(), 0);
}

TEST_F(NoteWriteOrderTest, APlaceTakenFirstRunsFirstWhateverOrderTheWritesAreHandedIn)
{
    // The order is settled here, when the places are reserved, and not by the later calls to run.
    NoteWriteOrder::Place first = order.reserve("note-3");
    NoteWriteOrder::Place dropped = order.reserve("note-3");
    NoteWriteOrder::Place third = order.reserve("note-3");

    // The third caller finished its local steps first; it still waits for the first.
    Gate *thirdGate = &gates["C"];
    Gate *firstGate = &gates["A"];
    QStringList *logPtr = &log;
    // The write isn't even started while earlier places are open, so the log stays empty.
    auto c = order.run(std::move(third), [logPtr, thirdGate] { return gatedWrite(logPtr, thirdGate, "C"); });
    EXPECT_TRUE(log.isEmpty());
    auto a = order.run(std::move(first), [logPtr, firstGate] { return gatedWrite(logPtr, firstGate, "A"); });
    EXPECT_EQ(log, QStringList{"start A"});

    // A caller that gave up before sending does not hold up the rest.
    { NoteWriteOrder::Place gone = std::move(dropped); }
    // Destroying the dropped place gave up its turn, so the end of A leads straight to C.
    gates["A"].release();
    EXPECT_EQ(log, (QStringList{"start A", "end A", "start C"}));
    gates["C"].release();
    EXPECT_EQ(runTask(std::move(a)), QByteArray("A"));
    EXPECT_EQ(runTask(std::move(c)), QByteArray("C"));
    EXPECT_EQ(order.tailCount(), 0);
}
