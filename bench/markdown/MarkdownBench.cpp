// Speed of the note dialect's conversions on a 1 MB note of mixed blocks, beside cmark-gfm's
// parse and CommonMark rendering of the same text when that library is installed.

#include "MixedNote.h"
#include "support/BenchSupport.h"
#include "markdown/MDBlock.h"
#include "markdown/MarkdownDocument.h"
#include "markdown/MarkdownTextDocumentBridge.h"
#include "platform/ProcessMemory.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#ifdef QUILLARY_HAVE_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <ctime>
#include <vector>

using namespace quillary;

namespace {

using bench::note;
using bench::noteBytes;

void BM_MarkdownToEditorText(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(MarkdownDocument::markdownToAttributed(note()));
    }
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_MarkdownToEditorText)->Unit(benchmark::kMillisecond);

void BM_EditorTextToMarkdown(benchmark::State &state)
{
    const MDAttributedString text = MarkdownDocument::markdownToAttributed(note());
    for (auto _ : state) {
        benchmark::DoNotOptimize(MarkdownDocument::attributedToMarkdown(text));
    }
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_EditorTextToMarkdown)->Unit(benchmark::kMillisecond);

void BM_ReadOnlyBlocks(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseMarkdownBlocks(note()));
    }
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_ReadOnlyBlocks)->Unit(benchmark::kMillisecond);

// The whole load of a note into a text document: the Markdown parsed into editor text and
// that text put into the document.
void BM_LoadIntoTextDocument(benchmark::State &state)
{
    for (auto _ : state) {
        QTextDocument document;
        // As in the editor, whose own history replaces the document's.
        document.setUndoRedoEnabled(false);
        MarkdownTextDocumentBridge::load(MarkdownDocument::markdownToAttributed(note()), &document);
        benchmark::DoNotOptimize(document.blockCount());
    }
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_LoadIntoTextDocument)->Unit(benchmark::kMillisecond);

// The second half of that load alone: parsed editor text put into the document.
void BM_BridgeIntoTextDocument(benchmark::State &state)
{
    const MDAttributedString text = MarkdownDocument::markdownToAttributed(note());
    for (auto _ : state) {
        QTextDocument document;
        // As in the editor, whose own history replaces the document's.
        document.setUndoRedoEnabled(false);
        MarkdownTextDocumentBridge::load(text, &document);
        benchmark::DoNotOptimize(document.blockCount());
    }
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_BridgeIntoTextDocument)->Unit(benchmark::kMillisecond);

// The load, parse and bridge timed apart, on the first 256 KB, 512 KB and 1 MB of a note of
// real documents (a note made of many long prose documents one after another; see
// bench::documentsNote): the time per byte should not grow with the size.
void BM_DocumentsNoteParse(benchmark::State &state)
{
    const QString text = bench::documentsNote(state.range(0) * 1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MarkdownDocument::markdownToAttributed(text));
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_DocumentsNoteParse)->Apply(bench::documentSizes)->Unit(benchmark::kMillisecond);

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The parse and the bridge of the note of real documents at 4 MB against its first 1 MB (128
// and 32 KB in a short run), one after the other in each round, in the main thread's CPU time:
// parse_x4_over_1 and bridge_x4_over_1 are the medians of the rounds' ratios and should stay
// near 4. Each step starts with the memory freed before it given back, as a load in the app does.
void BM_DocumentsNote4MBOver1MB(benchmark::State &state)
{
    const QString large = bench::documentsNote(state.range(0) * 1024);
    const QString small = bench::documentsNote(state.range(0) * 1024 / 4);
    if (large.size() < state.range(0) * 1024 * 9 / 10) {
        state.SkipWithError("the documents QUILLARY_BENCH_DOCUMENTS names hold less text than the note's size");
        return;
    }
    const auto steps = [](const QString &markdown) {
        returnFreedMemory();
        const double start = threadCpuMs();
        const MDAttributedString text = MarkdownDocument::markdownToAttributed(markdown);
        const double parsed = threadCpuMs();
        QTextDocument document;
        document.setUndoRedoEnabled(false);
        MarkdownTextDocumentBridge::load(text, &document);
        return std::pair{parsed - start, threadCpuMs() - parsed};
    };
    steps(small);
    std::vector<double> parse;
    std::vector<double> bridge;
    for (auto _ : state) {
        const auto [smallParse, smallBridge] = steps(small);
        const auto [largeParse, largeBridge] = steps(large);
        parse.push_back(largeParse / std::max(smallParse, 1e-3));
        bridge.push_back(largeBridge / std::max(smallBridge, 1e-3));
    }
    state.counters["parse_x4_over_1"] = median(parse);
    state.counters["bridge_x4_over_1"] = median(bridge);
}
BENCHMARK(BM_DocumentsNote4MBOver1MB)
    ->Arg(bench::shortRun() ? 128 : 4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(9));

void BM_DocumentsNoteBridge(benchmark::State &state)
{
    const QString markdown = bench::documentsNote(state.range(0) * 1024);
    const MDAttributedString text = MarkdownDocument::markdownToAttributed(markdown);
    for (auto _ : state) {
        QTextDocument document;
        // As in the editor, whose own history replaces the document's.
        document.setUndoRedoEnabled(false);
        MarkdownTextDocumentBridge::load(text, &document);
        benchmark::DoNotOptimize(document.blockCount());
    }
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}
BENCHMARK(BM_DocumentsNoteBridge)->Apply(bench::documentSizes)->Unit(benchmark::kMillisecond);

#ifdef QUILLARY_HAVE_CMARK_GFM
// One parse by cmark-gfm, with the table and strikethrough extensions (the dialect has both)
// or without.
void cmarkGfmParse(const QByteArray &utf8, bool extensions)
{
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char *name : {"table", "strikethrough"}) {
        if (!extensions) {
            break;
        }
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(document);
    cmark_node_free(document);
    cmark_parser_free(parser);
}

// CommonMark alone, and with the table and strikethrough extensions.
void BM_CmarkGfmParse(benchmark::State &state)
{
    cmark_gfm_core_extensions_ensure_registered();
    const QByteArray utf8 = note().toUtf8();
    const bool extensions = state.range(0) != 0;
    for (auto _ : state) {
        cmarkGfmParse(utf8, extensions);
    }
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_CmarkGfmParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// cmark-gfm's CommonMark renderer on the parsed note (with the dialect's two extensions): the
// counterpart of writing editor text back to Markdown.
void BM_CmarkGfmRenderCommonMark(benchmark::State &state)
{
    cmark_gfm_core_extensions_ensure_registered();
    const QByteArray utf8 = note().toUtf8();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char *name : {"table", "strikethrough"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    for (auto _ : state) {
        char *markdown = cmark_render_commonmark(document, CMARK_OPT_DEFAULT, 0);
        benchmark::DoNotOptimize(markdown);
        free(markdown);
    }
    cmark_node_free(document);
    cmark_parser_free(parser);
    state.SetBytesProcessed(state.iterations() * noteBytes());
}
BENCHMARK(BM_CmarkGfmRenderCommonMark)->Unit(benchmark::kMillisecond);

// The dialect's reader against cmark-gfm's parse with tables and strikethrough, on the same
// text one after the other in each round: arg 0 the 1 MB note of mixed blocks, arg 1 the
// first 1 MB of the note of real documents (see bench::documentsNote). over_cmark_gfm is the
// median of the rounds' ratios of the main thread's CPU time; the aim is 0.9 or less on both.
void BM_MarkdownToEditorTextOverCmarkGfm(benchmark::State &state)
{
    cmark_gfm_core_extensions_ensure_registered();
    const QString text = state.range(0) == 0 ? note() : bench::documentsNote((bench::shortRun() ? 64 : 1024) * 1024);
    const QByteArray utf8 = text.toUtf8();
    const auto cmark = [&utf8] { cmarkGfmParse(utf8, true); };
    // Each side's first run sets up what it keeps (patterns, styles, the extensions).
    benchmark::DoNotOptimize(MarkdownDocument::markdownToAttributed(text));
    cmark();
    std::vector<double> ratios;
    std::vector<double> ownMs;
    std::vector<double> cmarkMs;
    for (auto _ : state) {
        double start = threadCpuMs();
        {
            const MDAttributedString attributed = MarkdownDocument::markdownToAttributed(text);
            benchmark::DoNotOptimize(attributed.runCount());
        }
        const double own = threadCpuMs() - start;
        start = threadCpuMs();
        cmark();
        const double theirs = threadCpuMs() - start;
        ratios.push_back(own / std::max(theirs, 1e-3));
        ownMs.push_back(own);
        cmarkMs.push_back(theirs);
    }
    state.counters["over_cmark_gfm"] = median(ratios);
    state.counters["own_cpu_ms"] = median(ownMs);
    state.counters["cmark_gfm_cpu_ms"] = median(cmarkMs);
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_MarkdownToEditorTextOverCmarkGfm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(31));
#endif

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it.
    limitFreedMemoryKept();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
