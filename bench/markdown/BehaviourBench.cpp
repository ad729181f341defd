// The editor's behaviour on the 1 MB note of mixed blocks: find in page (every match counted
// and marked, the first one current and scrolled to, the view repainted), and what the typing
// rules add to a keystroke. Offscreen.

#include "NoteEditor.h"
#include "support/BenchSupport.h"

#include "editor/EditorFindSurface.h"
#include "markdown/FindInPage.h"
#include "editor/DocumentEditor.h"
#include "editor/DocumentEditorCoordinator.h"
#include "editor/EditorTextView.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>

using namespace quillary;

namespace {

// The note with accents everywhere: every "e" precomposed, every "o" with a combining mark,
// so that folding drops a unit in nearly every word.
QString accentedNote()
{
    QString note = bench::note();
    note.replace(u'e', QStringLiteral("\u00E9")).replace(u'o', QStringLiteral("o\u0308"));
    return note;
}

// Arg 0: a word of the note's prose; arg 1: a word with a diacritic folded away, which the
// note does not hold; arg 2: a word of the accented note.
void BM_FindInPage1MB(benchmark::State &state)
{
    bench::NoteEditor editor(state.range(0) == 2 ? accentedNote() : bench::note(), false);
    const QString query = state.range(0) == 0   ? QStringLiteral("the")
                          : state.range(0) == 1 ? QStringLiteral("cafe")
                                                : QStringLiteral("note");
    FindTextTarget *target = editorFindTarget(&editor.view()).get();
    qsizetype count = 0;
    QElapsedTimer timer;
    double searchMs = 0;
    double markMs = 0;
    double textMs = 0;
    for (auto _ : state) {
        timer.start();
        const QString text = target->findText();
        textMs += double(timer.nsecsElapsed()) / 1e6;
        const QList<FindRange> matches = findInPageMatches(text, query);
        searchMs += double(timer.nsecsElapsed()) / 1e6;
        count = matches.size();
        timer.start();
        target->setFindMarks(matches, matches.isEmpty() ? -1 : 0);
        if (!matches.isEmpty()) {
            target->scrollToFindRange(matches.first());
        }
        markMs += double(timer.nsecsElapsed()) / 1e6;
        editor.view().viewport()->repaint();
        state.PauseTiming();
        target->setFindMarks({}, -1);
        state.ResumeTiming();
    }
    state.counters["matches"] = double(count);
    state.counters["search_ms"] = searchMs / double(state.iterations());
    state.counters["mark_ms"] = markMs / double(state.iterations());
    state.counters["text_ms"] = textMs / double(state.iterations());
}
BENCHMARK(BM_FindInPage1MB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(10));

// The typing rules' share of one keystroke in the middle of the note: the edit gate vetting a
// typed letter, a space and a Return as the text view proposes them, the change not made, and
// the slash menu's look at the caret that follows every edit.
void BM_TypingRulesPerKeystroke(benchmark::State &state)
{
    bench::NoteEditor editor(bench::note(), false);
    EditorTextView &view = editor.view();
    const qsizetype middle = view.document()->findBlock(int(view.storage().length() / 2)).position();
    const QString typed = state.range(0) == 0 ? QStringLiteral("x") : state.range(0) == 1 ? QStringLiteral(" ") : QStringLiteral("\n");
    DocumentEditorCoordinator &coordinator = *editor.editor->coordinator();
    EditorEditGate &gate = coordinator.gate();
    const EditorEditGate::Context context{view.storage(), middle + 1, 0};
    view.setSelectedRange(middle + 1, 0);
    for (auto _ : state) {
        EditorEdit edit;
        edit.start = middle + 1;
        edit.replacement = typed;
        benchmark::DoNotOptimize(gate.vet(edit, context));
        coordinator.updateSlashMenu();
    }
}
BENCHMARK(BM_TypingRulesPerKeystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it, before any other thread starts.
    quillary::limitFreedMemoryKept();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
