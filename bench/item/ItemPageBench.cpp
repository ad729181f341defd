// The item page: opening an item with a 200,000-word transcript and five documents kept in the
// local store up to its first paint, choosing its Source tab up to the transcript's first paint,
// one frame of scrolling the transcript (each through the event loop, as a user sees it), a
// summary delta from the development service to its paint, and a Create-pane delta from the
// development service to its paint.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/MainThreadWatch.h"

#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "devservice/HttpExchange.h"
#include "item/CreatePane.h"
#include "item/CreatePaneView.h"
#include "item/ItemDetail.h"
#include "item/SourceTab.h"
#include "item/TranscriptBlocksView.h"
#include "markdown/MarkdownText.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "store/LibraryStore.h"
#include "api/TransportError.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace quillary;
using quillary::bench::BenchApi;

namespace {

LibraryItem benchItem()
{
    LibraryItem item;
    item.userItemId = QStringLiteral("bench-item");
    item.title = QStringLiteral("A very long interview");
    item.url = QStringLiteral("https://example.com/interview");
    item.platform = QStringLiteral("podcast");
    item.mediaKind = QStringLiteral("audio");
    item.transcriptionStatus = QStringLiteral("done");
    item.autoTransform = false;
    item.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    return item;
}

// 200,000 words in 2,000 speaker turns (100 words a turn).
QList<TranscriptBlock> benchBlocks(int turns = 2000)
{
    QList<TranscriptBlock> blocks;
    const QString sentence = QStringLiteral("We talked about the river and the soil and the long dry summer. ");
    for (int i = 0; i < turns; ++i) {
        QString text;
        for (int s = 0; s < 8; ++s)
            text += sentence;
        text += QStringLiteral("Okay then, next.");
        blocks.append(TranscriptBlock{i % 2 ? QStringLiteral("Ana") : QStringLiteral("Bo"), i * 30.0, text});
    }
    return blocks;
}

QList<ItemNote> benchDocuments()
{
    QList<ItemNote> docs;
    for (int i = 0; i < 5; ++i) {
        ItemNote note;
        note.id = QStringLiteral("doc-%1").arg(i);
        note.kind = i == 0 ? QStringLiteral("summary") : QStringLiteral("note");
        note.editedAt = QStringLiteral("2026-01-0%1T00:00:00Z").arg(i + 1);
        note.contentMd = QStringLiteral("# Document %1\n\n").arg(i) + QString(QStringLiteral("Some words of the note. ")).repeated(200);
        docs.append(note);
    }
    return docs;
}

// The item, its transcript and its five documents written to a local store as a sync leaves
// them; the page reads them back from there, as it does offline or before the service answers.
struct StoredItem {
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<BenchApi> bench;

    explicit StoredItem(int turns = 2000)
    {
        store = LibraryStore::open(dir.path());
        if (!store)
            return;
        LibraryStore::SyncedItemWrite write;
        write.itemId = benchItem().userItemId;
        write.notes = benchDocuments();
        for (ItemNote &note : write.notes)
            note.revision = 1;
        QStringList texts;
        QJsonArray blocks;
        for (const TranscriptBlock &block : benchBlocks(turns)) {
            texts.append(block.text);
            blocks.append(block.toJson());
        }
        write.sourceMarkdown = texts.join(QStringLiteral("\n\n"));
        write.sourceRevision = 1;
        write.blocks = blocks;
        write.payload = LibraryStore::encodeItem(benchItem());
        write.fingerprint = QStringLiteral("bench");
        const qint64 generation = store->readBlocking([this](Database &db) { return store->readGeneration(db); });
        const LibraryStore::SyncBatchResult result = store->writeSyncedItemsBlocking(generation, {write});
        if (result.error || result.written != QList<bool>{true}) {
            store.reset();
            return;
        }
        // A client that never reaches a service; it reads the store.
        bench = std::make_unique<BenchApi>(QUrl(QStringLiteral("http://127.0.0.1:9")));
        EndpointServices endpoints;
        endpoints.store = store.get();
        bench->api.setEndpointServices(endpoints);
    }
};

QCoro::Task<SourceState> storedSource(APIClient *api, QString id)
{
    QCoro::Task<std::optional<SourceState>> reading = api->localSourceState(std::move(id));
    std::optional<SourceState> state = co_await std::move(reading);
    if (!state)
        throw TransportError(TransportError::Code::notConnectedToInternet);
    co_return std::move(*state);
}

QCoro::Task<std::optional<ShareLink>> noShareLink()
{
    co_return std::nullopt;
}

ItemPageServices storedServices(StoredItem *stored, NotificationBus *bus)
{
    ItemPageServices s;
    APIClient *api = &stored->bench->api;
    LibraryStore *store = stored->store.get();
    s.fetchSourceState = [api](QString id, SourceHeadHandler, CancelToken) { return storedSource(api, std::move(id)); };
    s.fetchItemOutputs = [store](QString id, CancelToken) { return store->cachedOutputs(std::move(id)); };
    s.fetchShareLink = [](QString, std::optional<QString>, CancelToken) { return noShareLink(); };
    s.bus = bus;
    return s;
}

// Opening the page up to its first paint with the transcript and documents read from the local
// store: the page made and shown, and the event loop run until the page has been painted with
// what the store holds (its first document, the summary, with the Source tab offered).
void BM_OpenItemPageToFirstPaint(benchmark::State &state)
{
    StoredItem stored;
    if (!stored.store) {
        state.SkipWithError("the local store could not be written");
        return;
    }
    NotificationBus bus;
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    std::vector<double> stalls;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ItemDetail *shown = nullptr;
        bool painted = false;
        watch->afterEvent = [&](QObject *receiver, QEvent *event) {
            if (event->type() != QEvent::Paint || !shown || !shown->state()->outputsLoaded || !shown->state()->source)
                return;
            auto *widget = qobject_cast<QWidget *>(receiver);
            painted = painted || (widget && widget->window() == shown);
        };
        watch->start();
        ItemDetail page(benchItem(), storedServices(&stored, &bus));
        shown = &page;
        page.resize(1200, 900);
        page.show();
        QElapsedTimer limit;
        limit.start();
        while (!painted && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        watch->afterEvent = nullptr;
        watch->stop();
        stalls.push_back(watch->longestMs());
        if (!painted || page.state()->source->transcriptBlocks.value_or(QList<TranscriptBlock>()).size() != 2000) {
            state.SkipWithError("the page did not paint what the store holds");
            return;
        }
    }
    state.counters["longest_event_ms"] = *std::max_element(stalls.begin(), stalls.end());
}
BENCHMARK(BM_OpenItemPageToFirstPaint)->UseManualTime()->Iterations(bench::iterations(20))->Unit(benchmark::kMillisecond);

// On the opened page, from choosing the Source tab to the first paint of its turns read from the
// local store: 2,000 turns (200,000 words), and 20 as the same run's anchor. Reported per
// iteration: min and median time to the first paint, and the longest main-thread event from
// the choice to that paint and on until every turn is measured.
void BM_SourceTabToFirstPaint(benchmark::State &state)
{
    const int turns = int(state.range(0));
    StoredItem stored(turns);
    if (!stored.store) {
        state.SkipWithError("the local store could not be written");
        return;
    }
    NotificationBus bus;
    ItemDetail page(benchItem(), storedServices(&stored, &bus));
    page.resize(1200, 900);
    page.show();
    QElapsedTimer limit;
    limit.start();
    while (!page.state()->outputsLoaded && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    TranscriptBlocksView *view = nullptr;
    bool painted = false;
    watch->afterEvent = [&](QObject *receiver, QEvent *event) {
        if (event->type() == QEvent::Paint && view && receiver == view && view->rows()->rowCount() > 0)
            painted = true;
    };
    std::vector<double> paints;
    std::vector<double> stalls;
    for (auto _ : state) {
        page.state()->setTab(ItemTab::summary());
        QCoreApplication::processEvents();
        // The tab left goes now, as the app's event loop would delete it, rather than staying
        // on beside the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view = nullptr;
        painted = false;
        watch->start();
        QElapsedTimer timer;
        timer.start();
        page.state()->setTab(ItemTab::source());
        double firstPaint = -1;
        while (timer.elapsed() < 30000) {
            if (!view && page.sourceTab())
                view = page.sourceTab()->transcriptView();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (painted && firstPaint < 0)
                firstPaint = timer.nsecsElapsed() / 1e6;
            if (firstPaint >= 0 && view->measured())
                break;
        }
        watch->stop();
        if (firstPaint < 0) {
            state.SkipWithError("the Source tab did not paint its transcript");
            break;
        }
        state.SetIterationTime(firstPaint / 1000.0);
        paints.push_back(firstPaint);
        stalls.push_back(watch->longestMs());
    }
    watch->afterEvent = nullptr;
    if (paints.empty())
        return;
    state.counters["first_paint_min_ms"] = *std::min_element(paints.begin(), paints.end());
    state.counters["first_paint_median_ms"] = bench::median(paints);
    state.counters["longest_event_ms"] = *std::max_element(stalls.begin(), stalls.end());
}
BENCHMARK(BM_SourceTabToFirstPaint)->Arg(20)->Arg(2000)->UseManualTime()->Iterations(bench::iterations(20))->Unit(benchmark::kMillisecond);

// One frame of scrolling the transcript on the shown page: the scroll bar moved, then the event
// loop run until the transcript's newly exposed part has been painted.
void BM_TranscriptScrollFrame(benchmark::State &state)
{
    // The list scrolls with the page around it, as on the item page.
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(832, 900);
    auto *view = new TranscriptBlocksView;
    page.setWidget(view);
    view->setBlocks(benchBlocks());
    page.show();
    QElapsedTimer settle;
    settle.start();
    while (!view->measured() && settle.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    int paints = 0;
    watch->afterEvent = [&](QObject *receiver, QEvent *event) {
        if (event->type() == QEvent::Paint && receiver == view)
            ++paints;
    };
    QScrollBar *bar = page.verticalScrollBar();
    std::vector<double> frames;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        int next = bar->value() + 120;
        if (next > bar->maximum())
            next = 0;
        const int before = paints;
        bar->setValue(next);
        while (paints == before && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = timer.nsecsElapsed() / 1e6;
        frames.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        if (paints == before) {
            state.SkipWithError("the scrolled transcript was not painted");
            break;
        }
    }
    watch->afterEvent = nullptr;
    if (frames.empty())
        return;
    state.counters["median_ms"] = bench::median(frames);
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    state.counters["p95_ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    state.counters["max_ms"] = *std::max_element(frames.begin(), frames.end());
}
BENCHMARK(BM_TranscriptScrollFrame)->UseManualTime()->Iterations(bench::iterations(500))->Unit(benchmark::kMicrosecond);

// One streamed "delta" frame; the follow stream separates frames by a blank line.
QByteArray deltaFrame(const QString &text, const QByteArray &end)
{
    return "data: "
        + QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("delta")}, {QStringLiteral("text"), text}})
              .toJson(QJsonDocument::Compact)
        + end;
}

void BM_SummaryDeltaToPaint(benchmark::State &state)
{
    dev::DevService service;
    std::shared_ptr<dev::HttpExchange> open;
    if (!bench::startWithOpenStream(state, service, "GET", QStringLiteral("/api/items/bench-item/follow-transform"), open))
        return;
    BenchApi bench(service.baseUrl());
    ItemPageServices services;
    APIClient *api = &bench.api;
    services.followTransformStream = [api](QString id, APIClient::TransformHandler handler, CancelToken cancel) {
        return api->followTransformStream(std::move(id), std::move(handler), std::move(cancel));
    };
    services.bus = &bench.bus;
    auto page = ItemPageState::create(benchItem(), services);
    MarkdownText view;
    view.resize(832, 600);
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    int painted = 0;
    QObject::connect(page.get(), &ItemPageState::summaryStreamChanged, &view, [&] {
        view.setContent(*page->summaryStream, 16, false);
        view.render(&frame);
        ++painted;
    });
    CancelSource cancel;
    SourceState done;
    done.transcriptionStatus = QStringLiteral("done");
    page->source = done;
    QCoro::Task<void> follow = page->followSummaryStream(cancel.token());
    while (!open)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    bench::measureFrameToEffect(state, *open, painted, [](int i) { return deltaFrame(QStringLiteral("word%1 ").arg(i), "\n\n"); });
    cancel.cancel();
    open->end();
    for (int i = 0; i < 20 && !follow.isReady(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}
BENCHMARK(BM_SummaryDeltaToPaint)->UseManualTime()->Iterations(bench::iterations(300))->Unit(benchmark::kMicrosecond);

void BM_CreatePaneDeltaToPaint(benchmark::State &state)
{
    dev::DevService service;
    std::shared_ptr<dev::HttpExchange> open;
    if (!bench::startWithOpenStream(state, service, "POST", QStringLiteral("/api/items/bench-item/create-doc"), open))
        return;
    BenchApi bench(service.baseUrl());
    CreatePaneModel model(QStringLiteral("bench-item"), {}, &bench.api);
    CreatePaneView pane(&model);
    pane.resize(832, 600);
    pane.show();
    QImage frame(pane.size(), QImage::Format_ARGB32_Premultiplied);
    int painted = 0;
    // Connected after the pane's own handler: the frame shows the preview with the new piece.
    QObject::connect(&model, &CreatePaneModel::previewChanged, &pane, [&] {
        pane.render(&frame);
        ++painted;
    });
    model.setPrompt(QStringLiteral("Write it down"));
    model.submit();
    while (!open)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    bench::measureFrameToEffect(state, *open, painted, [](int i) { return deltaFrame(QStringLiteral("piece%1 ").arg(i), "\n"); });
    bool finished = false;
    QObject::connect(&model, &CreatePaneModel::streamFinished, [&finished] { finished = true; });
    open->end();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}
BENCHMARK(BM_CreatePaneDeltaToPaint)->UseManualTime()->Iterations(bench::iterations(300))->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it, before any other thread starts.
    quillary::limitFreedMemoryKept();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::MainThreadWatch app(argc, argv);
    quillary::bench::registerAnchor();
    return bench::runBenchmarks(argc, argv);
}
