/*
 * Exercises the API client without a network: a fake manager plays the server, a manual clock
 * drives timeouts and a cookie jar with a random file name starts out empty. Requests are followed
 * outwards through URL, query and headers, and answers inwards through error mapping, cache
 * fallback, the offline flag and the posted notifications. The response cache, the error type and
 * the cookie jar are also tested alone. The cache is static and outlives a single test, so tests
 * that need a miss use a path of their own or reset it first.
 */
#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/CookieJar.h"
#include "api/ResponseCache.h"
#include "api/TransportError.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include "support/FakeNetwork.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quillary;
using quillary::test::FakeNetworkAccessManager;
using quillary::test::FakeRequest;
using quillary::test::FakeResponse;
using quillary::test::runTask;

namespace {

// A well-formed version and build, from which the client header "mac/2.4.1 (812)" is made. Tests
// that need other values replace the bundle's contents.
QVariantMap defaultBundle()
{
    return {{BundleInfo::kBaseURL, QStringLiteral("http://localhost:8080")},
            {BundleInfo::kShortVersion, QStringLiteral("2.4.1")},
            {BundleInfo::kBuild, QStringLiteral("812")}};
}

// Holds a client with all its collaborators and collects the names of the notifications posted on
// the bus. The client keeps pointers to the other members, so it is declared after them and
// destroyed before them.
class APIClientTest : public ::testing::Test {
protected:
    APIClientTest()
        : jar(test::testHome() + "/cookies-" + QString::number(QRandomGenerator::global()->generate()))
        , bundle(defaultBundle())
    {
        manager.setCookieJar(&jar);
        // A network manager makes itself the parent of a jar it is given and would delete it. This
        // jar is a member of the fixture, so the parent is removed again to leave it with one
        // owner.
        jar.setParent(nullptr);
        makeClient();
        QObject::connect(&bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &) { posted << name; });
    }

    // The jar is declared after the manager and dies first, so the manager has to drop its pointer
    // before that.
    ~APIClientTest() override { manager.setCookieJar(nullptr); }

    // Also called by tests in mid-run, to start with a cleared offline flag or to pick up a
    // changed bundle.
    void makeClient() { client = std::make_unique<APIClient>(&manager, &jar, &bus, &bundle, &clock); }

    // Runs the event loop until the request ends, and rethrows in the test whatever the request
    // threw.
    QByteArray send(APIRequest request) { return runTask(client->sendRequest(std::move(request))); }

    template <typename F>
    APIError expectAPIError(F &&f)
    {
        try {
            f();
        } catch (const APIError &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "unexpected error " << e.what();
            throw;
        }
        ADD_FAILURE() << "no error thrown";
        return APIError::badURL();
    }

    // Feeds an answer straight into the mapping with no request sent. The URL is a fixed one, so
    // rules that depend on the endpoint can only follow the path argument. Note that status and
    // body come in the opposite order to mapResponse.
    APIError mapped(int status, const QByteArray &body, const QString &path = "/api/items", const QString &method = "GET")
    {
        return expectAPIError([&] { client->mapResponse(body, status, method, path, QUrl("http://localhost/x"), true); });
    }

    int count(const char *name) const { return static_cast<int>(posted.count(QString::fromLatin1(name))); }

    FakeNetworkAccessManager manager;
    CookieJar jar;
    NotificationBus bus;
    BundleInfo bundle;
    // Time moves only through advance(), so a timeout of a minute is tested without waiting.
    ManualClock clock;
    std::unique_ptr<APIClient> client;
    QStringList posted;
};

// Leaves timeout, cancel token, cache flag and extra headers at their defaults; tests change one
// of them at a time.
APIRequest get(const QString &path, QueryItems query = {})
{
    APIRequest r;
    r.method = "GET";
    r.path = path;
    r.query = std::move(query);
    return r;
}

} // namespace

TEST_F(APIClientTest, StampsTheStandardHeadersInOrder)
{
    APIRequest r = get("/api/library/items");
    send(r);
    // A reference into the manager's list, so it is read completely before the next request is
    // added.
    const FakeRequest &plain = manager.requests().last();
    QList<QByteArray> names;
    for (const auto &h : plain.headers) {
        names << h.first;
    }
    // Compares the whole list, so an additional header or a changed order fails as well as a
    // missing one.
    EXPECT_EQ(names, (QList<QByteArray>{"Origin", "x-quillary-client", "Accept", "x-quillary-surface"}));
    EXPECT_EQ(plain.header("Origin"), "http://localhost:8080");
    EXPECT_EQ(plain.header("x-quillary-client"), "mac/2.4.1 (812)");
    EXPECT_EQ(plain.header("Accept"), "application/json");
    EXPECT_EQ(plain.header("x-quillary-surface"), "native_mac");
    // A request without a body must not announce a content type.
    EXPECT_FALSE(plain.hasHeader("Content-Type"));
    EXPECT_TRUE(plain.body.isEmpty());

    APIRequest withBody;
    withBody.method = "POST";
    withBody.path = "/api/analyze";
    withBody.body = QJsonObject{{"kind", "url"}};
    // The three headers show three rules: a lower-case "accept" replaces the standard Accept
    // value, a Content-Type gives way to the JSON one that belongs to the body, and an unknown
    // header passes through.
    withBody.headers = {{"accept", "text/plain"}, {"Content-Type", "text/html"}, {"Idempotency-Key", "k-1"}};
    send(withBody);
    const FakeRequest &posted = manager.requests().last();
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.header("Accept"), "text/plain");
    EXPECT_EQ(posted.header("Content-Type"), "application/json");
    EXPECT_EQ(posted.header("Idempotency-Key"), "k-1");
    EXPECT_EQ(posted.body, R"({"kind":"url"})");
}

TEST_F(APIClientTest, ClientIdentifierNeedsAWellFormedVersionAndBuild)
{
    // Version, build and expected identifier. Two or three number groups pass, as in 2.4 and
    // 2.4.1, while one or four do not. Length counts too: 12.1234 and the build 1234567 are
    // refused. The value must be a string, so the number 2.4 is refused although it would print
    // like the accepted text.
    const std::vector<std::tuple<QVariant, QVariant, std::optional<QString>>> cases = {
        {"2.4.1", "812", "mac/2.4.1 (812)"},
        {"2.4", "7", "mac/2.4 (7)"},
        {"2.4.1-beta", "812", std::nullopt},
        {"12.1234", "812", std::nullopt},
        {"1", "812", std::nullopt},
        {"2.4.1", "1.2", std::nullopt},
        {"2.4.1", "1234567", std::nullopt},
        {QVariant(), "812", std::nullopt},
        {2.4, "812", std::nullopt},
        // A line break would end up inside the header value.
        {"2.4.1\n", "812", std::nullopt},
        {"2.4.1", "812\n", std::nullopt},
        {"2.4.1.5", "812", std::nullopt},
        {"2..4", "812", std::nullopt},
        {"2.4.", "812", std::nullopt},
        {"", "812", std::nullopt},
        {"2.4", "", std::nullopt},
        // Digits of other scripts are not version numbers.
        {QString::fromUtf8("\u0662.\u0664"), "812", std::nullopt},
        {"2.4", QString::fromUtf8("\u0668\u0661"), std::nullopt},
    };
    for (const auto &[version, build, expected] : cases) {
        QVariantMap values;
        // An invalid variant stands for a key that is absent, which is a different case from the
        // empty string further down the table.
        if (version.isValid()) values.insert(BundleInfo::kShortVersion, version);
        values.insert(BundleInfo::kBuild, build);
        EXPECT_EQ(APIClient::computeClientIdentifier(BundleInfo(values)), expected) << version.toString().toStdString();
    }
    bundle.replaceForTesting({{BundleInfo::kBaseURL, "http://localhost:8080"}});
    makeClient();
    send(get("/api/x"));
    // With no usable version the header is left out altogether, and the request is still sent.
    EXPECT_FALSE(manager.requests().last().hasHeader("x-quillary-client"));
}

TEST_F(APIClientTest, BaseURLAndOrigin)
{
    const QString fallback = APIClient::defaultBaseURL();
    const std::vector<std::tuple<QVariant, QString, QString>> cases = {
        {"http://localhost:8080", "http://localhost:8080/api/folders", "http://localhost:8080"},
        {"https://svc.test/prefix/", "https://svc.test/prefix/api/folders", "https://svc.test"},
        {"https://svc.test/v1", "https://svc.test/v1/api/folders", "https://svc.test"},
        {"", fallback + "/api/folders", QUrl(fallback).toString(QUrl::RemovePath)},
        {42, fallback + "/api/folders", QUrl(fallback).toString(QUrl::RemovePath)},
        {"svc.test/no-scheme", fallback + "/api/folders", QUrl(fallback).toString(QUrl::RemovePath)},
    };
    for (const auto &[base, url, origin] : cases) {
        // The client is not rebuilt here, so the base URL has to be read from the bundle on each
        // call and not kept from construction.
        bundle.replaceForTesting({{BundleInfo::kBaseURL, base}});
        EXPECT_EQ(client->buildURL("/api/folders")->toString(), url) << base.toString().toStdString();
        // The leading slash of the path is optional and gives the same URL.
        EXPECT_EQ(client->buildURL("api/folders")->toString(), url) << base.toString().toStdString();
        EXPECT_EQ(client->apiOrigin(), origin) << base.toString().toStdString();
    }
}

TEST_F(APIClientTest, IdsBecomeExactlyOnePathSegment)
{
    // A slash inside an id becomes %2F, so "../profile" stays one segment and cannot climb to
    // another path. A percent sign becomes %25, otherwise "50%" could be read as the start of an
    // escape. A colon is legal in a segment and stays.
    const std::vector<std::pair<QString, QString>> cases = {
        {"0f8e2c1a-1b2c-4d5e-8f90-123456789abc", "/api/items/0f8e2c1a-1b2c-4d5e-8f90-123456789abc/outputs"},
        {"abc:source", "/api/items/abc:source/outputs"},
        {"../profile", "/api/items/..%2Fprofile/outputs"},
        {"a/b?c#d", "/api/items/a%2Fb%3Fc%23d/outputs"},
        {"50%", "/api/items/50%25/outputs"},
        {"sp ace", "/api/items/sp%20ace/outputs"},
    };
    for (const auto &[id, path] : cases) {
        EXPECT_EQ(APIClient::path({"api", "items", id, "outputs"}), path) << id.toStdString();
        // Read back fully encoded, to show that building the URL neither decodes the escapes nor
        // encodes them a second time.
        EXPECT_EQ(client->buildURL(APIClient::path({"api", "items", id, "outputs"}))->path(QUrl::FullyEncoded), path);
    }
    // A dot segment would be resolved into another endpoint: no URL, nothing sent.
    for (const QString id : {"..", "."}) {
        // Dots need no escaping, so encoding cannot neutralise these two ids and the whole URL is
        // refused.
        EXPECT_FALSE(client->buildURL(APIClient::path({"api", "items", id})).has_value());
        const APIError e = expectAPIError([&] { send(get(APIClient::path({"api", "items", id}))); });
        EXPECT_EQ(e.kind(), APIError::Kind::badURL);
        EXPECT_EQ(e.userText(), "Bad request URL.");
    }
    // Covers the whole test: building URLs sends nothing, and the refused requests never reached
    // the manager.
    EXPECT_TRUE(manager.requests().isEmpty());
}

TEST_F(APIClientTest, QueryItemsAreEncodedInOrderIncludingPlus)
{
    // The plus sign matters most: Qt's query class leaves it as it is, and many servers decode a
    // bare plus as a space, so "C++" must travel as C%2B%2B. An empty value keeps its name and
    // equals sign.
    send(get("/api/library/items", {{"q", "C++ & notes=1"}, {"limit", "50"}, {"sort", "título"}, {"empty", ""}}));
    const QUrl url = manager.requests().last().url;
    EXPECT_EQ(url.query(QUrl::FullyEncoded), "q=C%2B%2B%20%26%20notes%3D1&limit=50&sort=t%C3%ADtulo&empty=");
    EXPECT_EQ(QUrlQuery(url).queryItemValue("q", QUrl::FullyDecoded), "C++ & notes=1");
    send(get("/api/library/items"));
    // Without query items the URL has no question mark, so the plain path has one form and one
    // cache key.
    EXPECT_FALSE(manager.requests().last().url.hasQuery());
}

TEST_F(APIClientTest, QueryValuesKeepTheSubDelimitersAQueryAllows)
{
    struct Case {
        QString value;
        QByteArray sent;
    };
    // Characters that would change how the query is split or decoded are escaped, namely &, =, +
    // and #, along with the percent sign, blanks, brackets and non-ASCII letters. Commas and the
    // other permitted marks stay readable.
    const std::vector<Case> cases = {
        {"a,b,c", "a,b,c"},
        {"!$'()*,;:@/?", "!$'()*,;:@/?"},
        {"C++", "C%2B%2B"},
        {"a&b=c", "a%26b%3Dc"},
        {"x#y", "x%23y"},
        {"two words", "two%20words"},
        {"50%", "50%25"},
        {"[v]", "%5Bv%5D"},
        {"título", "t%C3%ADtulo"},
    };
    // A successful JSON answer is needed here because it fills the cache entry that the loop looks
    // up.
    manager.setHandler([](const FakeRequest &) { return FakeResponse::json(200, "{}"); });
    for (const Case &c : cases) {
        send(get("/api/library/sync/items", {{"ids", c.value}}));
        const QUrl url = manager.requests().last().url;
        EXPECT_EQ(url.query(QUrl::FullyEncoded).toLatin1(), "ids=" + c.sent) << c.value.toStdString();
        // Decoding gives back the original value, so the encoding loses nothing.
        EXPECT_EQ(QUrlQuery(url).queryItemValue("ids", QUrl::FullyDecoded), c.value);
        // The response cache is keyed by the same URL.
        EXPECT_TRUE(ResponseCache::read("GET http://localhost:8080/api/library/sync/items?ids=" + QString::fromLatin1(c.sent))
                        .has_value())
            << c.value.toStdString();
    }
}

TEST_F(APIClientTest, OfflineFlagFollowsTransportFailuresAndAnswers)
{
    const QString url = client->buildURL("/api/library/items")->toString(QUrl::FullyEncoded);
    // Stored under the key that a GET of this URL uses, so the failing request below finds a body
    // to fall back on.
    ResponseCache::write(ResponseCache::keyForGet(url), R"({"cached":true})");
    manager.setHandler([](const FakeRequest &) { return FakeResponse::failure(QNetworkReply::ConnectionRefusedError); });

    // The failure is hidden from the caller, who gets the stored body; the offline flag and its
    // notification are the only sign of it.
    EXPECT_EQ(send(get("/api/library/items")), R"({"cached":true})");
    EXPECT_TRUE(client->isOffline());
    EXPECT_EQ(count(Notifications::kOfflineChanged), 1);

    send(get("/api/library/items"));
    EXPECT_EQ(count(Notifications::kOfflineChanged), 1) << "a second failure posts nothing";

    // A POST is never answered from the cache.
    APIRequest post;
    post.method = "POST";
    post.path = "/api/library/items";
    // Caught by hand instead of with EXPECT_THROW, as the code inside the error is checked too.
    // The stored body for this path exists, which makes the refusal to use it visible.
    try {
        send(post);
        ADD_FAILURE() << "expected a transport error";
    } catch (const TransportError &e) {
        EXPECT_EQ(e.code(), TransportError::Code::cannotConnectToHost);
    }

    manager.setHandler([](const FakeRequest &) { return FakeResponse::json(500, "oops"); });
    // The path has nothing stored and the server did answer, so the 500 surfaces as an API error
    // and not as a transport error.
    EXPECT_THROW(send(get("/api/other")), APIError);
    EXPECT_FALSE(client->isOffline());
    // The count of two is one notification for going offline and one for coming back; the repeated
    // failures in between added none.
    EXPECT_EQ(count(Notifications::kOfflineChanged), 2) << "any answer, even a 500, ends the offline state once";
}

TEST_F(APIClientTest, TransportCodesOutsideTheOfflineSetLeaveTheFlag)
{
    // The flag says whether the error counts as being offline. A failed TLS handshake or a
    // protocol error means that something was reached, so those leave the flag down.
    const std::vector<std::pair<QNetworkReply::NetworkError, bool>> cases = {
        {QNetworkReply::HostNotFoundError, true},
        {QNetworkReply::RemoteHostClosedError, true},
        {QNetworkReply::NetworkSessionFailedError, true},
        {QNetworkReply::SslHandshakeFailedError, false},
        {QNetworkReply::ProtocolFailure, false},
    };
    for (const auto &[error, offline] : cases) {
        // A new client for each case, since a flag raised by the previous one would hide a wrong
        // result.
        makeClient();
        manager.setHandler([error = error](const FakeRequest &) { return FakeResponse::failure(error); });
        // Nothing is stored for this path, so the error reaches the test instead of a cached body.
        EXPECT_THROW(send(get("/api/nothing-cached")), TransportError);
        EXPECT_EQ(client->isOffline(), offline) << error;
    }
}

TEST_F(APIClientTest, TimeoutFallsBackToTheCacheWithoutGoingOffline)
{
    manager.setHandler([](const FakeRequest &) { return FakeResponse::hanging(); });
    const QString cachedURL = client->buildURL("/api/folders")->toString(QUrl::FullyEncoded);
    ResponseCache::write(ResponseCache::keyForGet(cachedURL), "cached-folders");

    auto cached = client->sendRequest(get("/api/folders"));
    // One millisecond short of the 60 s default. The single millisecond added below completes it,
    // which pins the limit exactly.
    clock.advance(59999);
    // Gives any expiry that was queued a chance to run, so that the check after it would notice a
    // timeout that came too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(cached.isReady());
    clock.advance(1);
    EXPECT_EQ(runTask(std::move(cached)), "cached-folders");
    // A slow server is not taken for a missing network, although both cases fall back to the
    // stored body.
    EXPECT_FALSE(client->isOffline());
    EXPECT_EQ(count(Notifications::kOfflineChanged), 0);

    APIRequest slow = get("/api/not-cached");
    // The timeout is in seconds while the clock counts milliseconds: 60000 and then 90000 make up
    // the 150 s.
    slow.timeout = 150;
    auto pending = client->sendRequest(slow);
    clock.advance(60000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pending.isReady()) << "150 s replaces the 60 s default";
    clock.advance(90000);
    try {
        runTask(std::move(pending));
        ADD_FAILURE() << "expected a timeout";
    } catch (const TransportError &e) {
        EXPECT_EQ(e.code(), TransportError::Code::timedOut);
    }
}

TEST_F(APIClientTest, CancellationIsNeverAnsweredFromTheCache)
{
    manager.setHandler([](const FakeRequest &) { return FakeResponse::hanging(); });
    const QString url = client->buildURL("/api/folders")->toString(QUrl::FullyEncoded);
    // A body is stored on purpose: if a cancellation were treated like a failed connection, this
    // would come back instead of the exception.
    ResponseCache::write(ResponseCache::keyForGet(url), "cached");
    CancelSource source;
    APIRequest r = get("/api/folders");
    r.cancel = source.token();
    auto task = client->sendRequest(r);
    source.cancel();
    EXPECT_THROW(runTask(std::move(task)), CancelledError);
    EXPECT_FALSE(client->isOffline());

    // Already cancelled: nothing is sent.
    manager.clearRequests();
    // The same request is used again, and its token stays cancelled.
    EXPECT_THROW(send(r), CancelledError);
    EXPECT_TRUE(manager.requests().isEmpty());
}

TEST_F(APIClientTest, SuccessfulGetsAreCachedUnderTheirAbsoluteURL)
{
    // The body repeats the requested URL, so an entry read back shows which request filled it.
    manager.setHandler([](const FakeRequest &req) { return FakeResponse::json(200, "body:" + req.url.toEncoded()); });
    send(get("/api/items", {{"a", "1"}, {"b", "2"}}));
    // The key is the method, a blank and the absolute URL with the query in the order given. The
    // file name is the SHA-256 of that key in hex, which keeps slashes and long queries out of the
    // file system.
    const QString key = "GET http://localhost:8080/api/items?a=1&b=2";
    const QString expectedFile = ResponseCache::diskCacheDirectory() + "/"
        + QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex() + ".json";
    EXPECT_EQ(ResponseCache::diskCacheFileURL(key), expectedFile);
    // Bodies are written on another thread, so the file can only be expected once the queue has
    // drained.
    ASSERT_TRUE(ResponseCache::finishWrites(std::chrono::seconds(10)));
    ASSERT_TRUE(QFile::exists(expectedFile));
    EXPECT_EQ(*ResponseCache::read(key), "body:http://localhost:8080/api/items?a=1&b=2");
    EXPECT_FALSE(ResponseCache::read("GET http://localhost:8080/api/items?b=2&a=1").has_value())
        << "another query order is another entry";

    // Two requests that succeed and must leave no entry: a POST, looked up under both methods
    // below, and a GET that opted out through cacheWrite.
    APIRequest post = get("/api/posted");
    post.method = "POST";
    send(post);
    APIRequest noWrite = get("/api/nowrite");
    noWrite.cacheWrite = false;
    send(noWrite);
    EXPECT_FALSE(ResponseCache::read("GET http://localhost:8080/api/posted").has_value());
    EXPECT_FALSE(ResponseCache::read("POST http://localhost:8080/api/posted").has_value());
    EXPECT_FALSE(ResponseCache::read("GET http://localhost:8080/api/nowrite").has_value());
}

TEST(ResponseCache, FilesKeysReplacementAndReset)
{
    ASSERT_TRUE(ResponseCache::write("private", "the user's library"));
    // Qt reports the current user's rights in separate User flags beside the Owner ones. They are
    // masked out, so what remains must be owner read and write exactly, with no group or other
    // bits. The folder check does the same and adds the execute bit, which is needed to enter a
    // folder.
    EXPECT_EQ(QFile(ResponseCache::diskCacheFileURL("private")).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFile(ResponseCache::diskCacheDirectory()).permissions()
                  & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_TRUE(ResponseCache::diskCacheFileURL("").endsWith(
        "/QuillaryCache/e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.json"));
    // Backup tools that honour this marker file skip the folder, whose contents can be fetched
    // again.
    EXPECT_TRUE(QFile::exists(ResponseCache::diskCacheDirectory() + "/CACHEDIR.TAG"));
    // The longer body comes first, so a replacement that left the old tail in the file would show.
    ASSERT_TRUE(ResponseCache::write("k", "a much longer first body"));
    ASSERT_TRUE(ResponseCache::write("k", "short"));
    EXPECT_EQ(*ResponseCache::read("k"), "short");
    ResponseCache::write("", "");
    // An empty body is a stored entry and differs from a miss, which has no value at all.
    EXPECT_EQ(*ResponseCache::read(""), "");
    ResponseCache::resetDiskCache();
    EXPECT_FALSE(ResponseCache::read("k").has_value());
    EXPECT_TRUE(QDir(ResponseCache::diskCacheDirectory()).isEmpty());
}

// Answers reach the disk on the cache's own thread: a queued body is read back at once, of two
// queued for one key the later lands, a direct write is never overtaken by an older queued one,
// and a reset drops what is queued.
TEST(ResponseCache, QueuedWritesAreReadAtOnceAndLandInOrder)
{
    // Reads the file itself and bypasses ResponseCache::read, which can answer from the queue.
    // Comparing the two shows what has really landed.
    const auto onDisk = [](const QString &key) {
        QFile file(ResponseCache::diskCacheFileURL(key));
        return file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll()) : std::nullopt;
    };
    ResponseCache::resetDiskCache();
    ResponseCache::writeLater("q", "first");
    ResponseCache::writeLater("q", "second");
    // Asked before the queue is drained, so the newest queued body has to be served whether or not
    // its file exists yet.
    EXPECT_EQ(ResponseCache::read("q"), QByteArray("second"));
    ASSERT_TRUE(ResponseCache::finishWrites(std::chrono::seconds(10)));
    EXPECT_EQ(onDisk("q"), QByteArray("second"));

    // The direct write comes second and must win. If the queued body landed after it, the file
    // would hold "queued" once finishWrites returns.
    ResponseCache::writeLater("d", "queued");
    ASSERT_TRUE(ResponseCache::write("d", "direct"));
    ASSERT_TRUE(ResponseCache::finishWrites(std::chrono::seconds(10)));
    EXPECT_EQ(onDisk("d"), QByteArray("direct"));

    ResponseCache::writeLater("q", "third");
    // Removing a key must also discard its waiting write, or the entry would come back a moment
    // later.
    ResponseCache::remove("q");
    EXPECT_FALSE(ResponseCache::read("q").has_value());
    ResponseCache::writeLater("r", "before the reset");
    ResponseCache::resetDiskCache();
    EXPECT_FALSE(ResponseCache::read("r").has_value());
    // Drained after the reset on purpose: a queued write that had survived would be on disk by now
    // and fail the checks below.
    ASSERT_TRUE(ResponseCache::finishWrites(std::chrono::seconds(10)));
    EXPECT_FALSE(onDisk("r").has_value());
    EXPECT_FALSE(onDisk("q").has_value());
    EXPECT_TRUE(QDir(ResponseCache::diskCacheDirectory()).isEmpty());
}

TEST_F(APIClientTest, MappingOfRefusedAnswers)
{
    struct Case {
        int status;
        QByteArray body;
        QString path;
        QString method;
        APIError::Kind kind;
        QString text;
    };
    // Taken from the parser itself, so the table compares against its fallback text without
    // spelling it out again.
    const QString verifyDefault = parseVerificationRequiredForAI(403, QJsonObject{{"code", "verification_required_for_ai"}}).value();
    // Many rows differ from a neighbour in one detail, to show that the code word alone does not
    // decide. The removed-account case needs the 503, a POST, the deletion path and accountRemoved
    // set to true; change one and a plain http error results. In the same way rate_limited has its
    // own kind on the password path but not at sign-in, and revision_conflict needs the current
    // version in its body.
    const std::vector<Case> cases = {
        {401, R"({"error":"x"})", "/api/items", "GET", APIError::Kind::unauthorized, "Your session has expired. Sign in again."},
        {403, R"({"error":"email_verification_required","message":"Verify first."})", "/api/items", "GET", APIError::Kind::http, "Verify first."},
        {403, R"({"code":"verification_required_for_ai","message":"   "})", "/api/x", "POST", APIError::Kind::verificationRequiredForAI, verifyDefault},
        {403, "{\"error\":\"verification_required_for_ai\",\"message\":\"Verify to chat.\\n\"}", "/api/x", "POST", APIError::Kind::verificationRequiredForAI, "Verify to chat."},
        {503, R"({"error":"recovery_pending","accountRemoved":true})", "/api/account/delete", "POST", APIError::Kind::accountRemovedRecoveryPending,
         QString::fromUtf8("Your account has been removed. We\u2019re still confirming its recovery record. You don\u2019t need to delete it again.")},
        {503, R"({"error":"recovery_pending","accountRemoved":false})", "/api/account/delete", "POST", APIError::Kind::http, "recovery_pending"},
        {503, R"({"error":"recovery_pending"})", "/api/account/delete", "POST", APIError::Kind::http, "recovery_pending"},
        {503, R"({"error":"recovery_pending","accountRemoved":true})", "/api/account/delete", "DELETE", APIError::Kind::http, "recovery_pending"},
        {503, R"({"error":"recovery_pending","accountRemoved":true})", "/api/other", "POST", APIError::Kind::http, "recovery_pending"},
        {409, R"({"error":"scope_changed"})", "/api/folders/f", "DELETE", APIError::Kind::recoveryScopeChanged, "This folder changed. Review its contents and confirm deletion again."},
        {409, R"({"error":"item_in_trash"})", "/api/items/i/title", "PATCH", APIError::Kind::itemInTrash, "This item is in Trash. Restore it to make changes."},
        {409, R"({"error":"restore_conflict","message":""})", "/api/items/i/restore", "POST", APIError::Kind::restoreConflict, ""},
        {409, R"({"error":"restore_conflict"})", "/api/items/i/restore", "POST", APIError::Kind::restoreConflict, "You saved this again after deleting it, so it's already in your library. This copy stays in Trash."},
        {409, R"({"error":"revision_conflict","copy_id":"c1","current":{"markdown":"# Now","revision":7}})", "/api/notes/n", "PATCH", APIError::Kind::revisionConflict, "This changed on another device. Your version was saved as a separate note."},
        {409, R"({"error":"revision_conflict","copy_id":"c1"})", "/api/notes/n", "PATCH", APIError::Kind::http, "revision_conflict"},
        {429, R"({"error":"rate_limited","retry_after_sec":30})", "/api/auth/forgot-password", "POST", APIError::Kind::rateLimited, "Too many requests. Try again later."},
        {429, R"({"error":"rate_limited","retry_after_sec":30})", "/api/auth/signin", "POST", APIError::Kind::http, "rate_limited"},
        {429, R"({"error":"ai_pool_limit_reached"})", "/api/x", "POST", APIError::Kind::usageLimited, "Shared AI usage limit reached. Check Settings for the reset time."},
        {402, R"({"code":"transcription_minutes_exhausted","message":"  "})", "/api/x", "POST", APIError::Kind::minutesExhausted, "You're out of transcription minutes."},
        {402, R"({"code":"storage_full"})", "/api/x", "POST", APIError::Kind::cap, "Your storage is full."},
        {500, "<html>boom</html>", "/api/x", "GET", APIError::Kind::http, "Request failed (500)."},
        {404, R"({"error":"not_found","message":"Gone."})", "/api/x", "GET", APIError::Kind::http, "Gone."},
        {400, R"({"code":"bad_thing"})", "/api/x", "GET", APIError::Kind::http, "Request failed (400)."},
        {418, R"([1,2])", "/api/x", "GET", APIError::Kind::http, "Request failed (418)."},
        {0, "", "/api/x", "GET", APIError::Kind::http, "Request failed (0)."},
    };
    // For plain http errors the text is the body's message, else its error word, else a sentence
    // with the status. So "not_found" with a message shows "Gone.", while a body with only a code,
    // an HTML page or a JSON array gives "Request failed (400)." and its like. A blank message
    // falls back to a default for the verification and minutes kinds, but an empty one is kept for
    // a restore conflict.
    for (const auto &c : cases) {
        const APIError e = mapped(c.status, c.body, c.path, c.method);
        EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body.toStdString();
        EXPECT_EQ(e.userText(), c.text) << c.status << " " << c.body.toStdString();
    }
}

TEST_F(APIClientTest, MappingKeepsMachineCodesAndPayloads)
{
    const APIError verification = mapped(403, R"({"error":"email_verification_required","message":"Please verify."})");
    EXPECT_EQ(verification.status(), 403);
    EXPECT_EQ(verification.code(), QString("email_verification_required"));
    EXPECT_EQ(verification.message(), QString("Please verify."));
    // This refusal is also announced on the bus, while the caller still receives the error as
    // usual.
    EXPECT_EQ(count(Notifications::kEmailVerificationRequired), 1);

    // The machine code may arrive under "code" as well as under "error".
    EXPECT_EQ(mapped(400, R"({"code":"note_limit_reached","message":"Too many notes."})").code(), QString("note_limit_reached"));
    // Only a whole JSON number is accepted as the delay: 30 is kept, while 1.5 and the string "30"
    // give no value instead of a rounded or converted one.
    EXPECT_EQ(mapped(429, R"({"error":"rate_limited","retry_after_sec":30})", "/api/auth/forgot-password").retryAfter(), 30);
    EXPECT_EQ(mapped(429, R"({"error":"rate_limited","retry_after_sec":1.5})", "/api/auth/forgot-password").retryAfter(), std::nullopt);
    EXPECT_EQ(mapped(429, R"({"error":"rate_limited","retry_after_sec":"30"})", "/api/auth/forgot-password").retryAfter(), std::nullopt);
    const APIError conflict = mapped(409, R"({"error":"revision_conflict","copy_id":"c1","current":{"markdown":"# Now","revision":7}})");
    // An error of another kind has no conflict, so the pointer is checked before it is read.
    ASSERT_NE(conflict.conflict(), nullptr);
    EXPECT_EQ(*conflict.conflict(), (RevisionConflict{"c1", "# Now", 7}));
}

TEST_F(APIClientTest, SessionExpiryIsPostedOutsideTheAuthPaths)
{
    mapped(401, "", "/api/items");
    EXPECT_EQ(count(Notifications::kSessionExpired), 1);
    // A 401 on a sign-in path is about the credentials just entered and not about a running
    // session, so the count stays at one.
    mapped(401, "", "/api/auth/signin");
    EXPECT_EQ(count(Notifications::kSessionExpired), 1);
}

TEST(APIErrorTest, UnavailableMeansGoneForGood)
{
    // A missing item and a restore conflict count as unavailable. An item in Trash does not, since
    // it can be restored, and neither does a 410.
    EXPECT_TRUE(APIError::http(404).isUnavailable());
    EXPECT_TRUE(APIError::restoreConflict("x").isUnavailable());
    EXPECT_FALSE(APIError::http(410).isUnavailable());
    EXPECT_FALSE(APIError::itemInTrash("x").isUnavailable());
    // The static form takes any exception. A timeout says nothing about the item, so it must not
    // be read as gone; a wrapped 404 must be.
    EXPECT_FALSE(APIError::isUnavailable(std::make_exception_ptr(TransportError(TransportError::Code::timedOut))));
    EXPECT_TRUE(APIError::isUnavailable(std::make_exception_ptr(APIError::http(404))));
}

TEST(APIErrorTest, EveryCaseHasItsText)
{
    // A missing message and an empty one differ: http(500) alone produces the status sentence,
    // while an explicitly empty text stays empty.
    const std::vector<std::pair<APIError, QString>> cases = {
        {APIError::http(500), "Request failed (500)."},
        {APIError::http(500, QString("")), ""},
        {APIError::http(403, QString("Nope.")), "Nope."},
        {APIError::cap(CapError{402, "storage_full", {}, {}, {}, {}, {}}), "Your storage is full."},
        {APIError::usageLimited(UsageRefusal{"Pool used.", {}}), "Pool used."},
        {APIError::revisionConflict(RevisionConflict{"c", "m", 1}), "This changed on another device. Your version was saved as a separate note."},
        {APIError::rateLimited(30), "Too many requests. Try again later."},
        {APIError::itemInTrash("In trash."), "In trash."},
        {APIError::restoreConflict("Conflict."), "Conflict."},
        {APIError::verificationRequiredForAI("Verify."), "Verify."},
        {APIError::minutesExhausted(MinutesRefusal{"No minutes.", {}, {}, {}}), "No minutes."},
        {APIError::unauthorized(), "Your session has expired. Sign in again."},
        {APIError::invalidCredentials(), "Email or password is incorrect."},
        {APIError::accountRemovedRecoveryPending(), QString::fromUtf8("Your account has been removed. We\u2019re still confirming its recovery record. You don\u2019t need to delete it again.")},
        {APIError::recoveryScopeChanged(), "This folder changed. Review its contents and confirm deletion again."},
        {APIError::badURL(), "Bad request URL."},
    };
    for (const auto &[error, text] : cases) {
        EXPECT_EQ(error.userText(), text);
        // what() carries the same text in UTF-8, so code that only knows std::exception still
        // reports it, curly apostrophes included.
        EXPECT_EQ(QString::fromUtf8(error.what()), text);
    }
    EXPECT_EQ(APIError::http(409).httpStatus(), 409);
    // Kinds with a meaning of their own have no status here, even if they came from one, so
    // callers have to look at the kind.
    EXPECT_EQ(APIError::unauthorized().httpStatus(), std::nullopt);
}

TEST_F(APIClientTest, SessionCookieMatchingFollowsDomainRules)
{
    EXPECT_FALSE(client->hasSessionCookie());
    // The expiry lies a day ahead, so a cookie can only be missing because of its domain and not
    // because it ran out.
    auto cookie = [](const QByteArray &name, const QString &domain) {
        QNetworkCookie c(name, "v");
        c.setDomain(domain);
        c.setPath("/");
        c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        return c;
    };
    bundle.replaceForTesting({{BundleInfo::kBaseURL, "https://api.svc.test"}});
    // This domain begins with the API host's name but ends in another one. Matching has to run
    // from the right, label by label, so it does not belong to the host.
    jar.insertCookie(cookie("unrelated", "api.svc.test.evil.example"));
    jar.insertCookie(cookie("other", ".example.org"));
    EXPECT_FALSE(client->hasSessionCookie()) << "a domain that merely contains the host never counts";
    jar.insertCookie(cookie("session", ".svc.test"));
    EXPECT_TRUE(client->hasSessionCookie()) << "a parent-domain session cookie is found";
    // Clearing has to remove both forms, the cookie of the parent domain and the one set for this
    // host alone.
    jar.insertCookie(cookie("hostonly", "api.svc.test"));
    client->clearSessionCookies();
    EXPECT_FALSE(client->hasSessionCookie());
    // The cookies of other domains must survive the clearing, so each is looked up through a host
    // that it matches.
    EXPECT_EQ(jar.cookiesForHost("api.svc.test.evil.example").size(), 1);
    EXPECT_EQ(jar.cookiesForHost("www.example.org").size(), 1);
}

TEST(CookieJarTest, PersistsToAnOwnerOnlyFileAndSkipsExpiredOrDamagedLines)
{
    const QString path = test::testHome() + "/jar-persist";
    {
        // The jar lives in an inner block, so it is gone before the file is inspected, damaged and
        // loaded by a second jar.
        CookieJar jar(path);
        // It has no expiry date and would normally end with the process. The reload below expects
        // it all the same, so a sign-in lasts across restarts.
        QNetworkCookie session("quillary_session", "s3cr3t");
        session.setDomain("127.0.0.1");
        session.setPath("/");
        jar.insertCookie(session);
        QNetworkCookie persistent("pref", "1");
        persistent.setDomain(".svc.test");
        persistent.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(3));
        jar.insertCookie(persistent);
        EXPECT_TRUE(jar.lastSaveSucceeded());
    }
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                             | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Appended behind the valid lines: one line that is no cookie, one of control characters
        // and one well-formed cookie that has expired. None may disturb the loading of the rest.
        f.write("garbage line without equals\n\x01\x02\n");
        f.write("old=1; expires=Thu, 01-Jan-2015 00:00:00 GMT; domain=.svc.test; path=/\n");
    }
    CookieJar reloaded(path);
    EXPECT_EQ(reloaded.cookiesForHost("127.0.0.1").size(), 1);
    // The expired line names the same domain, so a count of one shows that it was dropped and the
    // valid cookie kept.
    EXPECT_EQ(reloaded.cookiesForHost("www.svc.test").size(), 1);
}

TEST(CookieJarTest, AFailedWriteIsReportedAndKeepsTheCookiesInMemory)
{
    // A file where the jar's folder should be: the jar cannot be written.
    const QString inTheWay = test::testHome() + "/jar-folder-is-a-file";
    {
        // An empty file is enough. It closes at the end of the block, and the jar's path then
        // leads through a file where a folder is needed, which fails on any system.
        QFile file(inTheWay);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    CookieJar jar(inTheWay + "/jar");
    QNetworkCookie c("a", "b");
    c.setDomain("h.test");
    jar.insertCookie(c);
    EXPECT_FALSE(jar.lastSaveSucceeded());
    // The failed save costs only persistence; the running session goes on with the cookie it was
    // given.
    EXPECT_EQ(jar.cookiesForHost("h.test").size(), 1);
}

TEST_F(APIClientTest, SignInAndPasswordResetRequests)
{
    // The marker "wrong" in the body selects the refusal. Successful answers carry text that is
    // not JSON, so both calls must succeed on the status alone.
    manager.setHandler([](const FakeRequest &req) {
        if (req.url.path() == "/api/auth/signin" && req.body.contains("wrong")) {
            return FakeResponse::json(401, R"({"error":"invalid_credentials"})");
        }
        return FakeResponse::json(200, "not json at all");
    });
    runTask(client->signIn(" Me@Example.com", "pa ss"));
    // Copied rather than referenced, because later requests are added to the same list.
    const FakeRequest signin = manager.requests().last();
    EXPECT_EQ(signin.method, "POST");
    // Sign-in sends what was typed, with the leading blank and the capitals. The reset request
    // further down trims the address and puts it in lower case.
    EXPECT_EQ(QJsonDocument::fromJson(signin.body).object(),
              (QJsonObject{{"email", " Me@Example.com"}, {"password", "pa ss"}}));
    // With the attribute unset, Qt handles cookies by itself, so the session cookie of the answer
    // can reach the jar.
    EXPECT_FALSE(signin.request.attribute(QNetworkRequest::CookieLoadControlAttribute).isValid());

    try {
        runTask(client->signIn("me@example.com", "wrong"));
        ADD_FAILURE() << "expected invalidCredentials";
    } catch (const APIError &e) {
        EXPECT_EQ(e.kind(), APIError::Kind::invalidCredentials);
        EXPECT_EQ(e.userText(), "Email or password is incorrect.");
    }
    // The refused sign-in was a 401, yet it must not be announced as an expired session.
    EXPECT_EQ(count(Notifications::kSessionExpired), 0);

    runTask(client->requestPasswordReset("  Me@Example.COM\n"));
    const FakeRequest reset = manager.requests().last();
    EXPECT_EQ(reset.url.path(), "/api/auth/forgot-password");
    EXPECT_EQ(QJsonDocument::fromJson(reset.body).object(),
              (QJsonObject{{"email", "me@example.com"},
                           {"redirect_to", "http://localhost:8080/auth/callback?next=/reset-password"}}));
    // The reset request neither sends nor stores cookies.
    EXPECT_EQ(reset.request.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt(), QNetworkRequest::Manual);
    EXPECT_EQ(reset.request.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt(), QNetworkRequest::Manual);
}
