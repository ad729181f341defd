#include "StoreTestSupport.h"

#include "platform/ThreadPriority.h"
#include "store/Database.h"
#include "store/WalCheckpointer.h"

#include <QDir>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <optional>

using namespace quillary;
using quillary::test::StoreTest;

namespace {

class StoreThreadsTest : public StoreTest {};

int backgroundNiceHere()
{
    return std::max(ThreadPriority::currentNice(), ThreadPriority::kBackgroundNice);
}

QStringList threadIds()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

std::optional<int> niceOf(const QString &threadId)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, threadId.toUInt());
    return errno == 0 ? std::optional<int>(nice) : std::nullopt;
}

} // namespace

// The store's writer (a sync's batches) runs below the window's thread, which keeps its own
// priority: on a loaded machine a keystroke does not wait for the processor behind a batch.
TEST_F(StoreThreadsTest, TheWriterRunsAtTheBackgroundPriorityAndTheCallerKeepsItsOwn)
{
    const int own = ThreadPriority::currentNice();
    EXPECT_EQ(write([](Database &) { return ThreadPriority::currentNice(); }), backgroundNiceHere());
    EXPECT_EQ(read([](Database &) { return ThreadPriority::currentNice(); }), backgroundNiceHere());
    EXPECT_EQ(ThreadPriority::currentNice(), own);
}

// The checkpoints copy the log on a thread of their own, made here on the test's thread: that
// thread goes below it too.
TEST_F(StoreThreadsTest, TheCheckpointThreadRunsAtTheBackgroundPriority)
{
    std::unique_ptr<Database> writer = Database::open(folder() + QStringLiteral("/checkpointed.sqlite"));
    const QStringList before = threadIds();
    WalCheckpointer checkpointer(*writer);
    QStringList added;
    for (const QString &id : threadIds()) {
        if (!before.contains(id)) {
            added.append(id);
        }
    }
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return niceOf(added.first()) == backgroundNiceHere(); }))
        << "the checkpoint thread's nice value is " << niceOf(added.first()).value_or(-100);
}
