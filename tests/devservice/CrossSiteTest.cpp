#include "DevServiceFixture.h"

#include "devservice/DevService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillary::test {

namespace {

// One request sent raw, as a browser or a script would; the status and headers of the answer.
RawResponse sendRaw(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &headers,
                    const QByteArray &body)
{
    const QList<RawResponse> answers = splitResponses(rawExchange(
        port,
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + headers
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
        1));
    return answers.isEmpty() ? RawResponse{} : answers.first();
}

bool setsCookie(const RawResponse &answer)
{
    for (const auto &[name, value] : answer.headers) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

const QByteArray kSignIn = R"({"email":"demo@quillary.test","password":"quillary-demo"})";

} // namespace

// What a page on another site makes a browser send, a "simple" request with its own Origin,
// Sec-Fetch-Site: cross-site and a text/plain body, changes nothing: neither the update feed, nor
// the faults, nor the next Google identity, and it signs nobody in.
TEST(CrossSiteTest, ABrowserRequestFromAnotherSiteChangesNothing)
{
    dev::DevServiceOptions options;
    options.devControls = true;
    dev::DevService service(options);
    ASSERT_TRUE(service.start(0));
    const QByteArray browser = "Origin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                               "Content-Type: text/plain;charset=UTF-8\r\n";
    const struct {
        QByteArray path;
        QByteArray body;
    } forged[] = {
        {"/__dev/update-feed", R"({"version":"9.9.9","build":"99"})"},
        {"/__dev/faults", R"({"kind":"fail","method":"GET","path":"/api/folders","status":503,"count":1})"},
        {"/__dev/google", R"({"email":"attacker@evil.example","closed":false})"},
        {"/api/auth/signin", kSignIn},
    };
    for (const auto &request : forged) {
        SCOPED_TRACE(request.path.constData());
        const RawResponse answer = sendRaw(service.port(), "POST", request.path, browser, request.body);
        EXPECT_EQ(answer.status, 403) << answer.body.constData();
        EXPECT_FALSE(setsCookie(answer));
    }
    const RawResponse feed = sendRaw(service.port(), "GET", "/__dev/update-feed", {}, {});
    EXPECT_EQ(feed.status, 200);
    EXPECT_FALSE(feed.body.contains("9.9.9")) << feed.body.constData();
    const RawResponse folders = sendRaw(service.port(), "GET", "/api/folders", {}, {});
    EXPECT_NE(folders.status, 503) << "no fault was set";
}

// Which sign-in requests the service takes: its own pages and programs that name no site, with
// a JSON body; never another origin, a cross-site fetch, or a body that is not declared JSON.
TEST(CrossSiteTest, OnlyItsOwnOriginAndJsonBodiesAreTaken)
{
    dev::DevService service;
    ASSERT_TRUE(service.start(0));
    const QByteArray port = QByteArray::number(service.port());
    const QByteArray json = "Content-Type: application/json\r\n";
    const struct {
        const char *name;
        QByteArray headers;
        int status;
    } cases[] = {
        {"a program", json, 200},
        {"its own page", "Origin: http://127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-origin\r\n" + json, 200},
        {"its own page by name", "Origin: http://localhost:" + port + "\r\n" + json, 200},
        {"JSON with a charset", "Content-Type: application/json; charset=utf-8\r\n", 200},
        {"another site", "Origin: https://evil.example\r\n" + json, 403},
        {"another port", "Origin: http://127.0.0.1:1\r\n" + json, 403},
        {"an opaque origin", "Origin: null\r\n" + json, 403},
        {"a cross-site fetch", "Sec-Fetch-Site: cross-site\r\n" + json, 403},
        {"a plain-text body", "Content-Type: text/plain\r\n", 415},
        {"a form", "Content-Type: application/x-www-form-urlencoded\r\n", 415},
        {"no type", {}, 415},
        {"a JSON-like type", "Content-Type: application/jsonx\r\n", 415},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RawResponse answer = sendRaw(service.port(), "POST", "/api/auth/signin", c.headers, kSignIn);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_EQ(setsCookie(answer), c.status == 200);
    }
}

} // namespace quillary::test
