/*
 * Runs a real APIClient against a DevService owned by the same test and checks both ends of the
 * exchange. A test signs in where it needs a session, arms a fault for a method and path, then
 * starts the request and runs its task to the end. The outcome is read from the returned bytes or
 * the thrown error type, and from state the two sides leave behind: the service's request log, the
 * response cache, the cookie jar and the notifications posted on the bus. Faults have to be armed
 * before the request they are meant for, because they apply to requests that arrive afterwards.
 */
#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/AppleNoteImport.h"
#include "api/CookieJar.h"
#include "api/LibraryPage.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "devservice/DevService.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/JsonReader.h"
#include "platform/NotificationBus.h"

#include "support/TestSupport.h"
#include "support/ServiceClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace quillary;
using quillary::test::runTask;

namespace {

// Fields not set here keep their defaults, including the offline fallback that can answer a failed
// read from the cache. Tests that need the raw failure switch it off, and writes start from this
// request and replace the method and body.
APIRequest get(const QString &path, QueryItems query = {})
{
    APIRequest r;
    r.method = QStringLiteral("GET");
    r.path = path;
    r.query = std::move(query);
    return r;
}

// The order of the members matters: the bus is built first because the service client takes it,
// and the service reference binds to an object the service client owns.
class ClientAgainstDevService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serviceClient.start()) << service.errorString().toStdString();
        // Connected before the test body runs, so counts cover the whole test. Just the name is
        // kept, in posting order; the payload is dropped.
        QObject::connect(&bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &) { posted << name; });
    }

    // Looked up on each call because makeClient puts a new client in place during a test.
    APIClient &client() { return serviceClient.client(); }

    void signIn() { runTask(client().signIn(service.options().demoEmail, service.options().demoPassword)); }

    template <typename E, typename F>
    E expectThrow(F &&f)
    {
        return test::expectThrow<E>(std::forward<F>(f));
    }

    NotificationBus bus;
    test::ServiceClient serviceClient{bus};
    dev::DevService &service = serviceClient.service();
    QStringList posted;
};

} // namespace

TEST_F(ClientAgainstDevService, SignInSessionSurvivesARestartAndEndsAtSignOut)
{
    EXPECT_FALSE(client().hasSessionCookie());
    signIn();
    EXPECT_TRUE(client().hasSessionCookie());
    // Decoding the page as well as fetching it shows that the signed-in answer is a usable
    // library, not merely a successful status.
    const LibraryPage page = LibraryPage::fromJson(parseJsonObject(runTask(client().sendRequest(get("/api/library/items")))));
    EXPECT_FALSE(page.rows.isEmpty());

    // A new client process over the same jar file is still signed in.
    serviceClient.makeClient({}, serviceClient.jarPath());
    EXPECT_TRUE(client().hasSessionCookie());
    EXPECT_NO_THROW(runTask(client().sendRequest(get("/api/library/items"))));

    // Checked twice: first in this client's memory, then through a new client over the same jar
    // file, which would still be signed in if clearing had not reached the disk.
    client().clearSessionCookies();
    EXPECT_FALSE(client().hasSessionCookie());
    serviceClient.makeClient({}, serviceClient.jarPath());
    EXPECT_FALSE(client().hasSessionCookie()) << "the cleared jar was written back to disk";
    const APIError e = expectThrow<APIError>([&] { runTask(client().sendRequest(get("/api/library/items"))); });
    EXPECT_EQ(e.kind(), APIError::Kind::unauthorized);
    // The count runs from the start of the test, so one also means that signing in, restarting and
    // clearing the cookies posted no expiry of their own.
    EXPECT_EQ(posted.count(Notifications::kSessionExpired), 1);
}

TEST_F(ClientAgainstDevService, WrongPasswordIsInvalidCredentialsWithoutSessionExpiry)
{
    // A refused sign-in has its own error kind, apart from the unauthorized kind a request without
    // a session gets. The empty list below rules out notifications of any name, not just session
    // expiry.
    const APIError e = expectThrow<APIError>([&] { runTask(client().signIn(service.options().demoEmail, "nope")); });
    EXPECT_EQ(e.kind(), APIError::Kind::invalidCredentials);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(client().hasSessionCookie());
}

TEST_F(ClientAgainstDevService, RequestsCarryTheStandardHeadersAndTheSessionCookie)
{
    signIn();
    runTask(client().sendRequest(get("/api/library/items", {{"q", "C++"}, {"ids", "a,b,c"}})));
    const auto logged = service.requestLog().last();
    ASSERT_TRUE(logged.has_value());
    // The plus signs must be escaped, since a bare plus in a query is commonly read as a space:
    // "C++" goes out as "C%2B%2B". The commas in ids stay literal.
    EXPECT_EQ(logged->rawQuery, "q=C%2B%2B&ids=a,b,c");
    EXPECT_EQ(logged->header("Origin").value_or(""), service.baseUrl().toString().toUtf8());
    EXPECT_EQ(logged->header("x-quillary-client").value_or(""), "mac/1.2.3 (45)");
    EXPECT_EQ(logged->header("x-quillary-surface").value_or(""), "native_mac");
    EXPECT_EQ(logged->header("Accept").value_or(""), "application/json");
    EXPECT_TRUE(logged->header("Cookie").value_or("").contains("quillary_session="));
    EXPECT_FALSE(logged->header("Content-Type").has_value());

    // The client is still signed in here, so the missing cookie below is down to the reset request
    // itself and not to an empty jar.
    runTask(client().requestPasswordReset(service.options().demoEmail));
    const auto reset = service.requestLog().last();
    EXPECT_FALSE(reset->header("Cookie").has_value()) << "the reset request sends no cookie";
    EXPECT_EQ(reset->header("Content-Type").value_or(""), "application/json");
}

TEST_F(ClientAgainstDevService, PasswordResetRateLimitCarriesTheRetrySeconds)
{
    std::optional<APIError> limited;
    // The limit may be reached at any of the six attempts. The first APIError ends the loop and is
    // kept for the checks below; a different exception type would escape and fail the test.
    for (int i = 0; i < 6 && !limited; ++i) {
        try {
            runTask(client().requestPasswordReset("someone@example.com"));
        } catch (const APIError &e) {
            limited = e;
        }
    }
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->kind(), APIError::Kind::rateLimited);
    EXPECT_TRUE(limited->retryAfter().has_value());
}

TEST_F(ClientAgainstDevService, MalformedAndHostileAnswersBecomeErrorsNotCrashes)
{
    signIn();
    dev::HttpResponse html;
    html.status = 502;
    html.addHeader("Content-Type", "text/html");
    html.body = "<html>bad gateway</html>";
    // The HTML body holds no error text the client can use, so the user text is built from the
    // status: 502 gives "Request failed (502)."
    service.faults().respondNext("GET", "/api/library/items", html);
    APIError e = expectThrow<APIError>([&] { runTask(client().sendRequest(get("/api/library/items"))); });
    EXPECT_EQ(e.kind(), APIError::Kind::http);
    EXPECT_EQ(e.userText(), "Request failed (502).");

    dev::HttpResponse truncated;
    truncated.status = 200;
    truncated.addHeader("Content-Type", "application/json");
    truncated.body = R"({"rows":[{"user_item_id":)";
    service.faults().respondNext("GET", "/api/library/items", truncated);
    // The request itself succeeds, because sendRequest hands back the bytes of a 200 without
    // parsing them. The broken JSON shows up one step later, as a DecodeError from parsing or
    // decoding.
    const QByteArray body = runTask(client().sendRequest(get("/api/library/items")));
    EXPECT_THROW(LibraryPage::fromJson(parseJsonObject(body)), DecodeError);

    // Here the body is JSON with an error field, and that field becomes the user text in place of
    // the status sentence.
    service.faults().failNext("GET", "/api/library/items", 409, QJsonObject{{"error", "revision_conflict"}});
    e = expectThrow<APIError>([&] { runTask(client().sendRequest(get("/api/library/items"))); });
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.userText(), "revision_conflict");
}

TEST_F(ClientAgainstDevService, ServiceGoingAwayAndComingBack)
{
    signIn();
    runTask(client().sendRequest(get("/api/folders")));  // fills the cache
    service.stopListening();

    EXPECT_NO_THROW(runTask(client().sendRequest(get("/api/folders")))) << "answered from the cache";
    EXPECT_TRUE(client().isOffline());
    // The fallback is on for this path too, but with no cached entry the transport error has to
    // reach the caller.
    const TransportError t = expectThrow<TransportError>([&] { runTask(client().sendRequest(get("/api/never-cached"))); });
    EXPECT_EQ(t.code(), TransportError::Code::cannotConnectToHost);
    // Two requests have failed by now, yet one notification was posted: it marks the change of
    // state, not each failure.
    EXPECT_EQ(posted.count(Notifications::kOfflineChanged), 1);

    ASSERT_TRUE(service.resumeListening());
    runTask(client().sendRequest(get("/api/folders")));
    EXPECT_FALSE(client().isOffline());
    // The total is two: one for going offline and one for the answered request that brought the
    // client back.
    EXPECT_EQ(posted.count(Notifications::kOfflineChanged), 2);
}

TEST_F(ClientAgainstDevService, SignupTokensAndOnboardingAnswersNeverReachTheResponseCache)
{
    signIn();
    // The key comes from the full encoded URL the client itself builds, so the test looks at the
    // same entry the client would read or write.
    const auto keyOf = [this](const char *path) {
        return ResponseCache::keyForGet(client().buildURL(QString::fromLatin1(path))->toString(QUrl::FullyEncoded));
    };
    // One row per path family the cache must not hold; the library's folders stay cached.
    struct Row {
        const char *path;
        bool cached;
    };
    const std::vector<Row> rows = {
        {"/api/auth/signup-account", false},
        {"/api/me/onboarding", false},
        {"/api/me/onboarding/v2", false},
        {"/api/folders", true},
    };
    for (const Row &row : rows) {
        static_cast<void>(runTask(client().sendRequest(get(row.path))));
        EXPECT_EQ(ResponseCache::read(keyOf(row.path)).has_value(), row.cached) << row.path;
    }

    // An entry left by an older version is not served when the service is away.
    ASSERT_TRUE(ResponseCache::write(keyOf("/api/me/onboarding/v2"), QByteArray("{\"user_id\":\"old\"}")));
    service.stopListening();
    // The entry written above exists, so the error shows that the client skips the cache for this
    // path on reading as well as on writing. The folders read below is the control: the fallback
    // does work for a path that may be cached.
    expectThrow<TransportError>([&] { runTask(client().sendRequest(get("/api/me/onboarding/v2"))); });
    EXPECT_NO_THROW(runTask(client().sendRequest(get("/api/folders"))));
}

TEST_F(ClientAgainstDevService, AnAnswerCutShortIsATransportFailureAndKeepsTheCachedEntry)
{
    signIn();
    const QByteArray whole = runTask(client().sendRequest(get("/api/folders")));
    const QString key = ResponseCache::keyForGet(client().buildURL("/api/folders")->toString(QUrl::FullyEncoded));
    // A precondition for the rest: the later comparisons mean nothing unless the good answer was
    // stored first.
    ASSERT_EQ(ResponseCache::read(key), whole);
    ASSERT_FALSE(client().isOffline());

    // The fault stays in force, so a resend by Qt is cut short too, and so is the last read of
    // this test.
    service.faults().truncateAnswerNext("GET", "/api/folders", 5, dev::FaultInjector::Always);
    APIRequest direct = get("/api/folders");
    // With the fallback on, the cached folders would be returned and the transport error would
    // stay hidden.
    direct.offlineFallback = false;
    const TransportError cut = expectThrow<TransportError>([&] { runTask(client().sendRequest(direct)); });
    EXPECT_EQ(cut.code(), TransportError::Code::networkConnectionLost);
    EXPECT_TRUE(client().isOffline());
    EXPECT_EQ(ResponseCache::read(key), whole) << "the last good answer stays cached";
    EXPECT_EQ(runTask(client().sendRequest(get("/api/folders"))), whole) << "and is the offline answer";
}

TEST_F(ClientAgainstDevService, AWriteWhoseConnectionDropsAfterTheServiceAppliedItIsNeverSentAgain)
{
    signIn();
    // Creates the folder that the PATCH case renames later; its id from the answer completes the
    // path.
    const QJsonObject made = parseJsonObject(runTask(client().sendRequest([] {
        APIRequest r = get("/api/folders");
        r.method = QStringLiteral("POST");
        r.body = QJsonObject{{"name", "Renamed below"}};
        return r;
    }())));
    const QString folderPath = APIClient::path({"api", "folders", made.value("id").toString()});

    struct Case {
        const char *method;
        QString path;
        std::optional<QJsonObject> body;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/folders", QJsonObject{{"name", "Made once"}}},
        {"POST", "/api/folders", std::nullopt}, // an empty body too
        {"PATCH", folderPath, QJsonObject{{"name", "Renamed once"}}},
    };
    for (const Case &c : cases) {
        // Each write goes out on a connection an earlier answer kept open.
        runTask(client().sendRequest(get("/api/folders")));
        // Emptied after the warm-up read, so the log holds just what this write sends. Without it,
        // the second POST case would also count the first one's request.
        service.requestLog().clear();
        // The service applies the write and then drops the connection, so the client sees a
        // failure for work that was done. Sending it again would apply it twice.
        service.faults().dropAfterHandlingNext(c.method, c.path);
        APIRequest write = get(c.path);
        write.method = QString::fromLatin1(c.method);
        write.body = c.body;
        const TransportError lost = expectThrow<TransportError>([&] { runTask(client().sendRequest(write)); });
        EXPECT_EQ(lost.code(), TransportError::Code::networkConnectionLost) << c.method;
        EXPECT_EQ(service.requestLog().matching(c.method, c.path.toUtf8()).size(), 1) << c.method << " went out again";
        // Keeps an unused fault from reaching the next case or the reads after the loop.
        service.faults().clear();
    }
    const QByteArray folders = runTask(client().sendRequest(get("/api/folders")));
    // The service's own data confirms the log: a repeated POST would list "Made once" twice, and a
    // lost one not at all.
    EXPECT_EQ(folders.count("Made once"), 1);
    EXPECT_EQ(folders.count("Renamed once"), 1);

    // The same loss on a read is mended by sending it again.
    runTask(client().sendRequest(get("/api/folders")));
    service.requestLog().clear();
    service.faults().dropAfterHandlingNext("GET", "/api/folders");
    EXPECT_EQ(runTask(client().sendRequest(get("/api/folders"))), folders);
    // Two log entries for one call: the dropped attempt and its repeat. Repeating is harmless
    // because a read changes nothing, so the body equals the earlier one.
    EXPECT_EQ(service.requestLog().matching("GET", "/api/folders").size(), 2);
}

TEST_F(ClientAgainstDevService, DroppedHungAndCancelledRequests)
{
    signIn();
    // Qt resends an idempotent request once when a reused keep-alive connection closes, so
    // every attempt is dropped.
    service.faults().dropNext("GET", "/api/folders", 3);
    // The fallback is on, but no earlier read in this test stored the folders, so the error comes
    // through.
    const TransportError dropped = expectThrow<TransportError>([&] { runTask(client().sendRequest(get("/api/folders"))); });
    EXPECT_EQ(dropped.code(), TransportError::Code::networkConnectionLost);
    EXPECT_TRUE(client().isOffline());

    service.faults().hangNext("GET", "/api/library/items");
    APIRequest slow = get("/api/library/items");
    slow.timeout = 0.3;
    slow.offlineFallback = false;
    const TransportError timedOut = expectThrow<TransportError>([&] { runTask(client().sendRequest(slow)); });
    EXPECT_EQ(timedOut.code(), TransportError::Code::timedOut);

    service.faults().hangNext("GET", "/api/library/items");
    CancelSource source;
    APIRequest cancelled = get("/api/library/items");
    cancelled.cancel = source.token();
    auto task = client().sendRequest(cancelled);
    ASSERT_TRUE(test::waitUntil([&] { return service.requestLog().size() > 0 && service.requestLog().last()->rawPath == "/api/library/items"; }));
    source.cancel();
    // Cancelling has its own exception type, so a caller can tell it from the TransportError of a
    // timeout.
    EXPECT_THROW(runTask(std::move(task)), CancelledError);
}

// A request cancelled while the service holds it must give its connection back: Qt sends at
// most six requests to one host at a time, so six kept busy would stop every later request.
TEST_F(ClientAgainstDevService, CancelledHeldRequestsFreeTheirConnections)
{
    signIn();
    struct Case {
        const char *name;
        const char *method;
        QString path;
        bool cancelFromAnotherThread;
    };
    const std::vector<Case> cases = {
        {"a read", "GET", "/api/library/items", false},
        {"an import, whose body went out whole", "POST", "/api/import/apple-notes", false},
        {"an import cancelled from a worker thread", "POST", "/api/import/apple-notes", true},
    };
    constexpr int kHeld = 8; // more than the six connections Qt opens to one host
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<quint64> heldConnections;
        for (int i = 0; i < kHeld; ++i) {
            // Armed anew for each request, then the log is emptied so that the wait below can
            // match just this one.
            service.faults().hangNext(QString::fromLatin1(c.method), c.path);
            service.requestLog().clear();
            CancelSource source;
            APIRequest held = get(c.path);
            held.method = QString::fromLatin1(c.method);
            if (held.method == QLatin1String("POST")) {
                held.jsonText = appleNotesImportBody({QJsonDocument(AppleNoteUpload{.externalId = "held", .markdown = "# Held"}.toJson())
                                                          .toJson(QJsonDocument::Compact)},
                                                     false);
            }
            held.cancel = source.token();
            auto task = client().sendRequest(held);
            // Cancelling has to wait until the service holds the request; otherwise it might be
            // stopped before it took a connection. This is also where a leak would show first:
            // with six connections stuck, the seventh request (i = 6) would not arrive.
            ASSERT_TRUE(test::waitUntil([&] { return !service.requestLog().matching(c.method, c.path.toUtf8()).isEmpty(); }))
                << "held request " << i << " never reached the service";
            heldConnections.push_back(service.requestLog().last()->connectionId);
            if (c.cancelFromAnotherThread) {
                // Joining at once means the cancel call has returned before the task is run and
                // before source goes out of scope, while still coming from a thread other than the
                // client's.
                std::thread([&source] { source.cancel(); }).join();
            } else {
                source.cancel();
            }
            EXPECT_THROW(runTask(std::move(task)), CancelledError);
        }
        // The service sees each held connection closed by the client.
        EXPECT_TRUE(test::waitUntil([&] {
            // Polled, because the service learns of a closed connection some time after the client
            // lets it go.
            return std::none_of(heldConnections.begin(), heldConnections.end(),
                                [&](quint64 id) { return service.httpServer().hasConnection(id); });
        })) << "a cancelled request's connection stayed open";
        // And a normal request still goes out and is answered.
        APIRequest after = get("/api/folders");
        // A cached answer would hide a blocked connection, so the fallback is off and the timeout
        // bounds the wait.
        after.offlineFallback = false;
        after.timeout = 10;
        EXPECT_NO_THROW(runTask(client().sendRequest(after)));
        service.faults().clear();
    }
}

// Reads held by a slow service never take the connection a write needs: with more reads of items
// held than Qt opens connections to one host, a write still reaches the service while they are
// held, and reads asked for later wait their turn until one is given back.
TEST_F(ClientAgainstDevService, AWriteReachesTheServiceWhileReadsAreHeld)
{
    signIn();
    // Matching by prefix with no end holds all the reads below, though each has its own path.
    service.faults().hangNext(QStringLiteral("GET"), QStringLiteral("/api/items/"), dev::FaultInjector::Always,
                              dev::FaultInjector::PathMatch::Prefix);
    // Counts reads that have arrived according to the log, not those still open. Cancelling does
    // not lower the number, which is what lets the last checks detect a read sent late.
    const auto heldAtService = [&] {
        int held = 0;
        for (const dev::LoggedRequest &request : service.requestLog().entries()) {
            held += request.method == "GET" && request.rawPath.startsWith("/api/items/") ? 1 : 0;
        }
        return held;
    };
    constexpr int kHeld = 8; // more than the six connections Qt opens to one host
    // One source serves all eight reads, so a single cancel reaches those at the service and those
    // still waiting in the client.
    CancelSource reads;
    std::vector<QCoro::Task<QByteArray>> held;
    for (int i = 0; i < kHeld; ++i) {
        APIRequest read = get(QStringLiteral("/api/items/held-%1").arg(i));
        read.offlineFallback = false;
        read.cancel = reads.token();
        held.push_back(client().sendRequest(read));
    }
    ASSERT_TRUE(test::waitUntil([&] { return heldAtService() >= APIClient::kReadSlots; }));

    APIRequest write;
    write.method = QStringLiteral("POST");
    write.path = QStringLiteral("/api/folders");
    write.body = QJsonObject{{QStringLiteral("name"), QStringLiteral("Written while reads hang")}};
    auto writing = client().sendRequest(write);
    EXPECT_TRUE(test::waitUntil([&] { return !service.requestLog().matching("POST", "/api/folders").isEmpty(); }, 10000))
        << "the write waits behind the held reads";
    // Rules out the easy explanation that the write got through because a read had finished and
    // freed its connection.
    EXPECT_TRUE(std::none_of(held.begin(), held.end(), [](const QCoro::Task<QByteArray> &task) { return task.isReady(); }))
        << "the reads are still held";
    EXPECT_NO_THROW(runTask(std::move(writing)));
    // The wait above accepts this number or more; here it must be exact, after the write has had
    // time to complete.
    EXPECT_EQ(heldAtService(), APIClient::kReadSlots) << "the reads beyond the slots wait here";

    reads.cancel();
    for (auto &task : held) {
        EXPECT_THROW(runTask(std::move(task)), CancelledError);
    }
    // Cancelling frees the slots, and a waiting read could take one at that moment. An unchanged
    // count shows that none did.
    EXPECT_EQ(heldAtService(), APIClient::kReadSlots) << "a read cancelled while it waited is never sent";
    EXPECT_EQ(client().readsInFlight(), 0);
}

// A request whose reply failed on its own (the service closed the connection) and is cancelled
// before Qt has ended it is failed once: cancelling it then does not abort it a second time.
TEST_F(ClientAgainstDevService, ARequestThatFailedAndIsCancelledIsFailedOnce)
{
    signIn();
    // Qt takes a plain function as message handler, so the state cannot be captured by a lambda.
    // It sits in function-local statics because a local class may not have static data members.
    struct Capture {
        static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
        {
            // Qt's warning about a reply being failed a second time is recognised by this piece of
            // its text.
            if (message.contains(QLatin1String("must only be called once"))) {
                ++twice();
            }
            // Still null if a message arrives after the handler is installed but before the old
            // one has been stored.
            if (previous()) {
                previous()(type, context, message);
            }
        }
        static int &twice()
        {
            static int count = 0;
            return count;
        }
        static QtMessageHandler &previous()
        {
            static QtMessageHandler handler = nullptr;
            return handler;
        }
    };
    // The static outlives the test, so a repeated run in the same process has to start from zero.
    Capture::twice() = 0;
    Capture::previous() = qInstallMessageHandler(&Capture::handler);
    // The reply of this test's client's manager: the request is cancelled the moment its
    // failure is reported, before its end comes.
    CancelSource source;
    // Declared after source and so destroyed before it, which ends the connection below while the
    // source it refers to still exists.
    QObject context;
    // Dropping continues for later attempts, since a resend that succeeded would leave no failure
    // to cancel.
    service.faults().dropNext(QStringLiteral("GET"), QStringLiteral("/api/folders"), dev::FaultInjector::Always);
    APIRequest read = get(QStringLiteral("/api/folders"));
    read.offlineFallback = false;
    read.cancel = source.token();
    auto task = client().sendRequest(read);
    QNetworkReply *reply = nullptr;
    // The reply is not handed out by sendRequest, so it is looked for among the manager's children
    // until it appears.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto replies = client().networkAccessManager()->findChildren<QNetworkReply *>();
        reply = replies.isEmpty() ? nullptr : replies.last();
        return reply != nullptr;
    }));
    // The slot runs inside the emission of the error signal, which places the cancel between the
    // failure and the reply's finish.
    QObject::connect(reply, &QNetworkReply::errorOccurred, &context, [&source] { source.cancel(); });
    // Either the connection error or the cancellation may end the task; what matters here is the
    // number of times the reply was failed.
    EXPECT_ANY_THROW(runTask(std::move(task)));
    // Restored before the check, so that later messages do not go through this test's handler.
    qInstallMessageHandler(Capture::previous());
    EXPECT_EQ(Capture::twice(), 0) << "the reply was failed twice";
    service.faults().clear();
}
