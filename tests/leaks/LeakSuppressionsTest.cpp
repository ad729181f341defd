#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

struct LeakCase {
    const char *mode;
    // The function of ours that the report's stack names; empty when nothing may be reported.
    const char *leaker;
    const char *report = "ERROR: LeakSanitizer: detected memory leaks";
    // Processes that run Qt WebEngine get ASan's sized-delete check off, as ctest gives it to the
    // tests that show web pages (tests/CMakeLists.txt, WEB_ENGINE): Chromium frees through base
    // classes with a sized delete. Every other process keeps it.
    bool webEngine = false;
};

class LeakSuppressionsTest : public ::testing::TestWithParam<LeakCase> {};

// The suppressions of scripts/sanitize.supp hide leaks of the libraries we use, not ours: a
// stand-in for one of our plugins leaks from its static initialiser, which the loader runs (as
// it runs the libraries'), and the checker must report it by name. A process that shows a web
// page and leaks nothing of ours must pass: the engine's own leaks stay hidden. A block of ours
// freed with the wrong size is reported: ASan's sized-delete check stays on for our code.
TEST_P(LeakSuppressionsTest, OurLeaksAreReportedAndTheLibrariesAreNot)
{
    const LeakCase &c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Whole stacks (the suppressions look at every frame), the checker on, and the project's file.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                   + QStringLiteral(":detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30")
                   + (c.webEngine ? QStringLiteral(":new_delete_type_mismatch=0") : QString()));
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
    const qsizetype report = errors.indexOf(c.report);
    if (*c.leaker) {
        ASSERT_NE(report, -1) << "the fault was hidden; the child said:\n" << errors.constData();
        EXPECT_NE(errors.indexOf(c.leaker, report), -1) << errors.constData();
        EXPECT_NE(child.exitCode(), 0);
    } else {
        EXPECT_EQ(report, -1) << errors.constData();
        EXPECT_EQ(child.exitCode(), 0) << errors.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LeakSuppressionsTest,
                         ::testing::Values(LeakCase{"module", "leakFromAModuleInitialiser"},
                                           LeakCase{"engine", "", "ERROR: LeakSanitizer: detected memory leaks", true},
                                           LeakCase{"mismatch", "deleteWithTheWrongSize",
                                                    "ERROR: AddressSanitizer: new-delete-type-mismatch"}),
                         [](const ::testing::TestParamInfo<LeakCase> &info) {
                             return std::string(info.param.mode);
                         });

} // namespace
} // namespace quillary::test
