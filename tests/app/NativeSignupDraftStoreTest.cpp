/*
 * Checks where drafts live on disk and what remove and archive do to a file, without saving or
 * loading a draft. Small helpers read permission bits and write raw bytes, so the file's content
 * need not be a valid draft. The first test looks at the default location, while the other two
 * work in temporary folders that vanish with the test.
 */
#include "app/model/NativeSignupDraftStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

namespace quillary {
namespace {

// Gives 0 when the path cannot be read, so a missing file fails a comparison with 0700 or 0600.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(NativeSignupDraftStore, FilesLiveInTheSignupFolderOfTheDataFolder)
{
    const QString v1 = NativeSignupDraftStore::defaultFileURL();
    EXPECT_TRUE(v1.endsWith(QLatin1String("/Quillary/Signup/draft.json"))) << v1.toStdString();
    // Asking for the path is enough: the folder must exist by now, though nothing has been saved.
    EXPECT_TRUE(QFileInfo(QFileInfo(v1).absolutePath()).isDir());
    // The drafts hold what the user typed: their folder, and the data folder, are theirs alone.
    EXPECT_EQ(modeOf(QFileInfo(v1).absolutePath()), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(QFileInfo(v1).absolutePath()).absolutePath()), 0700u);
    EXPECT_EQ(NativeSignupDraftStoreV2::standard().fileURL, QFileInfo(v1).absolutePath() + QStringLiteral("/draft-v2.json"));
}

TEST(NativeSignupDraftStore, RemoveAndArchiveWithAndWithoutAFile)
{
    QTemporaryDir dir;
    const NativeSignupDraftStoreV2 store{dir.filePath(QStringLiteral("draft-v2.json"))};

    // Nothing to do is no error.
    EXPECT_FALSE(store.exists());
    store.remove();
    store.archiveSignedOut();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    write(store.fileURL, "{\"step\":2}");
    // Opens the file to other users first, so the 0600 expected below shows that archiving
    // tightens the mode and does not just carry it over.
    ASSERT_TRUE(QFile::setPermissions(store.fileURL, QFile::permissions(store.fileURL) | QFile::ReadOther));
    store.archiveSignedOut();
    EXPECT_FALSE(store.exists());
    const QStringList kept = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    static const QRegularExpression archived(QStringLiteral("^signed-out-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json$"));
    EXPECT_TRUE(archived.match(kept.first()).hasMatch()) << kept.first().toStdString();
    EXPECT_EQ(modeOf(dir.filePath(kept.first())), 0600u);
    QFile archivedFile(dir.filePath(kept.first()));
    ASSERT_TRUE(archivedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(archivedFile.readAll(), QByteArray("{\"step\":2}"));

    write(store.fileURL, "{}");
    store.remove();
    EXPECT_FALSE(store.exists());
}

TEST(NativeSignupDraftStore, ADraftTheSystemWillNotDeleteIsAnError)
{
    // A folder in the file's place cannot be deleted as a file, even by root.
    QTemporaryDir dir;
    const NativeSignupDraftStore store{dir.filePath(QStringLiteral("draft.json"))};
    // The child folder makes the draft path a non-empty directory, which a plain directory removal
    // would refuse as well.
    ASSERT_TRUE(QDir().mkpath(store.fileURL + QStringLiteral("/inside")));
    EXPECT_THROW(store.remove(), std::runtime_error);
    EXPECT_TRUE(store.exists());
}

} // namespace
} // namespace quillary
