/*
 * Starts a helper process that hands a number of rows to a store and quits, then opens the same
 * store here and counts them. Rows can only be found if the quit path wrote them before the
 * process ended.
 */
#include "store/LibraryStore.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

TEST(QuitPath, WritesHandedToTheStoreJustBeforeQuitAreOnDiskAfterwards)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int count = 300;
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Keeps the helper out of the user's own folders.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(QUILLARY_QUIT_HELPER), {dir.filePath(QStringLiteral("store")), QString::number(count)});
    ASSERT_TRUE(app.waitForFinished(60000));
    ASSERT_EQ(app.exitStatus(), QProcess::NormalExit) << app.readAllStandardError().constData();
    // The helper returns 2 for wrong arguments and 3 if its store does not open.
    ASSERT_EQ(app.exitCode(), 0) << app.readAllStandardError().constData();

    // Opened only after the helper has ended, so nothing still in its memory can count.
    auto store = LibraryStore::open(dir.filePath(QStringLiteral("store")));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(runTask(store->localRows()).size(), count);
}

} // namespace
} // namespace quillary::test
