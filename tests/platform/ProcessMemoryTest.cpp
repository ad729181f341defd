#include "platform/ProcessMemory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// The page faults this thread has taken that the kernel met without reading a file.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Writes one byte in every page of a block of `size` bytes from the allocator, then frees it.
void writeEveryPageAndFree(std::size_t size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto *block = static_cast<volatile unsigned char *>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    for (std::size_t offset = 0; offset < size; offset += page) {
        block[offset] = 1;
    }
    std::free(const_cast<unsigned char *>(block));
}

TEST(ProcessMemory, ALargeBlockFreedIsReusedWithoutFreshPages)
{
    if (!keepFreedMemoryForReuse()) {
        GTEST_SKIP() << "this allocator does not take the setting";
    }
    // The size of what loading a long note takes: by default the allocator maps such a block
    // afresh on each allocation, and every page faults again.
    const std::size_t size = std::size_t(16) << 20;
    const long pages = long(size / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    writeEveryPageAndFree(size);
    const long before = minorFaults();
    writeEveryPageAndFree(size);
    EXPECT_LT(minorFaults() - before, pages / 20);
}

} // namespace
} // namespace quillary::test
