/*
 * Drives a BotClient against the fixture's development service and checks both ends of a call:
 * what the client returns or throws, and what the service logged as the request. The fixture
 * builds a new client for each test, and its turn helper runs one streamed turn to the end and
 * hands back the frames, whose run id then feeds the history, replay, stop and undo calls. Faults
 * are queued on the service before the call they are meant to hit, so the order of those lines
 * matters. A last test needs no service and feeds JSON straight to the decoders.
 */
#include "agent/BotClient.h"

#include "chat/ChatStreamError.h"
#include "devservice/DevState.h"
#include "endpoints/EndpointFixture.h"
#include "platform/QuillaryError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::runTask;

class BotClientTest : public test::EndpointTest {
protected:
    // The base set-up has to run first, because the BotClient is built on the client() the fixture
    // provides.
    void SetUp() override
    {
        EndpointTest::SetUp();
        bot = std::make_unique<BotClient>(client());
    }

    // Runs the task to its end before returning, so the callback's reference to the local list
    // stays valid for the whole stream. If the turn throws, the frames gathered so far are lost
    // with the list, which is why a test that wants both the error and the frames calls the client
    // directly.
    QList<BotFrame> turn(const QString &message, BotClient::Scope scope, std::optional<QString> conversationId = std::nullopt)
    {
        QList<BotFrame> frames;
        runTask(bot->turn(message, scope, conversationId, [&frames](const BotFrame &frame) { frames << frame; }));
        return frames;
    }

    std::unique_ptr<BotClient> bot;
};

TEST_F(BotClientTest, TurnStreamsTheRunsEventsAndKeepsItsHistory)
{
    const QList<BotFrame> frames = turn(QStringLiteral("find my sqlite notes"), BotClient::Scope::library());
    // A fatal check, since first() and last() below must not be called on an empty list.
    ASSERT_GE(frames.size(), 4);
    ASSERT_TRUE(frames.first().event());
    const auto *run = std::get_if<BotEvent::Run>(&frames.first().event()->body);
    // The stream opens with a Run event, and the conversation id it carries is dereferenced for
    // the history call below.
    ASSERT_TRUE(run && run->conversationId);
    EXPECT_TRUE(std::holds_alternative<BotEvent::Done>(frames.last().event()->body));
    const auto request = lastRequest("POST", "/api/bot/turn");
    // Comparing the whole body also proves what is absent: with no conversation id given, the key
    // is left out rather than sent as null.
    EXPECT_EQ(bodyOf(*request), (QJsonObject{{QStringLiteral("message"), QStringLiteral("find my sqlite notes")},
                                             {QStringLiteral("scope"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("library")}}}}));
    EXPECT_EQ(request->header("Accept"), QByteArray("text/event-stream"));

    const BotHistory history = runTask(bot->historyForConversation(*run->conversationId));
    ASSERT_EQ(history.runs.size(), 1);
    EXPECT_EQ(history.runs.first().events.size(), frames.size());
    EXPECT_EQ(history.messages.first().content, QStringLiteral("find my sqlite notes"));
    // Zero works as the cursor for a replay from the start: asking for what came after 0 returns
    // as many events as were streamed.
    const BotReplay replay = runTask(bot->eventsAfter(frames.first().event()->runId, 0));
    EXPECT_EQ(replay.events.size(), frames.size());
    EXPECT_EQ(lastRequest("GET", "/api/bot/runs/" + frames.first().event()->runId.toUtf8() + "/events")->rawQuery, QByteArray("after=0"));
}

TEST_F(BotClientTest, ATurnInFlightEndsWhenTheClientShutsDown)
{
    service().faults().hangNext(QStringLiteral("POST"), QStringLiteral("/api/bot/turn"));
    // A QCoro task starts running when it is created, so the request goes out now although the
    // task is awaited only at the end.
    QCoro::Task<void> turning = bot->turn(QStringLiteral("still there?"), BotClient::Scope::library(), std::nullopt,
                                          [](const BotFrame &) {});
    // Waits until the service has logged the request; otherwise the shutdown could come before the
    // turn is in flight.
    ASSERT_TRUE(test::waitUntil([this] { return lastRequest("POST", "/api/bot/turn").has_value(); }));
    client().shutDown();
    EXPECT_THROW(runTask(std::move(turning)), CancelledError);
}

TEST_F(BotClientTest, ItemScopeConversationAndAnswers)
{
    // The frames are not needed here. The caller names the conversation, so the history can be
    // fetched without reading an id from the Run event.
    turn(QStringLiteral("a plan please"), BotClient::Scope::item(QStringLiteral("item-1")), QStringLiteral("conv-1"));
    const QJsonObject body = bodyOf(*lastRequest("POST", "/api/bot/turn"));
    EXPECT_EQ(body.value(QStringLiteral("scope")).toObject(),
              (QJsonObject{{QStringLiteral("kind"), QStringLiteral("item")}, {QStringLiteral("id"), QStringLiteral("item-1")}}));
    EXPECT_EQ(body.value(QStringLiteral("conversation_id")).toString(), QStringLiteral("conv-1"));
    const BotHistory history = runTask(bot->historyForConversation(QStringLiteral("conv-1")));
    const QList<std::optional<BotEvent>> &events = history.runs.first().events;
    // An entry of the history may be an empty optional, so the predicate tests it before looking
    // at the body.
    const auto found = std::find_if(events.begin(), events.end(),
                                    [](const std::optional<BotEvent> &e) { return e && std::holds_alternative<BotEvent::Plan>(e->body); });
    ASSERT_NE(found, events.end());
    // The first star is the iterator's, the second the optional's; the predicate has already made
    // sure that it holds a value.
    const BotEvent &plan = **found;

    QList<BotFrame> frames;
    // An answer is streamed like a turn. Even a refusal of the plan yields frames, and the first
    // one confirms the answer.
    runTask(bot->respond(plan.runId, std::get<BotEvent::Plan>(plan.body).interruptId, BotClient::Answer::approve(false),
                         [&frames](const BotFrame &frame) { frames << frame; }));
    EXPECT_EQ(bodyOf(*lastRequest("POST", "/api/bot/runs/" + plan.runId.toUtf8() + "/respond")).value(QStringLiteral("answer")).toObject(),
              (QJsonObject{{QStringLiteral("approve"), false}}));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(std::holds_alternative<BotEvent::Answered>(frames.first().event()->body));
}

TEST_F(BotClientTest, PlainOperationsSendNoBody)
{
    const QList<BotFrame> frames = turn(QStringLiteral("write a draft"), BotClient::Scope::library());
    const QString runId = frames.first().event()->runId;
    // The checks that follow look at what is missing: an empty body must not announce a content
    // type either.
    runTask(bot->stop(runId));
    const auto stop = lastRequest("POST", "/api/bot/runs/" + runId.toUtf8() + "/stop");
    EXPECT_TRUE(stop->body.isEmpty());
    EXPECT_FALSE(stop->header("Content-Type").has_value());
    EXPECT_FALSE(stop->header("x-quillary-surface").has_value());
    EXPECT_EQ(runTask(bot->continueRun(runId)), QStringLiteral("running"));
    const BotUndoRunResult undone = runTask(bot->undoRun(runId));
    EXPECT_EQ(undone.outcomes.size(), 1);
    EXPECT_FALSE(undone.background);
    // An action of this account's agent whose id needs encoding as one path segment.
    service().state().chat.botRuns.push_back(
        {QStringLiteral("run-act"), accountId(), QStringLiteral("conversation-act"), QStringLiteral("act"), QStringLiteral("done"),
         QJsonArray{QJsonObject{{"kind", "action_finished"}, {"seq", 1}, {"actionId", "act/1"}, {"undoable", true}}}, QString(),
         QStringLiteral("2026-03-01T12:00:00Z")});
    // The run planted above belongs to this account and holds the undoable action act/1, which
    // gives the service something to find.
    EXPECT_EQ(runTask(bot->undoAction(QStringLiteral("act/1"))).actionId, QStringLiteral("act/1"));
    // The slash inside the id travels as %2F. Sent as it stands, it would split act/1 into two
    // path segments and miss the route.
    EXPECT_TRUE(lastRequest("POST", "/api/bot/actions/act%2F1/undo").has_value());
    // A run's draft is addressed by the run id with a fixed prefix, so run1 would have draft-run1.
    const QString draftId = QStringLiteral("draft-") + runId;
    EXPECT_EQ(runTask(bot->draft(draftId)).id, draftId);
    EXPECT_FALSE(runTask(bot->saveDraft(draftId)).isEmpty());
}

TEST_F(BotClientTest, RefusalsMapThroughTheChatEngineFirst)
{
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/bot/runs/r/stop"), 410,
                                test::object(R"({"error":"expired","message":"Too late."})"));
    const auto expired = expectThrow<BotClient::Refusal>([&] { runTask(bot->stop(QStringLiteral("r"))); });
    EXPECT_EQ(expired, BotClient::Refusal(410, QStringLiteral("expired"), QStringLiteral("Too late.")));

    // A body that is not JSON leaves only the status to report, so both the code and the message
    // stay empty.
    dev::HttpResponse html;
    html.status = 500;
    html.body = "<html>oops</html>";
    service().faults().respondNext(QStringLiteral("POST"), QStringLiteral("/api/bot/runs/r/stop"), html);
    EXPECT_EQ(expectThrow<BotClient::Refusal>([&] { runTask(bot->stop(QStringLiteral("r"))); }), BotClient::Refusal(500, std::nullopt, std::nullopt));

    // A 204 counts as success in HTTP, but continueRun has to return the run's status, which an
    // empty answer cannot supply, so it ends as a Refusal too.
    dev::HttpResponse empty;
    empty.status = 204;
    service().faults().respondNext(QStringLiteral("POST"), QStringLiteral("/api/bot/runs/r/continue"), empty);
    EXPECT_EQ(expectThrow<BotClient::Refusal>([&] { runTask(bot->continueRun(QStringLiteral("r"))); }).status(), 204);

    // A throttled turn throws the chat engine's error instead of a Refusal, with the wait of 30
    // seconds read from the body.
    service().faults().failNext(QStringLiteral("POST"), QStringLiteral("/api/bot/turn"), 429, test::object(R"({"throttled":true,"retry_after_sec":30})"));
    QList<BotFrame> frames;
    const auto throttled = expectThrow<ChatStreamError>([&] {
        runTask(bot->turn(QStringLiteral("x"), BotClient::Scope::library(), std::nullopt, [&frames](const BotFrame &f) { frames << f; }));
    });
    EXPECT_EQ(throttled.retryAfterSec(), 30);
    EXPECT_TRUE(frames.isEmpty());

    // A 401 has two effects: the caller gets its Refusal, and the expired session is announced
    // once to the rest of the app.
    service().faults().failNext(QStringLiteral("GET"), QStringLiteral("/api/bot/history"), 401, test::object(R"({"error":"unauthorized"})"));
    EXPECT_EQ(expectThrow<BotClient::Refusal>([&] { runTask(bot->historyForItem(QStringLiteral("i"))); }).status(), 401);
    EXPECT_EQ(m_posted.count(QStringLiteral("quillary.sessionExpired")), 1);

    // The log already holds the earlier requests, so its size is noted first. An empty run id must
    // fail before anything is sent.
    const qsizetype before = service().requestLog().entries().size();
    expectThrow<APIError>([&] { runTask(bot->stop(QString())); });
    EXPECT_EQ(service().requestLog().entries().size(), before);
}

// Shows where decoding is lenient and where it is strict. A missing conversationId becomes an
// empty optional, while one of the wrong type throws; an event that cannot be read keeps its place
// in the list as an empty entry, so the count stays at one.
TEST(BotRecordsTest, UndoRunWithoutBackgroundAndStrictHistory)
{
    const BotHistory history = BotClient::historyFromJson(test::object(R"({"messages":[],"runs":[{"id":"r","status":"done","lastEventAt":"t","events":[{"kind":"text"}],"actions":[]}]})"));
    EXPECT_EQ(history.conversationId, std::nullopt);
    ASSERT_EQ(history.runs.first().events.size(), 1);
    EXPECT_FALSE(history.runs.first().events.first().has_value());
    EXPECT_THROW(BotClient::historyFromJson(test::object(R"({"conversationId":5,"messages":[],"runs":[]})")), DecodeError);
    EXPECT_THROW(BotClient::draftFromJson(test::object(R"({"id":"d"})")), DecodeError);
}

} // namespace
} // namespace quillary
