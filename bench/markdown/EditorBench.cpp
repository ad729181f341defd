// The editor on the 1 MB note of mixed blocks: loading it (to its first paint, and until laid
// out), the same on a note of real documents of three sizes, one keystroke in its middle from the
// key event to the end of the repaint, the upkeep a keystroke costs, and resident memory while
// 10,000 characters are typed. Offscreen, on virtual time (saves and bursts never fire unless
// the benchmark moves the clock), images never fetched.

#include "NoteEditor.h"
#include "support/BenchSupport.h"

#include "editor/EditorDocumentLayout.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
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

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The page faults the main thread has taken without reading a file: fresh memory from the kernel.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// One load of the editor on a text to its first paint: its wall time, the main thread's CPU
// time (steadier on a busy machine) and page faults for fresh memory. What a load leaves to the
// pool finishes before the next one starts, and every load starts with the memory the process
// freed given back, as the app does once a long note's editor is gone, so that no load reuses
// pages an earlier one left and its faults are its own.
struct Load {
    double wallMs = 0;
    double cpuMs = 0;
    long faults = 0;
};

Load loadToFirstPaint(const QString &text)
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    returnFreedMemory();
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    const long faultsBefore = minorFaults();
    Load cost;
    {
        BenchEditor editor(text);
        cost.wallMs = double(timer.nsecsElapsed()) / 1e6;
        cost.cpuMs = threadCpuMs() - cpuBefore;
        cost.faults = minorFaults() - faultsBefore;
        benchmark::DoNotOptimize(editor.view().storage().length());
    }
    QCoreApplication::processEvents();
    return cost;
}

// Resident memory around opening the editor on the 1 MB note of real documents (64 KB in a short
// run), laying it out and closing it, as a person opens a long note and goes back; first in the
// process. rss_before_MiB: with an editor on a short note of the same kind open and laid out
// (what every editor sets up once: fonts and glyphs of each kind of text); rss_open_MiB:
// with the note open and laid out; rss_after_close_over_before_MiB: what the process holds more
// once the note is closed and the event loop has run (the first iteration: the first long note
// of the process; _max: the most over every iteration). first_open_ms: the first iteration's
// load to the first paint; reopen_ms: the same note opened again once closed (median of the
// iterations after the first), its pages fresh from the kernel again once the closed editor's
// memory went back; reopen_over_first should stay near 1. For the 3 s after the note closes the
// window's thread runs its events and repaints the editor of a short note over and over (as a
// person scrolls the page the window went back to): close_pass_ms is its longest pass in the
// first 0.5 s (the page's first paints), window_pass_ms its longest pass over the 3 s, while
// the memory goes back, and given_back_ms when resident memory came within 8 MiB of before
// (0 if it did not); the longest over the iterations.
void BM_EditorOpenCloseResident(benchmark::State &state)
{
    const QString text = bench::documentsNote(state.range(0) * 1024);
    const auto settleProcess = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    BenchEditor page(bench::documentsNote(32 * 1024));
    page.settle();
    settleProcess();
    // What setting up freed (the documents read, the short note's load) goes back first, as
    // the app gives back what its start freed a moment after its first frame.
    returnFreedMemory();
    const double before = double(residentKilobytes()) / 1024;
    double open = 0;
    std::optional<double> first;
    double most = 0;
    std::optional<double> firstOpenMs;
    std::vector<double> reopenMs;
    double closePassMs = 0;
    double windowPassMs = 0;
    double givenBackMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceClose;
        {
            QElapsedTimer timer;
            timer.start();
            BenchEditor editor(text);
            const double toFirstPaint = double(timer.nsecsElapsed()) / 1e6;
            if (firstOpenMs) {
                reopenMs.push_back(toFirstPaint);
            } else {
                firstOpenMs = toFirstPaint;
            }
            editor.settle();
            open = std::max(open, double(residentKilobytes()) / 1024);
            sinceClose.start();
        }
        std::optional<double> back;
        while (sinceClose.elapsed() < 3000) {
            const double start = double(sinceClose.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            page.view().viewport()->repaint();
            const double end = double(sinceClose.nsecsElapsed()) / 1e6;
            windowPassMs = std::max(windowPassMs, end - start);
            if (start < 500) {
                closePassMs = std::max(closePassMs, end - start);
            }
            if (!back && double(residentKilobytes()) / 1024 - before < 8) {
                back = end;
            }
        }
        givenBackMs = std::max(givenBackMs, back.value_or(0));
        settleProcess();
        const double over = double(residentKilobytes()) / 1024 - before;
        if (!first) {
            first = over;
        }
        most = std::max(most, over);
    }
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_open_MiB"] = open;
    state.counters["rss_after_close_over_before_MiB"] = first.value_or(0);
    state.counters["rss_after_close_over_before_MiB_max"] = most;
    state.counters["first_open_ms"] = firstOpenMs.value_or(0);
    state.counters["reopen_ms"] = percentile(reopenMs, 0.5);
    state.counters["reopen_over_first"] = reopenMs.empty() ? 0 : percentile(reopenMs, 0.5) / *firstOpenMs;
    state.counters["close_pass_ms"] = closePassMs;
    state.counters["window_pass_ms"] = windowPassMs;
    state.counters["given_back_ms"] = givenBackMs;
}
BENCHMARK(BM_EditorOpenCloseResident)
    ->Arg(bench::shortRun() ? 64 : 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(5));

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

// The 1 MB note of real documents against its four quarters (cut at paragraph ends), each
// loaded on its own to the first paint: loading should cost what its parts cost, so
// whole_over_quarters (the whole's time over the sum of the quarters' times) stays near 1;
// cpu_whole_over_quarters is the same in the main thread's CPU time, steadier on a busy machine;
// text_cpu_whole_over_quarters takes an empty note's load off each (what every editor costs
// however short its text), which shows growth in the text's own cost that the fixed part hides;
// parse_ and build_whole_over_quarters split the text's cost into reading the Markdown and
// building the text document from it; qN_per_byte is a quarter's CPU time per byte over the
// whole's; faults_whole and faults_quarters count the main thread's page faults for fresh memory
// in the whole's load and in the quarters' together. Figures are medians over the iterations.
void BM_EditorLoadDocumentsNoteWholeOverQuarters(benchmark::State &state)
{
    const QString whole = bench::documentsNote(state.range(0) * 1024);
    std::vector<QString> quarters;
    for (qsizetype from = 0, k = 1; k <= 4; ++k) {
        qsizetype to = whole.size();
        if (k < 4) {
            const qsizetype cut = whole.lastIndexOf(QStringLiteral("\n\n"), whole.size() * k / 4);
            to = cut > from ? cut + 2 : from;
        }
        quarters.push_back(whole.mid(from, to - from));
        from = to;
    }
    const auto load = loadToFirstPaint;
    // What the first editor of the process sets up (fonts, styles) is left out of every figure.
    load(whole);
    // The two steps of a load on their own, in the main thread's CPU time: the Markdown read
    // into attributed text, and that text built into a bare text document (no view, no layout).
    const auto steps = [](const QString &text) {
        returnFreedMemory();
        const double start = threadCpuMs();
        const MDAttributedString attributed = MarkdownDocument::markdownToAttributed(text);
        const double parsed = threadCpuMs();
        {
            QTextDocument document;
            document.setUndoRedoEnabled(false);
            MarkdownTextDocumentBridge::load(attributed, &document);
            const double built = threadCpuMs();
            return std::pair{parsed - start, built - parsed};
        }
    };
    std::vector<double> parseRatios;
    std::vector<double> buildRatios;
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    std::vector<double> textCpuRatios;
    std::vector<double> wholeMs;
    std::vector<double> wholeFaults;
    std::vector<double> quartersFaults;
    std::vector<std::vector<double>> perByte(4);
    for (auto _ : state) {
        const Load empty = load(QString());
        const Load w = load(whole);
        Load sum;
        std::vector<Load> parts;
        for (const QString &quarter : quarters) {
            parts.push_back(load(quarter));
            sum.wallMs += parts.back().wallMs;
            sum.cpuMs += parts.back().cpuMs;
            sum.faults += parts.back().faults;
        }
        benchmark::DoNotOptimize(sum);
        ratios.push_back(w.wallMs / sum.wallMs);
        cpuRatios.push_back(w.cpuMs / sum.cpuMs);
        textCpuRatios.push_back((w.cpuMs - empty.cpuMs) / std::max(1e-3, sum.cpuMs - 4 * empty.cpuMs));
        wholeMs.push_back(w.wallMs);
        wholeFaults.push_back(double(w.faults));
        quartersFaults.push_back(double(sum.faults));
        const auto [wholeParse, wholeBuild] = steps(whole);
        double quartersParse = 0;
        double quartersBuild = 0;
        for (const QString &quarter : quarters) {
            const auto [parse, build] = steps(quarter);
            quartersParse += parse;
            quartersBuild += build;
        }
        parseRatios.push_back(wholeParse / quartersParse);
        buildRatios.push_back(wholeBuild / quartersBuild);
        for (size_t k = 0; k < 4; ++k) {
            perByte[k].push_back((parts[k].cpuMs / double(quarters[k].size())) / (w.cpuMs / double(whole.size())));
        }
    }
    state.counters["whole_over_quarters"] = percentile(ratios, 0.5);
    state.counters["cpu_whole_over_quarters"] = percentile(cpuRatios, 0.5);
    state.counters["text_cpu_whole_over_quarters"] = percentile(textCpuRatios, 0.5);
    state.counters["parse_whole_over_quarters"] = percentile(parseRatios, 0.5);
    state.counters["build_whole_over_quarters"] = percentile(buildRatios, 0.5);
    state.counters["whole_ms"] = percentile(wholeMs, 0.5);
    state.counters["faults_whole"] = percentile(wholeFaults, 0.5);
    state.counters["faults_quarters"] = percentile(quartersFaults, 0.5);
    for (size_t k = 0; k < 4; ++k) {
        state.counters["q" + std::to_string(k + 1) + "_per_byte"] = percentile(perByte[k], 0.5);
    }
}
BENCHMARK(BM_EditorLoadDocumentsNoteWholeOverQuarters)
    ->Arg(bench::shortRun() ? 32 : 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(5));

// The note of real documents at 4 MB against the same note's first 1 MB (32 and 128 KB in a
// short run), each loaded to its first paint, one after the other in the same run: loading
// should cost what its size does, so x4_over_1 (the larger load's time over the smaller one's)
// stays near 4; cpu_x4_over_1 is the same in the main thread's CPU time. Medians over the
// iterations; runs_x4_over_1 is the same ratio of the text's runs of one look, what a load
// that costs in proportion to its text would show. The 4 MB are of distinct text, which brings paragraph looks the first 1 MB does
// not have, as a long real note does: documents that hold less fail the case.
void BM_EditorLoadDocumentsNote4MBOver1MB(benchmark::State &state)
{
    const QString large = bench::documentsNote(state.range(0) * 1024);
    const QString small = bench::documentsNote(state.range(0) * 1024 / 4);
    if (large.size() < state.range(0) * 1024 * 9 / 10) {
        state.SkipWithError("the documents QUILLARY_BENCH_DOCUMENTS names hold less text than the note's size");
        return;
    }
    loadToFirstPaint(small);
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    std::vector<double> largeMs;
    for (auto _ : state) {
        const Load one = loadToFirstPaint(small);
        const Load four = loadToFirstPaint(large);
        ratios.push_back(four.wallMs / one.wallMs);
        cpuRatios.push_back(four.cpuMs / one.cpuMs);
        largeMs.push_back(four.wallMs);
    }
    state.counters["x4_over_1"] = percentile(ratios, 0.5);
    state.counters["cpu_x4_over_1"] = percentile(cpuRatios, 0.5);
    state.counters["large_ms"] = percentile(largeMs, 0.5);
    // What the text itself asks for: the larger note's runs of one look over the smaller one's
    // (real text is not uniform, so this is not exactly 4), and the load's CPU per run against it.
    const double runs = double(MarkdownDocument::markdownToAttributed(large).runCount())
        / double(std::max<qsizetype>(MarkdownDocument::markdownToAttributed(small).runCount(), 1));
    state.counters["runs_x4_over_1"] = runs;
    state.counters["cpu_per_run_x4_over_1"] = percentile(cpuRatios, 0.5) / runs;
}
BENCHMARK(BM_EditorLoadDocumentsNote4MBOver1MB)
    ->Arg(bench::shortRun() ? 128 : 4096)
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

// The allocator as it ends up by default once large blocks have come and gone (glibc's own
// adaptive limits at their most): blocks up to 32 MB from the heaps, and up to 64 MB kept free
// atop each. Freed memory is all kept for reuse; the anchor of the check below.
bool keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    const bool heap = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, 64 << 20) == 1;
    return heap && trim;
#else
    return false;
#endif
}

// A keystroke in the middle of the 1 MB note of mixed blocks (in a short run too), the host
// keeping the latest text it is told, as the app's note host does: the main thread's CPU time
// per key, with what the event loop runs
// for it, under the allocator as the app sets it (cpu_per_key_ms) and under the anchor, the same
// keys with all freed memory kept for reuse (anchor_cpu_per_key_ms). Each is the least over a
// few rounds of keys, the steadiest figure on a busy machine; the app's rounds come first, as its
// setting may not be one that can be made again once the anchor's replaced it. cpu_over_anchor
// is their ratio: above 3, the run fails, as it does when every keystroke takes the note's
// size in fresh memory from the kernel (page by page, and costly under a hypervisor).
void BM_EditorKeystrokeCpuOverKeptMemory(benchmark::State &state)
{
    BenchEditor editor(bench::mixedNote(1024 * 1024));
    editor.keep = 1;
    editor.caretToMiddle();
    editor.settle();
    const int rounds = bench::shortRun() ? 3 : 5;
    constexpr int keysPerRound = 8;
    const auto leastPerKey = [&editor, rounds] {
        for (int i = 0; i < 3; ++i) {
            editor.key(u'x');
            QCoreApplication::processEvents();
        }
        double least = 0;
        for (int round = 0; round < rounds; ++round) {
            const double start = threadCpuMs();
            for (int i = 0; i < keysPerRound; ++i) {
                editor.key(u'x');
                editor.view().viewport()->repaint();
                QCoreApplication::processEvents();
            }
            const double perKey = (threadCpuMs() - start) / keysPerRound;
            least = round == 0 ? perKey : std::min(least, perKey);
        }
        return least;
    };
    double app = 0;
    double anchor = 0;
    bool anchored = false;
    for (auto _ : state) {
        app = leastPerKey();
        anchored = keepFreedMemoryForReuse();
        anchor = leastPerKey();
        limitFreedMemoryKept();
    }
    state.counters["cpu_per_key_ms"] = app;
    state.counters["anchor_cpu_per_key_ms"] = anchor;
    state.counters["cpu_over_anchor"] = app / std::max(anchor, 1e-3);
    if (anchored && app > 3 * anchor) {
        const std::string message = "a keystroke in the 1 MB note costs " + std::to_string(app / anchor)
                                    + " times the same keystroke with freed memory kept for reuse (at most 3)";
        state.SkipWithError(message.c_str());
    }
}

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

// Last: it changes the allocator's setting while it runs.
BENCHMARK(BM_EditorKeystrokeCpuOverKeptMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it.
    limitFreedMemoryKept();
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
