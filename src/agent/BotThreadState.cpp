/*
 * Folds the agent's numbered events into the state of a turn and derives from it what is shown:
 * entries, status lines and background task notices. Live events and stored ones take the same
 * path: applyInPlace() drops events already seen, then reduceBotTurn() hands the body to
 * BotReduceVisitor, which edits the turn. turnsFromHistory() first makes plain turns from the
 * messages, then replays the stored run of each message over them and corrects the result with the
 * run's recorded status and undo flags. The functions keep no state between calls apart from
 * constant text tables, so what they return depends on their arguments, and sent() alone adds a
 * random key.
 */
#include "BotThreadState.h"

#include "platform/Graphemes.h"
#include "platform/Iso8601.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace quillary {

namespace {

const QString kThinkingStatus = QStringLiteral("Thinking");
const QString kFailedRunLine = QStringLiteral("Something went wrong. Try again.");
const QString kInterruptedLine = QStringLiteral("This was interrupted. Ask again to pick it up.");
// Seconds of silence a stored running run is allowed: at 360 it still counts as running, at 361
// replayRun() shows it as interrupted.
constexpr qint64 kInterruptedAfterSec = 360;

// The row of a start or end: the running row of the call is replaced in place, else one is added.
void placeBotRow(BotTurn &turn, qint64 seq, BotRow row)
{
    // A start for a running call replaces it, so a call has at most one running row: searching
    // from the end finds the same row as from the start, and finds it at once in a long run.
    for (auto existing = turn.rows.rbegin(); existing != turn.rows.rend(); ++existing) {
        if (existing->callId == row.callId && existing->status == QLatin1String("running")) {
            // Keeps the place of the start, because entries() sorts by seq: a call started at 4
            // and finished at 9 stays at 4 instead of jumping below what came between.
            row.seq = existing->seq;
            *existing = std::move(row);
            return;
        }
    }
    // Reached by a start, and by an end whose start is not in the turn, so the result still shows,
    // at its own seq.
    row.seq = seq;
    turn.rows.append(std::move(row));
}

// Cards opened earlier are left open; openCard() then reports the oldest of them.
void openBotCard(BotTurn &turn, qint64 seq, const QString &interruptId, BotCard::Kind kind)
{
    turn.status.reset();
    turn.state = BotTurn::State::awaitingInput;
    turn.cards.append(BotCard{seq, interruptId, std::move(kind), true, std::nullopt});
}

// Leaves the answers alone, so a card closed without a reply keeps an empty answer.
void closeBotCards(BotTurn &turn)
{
    for (BotCard &card : turn.cards) {
        card.open = false;
    }
}

// One overload for each kind of event body. The operators are const yet change the turn, since
// they write through the reference. std::visit needs an overload for every kind, so a new event
// kind does not compile until it is handled here.
struct BotReduceVisitor {
    BotTurn &turn;
    qint64 seq;

    // Nothing to fold in: reduceBotTurn() has already stored the run id, and turnsFromHistory()
    // reads the message id straight from the event.
    void operator()(const BotEvent::Run &) const {}
    void operator()(const BotEvent::Answered &e) const
    {
        // The reported answer overwrites the label that answering() may have put there. State and
        // status are not touched: answering() moves a live turn back to running, and replayRun()
        // does so for a stored run that is still running.
        for (BotCard &card : turn.cards) {
            if (card.interruptId == e.interruptId) {
                card.open = false;
                card.answer = e.answer;
            }
        }
    }
    void operator()(const BotEvent::Status &e) const { turn.status = e.phrase; }
    void operator()(const BotEvent::ActionStarted &e) const
    {
        turn.status = e.phrase;
        // The leading 0 is a placeholder; placeBotRow() sets the real seq on both of its paths.
        placeBotRow(turn, seq, BotRow{0, e.callId, e.action, e.phrase, QStringLiteral("running"), std::nullopt, false, std::nullopt, false});
    }
    void operator()(const BotEvent::ActionFinished &e) const
    {
        placeBotRow(turn, seq, BotRow{0, e.callId, e.action, e.summary, e.status, e.actionId, e.undoable, std::nullopt, false});
        // Between two actions there is no phrase to show, so the line falls back to the thinking
        // text until the next event sets one.
        turn.status = kThinkingStatus;
    }
    void operator()(const BotEvent::Ask &e) const { openBotCard(turn, seq, e.interruptId, BotCard::Ask{e.question, e.options}); }
    void operator()(const BotEvent::Plan &e) const
    {
        openBotCard(turn, seq, e.interruptId, BotCard::Plan{e.steps, e.allows, e.items, e.moreItems, e.background});
    }
    void operator()(const BotEvent::Approval &e) const
    {
        openBotCard(turn, seq, e.interruptId, BotCard::Approval{e.summary, e.detail});
    }
    void operator()(const BotEvent::Draft &e) const
    {
        // A draft has one reference in a turn: written at 3 and again at 8, only the one at 8
        // remains, and it sorts there. This also keeps its entry id unique.
        turn.drafts.removeIf([&](const BotDraftRef &draft) { return draft.draftId == e.draftId; });
        turn.drafts.append(BotDraftRef{seq, e.draftId, e.title, e.chars, e.notes});
    }
    // Each text event carries the whole answer so far as the turn is concerned: it replaces the
    // text, it does not append.
    void operator()(const BotEvent::Text &e) const { turn.text = e.text; }
    // Caps the count at the total, so 12 of 10 becomes 10 of 10. The status line is not changed
    // here; the phrase reaches it through taskStatusText() at the next task event.
    void operator()(const BotEvent::Progress &e) const { turn.progress = BotTurn::Progress{std::min(e.done, e.total), e.total, e.phrase}; }
    void operator()(const BotEvent::Task &e) const
    {
        // A task event puts the turn back to running even after a Done, as when a run goes on in
        // the background, so everything the earlier ending left behind has to be cleared below.
        turn.state = BotTurn::State::running;
        closeBotCards(turn);
        turn.task = BotTurn::TaskPlace{e.status, e.resumeAt};
        turn.outcome.reset();
        turn.reason.reset();
        turn.error.reset();
        turn.continuable = false;
        // Progress is kept from earlier events, so a task that resumes shows its last phrase at
        // once.
        turn.status = BotThreadState::taskStatusText(e.status, turn.progress);
    }
    void operator()(const BotEvent::Done &e) const
    {
        turn.status.reset();
        turn.continuable = e.continuable;
        // A Done does not always end the turn: with the outcome awaiting_input the run has only
        // paused for a card.
        turn.state = e.outcome == QLatin1String("awaiting_input") ? BotTurn::State::awaitingInput : BotTurn::State::done;
        turn.outcome = e.outcome;
        turn.reason = e.reason;
        if (e.outcome == QLatin1String("stopped_at_cap")) {
            turn.error = BotThreadState::stopReasonText(e.reason);
        } else if (e.outcome == QLatin1String("failed")) {
            turn.error = kFailedRunLine;
        } else {
            // Clears an error left by an earlier ending, so it does not stay beside a later good
            // outcome.
            turn.error.reset();
        }
    }
};

// Applies the event without looking at its order, and moves lastSeq even for events that change
// nothing else. Callers that may see an event twice must go through applyInPlace().
void reduceBotTurn(const BotEvent &event, BotTurn &turn)
{
    turn.runId = event.runId;
    turn.lastSeq = event.seq;
    std::visit(BotReduceVisitor{turn, event.seq}, event.body);
}

bool isCancelledTurn(const BotTurn &turn)
{
    return turn.state == BotTurn::State::done && turn.outcome == QLatin1String("cancelled");
}


// Prefix and suffix bring their own spaces: 3 with "Read " and " drafts" gives "Read 3 drafts".
// Below 2 the single form is used, without a number.
QString countedLabel(qint64 n, const char *single, const char *prefix, const char *suffix)
{
    if (n < 2) {
        return QString::fromUtf8(single);
    }
    return QString::fromUtf8(prefix) + QString::number(n) + QString::fromUtf8(suffix);
}

QString firstAnswerLine(const QString &text)
{
    QString stripped = text;
    // Removes these marks wherever they stand, not just at the start of a line: "## Moved *3*
    // items" becomes "Moved 3 items" after trimming, and "my_file" becomes "myfile".
    stripped.remove(QRegularExpression(QStringLiteral("[#*_`>]")));
    for (const QString &line : stripped.split(QLatin1Char('\n'))) {
        QString trimmed = line;
        // Tab is named on its own because Unicode classes it as a control character, not as a
        // space separator; the category test also catches no-break spaces.
        while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t') || trimmed.front().category() == QChar::Separator_Space)) {
            trimmed.remove(0, 1);
        }
        while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t') || trimmed.back().category() == QChar::Separator_Space)) {
            trimmed.chop(1);
        }
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    // Used when the text is empty or holds nothing but marks and blanks, so a notice never has an
    // empty body.
    return QStringLiteral("Done.");
}

} // namespace

BotTurn BotTurn::sent(QString user)
{
    BotTurn turn;
    // A made-up key for a turn that has no message id yet; turns built from history use the
    // message id as key, which is what replayRun() looks up.
    turn.key = QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    turn.user = std::move(user);
    return turn;
}

// Returns a copy of the oldest open card, so changing it does not change the turn.
std::optional<BotCard> BotTurn::openCard() const
{
    for (const BotCard &card : cards) {
        if (card.open) {
            return card;
        }
    }
    return std::nullopt;
}

bool BotTurn::canUndoRun() const
{
    if (state != State::done) {
        return false;
    }
    // Counts only rows that can still be undone: with three undoable rows of which two are undone
    // the count is 1, and the answer is false.
    return std::count_if(rows.begin(), rows.end(), [](const BotRow &row) { return row.undoable && !row.undone; }) >= 2;
}

// The prefix keeps rows, cards and drafts apart even if their own ids happen to be equal.
QString BotThreadState::Entry::id() const
{
    if (const auto *row = std::get_if<BotRow>(&value)) {
        return QStringLiteral("row-") + row->callId;
    }
    if (const auto *card = std::get_if<BotCard>(&value)) {
        return QStringLiteral("card-") + card->interruptId;
    }
    return QStringLiteral("draft-") + std::get<BotDraftRef>(value).draftId;
}

qint64 BotThreadState::Entry::seq() const
{
    return std::visit([](const auto &record) { return record.seq; }, value);
}

// Has no check on seq, unlike apply(): the same event given twice is folded in twice.
BotTurn BotThreadState::reduce(const BotEvent &event, BotTurn turn)
{
    reduceBotTurn(event, turn);
    return turn;
}

BotTurn BotThreadState::apply(const BotEvent &event, const BotTurn &turn)
{
    BotTurn next = turn;
    applyInPlace(event, next);
    return next;
}

bool BotThreadState::applyInPlace(const BotEvent &event, BotTurn &turn)
{
    // Makes overlapping deliveries harmless: with lastSeq at 7, events 6 and 7 are dropped and 9
    // is taken, since gaps are not checked. False tells the caller that nothing changed.
    if (turn.lastSeq >= event.seq) {
        return false;
    }
    // Must be read before the event is folded in, because the event itself may change the state or
    // clear the outcome.
    const bool wasCancelled = isCancelledTurn(turn);
    reduceBotTurn(event, turn);
    // An event still on its way when the run was cancelled, such as a question, would otherwise
    // set the turn waiting again with an open card. Its content is kept; only state, status and
    // cards are put back.
    if (wasCancelled && !std::holds_alternative<BotEvent::Done>(event.body)) {
        turn.state = BotTurn::State::done;
        turn.status.reset();
        closeBotCards(turn);
    }
    return true;
}

// Shows the user's answer at once, ahead of any event. lastSeq stays as it is, so the events that
// follow are still accepted. The turn goes to running even when no card has this id.
BotTurn BotThreadState::answering(BotTurn turn, const QString &interruptId, const QString &label)
{
    for (BotCard &card : turn.cards) {
        if (card.interruptId == interruptId) {
            card.open = false;
            card.answer = label;
        }
    }
    turn.status = kThinkingStatus;
    turn.state = BotTurn::State::running;
    return turn;
}

const QHash<QString, QString> &BotThreadState::stopReasonTexts()
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("steps"), QStringLiteral("I stopped here because this took more steps than one turn allows. Say continue to keep going.")},
        {QStringLiteral("cost"), QStringLiteral("I stopped here to keep this turn's cost down. Say continue to keep going.")},
        {QStringLiteral("allowance"), QStringLiteral("I stopped here because your AI allowance for now is used up.")},
        {QStringLiteral("repeated"), QStringLiteral("I stopped here because I was repeating the same step.")},
        {QStringLiteral("rate_limit"), QStringLiteral("I stopped here because I kept meeting the hourly limit on changes. Say continue to keep going.")},
        {QStringLiteral("time"), QStringLiteral("I stopped here because this task reached its time limit. Say continue to keep going.")},
    };
    return texts;
}

QString BotThreadState::stopReasonText(const std::optional<QString> &reason)
{
    if (reason) {
        const auto found = stopReasonTexts().constFind(*reason);
        if (found != stopReasonTexts().constEnd()) {
            return *found;
        }
    }
    // Covers both a missing reason and one that the table does not know.
    return QStringLiteral("I stopped here.");
}

QString BotThreadState::taskStatusText(const QString &status, const std::optional<BotTurn::Progress> &progress)
{
    if (status == QLatin1String("queued")) {
        return QStringLiteral("Queued behind your other task");
    }
    if (status == QLatin1String("waiting_allowance")) {
        return QStringLiteral("Paused until your AI allowance renews");
    }
    if (status == QLatin1String("waiting_limit")) {
        return QStringLiteral("Waiting for the hourly limit on changes");
    }
    // Any other status, known or not, ends here; the waiting texts above win over progress.
    return progress ? progress->phrase : QStringLiteral("Working in the background");
}

// A user message opens a turn and any other message sets the text of the latest one. Two replies
// in a row leave the second, and a reply before the first user message is dropped. The turns count
// as completed until replayRun() finds a stored run for them.
QList<BotTurn> BotThreadState::messageTurns(const QList<BotHistoryMessage> &messages)
{
    QList<BotTurn> turns;
    for (const BotHistoryMessage &message : messages) {
        if (message.role == QLatin1String("user")) {
            BotTurn turn;
            turn.key = message.id;
            turn.user = message.content;
            turn.state = BotTurn::State::done;
            turn.outcome = QStringLiteral("completed");
            turn.status.reset();
            turns.append(std::move(turn));
        } else if (!turns.isEmpty()) {
            turns.last().text = message.content;
        }
    }
    return turns;
}

QHash<QString, BotHistoryAction> BotThreadState::actionsById(const QList<BotHistoryAction> &actions)
{
    QHash<QString, BotHistoryAction> table;
    for (const BotHistoryAction &action : actions) {
        // The first action with an id wins; a plain insert would keep the last.
        if (!table.contains(action.id)) {
            table.insert(action.id, action);
        }
    }
    return table;
}

BotTurn BotThreadState::replayRun(const BotTurn &base, const QHash<QString, StoredRun> &runsByMessage, const QDateTime &now)
{
    const auto found = runsByMessage.constFind(base.key);
    if (found == runsByMessage.constEnd()) {
        return base;
    }
    const StoredRun &stored = *found;
    // Starts from a fresh turn rather than the base, so the completed outcome assumed by
    // messageTurns() does not leak into a run that ended otherwise.
    BotTurn turn;
    turn.key = base.key;
    turn.user = base.user;
    turn.runId = stored.run.id;
    turn.status.reset();
    for (const BotEvent &event : stored.events) {
        // Goes through the seq check, so the stored events must be in rising order; a lower seq
        // after a higher one is skipped.
        turn = apply(event, turn);
    }
    if (turn.text.isEmpty()) {
        turn.text = base.text;
    }

    // The events tell how an action ended, while the action list tells whether it has been undone
    // since, so the rows are corrected from it. A row whose action is not listed keeps its own
    // flags.
    const QHash<QString, BotHistoryAction> actions = actionsById(stored.run.actions);
    for (BotRow &row : turn.rows) {
        if (!row.actionId) {
            continue;
        }
        const auto action = actions.constFind(*row.actionId);
        if (action == actions.constEnd()) {
            continue;
        }
        if (action->undone) {
            row.undone = true;
            row.undoMessage = row.undoMessage.value_or(QStringLiteral("Undone."));
        } else {
            // Can only withdraw the undo: a row that was not undoable stays so even if the action
            // says otherwise.
            row.undoable = row.undoable && action->undoable;
        }
    }

    const QString &status = stored.run.status;
    if (status == QLatin1String("running")) {
        const std::optional<QDateTime> lastEvent = Iso8601::parse(stored.run.lastEventAt);
        const bool interrupted = !lastEvent || lastEvent->secsTo(now) > kInterruptedAfterSec;
        // A run without a usable last event time counts as interrupted. Background tasks are
        // exempt, however long they have been quiet, since they may be queued or waiting for an
        // allowance.
        if (!turn.task && interrupted) {
            turn.state = BotTurn::State::done;
            turn.status.reset();
            turn.error = kInterruptedLine;
        } else {
            turn.state = BotTurn::State::running;
            turn.status = turn.status.value_or(kThinkingStatus);
        }
    } else if (status != QLatin1String("awaiting_input")) {
        // The recorded status wins over the events: if they stop short of a Done, the turn would
        // otherwise look live and keep its cards open.
        turn.state = BotTurn::State::done;
        turn.status.reset();
        closeBotCards(turn);
    }
    return turn;
}

QList<BotTurn> BotThreadState::turnsFromHistory(const QList<BotHistoryMessage> &messages, const QList<BotHistoryRun> &runs,
                                                const QDateTime &now)
{
    QHash<QString, StoredRun> runsByMessage;
    for (const BotHistoryRun &run : runs) {
        StoredRun stored{run, {}};
        for (const std::optional<BotEvent> &event : run.events) {
            if (event) {
                stored.events.append(*event);
            }
        }
        // The Run event is the only link from a run to its message. Runs without one, or whose
        // event names no message, are left out, and their turns show just the message text.
        const auto first = std::find_if(stored.events.cbegin(), stored.events.cend(),
                                        [](const BotEvent &event) { return std::holds_alternative<BotEvent::Run>(event.body); });
        if (first == stored.events.cend()) {
            continue;
        }
        const std::optional<QString> messageId = std::get<BotEvent::Run>(first->body).messageId;
        if (messageId) {
            // If two runs name the same message, the later one in the list replaces the earlier.
            runsByMessage.insert(*messageId, std::move(stored));
        }
    }
    QList<BotTurn> turns = messageTurns(messages);
    for (BotTurn &turn : turns) {
        turn = replayRun(turn, runsByMessage, now);
    }
    return turns;
}

// Being listed here also decides how summarizeRows() treats an action: its successful rows are
// folded into one counted label instead of being shown singly.
const QHash<QString, std::function<QString(qint64)>> &BotThreadState::actionLabels()
{
    static const QHash<QString, std::function<QString(qint64)>> labels{
        {QStringLiteral("library_search"), [](qint64 n) { return countedLabel(n, "Searched your library", "Searched your library ", " times"); }},
        {QStringLiteral("library_get_item"),
         [](qint64 n) { return QStringLiteral("Read ") + QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items")); }},
        {QStringLiteral("library_browse"), [](qint64) { return QStringLiteral("Checked folders"); }},
        {QStringLiteral("web_search"), [](qint64 n) { return countedLabel(n, "Searched the web", "Searched the web ", " times"); }},
        {QStringLiteral("draft_read"), [](qint64 n) { return countedLabel(n, "Read a draft", "Read ", " drafts"); }},
    };
    return labels;
}

// Two finished library_search rows, one failed and one running give the label "Searched your
// library 2 times" and one shown row, the failed one; the running one is in neither.
BotThreadState::Summary BotThreadState::summarizeRows(const QList<BotRow> &rows)
{
    Summary summary;
    QHash<QString, qint64> counts;
    QStringList order;
    const auto &labels = actionLabels();
    for (const BotRow &row : rows) {
        const bool failed = row.status == QLatin1String("failed");
        // A draft that was written appears through the turn's draft references, so its row would
        // show it twice; a failed write has only the row.
        if (row.action == QLatin1String("draft_write") && !failed) {
            continue;
        }
        if (labels.contains(row.action)) {
            if (failed) {
                summary.shownRows.append(row);
            } else if (row.status != QLatin1String("running")) {
                if (!counts.contains(row.action)) {
                    // The hash has no order of its own; this list keeps the labels in the order in
                    // which the actions first appear.
                    order.append(row.action);
                }
                ++counts[row.action];
            }
            continue;
        }
        summary.shownRows.append(row);
    }
    for (const QString &name : order) {
        summary.labels.append(labels.value(name)(counts.value(name)));
    }
    return summary;
}

BotThreadState::Entries BotThreadState::entries(const BotTurn &turn)
{
    Summary summary = summarizeRows(turn.rows);
    Entries result{std::move(summary.labels), {}};
    for (const BotRow &row : summary.shownRows) {
        result.entries.append(Entry{row});
    }
    for (const BotCard &card : turn.cards) {
        result.entries.append(Entry{card});
    }
    for (const BotDraftRef &draft : turn.drafts) {
        result.entries.append(Entry{draft});
    }
    // Merges the three lists into one timeline: a row at 2, a card at 5 and a draft at 4 come out
    // as row, draft, card. The stable sort keeps rows before cards before drafts on equal seq.
    std::stable_sort(result.entries.begin(), result.entries.end(), [](const Entry &a, const Entry &b) { return a.seq() < b.seq(); });
    return result;
}

QString BotThreadState::shortenedNoticeBody(const QString &body)
{
    if (Graphemes::count(body) <= 140) {
        return body;
    }
    // 139 graphemes and the ellipsis make 140, the same limit as above. Cutting by grapheme does
    // not split a combined character or emoji.
    return Graphemes::left(body, 139) + QChar(0x2026);
}

// Compares a turn before and after a change and reports only the step into waiting or into done,
// so further events in the same state raise no second notice. Turns that never became a background
// task raise none.
std::optional<BotTaskNotice> BotThreadState::taskNotice(const BotTurn &before, const BotTurn &after)
{
    if (!before.task && !after.task) {
        return std::nullopt;
    }
    const QString needsAnswer = QStringLiteral("Quillary Bot needs your answer");
    if (before.state != BotTurn::State::awaitingInput && after.state == BotTurn::State::awaitingInput) {
        if (const std::optional<BotCard> card = after.openCard()) {
            QString body;
            if (const auto *ask = std::get_if<BotCard::Ask>(&card->kind)) {
                body = ask->question;
            } else if (std::holds_alternative<BotCard::Plan>(card->kind)) {
                body = QStringLiteral("A plan is waiting for your approval.");
            } else {
                // std::get throws on any other kind, so a new kind of card needs its own branch
                // before this one.
                body = QStringLiteral("Okay to do this? ") + std::get<BotCard::Approval>(card->kind).summary;
            }
            return BotTaskNotice{needsAnswer, shortenedNoticeBody(body)};
        }
    }
    // Also ends the case of a waiting turn without an open card. A turn that is done but has no
    // outcome gives no notice.
    if (before.state == BotTurn::State::done || after.state != BotTurn::State::done || !after.outcome) {
        return std::nullopt;
    }
    const QString &outcome = *after.outcome;
    if (outcome == QLatin1String("completed")) {
        return BotTaskNotice{QStringLiteral("Background task finished"), shortenedNoticeBody(firstAnswerLine(after.text))};
    }
    const bool failed = outcome == QLatin1String("failed");
    // Other outcomes, such as cancelled, end without a notice.
    if (!failed && outcome != QLatin1String("stopped_at_cap")) {
        return std::nullopt;
    }
    // The allowance reason is tested first, so a failed run that carries it names the allowance,
    // not the general failure.
    QString sentence = after.reason == QLatin1String("allowance") ? QStringLiteral("Your AI allowance is used up for now.")
                       : failed                                   ? QStringLiteral("Something went wrong.")
                                                                  : QStringLiteral("It reached its limit.");
    return BotTaskNotice{QStringLiteral("Background task stopped"), sentence + QStringLiteral(" What it did is kept, and you can undo it.")};
}

} // namespace quillary
