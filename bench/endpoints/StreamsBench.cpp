// The create-document stream: how long a "data: " line takes from the moment the service hands
// it to the socket until its event reaches the consumer's handler, over a stream of 1,000
// lines on loopback (one line per millisecond, so lines are not batched into one read). The
// development service runs in the same thread and does nothing between lines. Counters: the
// median and the 90th percentile in microseconds. A second program measures the client's own
// share alone: splitting, decoding and dispatching lines that are already in memory.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "devservice/DevStreamState.h"
#include "endpoints/CreateDocEvent.h"
#include "endpoints/StreamLineSplitter.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillary;

using bench::await;

namespace {

using SteadyClock = std::chrono::steady_clock;

QByteArray deltaLine(int i)
{
    const QJsonObject frame{{"kind", "delta"}, {"text", QStringLiteral("word %1 of the document ").arg(i)}};
    return "data: " + QJsonDocument(frame).toJson(QJsonDocument::Compact) + "\n\n";
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void CreateDocLineToEvent(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    dev::DevService service;
    if (!service.start(0)) {
        state.SkipWithError("the development service did not start");
        return;
    }
    bench::BenchApi benchApi(service.baseUrl());
    APIClient &client = benchApi.api;
    await(client.signIn(service.options().demoEmail, service.options().demoPassword));
    dev::DevItem item;
    item.accountId = service.state().findAccountByEmail(service.options().demoEmail)->id;
    item.userItemId = QStringLiteral("bench-item");
    item.contentId = QStringLiteral("bench-content");
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.title = QStringLiteral("Bench");
    item.url = QStringLiteral("https://example.com/bench");
    item.platform = QStringLiteral("web");
    service.state().items.push_back(item);

    std::vector<double> latencies;
    for (auto _ : state) {
        std::vector<SteadyClock::time_point> written(static_cast<std::size_t>(lines));
        std::vector<SteadyClock::time_point> delivered;
        delivered.reserve(static_cast<std::size_t>(lines));
        dev::DevStreamScript script;
        for (int i = 0; i < lines; ++i) {
            script.chunks.push_back(deltaLine(i));
        }
        script.chunks.push_back("data: {\"kind\":\"done\",\"output_id\":\"bench\"}\n\n");
        script.chunkDelayMs = 1;
        script.onChunkWritten = [&written](std::size_t index) {
            if (index < written.size()) {
                written[index] = SteadyClock::now();
            }
        };
        service.state().endpoints.streams.scripts[QStringLiteral("bench-item create-doc")] = script;
        const APIClient::CreateDocHandler handler = [&delivered](const CreateDocEvent &event) {
            if (event.kind == CreateDocEvent::Kind::delta) {
                delivered.push_back(SteadyClock::now());
            }
        };
        await(client.createDocStream(QStringLiteral("bench-item"), QStringLiteral("bench"), handler));
        if (delivered.size() != written.size()) {
            state.SkipWithError("not every line arrived");
            return;
        }
        for (std::size_t i = 0; i < delivered.size(); ++i) {
            latencies.push_back(std::chrono::duration<double, std::micro>(delivered[i] - written[i]).count());
        }
    }
    state.counters["median_us"] = percentile(latencies, 0.5);
    state.counters["p90_us"] = percentile(latencies, 0.9);
}
BENCHMARK(CreateDocLineToEvent)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The client's share alone: 1,000 lines already received, split, decoded and dispatched.
void CreateDocLinesInMemory(benchmark::State &state)
{
    QByteArray body;
    for (int i = 0; i < 1000; ++i) {
        body += deltaLine(i);
    }
    int events = 0;
    for (auto _ : state) {
        StreamLineSplitter splitter;
        splitter.feed(body, [&events](QByteArrayView line) {
            if (const auto frame = CreateDocFrame::fromLine(line)) {
                events += interpretFrame(*frame).event.has_value() ? 1 : 0;
            }
            return true;
        });
    }
    benchmark::DoNotOptimize(events);
    // Items per second: lines through the splitter, the decoder and the dispatch.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(CreateDocLinesInMemory)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
