// libFuzzer target for the note dialect's parse and write paths: no crash, no hang, and the
// text after one save is a fixed point.

#include "FuzzCheck.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (auto fault = quillary::fuzz::checkMarkdownInput(bytes)) {
        std::fprintf(stderr, "%s\n", fault->toUtf8().constData());
        std::abort();
    }
    return 0;
}
