// The page of an item in Trash showing a 1 MB plain text (a saved file's source) or a 1 MB note
// (its Markdown shown as blocks): opening it up to its first paint, then every main-thread pass
// until it is quiet; the text coming in to the page on show, and the places its body was drawn
// at meanwhile; frames of scrolling it; resizing it. The text is real documents
// (QUILLARY_BENCH_DOCUMENTS) or the generated prose.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/MainThreadWatch.h"

#include "markdown/MixedNote.h"

#include "library/TrashedItemPage.h"
#include "markdown/ScrolledPieceColumn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace quillary;

namespace {

LibraryItem trashedTextItem()
{
    LibraryItem item;
    item.userItemId = QStringLiteral("bench-trashed-text");
    item.title = QStringLiteral("A long text file");
    item.platform = QStringLiteral("file");
    item.mediaKind = QStringLiteral("document");
    item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    return item;
}

const QString &trashedText()
{
    static const QString text = bench::documentsNote(bench::size(1000 * 1000, 64 * 1000));
    return text;
}

QCoro::Task<ItemTrash::RestoreOutcome> noRestore()
{
    co_return ItemTrash::RestoreOutcome{};
}

QCoro::Task<void> noPurge()
{
    co_return;
}

// What the page shows: a file's source (plain text) or a note (Markdown).
enum class TrashedShown { source, note };

TrashedItemDoc trashedDoc(TrashedShown shown)
{
    const QString title = shown == TrashedShown::note ? QStringLiteral("Note") : QStringLiteral("Source");
    return TrashedItemDoc{QStringLiteral("source"), title, trashedText()};
}

// The page, with its text unless empty.
std::unique_ptr<TrashedItemPage> trashedPage(TrashedShown shown, bool empty = false)
{
    auto page = std::make_unique<TrashedItemPage>(trashedTextItem(), [] { return noRestore(); }, [] { return noPurge(); }, 32, 16,
                                                  TrashedItemPage::Services{});
    if (!empty)
        page->setDocs({trashedDoc(shown)});
    return page;
}

// Runs the event loop until nothing has happened on it for a while (the page's own work, done
// in passes, is over), or the limit; each event is shown to seen.
void runUntilQuiet(bench::MainThreadWatch *watch, qint64 quietMs = 300, qint64 limitMs = 60000,
                   const std::function<void(QObject *, QEvent *)> &seen = {})
{
    QElapsedTimer limit;
    limit.start();
    QElapsedTimer quiet;
    quiet.start();
    watch->afterEvent = [&quiet, &seen](QObject *receiver, QEvent *event) {
        quiet.restart();
        if (seen)
            seen(receiver, event);
    };
    while (quiet.elapsed() < quietMs && limit.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watch->afterEvent = nullptr;
}

// Runs the event loop until the page's viewport has painted, or the limit; false at the limit.
bool runUntilPainted(bench::MainThreadWatch *watch, TrashedItemPage &page, qint64 limitMs = 60000)
{
    bool painted = false;
    QWidget *viewport = page.viewport();
    watch->afterEvent = [&](QObject *receiver, QEvent *event) {
        if (event->type() != QEvent::Paint)
            return;
        auto *widget = qobject_cast<QWidget *>(receiver);
        painted = painted || (widget && (widget == viewport || viewport->isAncestorOf(widget)));
    };
    QElapsedTimer limit;
    limit.start();
    while (!painted && limit.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watch->afterEvent = nullptr;
    return painted;
}

// From making the page with its text to its first paint; then every pass until the event loop
// is quiet counts for the longest one (what a click on Restore or the rail waits behind).
void trashedPageOpenToFirstPaint(benchmark::State &state, TrashedShown shown)
{
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    std::vector<double> paints;
    std::vector<double> stalls;
    for (auto _ : state) {
        watch->start();
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<TrashedItemPage> page = trashedPage(shown);
        page->resize(900, 900);
        page->show();
        if (!runUntilPainted(watch, *page)) {
            state.SkipWithError("the page was not painted");
            break;
        }
        const double firstPaint = timer.nsecsElapsed() / 1e6;
        runUntilQuiet(watch);
        watch->stop();
        state.SetIterationTime(firstPaint / 1000.0);
        paints.push_back(firstPaint);
        stalls.push_back(watch->longestMs());
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (paints.empty())
        return;
    state.counters["first_paint_min_ms"] = *std::min_element(paints.begin(), paints.end());
    state.counters["first_paint_median_ms"] = bench::median(paints);
    state.counters["longest_event_min_ms"] = *std::min_element(stalls.begin(), stalls.end());
    state.counters["longest_event_median_ms"] = bench::median(stalls);
    state.counters["text_kb"] = double(trashedText().size()) / 1000;
}
void BM_TrashedTextPageOpenToFirstPaint(benchmark::State &state)
{
    trashedPageOpenToFirstPaint(state, TrashedShown::source);
}
BENCHMARK(BM_TrashedTextPageOpenToFirstPaint)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);

// The page on show, its text coming in as the app's store or service gives it: from the text set
// to the body's first paint, the longest pass until the event loop is quiet, and the places the
// body was drawn at meanwhile (in the page's view, with the page's scroll): each one after the
// first is the body moving on screen after it was shown.
void BM_TrashedNotePageTextComesInToStillBody(benchmark::State &state)
{
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    std::vector<double> paints;
    std::vector<double> stalls;
    std::vector<double> moves;
    for (auto _ : state) {
        std::unique_ptr<TrashedItemPage> page = trashedPage(TrashedShown::note, true);
        page->resize(900, 900);
        page->show();
        if (!runUntilPainted(watch, *page)) {
            state.SkipWithError("the empty page was not painted");
            break;
        }
        runUntilQuiet(watch);
        watch->start();
        QElapsedTimer timer;
        timer.start();
        page->setDocs({trashedDoc(TrashedShown::note)});
        auto *body = page->findChild<ScrolledPieceColumn *>();
        std::set<std::pair<int, int>> drawnAt;
        double firstPaint = -1;
        runUntilQuiet(watch, 300, 60000, [&](QObject *receiver, QEvent *event) {
            auto *widget = qobject_cast<QWidget *>(receiver);
            if (event->type() != QEvent::Paint || !widget || !body || !body->isAncestorOf(widget))
                return;
            if (firstPaint < 0)
                firstPaint = timer.nsecsElapsed() / 1e6;
            drawnAt.insert({body->mapTo(page->viewport(), QPoint()).y(), page->verticalScrollBar()->value()});
        });
        watch->stop();
        if (firstPaint < 0) {
            state.SkipWithError("the body was not painted");
            break;
        }
        state.SetIterationTime(firstPaint / 1000.0);
        paints.push_back(firstPaint);
        stalls.push_back(watch->longestMs());
        moves.push_back(double(drawnAt.size()) - 1);
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (paints.empty())
        return;
    state.counters["body_paint_median_ms"] = bench::median(paints);
    state.counters["longest_event_median_ms"] = bench::median(stalls);
    state.counters["body_moves_max"] = *std::max_element(moves.begin(), moves.end());
    state.counters["body_moves_median"] = bench::median(moves);
}
BENCHMARK(BM_TrashedNotePageTextComesInToStillBody)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);

// On the opened page: jumps of the scroll bar through the text (to a tenth, a half, the end and
// back up), each until the page has painted and is quiet again; and widths the page is resized
// to, the same way. Reported: the longest main-thread pass of each, and the time of a jump to its
// paint.
void trashedPageScrollAndResize(benchmark::State &state, TrashedShown shown)
{
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    std::unique_ptr<TrashedItemPage> page = trashedPage(shown);
    page->resize(900, 900);
    page->show();
    if (!runUntilPainted(watch, *page)) {
        state.SkipWithError("the page was not painted");
        return;
    }
    runUntilQuiet(watch);
    QScrollBar *bar = page->verticalScrollBar();
    std::vector<double> scrollStalls;
    std::vector<double> scrollPaints;
    std::vector<double> resizeStalls;
    for (auto _ : state) {
        for (const double at : {0.1, 0.5, 1.0, 0.3, 0.0}) {
            watch->start();
            QElapsedTimer timer;
            timer.start();
            bar->setValue(int(bar->maximum() * at));
            if (!runUntilPainted(watch, *page)) {
                state.SkipWithError("the scrolled page was not painted");
                return;
            }
            scrollPaints.push_back(timer.nsecsElapsed() / 1e6);
            runUntilQuiet(watch);
            watch->stop();
            scrollStalls.push_back(watch->longestMs());
        }
        for (const int width : {700, 1100, 900}) {
            watch->start();
            page->resize(width, 900);
            if (!runUntilPainted(watch, *page)) {
                state.SkipWithError("the resized page was not painted");
                return;
            }
            runUntilQuiet(watch);
            watch->stop();
            resizeStalls.push_back(watch->longestMs());
        }
        state.SetIterationTime(bench::median(scrollPaints) / 1000.0);
    }
    state.counters["scroll_paint_median_ms"] = bench::median(scrollPaints);
    state.counters["scroll_longest_event_ms"] = *std::max_element(scrollStalls.begin(), scrollStalls.end());
    state.counters["resize_longest_event_ms"] = *std::max_element(resizeStalls.begin(), resizeStalls.end());
}
void BM_TrashedTextPageScrollAndResize(benchmark::State &state)
{
    trashedPageScrollAndResize(state, TrashedShown::source);
}
BENCHMARK(BM_TrashedTextPageScrollAndResize)->UseManualTime()->Iterations(bench::iterations(1))->Unit(benchmark::kMillisecond);

void BM_TrashedNotePageOpenToFirstPaint(benchmark::State &state)
{
    trashedPageOpenToFirstPaint(state, TrashedShown::note);
}
BENCHMARK(BM_TrashedNotePageOpenToFirstPaint)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);

void BM_TrashedNotePageScrollAndResize(benchmark::State &state)
{
    trashedPageScrollAndResize(state, TrashedShown::note);
}
BENCHMARK(BM_TrashedNotePageScrollAndResize)->UseManualTime()->Iterations(bench::iterations(1))->Unit(benchmark::kMillisecond);

} // namespace

