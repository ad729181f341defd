#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillary::bench {

// CI runs every benchmark program once with QUILLARY_BENCH_SHORT set, to see that each still
// runs to its end; the programs then take their shortest settings.
inline bool shortRun()
{
    static const bool value = std::getenv("QUILLARY_BENCH_SHORT") != nullptr;
    return value;
}

// A fixed iteration count, or at most two in a short run.
inline benchmark::IterationCount iterations(benchmark::IterationCount count)
{
    return shortRun() ? std::min<benchmark::IterationCount>(count, 2) : count;
}

// A size (edits, items, rows), or the given small one in a short run.
inline int64_t size(int64_t full, int64_t small)
{
    return shortRun() ? small : full;
}

// The anchor every program's figures are given against, as a ratio measured in the same run:
// the bare QJsonDocument parse of about 1 MB of records (fixed text, CPU and memory bound, no
// project code), which moves with the machine's load as the figures do.
inline const QByteArray &anchorBytes()
{
    static const QByteArray bytes = [] {
        QJsonArray rows;
        for (int i = 0; i < 2500; ++i) {
            rows.append(QJsonObject{{"id", QStringLiteral("row-%1").arg(i)},
                                    {"title", QStringLiteral("A title of the anchor's record number %1").arg(i)},
                                    {"url", QStringLiteral("https://example.org/anchor/%1").arg(i)},
                                    {"text", QStringLiteral("Words of the anchor's text. ").repeated(8)},
                                    {"n", i}});
        }
        return QJsonDocument(QJsonObject{{"rows", rows}}).toJson(QJsonDocument::Compact);
    }();
    return bytes;
}

inline void BM_Anchor_JsonParse1MB(benchmark::State &state)
{
    const QByteArray &bytes = anchorBytes();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

// Registers the anchor in a program that reports against it (call before runBenchmarks).
inline void registerAnchor()
{
    benchmark::RegisterBenchmark("BM_Anchor_JsonParse1MB", BM_Anchor_JsonParse1MB)->Unit(benchmark::kMillisecond);
}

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
