// The offline queue: queueing edits one by one, each followed by the whole-file save the queue
// makes after every change. The file grows by one operation per edit and is rewritten each
// time, so the bytes written grow with the square of the number of edits.
#include "store/OpQueue.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

void QueueOfflineEdits(benchmark::State &state)
{
    const int edits = static_cast<int>(state.range(0));
    const QString markdown = QString(400, QLatin1Char('x'));
    double bytesWritten = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        OpQueue queue(dir.filePath("ops.json"));
        bytesWritten = 0;
        state.ResumeTiming();
        for (int i = 0; i < edits; ++i) {
            const QString noteId = QString::number(i);
            queue.enqueue(OpQueue::Kind::editNote, OpQueue::noteKey(noteId),
                          {{"noteId", noteId}, {"markdown", markdown}, {"finalize", "0"}});
            state.PauseTiming();
            bytesWritten += static_cast<double>(QFileInfo(queue.filePath()).size());
            state.ResumeTiming();
        }
    }
    state.counters["bytes_written"] = bytesWritten;
    state.counters["final_file_bytes"] = bytesWritten > 0 ? bytesWritten * 2 / (edits + 1) : 0;
}

} // namespace

BENCHMARK(QueueOfflineEdits)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
