// One libFuzzer executable per check; the build names the check (QUILLARY_FUZZ_TARGET). A
// fault is printed and aborts, so libFuzzer keeps the input.

#include "FuzzChecks.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const quillary::fuzz::FuzzTarget &fuzzedTarget()
{
    for (const auto &target : quillary::fuzz::kFuzzTargets) {
        if (std::strcmp(target.name, QUILLARY_FUZZ_TARGET) == 0) {
            return target;
        }
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Some checks use Qt objects (the cookie jar, the queue) that expect an application.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto &target = fuzzedTarget();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto fault = target.check(bytes)) {
        std::fprintf(stderr, "%s: %s\n", target.name, fault->toUtf8().constData());
        std::abort();
    }
    return 0;
}
