/*
 * Tests how a local file is uploaded: what type its name gives it, what the service is told, and
 * whether the outcome is an upload, a failure, a thrown quota error or a queued copy. The fixture
 * writes real files to a temporary folder, runs the upload task to its end against the development
 * service, then reads that service's request log and state and the model's operation queue. The
 * log is cleared after sign-in, so what a test finds there comes from its own upload.
 */
#include "app/ModelFixture.h"

#include "api/APIError.h"
#include "app/model/LocalFileUpload.h"
#include "platform/AppPaths.h"
#include "platform/JsonReader.h"
#include "support/CountingFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>

using namespace quillary;
using quillary::test::runTask;

namespace {

using test::CountingFile;
using test::ReadCounts;

class LocalFileUploadTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: signing in and clearing the log both use the service.
        // Sign-in makes requests of its own, which would break the test that expects an empty log.
        test::ModelTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        signInDemo();
        service().requestLog().clear();
    }

    // The file is flushed and closed when the local QFile goes out of scope, so the bytes are on
    // disk before the caller uses the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Holds plain pointers to the fixture's client and queue, so the result must not outlive the
    // test.
    LocalUploadServices uploadServices() { return LocalUploadServices{&client(), m_queue.get(), {}}; }

    LocalUploadResult upload(const QString &path, bool autoTransform = false, LocalUploadServices services = {})
    {
        // A default-built services value has no api and gets the fixture's own. A test that passes
        // its own set must fill in api, or its other changes are replaced here too.
        if (!services.api) {
            services = uploadServices();
        }
        return runTask(uploadLocalFile(services, QUrl::fromLocalFile(path), autoTransform), 60'000);
    }

    // The newest matching request wins. With no match the object is empty, so a lookup gives an
    // empty value and the expectation fails instead of the test crashing.
    QJsonObject lastBody(const QByteArray &method, const QByteArray &path)
    {
        const auto matching = service().requestLog().matching(method, path);
        return matching.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(matching.last().body).object();
    }

    QTemporaryDir m_files;
};

// The ending decides, in either letter case. No ending, an unknown one or a bare final dot falls
// back to application/octet-stream.
TEST(LocalFileUploadMime, TheTypeComesFromTheFileName)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"shot.png", "image/png"},
        {"paper.pdf", "application/pdf"},
        {"notes.txt", "text/plain"},
        {"README", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {"photo.JPG", "image/jpeg"},
        {"thing.qqqunknown", "application/octet-stream"},
        {"archive.", "application/octet-stream"},
    };
    for (const auto &[name, mime] : cases) {
        EXPECT_EQ(mimeTypeForFileName(name), mime) << name.toStdString();
    }
}

TEST_F(LocalFileUploadTest, AFileIsUploadedUnderItsNameAndType)
{
    const LocalUploadResult result = upload(writeFile("shot.png", "not really a png"), true);
    ASSERT_EQ(result.kind, LocalUploadResult::Kind::uploaded) << result.failure.toStdString();
    EXPECT_FALSE(result.userItemId.isEmpty());
    EXPECT_NE(service().state().findItem(demoId(), result.userItemId), nullptr);
    const QJsonObject sign = lastBody("POST", "/api/uploads/signed-url");
    EXPECT_EQ(sign["filename"].toString(), "shot.png");
    EXPECT_EQ(sign["mime"].toString(), "image/png");
    // The 16 is the byte count of "not really a png"; the content is no image, yet the type is
    // still image/png.
    EXPECT_EQ(sign["size"].toInteger(), 16);
    // The transform choice travels with the finalizing request, not with the signing one.
    EXPECT_EQ(lastBody("POST", "/api/uploads/finalize-document")["auto_transform"].toBool(), true);
    EXPECT_TRUE(m_queue->ops().isEmpty());
}

TEST_F(LocalFileUploadTest, WhatCannotBeSentFailsWithoutARequest)
{
    QDir(m_files.path()).mkdir("folder");
    const std::vector<std::pair<const char *, QString>> cases{
        {"empty file", writeFile("empty.txt", "")},
        {"folder", m_files.filePath("folder")},
        {"missing file", m_files.filePath("missing.txt")},
    };
    for (const auto &[name, path] : cases) {
        const LocalUploadResult result = upload(path);
        EXPECT_EQ(result.kind, LocalUploadResult::Kind::failed) << name;
        EXPECT_FALSE(result.failure.isEmpty()) << name;
    }
    EXPECT_TRUE(service().requestLog().isEmpty());
    EXPECT_TRUE(m_queue->ops().isEmpty());
}

TEST_F(LocalFileUploadTest, RefusalsOfTheServiceAreThrownOnlyForTheQuotas)
{
    const QString path = writeFile("talk.m4a", "audio bytes");
    struct Case {
        const char *name;
        int status;
        QJsonObject body;
        // Empty means the refusal comes back as a failed result instead of an exception.
        std::optional<APIError::Kind> thrown;
    };
    const std::vector<Case> cases{
        {"storage cap", 402, {{"code", "storage_full"}}, APIError::Kind::cap},
        {"minutes", 402, {{"code", "transcription_minutes_exhausted"}, {"message", "No minutes left."}}, APIError::Kind::minutesExhausted},
        {"server error", 500, {}, std::nullopt},
        {"too large", 413, {{"error", "too_large"}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Armed anew for each case, just before the upload whose signing request is to meet it.
        service().faults().failNext("POST", "/api/uploads/signed-url", c.status, c.body);
        if (c.thrown) {
            const APIError e = expectThrow<APIError>([&] { upload(path); });
            EXPECT_EQ(e.kind(), *c.thrown);
        } else {
            EXPECT_EQ(upload(path).kind, LocalUploadResult::Kind::failed);
        }
    }
    EXPECT_TRUE(m_queue->ops().isEmpty()) << "refusals are not kept for later";
}

TEST_F(LocalFileUploadTest, OfflineTheFileIsCopiedIntoTheQueue)
{
    QByteArray bytes;
    for (int i = 0; i < 300'000; ++i) {
        // A repeating alphabet rather than one letter, so swapped or shifted pieces would show in
        // the byte comparison.
        bytes.append(char('a' + i % 26));
    }
    const QString path = writeFile("lecture notes.pdf", bytes);
    // Stopped only now, because the sign-in during set-up needs the service.
    service().stopListening();
    const LocalUploadResult result = upload(path);
    ASSERT_EQ(result.kind, LocalUploadResult::Kind::queued) << result.failure.toStdString();

    ASSERT_EQ(m_queue->ops().size(), 1);
    const OpQueue::Op op = m_queue->ops()[0];
    EXPECT_EQ(op.kind, OpQueue::Kind::uploadFile);
    // The queued operation finds its bytes by this name alone; the user's own file name is kept
    // separately beside it.
    EXPECT_EQ(op.payload["parked"], result.pendingReference);
    EXPECT_EQ(op.payload["filename"], "lecture notes.pdf");
    EXPECT_EQ(op.payload["mime"], "application/pdf");
    EXPECT_EQ(op.payload["adapt"], "0");
    EXPECT_TRUE(result.pendingReference.endsWith(".pdf"));
    EXPECT_EQ(result.pendingReference, result.pendingReference.toLower());

    const QString staged = AppPaths::childPath(OpQueue::pendingUploadsFolder(), result.pendingReference);
    QFile copy(staged);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes) << "the staged copy is the file, byte for byte";
    EXPECT_TRUE(QFile::exists(path)) << "the dropped file itself stays where it was";
    // The staged copy lies in the queue's folder, not in m_files, so it is removed by hand.
    OpQueue::removeStagedUpload(result.pendingReference);
}

TEST_F(LocalFileUploadTest, ALargeFileIsSentInSmallReads)
{
    constexpr qint64 size = 8 * 1024 * 1024;
    const QString path = m_files.filePath("big.mov");
    ASSERT_TRUE(test::makeSparseFile(path, size));
    auto counts = std::make_shared<ReadCounts>();
    LocalUploadServices services = uploadServices();
    // Replaces the opener so that reads are counted; the shared counts stay readable after the
    // upload has let go of the device.
    services.openFile = [counts](const QString &p) -> std::unique_ptr<QIODevice> {
        auto file = std::make_unique<CountingFile>(p, counts);
        if (!file->open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        return file;
    };
    const LocalUploadResult result = upload(path, false, services);
    ASSERT_EQ(result.kind, LocalUploadResult::Kind::uploaded) << result.failure.toStdString();
    // The sum equals the file's 8,388,608 bytes, so no part is read twice. With the 4 MiB limit
    // below, that takes at least two reads.
    EXPECT_EQ(counts->totalRead, size);
    EXPECT_LE(counts->largestRead, 4 * 1024 * 1024) << "never the whole file in one read";
    EXPECT_EQ(lastBody("POST", "/api/uploads/signed-url")["mime"].toString(), "video/quicktime");
}

} // namespace
