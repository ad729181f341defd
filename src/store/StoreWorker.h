#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quillary {

// The serialized database queue: one thread that runs posted jobs one at a time, in the order
// they were posted. Background jobs (the library sync's batches) wait in a lane of their own,
// in their order, and run only while no other job is queued: a user's save never waits behind
// more than the one background job already running. Jobs still queued when the worker is
// destroyed run before it stops; the exit hook then runs on the worker thread (it closes the
// connection that lives there).
class StoreWorker : public QThread {
public:
    class Job {
    public:
        virtual ~Job() = default;
        virtual void run() = 0;
    };

    explicit StoreWorker(std::function<void()> onExit = {});
    ~StoreWorker() override;

    template <typename Fn>
    void post(Fn fn)
    {
        struct FnJob final : Job {
            explicit FnJob(Fn f) : fn(std::move(f)) {}
            void run() override { fn(); }
            Fn fn;
        };
        enqueue(std::make_unique<FnJob>(std::move(fn)), {});
    }

    // A background job: behind every other job queued now or later. Ahead: before the other
    // background jobs (the rest of a background job that let other work go first).
    template <typename Fn>
    void postBackground(Fn fn, bool ahead = false)
    {
        struct FnJob final : Job {
            explicit FnJob(Fn f) : fn(std::move(f)) {}
            void run() override { fn(); }
            Fn fn;
        };
        enqueueBackground(std::make_unique<FnJob>(std::move(fn)), ahead);
    }

    // The same, but the job takes the place of a queued job posted under the same key when only
    // jobs with keys were queued after that one: keyed jobs that commute with each other (one
    // per key, latest wins) collapse, and no job without a key changes its order with them.
    template <typename Fn>
    void postReplacing(std::string key, Fn fn)
    {
        struct FnJob final : Job {
            explicit FnJob(Fn f) : fn(std::move(f)) {}
            void run() override { fn(); }
            Fn fn;
        };
        enqueue(std::make_unique<FnJob>(std::move(fn)), std::move(key));
    }

    bool isCurrent() const { return QThread::currentThread() == this; }
    // A job other than a background one is queued: a long background job ends its transaction
    // at its next step and lets it go first.
    bool hasWaitingWork() const { return m_waiting.load(std::memory_order_relaxed) > 0; }
    // Jobs run so far (benchmarks count the store's transactions with it).
    quint64 jobsRun() const { return m_jobsRun.load(); }

    // Waits until every job (background ones too) posted before this call has run, at most bound. True when they
    // all ran; false on time-out or when called on the worker itself (it would wait for itself).
    bool finishQueued(std::chrono::milliseconds bound);

protected:
    void run() override;

private:
    struct Queued {
        std::unique_ptr<Job> job;
        std::string key;
    };
    void enqueue(std::unique_ptr<Job> job, std::string key);
    void enqueueBackground(std::unique_ptr<Job> job, bool ahead);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Queued> m_jobs;
    std::deque<std::unique_ptr<Job>> m_background;
    bool m_stopping = false;
    std::atomic<quint64> m_jobsRun{0};
    // The size of m_jobs, read without the lock.
    std::atomic<int> m_waiting{0};
    std::function<void()> m_onExit;
    quint64 m_heapTopOwner = 0;
};

// The outcome of one job, handed from the worker to whoever waits for it: a coroutine (resumed
// on its own thread through that thread's event loop) or a blocked thread.
template <typename T>
class StoreCompletion {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    void resolve(Value value)
    {
        finish([&] { m_value.emplace(std::move(value)); });
    }
    void fail(std::exception_ptr error)
    {
        finish([&] { m_error = std::move(error); });
    }

    // Blocks the calling thread until the job finished; returns its value or rethrows.
    Value wait()
    {
        std::unique_lock lock(m_mutex);
        m_doneChanged.wait(lock, [this] { return m_done; });
        return take();
    }

    // Awaiter protocol, used by awaitCompletion().
    bool ready()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }
    bool suspend(std::coroutine_handle<> waiter)
    {
        std::lock_guard lock(m_mutex);
        if (m_done) {
            return false;
        }
        m_waiter = waiter;
        // Lives on the awaiting thread, so the resumption is queued to that thread's loop.
        m_context = new QObject;
        return true;
    }
    Value resume()
    {
        std::lock_guard lock(m_mutex);
        return take();
    }

private:
    template <typename Set>
    void finish(Set set)
    {
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        {
            std::lock_guard lock(m_mutex);
            set();
            m_done = true;
            waiter = m_waiter;
            context = m_context;
        }
        m_doneChanged.notify_all();
        if (waiter && context) {
            QObject *ctx = context.data();
            QMetaObject::invokeMethod(
                ctx,
                [ctx, waiter] {
                    ctx->deleteLater();
                    waiter.resume();
                },
                Qt::QueuedConnection);
        }
    }

    Value take()
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        return std::move(*m_value);
    }

    std::mutex m_mutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    QPointer<QObject> m_context;
};

template <typename T>
struct StoreCompletionAwaiter {
    std::shared_ptr<StoreCompletion<T>> completion;
    bool await_ready() { return completion->ready(); }
    bool await_suspend(std::coroutine_handle<> waiter) { return completion->suspend(waiter); }
    T await_resume()
    {
        if constexpr (std::is_void_v<T>) {
            completion->resume();
        } else {
            return completion->resume();
        }
    }
};

// The awaiter and the value are named locals on purpose: GCC 12 destroys a temporary awaiter
// inside a co_await (or co_return) expression twice.
template <typename T>
QCoro::Task<T> awaitCompletion(std::shared_ptr<StoreCompletion<T>> completion)
{
    StoreCompletionAwaiter<T> awaiter{std::move(completion)};
    if constexpr (std::is_void_v<T>) {
        co_await awaiter;
    } else {
        T value = co_await awaiter;
        co_return value;
    }
}

} // namespace quillary
