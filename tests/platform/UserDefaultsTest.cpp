/*
 * Checks that settings written through one object are read back with their types by another on the
 * same file, and how writes treat that file. The tests call sync() before they look at the file or
 * reopen it, so that pending values are on disk. The last test covers the lock file beside the
 * settings, which is judged when the object is constructed.
 */
#include "platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillary;

TEST(UserDefaults, TypedValuesSurviveAReopenUnderTheirExactKeys)
{
    const QString file = test::testHome() + "/defaults-test.conf";
    {
        UserDefaults defaults(file);
        QSignalSpy changed(&defaults, &UserDefaults::changed);
        defaults.setValue("quillary.writerId", "mac-0123456789abcdef0123456789abcdef");
        defaults.setValue("quickCapture.showInMenuBar", true);
        defaults.setValue("libraryListWidth", 312.5);
        defaults.setValue("quillary.guide.library.welcome.user-1", false);
        EXPECT_EQ(changed.count(), 4);
        EXPECT_EQ(changed.first().first().toString(), "quillary.writerId");
        defaults.sync();
    }
    // The first object is gone by now, so these values can only come from the file.
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("quillary.writerId"), QString("mac-0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(reopened.boolean("quickCapture.showInMenuBar"), true);
    EXPECT_EQ(reopened.boolean("quillary.guide.library.welcome.user-1"), false);
    EXPECT_EQ(reopened.number("libraryListWidth"), 312.5);
    // A read of the wrong type gives nullopt instead of a converted value, the same answer as for
    // a missing key.
    EXPECT_EQ(reopened.boolean("quillary.writerId"), std::nullopt) << "a string is not a Boolean";
    EXPECT_EQ(reopened.number("quillary.writerId"), std::nullopt);
    EXPECT_EQ(reopened.string("missing"), std::nullopt);
    reopened.remove("quillary.writerId");
    EXPECT_FALSE(reopened.contains("quillary.writerId"));
}

// Setting the value a key already holds leaves the file alone (a rewrite replaces the file,
// so its inode changes); a different value is written.
TEST(UserDefaults, TheSameValueAgainDoesNotRewriteTheFile)
{
    const QString file = test::testHome() + "/defaults-same-value-test.conf";
    const auto inode = [&file] {
        struct stat info {};
        // Zero stands for a file that could not be examined. The block below creates the file
        // first, so the comparisons work on real inodes.
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    {
        UserDefaults defaults(file);
        defaults.setValue("quillary.localDataOwner", "demo@quillary.test");
        defaults.sync();
    }
    UserDefaults defaults(file);
    QSignalSpy changed(&defaults, &UserDefaults::changed);
    const auto written = inode();
    defaults.setValue("quillary.localDataOwner", "demo@quillary.test");
    defaults.sync();
    EXPECT_EQ(inode(), written) << "an unchanged value rewrote the settings file";
    // The signal is still emitted for an unchanged value; only the write is left out.
    EXPECT_EQ(changed.count(), 1);
    defaults.setValue("quillary.localDataOwner", "other@quillary.test");
    defaults.sync();
    EXPECT_NE(inode(), written);
    EXPECT_EQ(UserDefaults(file).string("quillary.localDataOwner"), QString("other@quillary.test"));
}

TEST(UserDefaults, AnEmptyLockLeftByAKilledWriteIsClearedAndAHeldOneIsKept)
{
    const QString file = test::testHome() + "/defaults-lock-test.conf";
    const QString lockPath = file + ".lock";
    {
        // A process killed between making the lock and writing its owner leaves it empty.
        QFile empty(lockPath);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    {
        UserDefaults defaults(file);
        // The check comes before any setValue, so it is the constructor that has to clear the
        // lock.
        EXPECT_FALSE(QFileInfo::exists(lockPath)) << "an empty lock would hold every write up for 30 s";
        defaults.setValue("libraryListWidth", 300.0);
        defaults.sync();
    }
    EXPECT_EQ(UserDefaults(file).number("libraryListWidth"), 300.0);

    // A lock that names a live owner is that owner's: left for the settings' own check.
    QLockFile held(lockPath);
    // tryLock(0) does not wait, and it records this process as the owner, so the lock file is not
    // empty. It is held until after the check because unlocking removes the file.
    ASSERT_TRUE(held.tryLock(0));
    UserDefaults other(file);
    EXPECT_TRUE(QFileInfo::exists(lockPath));
    held.unlock();
}
