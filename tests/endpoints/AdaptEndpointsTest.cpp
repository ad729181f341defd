/*
 * Runs the client's adapt, transcription and note image calls against the dev service of the
 * endpoint fixture. Where a test needs a certain answer, it prepares one for the next request to a
 * path and then makes the call that uses it up, so the two must stay paired and in that order.
 * Calls without a prepared answer get the service's own reply, which is how some refusals and the
 * image round trip are checked.
 */
#include "EndpointFixture.h"

#include "endpoints/NoteImageSign.h"
#include "platform/QuillaryError.h"

#include <QNetworkReply>

using namespace quillary;
using quillary::test::runTask;

namespace {

// The space in the item's id makes its paths carry item%201, so an id put into a path without
// encoding would miss the answers prepared below.
class AdaptEndpoints : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        addItem(QStringLiteral("item 1"));
    }

    // The status is fixed at 200, so whether a call given such an answer succeeds depends on the
    // body alone.
    static dev::HttpResponse answer(const QByteArray &body)
    {
        return dev::HttpResponse{200, {{"Content-Type", "application/json"}}, body};
    }
};

} // namespace

TEST_F(AdaptEndpoints, AnswersDecideTheFlags)
{
    // Statuses are matched by exact case: done makes both flags false, while DONE is treated like
    // an unreadable answer and leaves the transcribe flag true.
    struct Case {
        QByteArray body;
        bool adaptTranscribing;
        bool transcribeNotDone;
    };
    // An unreadable answer means "not transcribing first" to adapt but "not done yet" to transcribe.
    const std::vector<Case> cases = {
        {R"({"status":"transcribing"})", true, true},
        {R"({"status":"done"})", false, false},
        {R"({"status":"started"})", false, true},
        {R"({"status":"Transcribing"})", false, true},
        {R"({"status":"DONE"})", false, true},
        {R"({"status":5})", false, true},
        {R"({})", false, true},
        {R"(["done"])", false, true},
        {"", false, true},
        {"not json", false, true},
    };
    for (const Case &c : cases) {
        service().faults().respondNext("POST", "/api/items/item%201/adapt", answer(c.body));
        service().faults().respondNext("POST", "/api/items/item%201/transcribe", answer(c.body));
        EXPECT_EQ(runTask(client().adaptItem(QStringLiteral("item 1"))), c.adaptTranscribing) << c.body.toStdString();
        EXPECT_EQ(runTask(client().transcribeItem(QStringLiteral("item 1"))), c.transcribeNotDone) << c.body.toStdString();
    }
}

TEST_F(AdaptEndpoints, RequestShapes)
{
    struct Case {
        const char *path;
        std::function<void()> call;
        QJsonObject body;
    };
    const std::vector<Case> cases = {
        {"/api/items/item%201/adapt", [this] { runTask(client().adaptItem(QStringLiteral("item 1"))); }, {}},
        {"/api/items/item%201/transcribe", [this] { runTask(client().transcribeItem(QStringLiteral("item 1"))); }, {}},
        {"/api/items/item%201/retry-transcription", [this] { runTask(client().retryTranscription(QStringLiteral("item 1"))); }, {}},
        {"/api/note-images/sign", [this] { runTask(client().signNoteImage(QStringLiteral("image/png"), 1234)); },
         {{"mime", "image/png"}, {"size", 1234}}},
        {"/api/note-images/finalize", [this] { runTask(client().finalizeNoteImage(QStringLiteral("n.png"))); },
         {{"name", "n.png"}}},
    };
    for (const Case &c : cases) {
        // One answer serves all rows: signedUrl and name are there for the sign call and url for
        // finalize, while adapt and transcribe accept a body without a status, as the {} row above
        // shows.
        service().faults().respondNext("POST", c.path, answer(R"({"signedUrl":"u","name":"n","url":"x"})"));
        c.call();
        const auto request = lastRequest("POST", c.path);
        ASSERT_TRUE(request.has_value()) << c.path;
        EXPECT_TRUE(request->rawQuery.isEmpty()) << c.path;
        EXPECT_EQ(bodyOf(*request), c.body) << c.path;
        // An empty object could stand for no body as well as for a sent {}, so the raw bytes are
        // looked at too: a call without fields must send nothing at all.
        EXPECT_EQ(request->body.isEmpty(), c.body.isEmpty()) << c.path;
    }
    // The size goes as a JSON number, not as a text.
    EXPECT_TRUE(lastRequest("POST", "/api/note-images/sign")->body.contains("\"size\":1234"));
}

TEST_F(AdaptEndpoints, FailuresReachTheCaller)
{
    service().faults().failNext("POST", "/api/items/item%201/adapt", 402,
                                QJsonObject{{"error", "quota_exceeded"}, {"resource", "transforms"}, {"cap", 20}});
    const auto cap = expectThrow<APIError>([this] { runTask(client().adaptItem(QStringLiteral("item 1"))); });
    EXPECT_EQ(cap.kind(), APIError::Kind::cap);
    // The dev service only retries a failed transcription.
    const auto refused = expectThrow<APIError>([this] { runTask(client().retryTranscription(QStringLiteral("item 1"))); });
    EXPECT_EQ(refused.status(), 409);
    expectThrow<APIError>([this] { runTask(client().transcribeItem(QStringLiteral("missing"))); });

    // The answer has status 200 but spells the key signed_url where signedUrl is read, so the call
    // must throw instead of returning an empty URL. The finalize answer below lacks url in the
    // same way.
    service().faults().respondNext("POST", "/api/note-images/sign", answer(R"({"signed_url":"https://u"})"));
    expectThrow<DecodeError>([this] { runTask(client().signNoteImage(QStringLiteral("image/png"), 3)); });
    service().faults().respondNext("POST", "/api/note-images/finalize", answer(R"({"address":"https://u"})"));
    expectThrow<DecodeError>([this] { runTask(client().finalizeNoteImage(QStringLiteral("n"))); });
}

TEST_F(AdaptEndpoints, NoteImageUploadRoundTrip)
{
    // The length is given because the signature is binary data: 8 bytes of it and 100 of filler
    // make the 108 bytes announced to the sign call.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(100, 'x');
    const NoteImageSign sign = runTask(client().signNoteImage(QStringLiteral("image/png"), png.size()));
    EXPECT_TRUE(sign.name.endsWith(QStringLiteral(".png")));

    // The upload uses a plain network manager, not the client, so the signed URL and the content
    // type are all that the test hands to the storage.
    QNetworkAccessManager storage;
    QNetworkRequest put{QUrl(sign.signedUrl)};
    put.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/png"));
    QNetworkReply *reply = storage.put(put, png);
    ASSERT_TRUE(test::waitUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();

    const QString url = runTask(client().finalizeNoteImage(sign.name));
    QNetworkReply *get = storage.get(QNetworkRequest(QUrl(url)));
    ASSERT_TRUE(test::waitUntil([get] { return get->isFinished(); }));
    EXPECT_EQ(get->readAll(), png);
    get->deleteLater();

    // Not uploaded yet: finalizing is refused.
    const NoteImageSign other = runTask(client().signNoteImage(QStringLiteral("image/jpeg"), 10));
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().finalizeNoteImage(other.name)); }).status(), 409);
}
