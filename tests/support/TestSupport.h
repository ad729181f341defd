#pragma once

#include "platform/JsonReader.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quillary::test {

// The object of a JSON text written in a test; a malformed text throws.
inline QJsonObject object(const char *json)
{
    return parseJsonObject(QByteArray(json));
}

// Runs the event loop until the task finishes, then returns its value or rethrows its error.
// A task that does not finish within timeoutMs fails the calling test.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
        loop.exec();
    }
    if (!done) {
        ADD_FAILURE() << "task did not finish within " << timeoutMs << " ms";
        throw std::runtime_error("task timed out");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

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
