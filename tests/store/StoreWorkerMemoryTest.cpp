#include "store/StoreWorker.h"

#include "platform/ProcessMemory.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace quillary::test {
namespace {

// A long note's text passes through the database thread's heap as the note opens: what that
// thread freed at its heap's top goes back with the process's passes, as the window's does.
TEST(StoreWorkerMemory, WhatTheDatabaseThreadFreedAtItsHeapsTopGoesBackWhenAsked)
{
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    StoreWorker worker;
    // A first block gives the thread its heap; what it takes for itself stays.
    worker.post([] { std::free(std::malloc(64)); });
    ASSERT_TRUE(worker.finishQueued(std::chrono::seconds(10)));
    const long before = threadHeapsResidentKilobytes();
    ASSERT_GE(before, 0);
    // Under the trim limit, written, freed: it lies at the heap's free top.
    constexpr std::size_t size = std::size_t(3) << 20;
    worker.post([] {
        // Written through a volatile pointer: stores to a block about to be freed may be dropped.
        auto *block = static_cast<volatile unsigned char *>(std::malloc(size));
        for (std::size_t offset = 0; offset < size; offset += 4096) {
            block[offset] = 1;
        }
        std::free(const_cast<unsigned char *>(block));
    });
    ASSERT_TRUE(worker.finishQueued(std::chrono::seconds(10)));
    const long held = threadHeapsResidentKilobytes();
    ASSERT_GT(held - before, 2 * 1024) << "the freed block was handed back at once";
    returnFreedMemoryAside();
    EXPECT_TRUE(waitUntil([&] { return threadHeapsResidentKilobytes() - before < 512; }, 20000))
        << (threadHeapsResidentKilobytes() - before) << " KB still held of " << (held - before);
}

} // namespace
} // namespace quillary::test
