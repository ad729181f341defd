#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include "devservice/DevSignupState.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QUrlQuery>

namespace quillary::test {

namespace {

// Each test gets a new fixture, with its own service, clock and cookie jar, so none starts signed
// in.
class AuthRoutesTest : public DevServiceFixture {
};

QJsonObject credentials(const QString &email, const QString &password)
{
    return QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}

// Only the address varies between calls, since the reset limit is counted per address.
QJsonObject resetBody(const QString &email)
{
    return QJsonObject{{QStringLiteral("email"), email},
                       {QStringLiteral("redirect_to"), QStringLiteral("http://127.0.0.1/auth/callback?next=/reset-password")}};
}

} // namespace

TEST_F(AuthRoutesTest, SignInSetsSessionCookieThatOpensTheLibrary)
{
    const ClientAnswer answer = postJson(QStringLiteral("/api/auth/signin"),
                                         credentials(QStringLiteral("demo@quillary.test"), QStringLiteral("quillary-demo")));

    ASSERT_EQ(answer.status, 200);
    const QByteArrayList cookies = answer.headerValues("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1);
    // The pattern is anchored at both ends, so an added, missing or reordered attribute fails too.
    // Max-Age is 30 * 86400 = 2592000 seconds, the same thirty days that
    // SessionExpiresAfterThirtyDays steps through on the clock.
    static const QRegularExpression shape(QStringLiteral(
        "^quillary_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000$"));
    EXPECT_TRUE(shape.match(QString::fromLatin1(cookies.first())).hasMatch()) << cookies.first().constData();

    // No cookie is passed here: the client took it from the sign-in answer, and the log check
    // below confirms that it was sent.
    const ClientAnswer page = call("GET", QStringLiteral("/api/library/items?sort=activity"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.json().value(QStringLiteral("rows")).isArray());
    EXPECT_TRUE(service.requestLog().last()->header("Cookie")->startsWith("quillary_session="));
}

TEST_F(AuthRoutesTest, SessionRoutesRefuseMissingOrUnknownCookies)
{
    // No cookie, a well-formed value that was never issued and a cookie of another name must all
    // get the same 401 and the same body.
    const struct {
        const char *path;
        QByteArray cookie;
    } cases[] = {
        {"/api/library/items?sort=activity", {}},
        {"/api/folders", {}},
        {"/api/folders", "quillary_session=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
        {"/api/library/items", "other=1"},
    };
    for (const auto &c : cases) {
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty entry sends no Cookie header at all, which is a different case from a header
        // with an unknown value.
        if (!c.cookie.isEmpty()) {
            headers.append({"Cookie", c.cookie});
        }
        const ClientAnswer answer = call("GET", QString::fromLatin1(c.path), {}, headers);
        EXPECT_EQ(answer.status, 401) << c.path;
        EXPECT_EQ(answer.json(), QJsonObject({{QStringLiteral("error"), QStringLiteral("unauthorized")}})) << c.path;
    }
}

TEST_F(AuthRoutesTest, WrongCredentialsGetTheInvalidCredentialsBody)
{
    // One body for every attempt, so the answer does not tell a wrong password from an unknown
    // address. The attempts also cover a password that differs only in case, and an empty one,
    // which counts as wrong and not as malformed.
    const QJsonObject expected{{QStringLiteral("error"), QStringLiteral("invalid_credentials")},
                               {QStringLiteral("message"), QStringLiteral("Email or password is incorrect.")}};
    const QJsonObject attempts[] = {
        credentials(QStringLiteral("demo@quillary.test"), QStringLiteral("wrong")),
        credentials(QStringLiteral("demo@quillary.test"), QStringLiteral("Quillary-demo")),
        credentials(QStringLiteral("nobody@quillary.test"), QStringLiteral("quillary-demo")),
        credentials(QStringLiteral("demo@quillary.test"), QString()),
    };
    for (const QJsonObject &attempt : attempts) {
        const ClientAnswer answer = postJson(QStringLiteral("/api/auth/signin"), attempt);
        EXPECT_EQ(answer.status, 401) << QJsonDocument(attempt).toJson().constData();
        EXPECT_EQ(answer.json(), expected);
        EXPECT_TRUE(answer.headerValues("Set-Cookie").isEmpty());
    }
    // A refused attempt must leave no session behind in the service either, not just send no
    // cookie.
    EXPECT_TRUE(service.state().sessions.empty());
}

TEST_F(AuthRoutesTest, MalformedSignInBodiesAreBadRequests)
{
    // Here the shape is wrong: no JSON, an array for an object, a missing field, a number or a
    // null for a string. An empty password is still a string and gets 401 in the test above.
    const QByteArray bodies[] = {
        "not json",
        "[\"demo@quillary.test\", \"quillary-demo\"]",
        "{\"email\":\"demo@quillary.test\"}",
        "{\"email\":42,\"password\":\"quillary-demo\"}",
        "{\"email\":\"demo@quillary.test\",\"password\":null}",
    };
    for (const QByteArray &body : bodies) {
        // Sent with call() because postJson() takes only objects. The fixture still declares the
        // body as JSON, so the refusal is about the content and not about its type.
        const ClientAnswer answer = call("POST", QStringLiteral("/api/auth/signin"), body);
        EXPECT_EQ(answer.status, 400) << body.constData();
        EXPECT_EQ(answer.json().value(QStringLiteral("error")).toString(), QStringLiteral("bad_request"));
        EXPECT_FALSE(answer.json().value(QStringLiteral("message")).toString().isEmpty());
    }
}

// The three accepted requests go out at 0, 60 and 120 s, and the last advance in the loop leaves
// the clock at 180 s.
TEST_F(AuthRoutesTest, PasswordResetIsLimitedToThreePerAddressInTenMinutes)
{
    const QString path = QStringLiteral("/api/auth/forgot-password");
    for (int i = 0; i < 3; ++i) {
        const ClientAnswer answer = postJson(path, resetBody(QStringLiteral("demo@quillary.test")));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.json(), QJsonObject({{QStringLiteral("ok"), true}}));
        clock.advance(60 * 1000);
    }
    // Same address in another spelling: the window started 180 s ago, so 420 s are left.
    ClientAnswer limited = postJson(path, resetBody(QStringLiteral(" Demo@Quillary.TEST ")));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json().value(QStringLiteral("error")).toString(), QStringLiteral("rate_limited"));
    // The wait has to be a JSON number, which Qt reports as a double even when it is whole; a
    // string would fail here.
    EXPECT_TRUE(limited.json().value(QStringLiteral("retry_after_sec")).isDouble());
    EXPECT_EQ(limited.json().value(QStringLiteral("retry_after_sec")).toInteger(), 420);

    // Another address has its own count and is let through while the first is still limited.
    EXPECT_EQ(postJson(path, resetBody(QStringLiteral("someone-else@quillary.test"))).status, 200);

    // The clock is now at 180 + 419.5 = 599.5 s. The half second left is reported as 1 and not 0,
    // so a client that waits as told is not refused again.
    clock.advance(419 * 1000 + 500);
    limited = postJson(path, resetBody(QStringLiteral("demo@quillary.test")));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json().value(QStringLiteral("retry_after_sec")).toInteger(), 1);

    // At exactly 600 s the address is accepted again: the limit holds up to the ten-minute mark
    // but not at it.
    clock.advance(500);
    EXPECT_EQ(postJson(path, resetBody(QStringLiteral("demo@quillary.test"))).status, 200);
}

TEST_F(AuthRoutesTest, SignOutEndsTheSessionAndExpiresTheCookie)
{
    signIn();
    // Copied out before signing out, because the expiring Set-Cookie in the answer makes the
    // client's jar drop the cookie.
    const QByteArray cookie = network.cookieJar()->cookiesForUrl(service.baseUrl()).first().toRawForm(QNetworkCookie::NameAndValueOnly);

    const ClientAnswer answer = call("POST", QStringLiteral("/api/auth/signout"));
    EXPECT_EQ(answer.status, 200);
    // A client replaces a cookie by name, domain and path, so the path here has to equal the one
    // set at sign-in for the old cookie to go.
    EXPECT_EQ(answer.headerValues("Set-Cookie"), QByteArrayList({"quillary_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0"}));

    // The old value no longer opens anything, even when a client keeps sending it.
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders"), {}, {{"Cookie", cookie}}).status, 401);
}

TEST_F(AuthRoutesTest, SessionExpiresAfterThirtyDays)
{
    signIn();
    // One second before the end the session still works. The LL matters: 2591999 * 1000
    // milliseconds is more than a 32-bit int holds.
    clock.advance((30LL * 24 * 3600 - 1) * 1000);
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
    // The request just made did not extend the session, whose life counts from sign-in. The
    // client's jar goes by real time and still sends the cookie, so it is the service that refuses
    // it.
    clock.advance(1000);
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 401);
}

TEST_F(AuthRoutesTest, DemoCredentialsCanBeReplaced)
{
    // The new pair replaces the old one on a service that is already running; the default
    // credentials must stop working and not remain as a second way in.
    service.setDemoCredentials(QStringLiteral("tester@quillary.test"), QStringLiteral("another-secret"));

    EXPECT_EQ(postJson(QStringLiteral("/api/auth/signin"),
                       credentials(QStringLiteral("demo@quillary.test"), QStringLiteral("quillary-demo"))).status, 401);
    EXPECT_EQ(postJson(QStringLiteral("/api/auth/signin"),
                       credentials(QStringLiteral("tester@quillary.test"), QStringLiteral("another-secret"))).status, 200);
}

} // namespace quillary::test

namespace quillary::test {

namespace {

// Helpers for the steps of the Google sign-in: openPage() and codeFrom() get a code, exchange()
// turns it into an access token, and openSession() spends that token. The verifier given to
// exchange() has to be the one whose challenge went to openPage(); both default to the same value.
class GoogleStandInTest : public DevServiceFixture {
protected:
    // The S256 challenge of PKCE: the SHA-256 of the verifier in URL-safe base64 without padding.
    // The 32-byte hash becomes 43 characters that can stand in a query without further encoding.
    static QString challengeOf(const QString &verifier)
    {
        return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    // The redirect is percent-encoded because one case contains a "#", which would otherwise end
    // the query and take code_challenge with it.
    ClientAnswer openPage(const QString &redirect, const QString &verifier = QStringLiteral("v"))
    {
        return call("GET", QStringLiteral("/auth/native-google?redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(redirect))
                               + QStringLiteral("&code_challenge=") + challengeOf(verifier));
    }
    // The code the page hands the callback, or nothing.
    QString codeFrom(const ClientAnswer &answer)
    {
        for (const auto &[name, value] : answer.headers) {
            if (name.compare("Location", Qt::CaseInsensitive) == 0) {
                return QUrlQuery(QUrl(QString::fromUtf8(value))).queryItemValue(QStringLiteral("code"));
            }
        }
        return {};
    }
    // Built on call() and not postJson() because it needs the apikey header. Naming headers here
    // does not switch off the client's cookie jar.
    ClientAnswer exchange(const QString &code, const QString &verifier = QStringLiteral("v"))
    {
        return call("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"),
                    QJsonDocument(QJsonObject{{QStringLiteral("auth_code"), code}, {QStringLiteral("code_verifier"), verifier}}).toJson(),
                    {{"Content-Type", "application/json"}, {"apikey", "anon"}});
    }
    ClientAnswer openSession(const QString &access)
    {
        return postJson(QStringLiteral("/api/auth/native-session"),
                        QJsonObject{{QStringLiteral("access_token"), access}, {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                    {QStringLiteral("intent"), QStringLiteral("signin")}});
    }
    // An answer without an access_token gives an empty string, so callers check for that before
    // they use the result.
    QString accessFor(const QString &code) { return exchange(code).json().value(QStringLiteral("access_token")).toString(); }
};

} // namespace

// The stand-in hands its code to the application's callback only.
TEST_F(GoogleStandInTest, ItRedirectsOnlyToTheAppsCallback)
{
    // The client must not follow the redirect, as the test reads the 302 and its Location header
    // itself.
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Only the first has the callback's exact scheme, host and path. The others change one or more
    // of these, or add a user name or a fragment to an otherwise matching address.
    const struct {
        const char *redirect;
        int status;
    } cases[] = {
        {"quillarymac://auth/callback", 302},
        {"https://evil.example/auth/callback", 400},
        {"http://127.0.0.1/auth/callback", 400},
        {"javascript:alert(document.cookie)", 400},
        {"quillarymac://evil/callback", 400},
        {"quillarymac://auth/callback#frag", 400},
        {"quillarymac://user@auth/callback", 400},
        {"quillarymac://auth/other", 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.redirect);
        const ClientAnswer answer = openPage(QString::fromLatin1(c.redirect));
        EXPECT_EQ(answer.status, c.status);
        // A code comes with a 302 and with nothing else, so a refused address gets none even in a
        // stray Location header.
        EXPECT_EQ(codeFrom(answer).isEmpty(), c.status != 302);
    }
}

// An access token opens one session, and none once it has expired; codes and tokens never
// redeemed do not pile up.
TEST_F(GoogleStandInTest, TokensOpenOneSessionExpireAndStayBounded)
{
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QString callback = QStringLiteral("quillarymac://auth/callback");
    const QString access = accessFor(codeFrom(openPage(callback)));
    ASSERT_FALSE(access.isEmpty());
    // The same token twice: the first call spends it and the second is refused though no time has
    // passed.
    EXPECT_EQ(openSession(access).status, 200);
    EXPECT_EQ(openSession(access).status, 401);

    const QString later = accessFor(codeFrom(openPage(callback)));
    ASSERT_FALSE(later.isEmpty());
    // One second past an hour. This token was never spent, so its age is the only reason left to
    // refuse it.
    clock.advance(3601 * 1000);
    EXPECT_EQ(openSession(later).status, 401);

    // The clock stands still from here on, so age cannot explain why `first` fails. It is pushed
    // out by the 151 codes issued after it, while `last`, the newest, can still be exchanged.
    const QString first = codeFrom(openPage(callback));
    for (int i = 0; i < 150; ++i) {
        openPage(callback);
    }
    const QString last = codeFrom(openPage(callback));
    EXPECT_EQ(exchange(first).status, 400);
    EXPECT_EQ(exchange(last).status, 200);
}

// The bot-check page hands out tokens without bound; only the newest stay redeemable and a page
// load does not look through all of them.
TEST(SignupChallengeTokensTest, UnredeemedTokensStayBounded)
{
    // Works on the state object alone, with no service; the time is passed into each call, so no
    // clock is needed.
    dev::DevSignupState signup;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray oldest = signup.issueChallengeToken(now);
    QByteArray newest;
    for (int i = 0; i < 5000; ++i) {
        // Every token gets the same time, so none expires in the loop and only the limit on
        // outstanding tokens can remove any.
        newest = signup.issueChallengeToken(now);
    }
    EXPECT_LE(signup.challengeTokens.size(), dev::DevSignupState::MaxOutstandingTokens);
    EXPECT_FALSE(signup.consumeChallengeToken(oldest, now));
    EXPECT_TRUE(signup.consumeChallengeToken(newest, now));
    // Expired ones go at the next issue.
    signup.issueChallengeToken(now.addSecs(dev::DevSignupState::ChallengeTokenLifetimeSeconds + 1));
    // The one left is the token just issued. All the earlier ones were stamped `now` and are a
    // second past their lifetime.
    EXPECT_EQ(signup.challengeTokens.size(), 1u);
}

} // namespace quillary::test
