/*
 * Checks how the client finds the URL of an item's media file: it asks the item's file route and
 * returns the redirect target without fetching it. The first test covers the real redirect of the
 * dev service, the second feeds in canned answers one at a time and then a 401 and a lost
 * connection. These failures must reach the caller without the notifications or the offline flag
 * changing.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"

#include <QUrlQuery>

using namespace quillary;
using quillary::test::runTask;

namespace {

class MediaEndpoint : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        addItem(QStringLiteral("m/1")).mediaKind = QStringLiteral("audio");
    }

    // Leaves the Location header out altogether when none is given, which the rows "200" and "302
    // without Location" need.
    dev::HttpResponse answer(int status, const QByteArray &location = {})
    {
        dev::HttpResponse response{status, {}, {}};
        if (!location.isEmpty()) {
            response.addHeader("Location", location);
        }
        return response;
    }
};

} // namespace

TEST_F(MediaEndpoint, TheRedirectTargetIsReturnedWithoutFollowingIt)
{
    const QUrl url = runTask(client().mediaFileURL("m/1"));
    // The query holds the signature, so it is removed before the comparison and checked on its
    // own.
    EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString(), service().baseUrl().toString() + "/storage/media/m%2F1");
    EXPECT_TRUE(QUrlQuery(url).hasQueryItem("signature")) << "signed for a player that sends no cookie";
    const auto sent = lastRequest("GET", "/api/items/m%2F1/file");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->rawQuery, "inline=1");
    // This request goes without two of the client's headers but still names the client and carries
    // the session cookie.
    EXPECT_FALSE(sent->header("Accept").has_value());
    EXPECT_FALSE(sent->header("x-quillary-surface").has_value());
    EXPECT_EQ(sent->header("x-quillary-client").value_or(""), "mac/1.2.3 (45)");
    EXPECT_TRUE(sent->header("Cookie").value_or("").contains("quillary_session="));
    EXPECT_TRUE(service().requestLog().matching("GET", "/storage/media/m%2F1").isEmpty()) << "storage is never asked";
}

TEST_F(MediaEndpoint, AnswersOtherThanAUsable302AreNoMediaFile)
{
    const QByteArray path = "/api/items/m%2F1/file";
    struct Case {
        const char *name;
        dev::HttpResponse response;
        std::optional<QString> url; // none: "No media file." with the status
    };
    // Just a 302 counts, even where another redirect status names the same kind of target. The
    // target is judged too: https on another host is accepted, while plain http elsewhere and a
    // file URL are refused.
    const Case cases[] = {
        {"storage host", answer(302, "https://storage.example.com/a.m4a?sig=1"), QString("https://storage.example.com/a.m4a?sig=1")},
        {"301", answer(301, "https://storage.example.com/a"), std::nullopt},
        {"303", answer(303, "https://storage.example.com/a"), std::nullopt},
        {"307", answer(307, "https://storage.example.com/a"), std::nullopt},
        {"200", answer(200), std::nullopt},
        {"302 without Location", answer(302), std::nullopt},
        {"plain http elsewhere", answer(302, "http://storage.example.com/a"), std::nullopt},
        {"local file", answer(302, "file:///etc/passwd"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().faults().respondNext("GET", path, c.response);
        if (c.url) {
            EXPECT_EQ(runTask(client().mediaFileURL("m/1")).toString(), *c.url);
            continue;
        }
        const APIError e = expectThrow<APIError>([&] { runTask(client().mediaFileURL("m/1")); });
        // The error keeps the status of the answer, so a 302 with a refused target reports 302.
        EXPECT_EQ(e.httpStatus(), c.response.status);
        EXPECT_EQ(e.message(), std::optional<QString>("No media file."));
    }

    // Emptied so that the check below sees only what the 401 posts; here that must be nothing, and
    // the caller learns of it from the error's kind alone.
    m_posted.clear();
    service().faults().respondNext("GET", path, answer(401));
    EXPECT_EQ(expectThrow<APIError>([&] { runTask(client().mediaFileURL("m/1")); }).kind(), APIError::Kind::unauthorized);
    EXPECT_TRUE(m_posted.isEmpty());

    goOffline();
    expectThrow<TransportError>([&] { runTask(client().mediaFileURL("m/1")); });
    EXPECT_FALSE(client().isOffline()) << "the offline flag is the pipeline's";
}
