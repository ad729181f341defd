/*
 * Drives RecoveryRequestIDs, a map of string keys to request IDs kept in a JSON file, and then
 * reads that file directly to compare it with what the object handed out. The fixture gives each
 * test its own temporary folder, and a second object on the same path plays the part of the next
 * launch. Expected failures arrive as a FileError, whose code tells unreadable content from a
 * write that did not succeed.
 */
#include "store/FileError.h"
#include "store/RecoveryRequestIDs.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quillary;

namespace {

class RecoveryRequestIDsTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath("support/quillary-recovery-request-ids.json"); }
    void writeFile(const QByteArray &bytes)
    {
        // Opening with WriteOnly does not create missing parent folders, so the folder has to
        // exist first.
        QDir().mkpath(m_dir.filePath("support"));
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file gives an empty array, so a comparison with "{}" also proves that the file is
    // there.
    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    static FileError::Code errorOf(const std::function<void()> &fn)
    {
        try {
            fn();
        } catch (const FileError &e) {
            return e.code();
        }
        // The value returned below is one that some tests expect, so only this recorded failure
        // makes a missing throw count.
        ADD_FAILURE() << "no FileError";
        return FileError::Code::fileWriteUnknown;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(RecoveryRequestIDsTest, IdsAreStableUntilReleasedAndSurviveARelaunch)
{
    QString id;
    {
        RecoveryRequestIDs ids(path());
        // No file yet is no error: the first request makes the folder and the file.
        id = ids.requestID("trash:item-1");
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch());
        EXPECT_EQ(ids.requestID("trash:item-1"), id);
        EXPECT_EQ(fileObject().value("trash:item-1").toString(), id);
        EXPECT_NE(ids.requestID("restore:item-1"), id);
    }
    RecoveryRequestIDs relaunched(path());
    EXPECT_EQ(relaunched.requestID("trash:item-1"), id);

    // A release that names another id than the stored one must leave the entry alone.
    relaunched.release("trash:item-1", "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(relaunched.requestID("trash:item-1"), id);
    relaunched.release("trash:item-1", id);
    EXPECT_FALSE(fileObject().contains("trash:item-1"));
    // The neighbour key is still stored, so the release rewrote the file without one entry and did
    // not empty it.
    EXPECT_TRUE(fileObject().contains("restore:item-1"));
    EXPECT_NE(relaunched.requestID("trash:item-1"), id);

    relaunched.clear();
    EXPECT_EQ(fileBytes(), "{}");
    EXPECT_NE(relaunched.requestID("restore:item-1"), id);
}

TEST_F(RecoveryRequestIDsTest, AnUntrustworthyFileHandsOutNoIds)
{
    // An array at the top, a value that is a number, a syntax error and no bytes at all. An
    // existing empty file is therefore not treated like a missing one.
    for (const QByteArray &bytes : {QByteArray("[]"), QByteArray("{\"a\":1}"), QByteArray("{broken"), QByteArray("")}) {
        SCOPED_TRACE(bytes.constData());
        writeFile(bytes);
        RecoveryRequestIDs ids(path());
        EXPECT_TRUE(ids.isUnreadable());
        EXPECT_EQ(errorOf([&] { ids.requestID("trash:x"); }), FileError::Code::fileReadCorruptFile);
        ids.release("unknown", "x");
        // Even after clear() it keeps refusing until the next launch, and the file is left as "{}".
        ids.clear();
        EXPECT_EQ(fileBytes(), "{}");
        EXPECT_EQ(errorOf([&] { ids.requestID("trash:x"); }), FileError::Code::fileReadCorruptFile);
    }
}

TEST_F(RecoveryRequestIDsTest, AStoredValueThatIsNoUUIDFailsOnlyItsKey)
{
    // Inside the raw string \n stays a JSON escape, so trash:n decodes to a valid UUID plus a line
    // break, which a pattern ending in $ would let through.
    writeFile(R"({"trash:a":"not-a-uuid","trash:b":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
              R"("trash:n":"3F2504E0-4F89-11D3-9A0C-0305E82C3301\n"})");
    RecoveryRequestIDs ids(path());
    EXPECT_FALSE(ids.isUnreadable());
    EXPECT_EQ(errorOf([&] { ids.requestID("trash:a"); }), FileError::Code::fileReadCorruptFile);
    EXPECT_EQ(errorOf([&] { ids.requestID("trash:n"); }), FileError::Code::fileReadCorruptFile);
    // A UUID is handed back as stored.
    EXPECT_EQ(ids.requestID("trash:b"), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_FALSE(ids.requestID("trash:c").isEmpty());
}

TEST_F(RecoveryRequestIDsTest, AFailedWriteHandsOutNoIdAndKeepsTheMap)
{
    // A folder that cannot be made: its parent is a file.
    QFile blocker(m_dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RecoveryRequestIDs noFolder(m_dir.filePath("blocker/ids.json"));
    EXPECT_EQ(errorOf([&] { noFolder.requestID("k"); }), FileError::Code::fileWriteUnknown);

    // A file that cannot be replaced: a folder stands at its path.
    RecoveryRequestIDs ids(path());
    const QString kept = ids.requestID("trash:a");
    // From here the object has trash:a in its map but a path it cannot write.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path()));
    EXPECT_EQ(errorOf([&] { ids.requestID("trash:b"); }), FileError::Code::fileWriteUnknown);
    EXPECT_EQ(errorOf([&] { ids.release("trash:a", kept); }), FileError::Code::fileWriteUnknown);
    // The folder still blocks the path, so this shows both that the failed release kept the entry
    // and that a known key needs no write.
    EXPECT_EQ(ids.requestID("trash:a"), kept);
    ids.clear();

    ASSERT_TRUE(QDir(path()).removeRecursively());
    RecoveryRequestIDs later(path());
    EXPECT_FALSE(later.isUnreadable());
    const QString b1 = later.requestID("trash:b");
    EXPECT_EQ(later.requestID("trash:b"), b1);
}

TEST(RecoveryRequestIDsShared, UsesTheFileInTheApplicationDataFolder)
{
    EXPECT_EQ(RecoveryRequestIDs::shared().filePath(),
              test::testHome() + "/data/Quillary/quillary-recovery-request-ids.json");
}
