/*
 * Drives one conversation with the bot: it keeps the list of turns, sends messages and answers,
 * applies streamed events to their turn, and polls for the rest of a run whose stream has ended.
 * Coroutines that write back to the model hold a weak pointer to it, a cancel source and the epoch
 * they began in, and check these after waiting. loadConversation raises the epoch, so work begun
 * for the earlier thread can no longer write. Turns are looked up by key again after a wait,
 * because the list may have changed meanwhile.
 */
#include "BotThreadModel.h"

#include "BotTaskNotifier.h"

#include "api/TransportError.h"
#include "chat/ChatStreamError.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace quillary {

namespace {

const QString kGenericFailureLine = QStringLiteral("Something went wrong. Try again.");
const QString kOfflineLine = QStringLiteral("You're offline. Try again.");
const QString kLostConnectionLine = QStringLiteral("Lost the connection. Reload to see what finished.");
const QString kCannotContinueLine = QStringLiteral("This can't continue any more. Say continue to pick it up.");
const QString kUndoFailedLine = QStringLiteral("Couldn't undo that. Try again.");
const QString kBackgroundUndoNotice = QStringLiteral("Undoing this run in the background. Come back to this chat to see each change come back.");

// A quiet period, not a rate: a further change within it starts the wait afresh.
constexpr qint64 kLibraryNoticeDelayMs = 400;
// Without a background task the pauses between polls grow by half up to the ceiling: 1500, 2250,
// 3375, then 4000 ms.
constexpr qint64 kFirstBackoffMs = 1500;
constexpr qint64 kBackoffCeilingMs = 4000;
constexpr qint64 kTaskRunningPollMs = 4000;
constexpr qint64 kTaskWaitingPollMs = 30000;
// Thirty minutes, counted from the start of one follow loop and applied to runs without a
// background task.
constexpr qint64 kForegroundLimitMs = 1800 * 1000;
// Six minutes without a successful poll. The loop gives up when this and the failure count below
// are both met, so a single failed poll after a long pause does not end a turn.
constexpr qint64 kSilenceLimitMs = 360 * 1000;
constexpr int kFailuresBeforeGivingUp = 3;

// The statuses under which a stored or replayed run still works or waits; any other ends it.
bool botRunStillOpen(const QString &status)
{
    return status == QLatin1String("running") || status == QLatin1String("awaiting_input");
}

// For a background task the replay's status may also be the task's own ("queued", ...);
// only the run's end outcomes finish it.
bool botTaskRunFinished(const QString &status)
{
    return status == QLatin1String("completed") || status == QLatin1String("failed") || status == QLatin1String("cancelled")
        || status == QLatin1String("stopped_at_cap");
}

} // namespace

// ---------------------------------------------------------------------------------------------

BotThreadClient &BotThreadClient::shared()
{
    // Built on the first call and kept until the program exits, so models can hold a plain
    // reference to it.
    static BotServiceClient client(BotClient::shared(), APIClient::shared());
    return client;
}

BotServiceClient::BotServiceClient(BotClient &client, APIClient &api)
    : m_client(client)
    , m_api(api)
{
}

bool BotServiceClient::isOffline() const
{
    return m_api.isOffline();
}

// Not a coroutine itself: it hands back the task of BotClient, so exceptions reach the awaiting
// caller with their own type, which fail() needs to choose a message.
QCoro::Task<void> BotServiceClient::turn(QString message, BotClient::Scope scope, std::optional<QString> conversationId,
                                         BotClient::FrameHandler onFrame, CancelToken cancel)
{
    return m_client.turn(std::move(message), std::move(scope), std::move(conversationId), std::move(onFrame), std::move(cancel));
}

QCoro::Task<void> BotServiceClient::respond(QString runId, QString interruptId, BotClient::Answer answer,
                                            BotClient::FrameHandler onFrame, CancelToken cancel)
{
    return m_client.respond(std::move(runId), std::move(interruptId), std::move(answer), std::move(onFrame), std::move(cancel));
}

QCoro::Task<void> BotServiceClient::stop(QString runId)
{
    // A stop outlives the thread that asked for it, but not the client it goes through.
    return m_client.stop(std::move(runId), m_api.shutDownToken());
}

QCoro::Task<BotUndoOutcome> BotServiceClient::undoAction(QString actionId, CancelToken cancel)
{
    return m_client.undoAction(std::move(actionId), std::move(cancel));
}

QCoro::Task<BotUndoRunResult> BotServiceClient::undoRun(QString runId, CancelToken cancel)
{
    return m_client.undoRun(std::move(runId), std::move(cancel));
}

QCoro::Task<QString> BotServiceClient::continueRun(QString runId, CancelToken cancel)
{
    return m_client.continueRun(std::move(runId), std::move(cancel));
}

QCoro::Task<BotHistory> BotServiceClient::historyForConversation(QString conversationId, CancelToken cancel)
{
    return m_client.historyForConversation(std::move(conversationId), std::move(cancel));
}

QCoro::Task<BotHistory> BotServiceClient::historyForItem(QString itemId, CancelToken cancel)
{
    return m_client.historyForItem(std::move(itemId), std::move(cancel));
}

QCoro::Task<BotReplay> BotServiceClient::eventsAfter(QString runId, qint64 after, CancelToken cancel)
{
    return m_client.eventsAfter(std::move(runId), after, std::move(cancel));
}

// ---------------------------------------------------------------------------------------------

BotThreadModel::BotThreadModel(Scope scope, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_scope(std::move(scope))
    , m_client(dependencies.client ? *dependencies.client : BotThreadClient::shared())
    , m_clock(dependencies.clock ? *dependencies.clock : Clock::shared())
    , m_bus(dependencies.bus ? *dependencies.bus : NotificationBus::shared())
    , m_notifier(dependencies.notifier ? *dependencies.notifier : static_cast<BotTaskNotifier &>(BotDesktopNotifier::shared()))
{
}

BotThreadModel::~BotThreadModel()
{
    // Tracked work would drop its results anyway; cancelling ends requests in flight sooner.
    cancelTasks();
}

// Looks at the last turn alone, and an empty thread is not running. While this is true, send and
// answer do nothing.
bool BotThreadModel::isRunning() const
{
    return !m_turns.isEmpty() && m_turns.last().state == BotTurn::State::running;
}

std::optional<BotCard> BotThreadModel::pendingCard() const
{
    return m_turns.isEmpty() ? std::nullopt : m_turns.last().openCard();
}

void BotThreadModel::setTurns(QList<BotTurn> turns)
{
    m_turns = std::move(turns);
    publishTurns();
}

std::optional<qsizetype> BotThreadModel::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_turns.size(); ++i) {
        if (m_turns.at(i).key == key) {
            return i;
        }
    }
    return std::nullopt;
}

// The pointer leads into m_turns, so it lasts until the list is changed or replaced. Code that
// waits must look the turn up again, and code that edits a turn copies it first.
const BotTurn *BotThreadModel::turnFor(const QString &key) const
{
    const std::optional<qsizetype> index = indexOf(key);
    return index ? &m_turns.at(*index) : nullptr;
}

void BotThreadModel::replaceTurn(const QString &key, BotTurn turn)
{
    // An unknown key is ignored, and an equal turn causes no redraw. Otherwise the old turn is
    // overwritten, which ends the life of the strings and lists that references into it point at.
    if (const std::optional<qsizetype> index = indexOf(key)) {
        if (m_turns.at(*index) == turn) {
            return;
        }
        m_turns[*index] = std::move(turn);
        publishTurns();
    }
}

void BotThreadModel::publishTurns()
{
    // A burst of frames redraws the views once.
    if (m_publishQueued) {
        return;
    }
    m_publishQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a change made by a slot queues another pass instead of
            // being lost. With the model as context object, Qt drops the queued call if the model
            // is destroyed first.
            m_publishQueued = false;
            Q_EMIT turnsChanged();
        },
        Qt::QueuedConnection);
}

void BotThreadModel::setConversationIdValue(std::optional<QString> id)
{
    if (m_conversationId != id) {
        m_conversationId = std::move(id);
        Q_EMIT conversationIdChanged();
    }
}

void BotThreadModel::setLoadingValue(bool loading)
{
    if (m_loading != loading) {
        m_loading = loading;
        Q_EMIT loadingChanged();
    }
}

std::shared_ptr<CancelSource> BotThreadModel::track()
{
    // Sources already cancelled are dropped here, so the list does not keep growing with them.
    std::erase_if(m_tasks, [](const std::shared_ptr<CancelSource> &task) { return task->isCancelled(); });
    m_tasks.push_back(std::make_shared<CancelSource>());
    return m_tasks.back();
}

void BotThreadModel::cancelTasks()
{
    // The list is moved out first, so code that runs on a cancel and calls track() cannot disturb
    // the loop. The clear afterwards puts the moved-from vector into a known empty state.
    const std::vector<std::shared_ptr<CancelSource>> tasks = std::move(m_tasks);
    m_tasks.clear();
    for (const std::shared_ptr<CancelSource> &task : tasks) {
        task->cancel();
    }
}

void BotThreadModel::noteLibraryChanged()
{
    // Each call replaces the pending notice. Actions that finish at 0, 300 and 600 ms therefore
    // give one notice, at 1000 ms.
    if (m_refreshTimer) {
        m_clock.cancel(*m_refreshTimer);
    }
    // Not tied to the model: a notice due when the model goes away is still posted, as long
    // as there is a bus to post it on.
    const QPointer<NotificationBus> bus(&m_bus);
    const std::optional<QString> itemId = m_scope.itemId;
    m_refreshTimer = m_clock.schedule(kLibraryNoticeDelayMs, [bus, itemId] {
        if (!bus) {
            return;
        }
        QVariantMap userInfo;
        if (itemId) {
            userInfo.insert(QStringLiteral("object"), *itemId);
        }
        bus->post(QString::fromLatin1(Notifications::kBotChangedLibrary), userInfo);
    });
}

bool BotThreadModel::libraryChangeConcerns(const QVariantMap &userInfo, const std::optional<QString> &itemId)
{
    // A notice that names no item concerns every thread. One that names an item concerns the
    // thread of that item, and a thread without an item ignores it.
    const QVariant object = userInfo.value(QStringLiteral("object"));
    if (!object.isValid() || object.isNull() || object.toString().isEmpty()) {
        return true;
    }
    return itemId && object.toString() == *itemId;
}

// --- Loading -----------------------------------------------------------------------------------

void BotThreadModel::loadConversation(std::optional<QString> id)
{
    // Raised before anything else, so that work already waiting for an answer finds a different
    // epoch and returns without touching the new thread.
    ++m_epoch;
    cancelTasks();
    m_turns.clear();
    publishTurns();
    setConversationIdValue(std::nullopt);
    // A cancelled load returns before it clears the flag, so the flag is cleared here. This also
    // covers the path below that starts no load.
    setLoadingValue(false);
    setConversationIdValue(id);

    std::shared_ptr<CancelSource> source;
    std::optional<QCoro::Task<BotHistory>> fetch;
    // A conversation id takes precedence over the item of the scope. With neither there is no
    // history to fetch, and the thread stays empty.
    if (id) {
        source = track();
        fetch.emplace(m_client.historyForConversation(*id, source->token()));
    } else if (m_scope.itemId) {
        source = track();
        fetch.emplace(m_client.historyForItem(*m_scope.itemId, source->token()));
    } else {
        return;
    }
    // Set before loadTask starts, because that coroutine clears the flag and may run on at once if
    // the answer is already there.
    setLoadingValue(true);
    // A QCoro task starts at once and runs on when its Task object is destroyed, so the local may
    // go out of scope. What ends the work is the cancel source or the epoch, here and in the other
    // places that drop a task.
    QCoro::Task<void> load = loadTask(QPointer<BotThreadModel>(this), std::move(*fetch), m_epoch, source);
}

QCoro::Task<void> BotThreadModel::loadTask(QPointer<BotThreadModel> model, QCoro::Task<BotHistory> fetch, quint64 epoch,
                                           std::shared_ptr<CancelSource> source)
{
    std::optional<BotHistory> history;
    try {
        BotHistory answer = co_await std::move(fetch);
        history = std::move(answer);
    } catch (...) {
        // A failed load shows the empty conversation; there is nothing to tell the user.
    }
    // The weak pointer is tested first, since the epoch may be read only while the model exists.
    if (!model || model->m_epoch != epoch || source->isCancelled()) {
        co_return;
    }
    model->setLoadingValue(false);
    if (!history || (history->messages.isEmpty() && history->runs.isEmpty() && !history->conversationId)) {
        co_return;
    }
    // The list was emptied before the fetch began, so a "local-" turn was added while the history
    // was on its way. Replacing the list now would drop that message, so the history is left out.
    const bool sentMeanwhile = std::any_of(model->m_turns.cbegin(), model->m_turns.cend(),
                                           [](const BotTurn &turn) { return turn.key.startsWith(QLatin1String("local-")); });
    if (sentMeanwhile) {
        co_return;
    }
    model->m_turns = BotThreadState::turnsFromHistory(history->messages, history->runs, model->m_clock.now());
    model->publishTurns();
    // A load by item learns the conversation here. An id that is already set is kept.
    if (history->conversationId && !model->m_conversationId) {
        model->setConversationIdValue(history->conversationId);
    }
    // The stored run has no stream in this model, so its remaining events come by polling. The
    // follow shares the cancel source of the load, and one cancel ends both.
    if (!model->m_turns.isEmpty() && model->m_turns.last().state == BotTurn::State::running) {
        co_await follow(model, model->m_turns.last().key, epoch, source->token());
    }
}

void BotThreadModel::resume()
{
    // An empty thread is loaded again. Otherwise polling is taken up where the last turn stands,
    // which needs a run id to ask for.
    if (m_turns.isEmpty()) {
        loadConversation(m_conversationId);
        return;
    }
    const BotTurn &last = m_turns.last();
    if (last.state == BotTurn::State::running && last.runId) {
        startFollow(last.key);
    }
}

void BotThreadModel::startFollow(const QString &key)
{
    // The coroutine takes the key by value, because callers may pass a reference into a turn that
    // is replaced while it runs.
    QCoro::Task<void> task = followTask(QPointer<BotThreadModel>(this), key, m_epoch, track());
}

QCoro::Task<void> BotThreadModel::followTask(QPointer<BotThreadModel> model, QString key, quint64 epoch,
                                             std::shared_ptr<CancelSource> source)
{
    co_await follow(std::move(model), std::move(key), epoch, source->token());
}

// --- Sending and following ---------------------------------------------------------------------

void BotThreadModel::send(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || isRunning()) {
        return;
    }
    // When the last turn has an open card, the typed text answers that question within the same
    // run instead of starting a new turn.
    if (!m_turns.isEmpty()) {
        // A copy, because replaceTurn overwrites the stored turn while its key and run id are
        // still needed for the request.
        const BotTurn last = m_turns.last();
        const std::optional<BotCard> card = last.openCard();
        if (card && last.runId) {
            replaceTurn(last.key, BotThreadState::answering(last, card->interruptId, trimmed));
            std::shared_ptr<CancelSource> source = track();
            QCoro::Task<void> stream = m_client.respond(*last.runId, card->interruptId, BotClient::Answer::text(trimmed),
                                                        frameHandler(last.key, m_epoch, source), source->token());
            startReader(std::move(stream), last.key, source);
            return;
        }
    }
    BotTurn turn = BotTurn::sent(trimmed);
    const QString key = turn.key;
    // The message stays in the thread as a finished turn with an error line. No request is made,
    // and since the turn is not running, the next send is not blocked.
    if (m_client.isOffline()) {
        turn.status.reset();
        turn.state = BotTurn::State::done;
        turn.error = kOfflineLine;
        m_turns.append(std::move(turn));
        publishTurns();
        return;
    }
    // Added before the request starts, because applyFrame finds the turn by its key and an event
    // without its turn would change nothing.
    m_turns.append(std::move(turn));
    publishTurns();
    std::shared_ptr<CancelSource> source = track();
    QCoro::Task<void> stream = m_client.turn(trimmed, m_scope, m_conversationId, frameHandler(key, m_epoch, source), source->token());
    startReader(std::move(stream), key, source);
}

BotClient::FrameHandler BotThreadModel::frameHandler(const QString &key, quint64 epoch, std::shared_ptr<CancelSource> source)
{
    QPointer<BotThreadModel> model(this);
    return [model, key, epoch, source](const BotFrame &frame) {
        // Frames that still arrive after a cancel are dropped, so a stopped reader cannot alter
        // the turn.
        if (source->isCancelled()) {
            return;
        }
        if (!model || model->m_epoch != epoch) {
            // Stop reading: the stream ends and its request is cancelled.
            source->cancel();
            return;
        }
        model->applyFrame(frame, key);
    };
}

void BotThreadModel::startReader(QCoro::Task<void> stream, const QString &key, std::shared_ptr<CancelSource> source)
{
    QCoro::Task<void> reader = consume(QPointer<BotThreadModel>(this), std::move(stream), key, m_epoch, std::move(source));
}

QCoro::Task<void> BotThreadModel::consume(QPointer<BotThreadModel> model, QCoro::Task<void> stream, QString key, quint64 epoch,
                                          std::shared_ptr<CancelSource> source)
{
    std::exception_ptr failure;
    try {
        co_await std::move(stream);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure is looked at, so a stream that was cancelled or belongs to an
    // earlier thread leaves no error on a turn.
    if (source->isCancelled() || !model || model->m_epoch != epoch) {
        co_return;
    }
    if (failure) {
        if (!isCancellation(failure)) {
            model->fail(key, failure);
        }
        co_return;
    }
    // A stream that ends without an exception does not prove that the run is over. If the done
    // event arrived, follow returns at once; if not, it asks for the events after the last one
    // seen.
    co_await follow(model, key, epoch, source->token());
}

// Ends the turn with the given line, or with no error when none is given, and leaves its rows and
// cards as they are. An unknown key does nothing.
void BotThreadModel::endTurn(const QString &key, std::optional<QString> error)
{
    if (const BotTurn *found = turnFor(key)) {
        BotTurn turn = *found;
        turn.status.reset();
        turn.state = BotTurn::State::done;
        turn.error = std::move(error);
        replaceTurn(key, std::move(turn));
    }
}

void BotThreadModel::fail(const QString &key, std::exception_ptr error)
{
    const BotTurn *found = turnFor(key);
    if (!found) {
        return;
    }
    // The exception is thrown again so that the catch clauses can sort it by type: a refusal ends
    // the turn, while a broken connection may leave the run working.
    try {
        std::rethrow_exception(error);
    } catch (const ChatStreamError &refusal) {
        // A used-up shared allowance is stored as the turn's limit and the error is cleared, so
        // the turn carries one of the two and not both.
        if (const UsageRefusal *usage = refusal.usageRefusal(); usage && refusal.kind() == ChatStreamError::Kind::sharedAI) {
            BotTurn turn = *found;
            turn.status.reset();
            turn.state = BotTurn::State::done;
            turn.limit = *usage;
            turn.error.reset();
            replaceTurn(key, std::move(turn));
            return;
        }
        const QString description = refusal.errorDescription();
        endTurn(key, description.isEmpty() ? kGenericFailureLine : description);
    } catch (const BotClient::Refusal &refusal) {
        endTurn(key, refusalText(refusal.code(), refusal.message()));
    } catch (const TransportError &) {
        // Losing the connection does not stop the run at the service. With a known run id the turn
        // stays running and is polled; without one there is nothing to ask for, so it ends.
        if (found->runId && found->state == BotTurn::State::running) {
            startFollow(key);
            return;
        }
        endTurn(key, kOfflineLine);
    } catch (...) {
        // Any other failure of the stream: the run may still work when it is known.
        if (found->runId && found->state == BotTurn::State::running) {
            startFollow(key);
            return;
        }
        endTurn(key, kGenericFailureLine);
    }
}

// Polls the events of one run and applies them until the turn ends, the service reports nothing
// more to wait for, or the limits are passed. It needs a running turn with a run id and otherwise
// returns at once, so callers may start it without testing first. Failed polls are counted and
// retried, and a success resets the count. After each wait the cancel token, model and epoch are
// tested again.
QCoro::Task<void> BotThreadModel::follow(QPointer<BotThreadModel> model, QString key, quint64 epoch, CancelToken cancel)
{
    if (!model) {
        co_return;
    }
    // Bound here because the loop still uses the clock after a failed poll, when the model may
    // already be gone.
    Clock &clock = model->m_clock;
    BotThreadClient &client = model->m_client;
    // Monotonic time, so a change of the system clock neither cuts the limits short nor stretches
    // them.
    const qint64 startedAt = clock.monotonicMs();
    qint64 lastSuccessAt = startedAt;
    qint64 backoff = kFirstBackoffMs;
    int failures = 0;
    bool firstPass = true;

    const auto giveUp = [&] {
        if (cancel.isCancelled() || !model || model->m_epoch != epoch) {
            return;
        }
        const BotTurn *turn = model->turnFor(key);
        if (turn && turn->state == BotTurn::State::running) {
            model->endTurn(key, kLostConnectionLine);
        }
    };

    for (;;) {
        if (!firstPass) {
            if (cancel.isCancelled()) {
                co_return;
            }
            backoff = std::min<qint64>(backoff * 3 / 2, kBackoffCeilingMs);
        }
        firstPass = false;
        if (!model || model->m_epoch != epoch) {
            co_return;
        }
        // Looked up in each pass, since stop(), a new load or an applied event may have ended or
        // removed the turn during the sleep.
        const BotTurn *turn = model->turnFor(key);
        if (!turn || turn->state != BotTurn::State::running || !turn->runId) {
            co_return;
        }

        // Kept for comparison after the events are applied: an unchanged number means that this
        // poll brought the turn nothing new.
        const qint64 seqBefore = turn->lastSeq;
        std::optional<BotReplay> replay;
        try {
            QCoro::Task<BotReplay> request = client.eventsAfter(*turn->runId, turn->lastSeq, cancel);
            BotReplay answer = co_await std::move(request);
            replay = std::move(answer);
        } catch (...) {
            // Counted below; a poll that fails shows nothing until the loop gives up.
        }
        if (cancel.isCancelled()) {
            co_return;
        }
        if (replay) {
            if (!model || model->m_epoch != epoch) {
                co_return;
            }
            // An empty entry is skipped, so one event that could not be read does not hold up the
            // others.
            for (const std::optional<BotEvent> &event : replay->events) {
                if (event) {
                    model->applyFrame(BotFrame{*event}, key);
                }
            }
            const BotTurn *after = model->turnFor(key);
            if (after && after->state != BotTurn::State::running) {
                // Its end arrived with the replay: there is nothing more to follow.
                co_return;
            }
            const bool hasTask = after && after->task;
            // A background task keeps being polled while the service still has events for it,
            // also once it reports the task finished: its last events (the answer, the done
            // event that tells the user) may come after that status. Only a finished task
            // with nothing new ends here.
            const bool taskHasNothingMore = hasTask && botTaskRunFinished(replay->status) && after->lastSeq == seqBefore;
            if (!hasTask && replay->status == QLatin1String("running")) {
                // Reached after a successful poll, so the turn ends here because the run has taken
                // too long, not because the service is silent.
                if (clock.monotonicMs() - startedAt > kForegroundLimitMs) {
                    giveUp();
                    co_return;
                }
            } else if (!hasTask || taskHasNothingMore) {
                // The run is over at the service. When its done event was lost or unreadable the
                // turn would run for good and block every send: end it as a reload would.
                if (after && after->state == BotTurn::State::running && !botRunStillOpen(replay->status)) {
                    BotTurn ended = *after;
                    ended.state = BotTurn::State::done;
                    ended.status.reset();
                    for (BotCard &card : ended.cards) {
                        card.open = false;
                    }
                    model->replaceTurn(key, std::move(ended));
                }
                co_return;
            }
            lastSuccessAt = clock.monotonicMs();
            failures = 0;
        } else {
            ++failures;
            // With polls about 4 seconds apart the third failure comes long before the six minutes
            // are over, and the loop goes on until the silence limit is passed as well.
            if (failures >= kFailuresBeforeGivingUp && clock.monotonicMs() - lastSuccessAt > kSilenceLimitMs) {
                giveUp();
                co_return;
            }
        }

        qint64 delay = backoff;
        if (model) {
            // The pace of a background task replaces the backoff: 4 seconds while its status is
            // "running", 30 seconds for others such as "queued". It is read after the events were
            // applied, so a changed status counts at once.
            const BotTurn *current = model->turnFor(key);
            if (current && current->task) {
                delay = current->task->status == QLatin1String("running") ? kTaskRunningPollMs : kTaskWaitingPollMs;
            }
        }
        QCoro::Task<bool> sleeping = clock.sleep(delay, cancel);
        if (!co_await std::move(sleeping)) {
            co_return;
        }
    }
}

// --- Frames --------------------------------------------------------------------------------------

QString BotThreadModel::refusalText(const std::optional<QString> &code, const std::optional<QString> &message)
{
    if (!code) {
        return kGenericFailureLine;
    }
    if (*code == QLatin1String("ai_pool_limit_reached")) {
        const QString text = message.value_or(QString());
        // An absent or empty message counts as blank too, because all_of is true for an empty
        // range. The message is therefore dereferenced only when it exists.
        const bool blank = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
        return blank ? QStringLiteral("Your AI allowance for now is used up. Check Settings for when it resets.") : *message;
    }
    if (*code == QLatin1String("rate_limited")) {
        return QStringLiteral("You're sending too fast. Slow down.");
    }
    if (*code == QLatin1String("expired")) {
        return QStringLiteral("That question expired, so nothing was changed. Ask again.");
    }
    if (*code == QLatin1String("not_waiting")) {
        return QStringLiteral("That was already answered.");
    }
    if (*code == QLatin1String("item_not_found")) {
        return QStringLiteral("This item is no longer in your library.");
    }
    return kGenericFailureLine;
}

void BotThreadModel::applyFrame(const BotFrame &frame, const QString &key)
{
    // An error frame carries no event, so it must be dealt with before the event is dereferenced
    // below.
    if (const BotFrame::Error *error = frame.error()) {
        endTurn(key, refusalText(error->code, error->message));
        return;
    }
    const BotEvent &event = *frame.event();
    const auto *run = std::get_if<BotEvent::Run>(&event.body);
    // The first run event of a new conversation brings its id. It is stored before a notice can be
    // posted, so that the notice can open this conversation.
    if (run && run->conversationId && !m_conversationId) {
        setConversationIdValue(run->conversationId);
    }
    if (const std::optional<qsizetype> index = indexOf(key)) {
        // What a notice compares; a full copy would make every event copy the run's lists.
        BotTurn before;
        before.state = m_turns.at(*index).state;
        before.task = m_turns.at(*index).task;
        // The turn is edited in place, so the state and task needed for the comparison have to be
        // saved before this point.
        BotTurn &turn = m_turns[*index];
        if (BotThreadState::applyInPlace(event, turn)) {
            publishTurns();
            if (const std::optional<BotTaskNotice> notice = BotThreadState::taskNotice(before, turn)) {
                m_notifier.post(notice->title, notice->body, m_conversationId);
            }
        }
    }
    // The user stopped this turn before its run id was known, and the id has now arrived. Removing
    // the key makes sure the stop is sent once, even if another run event follows.
    if (run && m_stopPending.remove(key)) {
        QCoro::Task<void> stopping = stopLater(&m_client, event.runId);
    }
    if (const auto *finished = std::get_if<BotEvent::ActionFinished>(&event.body)) {
        // An action without an id or with the status "failed" does not count as a change to the
        // library.
        if (finished->actionId && !finished->actionId->isEmpty() && finished->status != QLatin1String("failed")) {
            noteLibraryChanged();
        }
    }
}

// Works on the client and takes no cancel source, so loading another conversation or destroying
// the model does not cancel the stop.
QCoro::Task<void> BotThreadModel::stopLater(BotThreadClient *client, QString runId)
{
    try {
        QCoro::Task<void> request = client->stop(std::move(runId));
        co_await std::move(request);
    } catch (...) {
        // The stop is a request: when it fails the run goes on and its turn stays stopped.
    }
}

// --- Actions on a run ------------------------------------------------------------------------------

void BotThreadModel::answer(const BotTurn &turn, const BotCard &card, const BotClient::Answer &answer, const QString &label)
{
    if (!turn.runId || !card.open || isRunning()) {
        return;
    }
    // Callers hand in the turn and card as the thread holds them; replacing the turn frees both.
    const QString runId = *turn.runId;
    const QString key = turn.key;
    const QString interruptId = card.interruptId;
    const BotClient::Answer given = answer;
    const QString givenLabel = label;
    // A run moved to the background may finish while the application is not active, so the right
    // to show notices is asked for at this point.
    if (given.kind == BotClient::Answer::Kind::choice && given.value == QLatin1String("background")) {
        m_notifier.askPermission();
    }
    // Built from the turn as the thread holds it now, since the one handed in may be an older
    // copy.
    if (const BotTurn *current = turnFor(key)) {
        replaceTurn(key, BotThreadState::answering(*current, interruptId, givenLabel));
    }
    std::shared_ptr<CancelSource> source = track();
    QCoro::Task<void> stream = m_client.respond(runId, interruptId, given, frameHandler(key, m_epoch, source), source->token());
    startReader(std::move(stream), key, source);
}

void BotThreadModel::stop()
{
    if (m_turns.isEmpty() || m_turns.last().state != BotTurn::State::running) {
        return;
    }
    BotTurn turn = m_turns.last();
    const std::optional<QString> runId = turn.runId;
    const QString key = turn.key;
    // The turn ends here without waiting for the service, so a new message can be sent at once,
    // whatever becomes of the stop request.
    turn.status.reset();
    turn.state = BotTurn::State::done;
    turn.outcome = QStringLiteral("cancelled");
    turn.reason.reset();
    turn.error.reset();
    replaceTurn(key, std::move(turn));
    if (!runId) {
        // Without a run id there is nothing to stop yet. The key is remembered, and applyFrame
        // sends the stop when the run event arrives.
        m_stopPending.insert(key);
        return;
    }
    QCoro::Task<void> stopping = stopLater(&m_client, *runId);
}

void BotThreadModel::continueInBackground(const BotTurn &given)
{
    if (!given.runId || !given.continuable) {
        return;
    }
    // A copy: the caller's reference may be the thread's own turn, which the replacement frees.
    const BotTurn turn = given;
    m_notifier.askPermission();
    if (const BotTurn *current = turnFor(turn.key)) {
        BotTurn changed = *current;
        // Withdrawn before the request goes out, so the thread's turn no longer passes the test
        // above and cannot be continued twice.
        changed.continuable = false;
        replaceTurn(turn.key, std::move(changed));
    }
    QCoro::Task<void> task = continueTask(QPointer<BotThreadModel>(this), &m_client, *turn.runId, turn, m_epoch, track());
}

QCoro::Task<void> BotThreadModel::continueTask(QPointer<BotThreadModel> model, BotThreadClient *client, QString runId, BotTurn turn,
                                               quint64 epoch, std::shared_ptr<CancelSource> source)
{
    std::optional<QString> status;
    try {
        QCoro::Task<QString> request = client->continueRun(runId, source->token());
        QString answer = co_await std::move(request);
        status = std::move(answer);
    } catch (...) {
        // Shown below as the line that the run can't continue.
    }
    if (!model || model->m_epoch != epoch || source->isCancelled()) {
        co_return;
    }
    const BotTurn *current = model->turnFor(turn.key);
    if (!status) {
        if (current) {
            BotTurn changed = *current;
            changed.error = kCannotContinueLine;
            model->replaceTurn(turn.key, std::move(changed));
        }
        co_return;
    }
    if (current) {
        BotTurn changed = *current;
        changed.status = *status == QLatin1String("queued") ? QStringLiteral("Queued behind your other task")
                                                            : QStringLiteral("Working in the background");
        // The turn must be running again before follow is called, because follow returns at once
        // for a finished turn.
        changed.state = BotTurn::State::running;
        changed.outcome.reset();
        changed.reason.reset();
        changed.error.reset();
        // Having a task changes how follow works: it polls at the task's pace, and the
        // thirty-minute limit no longer applies. "queued" gives 30 seconds between polls,
        // "running" gives 4.
        changed.task = BotTurn::TaskPlace{*status, std::nullopt};
        model->replaceTurn(turn.key, std::move(changed));
    }
    co_await follow(model, turn.key, epoch, source->token());
}

void BotThreadModel::undoAction(const BotTurn &turn, const BotRow &row)
{
    if (!row.actionId) {
        return;
    }
    QCoro::Task<void> task = undoActionTask(QPointer<BotThreadModel>(this), &m_client, *row.actionId, turn, m_epoch, track());
}

QCoro::Task<void> BotThreadModel::undoActionTask(QPointer<BotThreadModel> model, BotThreadClient *client, QString actionId,
                                                 BotTurn turn, quint64 epoch, std::shared_ptr<CancelSource> source)
{
    std::optional<BotUndoOutcome> outcome;
    try {
        QCoro::Task<BotUndoOutcome> request = client->undoAction(actionId, source->token());
        BotUndoOutcome answer = co_await std::move(request);
        outcome = std::move(answer);
    } catch (...) {
        // Shown on the rows as the undo that failed.
    }
    if (!model || model->m_epoch != epoch || source->isCancelled()) {
        co_return;
    }
    if (const BotTurn *current = model->turnFor(turn.key)) {
        BotTurn changed = *current;
        for (BotRow &row : changed.rows) {
            if (row.actionId == actionId) {
                // A failed request and any status other than "undone" leave the row as not undone.
                // The row then shows the service's message, or the failure line when no answer
                // came.
                row.undone = outcome && outcome->status == QLatin1String("undone");
                row.undoMessage = outcome ? outcome->message : kUndoFailedLine;
            }
        }
        model->replaceTurn(turn.key, std::move(changed));
    }
    // Posted even when the request failed, because a lost answer does not prove that nothing was
    // changed.
    model->noteLibraryChanged();
}

void BotThreadModel::undoRun(const BotTurn &turn)
{
    if (!turn.runId) {
        return;
    }
    QCoro::Task<void> task = undoRunTask(QPointer<BotThreadModel>(this), &m_client, *turn.runId, turn, m_epoch, track());
}

QCoro::Task<void> BotThreadModel::undoRunTask(QPointer<BotThreadModel> model, BotThreadClient *client, QString runId, BotTurn turn,
                                              quint64 epoch, std::shared_ptr<CancelSource> source)
{
    std::optional<BotUndoRunResult> result;
    try {
        QCoro::Task<BotUndoRunResult> request = client->undoRun(runId, source->token());
        BotUndoRunResult answer = co_await std::move(request);
        result = std::move(answer);
    } catch (...) {
        // A failed undo of a whole run shows nothing; the rows say what is still undoable.
    }
    if (!model || model->m_epoch != epoch || source->isCancelled()) {
        co_return;
    }
    const BotTurn *current = model->turnFor(turn.key);
    if (current && result) {
        BotTurn changed = *current;
        for (BotRow &row : changed.rows) {
            if (!row.actionId) {
                continue;
            }
            // Outcomes are matched to rows by action id, not by position. A row without an outcome
            // keeps its earlier state and message.
            const auto match = std::find_if(result->outcomes.cbegin(), result->outcomes.cend(),
                                            [&](const BotUndoOutcome &outcome) { return outcome.actionId == *row.actionId; });
            if (match != result->outcomes.cend()) {
                // "already_undone" counts as undone here, so undoing a whole run after one of its
                // actions was undone singly still marks that row as undone.
                row.undone = match->status == QLatin1String("undone") || match->status == QLatin1String("already_undone");
                row.undoMessage = match->message;
            }
        }
        if (result->background) {
            changed.notice = kBackgroundUndoNotice;
        }
        model->replaceTurn(turn.key, std::move(changed));
    }
    // Reached whether the undo succeeded or failed, and even if the turn has gone, since views of
    // the library may be out of date in each case.
    model->noteLibraryChanged();
}

} // namespace quillary
