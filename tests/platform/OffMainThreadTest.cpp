#include "platform/OffMainThread.h"

#include "support/TestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using namespace quillary;
using quillary::test::runTask;
using quillary::test::waitUntil;

// A lambda's copy of a const reference is const: moving the lambda copies it. Once the work
// has ended on the pool, the awaiting side must hold no such copy, or the last copy of a large
// list could be freed with the awaiting task on the main thread (after the caller handed its own
// to the pool to free).
TEST(OffMainThread, TheAwaitingTaskHoldsNothingOfTheWorkOnceItEnded)
{
    const auto owner = std::make_shared<int>(7);
    const std::shared_ptr<int> &shared = owner;

    QCoro::Task<int> valued = offMainThread([shared] { return *shared; });
    ASSERT_TRUE(waitUntil([&] { return valued.isReady(); }));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_EQ(runTask(std::move(valued)), 7);

    QCoro::Task<void> plain = offMainThread([shared] { Q_UNUSED(shared); });
    ASSERT_TRUE(waitUntil([&] { return plain.isReady(); }));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(owner.use_count(), 1);
    runTask(std::move(plain));
}
