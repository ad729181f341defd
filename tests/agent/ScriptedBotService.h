/*
 * Replaces the agent service and the task notifier with doubles that a test steers by hand. A call
 * records itself in a list, then suspends on a gate; the test finds the record, pushes frames or
 * sets a value, and opens the gate, which resumes the caller on the spot. Polls and stop requests
 * are the exception and finish at once. Record and suspended call share the gate through a shared
 * pointer, so a copy of a record still controls the call.
 */
#pragma once

#include "agent/BotTaskNotifier.h"
#include "agent/BotThreadModel.h"
#include "platform/Clock.h"
#include "platform/QuillaryError.h"

#include <QCoreApplication>

#include <coroutine>
#include <deque>
#include <memory>
#include <variant>

namespace quillary::test {

// A point a scripted call waits at until the test opens it, with a value or an error.
struct BotTestGate {
    // One handle only: a second wait on the same gate would overwrite the first, so a gate serves
    // a single caller.
    std::coroutine_handle<> waiter;
    bool opened = false;
    std::exception_ptr error;

    // The first opening wins and later ones do nothing. If a test ends a stream and a queued
    // cancellation arrives afterwards, the caller is not resumed twice and keeps the first
    // outcome. An empty pointer means success.
    void open(std::exception_ptr failure = {})
    {
        if (opened) {
            return;
        }
        opened = true;
        error = std::move(failure);
        if (waiter) {
            // The handle is cleared before resuming, because the caller runs inside this call and
            // may come back to the gate or finish with it. When open() returns, the caller has
            // already run on to its next suspension or its end.
            std::exchange(waiter, {}).resume();
        }
    }
    // Waiting on a gate that is already open does not suspend, yet it still passes through
    // await_resume, so a stored error is thrown in that case too.
    auto wait()
    {
        struct Awaiter {
            BotTestGate &gate;
            bool await_ready() const { return gate.opened; }
            void await_suspend(std::coroutine_handle<> handle) { gate.waiter = handle; }
            void await_resume() const
            {
                if (gate.error) {
                    std::rethrow_exception(gate.error);
                }
            }
        };
        return Awaiter{*this};
    }
};

// The agent service as a script: streams stay open until the test ends them, every other call
// answers from what the test queued, and every call is recorded with the virtual time it came.
class ScriptedBotService : public BotThreadClient {
public:
    struct Stream {
        QString kind; // "turn" or "respond"
        QString message;
        std::optional<QString> conversationId;
        QString runId;
        QString interruptId;
        BotClient::Answer answer;
        BotClient::FrameHandler onFrame;
        CancelToken cancel;
        std::shared_ptr<BotTestGate> gate = std::make_shared<BotTestGate>();

        // Runs the caller's handler directly, so its effects can be checked on the next line of
        // the test.
        void push(const BotFrame &frame) const { onFrame(frame); }
        void push(const BotEvent &event) const { onFrame(BotFrame{event}); }
        void end() const { gate->open(); }
        void fail(std::exception_ptr error) const { gate->open(std::move(error)); }
    };
    struct Poll {
        QString runId;
        qint64 after = 0;
        qint64 atMs = 0;
    };
    // A call waiting for one value. The list holds one copy and the suspended coroutine another,
    // which is why both the gate and the value are shared.
    template <typename T>
    struct Pending {
        QString argument;
        std::shared_ptr<BotTestGate> gate = std::make_shared<BotTestGate>();
        std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
        // The value is stored before the gate opens, since opening resumes the caller at once and
        // it reads the value straight away.
        void answer(T v) const
        {
            *value = std::move(v);
            gate->open();
        }
        void fail(std::exception_ptr error) const { gate->open(std::move(error)); }
    };
    using ReplayAnswer = std::variant<BotReplay, std::exception_ptr>;

    explicit ScriptedBotService(Clock &clock) : m_clock(clock) {}
    // A cancelled call ends on a later pass of the event loop, which a test that ends first never
    // runs: whatever still waits ends here, as cancelled, so no suspended caller outlives the test.
    ~ScriptedBotService() override
    {
        // Calls that were already answered are unaffected, as an open gate ignores further
        // openings.
        const auto cancelled = [](const std::shared_ptr<BotTestGate> &gate) { gate->open(std::make_exception_ptr(CancelledError())); };
        for (const Stream &stream : streams) {
            cancelled(stream.gate);
        }
        for (const auto &call : histories) {
            cancelled(call.gate);
        }
        for (const auto &call : actionUndos) {
            cancelled(call.gate);
        }
        for (const auto &call : runUndos) {
            cancelled(call.gate);
        }
        for (const auto &call : continues) {
            cancelled(call.gate);
        }
    }

    bool offline = false;
    std::vector<Stream> streams;
    std::vector<Poll> polls;
    // Taken from the front, one per poll. With one queued answer, the first poll gets it and the
    // second gets defaultReplay.
    std::deque<ReplayAnswer> replays;
    // Answer of a poll when nothing is queued.
    ReplayAnswer defaultReplay = BotReplay{QStringLiteral("running"), {}};
    QStringList stops;
    std::vector<Pending<BotHistory>> histories;
    std::vector<Pending<BotUndoOutcome>> actionUndos;
    std::vector<Pending<BotUndoRunResult>> runUndos;
    std::vector<Pending<QString>> continues;

    bool isOffline() const override { return offline; }

    // Not a coroutine itself: it hands back the task of open(), which starts running when called,
    // so the stream is in the list before this returns.
    QCoro::Task<void> turn(QString message, BotClient::Scope, std::optional<QString> conversationId, BotClient::FrameHandler onFrame,
                           CancelToken cancel) override
    {
        Stream stream;
        stream.kind = QStringLiteral("turn");
        stream.message = message;
        stream.conversationId = conversationId;
        return open(std::move(stream), std::move(onFrame), std::move(cancel));
    }
    QCoro::Task<void> respond(QString runId, QString interruptId, BotClient::Answer answer, BotClient::FrameHandler onFrame,
                              CancelToken cancel) override
    {
        Stream stream;
        stream.kind = QStringLiteral("respond");
        stream.runId = runId;
        stream.interruptId = interruptId;
        stream.answer = answer;
        return open(std::move(stream), std::move(onFrame), std::move(cancel));
    }
    // Only notes the request. The stream stays open until the test ends it or its token is
    // cancelled.
    QCoro::Task<void> stop(QString runId) override
    {
        stops.append(runId);
        co_return;
    }
    QCoro::Task<BotUndoOutcome> undoAction(QString actionId, CancelToken cancel) override
    {
        return pending(actionUndos, actionId, std::move(cancel));
    }
    QCoro::Task<BotUndoRunResult> undoRun(QString runId, CancelToken cancel) override { return pending(runUndos, runId, std::move(cancel)); }
    QCoro::Task<QString> continueRun(QString runId, CancelToken cancel) override { return pending(continues, runId, std::move(cancel)); }
    QCoro::Task<BotHistory> historyForConversation(QString conversationId, CancelToken cancel) override
    {
        return pending(histories, conversationId, std::move(cancel));
    }
    QCoro::Task<BotHistory> historyForItem(QString itemId, CancelToken cancel) override
    {
        // Both history calls share one list; the prefix tells them apart, so item "x" is recorded
        // as "item:x" and conversation "x" as "x".
        return pending(histories, QStringLiteral("item:") + itemId, std::move(cancel));
    }
    // Answers without a gate and ignores its token. The poll is recorded before the answer is
    // picked, so one that throws is still counted.
    QCoro::Task<BotReplay> eventsAfter(QString runId, qint64 after, CancelToken) override
    {
        polls.push_back({runId, after, m_clock.monotonicMs()});
        ReplayAnswer next = defaultReplay;
        if (!replays.empty()) {
            next = std::move(replays.front());
            replays.pop_front();
        }
        if (auto *error = std::get_if<std::exception_ptr>(&next)) {
            std::rethrow_exception(*error);
        }
        co_return std::get<BotReplay>(next);
    }

    const Stream &lastStream() const { return streams.back(); }

private:
    // As a real request does, the cancelled call ends on a later pass of the event loop.
    static void cancelLater(std::shared_ptr<BotTestGate> gate)
    {
        // The lambda owns a share of the gate, so the gate survives until the queued call runs
        // even if the record is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gate] { gate->open(std::make_exception_ptr(CancelledError())); }, Qt::QueuedConnection);
    }

    QCoro::Task<void> open(Stream stream, BotClient::FrameHandler onFrame, CancelToken cancel)
    {
        stream.onFrame = std::move(onFrame);
        stream.cancel = cancel;
        // Taken before the stream is moved into the list. The local share also stays valid when
        // the list grows and moves its records while this call is suspended.
        std::shared_ptr<BotTestGate> gate = stream.gate;
        streams.push_back(std::move(stream));
        CancelRegistration registration(cancel, [gate] { cancelLater(gate); });
        co_await gate->wait();
    }

    template <typename T>
    QCoro::Task<T> pending(std::vector<Pending<T>> &list, QString argument, CancelToken cancel)
    {
        Pending<T> call;
        call.argument = argument;
        list.push_back(call);
        // The registration lives as long as this coroutine, so a cancel during the wait reaches
        // the gate. A failure or cancellation is thrown from the wait, so the last line runs only
        // after answer() has filled the value.
        CancelRegistration registration(cancel, [gate = call.gate] { cancelLater(gate); });
        co_await call.gate->wait();
        co_return std::move(**call.value);
    }

    Clock &m_clock;
};

// Records the notices instead of showing them.
class RecordingBotNotifier : public BotTaskNotifier {
public:
    struct Posted {
        QString title;
        QString body;
        std::optional<QString> conversationId;
    };
    std::vector<Posted> posted;
    int permissionAsks = 0;

    void post(const QString &title, const QString &body, const std::optional<QString> &conversationId) override
    {
        posted.push_back({title, body, conversationId});
    }
    void askPermission() override { ++permissionAsks; }
};

} // namespace quillary::test
