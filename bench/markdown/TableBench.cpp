// Tables in the editor on the 1 MB note of mixed blocks (about 1,600 tables): keeping the
// grids in place after a layout pass, scrolling a screen and typing one character into a cell,
// which rewrites the table's Markdown and tells the editor. Offscreen, on virtual time.

#include "NoteEditor.h"
#include "support/BenchSupport.h"

#include "editor/EditorTableOverlays.h"
#include "editor/InlineTableCanvas.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextEdit>

#include <memory>

using namespace quillary;

namespace {

struct TableBenchEditor : bench::NoteEditor {
    TableBenchEditor()
    {
        QCoreApplication::processEvents();
        QScrollBar *bar = view().verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        view().refreshTableOverlays();
    }

    InlineTableCanvas *firstGrid()
    {
        for (QScrollArea *overlay : view().tableOverlays().overlays()) {
            if (auto *grid = dynamic_cast<InlineTableCanvas *>(overlay->widget())) {
                return grid;
            }
        }
        return nullptr;
    }
};

// Moves the text's scroll position without the view's own scroll handling (which refreshes
// the overlays itself), so the next refresh finds the overlays out of place.
void setScrollQuietly(QScrollBar *bar, int value)
{
    const QSignalBlocker quiet(bar);
    bar->setValue(value);
}

// A refresh that finds every overlay where it belongs: the check each scroll step and layout
// change makes before anything moves.
void BM_TableOverlayRefreshUnchanged1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    for (auto _ : state) {
        editor.view().refreshTableOverlays();
    }
    state.counters["overlays"] = double(editor.view().tableOverlays().overlays().size());
}
BENCHMARK(BM_TableOverlayRefreshUnchanged1MB)->Unit(benchmark::kMicrosecond);

// A refresh after the text moved by one pixel: every overlay in reach is placed anew.
void BM_TableOverlayRefreshMoved1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    QScrollBar *bar = editor.view().verticalScrollBar();
    const int middle = bar->value();
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setScrollQuietly(bar, middle + step++ % 2);
        state.ResumeTiming();
        editor.view().refreshTableOverlays();
    }
    state.counters["overlays"] = double(editor.view().tableOverlays().overlays().size());
}
BENCHMARK(BM_TableOverlayRefreshMoved1MB)->Unit(benchmark::kMicrosecond);

// A refresh after the text moved by a few screens: the grids that came into reach are made,
// the others dropped.
void BM_TableOverlayRefreshNewGrids1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    QScrollBar *bar = editor.view().verticalScrollBar();
    const int middle = bar->value();
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setScrollQuietly(bar, middle + (step++ % 2 == 0 ? 3600 : 0));
        // Grids dropped by the last refresh go before the next one is timed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
        editor.view().refreshTableOverlays();
    }
    state.counters["overlays"] = double(editor.view().tableOverlays().overlays().size());
}
BENCHMARK(BM_TableOverlayRefreshNewGrids1MB)->Unit(benchmark::kMicrosecond);

// One screen of scrolling to its painted frame: the view's own scroll handling (which places
// the overlays), the event loop's pending work and the repaint with the grids on it.
void BM_TableOverlayScrollOneScreen1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    QScrollBar *bar = editor.view().verticalScrollBar();
    const int middle = bar->value();
    int step = 0;
    for (auto _ : state) {
        // Each scroll brings other tables into reach: grids are made and dropped.
        bar->setValue(middle + (step++ % 2 == 0 ? 1200 : 0));
        QCoreApplication::processEvents();
        editor.view().viewport()->repaint();
    }
}
BENCHMARK(BM_TableOverlayScrollOneScreen1MB)->Unit(benchmark::kMillisecond);

// One keystroke in a cell to its painted frame: the key press and release, the work the event
// loop then runs (the table's Markdown written back, the text laid out) and the repaint.
void BM_TableCellKeystroke1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    InlineTableCanvas *grid = editor.firstGrid();
    if (!grid) {
        state.SkipWithError("no grid in sight");
        return;
    }
    QTextEdit *field = grid->cellField(1, 0);
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        const QChar c(u'a' + i++ % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        QCoreApplication::processEvents();
        editor.view().viewport()->repaint();
    }
}
BENCHMARK(BM_TableCellKeystroke1MB)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(50));

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it, before any other thread starts.
    quillary::limitFreedMemoryKept();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
