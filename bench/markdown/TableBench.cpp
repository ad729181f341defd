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

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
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

void BM_TableOverlayRefresh1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    for (auto _ : state) {
        editor.view().refreshTableOverlays();
    }
    state.counters["overlays"] = double(editor.view().tableOverlays().overlays().size());
}
BENCHMARK(BM_TableOverlayRefresh1MB)->Unit(benchmark::kMicrosecond);

void BM_TableOverlayScrollOneScreen1MB(benchmark::State &state)
{
    TableBenchEditor editor;
    QScrollBar *bar = editor.view().verticalScrollBar();
    const int middle = bar->value();
    int step = 0;
    for (auto _ : state) {
        // Each scroll brings other tables into reach: grids are made and dropped.
        bar->setValue(middle + (step++ % 2 == 0 ? 1200 : 0));
    }
}
BENCHMARK(BM_TableOverlayScrollOneScreen1MB)->Unit(benchmark::kMillisecond);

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
    int i = 0;
    for (auto _ : state) {
        const QChar c(u'a' + i++ % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}
BENCHMARK(BM_TableCellKeystroke1MB)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
