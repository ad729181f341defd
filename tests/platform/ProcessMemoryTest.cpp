#include "platform/ProcessMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

} // namespace
} // namespace quillary::test
