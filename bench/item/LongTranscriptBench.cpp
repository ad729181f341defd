// The item page of a text item with a long transcript, as a user opens it: the item saved on the
// development service (on a thread of its own, as a remote service is), the page made and shown
// by a client with its local store (as the app's), its source and documents fetched and its
// Source tab painted through the event loop. Sizes 100 KB, 1 MB and 4 MB, and a 2 KB item as
// the same run's anchor. Reported per size: the time to the first paint of the transcript (min
// and median of the iterations, and per MB, so that growth faster than the text shows as a
// rising figure), the time until every row is measured per MB, and the longest main-thread
// event from opening the page until then, and the longest turn of the view's own timers meanwhile
// (a batch measuring rows, or rows laid out ahead of a scroll). A second case scrolls the page
// one step a frame from the first paint until every row is measured and reports the frames' p95
// (min and median of the iterations' p95) with the longest batch.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/MainThreadWatch.h"

#include "item/ItemDetail.h"
#include "item/SourceTab.h"
#include "item/TranscriptBlocksView.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace quillary;

namespace {

// Lines of pasted interview notes: sentences of varied words, one line per turn, about 150
// bytes a line, up to the given size in UTF-8.
QString longTranscript(qint64 bytes)
{
    static const QStringList words = QStringLiteral(
        "the river soil summer long dry we talked about and then it was a good year for farm but rain came late "
        "nobody expected harvest prices market neighbours water well pump winter cattle fence road town school")
        .split(u' ');
    QRandomGenerator random(7);
    QString text;
    text.reserve(bytes + 200);
    int line = 0;
    while (text.size() < bytes) {
        text += QStringLiteral("Speaker %1: ").arg(line % 3 + 1);
        const int sentences = 1 + int(random.bounded(3));
        for (int s = 0; s < sentences; ++s) {
            const int count = 6 + int(random.bounded(14));
            for (int w = 0; w < count; ++w) {
                QString word = words[int(random.bounded(int(words.size())))];
                if (w == 0)
                    word[0] = word[0].toUpper();
                text += word;
                text += w + 1 < count ? u' ' : (random.bounded(5) == 0 ? u'?' : u'.');
            }
            text += u' ';
        }
        text += u'\n';
        ++line;
    }
    return text;
}

// Saves the text as a new item of the signed-in account; its id, or empty on failure.
QString saveTextItem(bench::BenchApi &bench, const QUrl &base, const QString &transcript)
{
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/api/analyze"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("transcript")},
                                                      {QStringLiteral("title"), QStringLiteral("Interview notes")},
                                                      {QStringLiteral("transcript"), transcript},
                                                      {QStringLiteral("auto_transform"), false}})
                                .toJson(QJsonDocument::Compact);
    QNetworkReply *reply = bench.manager.post(request, body);
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer.value(QStringLiteral("user_item_id")).toString();
}

QCoro::Task<std::optional<ShareLink>> noLongItemShareLink()
{
    co_return std::nullopt;
}

ItemPageServices serviceBacked(APIClient *api, NotificationBus *bus)
{
    ItemPageServices s;
    s.fetchSourceState = [api](QString id, SourceHeadHandler onHead, CancelToken cancel) {
        return fetchSourceStateWithHead(api, std::move(id), std::move(onHead), std::move(cancel));
    };
    s.fetchItemOutputs = [api](QString id, CancelToken cancel) { return api->fetchItemOutputs(std::move(id), true, std::move(cancel)); };
    s.fetchItem = [api](QString id, CancelToken cancel) { return api->fetchItem(std::move(id), std::move(cancel)); };
    s.followTransformStream = [api](QString id, APIClient::TransformHandler handler, CancelToken cancel) {
        return api->followTransformStream(std::move(id), std::move(handler), std::move(cancel));
    };
    s.fetchShareLink = [](QString, std::optional<QString>, CancelToken) { return noLongItemShareLink(); };
    s.bus = bus;
    return s;
}

// The iteration's value at the given share of them, counted from the least.
double longTranscriptShare(std::vector<double> values, double at)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * at))];
}

void openLongTranscriptItem(benchmark::State &state, bool scrolling)
{
    const qint64 bytes = state.range(0);
    bench::ServiceThread serviceThread;
    serviceThread.start();
    const QUrl base = serviceThread.baseUrl.get_future().get();
    const auto stopService = [&serviceThread] {
        serviceThread.quit();
        serviceThread.wait();
    };
    if (base.isEmpty()) {
        state.SkipWithError("the development service did not start");
        stopService();
        return;
    }
    std::optional<QString> itemId;
    std::optional<LibraryItem> item;
    {
        bench::BenchApi setup(base);
        bench::await(setup.api.signIn(serviceThread.options.demoEmail, serviceThread.options.demoPassword));
        const QString id = saveTextItem(setup, base, longTranscript(bytes));
        if (!id.isEmpty())
            item = bench::await(setup.api.fetchItem(id));
    }
    if (!item) {
        state.SkipWithError("the text item was not saved");
        stopService();
        return;
    }
    bench::BenchApi client(base);
    std::unique_ptr<LibraryStore> store = LibraryStore::open(client.dir.path());
    if (!store) {
        state.SkipWithError("the local store could not be opened");
        stopService();
        return;
    }
    EndpointServices endpoints;
    endpoints.store = store.get();
    client.api.setEndpointServices(endpoints);
    bench::await(client.api.signIn(serviceThread.options.demoEmail, serviceThread.options.demoPassword));

    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    std::vector<double> firstPaints;
    std::vector<double> settles;
    std::vector<double> stalls;
    std::vector<double> batches;
    std::vector<double> scrollP95s;
    std::vector<double> allFrames;
    for (auto _ : state) {
        TranscriptBlocksView *view = nullptr;
        bool painted = false;
        int paints = 0;
        watch->afterEvent = [&](QObject *receiver, QEvent *event) {
            if (event->type() == QEvent::Paint && view && receiver == view && view->rows()->rowCount() > 0) {
                painted = true;
                ++paints;
            }
        };
        // The view's timers are its own children: their turns are its batches.
        qint64 longestBatchNs = 0;
        watch->timedEvent = [&](QObject *receiver, QEvent *event, qint64 ns) {
            if (event->type() == QEvent::Timer && view && receiver->parent() == view && qobject_cast<QTimer *>(receiver))
                longestBatchNs = std::max(longestBatchNs, ns);
        };
        std::vector<double> frames;
        watch->start();
        QElapsedTimer timer;
        timer.start();
        double firstPaint = -1;
        {
            ItemDetail page(*item, serviceBacked(&client.api, &client.bus));
            page.resize(1200, 900);
            page.show();
            QElapsedTimer limit;
            limit.start();
            // Up to the first paint of the transcript, then on until its rows are all measured;
            // when scrolling, the page moves a step and the frame lasts until the view paints.
            QScrollBar *bar = nullptr;
            QElapsedTimer frame;
            int paintsBefore = 0;
            while (limit.elapsed() < 60000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (!view && page.sourceTab())
                    view = page.sourceTab()->transcriptView();
                if (painted && firstPaint < 0)
                    firstPaint = timer.nsecsElapsed() / 1e6;
                if (firstPaint >= 0 && view->measured())
                    break;
                if (!scrolling || firstPaint < 0)
                    continue;
                if (!bar) {
                    for (QWidget *w = view->parentWidget(); w && !bar; w = w->parentWidget())
                        if (auto *area = qobject_cast<QScrollArea *>(w))
                            bar = area->verticalScrollBar();
                    if (!bar)
                        break;
                } else if (paints == paintsBefore) {
                    continue; // the frame is not drawn yet
                } else {
                    frames.push_back(frame.nsecsElapsed() / 1e6);
                }
                paintsBefore = paints;
                bar->setValue(bar->value() + 120 > bar->maximum() ? 0 : bar->value() + 120);
                frame.start();
            }
            settles.push_back(timer.nsecsElapsed() / 1e6);
            watch->afterEvent = nullptr;
            watch->timedEvent = nullptr;
        }
        watch->stop();
        if (firstPaint < 0) {
            state.SkipWithError("the transcript was not painted within a minute");
            break;
        }
        firstPaints.push_back(firstPaint);
        stalls.push_back(watch->longestMs());
        batches.push_back(longestBatchNs / 1e6);
        // A fast machine may measure a short text before a frame is scrolled.
        if (scrolling && !frames.empty()) {
            scrollP95s.push_back(longTranscriptShare(frames, 0.95));
            allFrames.insert(allFrames.end(), frames.begin(), frames.end());
        }
        state.SetIterationTime(firstPaint / 1000.0);
    }
    stopService();
    store->finishPendingWork(std::chrono::seconds(30));
    if (firstPaints.empty())
        return;
    const double mb = bytes / double(1 << 20);
    state.counters["first_paint_min_ms"] = *std::min_element(firstPaints.begin(), firstPaints.end());
    state.counters["first_paint_median_ms"] = bench::median(firstPaints);
    state.counters["first_paint_ms_per_MB"] = bench::median(firstPaints) / mb;
    state.counters["settled_ms_per_MB"] = bench::median(settles) / mb;
    state.counters["longest_event_ms"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["longest_event_median_ms"] = bench::median(stalls);
    state.counters["longest_batch_min_ms"] = *std::min_element(batches.begin(), batches.end());
    state.counters["longest_batch_median_ms"] = bench::median(batches);
    state.counters["longest_batch_ms"] = *std::max_element(batches.begin(), batches.end());
    if (scrolling && !scrollP95s.empty()) {
        state.counters["scroll_p95_min_ms"] = *std::min_element(scrollP95s.begin(), scrollP95s.end());
        state.counters["scroll_p95_median_ms"] = bench::median(scrollP95s);
        state.counters["scroll_frames"] = double(allFrames.size());
    }
}

void BM_OpenLongTranscriptItem(benchmark::State &state)
{
    openLongTranscriptItem(state, false);
}
BENCHMARK(BM_OpenLongTranscriptItem)
    ->Apply([](benchmark::internal::Benchmark *b) {
        b->Arg(2 << 10);
        b->Arg(100 << 10);
        if (!bench::shortRun()) {
            b->Arg(1 << 20);
            b->Arg(4 << 20);
        }
    })
    ->UseManualTime()
    ->Iterations(bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

void BM_ScrollLongTranscriptWhileMeasuring(benchmark::State &state)
{
    openLongTranscriptItem(state, true);
}
BENCHMARK(BM_ScrollLongTranscriptWhileMeasuring)
    ->Arg(bench::shortRun() ? 100 << 10 : 1 << 20)
    ->UseManualTime()
    ->Iterations(bench::iterations(5))
    ->Unit(benchmark::kMillisecond);

} // namespace
