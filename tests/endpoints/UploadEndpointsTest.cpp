/*
 * Checks uploads from end to end: the client asks for a signed address, PUTs the bytes there and
 * then posts to one of two finalize routes, which gives the item id. The tests read the service's
 * request log to see what was sent at each step, and replace single answers through faults to see
 * where the sequence stops. Other tests call the lower layers directly: putUploadBytes,
 * putToStorage and the address check serviceTransferURL. The later ones cover bodies read from
 * disk and uploads staged while offline.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "endpoints/StoragePut.h"
#include "platform/AppPaths.h"
#include "platform/JsonReader.h"
#include "store/OpQueue.h"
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

class UploadEndpoints : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        // Requests made during the base set-up would otherwise be counted by the tests.
        service().requestLog().clear();
    }

    QList<dev::LoggedRequest> requests(const QByteArray &method, const QByteArray &path)
    {
        return service().requestLog().matching(method, path);
    }
    // Selects by method and not by path, because the path of a signed address differs from upload
    // to upload.
    QList<dev::LoggedRequest> storagePuts()
    {
        QList<dev::LoggedRequest> puts;
        for (const dev::LoggedRequest &r : service().requestLog().entries()) {
            if (r.method == "PUT") {
                puts << r;
            }
        }
        return puts;
    }
    // Adds up both routes, so 1 means that exactly one of them was called once, and 0 that the
    // upload stopped before finalizing.
    int finalizeCount()
    {
        return requests("POST", "/api/uploads/finalize").size() + requests("POST", "/api/uploads/finalize-document").size();
    }

    // A sign answer the test chooses, pointing at a location the service really signed.
    dev::HttpResponse signAnswer(const QString &kind, const QString &mime, qint64 size, const QString &url = {})
    {
        // The counter gives each answer a path of its own, chosen-1, chosen-2 and so on, so
        // uploads within one test do not share a stored object.
        const QString path = accountId() + "/uploads/chosen-" + QString::number(++m_signed);
        // The service must know the path, type and size, or its storage route would refuse the PUT
        // and the finalize would find nothing.
        const QString token = service().state().endpoints.uploads.sign(accountId(), path, mime, size);
        // A url passed in replaces only the address; the path still belongs to a real signature,
        // so a failure comes from the address alone.
        const QString signedUrl = url.isEmpty() ? dev::signedUploadUrl(service().baseUrl(), token).toString() : url;
        return dev::HttpResponse::json(200, QJsonObject{{"path", path}, {"signedUrl", signedUrl}, {"mime", mime}, {"kind", kind}});
    }

    // Sorted because the expected list is sorted too, which makes the comparison one of key sets
    // and not of order.
    static QStringList keysOf(const QJsonObject &object)
    {
        QStringList keys = object.keys();
        keys.sort();
        return keys;
    }

    int m_signed = 0;
};

} // namespace

TEST_F(UploadEndpoints, RequestsOfFileAndVoiceUploads)
{
    struct Case {
        const char *name;
        bool voice;
        std::optional<QString> title; // voice notes
        std::optional<QString> userItemId;
        QString expectedFilename;
        QString finalizePath;
        QStringList finalizeKeys;
    };
    // The whole key set is compared, so an extra key in the finalize body fails the test just as a
    // missing one does.
    const QStringList fileKeys{"auto_transform", "filename", "in_kb", "kind", "mime", "path", "size"};
    // For a voice note a missing title and an empty one act alike: the file is called
    // voice-note.m4a and no title key is sent. With the title "Standup / notes" the name is
    // "Standup / notes.m4a", slash included, and the title is sent as well.
    const Case cases[] = {
        {"file", false, std::nullopt, std::nullopt, "notes.pdf", "/api/uploads/finalize-document", fileKeys},
        {"file with item id", false, std::nullopt, QString("Local-ID-1"), "notes.pdf", "/api/uploads/finalize-document", fileKeys + QStringList{"user_item_id"}},
        {"voice without title", true, std::nullopt, std::nullopt, "voice-note.m4a", "/api/uploads/finalize", fileKeys + QStringList{"recorded"}},
        {"voice with empty title", true, QString(""), std::nullopt, "voice-note.m4a", "/api/uploads/finalize", fileKeys + QStringList{"recorded"}},
        {"voice with title", true, QString("Standup / notes"), QString("v-1"), "Standup / notes.m4a", "/api/uploads/finalize",
         fileKeys + QStringList{"recorded", "title", "user_item_id"}},
    };
    const QByteArray bytes("%PDF-1.4 a small file");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the single PUT and single finalize expected below would also count those
        // of the earlier cases.
        service().requestLog().clear();
        // The flag before the item id is false for voice notes and true for files, which is why
        // auto_transform is expected to be the opposite of c.voice further down.
        const std::optional<QString> id = c.voice ? runTask(client().uploadVoiceNote(bytes, c.title, false, c.userItemId))
                                                  : runTask(client().uploadFile(bytes, "notes.pdf", "application/pdf", true, c.userItemId));
        const QString mime = c.voice ? "audio/mp4" : "application/pdf";

        const auto sign = lastRequest("POST", "/api/uploads/signed-url");
        ASSERT_TRUE(sign.has_value());
        EXPECT_EQ(bodyOf(*sign), (QJsonObject{{"mime", mime}, {"size", bytes.size()}, {"filename", c.expectedFilename}}));

        const auto puts = storagePuts();
        ASSERT_EQ(puts.size(), 1);
        EXPECT_EQ(puts[0].body, bytes);
        EXPECT_EQ(puts[0].header("Content-Type").value_or(""), mime.toUtf8());
        // The signed address takes the bytes and their type; the headers that the client puts on
        // its API requests must not go along to storage.
        for (const QByteArray header : {"Origin", "Accept", "x-quillary-client", "x-quillary-surface"}) {
            EXPECT_FALSE(puts[0].header(header).has_value()) << header.constData();
        }

        const auto finalize = lastRequest("POST", c.finalizePath.toUtf8());
        ASSERT_TRUE(finalize.has_value());
        EXPECT_EQ(finalizeCount(), 1);
        const QJsonObject body = bodyOf(*finalize);
        QStringList expectedKeys = c.finalizeKeys;
        expectedKeys.sort();
        EXPECT_EQ(keysOf(body), expectedKeys);
        EXPECT_EQ(body["in_kb"], QJsonValue(true));
        EXPECT_EQ(body["auto_transform"], QJsonValue(!c.voice));
        EXPECT_EQ(body["filename"].toString(), c.expectedFilename);
        EXPECT_EQ(body["size"].toInteger(), bytes.size());
        EXPECT_EQ(body["mime"].toString(), mime);
        if (c.voice) {
            EXPECT_EQ(body["recorded"], QJsonValue(true));
        }
        if (c.title && !c.title->isEmpty()) {
            EXPECT_EQ(body["title"].toString(), *c.title);
        }
        if (c.userItemId) {
            EXPECT_EQ(body["user_item_id"].toString(), *c.userItemId);
            // An id chosen by the caller must come back as the result, and the service's item is
            // then looked up under it.
            EXPECT_EQ(id, c.userItemId);
        }
        ASSERT_TRUE(id.has_value());
        const dev::DevItem *item = service().state().findItem(accountId(), *id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->ingestSource, c.voice ? QString("voice_recording") : QString("file_upload"));
    }
}

TEST_F(UploadEndpoints, TheAnswersKindAloneChoosesTheFinalizePath)
{
    struct Case {
        const char *kind;
        bool voice;
        const char *finalizePath;
    };
    // For a file only the exact lower-case words "audio" and "video" lead to the finalize route;
    // "Audio", an empty kind and other words go to finalize-document. A voice note goes to
    // finalize even when the answer calls it a document or an image.
    const Case cases[] = {
        {"audio", false, "/api/uploads/finalize"},
        {"video", false, "/api/uploads/finalize"},
        {"Audio", false, "/api/uploads/finalize-document"},
        {"VIDEO", false, "/api/uploads/finalize-document"},
        {"", false, "/api/uploads/finalize-document"},
        {"document", false, "/api/uploads/finalize-document"},
        {"image", false, "/api/uploads/finalize-document"},
        {"document", true, "/api/uploads/finalize"},
        {"image", true, "/api/uploads/finalize"},
    };
    const QByteArray bytes("0123456789");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.voice ? " voice" : " file"));
        service().requestLog().clear();
        const QString mime = c.voice ? "audio/mp4" : "application/octet-stream";
        // Type and size are those of the upload that follows, because the storage route refuses a
        // PUT that differs from what was signed.
        service().faults().respondNext("POST", "/api/uploads/signed-url", signAnswer(c.kind, mime, bytes.size()));
        const auto id = c.voice ? runTask(client().uploadVoiceNote(bytes, std::nullopt, true, std::nullopt))
                                : runTask(client().uploadFile(bytes, "x.bin", "application/octet-stream", true, std::nullopt));
        EXPECT_TRUE(id.has_value());
        ASSERT_EQ(finalizeCount(), 1);
        const auto finalize = lastRequest("POST", c.finalizePath);
        ASSERT_TRUE(finalize.has_value());
        // The kind is passed on as received, so "VIDEO" is not turned into lower case on the way.
        EXPECT_EQ(bodyOf(*finalize)["kind"].toString(), QString(c.kind));
    }
}

TEST_F(UploadEndpoints, FinalizeAnswersWithoutAStringItemIdGiveNoIdAndNoError)
{
    // A number as the id, a key in another spelling, plain text and a JSON array: in each case the
    // bytes are already stored and the finalize has answered 200, so the upload counts as done and
    // just has no id to give.
    const dev::HttpResponse answers[] = {
        dev::HttpResponse::json(200, QJsonObject{{"user_item_id", 42}}),
        dev::HttpResponse::json(200, QJsonObject{{"userItemId", "camel"}}),
        dev::HttpResponse{200, {{"Content-Type", "text/plain"}}, "filed"},
        dev::HttpResponse{200, {}, "[\"a\"]"},
    };
    for (const dev::HttpResponse &answer : answers) {
        SCOPED_TRACE(answer.body.toStdString());
        service().faults().respondNext("POST", "/api/uploads/finalize-document", answer);
        EXPECT_EQ(runTask(client().uploadFile(QByteArray("abc"), "a.txt", "text/plain", false, std::nullopt)), std::nullopt);
    }
}

TEST_F(UploadEndpoints, StorageAnswersOutside2xxFailTheUploadWithTheirStatus)
{
    struct Case {
        int status;
        bool ok;
    };
    // 204 and 300 lie on either side of the line between success and failure: every 2xx status
    // listed moves on to the finalize, the others do not.
    const Case cases[] = {{200, true}, {201, true}, {204, true}, {300, false}, {403, false}, {500, false}};
    const QByteArray bytes("audio bytes");
    for (const Case &c : cases) {
        for (const bool voice : {false, true}) {
            SCOPED_TRACE(std::to_string(c.status) + (voice ? " voice" : " file"));
            service().requestLog().clear();
            // For 200 no fault is armed, so the real storage route runs and keeps the bytes. The
            // other statuses are given by a fault, which needs the prefix match because the rest
            // of the path changes with each signature.
            if (c.status != 200) {
                service().faults().respondNext("PUT", "/storage/uploads/", dev::HttpResponse{c.status, {}, {}}, 1,
                                               dev::FaultInjector::PathMatch::Prefix);
            }
            // Kept as a function so that the same upload can be run for its result or inside
            // expectThrow.
            const auto upload = [&] {
                return voice ? runTask(client().uploadVoiceNote(bytes, QString("t"), false, std::nullopt))
                             : runTask(client().uploadFile(bytes, "a.m4a", "audio/mp4", false, std::nullopt));
            };
            if (c.ok) {
                // 201 and 204 came from the fault, so nothing was stored: the finalize says so.
                if (c.status == 200) {
                    EXPECT_TRUE(upload().has_value());
                } else {
                    // The error comes from the finalize step, which shows that 201 and 204 were
                    // taken as a successful PUT.
                    const APIError e = expectThrow<APIError>([&] { upload(); });
                    EXPECT_EQ(e.code(), std::optional<QString>("upload_incomplete")) << "finalize was sent";
                }
                EXPECT_EQ(finalizeCount(), 1);
                continue;
            }
            const APIError e = expectThrow<APIError>([&] { upload(); });
            EXPECT_EQ(e.kind(), APIError::Kind::http);
            EXPECT_EQ(e.status(), c.status);
            // File and voice uploads share this text, whereas putUploadBytes in the next test
            // reports storage_put_failed. The count of 0 shows that a failed PUT ends the
            // sequence.
            EXPECT_EQ(e.userText(), "Upload failed.");
            EXPECT_EQ(finalizeCount(), 0);
        }
    }
}

TEST_F(UploadEndpoints, PutUploadBytesSendsItsTypeAndFailsWithItsOwnText)
{
    // The first byte is 0x89, as the escape ends at P, which is no hex digit. A byte outside ASCII
    // would not survive being handled as UTF-8 text.
    const QByteArray png("\x89PNG image");
    const QString token = service().state().endpoints.uploads.sign(accountId(), "img/1.png", "image/png", png.size());
    const QString url = dev::signedUploadUrl(service().baseUrl(), token).toString();
    runTask(client().putUploadBytes(url, png, "image/png"));
    const auto stored = service().state().endpoints.uploads.storedObject(accountId(), "img/1.png");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bytes, png);

    // The storage route itself refuses another type than the signed one.
    const APIError wrongType = expectThrow<APIError>([&] { runTask(client().putUploadBytes(url, png, "image/jpeg")); });
    EXPECT_EQ(wrongType.status(), 403);
    EXPECT_EQ(wrongType.userText(), "storage_put_failed");
    // And another length than the signed one.
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().putUploadBytes(url, png + "more", "image/png")); }).status(), 403);
    // Neither refused PUT may have touched the object stored by the first one.
    EXPECT_EQ(service().state().endpoints.uploads.storedObject(accountId(), "img/1.png")->bytes, png);

    // Here type and length match the signature, so the 500 comes from the fault. The text stays
    // the same as for the refusal above, and only the status tells the two apart.
    service().faults().respondNext("PUT", "/storage/uploads/", dev::HttpResponse{500, {}, {}}, 1, dev::FaultInjector::PathMatch::Prefix);
    const APIError e = expectThrow<APIError>([&] { runTask(client().putUploadBytes(url, png, "image/png")); });
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.message(), std::optional<QString>("storage_put_failed"));
    EXPECT_EQ(e.userText(), "storage_put_failed");
}

// A storage PUT cancelled while the service holds it gives its connection back, so the six
// that Qt opens to one host are never all taken by uploads that were stopped.
TEST_F(UploadEndpoints, CancelledHeldStoragePutsFreeTheirConnections)
{
    const QByteArray bytes("held upload");
    const QString token = service().state().endpoints.uploads.sign(accountId(), "held/1.txt", "text/plain", bytes.size());
    const QUrl url = dev::signedUploadUrl(service().baseUrl(), token);
    constexpr int kHeld = 8; // more than the six connections Qt opens to one host
    std::vector<quint64> heldConnections;
    // The held PUTs run one after another. If a cancelled one kept its connection, six would be
    // taken after six rounds, and the seventh PUT would not reach the service, which the wait
    // below would report.
    for (int i = 0; i < kHeld; ++i) {
        // One hang is armed per round, so none is left over to hold the final PUT.
        service().faults().hangNext("PUT", "/storage/uploads/", 1, dev::FaultInjector::PathMatch::Prefix);
        // With an empty log, the first PUT seen by the wait below must be the one from this round.
        service().requestLog().clear();
        CancelSource source;
        endpoints::StoragePutBody body;
        body.bytes = bytes;
        auto put = endpoints::putToStorage(&networkManager(), &Clock::shared(), url, "text/plain", std::move(body), 60000,
                                           source.token());
        // Cancelling any earlier could stop the PUT before it used a connection. The connection
        // id, too, can be read only once the service has logged the request.
        ASSERT_TRUE(test::waitUntil([&] { return !storagePuts().isEmpty(); })) << "held PUT " << i << " never reached the service";
        heldConnections.push_back(storagePuts().last().connectionId);
        source.cancel();
        EXPECT_THROW(runTask(std::move(put)), CancelledError);
    }
    // The service notices a closed connection some time after the cancel, so this waits until none
    // of the recorded ids is open instead of looking once.
    EXPECT_TRUE(test::waitUntil([&] {
        return std::none_of(heldConnections.begin(), heldConnections.end(),
                            [&](quint64 id) { return service().httpServer().hasConnection(id); });
    })) << "a cancelled PUT's connection stayed open";
    // The earlier bodies were moved away, so a new one is built. This PUT is neither held nor
    // cancelled, and its 200 shows that uploads to the same host still get through.
    endpoints::StoragePutBody body;
    body.bytes = bytes;
    EXPECT_EQ(runTask(endpoints::putToStorage(&networkManager(), &Clock::shared(), url, "text/plain", std::move(body), 10000, {})), 200);
}

TEST_F(UploadEndpoints, SignedAndRelayAddressesMustBeSecureUnlessOnLoopback)
{
    struct Case {
        const char *url;
        bool storage; // https/http, else wss/ws
        bool accepted;
    };
    const Case cases[] = {
        {"https://storage.example.com/u/1?sig=abc", true, true},
        {"HTTPS://storage.example.com/u/1", true, true},
        {"http://storage.example.com/u/1", true, false},
        {"http://127.0.0.1:8080/storage/1", true, true},
        {"http://localhost/storage/1", true, true},
        {"http://[::1]:9/storage/1", true, true},
        {"http://127.0.0.1.example.com/storage/1", true, false},
        {"ftp://storage.example.com/u/1", true, false},
        {"file:///etc/passwd", true, false},
        {"/storage/uploads/1", true, false},
        {"not a url at all", true, false},
        {"", true, false},
        {"wss://relay.example.com/s/1", false, true},
        {"ws://relay.example.com/s/1", false, false},
        {"ws://127.0.0.1:9000/relay/1", false, true},
        {"https://relay.example.com/s/1", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // The first scheme passed is the secure one, accepted for any host in the table; the
        // second is the plain one, accepted just for loopback hosts.
        const auto url = c.storage ? endpoints::serviceTransferURL(c.url, "https", "http") : endpoints::serviceTransferURL(c.url, "wss", "ws");
        EXPECT_EQ(url.has_value(), c.accepted);
    }

    // A refused signed URL throws badURL and sends nothing to it or to finalize.
    for (const char *refused : {"http://storage.example.com/u/1", "file:///tmp/x", "::"}) {
        SCOPED_TRACE(refused);
        service().requestLog().clear();
        // The rest of the answer is valid and the path is really signed, so the address is the one
        // thing that can stop this upload.
        service().faults().respondNext("POST", "/api/uploads/signed-url", signAnswer("document", "text/plain", 3, refused));
        const APIError e = expectThrow<APIError>([&] { runTask(client().uploadFile(QByteArray("abc"), "a.txt", "text/plain", false, std::nullopt)); });
        EXPECT_EQ(e.kind(), APIError::Kind::badURL);
        EXPECT_EQ(e.userText(), "Bad request URL.");
        EXPECT_TRUE(storagePuts().isEmpty());
        EXPECT_EQ(finalizeCount(), 0);
    }
    // putUploadBytes gets its address straight from the caller, without a sign request, and holds
    // it to the same rule.
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().putUploadBytes("http://storage.example.com/x", "a", "text/plain")); }).kind(),
              APIError::Kind::badURL);
}

TEST_F(UploadEndpoints, ASignAnswerMissingAKeyFailsBeforeAnythingIsPut)
{
    // The address is under signed_url where the client reads signedUrl, and kind is absent. The
    // answer has to be decoded in full before the PUT, so nothing may reach storage.
    service().faults().respondNext("POST", "/api/uploads/signed-url",
                                   dev::HttpResponse::json(200, QJsonObject{{"path", "p"}, {"signed_url", "https://s.example.com/p"}, {"mime", "a/b"}}));
    expectThrow<DecodeError>([&] { runTask(client().uploadFile(QByteArray("abc"), "a.txt", "text/plain", false, std::nullopt)); });
    EXPECT_TRUE(storagePuts().isEmpty());
}

TEST_F(UploadEndpoints, AFileIsStreamedFromDiskInSmallReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.mov");
    constexpr qint64 size = 64'000'000;
    ASSERT_TRUE(test::makeSparseFile(path, size));
    // The counters are shared because the client creates and owns the device; they must still be
    // readable here after the device is gone.
    auto counts = std::make_shared<ReadCounts>();
    // The body holds a function that opens the device, not an open device. It returns null when
    // the file cannot be opened.
    const UploadBody body = UploadBody::fromDevice([path, counts]() -> std::unique_ptr<QIODevice> {
        auto file = std::make_unique<CountingFile>(path, counts);
        if (!file->open(QIODevice::ReadOnly)) {
            return nullptr;
        }
        return file;
    });
    const auto id = runTask(client().uploadFile(body, "big.mov", "video/quicktime", false, std::nullopt), 120'000);
    ASSERT_TRUE(id.has_value());

    // The total equals the file size, so the bytes are read through once, with no extra pass to
    // measure or check them.
    EXPECT_EQ(counts->totalRead, size);
    // Never the whole file at once: the network stack pulls it a little at a time.
    EXPECT_LE(counts->largestRead, 4 * 1024 * 1024);
    // The size is sent in the sign request, before the PUT, so it has to come from the device and
    // not from counting the bytes sent.
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/uploads/signed-url"))["size"].toInteger(), size);
    ASSERT_TRUE(lastRequest("POST", "/api/uploads/finalize").has_value()) << "kind video";
    const QString storagePath = bodyOf(*lastRequest("POST", "/api/uploads/finalize"))["path"].toString();
    const auto stored = service().state().endpoints.uploads.storedObject(accountId(), storagePath);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bytes.size(), size);
    // The size alone would also fit a body of zeros; the closing bytes show that the real end of
    // the file arrived.
    EXPECT_TRUE(stored->bytes.endsWith("tail"));
}

TEST_F(UploadEndpoints, AFileBodyThatCannotBeOpenedSendsNothing)
{
    QTemporaryDir dir;
    const QString small = dir.filePath("small.txt");
    {
        // The file is closed at the end of this block, which writes its buffered bytes to disk
        // before the upload opens it again.
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("from disk");
    }
    const auto id = runTask(client().uploadFile(UploadBody::fromFile(small), "small.txt", "text/plain", false, std::nullopt));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(storagePuts().last().body, "from disk");

    service().requestLog().clear();
    expectThrow<UploadFileError>(
        [&] { runTask(client().uploadFile(UploadBody::fromFile(dir.filePath("missing.txt")), "missing.txt", "text/plain", false, std::nullopt)); });
    // Even the sign request is missing from the log, so the file must be opened before the first
    // request goes out.
    EXPECT_TRUE(service().requestLog().isEmpty());
}

TEST_F(UploadEndpoints, OfflineUploadsThrowForTheCallerToStageAndTheStagedFileUploadsLater)
{
    QTemporaryDir dir;
    // This queue belongs to the test and lives in its temporary folder. The queued() check below
    // looks at the fixture's own queue instead, which must stay empty.
    OpQueue queue(dir.filePath("ops.json"));
    const QByteArray bytes("a recorded voice memo");

    goOffline();
    expectThrow<TransportError>([&] { runTask(client().uploadFile(bytes, "memo.m4a", "audio/mp4", true, std::nullopt)); });
    expectThrow<TransportError>([&] { runTask(client().uploadVoiceNote(bytes, QString("memo"), true, std::nullopt)); });
    EXPECT_TRUE(queued().isEmpty()) << "the operations queue nothing themselves";

    // The caller stages it; the pending item stands for it until the upload goes through.
    const auto pending = queue.enqueueUpload(bytes, "memo.m4a", "audio/mp4", true);
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(queue.ops().size(), 1);
    const OpQueue::Op op = queue.ops()[0];
    EXPECT_EQ(op.kind, OpQueue::Kind::uploadFile);
    EXPECT_EQ(pending->url, "urn:local:pending:" + op.payload["parked"]);

    service().resumeListening();
    // The payload holds the name of the staged copy, not its full path, so the path is put
    // together from the folder for pending uploads.
    const QString staged = AppPaths::childPath(OpQueue::pendingUploadsFolder(), op.payload["parked"]);
    ASSERT_FALSE(staged.isEmpty());
    // The upload is made by hand from the queued operation's fields. Passing localId makes the
    // service file the item under the id that the pending item already has, so the two are the
    // same item and not a duplicate.
    const auto id = runTask(client().uploadFile(UploadBody::fromFile(staged), op.payload["filename"], op.payload["mime"],
                                                op.flag("adapt"), op.payload["localId"]));
    EXPECT_EQ(id, std::optional<QString>(op.payload["localId"]));
    const dev::DevItem *item = service().state().findItem(accountId(), pending->userItemId);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->mediaKind, std::optional<QString>("audio"));
    // The staged copy is in the queue's folder for pending uploads and not in dir, so it has to be
    // removed separately.
    OpQueue::removeStagedUpload(op.payload["parked"]);
}
