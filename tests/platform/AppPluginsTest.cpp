#include "platform/AppPlugins.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// An installed program must never reach for the build folder baked in at compile time, also
// when its own copy of a plugin is missing or broken: that folder may since hold anything.
TEST(AppPlugins, AnInstalledProgramLooksOnlyInItsOwnInstallation)
{
    QTemporaryDir root(test::testHome() + QStringLiteral("/plugins-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString base = root.path();
    const QString buildDir = base + QStringLiteral("/build/lib/quillary");
    for (const char *dir : {"/build/lib/quillary", "/build/src/window", "/build/tests/media", "/usr/bin", "/build2/bin", "/opt/q/bin"}) {
        ASSERT_TRUE(QDir().mkpath(base + QLatin1String(dir)));
    }
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/build/src/window"), base + QStringLiteral("/window-link")));
    const QString relative = QStringLiteral("../lib/quillary");

    struct Case {
        const char *programDir;
        const char *buildDir; // relative to base
        const char *folder;   // the one folder tried; empty when none
    };
    const std::vector<Case> cases = {
        {"/build/src/window", "/build/lib/quillary", "/build/lib/quillary"},
        {"/build/tests/media", "/build/lib/quillary", "/build/lib/quillary"},
        {"/window-link", "/build/lib/quillary", "/build/lib/quillary"},
        // Installed elsewhere: its own library folder only, though the build folder exists.
        {"/usr/bin", "/build/lib/quillary", "/usr/lib/quillary"},
        {"/opt/q/bin", "/build/lib/quillary", "/opt/q/lib/quillary"},
        // A folder whose name merely starts like the build tree's is not inside it.
        {"/build2/bin", "/build/lib/quillary", "/build2/lib/quillary"},
        // A build tree that is gone.
        {"/usr/bin", "/gone/lib/quillary", "/usr/lib/quillary"},
    };
    for (const Case &c : cases) {
        const QStringList folders =
            appPluginFolders(base + QLatin1String(c.programDir), relative, base + QLatin1String(c.buildDir));
        EXPECT_EQ(folders, QStringList{base + QLatin1String(c.folder)}) << c.programDir << " with " << c.buildDir;
    }
    EXPECT_EQ(appPluginFolders(QString(), relative, buildDir), QStringList());
}

} // namespace
} // namespace quillary
