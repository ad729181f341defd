#include "DevServiceFixture.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>

namespace quillary::test {

namespace {

class AuthRoutesTest : public DevServiceFixture {
};

QJsonObject credentials(const QString &email, const QString &password)
{
    return QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}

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
    static const QRegularExpression shape(QStringLiteral(
        "^quillary_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000$"));
    EXPECT_TRUE(shape.match(QString::fromLatin1(cookies.first())).hasMatch()) << cookies.first().constData();

    const ClientAnswer page = call("GET", QStringLiteral("/api/library/items?sort=activity"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.json().value(QStringLiteral("rows")).isArray());
    EXPECT_TRUE(service.requestLog().last()->header("Cookie")->startsWith("quillary_session="));
}

TEST_F(AuthRoutesTest, SessionRoutesRefuseMissingOrUnknownCookies)
{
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
    EXPECT_TRUE(service.state().sessions.empty());
}

TEST_F(AuthRoutesTest, MalformedSignInBodiesAreBadRequests)
{
    const QByteArray bodies[] = {
        "not json",
        "[\"demo@quillary.test\", \"quillary-demo\"]",
        "{\"email\":\"demo@quillary.test\"}",
        "{\"email\":42,\"password\":\"quillary-demo\"}",
        "{\"email\":\"demo@quillary.test\",\"password\":null}",
    };
    for (const QByteArray &body : bodies) {
        const ClientAnswer answer = call("POST", QStringLiteral("/api/auth/signin"), body);
        EXPECT_EQ(answer.status, 400) << body.constData();
        EXPECT_EQ(answer.json().value(QStringLiteral("error")).toString(), QStringLiteral("bad_request"));
        EXPECT_FALSE(answer.json().value(QStringLiteral("message")).toString().isEmpty());
    }
}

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
    EXPECT_TRUE(limited.json().value(QStringLiteral("retry_after_sec")).isDouble());
    EXPECT_EQ(limited.json().value(QStringLiteral("retry_after_sec")).toInteger(), 420);

    EXPECT_EQ(postJson(path, resetBody(QStringLiteral("someone-else@quillary.test"))).status, 200);

    clock.advance(419 * 1000 + 500);
    limited = postJson(path, resetBody(QStringLiteral("demo@quillary.test")));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json().value(QStringLiteral("retry_after_sec")).toInteger(), 1);

    clock.advance(500);
    EXPECT_EQ(postJson(path, resetBody(QStringLiteral("demo@quillary.test"))).status, 200);
}

TEST_F(AuthRoutesTest, SignOutEndsTheSessionAndExpiresTheCookie)
{
    signIn();
    const QByteArray cookie = network.cookieJar()->cookiesForUrl(service.baseUrl()).first().toRawForm(QNetworkCookie::NameAndValueOnly);

    const ClientAnswer answer = call("POST", QStringLiteral("/api/auth/signout"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headerValues("Set-Cookie"), QByteArrayList({"quillary_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0"}));

    // The old value no longer opens anything, even when a client keeps sending it.
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders"), {}, {{"Cookie", cookie}}).status, 401);
}

TEST_F(AuthRoutesTest, SessionExpiresAfterThirtyDays)
{
    signIn();
    clock.advance((30LL * 24 * 3600 - 1) * 1000);
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 200);
    clock.advance(1000);
    EXPECT_EQ(call("GET", QStringLiteral("/api/folders")).status, 401);
}

TEST_F(AuthRoutesTest, DemoCredentialsCanBeReplaced)
{
    service.setDemoCredentials(QStringLiteral("tester@quillary.test"), QStringLiteral("another-secret"));

    EXPECT_EQ(postJson(QStringLiteral("/api/auth/signin"),
                       credentials(QStringLiteral("demo@quillary.test"), QStringLiteral("quillary-demo"))).status, 401);
    EXPECT_EQ(postJson(QStringLiteral("/api/auth/signin"),
                       credentials(QStringLiteral("tester@quillary.test"), QStringLiteral("another-secret"))).status, 200);
}

} // namespace quillary::test
