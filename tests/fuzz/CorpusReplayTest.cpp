// Replays the kept inputs of every fuzz target through its check, so CI holds each parser to
// its promise without running a fuzzer.

#include "FuzzChecks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

namespace quillary::fuzz {

// Names the target in test listings, instead of the bytes of its pointers.
void PrintTo(const FuzzTarget &target, std::ostream *out)
{
    *out << target.name;
}

} // namespace quillary::fuzz

using namespace quillary::fuzz;

namespace {

class FuzzCorpus : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzCorpus, KeptInputsPass)
{
    const FuzzTarget target = GetParam();
    const QDir folder(QStringLiteral(QUILLARY_FUZZ_CORPUS) + QLatin1Char('/') + QLatin1String(target.name));
    const QFileInfoList inputs = folder.entryInfoList(QDir::Files, QDir::Name);
    ASSERT_FALSE(inputs.isEmpty()) << "no corpus in " << folder.path().toStdString();
    for (const QFileInfo &info : inputs) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.filePath().toStdString();
        const auto fault = target.check(file.readAll());
        EXPECT_FALSE(fault) << info.fileName().toStdString() << ": " << fault.value_or(QString()).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(kFuzzTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget> &info) { return std::string(info.param.name); });

} // namespace
