/*
 * Covers the life of a live recording through the client: admission, announcing the upload,
 * putting the audio to storage, writing the upload path beside the recording, and the save that
 * makes the item. The order matters, because the written path is what lets a failed save be
 * repeated without a second upload. The tests steer single steps with prepared answers or faults,
 * then read the request log, the folder and the service state to see where the sequence stopped.
 * The last test checks the folder rules directly, without a service.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "endpoints/LiveRecordingFolder.h"
#include "platform/AppPaths.h"
#include "store/FileError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quillary;
using quillary::test::runTask;

namespace {

// The text a user sees when storage refuses the audio, whatever status storage gave.
const QString kFailedPut = QStringLiteral("Audio upload failed. Your recording is kept on this device.");

// Each test starts with a recording on disk, session s-1 admitted and an empty request log.
class RecordingEndpoints : public test::EndpointTest {
protected:
    // The base set-up comes first because the later steps use the client and the service. The log
    // is cleared last, so the admission of s-1 does not show up in the counts of a test. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        EndpointTest::SetUp();
        ASSERT_TRUE(m_root.isValid());
        m_folder = LiveRecordingFolder::sessionFolder("s-1", m_root.path());
        ASSERT_TRUE(QDir().mkpath(m_folder));
        m_recording = LiveRecordingFolder::recordingFile("s-1", m_root.path());
        QFile file(m_recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(m_audio);
        file.close();
        runTask(client().startLiveRecording("s-1"));
        service().requestLog().clear();
    }

    QUrl recordingURL() const { return QUrl::fromLocalFile(m_recording); }
    int count(const QByteArray &method, const QByteArray &path) { return service().requestLog().matching(method, path).size(); }
    // Counts by method alone, because the address of an upload comes from the service's answer and
    // is not known beforehand.
    int puts()
    {
        int n = 0;
        for (const dev::LoggedRequest &r : service().requestLog().entries()) {
            n += r.method == "PUT" ? 1 : 0;
        }
        return n;
    }
    // Empty optional when no upload path was written, which is how the tests see that a save
    // stopped before that step.
    std::optional<QString> uploadPath() const { return LiveRecordingFolder::readUploadPath(m_folder); }

    QTemporaryDir m_root;
    QString m_folder;
    QString m_recording;
    // 22 bytes, the size the upload request has to announce.
    QByteArray m_audio = QByteArray("ftypM4A recorded audio");
};

} // namespace

TEST_F(RecordingEndpoints, RequestsCarryTheSessionIdInCamelCase)
{
    service().requestLog().clear();
    const RecordingConfig config = runTask(client().fetchRecordingConfig());
    EXPECT_EQ(config.ownerId, accountId());
    EXPECT_TRUE(config.liveEnabled);
    const RecordingAdmission admission = runTask(client().startLiveRecording("s-2"));
    EXPECT_EQ(admission.sessionId, "s-2");
    EXPECT_TRUE(admission.relayUrl.startsWith("wss://127.0.0.1:")) << admission.relayUrl.toStdString();
    EXPECT_FALSE(admission.ticket.isEmpty());
    EXPECT_TRUE(QDateTime::fromString(admission.captureDeadline, Qt::ISODateWithMs).isValid());
    runTask(client().discardLiveRecording("s-2"));
    const LiveRecordingSave adapted = runTask(client().saveLiveRecording("s-1", recordingURL(), "Standup", std::nullopt, true));

    struct Case {
        const char *method;
        const char *path;
        QJsonObject body; // empty: no body
    };
    // The save row takes its path from the answer of the save above, since the service chooses it.
    // It has no adapt field, because adapting is the default and is left out of the body.
    const Case cases[] = {
        {"GET", "/api/recordings/config", {}},
        {"POST", "/api/recordings/live/start", {{"sessionId", "s-2"}}},
        {"POST", "/api/recordings/live/discard", {{"sessionId", "s-2"}}},
        {"POST", "/api/recordings/live/upload", {{"sessionId", "s-1"}, {"size", m_audio.size()}, {"mime", "audio/mp4"}}},
        {"POST", "/api/recordings/live/save", {{"sessionId", "s-1"}, {"path", adapted.path}, {"title", "Standup"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const auto sent = lastRequest(c.method, c.path);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(bodyOf(*sent), c.body);
        // bodyOf turns both an empty body and {} into an empty object, so the raw bytes are
        // checked too: the config request must carry no body at all.
        EXPECT_EQ(sent->body.isEmpty(), c.body.isEmpty());
        EXPECT_TRUE(sent->header("x-quillary-client").has_value());
    }
    EXPECT_EQ(count("POST", "/api/recordings/live/save"), 1);

    // With adapt false the save says so, and only then.
    runTask(client().startLiveRecording("s-3"));
    runTask(client().saveLiveRecording("s-3", recordingURL(), "Quiet", std::nullopt, false));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/recordings/live/save"))["adapt"], QJsonValue(false));
    // Session id, path and title, plus adapt.
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/recordings/live/save")).size(), 4);
}

TEST_F(RecordingEndpoints, ASaveUploadsRecordsTheUploadPathAndMakesTheItem)
{
    const LiveRecordingSave saved = runTask(client().saveLiveRecording("s-1", recordingURL(), "Standup", std::nullopt, true));
    EXPECT_EQ(uploadPath(), std::optional<QString>(saved.path));
    // Looks the object up under the path the client returned, so the audio must have arrived whole
    // and under that same path.
    const auto stored = service().state().endpoints.uploads.storedObject(accountId(), saved.path);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bytes, m_audio);
    const auto put = service().requestLog().entries();
    const dev::DevItem *item = service().state().findItem(accountId(), saved.itemId);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, "Standup");
    EXPECT_EQ(item->mediaKind, std::optional<QString>("audio"));
    EXPECT_EQ(puts(), 1);
    for (const dev::LoggedRequest &r : service().requestLog().entries()) {
        if (r.method == "PUT") {
            // The type must match the mime value announced in the upload request.
            EXPECT_EQ(r.header("Content-Type").value_or(""), "audio/mp4");
            EXPECT_FALSE(r.header("Origin").has_value());
        }
    }
}

TEST_F(RecordingEndpoints, AFailedSaveResumesFromTheUploadPathWithoutUploadingAgain)
{
    // Only the save fails. The announcement and the PUT before it succeed, so the upload path must
    // already be on disk when the error reaches the caller.
    service().faults().failNext("POST", "/api/recordings/live/save", 500, QJsonObject{{"error", "busy"}});
    expectThrow<APIError>([&] { runTask(client().saveLiveRecording("s-1", recordingURL(), "Standup", std::nullopt, true)); });
    const auto recorded = uploadPath();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_FALSE(recorded->isEmpty());
    EXPECT_EQ(puts(), 1);

    service().requestLog().clear();
    // Passing the recorded path skips both the announcement and the PUT, which leaves one request
    // in the log.
    const LiveRecordingSave saved = runTask(client().saveLiveRecording("s-1", recordingURL(), "Standup", uploadPath(), true));
    EXPECT_EQ(saved.path, *recorded);
    EXPECT_EQ(service().requestLog().size(), 1) << "only the save";
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/recordings/live/save"))["path"].toString(), *recorded);

    // An empty recorded path is still a path, sent as it is.
    service().requestLog().clear();
    service().faults().respondNext("POST", "/api/recordings/live/save", dev::HttpResponse::json(200, QJsonObject{{"item_id", "x"}}));
    // An optional holding an empty string differs from an empty optional: the first resumes with
    // that path, the second starts an upload. The answer spells its id item_id here and itemId in
    // other tests, and both are read.
    const LiveRecordingSave empty = runTask(client().saveLiveRecording("s-1", recordingURL(), "T", QString(""), true));
    EXPECT_EQ(empty, (LiveRecordingSave{"x", ""}));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/recordings/live/save"))["path"], QJsonValue(""));
    EXPECT_EQ(service().requestLog().size(), 1);
}

TEST_F(RecordingEndpoints, LiveUploadAnswersDecideWhetherAudioIsPut)
{
    struct Case {
        const char *name;
        QJsonObject answer;
        bool saved; // else badURL with no save
    };
    // With uploaded true the url is not needed, and even one that would be refused does no harm.
    // Without the flag the answer counts as not uploaded, so a usable url is required: a missing
    // one and plain http to another host both end in the same error.
    const Case cases[] = {
        {"already uploaded, no url", {{"path", "stored/a.m4a"}, {"uploaded", true}}, true},
        {"already uploaded, refused url ignored", {{"path", "stored/b.m4a"}, {"uploaded", true}, {"signed_url", "http://elsewhere.example.com/x"}}, true},
        {"not uploaded, no url", {{"path", "stored/c.m4a"}, {"uploaded", false}}, false},
        {"no flag, no url", {{"path", "stored/d.m4a"}}, false},
        {"plain http elsewhere", {{"path", "stored/e.m4a"}, {"signed_url", "http://storage.example.com/x"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier row wrote, so that uploadPath() speaks for this row alone.
        QFile::remove(m_folder + "/upload-path");
        service().requestLog().clear();
        service().faults().respondNext("POST", "/api/recordings/live/upload", dev::HttpResponse::json(200, c.answer));
        service().faults().respondNext("POST", "/api/recordings/live/save", dev::HttpResponse::json(200, QJsonObject{{"itemId", "item-1"}}));
        if (c.saved) {
            const LiveRecordingSave saved = runTask(client().saveLiveRecording("s-1", recordingURL(), "T", std::nullopt, true));
            EXPECT_EQ(saved, (LiveRecordingSave{"item-1", c.answer["path"].toString()}));
            EXPECT_EQ(uploadPath(), std::optional<QString>(c.answer["path"].toString()));
            EXPECT_EQ(count("POST", "/api/recordings/live/save"), 1);
        } else {
            const APIError e = expectThrow<APIError>([&] { runTask(client().saveLiveRecording("s-1", recordingURL(), "T", std::nullopt, true)); });
            EXPECT_EQ(e.userText(), "Bad request URL.");
            EXPECT_EQ(uploadPath(), std::nullopt);
            EXPECT_EQ(count("POST", "/api/recordings/live/save"), 0);
            // In a failing row the prepared save answer was never used. Left in place, it would
            // answer a save in a later row.
            service().faults().clear();
        }
        // Holds for both outcomes: audio already stored is not sent again, and a refused url stops
        // the save before the PUT.
        EXPECT_EQ(puts(), 0);
    }
}

TEST_F(RecordingEndpoints, ARefusedOrLostPutKeepsTheRecordingAndWritesNoUploadPath)
{
    // A redirect counts as a refusal just like 403 and 500. The client reports all three as 502
    // with its own text, so the status from storage does not reach the caller.
    for (const int status : {403, 500, 301}) {
        SCOPED_TRACE(status);
        service().requestLog().clear();
        // Matches by prefix because the rest of the storage path differs from upload to upload.
        // The 1 limits the fault to a single PUT.
        service().faults().respondNext("PUT", "/storage/uploads/", dev::HttpResponse{status, {}, {}}, 1, dev::FaultInjector::PathMatch::Prefix);
        const APIError e = expectThrow<APIError>([&] { runTask(client().saveLiveRecording("s-1", recordingURL(), "T", std::nullopt, true)); });
        EXPECT_EQ(e.kind(), APIError::Kind::http);
        EXPECT_EQ(e.status(), 502);
        EXPECT_EQ(e.userText(), kFailedPut);
        EXPECT_EQ(uploadPath(), std::nullopt);
        EXPECT_EQ(count("POST", "/api/recordings/live/save"), 0);
        // The local file is the only copy left after a refused upload, so it must survive the
        // error.
        EXPECT_TRUE(QFile::exists(m_recording));
    }

    // A lost connection stays a transport error and is not turned into the 502 above, so callers
    // can tell being offline from being refused. Always keeps the fault active, so repeating the
    // PUT could not succeed either.
    service().faults().dropNext("PUT", "/storage/uploads/", dev::FaultInjector::Always, dev::FaultInjector::PathMatch::Prefix);
    expectThrow<TransportError>([&] { runTask(client().saveLiveRecording("s-1", recordingURL(), "T", std::nullopt, true)); });
    EXPECT_EQ(uploadPath(), std::nullopt);
}

TEST_F(RecordingEndpoints, AnUnreadableRecordingIsAnnouncedWithSizeZero)
{
    const QUrl missing = QUrl::fromLocalFile(m_folder + "/gone.m4a");
    // Answering that the audio is already uploaded lets the save finish without the file, so the
    // announced size can be looked at on its own.
    service().faults().respondNext("POST", "/api/recordings/live/upload",
                                   dev::HttpResponse::json(200, QJsonObject{{"path", "stored/z.m4a"}, {"uploaded", true}}));
    service().faults().respondNext("POST", "/api/recordings/live/save", dev::HttpResponse::json(200, QJsonObject{{"item_id", "z"}}));
    runTask(client().saveLiveRecording("s-1", missing, "T", std::nullopt, true));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/recordings/live/upload"))["size"], QJsonValue(0));
}

TEST_F(RecordingEndpoints, AnUploadPathThatCannotBeWrittenStopsTheSave)
{
    // A folder in the way of the file makes the write fail.
    ASSERT_TRUE(QDir().mkpath(m_folder + "/upload-path"));
    // The path has to be on disk before the save is sent. Otherwise a save that then failed could
    // not be resumed without uploading again.
    expectThrow<FileError>([&] { runTask(client().saveLiveRecording("s-1", recordingURL(), "T", std::nullopt, true)); });
    EXPECT_EQ(count("POST", "/api/recordings/live/save"), 0);
}

TEST_F(RecordingEndpoints, AdmissionsThatWouldMisleadTheStudioAreRefused)
{
    struct Case {
        const char *name;
        QString sessionId;
        QString relayUrl;
        std::optional<QString> error; // none: accepted
    };
    // A relay must use wss, except that ws is accepted on the local machine. Each refused row has
    // a single fault: the bad relays come with a good session id and the bad ids with a good
    // relay, so the message shows which check fired. The bad ids are ones that could not name a
    // folder directly below the recordings root.
    const Case cases[] = {
        {"secure relay", "abc-1", "wss://relay.example.com/r", std::nullopt},
        {"loopback relay", "abc-1", "ws://localhost:9000/r", std::nullopt},
        {"clear-text relay elsewhere", "abc-1", "ws://relay.example.com/r", QString("Bad request URL.")},
        {"not a relay", "abc-1", "https://relay.example.com/r", QString("Bad request URL.")},
        {"climbing session id", "../x", "wss://relay.example.com/r", QString("The service sent an unusable recording session.")},
        {"nested session id", "a/b", "wss://relay.example.com/r", QString("The service sent an unusable recording session.")},
        {"empty session id", "", "wss://relay.example.com/r", QString("The service sent an unusable recording session.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().faults().respondNext("POST", "/api/recordings/live/start",
                                       dev::HttpResponse::json(200, QJsonObject{{"sessionId", c.sessionId},
                                                                                {"captureDeadline", "2026-01-01T16:00:00Z"},
                                                                                {"relay_url", c.relayUrl},
                                                                                {"ticket", "t"}}));
        // An accepted relay address must come back unchanged.
        if (!c.error) {
            EXPECT_EQ(runTask(client().startLiveRecording("abc-1")).relayUrl, c.relayUrl);
            continue;
        }
        const APIError e = expectThrow<APIError>([&] { runTask(client().startLiveRecording("abc-1")); });
        EXPECT_EQ(e.userText(), *c.error);
    }
}

TEST(LiveRecordingFolderTest, SessionFoldersStayInsideTheRootAndUploadPathsReadAsUtf8)
{
    QTemporaryDir root;
    struct Case {
        QString sessionId;
        bool hasFolder;
    };
    // Spaces and dashes are fine in an id. Both kinds of slash, the two dot names and the empty id
    // are refused, since each would lead to another folder or to the root itself.
    const Case cases[] = {{"s-1", true}, {"2026-01-01 standup", true}, {"../x", false}, {"a/b", false}, {"..", false}, {".", false}, {"", false}, {"a\\b", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sessionId.toStdString());
        const QString folder = LiveRecordingFolder::sessionFolder(c.sessionId, root.path());
        // An empty string is the sign of refusal, and recordingFile passes it on. Callers must
        // check for it before they build a path from the result.
        EXPECT_EQ(!folder.isEmpty(), c.hasFolder);
        if (c.hasFolder) {
            EXPECT_EQ(folder, root.path() + "/" + c.sessionId);
            EXPECT_EQ(LiveRecordingFolder::recordingFile(c.sessionId, root.path()), folder + "/recording.m4a");
        } else {
            EXPECT_TRUE(LiveRecordingFolder::recordingFile(c.sessionId, root.path()).isEmpty());
        }
    }
    // Without a root the folder lies below the app support directory.
    EXPECT_EQ(LiveRecordingFolder::sessionFolder("s-9"), AppPaths::appSupportDir() + "/LiveRecordings/s-9");

    const QString folder = root.path();
    // A missing file reads as no path, the normal state before a first upload.
    EXPECT_EQ(LiveRecordingFolder::readUploadPath(folder), std::nullopt);
    ASSERT_TRUE(LiveRecordingFolder::writeUploadPath(folder, "acct/live/ü.m4a"));
    EXPECT_EQ(LiveRecordingFolder::readUploadPath(folder), std::optional<QString>("acct/live/ü.m4a"));
    QFile file(folder + "/upload-path");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The ü takes two bytes in UTF-8, so these 15 characters are 16 bytes in the file, with no
    // line break or quotes added.
    EXPECT_EQ(file.readAll(), QString("acct/live/ü.m4a").toUtf8()) << "nothing around the path";
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes ff and fe never occur in valid UTF-8. Such a file reads as no path at all, not as
    // text with replacement characters that would then be sent to the service.
    file.write("\xff\xfe not utf-8");
    file.close();
    EXPECT_EQ(LiveRecordingFolder::readUploadPath(folder), std::nullopt);
}
