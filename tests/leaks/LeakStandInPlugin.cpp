#include "LeakStandInPlugin.h"

#include <cstring>

namespace quillary::test {

char *volatile g_standInBlock = nullptr;

// Out of line, so that its name is on the leaked block's stack.
[[gnu::noinline]] void leakFromAModuleInitialiser()
{
    g_standInBlock = new char[1237];
    std::memset(g_standInBlock, 1, 1237);
    g_standInBlock = nullptr;
}

namespace {
struct LeakAtLoad {
    LeakAtLoad() { leakFromAModuleInitialiser(); }
} g_leakAtLoad;
} // namespace

} // namespace quillary::test
