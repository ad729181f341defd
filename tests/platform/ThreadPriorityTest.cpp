#include "platform/ThreadPriority.h"

#include "platform/OffMainThread.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace quillary;

namespace {

// What a background thread ends at: the background value, or the test's own when the whole
// test runs lower still.
int backgroundNiceHere()
{
    return std::max(ThreadPriority::currentNice(), ThreadPriority::kBackgroundNice);
}

int niceOnNewThread(const std::function<void()> &first)
{
    int nice = 0;
    std::thread([&] {
        first();
        nice = ThreadPriority::currentNice();
    }).join();
    return nice;
}

} // namespace

// The window's thread keeps its priority; only the thread that asks goes lower, and the
// threads it starts afterwards inherit it.
TEST(ThreadPriority, LowersOnlyTheCallingThreadAndWhatItStartsAfterwards)
{
    const int own = ThreadPriority::currentNice();
    int inherited = 0;
    const int lowered = niceOnNewThread([&] {
        ThreadPriority::lowerForBackgroundWork();
        std::thread([&] { inherited = ThreadPriority::currentNice(); }).join();
    });
    EXPECT_EQ(lowered, backgroundNiceHere());
    EXPECT_EQ(inherited, backgroundNiceHere());
    EXPECT_EQ(ThreadPriority::currentNice(), own);
    EXPECT_EQ(niceOnNewThread([] {}), own);
}

// A thread someone set lower still is not raised back up.
TEST(ThreadPriority, AThreadAlreadyLowerStaysWhereItIs)
{
    const int lowest = 19;
    const int nice = niceOnNewThread([&] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), lowest);
        ThreadPriority::lowerForBackgroundWork();
    });
    EXPECT_EQ(nice, lowest);
}

// The shared pool's work is background work, whatever thread of the pool runs it.
TEST(ThreadPriority, WorkOffTheMainThreadRunsAtTheBackgroundPriority)
{
    const int own = ThreadPriority::currentNice();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(test::runTask(offMainThread([] { return ThreadPriority::currentNice(); })), backgroundNiceHere());
    }
    EXPECT_EQ(ThreadPriority::currentNice(), own);
}
