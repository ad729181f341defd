/*
 * Checks how a bot turn is built up from events, rebuilt from stored history, folded into display
 * entries and turned into notices about background tasks. The functions under test return a new
 * turn or value, so a test chains states by assigning each result back and can still compare it
 * with the earlier one. The seq given to each event matters throughout: apply ignores an event
 * whose seq is not above the turn's lastSeq, and rows, cards and drafts are placed by seq. Small
 * builders supply events, turns and stored runs with fixed defaults, and the tables lean on
 * whole-value equality of BotTurn, so an unexpected change to a compared field fails a case. The
 * history tests pass in a fixed time, which keeps age limits exact.
 */
#include "agent/BotThreadState.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

// The default run id is the one the apply table expects to find in runId afterwards. storedRun
// replaces it with the id of the run it builds.
BotEvent ev(qint64 seq, BotEvent::Body body, QString run = QStringLiteral("r1"))
{
    return BotEvent{std::move(run), seq, std::move(body)};
}

// The fixed key lets two separate calls compare equal, which BotTurn::sent would not do with its
// generated key. Other fields keep their BotTurn defaults, and tests rely on that meaning a
// running turn with no rows, cards or drafts.
BotTurn fresh()
{
    BotTurn turn;
    turn.key = QStringLiteral("k");
    turn.user = QStringLiteral("hi");
    return turn;
}

// Without an action id the resulting row has nothing to match against a run's stored actions, so
// the reconciling test passes one for each call.
BotEvent::ActionFinished finished(const char *call, const char *action, const char *status, std::optional<QString> actionId = {},
                                  bool undoable = false)
{
    return BotEvent::ActionFinished{QString::fromUtf8(call), QString::fromUtf8(action), QString::fromUtf8(status),
                                    QStringLiteral("sum"), std::move(actionId), undoable};
}

// The id is the interrupt id, which need not be unique: two asks with the same id make two cards,
// and answering that id closes both.
BotEvent::Ask ask(const char *id, const char *question = "Which?")
{
    return BotEvent::Ask{QString::fromUtf8(id), QString::fromUtf8(question), {}, QString(), QString()};
}

// Reason and continuable default to absent and false, so table cases that leave them out expect
// those fields of the turn to stay as they were.
BotEvent::Done done(const char *outcome, std::optional<QString> reason = {}, bool continuable = false)
{
    return BotEvent::Done{QString::fromUtf8(outcome), std::move(reason), std::nullopt, continuable};
}

// --- Event application ---------------------------------------------------------------------------

TEST(BotThreadStateApplyTest, EachKindChangesTheTurnAsTabled)
{
    BotTurn withProgress = fresh();
    withProgress.progress = BotTurn::Progress{1, 4, QStringLiteral("Filing notes")};
    // Starts finished and with an error, so a case can show which events clear the error and which
    // also set the turn running again.
    BotTurn withError = fresh();
    withError.error = QStringLiteral("old");
    withError.state = BotTurn::State::done;

    // Each case states only the fields its event should change. The whole turn is compared, so a
    // side effect on another compared field also fails the case.
    struct Case {
        const char *name;
        BotTurn start;
        BotEvent::Body body;
        std::function<void(BotTurn &)> expect; // applied to the start turn after runId/lastSeq
    };
    const Case cases[] = {
        {"status", fresh(), BotEvent::Status{QStringLiteral("Looking")}, [](BotTurn &t) { t.status = QStringLiteral("Looking"); }},
        {"text replaces", [] { BotTurn t = fresh(); t.text = QStringLiteral("old"); return t; }(), BotEvent::Text{QStringLiteral("new")},
         [](BotTurn &t) { t.text = QStringLiteral("new"); }},
        {"progress is clamped", fresh(), BotEvent::Progress{7, 5, QStringLiteral("p")},
         [](BotTurn &t) { t.progress = BotTurn::Progress{5, 5, QStringLiteral("p")}; }},
        {"task running shows the progress phrase", withProgress, BotEvent::Task{QStringLiteral("running"), std::nullopt},
         [](BotTurn &t) {
             t.task = BotTurn::TaskPlace{QStringLiteral("running"), std::nullopt};
             // The phrase comes from the progress already on the start turn, since the Task event
             // carries none. The next case has no progress and falls back to a general sentence.
             t.status = QStringLiteral("Filing notes");
         }},
        {"task running without progress", fresh(), BotEvent::Task{QStringLiteral("running"), std::nullopt},
         [](BotTurn &t) {
             t.task = BotTurn::TaskPlace{QStringLiteral("running"), std::nullopt};
             t.status = QStringLiteral("Working in the background");
         }},
        {"task queued", withError, BotEvent::Task{QStringLiteral("queued"), QStringLiteral("2026-01-01T13:00:00Z")},
         [](BotTurn &t) {
             // The event's time text is kept on the turn exactly as it arrived.
             t.task = BotTurn::TaskPlace{QStringLiteral("queued"), QStringLiteral("2026-01-01T13:00:00Z")};
             t.status = QStringLiteral("Queued behind your other task");
             // The start turn was done with the error "old". Being queued sets it running again,
             // and the old error must go with it.
             t.state = BotTurn::State::running;
             t.error.reset();
         }},
        {"task waiting for allowance", fresh(), BotEvent::Task{QStringLiteral("waiting_allowance"), std::nullopt},
         [](BotTurn &t) {
             t.task = BotTurn::TaskPlace{QStringLiteral("waiting_allowance"), std::nullopt};
             t.status = QStringLiteral("Paused until your AI allowance renews");
         }},
        {"task waiting for the hourly limit", fresh(), BotEvent::Task{QStringLiteral("waiting_limit"), std::nullopt},
         [](BotTurn &t) {
             t.task = BotTurn::TaskPlace{QStringLiteral("waiting_limit"), std::nullopt};
             t.status = QStringLiteral("Waiting for the hourly limit on changes");
         }},
        {"done stopped at steps", fresh(), done("stopped_at_cap", QStringLiteral("steps"), true),
         [](BotTurn &t) {
             t.status.reset();
             t.state = BotTurn::State::done;
             t.outcome = QStringLiteral("stopped_at_cap");
             t.reason = QStringLiteral("steps");
             t.continuable = true;
             t.error = QStringLiteral("I stopped here because this took more steps than one turn allows. Say continue to keep going.");
         }},
        {"done stopped without reason", fresh(), done("stopped_at_cap"),
         [](BotTurn &t) {
             t.status.reset();
             t.state = BotTurn::State::done;
             t.outcome = QStringLiteral("stopped_at_cap");
             t.error = QStringLiteral("I stopped here.");
         }},
        {"done failed", fresh(), done("failed"),
         [](BotTurn &t) {
             t.status.reset();
             t.state = BotTurn::State::done;
             t.outcome = QStringLiteral("failed");
             t.error = QStringLiteral("Something went wrong. Try again.");
         }},
        {"done awaiting input", fresh(), done("awaiting_input", {}, true),
         [](BotTurn &t) {
             t.status.reset();
             // This outcome leaves the turn waiting instead of done, and sets no error although
             // the run has ended.
             t.state = BotTurn::State::awaitingInput;
             t.outcome = QStringLiteral("awaiting_input");
             t.continuable = true;
         }},
        {"done completed clears an earlier error", withError, done("completed"),
         [](BotTurn &t) {
             // State is not set here because the start turn is already done.
             t.status.reset();
             t.outcome = QStringLiteral("completed");
             t.error.reset();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected turn starts as a copy of the input, then takes the event's run id and seq,
        // which apply records for each kind in the table. The case's own changes come last.
        BotTurn expected = c.start;
        expected.runId = QStringLiteral("r1");
        expected.lastSeq = 3;
        c.expect(expected);
        EXPECT_EQ(BotThreadState::apply(ev(3, c.body), c.start), expected);
    }
}

TEST(BotThreadStateApplyTest, RowsArePairedByRunningCallAndCardsOpenAndClose)
{
    BotTurn turn = fresh();
    // Starting an action opens a running row and shows the action's label as the turn's status.
    turn = BotThreadState::apply(ev(1, BotEvent::ActionStarted{QStringLiteral("c1"), QStringLiteral("move_item"), QStringLiteral("Moving")}), turn);
    EXPECT_EQ(turn.status, QStringLiteral("Moving"));
    turn = BotThreadState::apply(ev(2, finished("c1", "move_item", "ok", QStringLiteral("a1"), true)), turn);
    ASSERT_EQ(turn.rows.size(), 1);
    // The row keeps seq 1 from its start event and not 2 from the finish, so it stays at the place
    // where the call began. The finish supplies the summary, status, action id and undoable flag.
    EXPECT_EQ(turn.rows[0], (BotRow{1, QStringLiteral("c1"), QStringLiteral("move_item"), QStringLiteral("sum"), QStringLiteral("ok"),
                                    QStringLiteral("a1"), true, std::nullopt, false}));
    EXPECT_EQ(turn.status, QStringLiteral("Thinking"));
    // A finished call is never matched again: an end without its start adds a row.
    turn = BotThreadState::apply(ev(3, finished("c1", "move_item", "ok")), turn);
    ASSERT_EQ(turn.rows.size(), 2);
    // The extra row has no start to take its place from, so it uses the seq of the finish event
    // itself.
    EXPECT_EQ(turn.rows[1].seq, 3);

    // The second ask with id i1 is appended and does not replace the first, unlike drafts further
    // down, where a repeated id replaces the older entry.
    turn = BotThreadState::apply(ev(4, ask("i1")), turn);
    turn = BotThreadState::apply(ev(5, ask("i1", "again")), turn);
    EXPECT_EQ(turn.state, BotTurn::State::awaitingInput);
    EXPECT_FALSE(turn.status);
    ASSERT_EQ(turn.cards.size(), 2);
    // Answering one interrupt closes every card that carries it.
    const BotTurn answered = BotThreadState::answering(turn, QStringLiteral("i1"), QStringLiteral("Yes"));
    EXPECT_FALSE(answered.cards[0].open);
    EXPECT_FALSE(answered.cards[1].open);
    EXPECT_EQ(answered.cards[1].answer, QStringLiteral("Yes"));
    // Answering sets the turn running with a "Thinking" status at once, without waiting for an
    // event. The Answered event below only closes cards, so the two paths must not be treated as
    // interchangeable.
    EXPECT_EQ(answered.state, BotTurn::State::running);
    EXPECT_EQ(answered.status, QStringLiteral("Thinking"));
    // An answered event closes the cards but leaves the state.
    const BotTurn viaEvent = BotThreadState::apply(ev(6, BotEvent::Answered{QStringLiteral("i1"), QStringLiteral("all")}), turn);
    EXPECT_FALSE(viaEvent.cards[0].open);
    EXPECT_EQ(viaEvent.cards[0].answer, QStringLiteral("all"));
    EXPECT_EQ(viaEvent.state, BotTurn::State::awaitingInput);

    // Two draft events for one id leave the later one at the end.
    turn = BotThreadState::apply(ev(7, BotEvent::Draft{QStringLiteral("d1"), QStringLiteral("A"), 3, true, false}), turn);
    turn = BotThreadState::apply(ev(8, BotEvent::Draft{QStringLiteral("d2"), QStringLiteral("B"), 3, true, false}), turn);
    turn = BotThreadState::apply(ev(9, BotEvent::Draft{QStringLiteral("d1"), QStringLiteral("A2"), 9, false, false}), turn);
    ASSERT_EQ(turn.drafts.size(), 2);
    // d1 was first, then d2 arrived; the second d1 event removes the old entry and appends a new
    // one, giving d2, d1. The first 9 is the event's seq, the second 9 is the number carried by
    // the draft event.
    EXPECT_EQ(turn.drafts[1], (BotDraftRef{9, QStringLiteral("d1"), QStringLiteral("A2"), 9, false}));
}

TEST(BotThreadStateApplyTest, GuardsAgainstSeenEventsAndReopeningAStoppedTurn)
{
    BotTurn turn = fresh();
    // An event with seq 5 on a turn at lastSeq 5 counts as seen, so equality is already too low.
    // The text "different" would show up if it were applied.
    turn.lastSeq = 5;
    EXPECT_EQ(BotThreadState::apply(ev(5, BotEvent::Text{QStringLiteral("different")}), turn), turn);
    // reduce itself is unguarded and takes another run's id.
    EXPECT_EQ(BotThreadState::reduce(ev(2, BotEvent::Status{QStringLiteral("x")}, QStringLiteral("r2")), turn).runId, QStringLiteral("r2"));

    // Models a turn that was cancelled before the last events of its run arrived. The status is
    // cleared by hand so that a later value could only have come from one of those events.
    BotTurn stopped = fresh();
    stopped.state = BotTurn::State::done;
    stopped.outcome = QStringLiteral("cancelled");
    stopped.status.reset();
    stopped = BotThreadState::apply(ev(1, BotEvent::ActionStarted{QStringLiteral("c"), QStringLiteral("rename_item"), QStringLiteral("Renaming")}), stopped);
    stopped = BotThreadState::apply(ev(2, ask("i")), stopped);
    stopped = BotThreadState::apply(ev(3, finished("c", "rename_item", "ok")), stopped);
    // Late events are still recorded, as the row goes from started to "ok" and the ask adds a
    // card. They do not revive the turn: the state stays done, no status returns and the new card
    // is closed from the start, so nothing asks for an answer.
    EXPECT_EQ(stopped.state, BotTurn::State::done);
    EXPECT_FALSE(stopped.status);
    EXPECT_FALSE(stopped.cards[0].open);
    EXPECT_EQ(stopped.rows[0].status, QStringLiteral("ok"));
    // A late done event is applied in full.
    stopped = BotThreadState::apply(ev(4, done("failed")), stopped);
    EXPECT_EQ(stopped.outcome, QStringLiteral("failed"));
    EXPECT_EQ(stopped.error, QStringLiteral("Something went wrong. Try again."));
}

TEST(BotTurnTest, OpenCardUndoRunAndEquality)
{
    BotTurn turn = fresh();
    // Card a is closed while b and c are both open, so openCard must skip the closed one and
    // return the first open one, b.
    turn.cards = {BotCard{1, QStringLiteral("a"), BotCard::Ask{}, false, QStringLiteral("x")}, BotCard{2, QStringLiteral("b"), BotCard::Ask{}, true, {}},
                  BotCard{3, QStringLiteral("c"), BotCard::Plan{}, true, {}}};
    EXPECT_EQ(turn.openCard()->interruptId, QStringLiteral("b"));

    const BotRow undoable{1, QStringLiteral("c1"), QStringLiteral("move_item"), {}, QStringLiteral("ok"), QStringLiteral("a1"), true, {}, false};
    turn.rows = {undoable, undoable};
    EXPECT_FALSE(turn.canUndoRun()); // running
    turn.state = BotTurn::State::done;
    EXPECT_TRUE(turn.canUndoRun());
    // One undone row is enough to refuse undoing the whole run, even though the other row could
    // still be undone.
    turn.rows[1].undone = true;
    EXPECT_FALSE(turn.canUndoRun());
    BotTurn other = turn;
    other.rows[1].undone = false;
    // Equality has to reach into the rows. The comparisons of whole turns in the apply tests would
    // miss row changes otherwise.
    EXPECT_NE(turn, other);

    const BotTurn sent = BotTurn::sent(QStringLiteral("hello"));
    EXPECT_TRUE(sent.key.startsWith(QLatin1String("local-")));
    // The prefix "local-" takes 6 characters, which leaves 36 for the generated part.
    EXPECT_EQ(sent.key.size(), 6 + 36);
    // Upper-casing the whole key and then restoring the prefix must change nothing, which proves
    // that the generated part has no lower-case letters.
    EXPECT_EQ(sent.key, sent.key.toUpper().replace(QStringLiteral("LOCAL-"), QStringLiteral("local-")));
    EXPECT_EQ(sent.status, QStringLiteral("Thinking"));
}

// --- History -----------------------------------------------------------------------------------

BotHistoryMessage msg(const char *id, const char *role, const char *content)
{
    return {QString::fromUtf8(id), QString::fromUtf8(role), QString::fromUtf8(content)};
}

// The stored events begin with a Run event at seq 1, whose message id ties the run to its user
// message. Tails must therefore start at seq 2, or replay would skip them as already seen. The
// default time is one minute before kNow, recent enough for a running run to go on.
BotHistoryRun storedRun(const char *id, const char *status, const char *messageId, QList<BotEvent> tail, QString lastEventAt = QStringLiteral("2026-01-01T11:59:00Z"))
{
    BotHistoryRun run{QString::fromUtf8(id), QString::fromUtf8(status), std::move(lastEventAt), {}, {}};
    run.events.append(ev(1, BotEvent::Run{QStringLiteral("conv"), QString::fromUtf8(messageId)}, run.id));
    run.events.append(std::nullopt); // an entry that did not decode
    for (BotEvent &event : tail) {
        // Replay takes the run id from the events, so the default left by ev has to be replaced
        // for the turn to end up with this run's id.
        event.runId = run.id;
        run.events.append(event);
    }
    return run;
}

// Noon UTC is the reference for the staleness cases: 360 seconds earlier is 11:54:00.
const QDateTime kNow(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

TEST(BotThreadStateHistoryTest, MessagesMakeTurnsAndRepliesFillTheirText)
{
    // The reply a0 comes before any user message and makes no turn. Both a1 and a2 belong to u1,
    // and the later one replaces the text, giving "two". With no runs at all, the turn counts as
    // completed.
    const QList<BotTurn> turns = BotThreadState::turnsFromHistory(
        {msg("a0", "assistant", "orphan"), msg("u1", "user", "first"), msg("a1", "assistant", "one"), msg("a2", "assistant", "two")}, {}, kNow);
    ASSERT_EQ(turns.size(), 1);
    // The turn takes its key from the stored user message, not from a generated value.
    EXPECT_EQ(turns[0].key, QStringLiteral("u1"));
    EXPECT_EQ(turns[0].text, QStringLiteral("two"));
    EXPECT_EQ(turns[0].state, BotTurn::State::done);
    EXPECT_EQ(turns[0].outcome, QStringLiteral("completed"));
    EXPECT_FALSE(turns[0].status);
}

TEST(BotThreadStateHistoryTest, RunsAreReplayedAndTheirStoredStatusDecides)
{
    // These tails are what replay sees; the stored status of the run is applied afterwards and can
    // overrule the state they lead to. The ask tail alone would leave the turn waiting with an
    // open card.
    const QList<BotEvent> askTail{ev(2, ask("i"))};
    const QList<BotEvent> workTail{ev(2, BotEvent::Status{QStringLiteral("Reading")})};
    const QList<BotEvent> taskTail{ev(2, BotEvent::Task{QStringLiteral("running"), std::nullopt})};
    struct Case {
        const char *name;
        BotHistoryRun run;
        BotTurn::State state;
        std::optional<QString> status;
        std::optional<QString> error;
        bool cardOpen;
    };
    // The age limit is inclusive: 11:54:00 is exactly 360 seconds before kNow and goes on, while
    // 11:53:59 is 361 and counts as interrupted. A time that cannot be read is treated like an old
    // one. A turn whose replay left it with a running background task is exempt, even at a year
    // old.
    const Case cases[] = {
        {"awaiting input keeps its open card", storedRun("r", "awaiting_input", "u1", askTail), BotTurn::State::awaitingInput, {}, {}, true},
        {"failed closes the cards", storedRun("r", "failed", "u1", askTail), BotTurn::State::done, {}, {}, false},
        {"cancelled closes the cards", storedRun("r", "cancelled", "u1", askTail), BotTurn::State::done, {}, {}, false},
        {"running within 360 s goes on", storedRun("r", "running", "u1", workTail, QStringLiteral("2026-01-01T11:54:00Z")),
         BotTurn::State::running, QStringLiteral("Reading"), {}, false},
        {"running 361 s ago was interrupted", storedRun("r", "running", "u1", workTail, QStringLiteral("2026-01-01T11:53:59Z")),
         BotTurn::State::done, {}, QStringLiteral("This was interrupted. Ask again to pick it up."), false},
        {"running with an unreadable time was interrupted", storedRun("r", "running", "u1", workTail, QStringLiteral("yesterday")),
         BotTurn::State::done, {}, QStringLiteral("This was interrupted. Ask again to pick it up."), false},
        {"a background task goes on however old", storedRun("r", "running", "u1", taskTail, QStringLiteral("2025-01-01T00:00:00Z")),
         BotTurn::State::running, QStringLiteral("Working in the background"), {}, false},
        {"running without status thinks", storedRun("r", "running", "u1", {}), BotTurn::State::running, QStringLiteral("Thinking"), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<BotTurn> turns = BotThreadState::turnsFromHistory({msg("u1", "user", "go"), msg("a1", "assistant", "reply")}, {c.run}, kNow);
        ASSERT_EQ(turns.size(), 1);
        EXPECT_EQ(turns[0].runId, QStringLiteral("r"));
        EXPECT_EQ(turns[0].state, c.state);
        EXPECT_EQ(turns[0].status, c.status);
        EXPECT_EQ(turns[0].error, c.error);
        // The emptiness check makes a turn without cards count as having no open card, and keeps
        // index 0 from being read on an empty list.
        EXPECT_EQ(!turns[0].cards.isEmpty() && turns[0].cards[0].open, c.cardOpen);
        // Without run text the stored reply is the answer.
        EXPECT_EQ(turns[0].text, QStringLiteral("reply"));
    }
}

TEST(BotThreadStateHistoryTest, LaterRunDecidesAndStoredActionsReconcileUndo)
{
    // Both runs name the message u1, so they compete for one turn. The later one in the list
    // supplies the run id, text and rows.
    BotHistoryRun early = storedRun("r1", "completed", "u1", {ev(2, BotEvent::Text{QStringLiteral("early")})});
    BotHistoryRun late = storedRun("r2", "completed", "u1",
                                   {ev(2, finished("c1", "move_item", "ok", QStringLiteral("a1"), true)),
                                    ev(3, finished("c2", "rename_item", "ok", QStringLiteral("a2"), true)),
                                    ev(4, finished("c3", "create_note", "ok", QStringLiteral("a3"), true)),
                                    ev(4, BotEvent::Text{QStringLiteral("skipped: not above the last seq")}),
                                    ev(5, BotEvent::Text{QStringLiteral("late")})});
    // Entries are matched to rows by action id after replay, which left all three rows undoable
    // and not undone. The a1 entry marks its row undone, the first a2 entry takes away undoable,
    // and a3 has no entry.
    late.actions = {{QStringLiteral("a1"), true, true}, {QStringLiteral("a2"), false, false}, {QStringLiteral("a2"), false, true}};
    const QList<BotTurn> turns = BotThreadState::turnsFromHistory({msg("u1", "user", "go")}, {early, late}, kNow);
    ASSERT_EQ(turns.size(), 1);
    EXPECT_EQ(turns[0].runId, QStringLiteral("r2"));
    EXPECT_EQ(turns[0].text, QStringLiteral("late"));
    ASSERT_EQ(turns[0].rows.size(), 3);
    EXPECT_TRUE(turns[0].rows[0].undone);
    EXPECT_EQ(turns[0].rows[0].undoMessage, QStringLiteral("Undone."));
    EXPECT_FALSE(turns[0].rows[1].undoable); // the first stored entry of an id wins
    EXPECT_TRUE(turns[0].rows[2].undoable);  // not stored: left as the events made it
    EXPECT_FALSE(turns[0].rows[2].undone);

    // A run without a message id is not used.
    BotHistoryRun orphan{QStringLiteral("r3"), QStringLiteral("completed"), QString(), {ev(1, BotEvent::Run{}), ev(2, BotEvent::Text{QStringLiteral("x")})}, {}};
    // The user message still makes its turn, which is why index 0 exists, but no run is attached
    // to it and the run id stays empty.
    EXPECT_EQ(BotThreadState::turnsFromHistory({msg("u1", "user", "go")}, {orphan}, kNow)[0].runId, std::nullopt);
}

// --- Entries and labels --------------------------------------------------------------------------

BotRow row(qint64 seq, const char *action, const char *status, const char *call = nullptr)
{
    // The call id is the given name, or else the action, followed by the seq. For example, seq 4
    // with call "m" gives "m4", which keeps ids apart within a test and shows up in entry ids as
    // "row-m4".
    return BotRow{seq, QString::fromUtf8(call ? call : action) + QString::number(seq), QString::fromUtf8(action), {}, QString::fromUtf8(status), {}, false, {}, false};
}

TEST(BotThreadStateEntriesTest, SummaryLabelsAndShownRows)
{
    struct Case {
        const char *name;
        QList<BotRow> rows;
        QStringList labels;
        QList<qint64> shownSeqs;
    };
    // Successful read-only actions are counted into labels instead of being listed. In the first
    // case rows 1 to 3 give "3 times", row 4 is still running and appears nowhere, and row 5
    // failed and stays visible by itself. Labels follow the order in which each kind first occurs,
    // so web search leads although a library search comes between its two rows.
    const Case cases[] = {
        {"searches counted, running dropped, failed listed",
         {row(1, "library_search", "ok"), row(2, "library_search", "ok"), row(3, "library_search", "ok"), row(4, "library_search", "running"),
          row(5, "library_search", "failed")},
         {QStringLiteral("Searched your library 3 times")}, {5}},
        {"one search", {row(1, "library_search", "ok")}, {QStringLiteral("Searched your library")}, {}},
        {"one item", {row(1, "library_get_item", "ok")}, {QStringLiteral("Read 1 item")}, {}},
        {"two items", {row(1, "library_get_item", "ok"), row(2, "library_get_item", "ok")}, {QStringLiteral("Read 2 items")}, {}},
        {"one draft read", {row(1, "draft_read", "ok")}, {QStringLiteral("Read a draft")}, {}},
        {"three drafts read", {row(1, "draft_read", "ok"), row(2, "draft_read", "ok"), row(3, "draft_read", "ok")}, {QStringLiteral("Read 3 drafts")}, {}},
        {"browsing once or more", {row(1, "library_browse", "ok"), row(2, "library_browse", "ok")}, {QStringLiteral("Checked folders")}, {}},
        {"first counted comes first", {row(1, "web_search", "ok"), row(2, "library_search", "ok"), row(3, "web_search", "ok")},
         {QStringLiteral("Searched the web 2 times"), QStringLiteral("Searched your library")}, {}},
        {"draft writes: finished hidden, failed listed", {row(1, "draft_write", "ok"), row(2, "draft_write", "failed")}, {}, {2}},
        {"library changes listed whatever their status", {row(1, "move_item", "running"), row(2, "rename_item", "ok")}, {}, {1, 2}},
        {"nothing", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BotThreadState::Summary summary = BotThreadState::summarizeRows(c.rows);
        EXPECT_EQ(summary.labels, c.labels);
        // Seqs are unique within a case, so comparing them is enough to check both which rows are
        // shown and their order.
        QList<qint64> seqs;
        for (const BotRow &shown : summary.shownRows) {
            seqs.append(shown.seq);
        }
        EXPECT_EQ(seqs, c.shownSeqs);
    }
}

TEST(BotThreadStateEntriesTest, EntriesAreOrderedBySeqRowsBeforeCardsBeforeDrafts)
{
    BotTurn turn = fresh();
    // The search row has the lowest seq but turns into a label, so it must not appear among the
    // entries.
    turn.rows = {row(4, "move_item", "ok", "m"), row(5, "rename_item", "ok", "r"), row(1, "library_search", "ok")};
    turn.cards = {BotCard{5, QStringLiteral("i"), BotCard::Ask{}, true, {}}};
    // Drafts are given out of order, 6 before 5, so that the result depends on sorting. Draft e
    // also shares seq 5 with a row and a card to test the tie.
    turn.drafts = {BotDraftRef{6, QStringLiteral("d"), QStringLiteral("D"), 1, false}, BotDraftRef{5, QStringLiteral("e"), QStringLiteral("E"), 1, false}};
    const BotThreadState::Entries entries = BotThreadState::entries(turn);
    EXPECT_EQ(entries.labels, QStringList{QStringLiteral("Searched your library")});
    QStringList ids;
    for (const BotThreadState::Entry &entry : entries.entries) {
        ids.append(entry.id());
    }
    // Seq 4 comes first, then the three entries at seq 5 in the order row, card, draft, then seq
    // 6. The prefix in each id names the kind, followed by the call, interrupt or draft id.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("row-m4"), QStringLiteral("row-r5"), QStringLiteral("card-i"), QStringLiteral("draft-e"),
                                QStringLiteral("draft-d")}));
    EXPECT_TRUE(BotThreadState::entries(fresh()).entries.isEmpty());
    EXPECT_TRUE(BotThreadState::entries(fresh()).labels.isEmpty());
}

// --- Task notices --------------------------------------------------------------------------------

TEST(BotThreadStateNoticeTest, WhenANoticeIsDueAndWhatItSays)
{
    BotTurn task = fresh();
    task.task = BotTurn::TaskPlace{QStringLiteral("running"), std::nullopt};
    // Each result is one event away from the same running task, which gives taskNotice a matching
    // pair of turns before and after.
    const auto after = [&](const BotEvent::Body &body) { return BotThreadState::apply(ev(2, body), task); };
    BotTurn completed = after(done("completed"));
    // The text is set after the done event because the notice body is taken from the finished
    // turn's text. Only its first line is used, without the heading marks, so this gives "Filed".
    completed.text = QStringLiteral("## Filed\n\n**Bold line**");
    BotTurn emptyText = after(done("completed"));
    // Nothing is left here once heading marks and spaces are removed, so the notice has to fall
    // back to "Done."
    emptyText.text = QStringLiteral("# ##  \n");
    // This turn and the next have already left the running state before the event. They show that
    // a notice depends on the change between two turns and not on the later state alone.
    BotTurn awaiting = task;
    awaiting.state = BotTurn::State::awaitingInput;
    BotTurn doneBefore = task;
    doneBefore.state = BotTurn::State::done;
    // Starts with a space because it is appended to the sentence that says why the task stopped.
    const QString kept = QStringLiteral(" What it did is kept, and you can undo it.");

    struct Case {
        const char *name;
        BotTurn before;
        BotTurn after;
        std::optional<BotTaskNotice> notice;
    };
    // A notice is due when a turn with a task place goes from running to waiting or done.
    // Cancelling is the exception and stays silent, and a turn without a task place gives none
    // even when it completes.
    const Case cases[] = {
        {"question", task, after(ask("i", "Which folder?")), BotTaskNotice{QStringLiteral("Quillary Bot needs your answer"), QStringLiteral("Which folder?")}},
        {"plan", task, after(BotEvent::Plan{QStringLiteral("p"), {}, {}, {}, 0, {}, true}),
         BotTaskNotice{QStringLiteral("Quillary Bot needs your answer"), QStringLiteral("A plan is waiting for your approval.")}},
        {"approval", task, after(BotEvent::Approval{QStringLiteral("a"), {}, QStringLiteral("Move 3 notes"), {}, {}}),
         BotTaskNotice{QStringLiteral("Quillary Bot needs your answer"), QStringLiteral("Okay to do this? Move 3 notes")}},
        {"already waiting", awaiting, BotThreadState::apply(ev(2, ask("j")), awaiting), std::nullopt},
        {"completed: first line without marks", task, completed, BotTaskNotice{QStringLiteral("Background task finished"), QStringLiteral("Filed")}},
        {"completed without text", task, emptyText, BotTaskNotice{QStringLiteral("Background task finished"), QStringLiteral("Done.")}},
        {"failed for the allowance", task, after(done("failed", QStringLiteral("allowance"))),
         BotTaskNotice{QStringLiteral("Background task stopped"), QStringLiteral("Your AI allowance is used up for now.") + kept}},
        {"failed", task, after(done("failed")), BotTaskNotice{QStringLiteral("Background task stopped"), QStringLiteral("Something went wrong.") + kept}},
        {"stopped at a limit", task, after(done("stopped_at_cap", QStringLiteral("time"))),
         BotTaskNotice{QStringLiteral("Background task stopped"), QStringLiteral("It reached its limit.") + kept}},
        {"cancelled", task, after(done("cancelled")), std::nullopt},
        {"late event after done", doneBefore, BotThreadState::apply(ev(2, done("completed")), doneBefore), std::nullopt},
        {"no task place", fresh(), BotThreadState::apply(ev(2, done("completed")), fresh()), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotThreadState::taskNotice(c.before, c.after), c.notice);
    }

    const QString question(200, QLatin1Char('q'));
    const std::optional<BotTaskNotice> longOne = BotThreadState::taskNotice(task, after(ask("i", "x")));
    ASSERT_TRUE(longOne);
    const QString shortened = BotThreadState::shortenedNoticeBody(question);
    // The limit of 140 includes the ellipsis: 200 characters become 139 plus one. A body of
    // exactly 140, checked next, is left whole.
    EXPECT_EQ(shortened, QString(139, QLatin1Char('q')) + QChar(0x2026));
    EXPECT_EQ(BotThreadState::shortenedNoticeBody(QString(140, QLatin1Char('q'))), QString(140, QLatin1Char('q')));
    // Characters as the user sees them: an emoji made of two code units counts once.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QString wide;
    // The result is 140 visible characters but 280 code units in the QString. Counting by size()
    // would cut it, and could split an emoji in half.
    for (int i = 0; i < 140; ++i) {
        wide += emoji;
    }
    EXPECT_EQ(BotThreadState::shortenedNoticeBody(wide), wide);
}

} // namespace
} // namespace quillary
