// A full library sync against the development service, run as its own process on loopback, at
// 1,000, 10,000 and 50,000 items: the manifest in pages of 1000, the items 25 per request, every
// item written to a new local store. Each size gets a service of its own, seeded with exactly
// that many items. Reports the wall time of the run, the CPU time this process (the client and
// its store worker) and the service spent on it, the same per item (flat when the cost grows
// linearly), and the peak resident size of this process so far. The demo account's own few
// items come on top of the seeded ones. SaveDuringSync times the saves of a note made while
// such a sync writes into the same store.
#include "support/BenchSupport.h"
#include "sync/LibrarySync.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"
#include "endpoints/NoteWriteOrder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <vector>

using namespace quillary;

using bench::await;

namespace {

// CPU seconds (user and system) of this process, all threads.
double ownCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds (user and system) of another process, from /proc/<pid>/stat; -1 when unreadable.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces; the fields after it are fixed.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13) {
        return -1;
    }
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The development service in a child process, signed in, with a seeded library.
struct Service {
    QProcess process;
    QTemporaryDir home;
    std::unique_ptr<BundleInfo> bundle;
    std::unique_ptr<QNetworkAccessManager> manager;
    NotificationBus bus;
    std::unique_ptr<APIClient> client;

    bool start(int items)
    {
        process.setProgram(QStringLiteral(QUILLARY_DEVSERVICE_EXE));
        process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dev-controls")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QByteArray out;
        const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
        QRegularExpressionMatch match;
        while (!(match = listening.match(QString::fromUtf8(out))).hasMatch() && process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
        }
        if (!match.hasMatch()) {
            return false;
        }
        bundle = std::make_unique<BundleInfo>(QVariantMap{{BundleInfo::kBaseURL, match.captured(1)},
                                                          {BundleInfo::kShortVersion, QStringLiteral("1.0.0")},
                                                          {BundleInfo::kBuild, QStringLiteral("1")}});
        manager = std::make_unique<QNetworkAccessManager>();
        auto *jar = new CookieJar(home.filePath(QStringLiteral("jar")));
        manager->setCookieJar(jar);
        client = std::make_unique<APIClient>(manager.get(), jar, &bus, bundle.get(), &Clock::shared());
        await(client->signIn(QStringLiteral("demo@quillary.test"), QStringLiteral("quillary-demo")));
        APIRequest seed;
        seed.method = QStringLiteral("POST");
        seed.path = QStringLiteral("/__dev/sync/seed");
        seed.body = QJsonObject{{QStringLiteral("count"), items}};
        seed.cacheWrite = false;
        await(client->sendRequest(seed));
        return true;
    }

    double cpuSeconds() const { return cpuSecondsOf(process.processId()); }

    // Stopped by its own process id.
    ~Service()
    {
        client.reset();
        manager.reset();
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

void FullSync(benchmark::State &state)
{
    const int seeded = static_cast<int>(state.range(0));
    Service service;
    if (!service.start(seeded)) {
        state.SkipWithError("the development service did not start");
        return;
    }
    qint64 synced = 0;
    double clientCpu = 0;
    double serviceCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.path());
        OpQueue queue(dir.filePath(QStringLiteral("ops.json")));
        queue.setStore(store.get());
        ItemTrash trash([&queue]() -> OpQueue & { return queue; });
        LibrarySync::Services services;
        services.client = service.client.get();
        services.store = [&store] { return store.get(); };
        services.queue = &queue;
        services.trash = &trash;
        LibrarySync sync(services);
        const double clientBefore = ownCpuSeconds();
        const double serviceBefore = service.cpuSeconds();
        state.ResumeTiming();

        await(sync.run(true));

        state.PauseTiming();
        clientCpu += ownCpuSeconds() - clientBefore;
        serviceCpu += service.cpuSeconds() - serviceBefore;
        synced = await(store->syncedFingerprints()).size();
        if (!sync.textOnDevice() || synced < seeded) {
            state.SkipWithError("the sync did not finish");
        }
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["items"] = static_cast<double>(synced);
    state.counters["client_cpu_s"] = clientCpu / runs;
    state.counters["service_cpu_s"] = serviceCpu / runs;
    state.counters["client_cpu_us_per_item"] = clientCpu / runs / static_cast<double>(synced) * 1e6;
    state.counters["service_cpu_us_per_item"] = serviceCpu / runs / static_cast<double>(synced) * 1e6;
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(FullSync)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One save of a note as the editor makes it (APIClient::saveDecidedNote: the text into the
// store, the request, the answer into the store), timed from its start to its end.
QCoro::Task<void> timedSave(APIClient *client, QString noteId, QString markdown, std::vector<double> *millis)
{
    QElapsedTimer timer;
    timer.start();
    try {
        QCoro::Task<void> saving = client->saveDecidedNote(std::move(noteId), std::move(markdown), false,
                                                           QDateTime::currentDateTimeUtc());
        co_await std::move(saving);
    } catch (...) {
        // Counted as saves that failed: the benchmark then skips.
        millis->push_back(-1);
        co_return;
    }
    millis->push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
}

// A note of 64 KB saved every 200 ms, as the editor saves while a person types, during a full
// sync of the seeded library into the same store. The saves' store steps share the store's
// worker with the sync's batches. Counters: the saves' p50, p95 and longest time (start to
// end: its local write, the request and the answer's write), and how many ran during the sync.
void SaveDuringSync(benchmark::State &state)
{
    const int seeded = static_cast<int>(state.range(0));
    Service service;
    if (!service.start(seeded)) {
        state.SkipWithError("the development service did not start");
        return;
    }
    const QString noteId = await(service.client->createNote(std::nullopt, std::nullopt));
    QString body;
    while (body.size() < 64 * 1024) {
        body += QStringLiteral("A line of the note that is being written while the library syncs.\n\n");
    }
    std::vector<double> millis;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.path());
        OpQueue queue(dir.filePath(QStringLiteral("ops.json")));
        queue.setStore(store.get());
        ItemTrash trash([&queue]() -> OpQueue & { return queue; });
        EndpointServices endpoints;
        endpoints.store = store.get();
        endpoints.queue = &queue;
        endpoints.writeOrder = &NoteWriteOrder::shared();
        endpoints.requestIds = &RecoveryRequestIDs::shared();
        service.client->setEndpointServices(endpoints);
        LibrarySync::Services services;
        services.client = service.client.get();
        services.store = [&store] { return store.get(); };
        services.queue = &queue;
        services.trash = &trash;
        LibrarySync sync(services);
        state.ResumeTiming();

        int started = 0;
        QTimer typing;
        typing.setInterval(200);
        QObject::connect(&typing, &QTimer::timeout, [&] {
            if (!sync.syncing()) {
                return;
            }
            ++started;
            QCoro::Task<void> saving = timedSave(service.client.get(), noteId, body + QString::number(started), &millis);
            Q_UNUSED(saving);
        });
        typing.start();
        await(sync.run(true));
        typing.stop();
        while (millis.size() < size_t(started)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }

        state.PauseTiming();
        store->finishPendingWork(std::chrono::seconds(30));
        service.client->setEndpointServices(EndpointServices{});
        state.ResumeTiming();
    }
    if (millis.empty() || std::any_of(millis.begin(), millis.end(), [](double ms) { return ms < 0; })) {
        state.SkipWithError("no save ran during the sync, or one failed");
        return;
    }
    std::sort(millis.begin(), millis.end());
    state.counters["saves"] = static_cast<double>(millis.size());
    state.counters["save_p50_ms"] = millis[millis.size() / 2];
    state.counters["save_p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["save_max_ms"] = millis.back();
}

BENCHMARK(SaveDuringSync)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
