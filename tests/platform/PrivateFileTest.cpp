/*
 * Checks on the real file system that private folders end up 0700 and private files 0600, whether
 * they are new, replaced or found with wider modes. The tests first widen modes with chmod, then
 * call the code and read the mode back through stat. They also cover failed writes, which must
 * keep the old content and leave no extra file, and settings that are rewritten in place.
 */
#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"
#include "platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillary;

namespace {

// Gives the permission bits including setuid, setgid and sticky, so an unexpected special bit
// fails a comparison too. A path that cannot be read gives 0, which matches none of the modes
// expected here.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The parent folder must exist, since QFile creates none. An ASSERT in here leaves only this
// helper: the failure is recorded, but the calling test runs on.
void makeOpenFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    // Set explicitly because the mode at creation depends on the umask of whoever runs the tests.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

} // namespace

TEST(PrivateFile, FoldersMadeArePrivateAtEveryLevelAndOnlyOwnFoldersAreNarrowedLater)
{
    QTemporaryDir dir;
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);

    // Every missing level is made 0700; the folder that existed keeps its mode.
    ASSERT_TRUE(PrivateFile::makePrivateDir(shared + "/a/b/c"));
    for (const char *level : {"/a", "/a/b", "/a/b/c"}) {
        EXPECT_EQ(modeOf(shared + level), 0700u) << level;
    }
    EXPECT_EQ(modeOf(shared), 0755u);

    // A folder of the app's own is narrowed even when it existed open.
    EXPECT_TRUE(PrivateFile::makeOwnDir(shared));
    EXPECT_EQ(modeOf(shared), 0700u);

    // A file in the way is no folder.
    makeOpenFile(dir.filePath("file"));
    // The parent here is a regular file, so no folder can be made below it.
    EXPECT_FALSE(PrivateFile::makePrivateDir(dir.filePath("file/sub")));
}

TEST(PrivateFile, FilesAreTheOwnersAloneWhetherMadeReplacedOrFound)
{
    QTemporaryDir dir;
    // With existedOpen the file is there beforehand at 0644. Without it even the parent folder is
    // missing, so the call under test has to create that as well.
    struct Case {
        const char *name;
        bool existedOpen;
        std::function<bool(const QString &)> make;
    };
    const std::vector<Case> cases = {
        {"written whole", false, [](const QString &p) { return PrivateFile::writeAtomically(p, "data").ok; }},
        {"written over an open file", true, [](const QString &p) { return PrivateFile::writeAtomically(p, "data").ok; }},
        {"replaced unsynced", false, [](const QString &p) { return PrivateFile::replaceUnsynced(p, "data").ok; }},
        {"replaced unsynced over an open file", true, [](const QString &p) { return PrivateFile::replaceUnsynced(p, "data").ok; }},
        {"created empty", false, [](const QString &p) { return PrivateFile::createOrRestrict(p); }},
        {"found open", true, [](const QString &p) { return PrivateFile::createOrRestrict(p); }},
        {"narrowed", true, [](const QString &p) { return PrivateFile::restrictToOwner(p); }},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A folder for each case, f0 to f6, keeps one case from finding the file another left.
        const QString path = dir.filePath(QStringLiteral("f%1/file").arg(i++));
        if (c.existedOpen) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            makeOpenFile(path);
        }
        ASSERT_TRUE(c.make(path)) << c.name;
        EXPECT_EQ(modeOf(path), 0600u) << c.name;
    }
    // Narrowing reports a missing file as a failure.
    EXPECT_FALSE(PrivateFile::restrictToOwner(dir.filePath("missing")));
}

// The cache's write: the whole new content or the old, and nothing left beside the file.
TEST(PrivateFile, AnUnsyncedReplacementIsWholeAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cache/entry.json");
    ASSERT_TRUE(PrivateFile::replaceUnsynced(path, "first").ok);
    ASSERT_TRUE(PrivateFile::replaceUnsynced(path, "second, longer").ok);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second, longer"));
    // Hidden entries are listed too, so a leftover temporary file with a dot name would show.
    EXPECT_EQ(QDir(dir.filePath("cache")).entryList(QDir::Files | QDir::Hidden), QStringList{"entry.json"});

    // A folder it cannot write to: a failure, and the old content stays.
    if (::geteuid() != 0) {
        // Without write permission on the folder no entry can be added or renamed in it. Root
        // passes such checks, hence the condition around this part.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("cache")).constData(), 0500), 0);
        EXPECT_FALSE(PrivateFile::replaceUnsynced(path, "third").ok);
        // Write permission comes back before the steps below, which add to this folder, and before
        // the temporary directory is removed.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("cache")).constData(), 0700), 0);
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("second, longer"));
    }
    // A folder in the way of the file: a failure, nothing written.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("cache/taken")));
    EXPECT_FALSE(PrivateFile::replaceUnsynced(dir.filePath("cache/taken"), "x").ok);
    // The filter lists files only, so the folder "taken" does not appear.
    EXPECT_EQ(QDir(dir.filePath("cache")).entryList(QDir::Files | QDir::Hidden), QStringList{"entry.json"});
}

TEST(PrivateFile, TheDataFolderAndTheSettingsAreTheUsersAlone)
{
    const QString data = AppPaths::appSupportDir();
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    // The folder was opened up after the first call, so this shows that a later call narrows it
    // again.
    EXPECT_EQ(modeOf(AppPaths::appSupportDir()), 0700u);
    EXPECT_EQ(modeOf(AppPaths::appSupportSubdir("Signup")), 0700u);

    // Settings rewritten by QSettings keep the mode the file was made with.
    const QString file = test::testHome() + "/private-settings/defaults.conf";
    {
        UserDefaults defaults(file);
        defaults.setValue("quillary.localDataOwner", "a@x.test");
        defaults.sync();
        // A second change and sync make the settings file be written again after it exists, which
        // is when its mode could be lost.
        defaults.setValue("quillary.localDataOwner", "b@x.test");
        defaults.sync();
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(file).absolutePath()), 0700u);
    EXPECT_EQ(UserDefaults(file).string("quillary.localDataOwner"), QString("b@x.test"));
}
