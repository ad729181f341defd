#include "platform/ProcessMemory.h"

#include "support/TestSupport.h"

#include <QThreadPool>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace quillary::test {
namespace {

// Pages of a mapping that are backed now, counted by the kernel's own record.
int residentPages(void *start, std::size_t length)
{
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> present((length + page - 1) / page);
    if (mincore(start, length, present.data()) != 0) {
        return -1;
    }
    int count = 0;
    for (const unsigned char flags : present) {
        count += flags & 1;
    }
    return count;
}

struct Mapping {
    explicit Mapping(std::size_t length, int protection)
        : length(length)
        , start(mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~Mapping()
    {
        if (start != MAP_FAILED) {
            munmap(start, length);
        }
    }
    std::size_t length;
    void *start;
};

// Both ways of backing memory ahead: in one call, and in one call and a read of every page.
const struct {
    const char *name;
    bool (*back)(const void *, qsizetype);
} kBackings[] = {{"populateForWriting", populateForWriting}, {"prefaultForWriting", prefaultForWriting}};

TEST(ProcessMemory, MemoryNothingHasWrittenIsBackedBeforeItsFirstWriteAndStaysZero)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const auto &backing : kBackings) {
        SCOPED_TRACE(backing.name);
        Mapping buffer(64 * page, PROT_READ | PROT_WRITE);
        ASSERT_NE(buffer.start, MAP_FAILED);
        ASSERT_EQ(residentPages(buffer.start, buffer.length), 0);

        // From inside the first page to inside the last: the whole of every page the range
        // touches is backed.
        auto *bytes = static_cast<unsigned char *>(buffer.start);
        ASSERT_TRUE(backing.back(bytes + 100, static_cast<qsizetype>(buffer.length - 200)));
        EXPECT_EQ(residentPages(buffer.start, buffer.length), 64);
        const std::vector<unsigned char> zeros(buffer.length);
        EXPECT_EQ(std::memcmp(bytes, zeros.data(), buffer.length), 0);
    }
}

TEST(ProcessMemory, WrittenMemoryKeepsItsContents)
{
    for (const auto &backing : kBackings) {
        SCOPED_TRACE(backing.name);
        std::vector<unsigned char> frame(300000);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<unsigned char>(i * 7);
        }
        const std::vector<unsigned char> before = frame;
        EXPECT_TRUE(backing.back(frame.data(), static_cast<qsizetype>(frame.size())));
        EXPECT_EQ(frame, before);
    }
}

TEST(ProcessMemory, MemoryThatCannotBeWrittenOrNoRangeIsRefused)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const auto &backing : kBackings) {
        SCOPED_TRACE(backing.name);
        Mapping readOnly(4 * page, PROT_READ);
        ASSERT_NE(readOnly.start, MAP_FAILED);
        EXPECT_FALSE(backing.back(readOnly.start, static_cast<qsizetype>(readOnly.length)));
        EXPECT_FALSE(backing.back(nullptr, 4096));
        unsigned char byte = 0;
        EXPECT_FALSE(backing.back(&byte, 0));
    }
}

// Resident memory of this process, in megabytes.
double residentMegabytes()
{
    return double(residentKilobytes()) / 1024;
}

// Writes one byte in every page of a block, as real work fills what it takes.
void writeEveryPage(void *block, std::size_t size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto *bytes = static_cast<volatile unsigned char *>(block);
    for (std::size_t offset = 0; offset < size; offset += page) {
        bytes[offset] = 1;
    }
}

// A long note's Markdown is written again on every keystroke: a buffer of some megabytes freed and
// taken again at once. It comes back with its pages, not as a fresh mapping whose pages the
// kernel backs one fault at a time.
TEST(ProcessMemory, ALargeBlockFreedAndTakenAgainKeepsItsPages)
{
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    constexpr std::size_t size = std::size_t(2) << 20;
    void *block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    writeEveryPage(block, size);
    // Taken after it, so that the block lies amid the heap rather than at its free top.
    void *after = std::malloc(64 << 10);
    std::free(block);
    void *again = std::malloc(size);
    ASSERT_NE(again, nullptr);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t start = (reinterpret_cast<std::uintptr_t>(again) + page - 1) & ~(page - 1);
    const std::size_t pages = size / page - 1;
    EXPECT_GT(residentPages(reinterpret_cast<void *>(start), pages * page), int(pages * 9 / 10));
    std::free(again);
    std::free(after);
}

TEST(ProcessMemory, WhatAWorkerThreadFreedGoesBackToTheSystem)
{
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    const double before = residentMegabytes();
    // A large block freed first is what, by default, has the allocator keep up to twice its size
    // free in the thread's heap from then on; then 24 MB in pieces small enough for that heap.
    std::thread worker([] {
        void *large = std::malloc(std::size_t(16) << 20);
        writeEveryPage(large, std::size_t(16) << 20);
        std::free(large);
        std::vector<void *> pieces;
        for (int i = 0; i < 384; ++i) {
            pieces.push_back(std::malloc(64 << 10));
            writeEveryPage(pieces.back(), 64 << 10);
        }
        for (void *piece : pieces) {
            std::free(piece);
        }
    });
    worker.join();
    EXPECT_LT(residentMegabytes() - before, 8);
}

// A thread's heap keeps what was freed at its top, up to the trim limit, where no trim pass used
// to reach: what the long text thread freed goes back once asked, as the window's heap's does.
TEST(ProcessMemory, WhatTheLongTextThreadFreedAtItsHeapsTopGoesBackWhenAsked)
{
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    QThreadPool *thread = longTextThread();
    // A first block gives the thread its heap; what it takes for itself stays.
    thread->start([] { std::free(std::malloc(64)); });
    finishStartedWork(thread);
    const long before = threadHeapsResidentKilobytes();
    ASSERT_GE(before, 0);
    // Under the trim limit, written, freed: it lies at the heap's free top.
    constexpr std::size_t size = std::size_t(3) << 20;
    thread->start([] {
        void *block = std::malloc(size);
        writeEveryPage(block, size);
        std::free(block);
    });
    finishStartedWork(thread);
    const long held = threadHeapsResidentKilobytes();
    ASSERT_GT(held - before, 2 * 1024) << "the freed block was handed back at once";
    returnFreedMemoryAside();
    EXPECT_TRUE(waitUntil([&] { return threadHeapsResidentKilobytes() - before < 512; }, 20000))
        << (threadHeapsResidentKilobytes() - before) << " KB still held of " << (held - before);
}

TEST(ProcessMemory, MemoryFreedAmidTheHeapGoesBackWhenAsked)
{
    // Only the C library's allocator gives back what is asked (the sanitizers' keeps freed blocks
    // in a quarantine of its own).
    if (!limitFreedMemoryKept()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    // 32 MB in blocks small enough for the heap, every other one freed: what is freed lies
    // between blocks still in use, where the allocator keeps it on its own.
    std::vector<void *> blocks;
    for (int i = 0; i < 512; ++i) {
        blocks.push_back(std::malloc(64 << 10));
        writeEveryPage(blocks.back(), 64 << 10);
    }
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        std::free(blocks[i]);
    }
    const double held = residentMegabytes();
    returnFreedMemory();
    EXPECT_GT(held - residentMegabytes(), 12);
    for (std::size_t i = 1; i < blocks.size(); i += 2) {
        std::free(blocks[i]);
    }
}

} // namespace
} // namespace quillary::test
