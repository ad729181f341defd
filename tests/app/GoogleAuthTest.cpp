/*
 * Tests the Google sign-in from the PKCE pair and the page address to the session cookie, with the
 * browser, the desktop and the second start of the application all played inside one process. A
 * flow test calls signIn, which hands its page to the opener. The fixture fetches that page, reads
 * the Location header and sends the link through a second SingleInstance to the owner, whose
 * signal feeds handleCallback. The outcome shows in the opened and taken lists, in isWaiting and
 * in the client's cookie. All of this moves only while the event loop runs, so tests wait with
 * runTask or waitUntil.
 */
#include "app/model/GoogleAuth.h"

#include "api/TransportError.h"
#include "devservice/HttpResponse.h"
#include "platform/SingleInstance.h"
#include "support/ServiceClient.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// The published pair pins the digest and its encoding exactly; the random pairs then check shape,
// agreement and variety, which one fixed pair can't show.
TEST(GoogleAuthPkce, VerifierAndChallengeAreUnpaddedBase64UrlOfTheRightLength)
{
    // The example pair of the PKCE specification.
    EXPECT_EQ(GoogleAuth::Pkce::challengeFor(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // A SHA-256 digest has 32 bytes, 256 bits, and at 6 bits a character that takes 43 characters.
    // Padded Base64 would end in "=" as a 44th, which the anchored pattern refuses, as it does "+"
    // and "/".
    static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    // A set drops duplicates, so one repeated verifier in the 200 rounds would leave its size
    // below 200.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const GoogleAuth::Pkce pkce = GoogleAuth::Pkce::make();
        EXPECT_TRUE(urlSafe.match(pkce.verifier).hasMatch()) << pkce.verifier.toStdString();
        EXPECT_TRUE(urlSafe.match(pkce.challenge).hasMatch()) << pkce.challenge.toStdString();
        EXPECT_EQ(pkce.challenge, GoogleAuth::Pkce::challengeFor(pkce.verifier));
        seen.insert(pkce.verifier);
    }
    EXPECT_EQ(seen.size(), 200);
}

// The redirect comes first and the challenge second. With a scheme the redirect is that scheme's
// auth/callback link; without one it is the given origin followed by /auth/callback.
TEST(GoogleAuthPage, TwoQueryItemsInOrderUnderTheBasePath)
{
    // Has the length of a real challenge and only characters that need no percent escape, so it
    // appears unchanged in the expected address.
    const QString challenge(43, QLatin1Char('c'));
    EXPECT_EQ(GoogleAuth::pageURL(QUrl(QStringLiteral("https://api.example.com/v1")), QStringLiteral("https://api.example.com"),
                                  QStringLiteral("quillarymac"), challenge)
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("https://api.example.com/v1/auth/native-google?redirect_to=quillarymac%3A%2F%2Fauth%2Fcallback"
                             "&code_challenge=")
                  + challenge);
    // This base ends in a slash where the first had none and a path; the result still has a single
    // slash before "auth".
    EXPECT_EQ(GoogleAuth::pageURL(QUrl(QStringLiteral("http://127.0.0.1:8765/")), QStringLiteral("http://127.0.0.1:8765"),
                                  std::nullopt, challenge)
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:8765/auth/native-google?redirect_to=http%3A%2F%2F127.0.0.1%3A8765%2Fauth%2Fcallback"
                             "&code_challenge=")
                  + challenge);
    // Other items are passed over and the first of two codes wins, here abc. An empty code counts
    // as none, the same as a link without a query.
    EXPECT_EQ(GoogleAuth::codeFrom(QUrl(QStringLiteral("quillarymac://auth/callback?state=1&code=abc&code=def"))), "abc");
    EXPECT_EQ(GoogleAuth::codeFrom(QUrl(QStringLiteral("quillarymac://auth/callback?code="))), std::nullopt);
    EXPECT_EQ(GoogleAuth::codeFrom(QUrl(QStringLiteral("quillarymac://auth/callback"))), std::nullopt);
}

// A Google sign-in against the development service: the "browser" follows the page to its
// redirect and hands the callback link to a second start of the application, which forwards
// it through the single-instance channel to the waiting sign-in.
class GoogleAuthFlow : public ::testing::Test {
protected:
    // The order matters: the service must run before its address can go into the bundle, and the
    // owner must hold the channel before a link is forwarded, or the second start would become the
    // owner itself.
    void SetUp() override
    {
        ASSERT_TRUE(serviceClient.start());
        // The auth address is the development service's own, so the token exchange lands in the
        // same request log and fault list as the session call.
        bundle = std::make_unique<BundleInfo>(QVariantMap{
            {BundleInfo::kAuthURL, serviceClient.service().baseUrl().toString()},
            {BundleInfo::kAuthAnonKey, QStringLiteral("test-anonymous-key")}});
        auth = std::make_unique<GoogleAuth>(serviceClient.client(), *bundle, Clock::shared());
        // The test's name is part of the socket path, so two tests of this fixture don't share a
        // channel and a link can't reach another test's owner.
        channel = testHome() + QStringLiteral("/runtime/google-") +
                  QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) + QStringLiteral(".sock");
        owner = std::make_unique<SingleInstance>(channel);
        ASSERT_EQ(owner->start({}), SingleInstance::Role::owner);
        // Passing auth as the context object ends the connection when auth goes, and the lambda
        // uses auth. The answers are kept in order of arrival; direct calls of handleCallback
        // don't add to the list.
        QObject::connect(owner.get(), &SingleInstance::urlsReceived, auth.get(), [this](const QStringList &urls) {
            for (const QString &url : urls) {
                taken.append(auth->handleCallback(url));
            }
        });
        // The page is recorded even when the browser doesn't follow it, so a test can fetch its
        // link later. Following only starts a request, so the opener returns before a callback can
        // come in.
        auth->setOpener([this](const QUrl &page) {
            opened.append(page);
            if (browserFollows) {
                follow(page);
            }
            return true;
        });
    }

    // What the browser does: loads the page and passes the link it is sent on to the desktop.
    void follow(const QUrl &page)
    {
        QNetworkRequest request(page);
        // The redirect leads to the application's own scheme, which the network manager can't
        // load. The redirect answer itself is wanted here, for its Location header.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = browser.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            // A reply must not be deleted outright inside its own signal, so the deletion waits
            // for the event loop; the header can still be read below.
            reply->deleteLater();
            const QString location = QString::fromUtf8(reply->rawHeader("Location"));
            forward(location);
        });
    }
    void forward(const QString &link)
    {
        // Plays the second start of the application: it finds the channel owned, passes its link
        // on and is gone at the end of this block. Delivery isn't awaited here, so callers wait on
        // taken, done or the request log.
        SingleInstance later(channel);
        EXPECT_EQ(later.start({link}), SingleInstance::Role::forwarded);
    }

    // Runs a sign-in to its end and lets its exception through, so it fits only where the browser
    // follows or the sign-in fails by itself.
    void signIn(bool signup = false) { runTask(auth->signIn(QStringLiteral("quillarymac"), signup)); }

    // Members are built in the order they are declared, and serviceClient takes the bus, so the
    // bus has to stand before it.
    NotificationBus bus;
    ServiceClient serviceClient{bus, [] {
                                    dev::DevServiceOptions options;
                                    options.devControls = true;
                                    return options;
                                }()};
    std::unique_ptr<BundleInfo> bundle;
    // Members go in reverse order, so this one is destroyed before the bundle and the client it
    // was built with.
    std::unique_ptr<GoogleAuth> auth;
    QString channel;
    std::unique_ptr<SingleInstance> owner;
    QNetworkAccessManager browser;
    QList<QUrl> opened;
    QList<bool> taken;
    // When false, pages are only recorded and a sign-in stays waiting until the test forwards a
    // link or cancels it.
    bool browserFollows = true;
};

TEST_F(GoogleAuthFlow, ANewcomerSignsInThroughTheBrowserAndTheChannel)
{
    signIn();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/auth/native-google"));
    EXPECT_EQ(taken, QList<bool>{true});
    EXPECT_FALSE(auth->isWaiting());
    // The session cookie of the answer is the client's session.
    EXPECT_TRUE(serviceClient.client().hasSessionCookie());
    // Shows that the cookie is accepted and not just present: the service answers this read with
    // the newcomer's address.
    const OnboardingSnapshotV2 snapshot = runTask(serviceClient.client().fetchOnboardingV2());
    EXPECT_EQ(snapshot.email, QStringLiteral("newcomer@google.quillary.test"));

    // A second sign-in of the same person finds the account.
    serviceClient.client().clearSessionCookies();
    // The cookie was cleared just before, so the user id compared below can only come from this
    // second sign-in.
    signIn();
    EXPECT_EQ(runTask(serviceClient.client().fetchOnboardingV2()).userId, snapshot.userId);
}

TEST_F(GoogleAuthFlow, OnlyTheCallbackOfAWaitingSignInIsTaken)
{
    // The link is well formed, but no sign-in is waiting, so it is refused.
    EXPECT_FALSE(auth->handleCallback(QStringLiteral("quillarymac://auth/callback?code=x")));
    browserFollows = false;
    std::exception_ptr failure;
    bool done = false;
    // Keeps the outcome in locals so that the test can go on while the sign-in waits. The captures
    // live in the lambda object and the coroutine reads them after each suspension, so run has to
    // stay a named variable that outlives its tasks.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await auth->signIn(QStringLiteral("quillarymac"), false);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<void> running = run();
    // The coroutine runs at once up to its first real wait, so the page has been opened and the
    // sign-in is waiting when run returns.
    ASSERT_TRUE(auth->isWaiting());
    // Another host, another path under "auth" or another scheme leaves it waiting.
    for (const char *link : {"quillarymac://library?code=x", "quillarymac://auth/reset?code=x", "quillarymac://auth?code=x",
                             "https://auth/callback?code=x", "http://auth/callback?code=x", "file://auth/callback?code=x",
                             "quillarymac-x://auth/callback?code=x", "//auth/callback?code=x", "quillarymac:auth/callback?code=x"}) {
        // Each link is tried by a direct call and then through the channel, so both ways in are
        // shown to refuse it.
        EXPECT_FALSE(auth->handleCallback(QString::fromLatin1(link))) << link;
        forward(QString::fromLatin1(link));
    }
    // Nine links were forwarded, one answer each. Waiting for all of them keeps a late one from
    // landing after the list is cleared.
    ASSERT_TRUE(waitUntil([&] { return taken.size() == 9; }));
    EXPECT_EQ(taken, QList<bool>(9, false));
    EXPECT_TRUE(auth->isWaiting());
    taken.clear();
    // The callback without a code completes it, without a code.
    forward(QStringLiteral("quillarymac://auth/callback"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(taken, QList<bool>{true});
    // The exception is thrown again to read its kind and text; one of another type would pass this
    // handler and fail the test.
    try {
        std::rethrow_exception(failure);
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.kind(), GoogleAuthError::Kind::noCode);
        EXPECT_EQ(error.userText(), QStringLiteral("Google didn't return a sign-in code."));
    }
    EXPECT_FALSE(auth->isWaiting());

    // Given up, or overtaken by a newer sign-in: the earlier wait ends as cancelled.
    done = false;
    // The browser still doesn't follow, so this sign-in waits until cancel ends it. The failure
    // held from before is a GoogleAuthError, so the check below passes only once it has been
    // replaced.
    QCoro::Task<void> again = run();
    auth->cancel();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_THROW(std::rethrow_exception(failure), CancelledError);
    done = false;
    // This one waits without a browser. The signIn below follows its page and completes, and its
    // start is what ends this wait.
    QCoro::Task<void> first = run();
    browserFollows = true;
    signIn();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_THROW(std::rethrow_exception(failure), CancelledError);

    // A browser that cannot be opened.
    auth->setOpener([](const QUrl &) { return false; });
    try {
        signIn();
        ADD_FAILURE() << "the sign-in went on";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.userText(), QStringLiteral("Couldn't open the sign-in window."));
    }
}

// A callback link whose code the hosted service refuses as not this sign-in's (a forged code, or
// the code of another sign-in) does not end the waiting sign-in: its own link still completes it,
// even one that arrives while the forged code is being exchanged.
TEST_F(GoogleAuthFlow, ACallbackThatIsNotThisSignInsLeavesItWaiting)
{
    browserFollows = false;
    std::exception_ptr failure;
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await auth->signIn(QStringLiteral("quillarymac"), false);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<void> running = run();
    ASSERT_TRUE(auth->isWaiting());
    ASSERT_EQ(opened.size(), 1);
    // An exchange in the log is the sign that a callback was taken up and its code sent on to the
    // service.
    const auto exchanges = [this] {
        return serviceClient.service().requestLog().matching("POST", "/auth/v1/token").size();
    };
    // The link the browser would be sent on for a page.
    const auto linkFor = [this](const QUrl &page) {
        // Unlike follow, this waits for the answer and returns the link, so the test decides when
        // it is forwarded.
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = browser.get(request);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        reply->deleteLater();
        return QString::fromUtf8(reply->rawHeader("Location"));
    };
    // The same page with a fresh challenge whose verifier is thrown away. The service issues a
    // real code for it, but one that the waiting sign-in's verifier doesn't match.
    QUrl otherPage = opened.first();
    otherPage.setQuery(QStringLiteral("redirect_to=quillarymac%3A%2F%2Fauth%2Fcallback&code_challenge=")
                       + GoogleAuth::Pkce::make().challenge);
    // The first link also has its scheme in capitals; QUrl lowers a scheme when it parses, so the
    // link is still taken as a callback.
    const struct {
        const char *name;
        QString link;
    } foreign[] = {
        {"a forged code", QStringLiteral("QUILLARYMAC://auth/callback?code=X")},
        {"another sign-in's code", linkFor(otherPage)},
    };
    qsizetype sent = 0;
    for (const auto &link : foreign) {
        SCOPED_TRACE(link.name);
        ASSERT_TRUE(link.link.contains(QStringLiteral("code="))) << link.link.toStdString();
        forward(link.link);
        ++sent;
        // Without this wait the next check could pass too early, on the waiting state from before
        // the link was handled. The one after it then lets the exchange finish, either back to
        // waiting or ended.
        ASSERT_TRUE(waitUntil([&] { return exchanges() == sent; }));
        ASSERT_TRUE(waitUntil([&] { return auth->isWaiting() || done; }));
        EXPECT_FALSE(done) << "the sign-in ended";
        EXPECT_TRUE(auth->isWaiting());
    }
    // Its own link, arriving while yet another forged code is being exchanged, completes it.
    const QString own = linkFor(opened.first());
    // One exchange is held for 2000 ms, which leaves time for the sign-in's own link to arrive
    // meanwhile. The exchange of that link is not held.
    serviceClient.service().faults().delay(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), 2000, 1);
    forward(QStringLiteral("quillarymac://auth/callback?code=Y"));
    ++sent;
    ASSERT_TRUE(waitUntil([&] { return exchanges() == sent; }));
    forward(own);
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    // Empty when the sign-in succeeded; otherwise the text is added to the failure message.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const QuillaryError &error) {
            ADD_FAILURE() << "the sign-in failed: " << error.userText().toStdString();
        } catch (...) {
            ADD_FAILURE() << "the sign-in failed";
        }
    }
    // Two foreign links, the held one and its own make four. Each was taken as a callback, though
    // only the last one signed in.
    EXPECT_EQ(taken, QList<bool>(4, true));
    EXPECT_FALSE(auth->isWaiting());
    EXPECT_TRUE(serviceClient.client().hasSessionCookie());
}

TEST_F(GoogleAuthFlow, ExchangeAndSessionRefusals)
{
    const QString waitlist = QStringLiteral("Quillary isn\u2019t open for new accounts yet. Join the waitlist for early access.");
    struct Case {
        const char *name;
        QString path;
        dev::HttpResponse answer;
        QString text;
    };
    const auto plain = [](int status, QByteArray body) {
        dev::HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    };
    // The token cases stop at the exchange; the session cases let the exchange run for real and
    // fail the step after it. A description that is not text gives the general message, not msg,
    // and a 201 is no success even with ok set.
    const std::vector<Case> cases = {
        {"token: description", "/auth/v1/token",
         dev::HttpResponse::json(400, {{"error_description", "Bad code"}, {"msg", "other"}}), "Bad code"},
        {"token: msg", "/auth/v1/token", dev::HttpResponse::json(400, {{"msg", "Only msg"}}), "Only msg"},
        {"token: description not text", "/auth/v1/token",
         dev::HttpResponse::json(400, {{"error_description", 3}, {"msg", "ignored"}}), "Sign-in exchange failed."},
        {"token: 500 not JSON", "/auth/v1/token", plain(500, "oops"), "Sign-in exchange failed."},
        {"token: 200 without a refresh token", "/auth/v1/token", dev::HttpResponse::json(200, {{"access_token", "a"}}),
         "Sign-in exchange failed."},
        {"session: not authorized", "/api/auth/native-session", dev::HttpResponse::json(403, {{"error", "not_authorized"}}),
         waitlist},
        {"session: message first", "/api/auth/native-session",
         dev::HttpResponse::json(403, {{"error", "not_authorized"}, {"message", "Use your work account."}}),
         "Use your work account."},
        {"session: 201", "/api/auth/native-session", dev::HttpResponse::json(201, {{"ok", true}}),
         "Couldn't finish signing in."},
    };
    for (const Case &c : cases) {
        // The prepared answer serves one request, so each case starts with a normal page and code
        // and fails at its own step.
        serviceClient.service().faults().respondNext(QStringLiteral("POST"), c.path, c.answer);
        try {
            signIn();
            ADD_FAILURE() << c.name << ": signed in";
        } catch (const GoogleAuthError &error) {
            EXPECT_EQ(error.kind(), GoogleAuthError::Kind::exchange) << c.name;
            EXPECT_EQ(error.userText(), c.text) << c.name;
        }
        // A cookie left by one case would also make the later cases start signed in.
        EXPECT_FALSE(serviceClient.client().hasSessionCookie()) << c.name;
    }

    // The development service refusing newcomers gives the same waitlist text.
    QNetworkRequest control(QUrl(serviceClient.service().baseUrl().toString() + QStringLiteral("/__dev/google")));
    control.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = browser.post(control, QByteArray(R"({"email":"late@google.quillary.test","closed":true})"));
    // The setting has to be in place before the next sign-in asks for its page, so its answer is
    // awaited first.
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    reply->deleteLater();
    try {
        signIn(true);
        ADD_FAILURE() << "a newcomer got in";
    } catch (const GoogleAuthError &error) {
        EXPECT_EQ(error.userText(), waitlist);
    }

    // Out of reach: the transport's own error.
    // (The network stack sends a request once more over a fresh connection when a kept-alive
    // one closes without an answer, so every attempt is dropped.)
    serviceClient.service().faults().dropNext(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), 5);
    // The error keeps its own type and is not turned into a GoogleAuthError, so a caller can tell
    // a lost connection from a refusal.
    EXPECT_THROW(signIn(), TransportError);
}

} // namespace
} // namespace quillary::test
