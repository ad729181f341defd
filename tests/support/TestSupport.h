#pragma once

#include "platform/JsonReader.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <stdexcept>
#include <utility>

class QThreadPool;

namespace quillary::test {

// The object of a JSON text written in a test; a malformed text throws.
inline QJsonObject object(const char *json)
{
    return parseJsonObject(QByteArray(json));
}

// A time limit of a wait, grown by QUILLARY_TEST_WAIT_SCALE where everything runs several times
// slower (the sanitizer run). Only how long a test waits grows; what it waits for stays the same.
inline int scaledWait(int milliseconds)
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("QUILLARY_TEST_WAIT_SCALE", &ok);
    return ok && factor > 1 ? milliseconds * factor : milliseconds;
}

namespace detail {

// What a task run by runTask ends with. It is shared with the coroutine that awaits the task, so
// a task that finishes after its time ran out writes here, not into a frame that is gone.
template <typename T>
struct TaskOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

// A free function, not a capturing lambda: the coroutine keeps copies of its parameters and
// reads nothing of the caller's frame when it resumes late.
template <typename T>
QCoro::Task<void> awaitInto(std::shared_ptr<TaskOutcome<T>> outcome, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->result = true;
        } else {
            outcome->result = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) {
        outcome->loop->quit();
    }
}

} // namespace detail

// Runs the event loop until the task finishes, then returns its value or rethrows its error.
// A task that does not finish within timeoutMs (scaled) fails the calling test.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto running = detail::awaitInto<T>(outcome, std::move(task));
    if (!outcome->done) {
        QTimer::singleShot(scaledWait(timeoutMs), &loop, [&loop] { loop.exit(1); });
        loop.exec();
    }
    if (!outcome->done) {
        ADD_FAILURE() << "task did not finish within " << timeoutMs << " ms";
        throw std::runtime_error("task timed out");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->result);
    }
}

// Runs the event loop until pred() holds or timeoutMs (scaled) passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Resident kilobytes of the heaps the C library's allocator makes for threads other than the
// main one (mappings of their own, each starting on a 64 MB boundary), or of the one of them that
// holds block; -1 where they cannot be read.
long threadHeapsResidentKilobytes(const void *block = nullptr);

// Waits until the work started so far on a pool of one thread has run, leaving its thread in
// place (waitForDone ends the pool's threads, and a new thread may take another heap).
void finishStartedWork(QThreadPool *thread);

// The folder that the test process uses as its XDG data, config and cache home.
QString testHome();

// Runs f and returns the error of type E it throws; any other outcome fails the calling test
// (another error is rethrown after the failure is recorded).
template <typename E, typename F>
E expectThrow(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::runtime_error("nothing thrown");
}

} // namespace quillary::test

// Readable GoogleTest output for Qt values.
void PrintTo(const QString &value, std::ostream *os);
void PrintTo(const QByteArray &value, std::ostream *os);
void PrintTo(const QStringList &value, std::ostream *os);
