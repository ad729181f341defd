/*
 * Checks that the service's request log gives back requests without their secrets. The first tests
 * fill LoggedRequest entries by hand and search their JSON for values that must be gone and names
 * that must remain; in them the request's header, query, path and body are each tried as the place
 * of a secret. The later tests send real requests: they check that long bodies are kept as a cut
 * head, that the control route shows no password or session cookie, and that requests naming a
 * foreign Host are refused before they are logged.
 */
#include "DevServiceFixture.h"

#include "devservice/RequestLog.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace quillary::test {

namespace {

// Gives the entry as compact JSON text, so a test can search all of its fields at once. A body is
// a string inside that JSON and its own quotes come out escaped: a member "count":3 has to be
// looked for as count\":3.
QByteArray served(const dev::LoggedRequest &entry)
{
    return QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

// Whatever the log serves carries no secret value, wherever in the request it was, and still
// names what was sent.
TEST(RequestLogTest, ServedEntriesCarryNoSecrets)
{
    // Each case names what must be missing from the served text and what must still be there.
    // Checking both matters, since an entry that redacted everything would pass the first half.
    // For the query "token=qt0k&size=12" the value qt0k has to go while size=12 stays. For plain
    // text, where names and values cannot be told apart, just the path is expected to remain.
    const struct {
        const char *name;
        dev::HttpHeaders headers;
        QByteArray path;
        QByteArray query;
        // Form names are judged after percent-decoding: "pass%77ord" is "password", because %77
        // stands for w, so its value has to be redacted as well.
        QByteArray body;
        QList<QByteArray> secrets;
        QList<QByteArray> kept;
    } cases[] = {
        {"sign-in body", {{"Content-Type", "application/json"}}, "/api/auth/signin", {},
         R"({"email":"pat@example.com","password":"hunter22"})", {"hunter22"}, {"pat@example.com", "password"}},
        {"nested and camel-case members", {}, "/api/me/email-verification", {},
         R"({"action":"verify","challengeId":"c-1","code":"493817","extra":[{"captcha_token":"cap-xyz"}],"attemptToken":"att-1"})",
         {"493817", "cap-xyz", "att-1"}, {"c-1", "verify", "captcha_token"}},
        {"cookies and credentials", {{"Cookie", "quillary_session=5e55i0n; theme=dark"}, {"authorization", "Bearer b34r3r"},
                                     {"apikey", "anon-k3y"}, {"Idempotency-Key", "0b4e1c9a-3f6d"}},
         "/api/folders", {}, {}, {"5e55i0n", "dark", "b34r3r", "anon-k3y"}, {"quillary_session", "theme", "0b4e1c9a-3f6d"}},
        {"query and upload path", {}, "/storage/uploads/upl0adt0k", "token=qt0k&size=12&access_token=at0k", {},
         {"upl0adt0k", "qt0k", "at0k"}, {"/storage/uploads/", "size=12"}},
        {"form body", {{"Content-Type", "application/x-www-form-urlencoded"}}, "/login", {},
         "user=pat&pass%77ord=f0rmpw&new_password=n3wpw", {"f0rmpw", "n3wpw"}, {"user=pat"}},
        {"session names in headers and query", {{"X-Session-Id", "h5ess"}, {"session", "b4re"}}, "/api/folders",
         "session=q5ess&page=2&sessionToken=t5ess", {}, {"h5ess", "b4re", "q5ess", "t5ess"}, {"X-Session-Id", "page=2", "session="}},
        {"a relay ticket", {{"Content-Type", "application/json"}}, "/relay/s-1", {},
         R"({"type":"authenticate","ticket":"t1ck3t"})", {"t1ck3t"}, {"authenticate", "ticket"}},
        {"service keys and session headers",
         {{"X-Api-Key", "4p1k3y"}, {"X-Sid", "s1dh"}, {"X-Jwt", "jwth34d"}, {"X-Csrf", "csrfh"}, {"Idempotency-Key", "1d3m-k"}},
         "/api/folders", {}, {}, {"4p1k3y", "s1dh", "jwth34d", "csrfh"}, {"X-Api-Key", "X-Sid", "1d3m-k"}},
        {"signed and OAuth query values", {}, "/auth/v1/callback",
         "sid=qs1d&jwt=qjwt&key=qk3y&sig=qs1g&signature=qs1gn&state=qst4t3&verifier=qv3r&code_verifier=qcv&page=3", {},
         {"qs1d", "qjwt", "qk3y", "qs1g", "qs1gn", "qst4t3", "qv3r", "qcv"}, {"page=3", "state=", "sid="}},
        {"JSON session members", {{"Content-Type", "application/json"}}, "/api/auth/session", {},
         R"({"jwt":"bj4wt","sid":"bs1d","key":"bk3y","apiKey":"bk4y","state":"d0ne"})", {"bj4wt", "bs1d", "bk3y", "bk4y", "d0ne"},
         {"apiKey", "jwt", "state"}},
        {"secrets as numbers and inside arrays", {{"Content-Type", "application/json"}}, "/api/x", {},
         R"({"pin":4826,"cvv":913,"seed":["w0rd1","w0rd2"],"ids":["i-7"],"count":3})", {"4826", "913", "w0rd1", "w0rd2"},
         {"i-7", R"(count\":3)", "pin", "seed"}},
        {"a plain-text body", {{"Content-Type", "text/plain"}}, "/api/x", {}, "sid=pl41n key=k3yp pin=7391",
         {"pl41n", "k3yp", "7391"}, {"/api/x"}},
        {"a body of no stated kind", {}, "/api/x", {}, "mnemonic: abandon ability able", {"abandon"}, {"/api/x"}},
        {"unreadable JSON naming a password", {{"Content-Type", "application/json"}}, "/api/auth/signin", {},
         R"({"email":"a@b.c","password":"cutsh0rt)", {"cutsh0rt"}, {"/api/auth/signin"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dev::LoggedRequest entry;
        entry.method = "POST";
        entry.headers = c.headers;
        entry.rawPath = c.path;
        entry.rawQuery = c.query;
        // The target repeats the path and the query, so a secret in either one is in the entry
        // twice and has to be removed in both places. The question mark is added only when there
        // is a query.
        entry.target = c.query.isEmpty() ? c.path : c.path + '?' + c.query;
        entry.body = c.body;
        const QByteArray text = served(entry);
        for (const QByteArray &secret : c.secrets) {
            EXPECT_FALSE(text.contains(secret)) << secret.constData() << " in " << text.constData();
            // The redacted copy is checked on its own too, for callers that use redacted()
            // directly instead of the JSON.
            EXPECT_FALSE(entry.redacted().target.contains(secret)) << secret.constData();
        }
        for (const QByteArray &kept : c.kept) {
            EXPECT_TRUE(text.contains(kept)) << kept.constData() << " missing from " << text.constData();
        }
        // The log itself keeps the request as received, for the tests of this process.
        EXPECT_EQ(entry.body, c.body);
    }
}

// The log keeps a value only when its name is known to be harmless (ids, kinds, counts, states,
// the library's own words), judged by the words of the name joined or apart, in any case, and the
// same in a header, the query, a JSON member and a form field. Every other value is redacted:
// secrets by any name, and names nobody listed.
TEST(RequestLogTest, OnlyValuesOfHarmlessNamesAreKept)
{
    // Each name has one expected verdict, and the loop below puts it in four places of a request.
    // Compound names show that one harmless word is not enough: "scope" is kept but "scope_secret"
    // is not, and "challengeId" is kept while "sessionId" is redacted.
    const struct {
        const char *name;
        bool redacted;
    } names[] = {
        // credentials by the names clients give them
        {"accesstoken", true}, {"authtoken", true}, {"refreshtoken", true}, {"idtoken", true}, {"apitoken", true},
        {"sessionid", true}, {"secretkey", true}, {"Sessiontoken", true}, {"X-Refresh", true}, {"access", true},
        {"access_token", true}, {"AccessToken", true}, {"x-access-token", true}, {"refresh", true}, {"client_secret", true},
        {"clientsecret", true}, {"privatekey", true}, {"apikey", true}, {"X-Api-Key", true}, {"keyid", true},
        {"auth", true}, {"oauth", true}, {"authcode", true}, {"Authorization", true}, {"X-Amz-Signature", true},
        {"signature", true}, {"password", true}, {"newpassword", true}, {"passwd", true}, {"pwd", true},
        {"code", true}, {"otpcode", true}, {"sid", true}, {"jwt", true}, {"X-CSRF-Token", true}, {"bearer", true},
        {"pin", true}, {"nonce", true}, {"cred", true}, {"creds", true}, {"pw", true}, {"mnemonic", true}, {"seed", true},
        {"cvv", true}, {"ssn", true}, {"dsn", true}, {"webhook", true}, {"resetLink", true}, {"magicLink", true},
        {"session_id", true}, {"sessionId", true}, {"item_key", true}, {"X-Pin", true}, {"state", true},
        // names nobody listed as harmless
        {"author", true}, {"keyboard", true}, {"side", true}, {"signup", true}, {"url", true}, {"redirect_to", true},
        // harmless: ids, kinds, counts, states and the library's own words
        {"email", false}, {"title", false}, {"content_md", false}, {"user_item_id", false}, {"page", false},
        {"Idempotency-Key", false}, {"idempotency_key", false}, {"Accept-Encoding", false}, {"status", false},
        {"X-Quillary-Client", false}, {"challengeId", false}, {"folderIds", false}, {"kind", false}, {"count", false},
        {"created_at", false}, {"Content-Type", false},
        // the wire's enumerations, flags and time zones
        {"scope", false}, {"web_enabled", false}, {"client_tz", false}, {"writer", false},
        {"match_dates", false}, {"intent", false}, {"in_kb", false}, {"auto_transform", false}, {"finalize", false},
        {"timezone", false}, {"time_zone", false},
        // ... but a flag's words do not make a secret's name harmless
        {"web_token", true}, {"scope_secret", true}, {"writer_key", true}, {"tz_signature", true},
    };
    for (const auto &[name, redacted] : names) {
        SCOPED_TRACE(name);
        // The value is made from the name in hex, so "pin" gives "v4lu3-70696e". It differs for
        // each name and does not contain the name in readable form, so finding the name in the
        // output proves that the name itself was kept and not just the value.
        const QByteArray value = QByteArrayLiteral("v4lu3-") + QByteArray(name).toHex();
        const QByteArray pair = QByteArray(name) + '=' + value;
        const QByteArray json = QJsonDocument(QJsonObject{{QString::fromLatin1(name), QString::fromLatin1(value)}})
                                    .toJson(QJsonDocument::Compact);
        // Each place fills one slot and leaves the others empty, so a value found in the output
        // can only have come from there. The form and the query share the same name=value text;
        // the Content-Type is what marks the former as a form body.
        const struct {
            const char *where;
            dev::HttpHeaders headers;
            QByteArray query;
            QByteArray body;
        } places[] = {
            {"header", {{QByteArray(name), value}}, {}, {}},
            {"query", {}, pair, {}},
            {"JSON", {{"Content-Type", "application/json"}}, {}, json},
            {"form", {{"Content-Type", "application/x-www-form-urlencoded"}}, {}, pair},
        };
        for (const auto &place : places) {
            dev::LoggedRequest entry;
            entry.method = "POST";
            entry.headers = place.headers;
            entry.rawPath = "/api/x";
            entry.rawQuery = place.query;
            entry.target = place.query.isEmpty() ? entry.rawPath : entry.rawPath + '?' + place.query;
            entry.body = place.body;
            const QByteArray text = served(entry);
            // One comparison tests both directions: a redacted name must lose its value, and a
            // harmless name must keep it.
            EXPECT_EQ(text.contains(value), !redacted) << place.where << ": " << text.constData();
            EXPECT_TRUE(text.contains(name)) << place.where << ": the name is kept";
        }
    }
}

// A cut head that is not the start of well-formed JSON cannot tell names from values: read as
// the log reads well-formed heads, a value in a name's place would be kept as a name. Such a
// head is redacted whole; a well-formed one keeps its names and harmless values.
TEST(RequestLogTest, AMalformedCutHeadLeaksNoValue)
{
    // Opens a markdown string and never closes it, so a head that ends with this text stops in the
    // middle of a string, as a body cut at the limit would.
    const QByteArray tail = R"("markdown":")" + QByteArray(200, 'x');
    const struct {
        const char *name;
        QByteArray head;
        QByteArray secret;
    } malformed[] = {
        {"no colon after a name", R"({"title":"ok","password" "s3cr3t-a",)" + tail, "s3cr3t-a"},
        {"a comma for a colon", R"({"title":"ok","pw","s3cr3t-b",)" + tail, "s3cr3t-b"},
        {"an unquoted token for a name", R"({"title":"ok",s3cr3t-c,)" + tail, "s3cr3t-c"},
        {"a value alone in an object", R"({"title":{"s3cr3t-d"},)" + tail, "s3cr3t-d"},
        {"an array closed as an object", R"({"ids":["a"},"s3cr3t-e",)" + tail, "s3cr3t-e"},
        {"a raw line break in a string", "{\"title\":\"a\nb\",\"s3cr3t-f\",\"" + tail, "s3cr3t-f"},
        {"text after the whole value", R"({"title":"ok"} "s3cr3t-g")" + tail, "s3cr3t-g"},
    };
    for (const auto &c : malformed) {
        SCOPED_TRACE(c.name);
        dev::LoggedRequest entry;
        entry.method = "POST";
        entry.headers = {{"Content-Type", "application/json"}};
        entry.rawPath = entry.target = "/api/x";
        entry.body = c.head;
        // An entry counts as cut when the stated size is larger than the bytes it holds; the extra
        // 100000 stands for the part that was not kept.
        entry.bodySize = c.head.size() + 100000;
        ASSERT_TRUE(entry.bodyCut());
        const QByteArray text = served(entry);
        EXPECT_FALSE(text.contains(c.secret)) << text.constData();
        // A well-formed head keeps the harmless name "title". Its absence therefore shows, for the
        // heads that have it, that the body was dropped as a whole and not member by member.
        EXPECT_FALSE(text.contains("title")) << "redacted whole: " << text.constData();
    }

    // Well-formed heads cut anywhere keep their names and harmless values.
    const QByteArray whole = R"({"title":"T1","ids":[],"tags":[1,2.5e3,true,null],"n":{"pin":-4826,"kind":"k1"},"u":"\u00e9\"")"
                             R"(,"markdown":"long)";
    for (qsizetype cut = 1; cut <= whole.size(); ++cut) {
        dev::LoggedRequest entry;
        entry.method = "POST";
        entry.rawPath = entry.target = "/api/x";
        entry.body = whole.left(cut);
        // Measured from the full text and not from the prefix, so the entry counts as cut in each
        // round, the last one included.
        entry.bodySize = whole.size() + 100000;
        const QByteArray text = served(entry);
        SCOPED_TRACE(entry.body.constData());
        EXPECT_FALSE(text.contains("4826")) << text.constData();
        // The first 12 bytes are {"title":"T1 and the 13th is the closing quote. From 13 on the
        // title is a complete value and must be kept; for shorter heads nothing is asked about it.
        if (cut > 12) {
            EXPECT_TRUE(text.contains("T1")) << text.constData();
        }
    }
}

// GoogleTest does not allow TEST and TEST_F in one suite, and RequestLogTest already uses TEST, so
// the tests that need the signed-in fixture get a suite of their own.
class RequestLogBodies : public DevServiceFixture {};

// The log keeps at most a bounded head of each body, marked as cut with the whole length, so the
// largest import does not grow the service; the route still reads the whole body, and what the
// log serves of the head is redacted as a whole body would be.
TEST_F(RequestLogBodies, TheLogKeepsABoundedHeadOfEachBodyAndTheRouteTheWhole)
{
    signIn();
    // Eleven characters repeated 200000 times make 2,200,000, which puts the body above the
    // 2,097,152 bytes asked for below.
    const QString longText = QStringLiteral("Long note. ").repeated(200000);
    // QJsonObject writes its members sorted by name, not in the order given here. In the second
    // note external_id therefore comes before the long markdown, and the cut falls inside that
    // text. A member of that note whose name sorts after "markdown" would land beyond the head and
    // could not be checked in it.
    const QJsonObject body{
        {QStringLiteral("api_key"), QStringLiteral("k3yh3ad")},
        {QStringLiteral("match_dates"), false},
        {QStringLiteral("notes"), QJsonArray{QJsonObject{{QStringLiteral("external_id"), QStringLiteral("head-1")},
                                                         {QStringLiteral("title"), QStringLiteral("Short")},
                                                         {QStringLiteral("passcode"), QStringLiteral("p4ssh34d")},
                                                         {QStringLiteral("markdown"), QStringLiteral("A short note")}},
                                             QJsonObject{{QStringLiteral("external_id"), QStringLiteral("tail-2")},
                                                         {QStringLiteral("markdown"), longText}}}},
    };
    const QByteArray sent = QJsonDocument(body).toJson(QJsonDocument::Compact);
    ASSERT_GT(sent.size(), 2 * 1024 * 1024);
    const ClientAnswer answer = call("POST", QStringLiteral("/api/import/apple-notes"), sent);
    ASSERT_EQ(answer.status, 200) << answer.body.left(200).constData();
    ASSERT_EQ(answer.json().value(QStringLiteral("results")).toArray().size(), 2);
    // The results are read in the order the notes were sent, so index 1 is the note with the long
    // text.
    const QString tailItem =
        answer.json().value(QStringLiteral("results")).toArray().at(1).toObject().value(QStringLiteral("user_item_id")).toString();
    const QString demo = service.state().findAccountByEmail(QStringLiteral("demo@quillary.test"))->id;
    const dev::DevDocument *stored = service.state().endpoints.findDocument(demo, tailItem + QStringLiteral(":source"));
    ASSERT_NE(stored, nullptr);
    // The stored document is compared with the full text, because a route that was handed the
    // log's cut head would still answer 200 for a body it could read.
    EXPECT_EQ(stored->markdown, longText) << "the route read the whole body";

    // Has to be read before another request is sent, since last() gives the newest entry, which at
    // this point is the import.
    const std::optional<dev::LoggedRequest> entry = service.requestLog().last();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->body.size(), dev::RequestLog::DefaultBodyLimit);
    EXPECT_EQ(entry->bodySize, sent.size());
    EXPECT_TRUE(entry->bodyCut());
    // Holds only if the kept bytes are an unchanged beginning of the body. Redaction happens when
    // the entry is served, not when it is stored.
    EXPECT_TRUE(sent.startsWith(entry->body));
    const QJsonObject served = entry->toJson();
    EXPECT_TRUE(served.value(QStringLiteral("body_cut")).toBool());
    EXPECT_EQ(served.value(QStringLiteral("body_size")).toInteger(), sent.size());
    const QByteArray head = served.value(QStringLiteral("body")).toString().toUtf8();
    // Whatever stands in for a redacted value may be longer than the value, here 7 and 8
    // characters, so the served head may grow a little past the limit. The 64 bytes allow for that
    // and for nothing near the size of the body.
    EXPECT_LT(head.size(), dev::RequestLog::DefaultBodyLimit + 64) << "the head, its few redacted values aside";
    for (const char *secret : {"k3yh3ad", "p4ssh34d"}) {
        EXPECT_FALSE(head.contains(secret)) << secret;
    }
    // The names api_key and passcode have to stay although their values are gone, and false stays
    // an unquoted literal.
    for (const char *kept : {"head-1", "tail-2", R"("match_dates":false)", "A short note", "api_key", "passcode"}) {
        EXPECT_TRUE(head.contains(kept)) << kept;
    }

    // A body at the limit is kept whole and not marked.
    QByteArray atLimit = R"({"title":")" + QByteArray(dev::RequestLog::DefaultBodyLimit - 12, 'x') + R"("})";
    // The 12 is the length of what surrounds the filler: ten characters for {"title":" and two for
    // the closing quote and brace. If the member's name changes, that number has to change with
    // it.
    ASSERT_EQ(atLimit.size(), dev::RequestLog::DefaultBodyLimit);
    // The route refuses this request, yet it has to be in the log: the entry is made whether or
    // not the route accepts the body.
    EXPECT_EQ(call("POST", QStringLiteral("/api/folders"), atLimit).status, 400);
    EXPECT_EQ(service.requestLog().last()->body, atLimit);
    EXPECT_FALSE(service.requestLog().last()->bodyCut());
    EXPECT_FALSE(service.requestLog().last()->toJson().value(QStringLiteral("body_cut")).toBool());
}

// The sign-in password and the session cookie a real client sends never come back out of the
// request log's control route.
TEST(RequestLogTest, TheControlRouteServesNoPasswordOrSessionCookie)
{
    // Declared before the service, so it is destroyed after it and the pointer handed to
    // setClock() stays valid for as long as the service exists.
    ManualClock clock;
    dev::DevServiceOptions options;
    options.devControls = true;
    dev::DevService service(options);
    service.setClock(&clock);
    ASSERT_TRUE(service.start(0));
    QNetworkAccessManager network;
    const QString base = service.baseUrl().toString();
    // Sends through one shared manager, whose jar stores the cookie from the sign-in and adds it
    // to the requests after it, as a real client would. That is how the session value gets into
    // the log at all.
    const auto send = [&](const QByteArray &method, const QString &path, const QByteArray &body) {
        QNetworkRequest request(QUrl(base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        // deleteLater() frees the reply only when the event loop runs again, so answerOf() can
        // still read it in the next statement.
        reply->deleteLater();
        return answerOf(reply);
    };
    const QByteArray password = options.demoPassword.toUtf8();
    ASSERT_EQ(send("POST", QStringLiteral("/api/auth/signin"),
                   R"({"email":")" + options.demoEmail.toUtf8() + R"(","password":")" + password + R"("})").status,
              200);
    const QList<QNetworkCookie> cookies = network.cookieJar()->cookiesForUrl(service.baseUrl());
    ASSERT_EQ(cookies.size(), 1);
    // The bare value is taken, since the cookie's name is expected to stay in the log while its
    // value is not.
    const QByteArray session = cookies.first().value();
    EXPECT_EQ(send("GET", QStringLiteral("/api/folders"), {}).status, 200);

    const ClientAnswer log = send("GET", QStringLiteral("/__dev/requests"), {});
    ASSERT_EQ(log.status, 200);
    // The two are the sign-in and the folder request; the request that reads the log is not part
    // of its own answer.
    EXPECT_EQ(log.json().value(QStringLiteral("requests")).toArray().size(), 2);
    EXPECT_FALSE(log.body.contains(password));
    EXPECT_FALSE(log.body.contains(session));
    EXPECT_TRUE(log.body.contains(options.demoEmail.toUtf8()));
    // The e-mail address and the cookie's name must be there. Without these checks, a log that had
    // recorded neither request's contents would also pass the two tests for missing secrets.
    EXPECT_TRUE(log.body.contains("quillary_session="));
}

// The controls answer only requests whose Host names the loopback address or localhost, so a
// page whose name is rebound to 127.0.0.1 cannot read the log.
TEST(RequestLogTest, TheControlsAnswerOnlyLoopbackHosts)
{
    dev::DevServiceOptions options;
    options.devControls = true;
    dev::DevService service(options);
    ASSERT_TRUE(service.start(0));
    const QByteArray port = QByteArray::number(service.port());
    // Only the Host header changes between the cases; the connection goes to the same local port
    // each time. The refused names include ones that begin with an accepted one, such as
    // localhost.evil.example, so comparing prefixes is not enough. A port that is not a number and
    // a missing header are refused too.
    const struct {
        QByteArray hostLine;
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", 200},
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: LocalHost\r\n", 200},
        {"Host: [::1]:" + port + "\r\n", 200},
        {"Host: evil.example:" + port + "\r\n", 403},
        {"Host: evil.example\r\n", 403},
        {"Host: localhost.evil.example\r\n", 403},
        {"Host: 127.0.0.1.evil.example:" + port + "\r\n", 403},
        {"Host: localhost:80x\r\n", 403},
        {"", 403},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostLine.constData());
        const QList<RawResponse> answers =
            splitResponses(rawExchange(service.port(), "GET /__dev/requests HTTP/1.1\r\n" + c.hostLine + "Connection: close\r\n\r\n", 1));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers.first().status, c.status);
        // Again both directions in one check: a refused answer must not carry the log, and an
        // accepted one must.
        EXPECT_EQ(answers.first().body.contains("\"requests\""), c.status == 200);
    }
}

// The Host check decides on the path the router dispatches on, so percent-encoding the control
// prefix reaches nothing; and the API answers a rebound name no more than the controls do.
TEST(RequestLogTest, AReboundHostReachesNeitherEncodedControlsNorTheApi)
{
    dev::DevServiceOptions options;
    options.devControls = true;
    dev::DevService service(options);
    ASSERT_TRUE(service.start(0));
    const QByteArray loopback = "Host: 127.0.0.1:" + QByteArray::number(service.port()) + "\r\n";
    const QByteArray rebound = "Host: rebind.example\r\n";
    // %5F is an underscore and %65 the letter e, so "/%5F%5Fdev" and "/__d%65v" both decode to
    // "/__dev". The last case sends an encoded path with a loopback Host and expects 200. That
    // shows the router does reach the controls this way, so the 403 answers above it come from the
    // Host check and not from an unknown path.
    const struct {
        QByteArray requestLine;
        QByteArray hostLine;
        int status;
    } cases[] = {
        {"GET /%5F%5Fdev/requests", rebound, 403},
        {"GET /%5f%5fdev/mail", rebound, 403},
        {"GET /__d%65v/requests", rebound, 403},
        {"POST /%5F%5Fdev/faults", rebound, 403},
        {"GET /api/folders", rebound, 403},
        {"GET /api/items", rebound, 403},
        {"GET /%5F%5Fdev/requests", loopback, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.requestLine + " " + c.hostLine).constData());
        // The POST needs some JSON to be a complete request; the GET cases send an empty body with
        // a Content-Length of 0.
        const QByteArray body = c.requestLine.startsWith("POST") ? QByteArray("{}") : QByteArray();
        const QList<RawResponse> answers = splitResponses(rawExchange(
            service.port(),
            c.requestLine + " HTTP/1.1\r\n" + c.hostLine + "Content-Type: application/json\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            1));
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers.first().status, c.status);
    }
    // Nothing the rebound requests did reached the log or set a fault.
    for (const dev::LoggedRequest &entry : service.requestLog().entries()) {
        // The two requests under /api/ in this test both used the foreign name, so an entry with
        // such a path would mean that a refused request had been logged.
        EXPECT_FALSE(entry.rawPath.startsWith("/api/")) << entry.rawPath.constData();
    }
}

} // namespace quillary::test
