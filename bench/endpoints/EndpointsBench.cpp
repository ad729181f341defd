// Note saves against the development service on loopback: 1,000 edits of one note sent back
// to back through saveNote, each awaited before the next (as an editor's autosave does). The
// service runs on a thread of its own so the client thread's CPU time is the client's alone.
// Counters: edits per second, and the shares of the wall time that the client thread, the
// service thread and the whole process spent on the CPU; the rest of the wall time is the
// client waiting (network, the store's disk writes).
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "platform/Clock.h"
#include "store/LibraryStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <future>

using namespace quillary;

using bench::await;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The development service's thread, with its CPU time sampled while its loop runs.
class ServiceThread : public bench::ServiceThread {
public:
    std::atomic<double> cpuAtStop{0};
    std::atomic<double> cpuNow{0};

protected:
    void loopStarting() override
    {
        m_sampler = std::make_unique<QTimer>();
        QObject::connect(m_sampler.get(), &QTimer::timeout, [this] { cpuNow = cpuSeconds(CLOCK_THREAD_CPUTIME_ID); });
        m_sampler->start(5);
    }
    void loopEnded() override
    {
        m_sampler.reset();
        cpuAtStop = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }

private:
    std::unique_ptr<QTimer> m_sampler;
};

void SaveNoteEdits(benchmark::State &state)
{
    const int edits = static_cast<int>(state.range(0));
    ServiceThread serviceThread;
    serviceThread.start();
    const QUrl base = serviceThread.baseUrl.get_future().get();
    if (base.isEmpty()) {
        state.SkipWithError("the development service did not start");
        serviceThread.quit();
        serviceThread.wait();
        return;
    }
    bench::BenchApi benchApi(base);
    APIClient &client = benchApi.api;
    await(client.signIn(serviceThread.options.demoEmail, serviceThread.options.demoPassword));
    // The service takes a note id only in the client's own spelling: a lower-case UUID.
    const QString noteId =
        await(client.createNote(std::nullopt, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()));

    // A note of a few paragraphs; each edit changes its last line.
    const QString body = QStringLiteral("A paragraph of the note, long enough to look like one. ").repeated(8) + QStringLiteral("\n\n");
    const QString text = QStringLiteral("# Bench note\n\n") + body.repeated(6);
    double wall = 0;
    double clientCpu = 0;
    double processCpu = 0;
    double serviceCpu = 0;
    int round = 0;
    for (auto _ : state) {
        const double serviceStart = serviceThread.cpuNow.load();
        const double clientStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto wallStart = std::chrono::steady_clock::now();
        for (int i = 0; i < edits; ++i) {
            await(client.saveNote(noteId, text + QStringLiteral("edit %1.%2").arg(round).arg(i), false, false,
                                  QDateTime::currentDateTimeUtc()));
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        clientCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - clientStart;
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        QThread::msleep(20);
        serviceCpu += serviceThread.cpuNow.load() - serviceStart;
        ++round;
    }
    state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(edits) * round / wall);
    state.counters["client_cpu_share"] = clientCpu / wall;
    state.counters["service_cpu_share"] = serviceCpu / wall;
    state.counters["process_cpu_share"] = processCpu / wall;
    serviceThread.quit();
    serviceThread.wait();
}

} // namespace

BENCHMARK(SaveNoteEdits)->Arg(bench::size(1000, 20))->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    // A private home: the store, the writer id and the response cache stay out of the user's.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    QCoreApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
