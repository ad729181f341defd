/*
 * Drives the API client against a development service running inside the test process and checks
 * both ends: the request the service logged, and what the call returned or threw. The fixture
 * starts the service on a manual clock, so lifetimes and deadlines pass by advancing that clock,
 * not by waiting. Tests reach into the service's state for mailed codes and bot-check tokens, and
 * queue canned answers or failures ahead of a call to see how the client judges them. Most account
 * calls need a session first, so tests begin by signing up or signing in, and a later sign-up
 * replaces the session. Table tests clear queued answers after a row, so that none leaks into the
 * next.
 */
#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/CookieJar.h"
#include "api/PasswordReset.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "devservice/DevService.h"

#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/Iso8601.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"

#include "support/TestSupport.h"
#include "support/ServiceClient.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace quillary;
using quillary::test::runTask;

namespace {

// The client itself words these refusals: the tables below provoke them with canned 200 answers
// that carry no such text. They are compared in full, including the typographic apostrophe
// (U+2019) in two of them, so a plain apostrophe would fail the test.
const QString AccountChanged = QStringLiteral("Your account changed. Please sign in again.");
const QString ProgressChanged = QStringLiteral("Your signup progress changed. Please reload.");
const QString ProgressNotSaved = QString::fromUtf8("Couldn\u2019t save your signup progress. Please try again.");
const QString AccountNotConfirmed = QString::fromUtf8("Couldn\u2019t confirm your account. Please sign in to continue.");
// A well-formed UUID for canned answers. Because it parses, an answer carrying it gets past
// decoding and can only be refused by the comparison with the expected account.
const QString OtherAccount = QStringLiteral("0b7c4c55-8e64-4a4e-9d3a-5f3c2e1d0a99");

// What a call ended in: nothing, an APIError (status and text), or a decoding failure.
struct Outcome {
    enum class Kind { ok, apiError, decodeError, other } kind = Kind::ok;
    int status = 0;
    QString text;
};

// Turns a thrown error into a value, so that a table can hold the expected ending of a call as
// data and one helper can compare it. The result of the call is dropped; a caller that needs it
// assigns it inside the lambda.
Outcome run(const std::function<void()> &call)
{
    // Handlers are tried in order, so the two specific types have to stand before std::exception.
    // Other standard exceptions keep their what() text, which expectOutcome prints when the kinds
    // differ.
    try {
        call();
        return {};
    } catch (const APIError &e) {
        return {Outcome::Kind::apiError, e.status(), e.userText()};
    } catch (const DecodeError &) {
        return {Outcome::Kind::decodeError, 0, {}};
    } catch (const std::exception &e) {
        return {Outcome::Kind::other, 0, QString::fromUtf8(e.what())};
    }
}

Outcome ok()
{
    return {};
}

Outcome refused(int status, const QString &text)
{
    return {Outcome::Kind::apiError, status, text};
}

Outcome undecodable()
{
    return {Outcome::Kind::decodeError, 0, {}};
}

// Status and text are compared only when an APIError is expected; for a decoding failure the kind
// alone decides. The checks are EXPECT, not ASSERT, so one failing row does not stop the rest of a
// table.
void expectOutcome(const Outcome &actual, const Outcome &expected, const char *name)
{
    EXPECT_EQ(actual.kind, expected.kind) << name << ": " << actual.text.toStdString();
    if (expected.kind == Outcome::Kind::apiError) {
        EXPECT_EQ(actual.status, expected.status) << name;
        EXPECT_EQ(actual.text, expected.text) << name;
    }
}

// A missing or unparsable body also comes out as an empty object. Rows that expect no body at all
// therefore check request.body.isEmpty() instead of comparing with this result.
QJsonObject bodyOf(const dev::LoggedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The status is 200 so that the client sees success and has to judge the content itself.
dev::HttpResponse jsonAnswer(const QJsonObject &object)
{
    return dev::HttpResponse::json(200, object);
}

// The same arguments give the same progress, so a row can call this once for the request and once
// more for the expected body. Only the revision and the step vary between calls.
OnboardingProgress progressV1(qint64 revision, OnboardingProgress::Step step = OnboardingProgress::Step::goal)
{
    OnboardingProgress progress;
    progress.revision = revision;
    progress.name = QStringLiteral("Ada");
    progress.roles = {OnboardingProgress::Role::builder};
    progress.goals = {OnboardingProgress::Goal::create};
    progress.friction = OnboardingProgress::Friction::catchUp;
    progress.step = step;
    return progress;
}

OnboardingProgressV2 progressV2(qint64 revision, OnboardingProgressV2::Step step = OnboardingProgressV2::Step::time)
{
    OnboardingProgressV2 progress;
    progress.revision = revision;
    progress.name = QStringLiteral("Ada");
    progress.roles = {OnboardingProgress::Role::student};
    progress.goals = {OnboardingProgressV2::Goal::learn};
    progress.timeLoss = {OnboardingProgressV2::TimeLoss::lectures};
    progress.concerns = {OnboardingProgressV2::Concern::privacy};
    progress.step = step;
    return progress;
}

// The wire form serves two ends: the body expected in a logged request, and the progress part of a
// canned answer.
QJsonObject wireProgressV2(qint64 revision)
{
    return progressV2(revision).requestBody();
}

// QUuid keeps the 128-bit value and not the spelling, and toString writes lower-case hex. An id
// parsed from upper case therefore comes out here in lower case, without the braces Qt would add
// by default.
QString lower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Members are public: table rows arrange the service through a reference to the fixture.
class AccountEndpoints : public ::testing::Test {
public:
    // The clock is set before the service starts, so its time is the tests' time from the first
    // request on. A failed ASSERT in SetUp makes googletest skip the test body, so no test runs
    // against a service that did not start.
    void SetUp() override
    {
        service.setClock(&serviceClock);
        ASSERT_TRUE(serviceClient.start()) << service.errorString().toStdString();
        QObject::connect(&bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &) { posted << name; });
    }

    APIClient &client() { return serviceClient.client(); }

    // A bot-check token as the service's challenge page hands it out.
    QString passedChallenge()
    {
        // Taken straight from the service's state, so it adds no entry to the request log. It is
        // stamped with the manual clock's time, because its expiry is measured on that clock, and
        // each call issues a new one, because a token passes only once.
        return QString::fromLatin1(service.state().signup.issueChallengeToken(serviceClock.now().toUTC()));
    }

    // A new account from the password form, signed in; its id.
    QUuid signUp(const QString &email = QStringLiteral("ada@example.com"))
    {
        // Throws if the service or the client refuses, for example when a test signs up the same
        // address twice. The session cookie now belongs to the new account, also when another
        // account was signed in before.
        return runTask(client().createSignupAccount(QStringLiteral("Ada"), email, QStringLiteral("correct horse"),
                                                    passedChallenge()));
    }

    void signInAsDemo() { runTask(client().signIn(service.options().demoEmail, service.options().demoPassword)); }

    // Dereferences the look-up directly, so the demo account has to exist in the service's state.
    QUuid demoId() { return QUuid::fromString(service.state().findAccountByEmail(service.options().demoEmail)->id); }

    // Returns the newest match, which lets several rows use the same route one after another. With
    // no match it records a failure and returns an empty request, so the caller's comparisons
    // still run and report instead of reading from an empty list.
    dev::LoggedRequest last(const QByteArray &method, const QByteArray &path)
    {
        const auto matching = service.requestLog().matching(method, path);
        if (matching.isEmpty()) {
            ADD_FAILURE() << "no " << method.toStdString() << " " << path.toStdString();
            return {};
        }
        return matching.last();
    }

    int count(const QByteArray &method, const QByteArray &path) { return static_cast<int>(service.requestLog().matching(method, path).size()); }

    // Queues a 200 answer for the next request with this method and path. It has to be queued
    // before the call, and a row that never sends the request would leave it waiting, hence the
    // faults().clear() at the end of table rows.
    void answerNext(const char *method, const char *path, const QJsonObject &object)
    {
        service.faults().respondNext(QString::fromLatin1(method), QString::fromLatin1(path), jsonAnswer(object));
    }

    // Gives an empty string when no such code was mailed. Tests that derive a wrong code from it
    // check the length first, since an empty string would make that comparison meaningless.
    QString mailedCode(const QString &email, const char *kind)
    {
        return service.state().signup.lastCodeFor(email, QString::fromLatin1(kind)).value_or(QString());
    }

    // Members are built in this order and destroyed in reverse. The clock and the bus come before
    // the service client because the service holds the clock's address and the client is given the
    // bus; the service reference comes after the object it is taken from.
    ManualClock serviceClock;
    NotificationBus bus;
    test::ServiceClient serviceClient{bus, [] {
        dev::DevServiceOptions options;
        options.devControls = true;
        return options;
    }()};
    dev::DevService &service = serviceClient.service();
    // Names of posted notifications in order, duplicates included, so that a test can check a
    // notification was posted exactly once.
    QStringList posted;
};

} // namespace

// --- Sign-up ---

TEST_F(AccountEndpoints, SignupRequestsCarryTheirBodiesAndNoAccountHeader)
{
    // The bodies are the subject here, not the bot check.
    service.state().signup.challengeRequired = false;
    struct Row {
        const char *name;
        std::function<void(APIClient &)> call;
        QByteArray path;
        QJsonObject body;
    };
    // Capitals and stray spaces in the inputs show that the client sends them as typed. An absent
    // captcha leaves the key out, while an empty one is sent as an empty string. The code row is
    // wrapped in run because a guessed code may be refused, and only the request that went out
    // matters here.
    const QList<Row> rows{
        {"e-mail without captcha", [](APIClient &c) { runTask(c.sendSignupEmail("new@example.com", "Ada", std::nullopt)); },
         "/api/auth/signup-email", QJsonObject{{"email", "new@example.com"}, {"name", "Ada"}}},
        {"e-mail with captcha", [](APIClient &c) { runTask(c.sendSignupEmail("new2@example.com", "Ada", QString("tok"))); },
         "/api/auth/signup-email", QJsonObject{{"email", "new2@example.com"}, {"name", "Ada"}, {"captcha_token", "tok"}}},
        {"e-mail with empty captcha", [](APIClient &c) { runTask(c.sendSignupEmail("new3@example.com", " Ada ", QString(""))); },
         "/api/auth/signup-email", QJsonObject{{"email", "new3@example.com"}, {"name", " Ada "}, {"captcha_token", ""}}},
        {"code", [](APIClient &c) { run([&] { runTask(c.verifySignupCode("New@Example.com ", "000000")); }); },
         "/api/auth/signup-verify", QJsonObject{{"email", "New@Example.com "}, {"code", "000000"}}},
    };
    for (const Row &row : rows) {
        row.call(client());
        const auto request = last("POST", row.path);
        EXPECT_EQ(bodyOf(request), row.body) << row.name;
        EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json") << row.name;
        EXPECT_FALSE(request.header("x-quillary-account-id").has_value()) << row.name;
    }
}

TEST_F(AccountEndpoints, EmptySuccessBodiesCompleteTheCodeRequests)
{
    // A 204 and a 200 without a body must both count as success, so neither call may insist on
    // JSON in the answer. The second call needs no mailed code, because the canned answer replaces
    // the service's own check.
    dev::HttpResponse empty;
    empty.status = 204;
    service.faults().respondNext("POST", "/api/auth/signup-email", empty);
    EXPECT_NO_THROW(runTask(client().sendSignupEmail("x@example.com", "X", std::nullopt)));
    dev::HttpResponse emptyOk;
    emptyOk.status = 200;
    service.faults().respondNext("POST", "/api/auth/signup-verify", emptyOk);
    EXPECT_NO_THROW(runTask(client().verifySignupCode("x@example.com", "123456")));
}

TEST_F(AccountEndpoints, MailedCodeCreatesTheAccountOnceAndSignsItIn)
{
    // The address is given in mixed case here and in lower case from the next line on; the code
    // and the account are still found, so the service matches addresses without regard to case.
    runTask(client().sendSignupEmail("Code@Example.com", "Grace", passedChallenge()));
    const QString code = mailedCode("code@example.com", "signup_code");
    ASSERT_EQ(code.size(), 6);
    // Picks a guess that cannot be right: 000000 normally, and 111111 in the one case where the
    // mailed code is 000000.
    const QString wrong = code == "000000" ? "111111" : "000000";

    expectOutcome(run([&] { runTask(client().verifySignupCode("code@example.com", wrong)); }),
                  refused(400, "That code is not right. Check it or send a new one."), "wrong code");
    // Only the right code may sign in, so the refused guess must leave no session cookie behind.
    // The same check after the right code expects one.
    EXPECT_FALSE(client().hasSessionCookie());
    runTask(client().verifySignupCode("code@example.com", code));
    EXPECT_TRUE(client().hasSessionCookie());

    const OnboardingSnapshot snapshot = runTask(client().fetchOnboarding());
    EXPECT_EQ(snapshot.email, QString("code@example.com"));
    EXPECT_EQ(lower(snapshot.userId), service.state().findAccountByEmail("code@example.com")->id);
    EXPECT_EQ(runTask(client().fetchOnboardingAccess(snapshot.userId)).destination, SignupAccess::Destination::signup);

    // The code works once, and the address now has an account.
    expectOutcome(run([&] { runTask(client().verifySignupCode("code@example.com", code)); }),
                  refused(400, "That code is not right. Check it or send a new one."), "reused code");
    expectOutcome(run([&] { runTask(client().sendSignupEmail("code@example.com", "Grace", passedChallenge())); }),
                  refused(409, "email_in_use"), "taken address");
}

TEST_F(AccountEndpoints, SignupCodesExpireAndWrongGuessesRunOut)
{
    runTask(client().sendSignupEmail("late@example.com", "Late", passedChallenge()));
    // One second past the lifetime, converted to the milliseconds the clock takes. The code sent
    // next is the mailed one, so only its age can cause the 410.
    serviceClock.advance((dev::DevSignupState::SignupCodeLifetimeSeconds + 1) * 1000);
    expectOutcome(run([&] { runTask(client().verifySignupCode("late@example.com", mailedCode("late@example.com", "signup_code"))); }),
                  refused(410, "That code has expired. Send a new one."), "expired");

    runTask(client().sendSignupEmail("guess@example.com", "Guess", passedChallenge()));
    const QString code = mailedCode("guess@example.com", "signup_code");
    const QString wrong = code == "000000" ? "111111" : "000000";
    Outcome outcome;
    // Only the last outcome is kept. The guess that reaches the limit is itself answered with 429,
    // not the one after it.
    for (int i = 0; i < dev::DevSignupState::MaxCodeFailures; ++i) {
        outcome = run([&] { runTask(client().verifySignupCode("guess@example.com", wrong)); });
    }
    expectOutcome(outcome, refused(429, "Too many wrong codes. Send a new one."), "fifth wrong guess");
    // Reaching the limit discards the code instead of locking it for a while: the right code now
    // gets the same 400 as a wrong one, and a new code has to be requested.
    expectOutcome(run([&] { runTask(client().verifySignupCode("guess@example.com", code)); }),
                  refused(400, "That code is not right. Check it or send a new one."), "right code after the limit");
}

TEST_F(AccountEndpoints, CreateSignupAccountFetchesATokenCreatesTheAccountAndChecksTheSession)
{
    const QUuid created = signUp("Pat@Example.com");
    EXPECT_EQ(lower(created), service.state().findAccountByEmail("pat@example.com")->id);
    EXPECT_TRUE(client().hasSessionCookie());

    const auto entries = service.requestLog().entries();
    // Exactly three requests: fetch a one-time token, create the account, read the snapshot back
    // to confirm the session. The bot-check token came from the service's state and adds none. No
    // request carries the account header, not even the last, which follows the creation.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].method + " " + entries[0].rawPath, "GET /api/auth/signup-account");
    EXPECT_EQ(entries[1].method + " " + entries[1].rawPath, "POST /api/auth/signup-account");
    EXPECT_EQ(entries[2].method + " " + entries[2].rawPath, "GET /api/me/onboarding/v2");
    for (const auto &entry : entries) {
        EXPECT_FALSE(entry.header("x-quillary-account-id").has_value()) << entry.rawPath.toStdString();
    }
    EXPECT_TRUE(entries[0].body.isEmpty());
    const QJsonObject body = bodyOf(entries[1]);
    // QJsonObject::keys() is sorted, so the expected list has to be alphabetical. Comparing the
    // whole list also catches an extra key.
    EXPECT_EQ(body.keys(), (QStringList{"attempt_token", "captcha_token", "email", "name", "password"}));
    EXPECT_EQ(body.value("email").toString(), "Pat@Example.com") << "sent unchanged";
    EXPECT_EQ(body.value("password").toString(), "correct horse");
    EXPECT_EQ(body.value("captcha_token").toString().size(), 64);
    const QString token = body.value("attempt_token").toString();
    EXPECT_EQ(token.size(), 64);

    // The one-time token never reaches the response cache on disk.
    ASSERT_TRUE(ResponseCache::finishWrites(std::chrono::seconds(10)));
    // The wait for pending cache writes comes first, since a file still to be written would make
    // its absence meaningless. The first check looks for a file under the key of this very GET.
    const auto url = client().buildURL("/api/auth/signup-account");
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(QFile::exists(ResponseCache::diskCacheFileURL(ResponseCache::keyForGet(url->toString(QUrl::FullyEncoded)))));
    // The second check searches the content of each file directly in the cache directory, so the
    // token is also noticed if it was stored under some other key.
    QDirIterator files(ResponseCache::diskCacheDirectory(), QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(token.toLatin1())) << file.fileName().toStdString();
    }
}

TEST_F(AccountEndpoints, AttemptTokensWorkOnceAndExpire)
{
    // Goes below createSignupAccount, which fetches its token by itself, so that the test can hold
    // a token back and send it twice or late. The answer is kept out of the cache, because a
    // one-time token must not be served again.
    auto fetchToken = [this] {
        APIRequest request;
        request.method = "GET";
        request.path = "/api/auth/signup-account";
        request.cacheWrite = false;
        return parseJsonObject(runTask(client().sendRequest(request))).value("attempt_token").toString();
    };
    // Each attempt gets a fresh bot-check token, issued at the clock's current time. A refusal can
    // therefore only come from the attempt token under test.
    auto create = [this](const QString &token, const QString &email) {
        APIRequest request;
        request.method = "POST";
        request.path = "/api/auth/signup-account";
        request.body = QJsonObject{{"name", "Kim"}, {"email", email}, {"password", "long enough"}, {"captcha_token", passedChallenge()}, {"attempt_token", token}};
        return run([&] { runTask(client().sendRequest(request)); });
    };
    const QString token = fetchToken();
    expectOutcome(create(token, "one@example.com"), ok(), "first use");
    // A different address than the first use, so the refusal cannot be mistaken for one about an
    // address already taken.
    expectOutcome(create(token, "two@example.com"), refused(400, "This sign-up form expired. Please try again."), "second use");
    expectOutcome(create("not-a-token", "two@example.com"), refused(400, "This sign-up form expired. Please try again."), "unknown");
    const QString stale = fetchToken();
    serviceClock.advance((dev::DevSignupState::AttemptTokenLifetimeSeconds + 1) * 1000);
    expectOutcome(create(stale, "two@example.com"), refused(400, "This sign-up form expired. Please try again."), "expired");
    EXPECT_EQ(service.state().findAccountByEmail("two@example.com"), nullptr);
}

// The bot check as a client meets it: the page hands out a token, each sign-up request uses
// one up, and a missing, unknown, used or expired one is refused before the address is looked at.
TEST_F(AccountEndpoints, SignupRoutesTakeEachBotCheckTokenOnce)
{
    auto fetch = [this](const QString &path, const QString &method = QStringLiteral("GET"),
                        std::optional<QJsonObject> body = std::nullopt) {
        APIRequest request;
        request.method = method;
        request.path = path;
        request.body = std::move(body);
        request.cacheWrite = false;
        return runTask(client().sendRequest(request));
    };
    // The page embeds its result as JSON inside other text, so the pattern picks out a token of 64
    // lower-case hex digits. Without a match the expectation fails and captured(1) is empty.
    auto pageToken = [&] {
        const QByteArray page = fetch(QStringLiteral("/auth/native-signup-challenge"));
        const QRegularExpressionMatch verified =
            QRegularExpression(QStringLiteral("\\{\"kind\":\"verified\",\"token\":\"([0-9a-f]{64})\"\\}")).match(QString::fromUtf8(page));
        EXPECT_TRUE(verified.hasMatch()) << page.toStdString();
        return verified.captured(1);
    };
    const QString missingText = QStringLiteral("Complete the verification and try again.");
    const QString failedText = QStringLiteral("Verification failed. Please try again.");
    using Send = std::function<void(const std::optional<QString> &token, const QString &email)>;
    // Both routes behind one signature, so the same rows run against each. The account form has no
    // way to leave the token out and sends an empty string for nullopt. Its cookies are dropped
    // after a success, so the next request starts signed out; a refusal throws before that line.
    const std::vector<std::pair<const char *, Send>> routes = {
        {"e-mail code",
         [this](const std::optional<QString> &token, const QString &email) {
             runTask(client().sendSignupEmail(email, QStringLiteral("Ada"), token));
         }},
        {"account form",
         [this](const std::optional<QString> &token, const QString &email) {
             runTask(client().createSignupAccount(QStringLiteral("Ada"), email, QStringLiteral("long enough"),
                                                  token.value_or(QString())));
             client().clearSessionCookies();
         }},
    };
    for (const auto &[route, send] : routes) {
        // Both tokens are issued before the clock moves. One is spent on a sign-up that succeeds,
        // the other stays unused, so that later only its age can refuse it.
        const QString used = pageToken();
        const QString stale = pageToken();
        expectOutcome(run([&] { send(used, QStringLiteral("first@%1.test").arg(route[0])); }), ok(), route);
        struct Row {
            const char *name;
            std::optional<QString> token;
            QString email;
            Outcome expected;
        };
        // The clock has to advance before the rows are built: the taken-address row calls
        // pageToken() while the list is constructed, and its token must still be valid to get as
        // far as the address check.
        serviceClock.advance((dev::DevSignupState::ChallengeTokenLifetimeSeconds + 1) * 1000);
        const std::vector<Row> rows = {
            {"no token", std::nullopt, QStringLiteral("x@example.com"), refused(400, missingText)},
            {"empty token", QString(), QStringLiteral("x@example.com"), refused(400, missingText)},
            {"unknown token", QStringLiteral("not-a-token"), QStringLiteral("x@example.com"), refused(400, failedText)},
            {"used token", used, QStringLiteral("x@example.com"), refused(400, failedText)},
            {"expired token", stale, QStringLiteral("x@example.com"), refused(400, failedText)},
            // A taken address is told only after a passed check.
            {"taken address", pageToken(), service.options().demoEmail, refused(409, "email_in_use")},
        };
        for (const Row &row : rows) {
            expectOutcome(run([&] { send(row.token, row.email); }), row.expected, row.name);
        }
        // The refused rows that share this address must have had no effect: no account here, and
        // no mailed code in the check after the loop.
        EXPECT_EQ(service.state().findAccountByEmail(QStringLiteral("x@example.com")), nullptr) << route;
    }
    EXPECT_FALSE(service.state().signup.lastCodeFor(QStringLiteral("x@example.com"), "signup_code").has_value());

    // Switched off by the dev control: the page says no check is needed and both routes go on
    // without a token (the account form sends an empty one).
    const QJsonObject off = parseJsonObject(fetch(QStringLiteral("/__dev/signup/challenge"), QStringLiteral("POST"),
                                                  QJsonObject{{QStringLiteral("required"), false}}));
    EXPECT_EQ(off.value(QStringLiteral("required")), QJsonValue(false));
    EXPECT_TRUE(fetch(QStringLiteral("/auth/native-signup-challenge")).contains(R"({"kind":"not_required"})"));
    for (const auto &[route, send] : routes) {
        expectOutcome(run([&] { send(std::nullopt, QStringLiteral("free@%1.test").arg(route[0])); }), ok(), route);
    }
    // Switching the check on again must bring the refusal back, which shows that the setting works
    // in both directions on the running service.
    fetch(QStringLiteral("/__dev/signup/challenge"), QStringLiteral("POST"), QJsonObject{{QStringLiteral("required"), true}});
    expectOutcome(run([&] { routes[0].second(std::nullopt, QStringLiteral("y@example.com")); }), refused(400, missingText),
                  "on again");
}

TEST_F(AccountEndpoints, CreateSignupAccountAnswers)
{
    const QString upper = QStringLiteral("6F1C2B3A-4D5E-4F60-8A71-B2C3D4E5F6A7");
    // The two counts tell how far the client got through its sequence of token, account and
    // snapshot: 0 and 0 means it stopped at the token, 1 and 0 after the account answer, 1 and 1
    // means it read the snapshot.
    struct Row {
        const char *name;
        QString email;
        std::function<void(AccountEndpoints &)> arrange;
        Outcome expected;
        int accountPosts;
        int snapshotReads;
    };
    auto nothing = [](AccountEndpoints &) {};
    const QList<Row> rows{
        {"attempt answer without a token", "row1@example.com",
         [](AccountEndpoints &t) { t.answerNext("GET", "/api/auth/signup-account", QJsonObject{{"token", "x"}}); },
         undecodable(), 0, 0},
        {"account answer not ok", "row2@example.com",
         [upper](AccountEndpoints &t) { t.answerNext("POST", "/api/auth/signup-account", QJsonObject{{"ok", false}, {"user_id", upper}}); },
         refused(503, AccountNotConfirmed), 1, 0},
        {"snapshot of another account although the account was created", "row3@example.com",
         [](AccountEndpoints &t) { t.answerNext("GET", "/api/me/onboarding/v2", QJsonObject{{"user_id", OtherAccount}}); },
         refused(409, AccountChanged), 1, 1},
        {"upper-case id matches a lower-case snapshot", "row4@example.com",
         [upper](AccountEndpoints &t) {
             t.answerNext("POST", "/api/auth/signup-account", QJsonObject{{"ok", true}, {"user_id", upper}});
             t.answerNext("GET", "/api/me/onboarding/v2", QJsonObject{{"user_id", upper.toLower()}});
         },
         ok(), 1, 1},
        {"address already linked", service.options().demoEmail, nothing, refused(409, "email_in_use"), 1, 0},
    };
    for (const Row &row : rows) {
        // The log is emptied for each row, so the counts below cover this row only.
        service.requestLog().clear();
        row.arrange(*this);
        QUuid created;
        expectOutcome(run([&] { created = signUp(row.email); }), row.expected, row.name);
        EXPECT_EQ(count("POST", "/api/auth/signup-account"), row.accountPosts) << row.name;
        EXPECT_EQ(count("GET", "/api/me/onboarding/v2"), row.snapshotReads) << row.name;
        // The one row that succeeds answers with the canned upper-case id, so the returned id is
        // compared with that. A further successful row would have to use the same id or bring its
        // own expectation.
        if (row.expected.kind == Outcome::Kind::ok) {
            EXPECT_EQ(created, QUuid::fromString(upper)) << row.name;
        }
        service.faults().clear();
    }
    // In row 3 only the snapshot was canned, so the creation had reached the service before the
    // client refused. In row 1 the client stopped before posting the account.
    EXPECT_NE(service.state().findAccountByEmail("row3@example.com"), nullptr) << "the account stays created";
    EXPECT_EQ(service.state().findAccountByEmail("row1@example.com"), nullptr);
}

TEST_F(AccountEndpoints, ServiceChecksTheAccountForm)
{
    // Each attempt brings a new bot-check token, so the form fields alone decide the answer.
    auto attempt = [this](const QString &name, const QString &email, const QString &password) {
        return run([&] { runTask(client().createSignupAccount(name, email, password, passedChallenge())); });
    };
    expectOutcome(attempt("  ", "a@example.com", "long enough"), refused(400, "Enter your name."), "blank name");
    expectOutcome(attempt("A", "not-an-address", "long enough"), refused(400, "Enter a valid email address."), "address");
    expectOutcome(attempt("A", "a@example.com", "short"), refused(400, "Use at least 8 characters for your password."), "password");
    // This address was already used in the refused attempts with a blank name and with a
    // five-character password. It is still free, so a refused form leaves no account behind.
    expectOutcome(attempt("A", "a@example.com", "long enough"), ok(), "valid");
    // The new password signs in.
    client().clearSessionCookies();
    EXPECT_NO_THROW(runTask(client().signIn("a@example.com", "long enough")));
}

// --- Onboarding ---

TEST_F(AccountEndpoints, OnboardingRequestsCarryTheirBodiesAndAccountHeader)
{
    const QUuid account = signUp();
    // Printed in upper case by the caller; always sent in lower case.
    const QUuid printedUpper = QUuid::fromString(lower(account).toUpper());
    // The expected header is the lower-case id without braces, whichever spelling the caller
    // parsed.
    const QString header = lower(account);
    struct Row {
        const char *name;
        std::function<void(APIClient &)> call;
        QByteArray method;
        QByteArray path;
        std::optional<QString> accountHeader;
        std::optional<QJsonObject> body;
    };
    // The rows run in order against one account and build on each other: the version 1 saves start
    // from revision 0 and then 1. Version 2 starts from 0 again, because the two versions count
    // their revisions separately. Snapshot reads name no account; access reads and version 2 saves
    // do, and for a version 1 save the account is optional.
    const QList<Row> rows{
        {"snapshot v1", [](APIClient &c) { runTask(c.fetchOnboarding()); }, "GET", "/api/me/onboarding", std::nullopt, std::nullopt},
        {"access v1", [&](APIClient &c) { runTask(c.fetchOnboardingAccess(printedUpper)); }, "GET", "/api/me/onboarding/access", header, std::nullopt},
        {"save v1 without account", [](APIClient &c) { runTask(c.saveOnboarding(progressV1(0), std::nullopt)); }, "PUT", "/api/me/onboarding",
         std::nullopt, progressV1(0).requestBody()},
        {"save v1 with account", [&](APIClient &c) { runTask(c.saveOnboarding(progressV1(1), printedUpper)); }, "PUT", "/api/me/onboarding",
         header, progressV1(1).requestBody()},
        {"snapshot v2", [](APIClient &c) { runTask(c.fetchOnboardingV2()); }, "GET", "/api/me/onboarding/v2", std::nullopt, std::nullopt},
        {"access v2", [&](APIClient &c) { runTask(c.fetchOnboardingAccessV2(printedUpper)); }, "GET", "/api/me/onboarding/v2/access", header, std::nullopt},
        {"save v2", [&](APIClient &c) { runTask(c.saveOnboardingV2(progressV2(0), printedUpper)); }, "PUT", "/api/me/onboarding/v2", header,
         wireProgressV2(0)},
    };
    for (const Row &row : rows) {
        row.call(client());
        const auto request = last(row.method, row.path);
        const auto sentHeader = request.header("x-quillary-account-id");
        // Converts the optional header without losing the difference between no header and an
        // empty one.
        EXPECT_EQ(sentHeader ? std::optional<QString>(QString::fromLatin1(*sentHeader)) : std::nullopt, row.accountHeader) << row.name;
        if (row.body) {
            EXPECT_EQ(bodyOf(request), *row.body) << row.name;
        } else {
            EXPECT_TRUE(request.body.isEmpty()) << row.name;
        }
    }
    // The expected bodies above come from requestBody() itself, so they would follow a renamed
    // key. This line pins one key name literally.
    EXPECT_TRUE(bodyOf(last("PUT", "/api/me/onboarding/v2")).contains("time_loss"));
}

TEST_F(AccountEndpoints, VersionOneSaveCountsRevisionsAndAnswersAStaleSaveWithTheServiceCopy)
{
    const QUuid account = signUp();
    // A save carries the revision it is based on, and the service stores it under the next one: 0
    // becomes 1.
    const OnboardingProgress first = runTask(client().saveOnboarding(progressV1(0, OnboardingProgress::Step::goal), account));
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(first.step, OnboardingProgress::Step::goal);
    // Sent again from revision 0: the service keeps its copy and the client takes it as it is.
    const OnboardingProgress stale = runTask(client().saveOnboarding(progressV1(0, OnboardingProgress::Step::friction), std::nullopt));
    EXPECT_EQ(stale, first);
    // The whole progress is compared, so the step must still be goal and not the friction of the
    // stale save.
    const OnboardingSnapshot snapshot = runTask(client().fetchOnboarding());
    EXPECT_EQ(snapshot.progress, first);
}

TEST_F(AccountEndpoints, VersionTwoSaveTakesExactlyOneNewRevisionAndRefusesAStaleOne)
{
    const QUuid account = signUp();
    const OnboardingProgressV2 first = runTask(client().saveOnboardingV2(progressV2(0), account));
    EXPECT_EQ(first.revision, 1);
    const OnboardingProgressV2 second = runTask(client().saveOnboardingV2(progressV2(1, OnboardingProgressV2::Step::goal), account));
    EXPECT_EQ(second.revision, 2);
    EXPECT_EQ(second.step, OnboardingProgressV2::Step::goal);
    // The service holds revision 2 by now, so a save based on 1 is stale. Where version 1 would
    // hand back the stored copy as a success, version 2 raises a 409.
    expectOutcome(run([&] { runTask(client().saveOnboardingV2(progressV2(1), account)); }), refused(409, ProgressChanged), "stale save");
    EXPECT_EQ(runTask(client().fetchOnboardingV2()).progress, second) << "the stale save changed nothing";
}

TEST_F(AccountEndpoints, OnboardingAnswers)
{
    const QUuid account = signUp();
    const QString id = lower(account);
    // The version 2 save in the table sends revision 4, so 5 is the single acceptable answer; 4
    // means nothing was stored and 6 that another save came between.
    QJsonObject rev5 = wireProgressV2(5);
    QJsonObject rev4 = wireProgressV2(4);
    QJsonObject rev6 = wireProgressV2(6);
    struct Row {
        const char *name;
        const char *method;
        const char *path;
        QJsonObject answer;
        std::function<void(APIClient &)> call;
        Outcome expected;
    };
    auto saveV2 = [account](APIClient &c) { runTask(c.saveOnboardingV2(progressV2(4), account)); };
    // Version 2 saves are strict: a wrong revision, another account or missing progress all end in
    // the same 409. Version 1 accepts its own revision back and fails only when progress is
    // missing. In snapshots a missing email or progress is allowed, a missing user id is not. The
    // verification destination exists in version 2 only, so version 1 cannot decode it. Ids are
    // compared by value, so upper case matches.
    const QList<Row> rows{
        {"v2 save: one revision up", "PUT", "/api/me/onboarding/v2", {{"user_id", id}, {"progress", rev5}}, saveV2, ok()},
        {"v2 save: same revision", "PUT", "/api/me/onboarding/v2", {{"user_id", id}, {"progress", rev4}}, saveV2, refused(409, ProgressChanged)},
        {"v2 save: two revisions up", "PUT", "/api/me/onboarding/v2", {{"user_id", id}, {"progress", rev6}}, saveV2, refused(409, ProgressChanged)},
        {"v2 save: another account", "PUT", "/api/me/onboarding/v2", {{"user_id", OtherAccount}, {"progress", rev5}}, saveV2,
         refused(409, ProgressChanged)},
        {"v2 save: no progress", "PUT", "/api/me/onboarding/v2", {{"user_id", id}}, saveV2, refused(409, ProgressChanged)},
        {"v1 save: empty object", "PUT", "/api/me/onboarding", {}, [](APIClient &c) { runTask(c.saveOnboarding(progressV1(3), std::nullopt)); },
         refused(503, ProgressNotSaved)},
        {"v1 save: same revision back", "PUT", "/api/me/onboarding", {{"progress", progressV1(3).requestBody()}},
         [](APIClient &c) { EXPECT_EQ(runTask(c.saveOnboarding(progressV1(3), std::nullopt)).revision, 3); }, ok()},
        {"v1 snapshot without email and progress", "GET", "/api/me/onboarding", {{"user_id", id}},
         [](APIClient &c) {
             const auto s = runTask(c.fetchOnboarding());
             EXPECT_FALSE(s.email.has_value());
             EXPECT_FALSE(s.progress.has_value());
         },
         ok()},
        {"v2 snapshot without email and progress", "GET", "/api/me/onboarding/v2", {{"user_id", id}},
         [](APIClient &c) {
             const auto s = runTask(c.fetchOnboardingV2());
             EXPECT_FALSE(s.email.has_value());
             EXPECT_FALSE(s.progress.has_value());
         },
         ok()},
        {"v1 snapshot without user id", "GET", "/api/me/onboarding", {{"email", "a@example.com"}},
         [](APIClient &c) { runTask(c.fetchOnboarding()); }, undecodable()},
        {"v2 snapshot without user id", "GET", "/api/me/onboarding/v2", {{"email", "a@example.com"}},
         [](APIClient &c) { runTask(c.fetchOnboardingV2()); }, undecodable()},
        {"v2 access: verification", "GET", "/api/me/onboarding/v2/access", {{"user_id", id}, {"destination", "verification"}},
         [account](APIClient &c) { EXPECT_EQ(runTask(c.fetchOnboardingAccessV2(account)).destination, SignupAccessV2::Destination::verification); },
         ok()},
        {"v1 access: verification", "GET", "/api/me/onboarding/access", {{"user_id", id}, {"destination", "verification"}},
         [account](APIClient &c) { runTask(c.fetchOnboardingAccess(account)); }, undecodable()},
        {"v1 access: upper-case id", "GET", "/api/me/onboarding/access", {{"user_id", id.toUpper()}, {"destination", "welcome"}},
         [account](APIClient &c) { EXPECT_EQ(runTask(c.fetchOnboardingAccess(account)).destination, SignupAccess::Destination::welcome); },
         ok()},
        {"v1 access: another account", "GET", "/api/me/onboarding/access", {{"user_id", OtherAccount}, {"destination", "signup"}},
         [account](APIClient &c) { runTask(c.fetchOnboardingAccess(account)); }, refused(409, AccountChanged)},
        {"v2 access: another account", "GET", "/api/me/onboarding/v2/access", {{"user_id", OtherAccount}, {"destination", "signup"}},
         [account](APIClient &c) { runTask(c.fetchOnboardingAccessV2(account)); }, refused(409, AccountChanged)},
    };
    for (const Row &row : rows) {
        answerNext(row.method, row.path, row.answer);
        expectOutcome(run([&] { row.call(client()); }), row.expected, row.name);
        service.faults().clear();
    }
}

TEST_F(AccountEndpoints, ServiceDecidesDestinationsAndChecksTheNamedAccount)
{
    signInAsDemo();
    EXPECT_EQ(runTask(client().fetchOnboardingAccess(demoId())).destination, SignupAccess::Destination::existingAccount);
    EXPECT_EQ(runTask(client().fetchOnboardingAccessV2(demoId())).destination, SignupAccessV2::Destination::existingAccount);

    // The sign-up replaces the demo session, so from here on the demo account is the other
    // account.
    const QUuid account = signUp();
    // Asks both versions at the same clock time, so that their answers can be compared as a pair.
    auto destinations = [&] {
        return std::pair(runTask(client().fetchOnboardingAccess(account)).destination,
                         runTask(client().fetchOnboardingAccessV2(account)).destination);
    };
    using D1 = SignupAccess::Destination;
    using D2 = SignupAccessV2::Destination;
    EXPECT_EQ(destinations(), std::pair(D1::signup, D2::signup));
    // Both saves start from revision 0, since each version keeps its own progress and count.
    runTask(client().saveOnboardingV2(progressV2(0, OnboardingProgressV2::Step::welcome), account));
    runTask(client().saveOnboarding(progressV1(0, OnboardingProgress::Step::welcome), account));
    EXPECT_EQ(destinations(), std::pair(D1::welcome, D2::welcome));
    // Advances by exactly the grace period: reaching the deadline is enough, no extra second is
    // needed. Version 1 goes on answering welcome because it has no verification destination.
    serviceClock.advance(dev::DevSignupState::VerificationGraceSeconds * 1000);
    EXPECT_EQ(destinations(), std::pair(D1::welcome, D2::verification)) << "past the verification deadline";
    // Finishing the questions does not lift the demand: past the deadline an unverified account is
    // still sent to verification.
    runTask(client().saveOnboardingV2(progressV2(1, OnboardingProgressV2::Step::complete), account));
    EXPECT_EQ(destinations().second, D2::verification);

    // Reads answer for the signed-in account, so the client notices; writes are refused.
    expectOutcome(run([&] { runTask(client().fetchOnboardingAccessV2(demoId())); }), refused(409, AccountChanged), "read for another account");
    // Revision 2 is the current one after the two version 2 saves, so the refusal can only be
    // about the named account. Its text comes from the service, unlike that of the read above,
    // which the client refuses on its own.
    expectOutcome(run([&] { runTask(client().saveOnboardingV2(progressV2(2), demoId())); }),
                  refused(409, "This request names another account than the one signed in."), "write for another account");
    // Built by hand, because the client's access calls take an account id and send it as the
    // header.
    APIRequest headerless;
    headerless.method = "GET";
    headerless.path = "/api/me/onboarding/v2/access";
    expectOutcome(run([&] { runTask(client().sendRequest(headerless)); }),
                  refused(400, "x-quillary-account-id must name the account as a UUID."), "no header");
}

TEST_F(AccountEndpoints, OnboardingWithoutSessionExpiresTheSession)
{
    // Nobody has signed in. The client turns the 401 into an error with status 0 and its own text,
    // and also posts the session notification, exactly once.
    expectOutcome(run([&] { runTask(client().fetchOnboardingV2()); }), refused(0, "Your session has expired. Sign in again."), "401");
    EXPECT_EQ(posted.count(Notifications::kSessionExpired), 1);
}

// --- E-mail verification ---

TEST_F(AccountEndpoints, VerificationRequestsCarryTheirBodiesAndAccountHeader)
{
    const QUuid account = signUp();
    const QUuid printedUpper = QUuid::fromString(lower(account).toUpper());
    // Written in upper case on purpose; the verify row expects the lower-case form in the body.
    const QUuid challenge = QUuid::fromString(QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"));
    struct Row {
        const char *name;
        std::function<void(APIClient &)> call;
        QByteArray method;
        std::optional<QJsonObject> body;
    };
    // Verify and correct are wrapped in run because their made-up challenge and revision are not
    // the service's own; only the request counts. The code goes out as a string with its space and
    // leading zeros, and the address with its leading space.
    const QList<Row> rows{
        {"status", [&](APIClient &c) { runTask(c.fetchEmailVerification(printedUpper)); }, "GET", std::nullopt},
        {"send", [&](APIClient &c) { runTask(c.sendEmailVerificationCode(printedUpper)); }, "POST", QJsonObject{{"action", "send"}}},
        {"verify", [&](APIClient &c) { run([&] { runTask(c.submitEmailVerificationAction(SignupVerificationAction::verify(challenge, "0012 3456"), printedUpper)); }); },
         "POST", QJsonObject{{"action", "verify"}, {"challengeId", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"}, {"code", "0012 3456"}}},
        {"correct", [&](APIClient &c) { run([&] { runTask(c.submitEmailVerificationAction(SignupVerificationAction::correct(" New@Example.com", 7), printedUpper)); }); },
         "POST", QJsonObject{{"action", "correct"}, {"email", " New@Example.com"}, {"revision", 7}}},
        {"resume", [&](APIClient &c) { runTask(c.submitEmailVerificationAction(SignupVerificationAction::resume(), printedUpper)); }, "POST",
         QJsonObject{{"action", "resume"}}},
    };
    for (const Row &row : rows) {
        row.call(client());
        const auto request = last(row.method, "/api/me/email-verification");
        EXPECT_EQ(request.header("x-quillary-account-id").value_or(""), lower(account).toLatin1()) << row.name;
        if (row.body) {
            EXPECT_EQ(bodyOf(request), *row.body) << row.name;
        } else {
            EXPECT_TRUE(request.body.isEmpty()) << row.name;
        }
    }
    // Index 2 counts the POST rows in table order: send, verify, correct. A new POST row placed
    // before correct would shift it.
    const auto correct = service.requestLog().matching("POST", "/api/me/email-verification")[2];
    // Qt reports every JSON number as a double, so this holds for 7 and fails for the string "7".
    EXPECT_TRUE(bodyOf(correct).value("revision").isDouble()) << "the revision goes out as a number";
}

TEST_F(AccountEndpoints, MailedVerificationCodeVerifiesTheAddressOnce)
{
    const QUuid account = signUp("ver@example.com");
    SignupEmailVerification status = runTask(client().fetchEmailVerification(account));
    EXPECT_EQ(status.verificationState, SignupEmailVerification::State::awaitingActivation);
    ASSERT_TRUE(status.contact.has_value());
    // A new account starts at contact revision 1, the number a correction has to name.
    EXPECT_EQ(*status.contact, (SignupEmailVerification::Contact{"ver@example.com", 1, "unverified"}));
    ASSERT_TRUE(status.deadline.has_value());
    EXPECT_TRUE(Iso8601::parseWithFraction(*status.deadline).has_value());

    const SignupVerificationChallenge challenge = runTask(client().sendEmailVerificationCode(account));
    EXPECT_EQ(challenge.retryAfterSec, dev::DevSignupState::CodeResendSeconds);
    // The clock has not moved since the first code, so the resend falls within the waiting time.
    // The refusal leaves the first challenge valid: its code is used below.
    expectOutcome(run([&] { runTask(client().sendEmailVerificationCode(account)); }), refused(429, "Please wait before asking for another code."),
                  "resend too soon");
    const QString code = mailedCode("ver@example.com", "verification_code");
    ASSERT_EQ(code.size(), 8);
    // The same trick as for sign-up codes, but with eight digits, since verification codes are
    // longer.
    const QString wrong = code == "00000000" ? "11111111" : "00000000";
    expectOutcome(run([&] { runTask(client().submitEmailVerificationAction(SignupVerificationAction::verify(challenge.challengeId, wrong), account)); }),
                  refused(400, "That code is not right. Check it and try again."), "wrong code");
    runTask(client().submitEmailVerificationAction(SignupVerificationAction::verify(challenge.challengeId, code), account));
    status = runTask(client().fetchEmailVerification(account));
    EXPECT_EQ(status.verificationState, SignupEmailVerification::State::verified);
    EXPECT_FALSE(status.deadline.has_value());
    // Unlike a used sign-up code, which is simply not right, a repeat here gets a 409, because the
    // address is already verified.
    expectOutcome(run([&] { runTask(client().submitEmailVerificationAction(SignupVerificationAction::verify(challenge.challengeId, code), account)); }),
                  refused(409, "This address is already verified."), "second use");
}

TEST_F(AccountEndpoints, CorrectedAddressIsVerifiedThenPromotedOnResume)
{
    const QUuid account = signUp("first@example.com");
    // The contact is at revision 1, so a correction based on 0 is refused. Neither this refusal
    // nor the next raises the revision, as the accepted correction still names 1 and leads to 2.
    expectOutcome(run([&] { runTask(client().submitEmailVerificationAction(SignupVerificationAction::correct("second@example.com", 0), account)); }),
                  refused(409, "The address changed elsewhere. Reload and try again."), "stale revision");
    expectOutcome(run([&] { runTask(client().submitEmailVerificationAction(SignupVerificationAction::correct(service.options().demoEmail, 1), account)); }),
                  refused(409, "email_in_use"), "address of another account");
    runTask(client().submitEmailVerificationAction(SignupVerificationAction::correct("second@example.com", 1), account));
    SignupEmailVerification status = runTask(client().fetchEmailVerification(account));
    EXPECT_EQ(*status.contact, (SignupEmailVerification::Contact{"second@example.com", 2, "unverified"}));

    // The code is requested after the correction, so it is mailed to the new address and looked up
    // there.
    const SignupVerificationChallenge challenge = runTask(client().sendEmailVerificationCode(account));
    runTask(client().submitEmailVerificationAction(
        SignupVerificationAction::verify(challenge.challengeId, mailedCode("second@example.com", "verification_code")), account));
    status = runTask(client().fetchEmailVerification(account));
    // Verifying a corrected address is only half the way: the contact waits in promoting and the
    // account does not count as verified yet. The resume action finishes it, after which the
    // snapshot shows the new address as the account's own.
    EXPECT_EQ(status.contact->state, "promoting");
    EXPECT_NE(status.verificationState, SignupEmailVerification::State::verified);

    runTask(client().submitEmailVerificationAction(SignupVerificationAction::resume(), account));
    status = runTask(client().fetchEmailVerification(account));
    EXPECT_EQ(status.verificationState, SignupEmailVerification::State::verified);
    EXPECT_EQ(runTask(client().fetchOnboardingV2()).email, QString("second@example.com"));
}

TEST_F(AccountEndpoints, VerificationStatesFollowTheDeadline)
{
    signInAsDemo();
    SignupEmailVerification demo = runTask(client().fetchEmailVerification(demoId()));
    EXPECT_EQ(demo.verificationState, SignupEmailVerification::State::notEnrolled);
    EXPECT_FALSE(demo.contact.has_value());
    EXPECT_FALSE(demo.deadline.has_value());
    expectOutcome(run([&] { runTask(client().sendEmailVerificationCode(demoId())); }), refused(409, "This account has no address to verify."),
                  "not enrolled");

    const QUuid account = signUp();
    using S = SignupEmailVerification::State;
    const qint64 day = 86400 * 1000;
    // The advances add up, as the clock is never set back: the states are read at 0, at 4 days and
    // 1 second, and at 7 days and 1 second after the sign-up.
    const QList<std::pair<qint64, S>> steps{{0, S::awaitingActivation}, {4 * day + 1000, S::reminder}, {3 * day, S::required}};
    for (const auto &[advance, expected] : steps) {
        serviceClock.advance(advance);
        EXPECT_EQ(runTask(client().fetchEmailVerification(account)).verificationState, expected) << rawValue(expected).toStdString();
    }
}

TEST_F(AccountEndpoints, VerificationAnswers)
{
    const QUuid account = signUp();
    const QString id = lower(account);
    const QJsonObject contact{{"claimed_email", "a@example.com"}, {"revision", 3}, {"state", "promoting"}};
    struct Row {
        const char *name;
        QJsonObject answer;
        std::function<void(APIClient &)> call;
        Outcome expected;
    };
    auto status = [account](APIClient &c) { runTask(c.fetchEmailVerification(account)); };
    auto resume = [account](APIClient &c) { runTask(c.submitEmailVerificationAction(SignupVerificationAction::resume(), account)); };
    // An answer that names an account must name the one asked for, by value and not by spelling.
    // An action needs both ok and the matching id; a missing id is a decoding failure, not a
    // changed account. Deadline and contact may be absent, but an unknown state is not accepted.
    const QList<Row> rows{
        {"status with upper-case id", {{"user_id", id.toUpper()}, {"verification_state", "reminder"}, {"deadline", "2026-03-01T12:00:00Z"}, {"contact", contact}},
         [account](APIClient &c) {
             const auto s = runTask(c.fetchEmailVerification(account));
             EXPECT_EQ(s.verificationState, SignupEmailVerification::State::reminder);
             EXPECT_EQ(s.deadline, QString("2026-03-01T12:00:00Z"));
             EXPECT_EQ(s.contact, (SignupEmailVerification::Contact{"a@example.com", 3, "promoting"}));
         },
         ok()},
        {"status without deadline and contact", {{"user_id", id}, {"verification_state", "required"}},
         [account](APIClient &c) {
             const auto s = runTask(c.fetchEmailVerification(account));
             EXPECT_FALSE(s.deadline.has_value());
             EXPECT_FALSE(s.contact.has_value());
         },
         ok()},
        {"status with an unknown state", {{"user_id", id}, {"verification_state", "pending"}}, status, undecodable()},
        {"status for another account", {{"user_id", OtherAccount}, {"verification_state", "verified"}}, status, refused(409, AccountChanged)},
        {"action not ok for this account", {{"ok", false}, {"user_id", id}}, resume, refused(409, AccountChanged)},
        {"action ok for another account", {{"ok", true}, {"user_id", OtherAccount}}, resume, refused(409, AccountChanged)},
        {"action without user id", {{"ok", true}}, resume, undecodable()},
        {"challenge names no account", {{"challenge_id", "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"}, {"retry_after_sec", 90}},
         [](APIClient &c) {
             // Asked for an account other than the signed-in one: nothing is compared.
             const auto challenge = runTask(c.sendEmailVerificationCode(QUuid::fromString(OtherAccount)));
             EXPECT_EQ(challenge.retryAfterSec, 90);
             EXPECT_EQ(challenge.challengeId, QUuid::fromString(QString("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d")));
         },
         ok()},
    };
    for (const Row &row : rows) {
        // The row name decides the method: names starting with "status" are reads, the rest are
        // posted actions. A new row has to follow this, or its answer is queued for the wrong
        // request.
        const char *method = QByteArray(row.name).startsWith("status") ? "GET" : "POST";
        answerNext(method, "/api/me/email-verification", row.answer);
        expectOutcome(run([&] { row.call(client()); }), row.expected, row.name);
        service.faults().clear();
    }
}

TEST_F(AccountEndpoints, VerificationRefusalsKeepTheirStatus)
{
    const QUuid account = signUp();
    // The same status and body that become rateLimited for a password reset. Here they stay a
    // plain APIError whose text is the service's error code.
    service.faults().failNext("POST", "/api/me/email-verification", 429, QJsonObject{{"error", "rate_limited"}, {"retry_after_sec", 30}});
    const Outcome limited = run([&] { runTask(client().sendEmailVerificationCode(account)); });
    EXPECT_EQ(limited.status, 429) << "not mapped to rateLimited outside the reset path";
    EXPECT_EQ(limited.text, "rate_limited");

    // This error code has a second effect: besides the 403 that reaches the caller, a notification
    // is posted once.
    service.faults().failNext("GET", "/api/me/email-verification", 403, QJsonObject{{"error", "email_verification_required"}});
    EXPECT_EQ(run([&] { runTask(client().fetchEmailVerification(account)); }).status, 403);
    EXPECT_EQ(posted.count(Notifications::kEmailVerificationRequired), 1);
}

// --- Password reset outcomes ---

TEST_F(AccountEndpoints, PasswordResetOutcomesAgainstTheService)
{
    using PasswordReset::Outcome;
    // Within this test Outcome means the password-reset type, which hides the struct of the same
    // name at the top.
    struct Row {
        const char *name;
        std::function<void(AccountEndpoints &)> arrange;
        Outcome expected;
    };
    // A 404 for the address gives the same outcome as success, so the result does not tell whether
    // an account exists. A 500 and a connection that cannot be made stay distinct, and the 429
    // hands on its 90 seconds.
    const QList<Row> rows{
        {"known address", [](AccountEndpoints &) {}, Outcome::sent()},
        {"refused address", [](AccountEndpoints &t) { t.service.faults().failNext("POST", "/api/auth/forgot-password", 404, QJsonObject{{"error", "user_not_found"}}); },
         Outcome::sent()},
        {"server failure", [](AccountEndpoints &t) { t.service.faults().failNext("POST", "/api/auth/forgot-password", 500, QJsonObject{{"error", "mailer_down"}}); },
         Outcome::failed()},
        {"rate limited", [](AccountEndpoints &t) {
             t.service.faults().failNext("POST", "/api/auth/forgot-password", 429, QJsonObject{{"error", "rate_limited"}, {"retry_after_sec", 90}});
         },
         Outcome::rateLimited(90)},
        {"unreachable", [](AccountEndpoints &t) { t.service.stopListening(); }, Outcome::network()},
    };
    for (const Row &row : rows) {
        row.arrange(*this);
        // Stays null when the call succeeds, and a null pointer is what outcome() reads as sent.
        // Catching everything keeps the original exception type, which the mapping needs to tell
        // the cases apart.
        std::exception_ptr error;
        try {
            runTask(client().requestPasswordReset(service.options().demoEmail));
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(PasswordReset::outcome(error), row.expected) << row.name;
        service.faults().clear();
        // Runs after each row, also when the service was never stopped, so the unreachable row
        // need not stay last in the table.
        service.resumeListening();
    }
}
