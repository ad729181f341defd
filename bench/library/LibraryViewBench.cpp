// The painted library list over 10,000 rows: a frame of the visible rows, one screen of
// scrolling, the list after a search answer, and the memory the page holds.
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"
#include "platform/ProcessMemory.h"
#include "support/BenchSupport.h"
#include "LibraryBench.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

using namespace quillary;

namespace {

const QDateTime kViewBenchNow(QDate(2026, 3, 10), QTime(15, 0), Qt::UTC);

// Rows of every shape: long and short titles, excerpts, durations, folders.
LibraryListInput viewBenchInput(int count)
{
    LibraryListInput input;
    input.sort = QStringLiteral("activity");
    for (int i = 0; i < count + 12; ++i) {
        LibraryItem item;
        item.userItemId = QStringLiteral("item-%1").arg(i);
        item.createdAt = kViewBenchNow.addSecs(-qint64(i) * 5400 - 60).toString(Qt::ISODate);
        item.activityAt = kViewBenchNow.addSecs(-qint64(i) * 5400).toString(Qt::ISODate);
        item.title = i % 4 == 0 ? QStringLiteral("A rather long saved page title that wraps onto a second line number %1").arg(i)
                                : QStringLiteral("Saved page %1").arg(i);
        item.url = QStringLiteral("https://example.com/%1").arg(i);
        item.platform = i % 3 == 0 ? QStringLiteral("youtube") : QStringLiteral("webpage");
        if (i % 2 == 0) {
            item.sourceSnippet = QStringLiteral("Some **excerpt** of the page that runs on for a while, item %1.").arg(i);
        }
        if (i % 3 == 0) {
            item.durationSeconds = 60.0 * (i % 90) + 30;
        }
        if (i % 5 == 0) {
            item.folderName = QStringLiteral("Research");
        }
        (i < count ? input.items : input.pinned).append(item);
    }
    return input;
}

LibraryCalendar viewBenchCalendar()
{
    return LibraryCalendar{QCalendar(), QTimeZone("UTC"), QLocale(QStringLiteral("en_US"))};
}

struct ViewBenchPage {
    LibraryListModel rows;
    std::unique_ptr<LibraryListView> view;

    explicit ViewBenchPage(int count)
    {
        rows.setCalendar(viewBenchCalendar());
        rows.setInput(viewBenchInput(count), kViewBenchNow);
        view = std::make_unique<LibraryListView>(&rows, nullptr);
        view->resize(360, 800);
        view->show();
    }
    void paint(QImage &target) { view->viewport()->render(&target); }
};

void reportPercentiles(benchmark::State &state, std::vector<double> &ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        return;
    }
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
}

// One frame of the rows on screen, in the middle of 10,000 rows.
void BM_LibraryListView_PaintVisibleRows_10000(benchmark::State &state)
{
    ViewBenchPage page(10000);
    page.view->verticalScrollBar()->setValue(page.view->verticalScrollBar()->maximum() / 2);
    QImage target(page.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    ms.reserve(1000);
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        page.paint(target);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    reportPercentiles(state, ms);
}
BENCHMARK(BM_LibraryListView_PaintVisibleRows_10000)->Iterations(bench::iterations(1000))->Unit(benchmark::kMillisecond);

// One screen further down (from the top to the bottom and round again), painted.
void BM_LibraryListView_ScrollOneScreen_10000(benchmark::State &state)
{
    ViewBenchPage page(10000);
    QScrollBar *bar = page.view->verticalScrollBar();
    QImage target(page.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
        page.paint(target);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    reportPercentiles(state, ms);
}
BENCHMARK(BM_LibraryListView_ScrollOneScreen_10000)->Unit(benchmark::kMillisecond);

// A search answer over 10,000 cached rows: the rows in relevance order (buckets interleaved),
// sectioned and handed to the list, which lays them out again; then back to the full list.
void BM_LibraryListView_SearchAnswer_10000(benchmark::State &state)
{
    ViewBenchPage page(10000);
    const LibraryListInput full = viewBenchInput(10000);
    LibraryListInput answer = full;
    answer.query = QStringLiteral("page");
    std::reverse(answer.items.begin(), answer.items.end());
    std::rotate(answer.items.begin(), answer.items.begin() + 3333, answer.items.end());
    QImage target(page.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    bool searching = false;
    for (auto _ : state) {
        searching = !searching;
        page.rows.setInput(searching ? answer : full, kViewBenchNow);
        page.paint(target);
    }
}
BENCHMARK(BM_LibraryListView_SearchAnswer_10000)->Unit(benchmark::kMillisecond);

// Resident memory: before the page, with 10,000 rows shown and painted, with the page hidden,
// and after it is gone. Each sample is taken in a fresh process of this program that does
// nothing else (see libraryMemoryProbe), so no other benchmark's leftovers count; the
// counters are the median and the minimum of the samples.
void BM_LibraryListView_ResidentMemory_10000(benchmark::State &state)
{
    const int samples = bench::shortRun() ? 1 : 5;
    std::vector<std::vector<double>> values(4);
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            QProcess probe;
            probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kLibraryMemoryProbeArg)});
            if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
                state.SkipWithError("the memory probe failed");
                return;
            }
            const QList<QByteArray> fields = probe.readAllStandardOutput().trimmed().split(' ');
            if (fields.size() != 4) {
                state.SkipWithError("the memory probe printed no sample");
                return;
            }
            for (int f = 0; f < 4; ++f) {
                values[size_t(f)].push_back(fields[f].toDouble());
            }
        }
    }
    const char *names[] = {"rss_before_kb", "rss_shown_kb", "rss_hidden_kb", "rss_gone_kb"};
    for (size_t f = 0; f < 4; ++f) {
        std::vector<double> &v = values[f];
        std::sort(v.begin(), v.end());
        state.counters[names[f]] = v[v.size() / 2];
        state.counters[std::string(names[f]) + "_min"] = v.front();
    }
}
BENCHMARK(BM_LibraryListView_ResidentMemory_10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The memory probe's process: the page alone, one sample printed as four numbers (kB).
int libraryMemoryProbe()
{
    const long before = residentKilobytes();
    auto page = std::make_unique<ViewBenchPage>(10000);
    QImage target(page->view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    page->paint(target);
    const long shown = residentKilobytes();
    page->view->hide();
    const long hidden = residentKilobytes();
    page.reset();
    const long gone = residentKilobytes();
    std::printf("%ld %ld %ld %ld\n", before, shown, hidden, gone);
    return 0;
}
