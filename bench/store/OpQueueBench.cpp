// The offline queue: queueing edits one by one, each saved before enqueue returns. Reports the
// cost of one edit at each queue length (flat when queueing does not grow with what is already
// queued): per_edit is the wall time of one edit, what the user waits for (each edit is synced
// to disk before enqueue returns); cpu_us_per_edit its CPU time and user_us_per_edit the part of
// that spent outside the kernel, so without the file append's write and fsync. Also the bytes this process handed to write()
// while queueing (from /proc/self/io), which grow with the square of the number of edits when
// every save rewrites the whole file.
#include "store/OpQueue.h"
#include "support/BenchSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace quillary;

namespace {

// Bytes written by this process so far; 0 where the kernel does not say.
double bytesWrittenSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toDouble();
        }
    }
    return 0;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double userCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

void QueueOfflineEdits(benchmark::State &state)
{
    const int edits = static_cast<int>(state.range(0));
    const QString markdown = QString(400, QLatin1Char('x'));
    double bytesWritten = 0;
    double finalFileBytes = 0;
    double userSeconds = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        OpQueue queue(dir.filePath("ops.json"));
        const double before = bytesWrittenSoFar();
        const double userBefore = userCpuSeconds();
        const double cpuBefore = processCpuSeconds();
        state.ResumeTiming();
        for (int i = 0; i < edits; ++i) {
            const QString noteId = QString::number(i);
            queue.enqueue(OpQueue::Kind::editNote, OpQueue::noteKey(noteId),
                          {{"noteId", noteId}, {"markdown", markdown}, {"finalize", "0"}});
        }
        state.PauseTiming();
        userSeconds += userCpuSeconds() - userBefore;
        cpuSeconds += processCpuSeconds() - cpuBefore;
        bytesWritten = bytesWrittenSoFar() - before;
        finalFileBytes = static_cast<double>(QFileInfo(queue.filePath()).size());
        state.ResumeTiming();
    }
    // Wall seconds of one edit: the iteration's wall time divided by its edits.
    state.counters["per_edit"] = benchmark::Counter(static_cast<double>(edits),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cpu_us_per_edit"] = cpuSeconds * 1e6 / (static_cast<double>(edits) * static_cast<double>(state.iterations()));
    state.counters["user_us_per_edit"] = userSeconds * 1e6 / (static_cast<double>(edits) * static_cast<double>(state.iterations()));
    state.counters["bytes_written"] = bytesWritten;
    state.counters["final_file_bytes"] = finalFileBytes;
}

} // namespace

BENCHMARK(QueueOfflineEdits)
    ->Arg(bench::size(500, 10))
    ->Arg(bench::size(1000, 20))
    ->Arg(bench::size(2000, 40))
    ->Arg(bench::size(4000, 80))
    ->Arg(bench::size(8000, 160))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
