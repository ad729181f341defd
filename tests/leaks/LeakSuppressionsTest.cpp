#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

struct LeakCase {
    const char *mode;
    // The function of ours that the leaked block's stack names; empty when nothing may leak.
    const char *leaker;
};

class LeakSuppressionsTest : public ::testing::TestWithParam<LeakCase> {};

// The suppressions of scripts/sanitize.supp hide leaks of the libraries we use, not ours: a
// stand-in for one of our plugins leaks from its static initialiser, which the loader runs (as
// it runs the libraries'), and the checker must report it by name. A process that shows a web
// page and leaks nothing of ours must pass: the engine's own leaks stay hidden.
TEST_P(LeakSuppressionsTest, OurLeaksAreReportedAndTheLibrariesAreNot)
{
    const LeakCase &c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Whole stacks (the suppressions look at every frame), the checker on, and the project's file.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                   + QStringLiteral(":detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30"));
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=%1:print_suppressions=0").arg(QStringLiteral(QUILLARY_LEAK_SUPPRESSIONS)));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(QUILLARY_LEAK_CHILD), {QString::fromLatin1(c.mode)});
    ASSERT_TRUE(child.waitForStarted(scaledWait(10000))) << child.errorString().toStdString();
    if (!child.waitForFinished(scaledWait(120000))) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the child did not end: " << child.readAllStandardError().constData();
    }
    const QByteArray errors = child.readAllStandardError();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.constData();
    const qsizetype report = errors.indexOf("ERROR: LeakSanitizer: detected memory leaks");
    if (*c.leaker) {
        ASSERT_NE(report, -1) << "the leak was hidden; the child said:\n" << errors.constData();
        EXPECT_NE(errors.indexOf(c.leaker, report), -1) << errors.constData();
        EXPECT_NE(child.exitCode(), 0);
    } else {
        EXPECT_EQ(report, -1) << errors.constData();
        EXPECT_EQ(child.exitCode(), 0) << errors.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LeakSuppressionsTest,
                         ::testing::Values(LeakCase{"module", "leakFromAModuleInitialiser"},
                                           LeakCase{"engine", ""}),
                         [](const ::testing::TestParamInfo<LeakCase> &info) {
                             return std::string(info.param.mode);
                         });

} // namespace
} // namespace quillary::test
