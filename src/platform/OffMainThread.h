#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace quillary {

// Runs work on the shared thread pool (or on pool, such as longTextThread): decoding a large
// answer, splitting a long text. The awaiting coroutine resumes on its own thread with the work's
// value, or with the very exception the work threw. The work owns what it reads (values and
// implicitly shared copies), since whoever awaits it may be gone before it ends; what it returns
// is checked against the present state by the caller, which drops a result that came too late.
template <typename F>
QFuture<std::invoke_result_t<F &>> startOffMainThread(F work, QThreadPool *pool = nullptr)
{
    using T = std::invoke_result_t<F &>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    (pool ? pool : QThreadPool::globalInstance())->start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Frees the values on the shared thread pool: the last copy of a list of many thousand strings
// takes a long pass of its own to free. What is still shared elsewhere just loses a reference.
template <typename... T>
void releaseOffMainThread(T &&...values)
{
    QThreadPool::globalInstance()->start([... held = std::forward<T>(values)]() mutable {
        // Gone at the end of this call, on the pool's thread.
        auto gone = std::make_tuple(std::move(held)...);
    });
}

// What offMainThread's caller awaits: the pool's work finishing, and its value.
inline QCoro::Task<void> awaitOffMainThread(QFuture<void> future)
{
    // A named task, not a temporary awaiter: GCC 12 destroys a temporary awaiter twice.
    QCoro::Task<void> waiting = qCoro(future).waitForFinished();
    co_await std::move(waiting);
}

template <typename T>
QCoro::Task<T> takeOffMainThread(QFuture<void> future, std::shared_ptr<std::optional<T>> holder)
{
    QCoro::Task<void> waiting = qCoro(future).waitForFinished();
    co_await std::move(waiting);
    T value = std::move(**holder);
    holder->reset();
    co_return value;
}

// Not a coroutine itself: the work goes to the pool whole and no copy of what it captured stays
// in a coroutine frame on this side. Such a frame can outlive what its caller held (it is freed
// after the caller's own resume when the caller ends in it), and a capture the work cannot give
// up (a copy of a const list) would then free the last copy of a large list on this thread.
template <typename F>
QCoro::Task<std::invoke_result_t<F &>> offMainThread(F work, QThreadPool *pool = nullptr)
{
    using T = std::invoke_result_t<F &>;
    if constexpr (std::is_void_v<T>) {
        return awaitOffMainThread(startOffMainThread(std::move(work), pool));
    } else {
        // The value is moved out to the caller, never copied into the future: a copy kept there
        // would be freed with the future on this thread, after the caller has handed its own on.
        auto holder = std::make_shared<std::optional<T>>();
        QFuture<void> future =
            startOffMainThread([work = std::move(work), holder]() mutable { holder->emplace(work()); }, pool);
        return takeOffMainThread<T>(std::move(future), std::move(holder));
    }
}

} // namespace quillary
