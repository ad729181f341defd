/*
 * Checks where the application's data folders are placed and created, and which names may be
 * joined to a folder as a direct child.
 */
#include "platform/AppPaths.h"

#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace quillary;

TEST(AppPaths, DataFolderLivesUnderXdgDataHome)
{
    EXPECT_EQ(AppPaths::appSupportDir(), test::testHome() + "/data/Quillary");
    EXPECT_TRUE(QDir(AppPaths::appSupportDir()).exists());
    const QString cache = AppPaths::appSupportSubdir("QuillaryCache");
    EXPECT_EQ(cache, AppPaths::appSupportDir() + "/QuillaryCache");
    EXPECT_TRUE(QDir(cache).exists());
}

TEST(AppPaths, OnlySinglePlainComponentsBecomeChildPaths)
{
    const QString dir = test::testHome() + "/data";
    EXPECT_EQ(AppPaths::childPath(dir, "movie.m4a"), dir + "/movie.m4a");
    EXPECT_EQ(AppPaths::childPath(dir, "..hidden"), dir + "/..hidden");
    // Rejected names give an empty path. The null character is added as a QChar because a plain
    // string literal would end there when converted.
    const QStringList bads = {"", ".", "..", "../x", "a/b", "a\\b", QString("a") + QChar(u'\0') + "b", "/etc/passwd"};
    for (const QString &bad : bads) {
        EXPECT_TRUE(AppPaths::childPath(dir, bad).isEmpty()) << bad.toStdString();
    }
}
