/*
 * Turns library items into a file name and Markdown text, then writes that text to disk. Each test
 * starts from one web item and changes only what its case needs. Converting can yield nothing, so
 * an optional comes back; writing reports the other way round, with an empty optional for success
 * and a message for failure.
 */
#include "item/ItemMarkdownExport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace quillary {
namespace {

LibraryItem webItem()
{
    LibraryItem item;
    item.userItemId = QStringLiteral("w1");
    item.url = QStringLiteral("https://example.com/a");
    item.platform = QStringLiteral("web");
    item.title = QStringLiteral("Service title");
    item.customTitle = QStringLiteral("A/B");
    item.defaultOutputMd = QStringLiteral("Summary body");
    item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    return item;
}

// The custom title wins over the service's one. In the file name its slash becomes a dash, as a
// slash would separate folders, while the heading keeps it: "A/B" gives "A-B.md" and "# A/B".
TEST(ItemMarkdownExport, NameAndTextKeepTheTitleButNotItsSlash)
{
    const auto exported = ItemMarkdownExport::of(webItem(), std::nullopt);
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(exported->proposedFileName(), QStringLiteral("A-B.md"));
    EXPECT_EQ(exported->fileText(), QStringLiteral("# A/B\n\nSummary body"));
}

TEST(ItemMarkdownExport, NotesExportTheirBodyAndEmptyBodiesExportNothing)
{
    LibraryItem note = webItem();
    // The summary text stays set, so getting "Note body" back shows that this address makes the
    // second argument the body.
    note.url = QStringLiteral("urn:manual:note:1");
    EXPECT_EQ(ItemMarkdownExport::of(note, QStringLiteral("Note body"))->body, QStringLiteral("Note body"));
    LibraryItem unwritten = webItem();
    unwritten.defaultOutputMd = QString();
    EXPECT_FALSE(ItemMarkdownExport::of(unwritten, std::nullopt).has_value());
}

TEST(ItemMarkdownExport, WritesUtf8AndReportsAReadOnlyFolder)
{
    QTemporaryDir dir;
    const auto exported = ItemMarkdownExport::of(webItem(), std::nullopt);
    const QString path = dir.filePath(QStringLiteral("A-B.md"));
    EXPECT_FALSE(exported->writeTo(path).has_value());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), exported->fileText());

    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Creating a file needs write permission on its folder. The execute bit stays, since the
    // existence check below has to look inside.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto failure = exported->writeTo(locked + QStringLiteral("/A-B.md"));
    // Restored before any assertion can leave the test, so that the temporary folder can be
    // emptied when it is removed.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::getuid() != 0) { // root may write into read-only folders
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->startsWith(QStringLiteral("Couldn't save the Markdown file")));
        EXPECT_FALSE(QFile::exists(locked + QStringLiteral("/A-B.md")));
    }
    // A folder that is a file cannot be written by anyone.
    const auto notAFolder = exported->writeTo(path + QStringLiteral("/inside.md"));
    ASSERT_TRUE(notAFolder.has_value());
    EXPECT_TRUE(notAFolder->startsWith(QStringLiteral("Couldn't save the Markdown file")));
}

} // namespace
} // namespace quillary
