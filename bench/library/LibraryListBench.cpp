// The library list's work after an answer of the service over 10,000 cached rows: putting the
// rows in their date sections with the pinned ones sorted, and handing the list view what
// changed (a whole new order, or one page more).
#include "support/BenchSupport.h"
#include "library/LibraryListModel.h"
#include "LibraryBench.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

const QDateTime kBenchNow(QDate(2026, 3, 10), QTime(15, 0), Qt::UTC);

// Items active every 90 minutes back from now (about 21 months for 10,000), newest first.
QList<LibraryItem> benchItems(int count)
{
    QList<LibraryItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        LibraryItem item;
        item.userItemId = QStringLiteral("item-%1").arg(i);
        item.createdAt = kBenchNow.addSecs(-qint64(i) * 5400 - 60).toString(Qt::ISODate);
        item.activityAt = kBenchNow.addSecs(-qint64(i) * 5400).toString(Qt::ISODate);
        item.title = QStringLiteral("Saved page number %1").arg((i * 7919) % count);
        item.url = QStringLiteral("https://example.com/%1").arg(i);
        item.platform = i % 3 == 0 ? QStringLiteral("youtube") : QStringLiteral("webpage");
        items.append(item);
    }
    return items;
}

LibraryListInput benchInput(const QString &sort, int count)
{
    LibraryListInput input;
    input.sort = sort;
    QList<LibraryItem> all = benchItems(count + 12);
    input.pinned = all.mid(count);
    input.items = all.first(count);
    return input;
}

LibraryCalendar benchCalendar()
{
    return LibraryCalendar{QCalendar(), QTimeZone("UTC"), QLocale(QStringLiteral("en_US"))};
}

// Sections and pinned order of 10,000 rows, as after every answer.
void BM_LibraryListRows_10000(benchmark::State &state)
{
    const LibraryListInput input = benchInput(QStringLiteral("activity"), 10000);
    const LibraryCalendar calendar = benchCalendar();
    for (auto _ : state) {
        QList<LibraryListRow> rows = libraryListRows(input, kBenchNow, calendar);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_LibraryListRows_10000)->Unit(benchmark::kMillisecond);

// An answer in a new order (another sort key) replaces all 10,000 rows of the list model.
void BM_LibraryListModel_NewOrder_10000(benchmark::State &state)
{
    LibraryListModel model;
    model.setCalendar(benchCalendar());
    LibraryListInput byActivity = benchInput(QStringLiteral("activity"), 10000);
    LibraryListInput byTitle = byActivity;
    byTitle.sort = QStringLiteral("title");
    sortLibraryItems(byTitle.items, byTitle.sort);
    model.setInput(byActivity, kBenchNow);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        model.setInput(flip ? byTitle : byActivity, kBenchNow);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_LibraryListModel_NewOrder_10000)->Unit(benchmark::kMillisecond);

// One page of 20 more arrives on 9,980 rows.
void BM_LibraryListModel_PageAppended_10000(benchmark::State &state)
{
    LibraryListModel model;
    model.setCalendar(benchCalendar());
    const LibraryListInput full = benchInput(QStringLiteral("activity"), 10000);
    LibraryListInput before = full;
    before.items = full.items.first(9980);
    for (auto _ : state) {
        state.PauseTiming();
        model.setInput(before, kBenchNow);
        state.ResumeTiming();
        model.setInput(full, kBenchNow);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_LibraryListModel_PageAppended_10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The list view's benchmarks paint offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kLibraryMemoryProbeArg) == 0) {
        return libraryMemoryProbe();
    }
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
