// The editor on the 1 MB note of mixed blocks: loading it (to its first paint, and until laid
// out), the same on a note of real documents of three sizes, one keystroke in its middle from the
// key event to the end of the repaint, the upkeep a keystroke costs, and resident memory while
// 10,000 characters are typed. Offscreen, on virtual time (saves and bursts never fire unless
// the benchmark moves the clock), images never fetched.

#include "NoteEditor.h"
#include "support/BenchSupport.h"

#include "editor/EditorDocumentLayout.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quillary;

namespace {

struct BenchEditor : bench::NoteEditor {
    using NoteEditor::NoteEditor;

    void caretToMiddle()
    {
        QTextCursor c(view().document());
        c.setPosition(view().document()->findBlock(int(view().storage().length() / 2)).position());
        c.movePosition(QTextCursor::EndOfBlock);
        view().setTextCursor(c);
        view().ensureCursorVisible();
        view().viewport()->repaint();
    }

    EditorDocumentLayout &layout() { return view().textLayout(); }

    // The rest of the note is laid out while the event loop is idle, as in the first moments
    // after a note opens.
    void settle()
    {
        while (!layout().isComplete()) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    void key(QChar c)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&view(), &press);
        QApplication::sendEvent(&view(), &release);
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Opening the editor on the 1 MB note up to its first paint: the note parsed, put into the
// document, the visible part laid out and painted (the rest is laid out later, while idle).
void BM_EditorLoad1MBToFirstPaint(benchmark::State &state)
{
    for (auto _ : state) {
        BenchEditor editor;
        benchmark::DoNotOptimize(editor.view().storage().length());
        state.PauseTiming();
        editor.editor.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bench::noteBytes());
}
BENCHMARK(BM_EditorLoad1MBToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

// The same, on to the end of the layout of the whole note that the idle time finishes.
void BM_EditorLoad1MBLaidOut(benchmark::State &state)
{
    for (auto _ : state) {
        BenchEditor editor;
        editor.settle();
        benchmark::DoNotOptimize(editor.view().storage().length());
        state.PauseTiming();
        editor.editor.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bench::noteBytes());
}
BENCHMARK(BM_EditorLoad1MBLaidOut)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(5));

// To the first paint on the first 256 KB, 512 KB and 1 MB of a note of real documents: the
// time per byte should not grow with the size.
void BM_EditorLoadDocumentsNoteToFirstPaint(benchmark::State &state)
{
    const QString text = bench::documentsNote(state.range(0) * 1024);
    for (auto _ : state) {
        BenchEditor editor(text);
        benchmark::DoNotOptimize(editor.view().storage().length());
        state.PauseTiming();
        editor.editor.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_EditorLoadDocumentsNoteToFirstPaint)
    ->Apply(bench::documentSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(5));

// Arg 1: the host hears of every edit (the whole note is written as Markdown per keystroke);
// arg 0: it does not, which leaves the text view's own work and the upkeep; arg 2: as 0, with
// a pause before every keystroke, so that each one records an undo step.
void BM_EditorKeystrokeInTheMiddle(benchmark::State &state)
{
    BenchEditor editor(bench::note(), state.range(0) == 1);
    editor.caretToMiddle();
    editor.settle();
    std::vector<double> latencies;
    std::vector<double> laidOut;
    std::vector<double> upkeepLines;
    std::vector<double> blocksTouched;
    std::vector<double> between;
    QElapsedTimer timer;
    for (auto _ : state) {
        editor.view().storage().resetBlocksTouched();
        editor.editor->coordinator()->resetUpkeepLines();
        editor.layout().resetBlocksLaidOut();
        if (state.range(0) == 2) {
            editor.clock.advance(800);
        }
        // What the last keystroke left for the event loop runs before the next one comes, as
        // between a person's keystrokes; its time is reported on its own.
        timer.start();
        QCoreApplication::processEvents();
        between.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.start();
        editor.key(u'x');
        editor.view().viewport()->repaint();
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        upkeepLines.push_back(editor.editor->coordinator()->upkeepLines());
        blocksTouched.push_back(editor.view().storage().blocksTouched());
        laidOut.push_back(double(editor.layout().blocksLaidOut()));
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["between_p95_ms"] = percentile(between, 0.95);
    state.counters["upkeep_lines_max"] = percentile(upkeepLines, 1.0);
    state.counters["blocks_touched_max"] = percentile(blocksTouched, 1.0);
    state.counters["laid_out_max"] = percentile(laidOut, 1.0);
    state.counters["paragraphs"] = editor.view().document()->blockCount();
}
BENCHMARK(BM_EditorKeystrokeInTheMiddle)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(200));

// 10,000 characters as words of six keystrokes with a pause after each (a new undo step
// every word, so the history fills up to its 200 steps), resident memory before and after.
// The host callback is left out to keep the run short; it keeps nothing. It takes minutes, so
// it runs only when QUILLARY_BENCH_TYPING is set.
void BM_EditorTyping10000Characters(benchmark::State &state)
{
    for (auto _ : state) {
        BenchEditor editor(bench::note(), false);
        editor.caretToMiddle();
        editor.settle();
        const long before = residentKilobytes();
        for (int i = 0; i < 10000; ++i) {
            editor.key(i % 6 == 5 ? QChar(u' ') : QChar(u'a' + i % 26));
            if (i % 6 == 5) {
                editor.clock.advance(800);
            }
        }
        QCoreApplication::processEvents();
        const long after = residentKilobytes();
        state.counters["rss_before_MB"] = double(before) / 1024;
        state.counters["rss_after_MB"] = double(after) / 1024;
        state.counters["undo_steps"] = editor.editor->coordinator()->undoDepth();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::registerAnchor();
    if (qEnvironmentVariableIsSet("QUILLARY_BENCH_TYPING")) {
        benchmark::RegisterBenchmark("BM_EditorTyping10000Characters", BM_EditorTyping10000Characters)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return quillary::bench::runBenchmarks(argc, argv);
}
