// The offline queue: queueing edits one by one, each saved before enqueue returns. Reports the
// bytes this process handed to write() while queueing (from /proc/self/io), which grow with the
// square of the number of edits when every save rewrites the whole file.
#include "store/OpQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

void QueueOfflineEdits(benchmark::State &state)
{
    const int edits = static_cast<int>(state.range(0));
    const QString markdown = QString(400, QLatin1Char('x'));
    double bytesWritten = 0;
    double finalFileBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        OpQueue queue(dir.filePath("ops.json"));
        const double before = bytesWrittenSoFar();
        state.ResumeTiming();
        for (int i = 0; i < edits; ++i) {
            const QString noteId = QString::number(i);
            queue.enqueue(OpQueue::Kind::editNote, OpQueue::noteKey(noteId),
                          {{"noteId", noteId}, {"markdown", markdown}, {"finalize", "0"}});
        }
        state.PauseTiming();
        bytesWritten = bytesWrittenSoFar() - before;
        finalFileBytes = static_cast<double>(QFileInfo(queue.filePath()).size());
        state.ResumeTiming();
    }
    state.counters["bytes_written"] = bytesWritten;
    state.counters["final_file_bytes"] = finalFileBytes;
}

} // namespace

BENCHMARK(QueueOfflineEdits)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
