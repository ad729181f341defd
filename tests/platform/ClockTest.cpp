/*
 * Tests two clocks with the same sleep and time calls: the manual one moves only through
 * advance(), so waits of minutes pass at once, while the system one gets a short real wait. A
 * coroutine helper logs how each sleep ended, so a sleep that ran out can be told from a cancelled
 * one.
 */
#include "platform/Clock.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillary;

namespace {

QString report(qint64 ms, bool elapsed)
{
    return QString::number(ms) + (elapsed ? QStringLiteral(":elapsed") : QStringLiteral(":cancelled"));
}

QCoro::Task<QString> sleepThenReport(Clock &clock, qint64 ms, CancelToken token, QStringList *log)
{
    const bool elapsed = co_await clock.sleep(ms, token);
    log->append(report(ms, elapsed));
    co_return QString(log->last()); // a copy: QCoro 0.8 moves from an lvalue given to co_return
}

} // namespace

TEST(ManualClock, FiresCallbacksInDueOrderOnlyWhenAdvanced)
{
    ManualClock clock;
    QStringList fired;
    clock.schedule(300000, [&] { fired << "300s"; });
    clock.schedule(5000, [&] { fired << "5s"; });
    const int cancelled = clock.schedule(20000, [&] { fired << "20s"; });
    clock.cancel(cancelled);
    // One millisecond short of the first due time; the next step reaches exactly 5000, and a
    // callback is due at its time, not after it.
    clock.advance(4999);
    EXPECT_TRUE(fired.isEmpty());
    clock.advance(1);
    EXPECT_EQ(fired, QStringList{"5s"});
    clock.advance(300000);
    EXPECT_EQ(fired, (QStringList{"5s", "300s"}));
    EXPECT_EQ(clock.monotonicMs(), 305000);
}

TEST(ManualClock, SleepWakesInVirtualTimeAndOnCancel)
{
    ManualClock clock;
    CancelSource source;
    QStringList log;
    auto longSleep = sleepThenReport(clock, 120000, {}, &log);
    auto cancelledSleep = sleepThenReport(clock, 60000, source.token(), &log);
    // Only the second sleep holds this source's token; the first has an empty one and stays
    // pending until the clock moves.
    source.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 1; }));
    EXPECT_EQ(log.size(), 1);
    EXPECT_EQ(log.value(0), QString("60000:cancelled"));
    clock.advance(120000);
    EXPECT_EQ(test::runTask(std::move(longSleep)), "120000:elapsed");
}

TEST(SystemClock, SleepsForReal)
{
    SystemClock clock;
    const qint64 start = clock.monotonicMs();
    EXPECT_TRUE(test::runTask(clock.sleep(20)));
    EXPECT_GE(clock.monotonicMs() - start, 19);
}
