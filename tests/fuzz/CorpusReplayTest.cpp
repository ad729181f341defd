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

// The sign-up draft store sets a refused draft aside beside the draft; the check takes away what
// each input left, so a fuzzer's millions of inputs do not pile up files that slow every later
// load. Refused inputs (undecodable, too old, empty) and drafts that load alike.
TEST(SignupDraftCheck, EachInputLeavesTheFolderEmpty)
{
    QList<QByteArray> inputs = {QByteArrayLiteral("{"), QByteArray(), QByteArrayLiteral("[1,2]")};
    const QDir corpus(QStringLiteral(QUILLARY_FUZZ_CORPUS "/signup_draft"));
    for (const QFileInfo &info : corpus.entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.filePath().toStdString();
        inputs.append(file.readAll());
    }
    ASSERT_GT(inputs.size(), 3);
    const QDir folder(signupDraftFolder());
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray &input : inputs) {
            SCOPED_TRACE(printable(input.left(80)).toStdString());
            const auto fault = checkSignupDraft(input);
            EXPECT_FALSE(fault) << fault.value_or(QString()).toStdString();
            const QStringList left = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1String(", ")).toStdString();
        }
    }
}

} // namespace
