/*
 * Steps the thread model through its states against a scripted service and a clock moved by hand,
 * so a test decides when an event, an answer or the end of a sleep arrives. A typical test sends a
 * text, pushes events or a failure into the open stream, ends it and then moves time for the
 * polls. The service's records show what the model asked for, and its turns show what it made of
 * the answers. Pushed events take effect at once, while woken sleeps and cancelled calls need
 * passes of the event loop. The last test covers the desktop notifier alone.
 */
#include "ScriptedBotService.h"

#include "agent/BotThreadModel.h"
#include "api/TransportError.h"
#include "chat/ChatStreamError.h"
#include "platform/NotificationBus.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillary {
namespace {

using test::ScriptedBotService;

// Numbers should rise within a run: polls ask for what follows the last number applied, and an
// event pushed again under its old number changes nothing, as the second doneEvent(4) in the
// notice test shows.
BotEvent bev(qint64 seq, BotEvent::Body body, QString run = QStringLiteral("r1"))
{
    return BotEvent{std::move(run), seq, std::move(body)};
}

BotEvent runEvent(qint64 seq = 1, QString conversation = QStringLiteral("c1"))
{
    return bev(seq, BotEvent::Run{std::move(conversation), QStringLiteral("m1")});
}

BotEvent doneEvent(qint64 seq, const char *outcome = "completed")
{
    return bev(seq, BotEvent::Done{QString::fromUtf8(outcome), std::nullopt, std::nullopt, false});
}

// The call id is made from seq, as "c2" for 2, so each event gets a row of its own. The action id
// and the status decide whether it counts as a change of the library: with no id, an empty id or a
// failed status it does not.
BotEvent finishedEvent(qint64 seq, std::optional<QString> actionId, const char *status = "ok")
{
    return bev(seq, BotEvent::ActionFinished{QStringLiteral("c") + QString::number(seq), QStringLiteral("move_item"), QString::fromUtf8(status),
                                            QStringLiteral("Moved"), std::move(actionId), true});
}

BotEvent askEvent(qint64 seq, const char *id = "i1")
{
    return bev(seq, BotEvent::Ask{QString::fromUtf8(id), QStringLiteral("Which folder?"), {}, QString(), QString()});
}

class BotThreadModelTest : public ::testing::Test {
protected:
    // The clock is declared before the service that is built on it. Tests hold their models in
    // local variables, so these are gone before TearDown and before the members they point to.
    ManualClock clock;
    ScriptedBotService service{clock};
    NotificationBus bus;
    test::RecordingBotNotifier notifier;
    std::vector<QVariantMap> notices;

    void SetUp() override
    {
        QObject::connect(&bus, &NotificationBus::posted, [this](const QString &name, const QVariantMap &info) {
            if (name == QLatin1String(Notifications::kBotChangedLibrary)) {
                notices.push_back(info);
            }
        });
    }

    // A model cancels its requests as it goes; like real ones, the fake service's calls end on
    // a later pass of the event loop, which each test gets before it ends.
    void TearDown() override { settle(); }

    std::unique_ptr<BotThreadModel> makeModel(BotThreadModel::Scope scope = BotThreadModel::Scope::library())
    {
        return std::make_unique<BotThreadModel>(scope, BotThreadDependencies{&service, &clock, &bus, &notifier});
    }

    // Moves virtual time in small steps, letting woken tasks run (and schedule their next
    // sleep) at each step, as they would in the application.
    void advance(qint64 ms)
    {
        // Work that is already queued gets to start its sleep before time moves; otherwise that
        // sleep would count from a later moment.
        settle();
        for (qint64 done = 0; done < ms;) {
            // The last step takes what is left: 399 ms go as 125, 125, 125 and 24. The polling
            // gaps in these tests, 1500, 2250, 3375, 4000 and 30000 ms, are all multiples of 125,
            // so a sleep ends exactly on a step and the recorded times carry no rounding.
            const qint64 step = std::min<qint64>(125, ms - done);
            clock.advance(step);
            done += step;
            settle();
        }
    }

    static void settle()
    {
        // More than one pass, since work finished in one may queue more for the next.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // A sent turn whose stream has named its run.
    std::unique_ptr<BotThreadModel> runningTurn()
    {
        auto model = makeModel();
        model->send(QStringLiteral("tidy my notes"));
        service.lastStream().push(runEvent());
        return model;
    }
};

// --- Sending ---------------------------------------------------------------------------------------

TEST_F(BotThreadModelTest, SendTrimsStartsOneRequestAndIgnoresBlankOrBusyTexts)
{
    auto model = makeModel();
    model->send(QStringLiteral(" \n\t "));
    EXPECT_TRUE(model->turns().isEmpty());
    // Blank text is dropped before anything is made of it: neither a turn nor a request.
    EXPECT_TRUE(service.streams.empty());

    model->send(QStringLiteral("  tidy my notes \n"));
    ASSERT_EQ(model->turns().size(), 1);
    EXPECT_EQ(model->turns()[0].user, QStringLiteral("tidy my notes"));
    // The turn shows this line from the start, before any event has come.
    EXPECT_EQ(model->turns()[0].status, QStringLiteral("Thinking"));
    ASSERT_EQ(service.streams.size(), 1u);
    EXPECT_EQ(service.lastStream().message, QStringLiteral("tidy my notes"));
    EXPECT_EQ(service.lastStream().conversationId, std::nullopt);
    EXPECT_TRUE(model->isRunning());

    // Ignored rather than queued: the text is gone and has to be sent again once the run is over.
    model->send(QStringLiteral("another"));
    EXPECT_EQ(model->turns().size(), 1);
    EXPECT_EQ(service.streams.size(), 1u);

    // The first run event names the conversation; a later one never replaces it.
    service.lastStream().push(runEvent(1, QStringLiteral("c1")));
    service.lastStream().push(runEvent(2, QStringLiteral("c2")));
    EXPECT_EQ(model->conversationId(), QStringLiteral("c1"));
    service.lastStream().push(doneEvent(3));
    service.lastStream().end();
    EXPECT_FALSE(model->isRunning());
    // A finished run costs no poll.
    EXPECT_TRUE(service.polls.empty());

    // The next turn goes out under the name the first run event gave, which is how it joins the
    // same conversation.
    model->send(QStringLiteral("next"));
    EXPECT_EQ(service.lastStream().conversationId, QStringLiteral("c1"));
}

TEST_F(BotThreadModelTest, OfflineSendEndsTheTurnAtOnceWithoutARequest)
{
    auto model = makeModel();
    service.offline = true;
    model->send(QStringLiteral("hello"));
    // The turn is kept, so the user still sees the text that was not sent, with the reason beneath
    // it.
    ASSERT_EQ(model->turns().size(), 1);
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::done);
    EXPECT_EQ(model->turns()[0].error, QStringLiteral("You're offline. Try again."));
    EXPECT_FALSE(model->turns()[0].status);
    EXPECT_TRUE(service.streams.empty());
}

TEST_F(BotThreadModelTest, TextSentWhileACardWaitsAnswersIt)
{
    auto model = runningTurn();
    service.lastStream().push(askEvent(2));
    // This outcome does not finish the turn: it moves to awaitingInput, its card stays open, and
    // the end of the stream starts no catching up.
    service.lastStream().push(bev(3, BotEvent::Done{QStringLiteral("awaiting_input"), {}, {}, false}));
    service.lastStream().end();
    ASSERT_EQ(model->turns()[0].state, BotTurn::State::awaitingInput);
    ASSERT_TRUE(model->pendingCard());

    service.offline = true; // answers go out regardless
    model->send(QStringLiteral(" the archive "));
    ASSERT_EQ(model->turns().size(), 1);
    EXPECT_FALSE(model->turns()[0].cards[0].open);
    EXPECT_EQ(model->turns()[0].cards[0].answer, QStringLiteral("the archive"));
    // The same turn runs again on a second stream, now of the kind "respond", which names the run
    // and the interrupt rather than opening a new run.
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::running);
    ASSERT_EQ(service.streams.size(), 2u);
    EXPECT_EQ(service.lastStream().kind, QStringLiteral("respond"));
    EXPECT_EQ(service.lastStream().runId, QStringLiteral("r1"));
    EXPECT_EQ(service.lastStream().interruptId, QStringLiteral("i1"));
    EXPECT_EQ(service.lastStream().answer, BotClient::Answer::text(QStringLiteral("the archive")));
}

// --- Failures of a stream --------------------------------------------------------------------------

TEST_F(BotThreadModelTest, StreamFailuresBecomeOneLineOrAPoll)
{
    struct Case {
        const char *name;
        bool runKnown;
        std::exception_ptr error;
        std::optional<QString> line;
        bool limited;
        bool polls;
    };
    // What counts is whether the run has a name. Without one there is nothing to poll for, so a
    // lost connection ends the turn with a line; with one the turn stays running and a poll
    // follows. A used-up allowance goes into limit and leaves error empty. The throttled row shows
    // rounding up: 61 seconds are just over one minute and are told as 2.
    const Case cases[] = {
        {"transport before the run is known", false, std::make_exception_ptr(TransportError(TransportError::Code::networkConnectionLost)),
         QStringLiteral("You're offline. Try again."), false, false},
        {"transport while the run works", true, std::make_exception_ptr(TransportError(TransportError::Code::timedOut)), std::nullopt, false, true},
        {"refusal by code", false, std::make_exception_ptr(BotClient::Refusal(409, QStringLiteral("not_waiting"), std::nullopt)),
         QStringLiteral("That was already answered."), false, false},
        {"allowance refusal", false, std::make_exception_ptr(ChatStreamError::sharedAI(UsageRefusal{QStringLiteral("used up"), std::nullopt})),
         std::nullopt, true, false},
        {"throttled", false, std::make_exception_ptr(ChatStreamError::throttled(61)),
         QStringLiteral("You're chatting fast. Try again in 2 minutes."), false, false},
        {"anything else", false, std::make_exception_ptr(DecodeError(QStringLiteral("x"))), QStringLiteral("Something went wrong. Try again."), false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by all rows, so polls of an earlier row would spoil the count.
        service.polls.clear();
        auto model = makeModel();
        model->send(QStringLiteral("go"));
        if (c.runKnown) {
            service.lastStream().push(runEvent());
        }
        service.lastStream().fail(c.error);
        const BotTurn &turn = model->turns()[0];
        EXPECT_EQ(turn.error, c.line);
        EXPECT_EQ(turn.limit.has_value(), c.limited);
        EXPECT_EQ(turn.state, c.polls ? BotTurn::State::running : BotTurn::State::done);
        EXPECT_EQ(service.polls.size(), c.polls ? 1u : 0u);
        // The row that polls would otherwise leave its loop waiting on the shared clock while the
        // next row runs.
        model->cancelTasks();
        settle();
    }
}

TEST_F(BotThreadModelTest, RefusalLines)
{
    // A message without a code is ignored. The allowance code shows its message as it came, outer
    // spaces included, and falls back to the fixed line when the message is missing or blank.
    // Codes match by exact case, so NOT_WAITING gets the general line.
    const struct {
        std::optional<QString> code;
        std::optional<QString> message;
        QString line;
    } cases[] = {
        {std::nullopt, QStringLiteral("ignored"), QStringLiteral("Something went wrong. Try again.")},
        {QStringLiteral("ai_pool_limit_reached"), QStringLiteral(" \t "), QStringLiteral("Your AI allowance for now is used up. Check Settings for when it resets.")},
        {QStringLiteral("ai_pool_limit_reached"), std::nullopt, QStringLiteral("Your AI allowance for now is used up. Check Settings for when it resets.")},
        {QStringLiteral("ai_pool_limit_reached"), QStringLiteral(" Resets at noon "), QStringLiteral(" Resets at noon ")},
        {QStringLiteral("rate_limited"), std::nullopt, QStringLiteral("You're sending too fast. Slow down.")},
        {QStringLiteral("expired"), std::nullopt, QStringLiteral("That question expired, so nothing was changed. Ask again.")},
        {QStringLiteral("not_waiting"), std::nullopt, QStringLiteral("That was already answered.")},
        {QStringLiteral("item_not_found"), std::nullopt, QStringLiteral("This item is no longer in your library.")},
        {QStringLiteral("NOT_WAITING"), std::nullopt, QStringLiteral("Something went wrong. Try again.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BotThreadModel::refusalText(c.code, c.message), c.line) << c.code.value_or(QStringLiteral("none")).toStdString();
    }

    // An error frame ends the turn even after its done event.
    auto model = runningTurn();
    service.lastStream().push(doneEvent(2));
    // The frame adds its line to a turn that has already ended and leaves the outcome as it was.
    service.lastStream().push(BotFrame{BotFrame::Error{QStringLiteral("not_waiting"), std::nullopt}});
    EXPECT_EQ(model->turns()[0].error, QStringLiteral("That was already answered."));
    EXPECT_EQ(model->turns()[0].outcome, QStringLiteral("completed"));
}

// --- Catching up -------------------------------------------------------------------------------------

TEST_F(BotThreadModelTest, ForegroundPollsBackOffToFourSecondsAndGiveUpAfterHalfAnHour)
{
    auto model = runningTurn();
    service.lastStream().push(bev(2, BotEvent::Status{QStringLiteral("Reading")}));
    service.lastStream().end();
    ASSERT_EQ(service.polls.size(), 1u);
    EXPECT_EQ(service.polls[0].after, 2);
    // Each gap is one and a half times the last until the limit: 1500, 2250, 3375, and then 4000
    // in place of 5062. Added up from 0 this gives the times below; the next poll would come at
    // 23125, beyond these 20 seconds.
    advance(20000);
    std::vector<qint64> times;
    for (const auto &poll : service.polls) {
        times.push_back(poll.atMs);
    }
    EXPECT_EQ(times, (std::vector<qint64>{0, 1500, 3750, 7125, 11125, 15125, 19125}));

    // Brings the clock to 1795 s, five seconds short of half an hour. The next ten seconds cross
    // the limit, and the turn ends although no poll has failed.
    advance(1800 * 1000 - 20000 - 5000);
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::running);
    advance(10000);
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::done);
    EXPECT_EQ(model->turns()[0].error, QStringLiteral("Lost the connection. Reload to see what finished."));
    // Giving up also ends the loop: no sleep is left that could wake it again.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(BotThreadModelTest, FailedPollsGiveUpOnlyAfterThreeInARowAndSixMinutesOfSilence)
{
    auto model = runningTurn();
    const auto failure = [] { return ScriptedBotService::ReplayAnswer{std::make_exception_ptr(TransportError(TransportError::Code::timedOut))}; };
    // Two failures then a success reset the count.
    service.replays = {failure(), failure(), BotReplay{QStringLiteral("running"), {}}};
    service.defaultReplay = failure();
    service.lastStream().end();
    advance(355 * 1000);
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::running) << "many failures, but the last success is under 360 s old";
    advance(20 * 1000);
    EXPECT_EQ(model->turns()[0].error, QStringLiteral("Lost the connection. Reload to see what finished."));
    // Counted after giving up, to show that another minute brings no request.
    const std::size_t polls = service.polls.size();
    advance(60 * 1000);
    EXPECT_EQ(service.polls.size(), polls);
}

TEST_F(BotThreadModelTest, BackgroundTasksArePolledByTheirStatus)
{
    // A task keeps a fixed gap instead of backing off: four seconds while it works, thirty while
    // it waits for its turn or for the allowance.
    const struct {
        const char *status;
        qint64 gap;
    } cases[] = {{"running", 4000}, {"queued", 30000}, {"waiting_allowance", 30000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        service.polls.clear();
        auto model = runningTurn();
        service.lastStream().push(bev(2, BotEvent::Task{QString::fromUtf8(c.status), std::nullopt}));
        service.lastStream().end();
        // The replay's status may be the task's own: only the turn's task place decides.
        service.defaultReplay = BotReplay{QString::fromUtf8(c.status), {}};
        // Two gaps make exactly three polls, the first at the moment the stream ends: for "queued"
        // at 0, 30000 and 60000 ms from there. The clock runs on from row to row, so the
        // differences are compared and not the times.
        advance(c.gap * 2);
        ASSERT_EQ(service.polls.size(), 3u);
        EXPECT_EQ(service.polls[1].atMs - service.polls[0].atMs, c.gap);
        EXPECT_EQ(service.polls[2].atMs - service.polls[1].atMs, c.gap);
        model->cancelTasks();
        settle();
    }
}

TEST_F(BotThreadModelTest, ReplayedEventsAreAppliedAndAFinishedRunEndsTheLoop)
{
    auto model = runningTurn();
    // The first replay repeats event 1, which the stream has already delivered, so just event 2
    // has an effect and the next poll asks for what comes after 2. A text event carries the whole
    // text so far: "all" replaces "half" and is not added to it.
    service.replays = {BotReplay{QStringLiteral("running"), {runEvent(1), bev(2, BotEvent::Text{QStringLiteral("half")})}},
                       BotReplay{QStringLiteral("completed"), {bev(3, BotEvent::Text{QStringLiteral("all")}), doneEvent(4)}}};
    service.lastStream().end();
    EXPECT_EQ(model->turns()[0].text, QStringLiteral("half"));
    advance(1500);
    EXPECT_EQ(model->turns()[0].text, QStringLiteral("all"));
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::done);
    ASSERT_EQ(service.polls.size(), 2u);
    EXPECT_EQ(service.polls[0].after, 1);
    EXPECT_EQ(service.polls[1].after, 2);
    // A minute is far more than the longest foreground gap, so an unchanged count means that the
    // loop has ended.
    advance(60000);
    EXPECT_EQ(service.polls.size(), 2u);
}

// A done event lost on the way (or unreadable) must not leave the turn running for good: the
// replay's final status ends it as a reload would, and the user can send again.
TEST_F(BotThreadModelTest, AFinalReplayStatusEndsATurnWhoseDoneEventWasLost)
{
    const char *statuses[] = {"completed", "failed", "cancelled"};
    for (const char *status : statuses) {
        SCOPED_TRACE(status);
        auto model = runningTurn();
        // The turn gets an open card, a task and a status line, each of which could keep it
        // looking alive; the final status has to clear the card and the line as well as the state.
        service.lastStream().push(askEvent(2));
        service.lastStream().push(bev(3, BotEvent::Task{QStringLiteral("running"), std::nullopt}));
        service.lastStream().push(bev(4, BotEvent::Status{QStringLiteral("Filing")}));
        service.lastStream().end();
        // Set after the stream has ended, when the first poll has already been answered. This
        // replay therefore answers the second one, a background gap of 4000 ms later, which is the
        // time advanced below.
        service.replays = {BotReplay{QString::fromUtf8(status), {}}};
        advance(4000);
        const BotTurn &turn = model->turns()[0];
        EXPECT_EQ(turn.state, BotTurn::State::done);
        EXPECT_FALSE(turn.status);
        EXPECT_FALSE(turn.cards[0].open);
        EXPECT_FALSE(model->isRunning());
        // Counted before sending again: a turn that still ran would swallow the text and open no
        // stream.
        const std::size_t streams = service.streams.size();
        model->send(QStringLiteral("again"));
        EXPECT_EQ(service.streams.size(), streams + 1);
        model->cancelTasks();
        settle();
    }
    // A foreground run the same way.
    auto model = runningTurn();
    // Here the replay is ready before the stream ends, so the very first poll closes the turn and
    // no time has to pass.
    service.replays = {BotReplay{QStringLiteral("completed"), {}}};
    service.lastStream().end();
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::done);
}

// The service may report a background task finished before its last events can be replayed:
// the loop keeps polling while events still come, so the answer and the notice are not lost.
TEST_F(BotThreadModelTest, ABackgroundTaskReportedFinishedIsFollowedUntilItsLastEvents)
{
    auto model = runningTurn();
    service.lastStream().push(bev(2, BotEvent::Task{QStringLiteral("running"), std::nullopt}));
    // The first replay says completed but still brings an event, so the loop goes on; the second
    // brings the done event, which ends the turn and posts the notice.
    service.replays = {BotReplay{QStringLiteral("completed"), {bev(3, BotEvent::Text{QStringLiteral("# Filed 3 notes")})}},
                       BotReplay{QStringLiteral("completed"), {doneEvent(4)}}};
    service.lastStream().end();
    settle();
    ASSERT_EQ(service.polls.size(), 1u);
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::running) << "events still came: the task is not over for the user yet";
    EXPECT_TRUE(notifier.posted.empty());
    advance(4000);
    ASSERT_EQ(service.polls.size(), 2u);
    const BotTurn &turn = model->turns()[0];
    EXPECT_EQ(turn.state, BotTurn::State::done);
    EXPECT_EQ(turn.outcome, QStringLiteral("completed"));
    EXPECT_EQ(turn.text, QStringLiteral("# Filed 3 notes"));
    ASSERT_EQ(notifier.posted.size(), 1u);
    // The body comes from the answer's text without its heading mark.
    EXPECT_EQ(notifier.posted[0].body, QStringLiteral("Filed 3 notes"));
    advance(60000);
    EXPECT_EQ(service.polls.size(), 2u) << "a finished turn costs no more requests";
}

// --- Epochs, loading and resuming ------------------------------------------------------------------------

TEST_F(BotThreadModelTest, ANewConversationDropsTheWorkOfTheOldOne)
{
    auto model = runningTurn();
    const BotThreadModel::Scope scope = model->scope();
    EXPECT_EQ(scope, BotThreadModel::Scope::library());
    // A copy, so events can still be pushed once the model has moved on. The stream is cancelled,
    // and a text arriving on it late must not turn up in the conversation loaded since.
    const ScriptedBotService::Stream old = service.lastStream();
    model->loadConversation(QStringLiteral("A"));
    model->loadConversation(QStringLiteral("B"));
    ASSERT_EQ(service.histories.size(), 2u);
    EXPECT_TRUE(model->loading());
    EXPECT_TRUE(old.cancel.isCancelled());
    old.push(bev(5, BotEvent::Text{QStringLiteral("stale")}));
    EXPECT_TRUE(model->turns().isEmpty());

    BotHistory a{QStringLiteral("A"), {{QStringLiteral("u1"), QStringLiteral("user"), QStringLiteral("from A")}}, {}};
    // The answer for A comes after B was asked for, so it is dropped. The model also goes on
    // loading, since the request that counts is still open.
    service.histories[0].answer(a);
    EXPECT_TRUE(model->turns().isEmpty());
    EXPECT_TRUE(model->loading());
    // The history names itself "other" although B was asked for; the id given by the caller wins.
    BotHistory b{QStringLiteral("other"), {{QStringLiteral("u2"), QStringLiteral("user"), QStringLiteral("from B")}}, {}};
    service.histories[1].answer(b);
    EXPECT_FALSE(model->loading());
    ASSERT_EQ(model->turns().size(), 1);
    EXPECT_EQ(model->turns()[0].user, QStringLiteral("from B"));
    EXPECT_EQ(model->conversationId(), QStringLiteral("B")) << "an explicit id is kept";

    // Library scope without an id: a new, empty conversation and no request.
    model->loadConversation(std::nullopt);
    EXPECT_EQ(service.histories.size(), 2u);
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(model->turns().isEmpty());
    settle();
}

TEST_F(BotThreadModelTest, ItemHistoryNamesTheConversationAndALocalTurnWins)
{
    auto model = makeModel(BotThreadModel::Scope::item(QStringLiteral("item-1")));
    // With no turns yet, resuming loads the item's history.
    model->resume();
    ASSERT_EQ(service.histories.size(), 1u);
    EXPECT_EQ(service.histories[0].argument, QStringLiteral("item:item-1"));
    model->send(QStringLiteral("sent meanwhile"));
    // The user wrote while the history was on its way. Taking it now would replace the turn just
    // sent, so the answer is ignored.
    service.histories[0].answer(BotHistory{QStringLiteral("c9"), {{QStringLiteral("u1"), QStringLiteral("user"), QStringLiteral("old")}}, {}});
    ASSERT_EQ(model->turns().size(), 1);
    EXPECT_EQ(model->turns()[0].user, QStringLiteral("sent meanwhile"));

    auto second = makeModel(BotThreadModel::Scope::item(QStringLiteral("item-1")));
    second->loadConversation(std::nullopt);
    BotHistoryRun run{QStringLiteral("r1"), QStringLiteral("running"), clock.now().toString(Qt::ISODate), {runEvent(1, QStringLiteral("c9"))}, {}};
    // runEvent() names the message "m1", but the stored user message is "u1". With the body
    // replaced, the run belongs to the turn of that message.
    run.events[0]->body = BotEvent::Run{QStringLiteral("c9"), QStringLiteral("u1")};
    service.histories[1].answer(BotHistory{QStringLiteral("c9"), {{QStringLiteral("u1"), QStringLiteral("user"), QStringLiteral("old")}}, {run}});
    EXPECT_EQ(second->conversationId(), QStringLiteral("c9"));
    // The last turn still runs: the loader follows it at once, until the tasks are cancelled.
    ASSERT_EQ(service.polls.size(), 1u);
    second->cancelTasks();
    settle();
    advance(60000);
    EXPECT_EQ(service.polls.size(), 1u);
    // Coming back on screen follows it again; a done turn is left alone.
    second->resume();
    // Followed again at once, not after a gap: cancelling the tasks stopped the polls but left the
    // turn running.
    EXPECT_EQ(service.polls.size(), 2u);
    second->cancelTasks();
    settle();
}

// --- Stop ------------------------------------------------------------------------------------------------

TEST_F(BotThreadModelTest, StopBeforeTheRunIsNamedIsSentWhenItIs)
{
    auto model = makeModel();
    model->send(QStringLiteral("go"));
    model->stop();
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::done);
    EXPECT_EQ(model->turns()[0].outcome, QStringLiteral("cancelled"));
    // There is no run to name yet, so the stop is held back while the turn already shows as
    // cancelled.
    EXPECT_TRUE(service.stops.isEmpty());
    service.lastStream().push(runEvent());
    EXPECT_EQ(service.stops, QStringList{QStringLiteral("r1")});
    // The name coming a second time must not send a second stop.
    service.lastStream().push(runEvent(2));
    EXPECT_EQ(service.stops.size(), 1);
    // Later events fill in the rows, but the turn stays stopped.
    service.lastStream().push(finishedEvent(3, QStringLiteral("a1")));
    EXPECT_EQ(model->turns()[0].rows.size(), 1);
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::done);
    EXPECT_FALSE(model->turns()[0].status);

    model->stop(); // done already
    EXPECT_EQ(service.stops.size(), 1);

    // With the run already named, the stop goes out within the call.
    auto named = runningTurn();
    named->stop();
    EXPECT_EQ(service.stops.size(), 2);
}

// --- The library-changed notice ---------------------------------------------------------------------------

TEST_F(BotThreadModelTest, LibraryChangedNoticeIsDebouncedAndOutlivesTheTasks)
{
    auto model = runningTurn();
    // None of these three changes the library: no action id, an empty one, and a failed action.
    // The 1000 ms that follow are longer than the notice's delay, so the silence is not just a
    // notice still to come.
    service.lastStream().push(finishedEvent(2, std::nullopt));
    service.lastStream().push(finishedEvent(3, QString()));
    service.lastStream().push(finishedEvent(4, QStringLiteral("a4"), "failed"));
    advance(1000);
    EXPECT_TRUE(notices.empty());

    service.lastStream().push(finishedEvent(5, QStringLiteral("a5")));
    advance(200);
    // Restarts the delay. The first change alone would have been announced at 400 ms; with this
    // one at 200 ms the notice falls due at 600. After 399 ms more the clock stands at 599 and
    // nothing has come, and the last millisecond brings one notice for both.
    service.lastStream().push(finishedEvent(6, QStringLiteral("a6")));
    model->cancelTasks();
    advance(399);
    EXPECT_TRUE(notices.empty());
    advance(1);
    ASSERT_EQ(notices.size(), 1u);
    // In library scope the notice names no item; the item model below puts its id under this key.
    EXPECT_FALSE(notices[0].contains(QStringLiteral("object")));

    auto item = makeModel(BotThreadModel::Scope::item(QStringLiteral("item-7")));
    item->noteLibraryChanged();
    // The model is destroyed while its notice is pending; the notice still arrives because the bus
    // is alive.
    item.reset();
    advance(400);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].value(QStringLiteral("object")).toString(), QStringLiteral("item-7"));
    settle();
}

TEST_F(BotThreadModelTest, ANoticeDueAfterItsBusWentAwayIsDropped)
{
    // The model's own bus, listened to; a new bus may later take the same place.
    std::optional<NotificationBus> ownBus;
    int heard = 0;
    // The optional keeps its bus in place, so a new bus has the same address as the one before. A
    // pointer compared by its value could not tell them apart.
    const auto newBus = [&] {
        ownBus.emplace();
        QObject::connect(&*ownBus, &NotificationBus::posted, [&heard](const QString &name, const QVariantMap &) {
            if (name == QLatin1String(Notifications::kBotChangedLibrary)) {
                ++heard;
            }
        });
    };
    const auto modelOnOwnBus = [&] {
        return std::make_unique<BotThreadModel>(BotThreadModel::Scope::library(),
                                                BotThreadDependencies{&service, &clock, &*ownBus, &notifier});
    };
    newBus();
    // While its bus lives, a notice comes due on it even after the model went away.
    auto model = modelOnOwnBus();
    model->noteLibraryChanged();
    model.reset();
    advance(400);
    EXPECT_EQ(heard, 1);

    model = modelOnOwnBus();
    model->noteLibraryChanged();
    model.reset();
    // The order is the point here: the model goes first with its notice pending, then the bus, and
    // a new bus with a listener takes its place before the delay is over.
    ownBus.reset();
    newBus();
    heard = 0;
    // The notice comes due with nothing to post it on (a use after free before): the new bus in
    // the old one's place is not taken for it.
    advance(400);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(notices.empty());
}

TEST(BotLibraryNoticeTest, ANoticeWithoutAnItemConcernsEveryListener)
{
    // A notice without an item reaches all listeners, including those with no item of their own.
    // One that names an item reaches a listener for the same item, so a listener without an item
    // is not concerned by it.
    const struct {
        QVariantMap info;
        std::optional<QString> listener;
        bool concerns;
    } cases[] = {
        {{}, QStringLiteral("item-1"), true},
        {{}, std::nullopt, true},
        {{{QStringLiteral("object"), QStringLiteral("item-1")}}, QStringLiteral("item-1"), true},
        {{{QStringLiteral("object"), QStringLiteral("item-2")}}, QStringLiteral("item-1"), false},
        {{{QStringLiteral("object"), QStringLiteral("item-2")}}, std::nullopt, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BotThreadModel::libraryChangeConcerns(c.info, c.listener), c.concerns);
    }
}

// --- Actions on a run --------------------------------------------------------------------------------------

TEST_F(BotThreadModelTest, AnswersAreGuardedAndRunningInTheBackgroundAsksForNotices)
{
    auto model = runningTurn();
    service.lastStream().push(bev(2, BotEvent::Plan{QStringLiteral("p1"), {}, {}, {}, 0, {}, true}));
    BotTurn turn = model->turns()[0];
    // Copied while the card is open. It serves below as an outdated card: it still says open after
    // the model's own card has been answered.
    const BotCard card = turn.cards[0];
    service.lastStream().push(bev(3, BotEvent::Done{QStringLiteral("awaiting_input"), {}, {}, false}));
    service.lastStream().end();
    const std::size_t streams = service.streams.size();

    // Two answers that must send nothing: one to a closed card, and one for a turn that has no run
    // to answer to.
    BotCard closed = card;
    closed.open = false;
    model->answer(model->turns()[0], closed, BotClient::Answer::choice(QStringLiteral("all")), QStringLiteral("Do it all"));
    BotTurn noRun = model->turns()[0];
    noRun.runId.reset();
    model->answer(noRun, card, BotClient::Answer::choice(QStringLiteral("all")), QStringLiteral("Do it all"));
    EXPECT_EQ(service.streams.size(), streams);

    model->answer(model->turns()[0], card, BotClient::Answer::choice(QStringLiteral("all")), QStringLiteral("Do it all"));
    EXPECT_EQ(notifier.permissionAsks, 0);
    ASSERT_EQ(service.streams.size(), streams + 1);
    EXPECT_EQ(model->turns()[0].cards[0].answer, QStringLiteral("Do it all"));
    EXPECT_EQ(model->turns()[0].status, QStringLiteral("Thinking"));
    // While it runs, nothing more is answered.
    model->answer(model->turns()[0], card, BotClient::Answer::choice(QStringLiteral("background")), QStringLiteral("Run in background"));
    // The copy still says open, but the run is working again, so nothing is sent. No permission
    // was asked either: the count of 1 further down comes from the accepted background answer
    // alone.
    EXPECT_EQ(service.streams.size(), streams + 1);
    service.lastStream().push(bev(4, BotEvent::Plan{QStringLiteral("p2"), {}, {}, {}, 0, {}, true}));
    service.lastStream().push(bev(5, BotEvent::Done{QStringLiteral("awaiting_input"), {}, {}, false}));
    service.lastStream().end();
    model->answer(model->turns()[0], model->turns()[0].cards[1], BotClient::Answer::choice(QStringLiteral("background")),
                  QStringLiteral("Run in background"));
    EXPECT_EQ(notifier.permissionAsks, 1);
    EXPECT_EQ(service.lastStream().answer, BotClient::Answer::choice(QStringLiteral("background")));
    model->cancelTasks();
    settle();
}

TEST_F(BotThreadModelTest, ContinuingInTheBackground)
{
    auto model = runningTurn();
    service.lastStream().push(bev(2, BotEvent::Done{QStringLiteral("stopped_at_cap"), QStringLiteral("steps"), {}, true}));
    service.lastStream().end();
    // A changed copy: a turn passed in as not continuable is refused before any request is made.
    BotTurn notContinuable = model->turns()[0];
    notContinuable.continuable = false;
    model->continueInBackground(notContinuable);
    EXPECT_TRUE(service.continues.empty());

    model->continueInBackground(model->turns()[0]);
    EXPECT_EQ(notifier.permissionAsks, 1);
    // Cleared before the service has answered, so the offer is already withdrawn while the request
    // is open.
    EXPECT_FALSE(model->turns()[0].continuable);
    ASSERT_EQ(service.continues.size(), 1u);
    // The answer is the status of the new task. It puts the turn back to running, sets its place
    // and starts polling at once, then every thirty seconds as for other queued tasks.
    service.continues[0].answer(QStringLiteral("queued"));
    EXPECT_EQ(model->turns()[0].status, QStringLiteral("Queued behind your other task"));
    EXPECT_EQ(model->turns()[0].state, BotTurn::State::running);
    EXPECT_FALSE(model->turns()[0].error);
    EXPECT_EQ(model->turns()[0].task, (BotTurn::TaskPlace{QStringLiteral("queued"), std::nullopt}));
    service.defaultReplay = BotReplay{QStringLiteral("queued"), {}};
    ASSERT_EQ(service.polls.size(), 1u);
    advance(30000);
    EXPECT_EQ(service.polls.size(), 2u);
    model->cancelTasks();
    settle();

    auto refused = runningTurn();
    service.lastStream().push(bev(2, BotEvent::Done{QStringLiteral("stopped_at_cap"), QStringLiteral("steps"), {}, true}));
    service.lastStream().end();
    refused->continueInBackground(refused->turns()[0]);
    // A refusal without a code gets a line of its own here, not the general one that refusalText
    // gives for it. The turn stays done and is not offered again.
    service.continues.back().fail(std::make_exception_ptr(BotClient::Refusal(409, std::nullopt, std::nullopt)));
    EXPECT_EQ(refused->turns()[0].error, QStringLiteral("This can't continue any more. Say continue to pick it up."));
    EXPECT_EQ(refused->turns()[0].state, BotTurn::State::done);
    EXPECT_FALSE(refused->turns()[0].continuable);
}

TEST_F(BotThreadModelTest, UndoingActionsAndRuns)
{
    auto model = runningTurn();
    service.lastStream().push(finishedEvent(2, QStringLiteral("a1")));
    service.lastStream().push(finishedEvent(3, QStringLiteral("a2")));
    service.lastStream().push(finishedEvent(4, QStringLiteral("a3")));
    service.lastStream().push(finishedEvent(5, QStringLiteral("a4")));
    service.lastStream().push(doneEvent(6));
    service.lastStream().end();
    // Lets the notice for the four finished actions come and go, so that those counted below stem
    // from undoing.
    advance(400);
    notices.clear();
    // A snapshot from before any undo: it is what the untouched rows are compared with, and it is
    // passed in although the model's own turn moves on.
    const BotTurn turn = model->turns()[0];

    const struct {
        const char *name;
        std::optional<BotUndoOutcome> outcome; // none: the request failed
        bool undone;
        QString message;
    } cases[] = {
        {"undone", BotUndoOutcome{QStringLiteral("a1"), QStringLiteral("undone"), QStringLiteral("Moved back.")}, true, QStringLiteral("Moved back.")},
        {"refused", BotUndoOutcome{QStringLiteral("a1"), QStringLiteral("conflict"), QStringLiteral("It changed since.")}, false,
         QStringLiteral("It changed since.")},
        {"failed", std::nullopt, false, QStringLiteral("Couldn't undo that. Try again.")},
    };
    // All rows act on the same action, so each outcome replaces the one before: the refusal takes
    // back the undone mark set by the first row, and the failed request puts its own line over the
    // refusal's message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model->undoAction(turn, turn.rows[0]);
        if (c.outcome) {
            service.actionUndos.back().answer(*c.outcome);
        } else {
            service.actionUndos.back().fail(std::make_exception_ptr(TransportError(TransportError::Code::timedOut)));
        }
        EXPECT_EQ(service.actionUndos.back().argument, QStringLiteral("a1"));
        EXPECT_EQ(model->turns()[0].rows[0].undone, c.undone);
        EXPECT_EQ(model->turns()[0].rows[0].undoMessage, c.message);
        EXPECT_EQ(model->turns()[0].rows[1], turn.rows[1]);
    }
    advance(400);
    // The three attempts happen without time passing between them, so one delayed notice covers
    // them.
    EXPECT_EQ(notices.size(), 1u);

    model->undoRun(turn);
    // The outcomes are matched to rows by action id, and a2 comes twice: the first one counts, so
    // its row is undone with "m2" and not failed with "second". "already_undone" also marks a row
    // as undone. The row of a1 is not listed and keeps its earlier message.
    service.runUndos.back().answer(BotUndoRunResult{{{QStringLiteral("a2"), QStringLiteral("undone"), QStringLiteral("m2")},
                                                     {QStringLiteral("a3"), QStringLiteral("already_undone"), QStringLiteral("m3")},
                                                     {QStringLiteral("a4"), QStringLiteral("failed"), QStringLiteral("m4")},
                                                     {QStringLiteral("a2"), QStringLiteral("failed"), QStringLiteral("second")}},
                                                    false});
    const BotTurn after = model->turns()[0];
    EXPECT_EQ(after.rows[1].undone, true);
    EXPECT_EQ(after.rows[1].undoMessage, QStringLiteral("m2"));
    EXPECT_EQ(after.rows[2].undone, true);
    EXPECT_EQ(after.rows[3].undone, false);
    EXPECT_EQ(after.rows[3].undoMessage, QStringLiteral("m4"));
    EXPECT_EQ(after.rows[0].undoMessage, QStringLiteral("Couldn't undo that. Try again.")) << "not among the outcomes";
    EXPECT_FALSE(after.notice);
    model->undoRun(turn);
    // The flag says that the undoing goes on in the background; the turn then explains this in its
    // notice, although no row has an outcome yet.
    service.runUndos.back().answer(BotUndoRunResult{{}, true});
    EXPECT_EQ(model->turns()[0].notice,
              QStringLiteral("Undoing this run in the background. Come back to this chat to see each change come back."));

    // After a reload, a late answer changes nothing and announces nothing.
    advance(400);
    notices.clear();
    // Both requests are open when the conversation is dropped. Their answers report changes, yet
    // they belong to a turn that is no longer shown, so neither rows nor notices may come of them.
    model->undoRun(turn);
    model->undoAction(turn, turn.rows[1]);
    model->loadConversation(std::nullopt);
    service.runUndos.back().answer(BotUndoRunResult{{{QStringLiteral("a2"), QStringLiteral("undone"), QStringLiteral("x")}}, true});
    service.actionUndos.back().answer(BotUndoOutcome{QStringLiteral("a2"), QStringLiteral("undone"), QStringLiteral("x")});
    settle();
    advance(1000);
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(model->turns().isEmpty());
}

// --- Notices of background tasks ------------------------------------------------------------------------------

TEST_F(BotThreadModelTest, BackgroundTurnsPostTheirNoticesWithTheConversation)
{
    auto model = runningTurn();
    // The task event is what makes this a background turn. The notice then takes the first line of
    // the text without its heading mark: "# Filed 12 notes", a line break and "more" become "Filed
    // 12 notes".
    service.lastStream().push(bev(2, BotEvent::Task{QStringLiteral("running"), std::nullopt}));
    service.lastStream().push(bev(3, BotEvent::Text{QStringLiteral("# Filed 12 notes\nmore")}));
    service.lastStream().push(doneEvent(4));
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, QStringLiteral("Background task finished"));
    EXPECT_EQ(notifier.posted[0].body, QStringLiteral("Filed 12 notes"));
    EXPECT_EQ(notifier.posted[0].conversationId, QStringLiteral("c1"));
    // A replayed event changes nothing and posts nothing.
    service.lastStream().push(doneEvent(4));
    EXPECT_EQ(notifier.posted.size(), 1u);
}

// Replaces just the two steps that would reach the desktop. Whether to post and whether to ask is
// still decided by the real post() and askPermission(), which is what the test checks.
class RecordingDesktopNotifier : public BotDesktopNotifier {
public:
    using BotDesktopNotifier::BotDesktopNotifier;
    struct Delivered {
        QString title;
        QString body;
        std::optional<QString> threadId;
    };
    std::vector<Delivered> delivered;
    int requests = 0;

protected:
    void deliver(const QString &title, const QString &body, const std::optional<QString> &threadId) override
    {
        delivered.push_back({title, body, threadId});
    }
    void requestAuthorization() override { ++requests; }
};

TEST(BotDesktopNotifierTest, PostsOnlyWhenInTheBackgroundAndAsksOnce)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    // Captured by reference, so changing it later changes what the notifier sees at its next post.
    bool active = true;
    RecordingDesktopNotifier notifier(defaults, [&] { return active; });
    notifier.post(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("c1"));
    EXPECT_TRUE(notifier.delivered.empty());
    active = false;
    notifier.post(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("c1"));
    notifier.post(QStringLiteral("t2"), QStringLiteral("b2"), std::nullopt);
    ASSERT_EQ(notifier.delivered.size(), 2u);
    // The thread id is the conversation id behind "bot-"; a notice without a conversation has
    // none.
    EXPECT_EQ(notifier.delivered[0].threadId, QStringLiteral("bot-c1"));
    EXPECT_EQ(notifier.delivered[1].threadId, std::nullopt);

    notifier.askPermission();
    notifier.askPermission();
    EXPECT_EQ(notifier.requests, 1);
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(BotDesktopNotifier::kAskedKey)), true);
    // A second notifier on the same defaults stands for a later start of the application: the
    // stored flag keeps it from asking again.
    RecordingDesktopNotifier later(defaults, [] { return false; });
    later.askPermission();
    EXPECT_EQ(later.requests, 0);
}

} // namespace
} // namespace quillary
