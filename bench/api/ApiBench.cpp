// Library records: decoding a page of the library list against the JSON parse alone, and the
// list's sort orders and date sections over a large library.
#include "api/LibraryItemDisplay.h"
#include "api/LibraryPage.h"
#include "platform/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace quillary;

namespace {

// A fixed present: the items' times and the date sections both count from it, so the same items
// fall into the same sections on any day the benchmark is run.
const QDateTime kNow(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

// The base time is UTC, so the text ends in Z: 86,400 seconds ago gives 2026-03-04T12:00:00.000Z.
QString isoAgo(qint64 seconds)
{
    return kNow.addSecs(-seconds).toString(Qt::ISODateWithMs);
}

// An item as the service sends it, with every field filled in for one item in three and the
// required ones only for the rest. Times spread over two years so every date section occurs.
QJsonObject wireItem(int i)
{
    // Padded to four digits, so item 7 becomes 0007. Ids keep one length up to item 9999, the last
    // one the large library needs.
    const QString id = QStringLiteral("0b7c%1-5f1e-4a1c-9c1e-7d2f3a4b5c6d").arg(i, 4, 10, QLatin1Char('0'));
    // Creation times step back 6,311 s per item: item 9999 lies about 730 days back, while a page
    // of 1,000 items covers only some 73 days. 7919 and 10007 have no common factor, so the title
    // numbers differ for all 10,000 items and come in scattered order: 7919 for item 1, 5831 for
    // item 2. Every seventh title starts with a # sign.
    QJsonObject item{
        {"user_item_id", id},
        {"content_id", QStringLiteral("c0a1%1-d4e5-4f60-8a71-b2c3d4e5f601").arg(i, 4, 10, QLatin1Char('0'))},
        {"created_at", isoAgo(static_cast<qint64>(i) * 6311 + 17)},
        {"title", QStringLiteral("%1 An item of the library number %2").arg(i % 7 == 0 ? "#" : "").arg((i * 7919) % 10007)},
        {"url", QStringLiteral("https://example.org/articles/%1").arg(i)},
        {"platform", QStringList{"youtube", "webpage", "podcast", "substack", "manual"}.at(i % 5)},
    };
    // Activity steps back more slowly than creation, so the two sorts give different orders: item
    // 3 was created 18,950 s ago but active 9,003 s ago. The other items have no activity time at
    // all.
    if (i % 3 == 0) {
        item.insert("activity_at", isoAgo(static_cast<qint64>(i) * 3001));
        item.insert("custom_title", QStringLiteral("Custom title %1").arg(i));
        item.insert("thumbnail_url", QStringLiteral("https://img.example.org/%1.jpg").arg(i));
        item.insert("duration_seconds", 1634.5 + i);
        item.insert("transcription_status", "done");
        item.insert("transcription_error", "deferred");
        item.insert("transform_skipped_reason", "retried");
        item.insert("transform_failed_at", isoAgo(i * 11));
        item.insert("auto_transform", true);
        item.insert("ingest_source", "link");
        item.insert("media_kind", "video");
        item.insert("default_output_md", QStringLiteral("## Summary\n\n") + QStringLiteral("A sentence of the summary. ").repeated(12));
        item.insert("default_output_title", QStringLiteral("Summary %1").arg(i));
        item.insert("default_output_tldr", "The short version of the summary, in one sentence.");
        item.insert("source_snippet", "The first words of the source text, cut short for the list.");
        item.insert("folder_name", "Research");
    }
    return item;
}

QByteArray pageBytes(int count)
{
    QJsonArray rows;
    for (int i = 0; i < count; ++i) {
        rows.append(wireItem(i));
    }
    // The total is three times the rows, so the page reads as one part of a longer list. Compact
    // output keeps the parser from spending time on indentation.
    return QJsonDocument(QJsonObject{{"rows", rows}, {"next_cursor", "b206MTAwMA"}, {"total", count * 3}})
        .toJson(QJsonDocument::Compact);
}

const QByteArray &page1000()
{
    // Built on the first call and kept to the end of the program, so the reference stays valid.
    // Callers fetch it before their timing loop, which keeps the building out of the figures.
    static const QByteArray bytes = pageBytes(1000);
    return bytes;
}

const QList<LibraryItem> &library10000()
{
    // Goes through the general reader once; sorting and grouping then work from this same list,
    // which stays in its original order.
    static const QList<LibraryItem> items = LibraryPage::fromJson(parseJsonObject(pageBytes(10000))).rows;
    return items;
}

// A fixed zone and locale, so the machine's own settings can't move an item to another day or
// rename a section.
LibraryCalendar utcCalendar()
{
    return {QCalendar(), QTimeZone::utc(), QLocale::c()};
}

// Parses the same bytes as the two decoding benchmarks, so what they take beyond this is the cost
// of making items.
void BM_ParseOnly(benchmark::State &state)
{
    const QByteArray &bytes = page1000();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    // Bytes over all iterations, from which the library works out a rate per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// The answer's bytes to the page, as the client reads a page.
void BM_DecodeLibraryPage(benchmark::State &state)
{
    const QByteArray &bytes = page1000();
    for (auto _ : state) {
        LibraryPage page = LibraryPage::fromJsonBytes(bytes);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_DecodeLibraryPage)->Unit(benchmark::kMillisecond);

// The general reader alone: the parsed document read field by field.
void BM_DecodeLibraryPageThroughDocument(benchmark::State &state)
{
    const QByteArray &bytes = page1000();
    for (auto _ : state) {
        LibraryPage page = LibraryPage::fromJson(parseJsonObject(bytes));
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_DecodeLibraryPageThroughDocument)->Unit(benchmark::kMillisecond);

// The sorted list holds the same items and no neighbours out of sortsBefore's order, so the
// figures are for the order the list shows.
bool inOrder(const QList<LibraryItem> &sorted, const QList<LibraryItem> &items, const QString &sort)
{
    // Only a neighbour that belongs strictly before its predecessor fails; two items that tie are
    // accepted in either order.
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        if (sortsBefore(sorted[i], sorted[i - 1], sort)) {
            return false;
        }
    }
    QStringList before;
    QStringList after;
    for (qsizetype i = 0; i < items.size(); ++i) {
        before.append(items[i].id());
        after.append(sorted[i].id());
    }
    // With both id lists sorted, they match only if the same ids occur equally often, so an item
    // lost and another doubled would show up even when the lengths agree.
    before.sort();
    after.sort();
    return sorted.size() == items.size() && before == after;
}

void sortBy(benchmark::State &state, const QString &sort)
{
    const QList<LibraryItem> &items = library10000();
    QList<LibraryItem> check = items;
    // One sort is checked ahead of the timing; if it is wrong, the benchmark reports an error and
    // no figure.
    sortLibraryItems(check, sort);
    if (!inOrder(check, items, sort)) {
        state.SkipWithError("the sorted list is out of order");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Every pass starts again from the unsorted list; sorting the result of the last pass
        // would measure an easier case.
        QList<LibraryItem> list = items;
        state.ResumeTiming();
        sortLibraryItems(list, sort);
        benchmark::DoNotOptimize(list);
    }
}

// The same through the pairwise order alone, as a caller sorting with sortsBefore pays.
void sortByPairs(benchmark::State &state, const QString &sort)
{
    const QList<LibraryItem> &items = library10000();
    for (auto _ : state) {
        state.PauseTiming();
        QList<LibraryItem> list = items;
        state.ResumeTiming();
        // The comparison receives the sort's name on each call, so whatever sortsBefore works out
        // from it or from an item is paid for again with every pair.
        std::sort(list.begin(), list.end(), [&sort](const LibraryItem &a, const LibraryItem &b) { return sortsBefore(a, b, sort); });
        benchmark::DoNotOptimize(list);
    }
}
// The second argument becomes part of the benchmark's name, as in sortBy/activity. The type order
// is registered for both functions, so sortBy/type and sortByPairs/type can be compared directly.
BENCHMARK_CAPTURE(sortBy, activity, QStringLiteral("activity"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBy, created, QStringLiteral("created"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBy, type, QStringLiteral("type"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortBy, title, QStringLiteral("title"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortByPairs, type, QStringLiteral("type"))->Unit(benchmark::kMillisecond);

void groupBy(benchmark::State &state, bool byActivity)
{
    QList<LibraryItem> items = library10000();
    const QString sort = byActivity ? QStringLiteral("activity") : QStringLiteral("created");
    // Sorted once before the loop, by the same date that the grouping below uses, so the grouping
    // gets the list in the order it is shown.
    sortLibraryItems(items, sort);
    const LibraryCalendar calendar = utcCalendar();
    for (auto _ : state) {
        // The flag that chose the sort also chooses the grouping; the two must stay in step.
        QList<LibraryDateSection> sections =
            byActivity ? groupedByActivityDate(items, kNow, calendar) : groupedByCreatedDate(items, kNow, calendar);
        benchmark::DoNotOptimize(sections);
    }
}
BENCHMARK_CAPTURE(groupBy, createdDate, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(groupBy, activityDate, true)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies a main that runs the registered benchmarks without creating a Qt application object, so
// nothing measured here may depend on an event loop.
BENCHMARK_MAIN();
