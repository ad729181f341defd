#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillary::bench {

// Runs the benchmarks named on the command line; the caller has made its application object.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs the event loop until the task finishes, then returns its value or rethrows its error.
template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // No captures: the coroutine keeps its parameters, not a lambda object that may go first.
    auto runner = [](QCoro::Task<T> inner, auto *out, std::exception_ptr *err, bool *finished, QEventLoop *l) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                *out = true;
            } else {
                *out = co_await std::move(inner);
            }
        } catch (...) {
            *err = std::current_exception();
        }
        *finished = true;
        l->quit();
    };
    auto running = runner(std::move(task), &result, &error, &done, &loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace quillary::bench
