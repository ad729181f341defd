/*
 * Checks the client's two streaming calls, createDocStream and followTransformStream, against a
 * local dev service, along with the splitter that cuts bytes into lines and the dev service's
 * stream state. A typical stream test first puts a script or a fault into the service, then runs a
 * collector coroutine that gathers the events, the end and any exception into a shared Outcome.
 * Scripts play chosen chunks with a chosen ending, while faults replace, drop or hang the answer,
 * so both have to be in place before the call starts. Events are then compared as readable text.
 * The timeout test moves the client's clock by hand while the service keeps real time.
 */
#include "EndpointFixture.h"

#include "api/TransportError.h"
#include "devservice/DevStreamState.h"
#include "endpoints/CreateDocEvent.h"
#include "endpoints/StreamLineSplitter.h"
#include "endpoints/TransformEvent.h"
#include "platform/QuillaryError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace quillary;
using quillary::test::runTask;
using quillary::test::waitUntil;


namespace {

using End = dev::DevStreamScript::End;

// Gives one event as its kind, a colon and its text, so a delta of "a" reads "delta:a". A cap adds
// only its status and error, and a usage refusal only its message, so two events with equal
// descriptions can still differ in their other fields.
QString describe(const CreateDocEvent &event)
{
    // Indexed by the integer value of the kind, so the names must stand in the order of the
    // enumerators, and a new kind needs its name at the same position.
    static const char *names[] = {"delta", "refused", "done", "errorMessage", "cap", "usageLimited"};
    QString text = QString::fromLatin1(names[static_cast<int>(event.kind)]) + QLatin1Char(':') + event.text;
    if (event.capError) {
        text += QStringLiteral("cap %1 %2").arg(event.capError->status).arg(event.capError->error);
    }
    if (event.usageRefusal) {
        text += QStringLiteral("usage ") + event.usageRefusal->message;
    }
    return text;
}

// The same form for the events of the follow stream, with its own table of names that is again
// tied to the order of the kinds.
QString describe(const TransformEvent &event)
{
    static const char *names[] = {"delta", "started", "done", "exists", "notStarted"};
    return QString::fromLatin1(names[static_cast<int>(event.kind)]) + QLatin1Char(':') + event.text;
}

// Events as readable texts, so a failure shows what arrived.
template <typename Event>
QStringList describe(const QList<Event> &events)
{
    // The inner call resolves to one of the two overloads above, by event type, so a further event
    // type needs its own describe before it can be listed here.
    QStringList texts;
    for (const Event &event : events) {
        texts.append(describe(event));
    }
    return texts;
}

using Chunks = std::vector<QByteArray>;

// Builds one data line ended by a single line feed, without the blank line that usually closes a
// server-sent event. A test that wants a blank line adds "\n" as a chunk of its own.
QByteArray line(const char *json)
{
    return QByteArray("data: ") + json + "\n";
}

// What one stream delivered: its events in order and how it ended.
template <typename Event>
struct Outcome {
    // Shared between the test and the coroutine, so a test can look at it while the stream is
    // still running. An empty error together with finished means a normal end; the events stay
    // readable even when an error is set.
    QList<Event> events;
    bool finished = false;
    std::exception_ptr error;
};

// Runs one create stream to its end and never lets its failure out. The strings, the token and the
// shared Outcome are taken by value, so the coroutine frame owns them across suspensions; the
// client is a bare pointer and has to outlive the task.
QCoro::Task<void> collectCreate(APIClient *client, QString itemId, QString prompt,
                                std::shared_ptr<Outcome<CreateDocEvent>> out, CancelToken cancel)
{
    try {
        // Handler and task are named locals: GCC 12 mishandles temporaries in a co_await expression.
        const APIClient::CreateDocHandler handler = [out](const CreateDocEvent &event) { out->events.append(event); };
        QCoro::Task<void> streaming = client->createDocStream(itemId, prompt, handler, cancel);
        co_await std::move(streaming);
    } catch (...) {
        // Kept instead of rethrown, so running the task returns normally and the test can check
        // both the failure and the events that came before it.
        out->error = std::current_exception();
    }
    out->finished = true;
}

// Counterpart of collectCreate for the follow stream, with the same rules on lifetime and errors.
QCoro::Task<void> collectFollow(APIClient *client, QString itemId, std::shared_ptr<Outcome<TransformEvent>> out,
                                CancelToken cancel)
{
    try {
        const APIClient::TransformHandler handler = [out](const TransformEvent &event) { out->events.append(event); };
        QCoro::Task<void> streaming = client->followTransformStream(itemId, handler, cancel);
        co_await std::move(streaming);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}

// The consumer stops after the first event it sees.
QCoro::Task<void> collectCancelling(APIClient *client, std::shared_ptr<Outcome<CreateDocEvent>> out, CancelSource *source)
{
    try {
        // The source is captured as a bare pointer, so it has to live until the task has ended.
        const APIClient::CreateDocHandler handler = [out, source](const CreateDocEvent &event) {
            out->events.append(event);
            // Cancels from inside the delivery of an event, while further lines of the same read
            // may still be waiting to be handed over.
            source->cancel();
        };
        QCoro::Task<void> streaming = client->createDocStream(QStringLiteral("item 1"), QStringLiteral("p"), handler, source->token());
        co_await std::move(streaming);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}

// Fixture with one item, "item 1", that the create and follow helpers address. Tests that need
// another item call the collectors directly.
class StreamEndpoints : public test::EndpointTest {
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        dev::DevItem &item = addItem(QStringLiteral("item 1"), QStringLiteral("Deep sea"));
        // The snippet gives the dev service's writer something to ground a document on. An item
        // without one, like "bare" further down, gets a refusal inside the stream instead.
        item.sourceSnippet = QStringLiteral("Whales sing in long low calls.");
    }

    // Sets what the service plays for "item 1" on the given route. The key is the unescaped item
    // id, a space and the route, such as "item 1 create-doc", with no account id in it. A second
    // call for the same route replaces the first script.
    void script(const QString &route, Chunks chunks, End end = End::finish, QByteArray contentType = "text/event-stream")
    {
        dev::DevStreamScript s;
        s.chunks = std::move(chunks);
        s.chunkDelayMs = 2;
        s.end = end;
        s.contentType = std::move(contentType);
        service().state().endpoints.streams.scripts[QStringLiteral("item 1 ") + route] = s;
    }

    // Runs a whole create call and returns a fresh Outcome each time, so events of an earlier call
    // can't mix with the new ones.
    std::shared_ptr<Outcome<CreateDocEvent>> create(const QString &prompt = QStringLiteral("Write a brief"), CancelToken cancel = {})
    {
        auto out = std::make_shared<Outcome<CreateDocEvent>>();
        runTask(collectCreate(&client(), QStringLiteral("item 1"), prompt, out, cancel));
        return out;
    }

    std::shared_ptr<Outcome<TransformEvent>> follow(CancelToken cancel = {})
    {
        auto out = std::make_shared<Outcome<TransformEvent>>();
        runTask(collectFollow(&client(), QStringLiteral("item 1"), out, cancel));
        return out;
    }

    // The escaped form of the path, with the space of "item 1" as %20, as the request log and the
    // faults match it; the script keys use the raw id instead.
    static const char *createPath() { return "/api/items/item%201/create-doc"; }
    static const char *followPath() { return "/api/items/item%201/follow-transform"; }
};

// Finds out whether the stored exception is an E by throwing it again, and returns a copy. No
// error and an error of another type both give nullopt, so a test for a normal end has to look at
// the exception pointer itself.
template <typename E>
std::optional<E> errorOf(const std::exception_ptr &error)
{
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

TEST(StreamLineSplitter, BreaksAndReadsCutAnywhere)
{
    // UTF-8 forms of U+0085, U+2028 and U+2029, the separators that take two or three bytes and
    // can therefore be torn apart by a read.
    const QByteArray nel("\xC2\x85");
    const QByteArray ls("\xE2\x80\xA8");
    const QByteArray ps("\xE2\x80\xA9");
    // The literals are broken after \x0B and \x0C because e and f are hex digits and would be
    // taken into the escape. The run of breaks after "i" must give no empty lines, and the two
    // bytes of the accented letter must stay inside their line.
    const QByteArray body = "a\nb\r\nc\rd\x0B" "e\x0C" "f" + nel + "g" + ls + "h" + ps + "i\n\n\r\n\xC3\xA9" + "j";
    const QList<QByteArray> expected{"a", "b", "c", "d", "e", "f", "g", "h", "i", "\xC3\xA9j"};
    // Every way of cutting the body in two, so each break (and each multi-byte separator) is
    // split across reads once.
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        // A new splitter for each cut, since it carries unfinished bytes from one feed to the
        // next. The cuts at 0 and at the full size make one of the two reads empty, which must
        // change nothing.
        StreamLineSplitter splitter;
        QList<QByteArray> lines;
        const auto collect = [&lines](QByteArrayView line) {
            lines.append(line.toByteArray());
            return true;
        };
        splitter.feed(QByteArrayView(body).first(cut), collect);
        splitter.feed(QByteArrayView(body).sliced(cut), collect);
        // The body ends without a break, so its last line has not been ended by any separator;
        // finish has to hand it over.
        splitter.finish(collect);
        EXPECT_EQ(lines, expected) << "cut at " << cut;
    }
}

// Every separator kind between two lines, at the end of the stream, and cut short at the end
// (alone or followed by a one-byte break), fed in two reads cut at every position.
TEST(StreamLineSplitter, SeparatorsCutAnywhereAndEndingMidSeparator)
{
    // These eight separators give 61 streams: two each for the whole separator, and nine for each
    // of the five cut-off beginnings (one of U+0085, two each of U+2028 and U+2029).
    const QList<QByteArray> separators{"\n", "\r", "\r\n", "\x0B", "\x0C", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    const QList<QByteArray> oneByteBreaks{"\n", "\r", "\x0B", "\x0C"};
    struct Case {
        QByteArray stream;
        QList<QByteArray> lines;
    };
    QList<Case> cases;
    for (const QByteArray &separator : separators) {
        cases.append({"a" + separator + "b", {"a", "b"}});
        cases.append({"a" + separator, {"a"}});
        // Takes each true beginning of the separator. One-byte separators have none and skip the
        // loop, while "\xE2\x80\xA8" gives "\xE2" and "\xE2\x80".
        for (qsizetype k = 1; k < separator.size(); ++k) {
            const QByteArray cutShort = separator.left(k);
            if (cutShort == "\r") {
                continue; // CR alone is a separator of its own
            }
            // A separator that never completes is ordinary text, so its bytes stay at the end of
            // the line.
            cases.append({"a" + cutShort, {"a" + cutShort}});
            for (const QByteArray &lineBreak : oneByteBreaks) {
                // The byte after an unfinished separator may itself be a break. The held-back
                // bytes must then go to the line before it, and the break must still count.
                cases.append({"a" + cutShort + lineBreak, {"a" + cutShort}});
                cases.append({"a" + cutShort + lineBreak + "b", {"a" + cutShort, "b"}});
            }
        }
    }
    for (const Case &c : cases) {
        for (qsizetype cut = 0; cut <= c.stream.size(); ++cut) {
            StreamLineSplitter splitter;
            QList<QByteArray> lines;
            const auto collect = [&lines](QByteArrayView line) {
                lines.append(line.toByteArray());
                return true;
            };
            splitter.feed(QByteArrayView(c.stream).first(cut), collect);
            splitter.feed(QByteArrayView(c.stream).sliced(cut), collect);
            splitter.finish(collect);
            // Shown as hex, because the separators and the half sequences would not be readable in
            // a failure message.
            EXPECT_EQ(lines, c.lines) << c.stream.toHex(' ').constData() << " cut at " << cut;
        }
    }
}

TEST_F(StreamEndpoints, CreateRequestShapeAndWrittenDocument)
{
    // No script is set, so the service writes the document itself. The quotes in the prompt check
    // that it is escaped on its way into the JSON body.
    const auto out = create(QStringLiteral("Key \"points\""));
    ASSERT_FALSE(out->error);
    const auto request = lastRequest("POST", createPath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request->header("Origin"), client().apiOrigin().toUtf8());
    EXPECT_EQ(request->header("x-quillary-client"), QByteArray("mac/1.2.3 (45)"));
    EXPECT_FALSE(request->header("Accept").has_value());
    EXPECT_FALSE(request->header("x-quillary-surface").has_value());
    EXPECT_TRUE(request->rawQuery.isEmpty());
    EXPECT_EQ(bodyOf(*request), (QJsonObject{{"prompt", "Key \"points\""}}));

    // The pieces add up to the stored document, whose id the last event names.
    ASSERT_GE(out->events.size(), 2);
    QString text;
    // Stops one short of the end, because the last event must be done, which carries the document
    // id in its text rather than a piece of the document.
    for (qsizetype i = 0; i + 1 < out->events.size(); ++i) {
        ASSERT_EQ(out->events[i].kind, CreateDocEvent::Kind::delta);
        text += out->events[i].text;
    }
    ASSERT_EQ(out->events.last().kind, CreateDocEvent::Kind::done);
    const dev::DevDocument *document = service().state().endpoints.findDocument(accountId(), out->events.last().text);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->markdown, text);
    EXPECT_FALSE(client().isOffline());
}

// A frame counts only if its line starts with "data: ", space included, and holds an object with a
// known kind as a string. A delta also needs a string as its text, and anything else is skipped
// without an error. Refusals and errors without a message get a default text. The case of cut
// lines splits a CR LF and the three bytes of U+2028 between chunks, and still expects just x, y
// and z.
TEST_F(StreamEndpoints, CreateFrames)
{
    using E = CreateDocEvent;
    struct Case {
        const char *name;
        Chunks chunks;
        QList<E> expected;
    };
    const std::vector<Case> cases = {
        {"pieces, a blank line and done",
         {line(R"({"kind":"delta","text":"Hel"})"), "\n", line(R"({"kind":"delta","text":"lo"})"), line(R"({"kind":"done","outputId":"o1"})")},
         {E::delta("Hel"), E::delta("lo"), E::done("o1")}},
        {"lines that carry no frame are skipped",
         {"data:{\"kind\":\"delta\",\"text\":\"nospace\"}\n", "event: delta\n", "id: 4\n", line(R"({"kind":"delta"})"),
          line(R"({"text":"no kind"})"), line(R"({"kind":7,"text":"x"})"), line(R"({"kind":"delta","text":5})"),
          line("not json"), line(R"(["kind","delta"])"), line(R"({"kind":"thinking","text":"x"})"),
          line(R"({"kind":"delta","text":"kept","extra":{"a":1}})")},
         {E::delta("kept")}},
        {"refusals and errors do not end the stream",
         {line(R"({"kind":"refused"})"), line(R"({"kind":"refused","message":"Off topic."})"), line(R"({"kind":"error"})"),
          line(R"({"kind":"delta","text":"after"})")},
         {E::refused("Not enough grounding for that."), E::refused("Off topic."), E::errorMessage("Create failed."), E::delta("after")}},
        {"done without an id ends the stream silently",
         {line(R"({"kind":"delta","text":"a"})"), line(R"({"kind":"done"})"), line(R"({"kind":"delta","text":"late"})")},
         {E::delta("a")}},
        {"nothing after done is read",
         {line(R"({"kind":"done","output_id":"snake"})"), line(R"({"kind":"delta","text":"late"})")},
         {E::done("snake")}},
        {"a body that ends without done, its last line unbroken",
         {line(R"({"kind":"delta","text":"a"})"), R"(data: {"kind":"delta","text":"b"})"},
         {E::delta("a"), E::delta("b")}},
        {"lines cut across reads and other breaks",
         {"da", "ta: {\"kind\":\"del", "ta\",\"text\":\"x\"}\r", "\ndata: {\"kind\":\"delta\",\"text\":\"y\"}\xE2\x80", "\xA8",
          "data: {\"kind\":\"delta\",\"text\":\"z\"}\r\n"},
         {E::delta("x"), E::delta("y"), E::delta("z")}},
        {"bytes that are not UTF-8 are replaced",
         {"data: {\"kind\":\"delta\",\"text\":\"a\xFF" "b\"}\n"},
         {E::delta(QStringLiteral(u"a\uFFFDb"))}},
        {"an answer whose lines are all unreadable", {"hello\n", "data: {\n"}, {}},
    };
    for (const Case &c : cases) {
        // Replaces the script of the previous case, so the order of the cases doesn't matter.
        script("create-doc", c.chunks);
        const auto out = create();
        EXPECT_FALSE(out->error) << c.name;
        EXPECT_EQ(describe(out->events), describe(c.expected)) << c.name;
    }
}

// An answer that is not a stream becomes a single event instead of an exception, and that holds
// for an empty 201 too. The status matters as much as the body: the same pool limit is an error
// message at 503 but a usage refusal at 429, and a 409 asks for transcription even if its body is
// HTML or empty.
TEST_F(StreamEndpoints, CreateRefusedAnswers)
{
    using E = CreateDocEvent;
    // Serves both as the body of the answer and as input of the parser that builds the expected
    // event, so the two can't drift apart.
    const QJsonObject cap{{"error", "quota_exceeded"}, {"resource", "transforms"}, {"tier", "free"}, {"used", 20}, {"cap", 20}};
    const QJsonObject pool{{"error", "ai_pool_limit_reached"}};
    struct Case {
        int status;
        QByteArray body;
        E expected;
    };
    const auto json = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    const std::vector<Case> cases = {
        {201, "", E::errorMessage("Create failed (201).")},
        {409, json({{"error", "transcription_required"}}), E::errorMessage("Item needs to be transcribed first.")},
        {409, "<html>", E::errorMessage("Item needs to be transcribed first.")},
        {409, "", E::errorMessage("Item needs to be transcribed first.")},
        {503, json({{"error", "ai_pool_limit_reached"}, {"message", "The pool is dry."}}), E::errorMessage("The pool is dry.")},
        {503, json(pool), E::errorMessage("Shared AI usage limit reached. Check Settings for reset times.")},
        {500, "Internal error", E::errorMessage("Create failed (500).")},
        {401, json({{"error", "unauthorized"}}), E::errorMessage("Create failed (401).")},
        {403, json({{"error", "verification_required_for_ai"}, {"message", "Verify first."}}), E::errorMessage("Verify first.")},
        {402, json(cap), E::cap(*parseCapError(402, cap))},
        {429, json(pool), E::usageLimited(*parseUsageRefusal(429, pool))},
    };
    for (const Case &c : cases) {
        dev::HttpResponse response{c.status, {}, c.body};
        // Only the JSON bodies are labelled as such; the HTML, plain and empty ones go out without
        // a content type from the test.
        if (c.body.startsWith('{')) {
            response.addHeader("Content-Type", "application/json");
        }
        service().faults().respondNext("POST", createPath(), response);
        const auto out = create();
        EXPECT_FALSE(out->error) << c.status;
        EXPECT_EQ(describe(out->events), describe(QList<E>{c.expected})) << c.status << " " << c.body.toStdString();
        EXPECT_TRUE(out->events == QList<E>{c.expected}) << c.status; // the whole refusal record
    }
    // The pipeline's side effects stay out of this request.
    EXPECT_FALSE(m_posted.contains(QString::fromLatin1(Notifications::kSessionExpired)));

    // The exception among the 409 answers: a changed scope is thrown to the caller and delivers no
    // event, where the other 409 answers above become the transcription hint.
    service().faults().failNext("POST", createPath(), 409, QJsonObject{{"error", "scope_changed"}});
    const auto out = create();
    EXPECT_TRUE(out->events.isEmpty());
    const auto error = errorOf<APIError>(out->error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), APIError::Kind::recoveryScopeChanged);
}

TEST_F(StreamEndpoints, DevServiceRefusesAndDeclines)
{
    // Media not transcribed yet: the service's 409 becomes the transcription hint.
    dev::DevItem &video = addItem(QStringLiteral("video"));
    // addItem returns a reference to the service's own record, so these changes are seen by the
    // request that follows.
    video.mediaKind = QStringLiteral("video");
    video.transcriptionStatus = QStringLiteral("pending");
    auto out = std::make_shared<Outcome<CreateDocEvent>>();
    runTask(collectCreate(&client(), QStringLiteral("video"), QStringLiteral("p"), out, {}));
    EXPECT_EQ(describe(out->events), describe(QList<CreateDocEvent>{CreateDocEvent::errorMessage("Item needs to be transcribed first.")}));
    // Nothing to ground a document on: the writer declines inside the stream.
    addItem(QStringLiteral("bare"));
    // A fresh Outcome, as the old one still holds the transcription hint and would add it to the
    // list compared below.
    out = std::make_shared<Outcome<CreateDocEvent>>();
    runTask(collectCreate(&client(), QStringLiteral("bare"), QStringLiteral("p"), out, {}));
    EXPECT_EQ(describe(out->events), describe(QList<CreateDocEvent>{CreateDocEvent::refused("Not enough grounding for that.")}));
    EXPECT_FALSE(out->error);
}

TEST_F(StreamEndpoints, ConnectionLostKeepsDeliveredEvents)
{
    // The connection breaks after both pieces are sent. The caller must get the two events first
    // and the transport error after them.
    script("create-doc", {line(R"({"kind":"delta","text":"a"})"), line(R"({"kind":"delta","text":"b"})")}, End::drop);
    auto out = create();
    EXPECT_EQ(describe(out->events), describe((QList<CreateDocEvent>{CreateDocEvent::delta("a"), CreateDocEvent::delta("b")})));
    EXPECT_TRUE(errorOf<TransportError>(out->error).has_value());

    script("follow-transform", {line(R"({"kind":"start"})")}, End::drop);
    const auto followed = follow();
    EXPECT_EQ(describe(followed->events), describe(QList<TransformEvent>{TransformEvent::started()}));
    EXPECT_TRUE(errorOf<TransportError>(followed->error).has_value());

    // No answer at all: the transport error ends the stream and the offline flag stays.
    service().faults().dropNext("POST", createPath(), dev::FaultInjector::Always);
    // The fault stays in force for every attempt, so a request sent again by the network stack
    // fails in the same way.
    out = create();
    EXPECT_TRUE(out->events.isEmpty());
    EXPECT_TRUE(errorOf<TransportError>(out->error).has_value());
    EXPECT_FALSE(client().isOffline());
}

TEST_F(StreamEndpoints, CancellingStopsDeliveryAndTheRequest)
{
    Chunks chunks;
    // These pieces follow the first chunk and give the stream plenty left to deliver, so a cancel
    // that only took effect late would show up as extra events.
    for (int i = 0; i < 50; ++i) {
        chunks.push_back(line(R"({"kind":"delta","text":"x"})"));
    }
    // Two lines in one read, so the stop has to hold inside a read as well.
    chunks.insert(chunks.begin(), line(R"({"kind":"delta","text":"1"})") + line(R"({"kind":"delta","text":"2"})"));
    // The script hangs after its last chunk, so the stream would not end by itself and the
    // collector can finish only through the cancel or a failure.
    script("create-doc", chunks, End::hang);
    CancelSource source;
    auto out = std::make_shared<Outcome<CreateDocEvent>>();
    runTask(collectCancelling(&client(), out, &source));
    EXPECT_EQ(describe(out->events), describe(QList<CreateDocEvent>{CreateDocEvent::delta("1")}));
    EXPECT_TRUE(errorOf<CancelledError>(out->error).has_value());

    // A token cancelled before the start sends nothing.
    service().requestLog().clear();
    // Uses the source that the first part already cancelled, so its token is spent before the call
    // begins. The log was emptied just before, which lets the missing request be proved.
    out = create(QStringLiteral("p"), source.token());
    EXPECT_TRUE(errorOf<CancelledError>(out->error).has_value());
    EXPECT_FALSE(lastRequest("POST", createPath()).has_value());
}

TEST_F(StreamEndpoints, StreamsInFlightEndWhenTheClientShutsDown)
{
    service().faults().hangNext(QStringLiteral("POST"), QString::fromLatin1(createPath()));
    service().faults().hangNext(QStringLiteral("GET"), QString::fromLatin1(followPath()));
    // Called without a collector, because the error is expected from the tasks themselves. Both
    // start running here and are kept in variables, so they are in flight together when the client
    // shuts down.
    QCoro::Task<void> creating = client().createDocStream(QStringLiteral("item 1"), QStringLiteral("p"), [](const CreateDocEvent &) {}, {});
    QCoro::Task<void> following = client().followTransformStream(QStringLiteral("item 1"), [](const TransformEvent &) {}, {});
    ASSERT_TRUE(waitUntil([&] { return lastRequest("POST", createPath()) && lastRequest("GET", followPath()); }));
    client().shutDown();
    // A task can only be moved, and running it now yields the error that the shutdown left in it.
    EXPECT_THROW(runTask(std::move(creating)), CancelledError);
    EXPECT_THROW(runTask(std::move(following)), CancelledError);
}

// Unlike the create stream, this one goes on after done: "C" arrives behind it and is still
// delivered. A delta without text and an unknown kind are skipped here too.
TEST_F(StreamEndpoints, FollowAnswers)
{
    using T = TransformEvent;
    script("follow-transform",
           {line(R"({"kind":"start"})"), line(R"({"kind":"delta","text":"A"})"), line(R"({"kind":"delta"})"),
            line(R"({"kind":"delta","text":"B"})"), line(R"({"kind":"done"})"), line(R"({"kind":"delta","text":"C"})"),
            line(R"({"kind":"other"})")});
    auto out = follow();
    EXPECT_FALSE(out->error);
    EXPECT_EQ(describe(out->events), describe((QList<T>{T::started(), T::delta("A"), T::delta("B"), T::done(), T::delta("C")})));
    const auto request = lastRequest("GET", followPath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("Origin"), client().apiOrigin().toUtf8());
    EXPECT_EQ(request->header("x-quillary-client"), QByteArray("mac/1.2.3 (45)"));
    EXPECT_FALSE(request->header("Accept").has_value());
    EXPECT_FALSE(request->header("x-quillary-surface").has_value());
    EXPECT_TRUE(request->body.isEmpty());

    // Covers answers other than the usual stream. A 503 with not_started and a 200 with JSON each
    // become an event, a 200 with plain text is still read as a stream, and a 204 is thrown
    // although it is a success status.
    struct Case {
        int status;
        QByteArray contentType;
        QByteArray body;
        QList<T> events;
        int thrownStatus; // -1: ends normally
    };
    const std::vector<Case> cases = {
        {503, "application/json", R"({"error":"not_started"})", {T::notStarted()}, -1},
        {200, "application/json; charset=utf-8", R"({"exists":true})", {T::exists()}, -1},
        {200, "text/plain", line(R"({"kind":"start"})"), {T::started()}, -1},
        {404, "application/json", R"({"error":"not_found","message":"No such item."})", {}, 404},
        {401, "application/json", R"({"error":"unauthorized"})", {}, 401},
        {204, "", "", {}, 204},
    };
    for (const Case &c : cases) {
        dev::HttpResponse response{c.status, {}, c.body};
        if (!c.contentType.isEmpty()) {
            response.addHeader("Content-Type", c.contentType);
        }
        service().faults().respondNext("GET", followPath(), response);
        out = follow();
        EXPECT_EQ(describe(out->events), describe(c.events)) << c.status;
        const auto error = errorOf<APIError>(out->error);
        // The cases that end normally stop here, since the checks below need an error to look
        // into.
        if (c.thrownStatus < 0) {
            EXPECT_FALSE(out->error) << c.status;
            continue;
        }
        ASSERT_TRUE(error.has_value()) << c.status;
        EXPECT_EQ(error->kind(), APIError::Kind::http);
        EXPECT_EQ(error->status(), c.thrownStatus);
        // The text for the user is built from the status alone, so the 404 gives "Request failed
        // (404)." and not the "No such item." of its body.
        EXPECT_EQ(error->userText(), QStringLiteral("Request failed (%1).").arg(c.thrownStatus));
    }
}

// The steps build on each other and can't be reordered: before adaptItem the service answers that
// nothing has started, the first follow after it sees the whole run, and the next one only learns
// that a result exists.
TEST_F(StreamEndpoints, FollowTheDevServiceSummary)
{
    EXPECT_EQ(describe(follow()->events), describe(QList<TransformEvent>{TransformEvent::notStarted()}));
    EXPECT_FALSE(runTask(client().adaptItem(QStringLiteral("item 1"))));
    const auto out = follow();
    EXPECT_FALSE(out->error);
    // Started and done make two, so at least one more event has to come between them.
    ASSERT_GE(out->events.size(), 3);
    EXPECT_EQ(out->events.first(), TransformEvent::started());
    EXPECT_EQ(out->events.last(), TransformEvent::done());
    EXPECT_EQ(describe(follow()->events), describe(QList<TransformEvent>{TransformEvent::exists()}));
}

namespace {

// The client on virtual time, the service on real time.
class StreamWait : public StreamEndpoints {
protected:
    // The manual clock goes in before the base fixture is set up, so whatever that creates already
    // finds virtual time.
    void SetUp() override
    {
        Clock::setShared(&clock);
        StreamEndpoints::SetUp();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the base is torn down while the manual clock is still in
        // place, and the shared pointer is cleared before the member it points to is destroyed.
        StreamEndpoints::TearDown();
        Clock::setShared(nullptr);
    }
    ManualClock clock;
};

} // namespace

// The limit counts from the latest piece. The first arrives at virtual 0 s and the second at 200
// s, which moves the deadline from 300 s to 500 s. The steps of 100,000 and 199,999 ms lead to
// 499.999 s with the stream still open, and the last millisecond ends it.
TEST_F(StreamWait, WaitsThreeHundredSecondsForEachNextPiece)
{
    dev::DevStreamScript s;
    s.chunks = {line(R"({"kind":"delta","text":"a"})"), line(R"({"kind":"delta","text":"b"})")};
    // Real milliseconds, and far more than the 2 that script() uses. The pause leaves room to move
    // the clock by 200 s after the first piece and before the second one is sent.
    s.chunkDelayMs = 300;
    s.end = End::hang;
    service().state().endpoints.streams.scripts[QStringLiteral("item 1 create-doc")] = s;
    auto out = std::make_shared<Outcome<CreateDocEvent>>();
    auto running = collectCreate(&client(), QStringLiteral("item 1"), QStringLiteral("p"), out, {});
    ASSERT_TRUE(waitUntil([&] { return out->events.size() == 1; }));
    clock.advance(200'000);
    ASSERT_TRUE(waitUntil([&] { return out->events.size() == 2; }));
    // Silent for 300 s since the second piece, not since the start.
    clock.advance(100'000);
    EXPECT_FALSE(out->finished);
    clock.advance(199'999);
    // Lets a timeout that fired too early reach the collector, since without this the check below
    // could pass only because nothing had run yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(out->finished);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return out->finished; }));
    const auto error = errorOf<TransportError>(out->error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), TransportError::Code::timedOut);
    EXPECT_EQ(out->events.size(), 2);

    // The same wait for the head of the follow stream.
    service().faults().hangNext("GET", followPath());
    auto followed = std::make_shared<Outcome<TransformEvent>>();
    auto following = collectFollow(&client(), QStringLiteral("item 1"), followed, {});
    // The request has to be on its way before the clock moves, or the advance might pass before
    // the wait for the answer has begun.
    ASSERT_TRUE(waitUntil([&] { return lastRequest("GET", followPath()).has_value(); }));
    clock.advance(299'999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(followed->finished);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return followed->finished; }));
    EXPECT_EQ(errorOf<TransportError>(followed->error)->code(), TransportError::Code::timedOut);
}

// Takes the state through its JSON form and back, without writing a file.
TEST(DevStreamState, SurvivesTheStateFile)
{
    dev::DevStreamState state;
    state.sources[QStringLiteral("acc item")] = dev::DevSource{QStringLiteral("Text"), 4, QJsonArray{QJsonObject{{"start", 1.5}, {"text", "Text"}}}};
    dev::DevNoteImage image;
    image.accountId = QStringLiteral("acc");
    image.mime = QStringLiteral("image/png");
    image.size = 3;
    image.token = QStringLiteral("abc");
    // The length is given because the first byte is zero and would otherwise end the string at
    // once. Together with 0xFF it shows that arbitrary bytes survive a text format.
    image.bytes = QByteArray("\x00\xFF\x10", 3);
    image.uploaded = true;
    state.noteImages[QStringLiteral("n.png")] = image;
    state.runningTransforms.insert(QStringLiteral("acc item"));
    // Put in only to show that it is gone after the round trip.
    state.scripts[QStringLiteral("item create-doc")] = dev::DevStreamScript{};

    const dev::DevStreamState read = dev::DevStreamState::fromJson(state.toJson());
    ASSERT_EQ(read.sources.size(), 1u);
    const dev::DevSource &source = read.sources.at(QStringLiteral("acc item"));
    EXPECT_EQ(source.transcript, QStringLiteral("Text"));
    EXPECT_EQ(source.revision, 4);
    EXPECT_EQ(source.transcriptBlocks, state.sources.at(QStringLiteral("acc item")).transcriptBlocks);
    const dev::DevNoteImage &readImage = read.noteImages.at(QStringLiteral("n.png"));
    EXPECT_EQ(readImage.bytes, image.bytes);
    EXPECT_EQ(readImage.token, image.token);
    EXPECT_EQ(readImage.accountId, image.accountId);
    EXPECT_TRUE(readImage.uploaded);
    EXPECT_EQ(read.runningTransforms, state.runningTransforms);
    // Scripts belong to the run that set them up.
    EXPECT_TRUE(read.scripts.empty());
}
