// A full library sync against the development service, run as its own process on loopback, at
// 1,000, 10,000 and 50,000 items: the manifest in pages of 1000, the items 25 per request, every
// item written to a new local store. Each size gets a service of its own, seeded with exactly
// that many items. Reports the wall time of the run, the CPU time this process (the client and
// its store worker) and the service spent on it, the same per item (flat when the cost grows
// linearly), and the peak resident size of this process so far. The demo account's own few
// items come on top of the seeded ones. Its anchor, measured in the same run on the same service
// just before the sync, is the sync's requests alone (the manifest and the items 25 per request,
// decoded and dropped): what the run would take with a store that cost nothing. SaveDuringSync
// times the saves of a note made while such a sync writes into the same store, against the same
// saves made in the same run with no sync.
#include "markdown/MixedNote.h"
#include "support/AllocatorSetting.h"
#include "support/BenchSupport.h"
#include "support/ServiceProcess.h"
#include "sync/LibrarySync.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"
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
#include <QJsonDocument>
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

// The development service, seeded with `items` items, in a child process.
struct Service : bench::ServiceProcess {
    bool start(int items) { return ServiceProcess::start(QUILLARY_DEVSERVICE_EXE, items); }
};

// The requests of a full sync, one after another, each answer decoded and dropped; the items
// fetched.
QCoro::Task<qint64> fetchOnly(APIClient *client)
{
    QStringList ids;
    std::optional<QString> cursor;
    for (;;) {
        QCoro::Task<SyncManifestPage> request = client->fetchSyncManifestPage(cursor);
        const SyncManifestPage page = co_await std::move(request);
        for (const SyncManifestPage::Entry &entry : page.items) {
            ids.append(entry.id);
        }
        if (!page.nextAfter) {
            break;
        }
        cursor = page.nextAfter;
    }
    qint64 fetched = 0;
    for (qsizetype next = 0; next < ids.size(); next += LibrarySync::kItemsPerRequest) {
        QCoro::Task<SyncItemsResponse> request = client->fetchSyncItems(ids.mid(next, LibrarySync::kItemsPerRequest));
        const SyncItemsResponse response = co_await std::move(request);
        fetched += response.items.size();
    }
    co_return fetched;
}

// A device of its own for one run: a fresh store, its queue and Trash record, and the sync over
// them, against the service's client.
struct Device {
    explicit Device(APIClient *client)
        : store(LibraryStore::open(dir.path()))
        , queue(dir.filePath(QStringLiteral("ops.json")))
        , trash([this]() -> OpQueue & { return queue; })
        , sync(syncServices(client))
    {
    }

    LibrarySync::Services syncServices(APIClient *client)
    {
        queue.setStore(store.get());
        LibrarySync::Services services;
        services.client = client;
        services.store = [this] { return store.get(); };
        services.queue = &queue;
        services.trash = &trash;
        return services;
    }

    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    OpQueue queue;
    ItemTrash trash;
    LibrarySync sync;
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
    double anchorMs = 0;
    double syncMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer anchor;
        anchor.start();
        const qint64 fetched = await(fetchOnly(service.client.get()));
        anchorMs += static_cast<double>(anchor.nsecsElapsed()) / 1e6;
        if (fetched < seeded) {
            state.SkipWithError("the anchor's requests did not fetch every item");
            break;
        }
        Device device(service.client.get());
        LibraryStore *store = device.store.get();
        LibrarySync &sync = device.sync;
        const double clientBefore = ownCpuSeconds();
        const double serviceBefore = service.cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        state.ResumeTiming();

        await(sync.run(true));

        state.PauseTiming();
        syncMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
        clientCpu += ownCpuSeconds() - clientBefore;
        serviceCpu += service.cpuSeconds() - serviceBefore;
        synced = await(store->syncedFingerprints()).size();
        if (!sync.textOnDevice() || synced < seeded) {
            state.SkipWithError("the sync did not finish");
        }
        state.ResumeTiming();
    }
    if (state.error_occurred()) {
        return;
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
    state.counters["anchor_fetch_only_ms"] = anchorMs / runs;
    state.counters["ratio_to_anchor"] = syncMs / anchorMs;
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

// Saves of the note every 200 ms until count have started, then waits for them all.
void savesWithoutSync(APIClient *client, const QString &noteId, const QString &body, int count,
                      std::vector<double> *millis)
{
    const size_t before = millis->size();
    int started = 0;
    QTimer typing;
    typing.setInterval(200);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (started == count) {
            return;
        }
        ++started;
        QCoro::Task<void> saving = timedSave(client, noteId, body + QStringLiteral("a") + QString::number(started), millis);
        Q_UNUSED(saving);
    });
    typing.start();
    while (millis->size() < before + size_t(count)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

double percentile(std::vector<double> values, size_t percent)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// A note of 64 KB saved every 200 ms, as the editor saves while a person types, during a full
// sync of the seeded library into the same store. The saves' store steps share the store's
// worker with the sync's batches. Counters: the saves' p50, p95 and longest time (start to
// end: its local write, the request and the answer's write), and how many ran during the sync.
// The anchor: the same saves into the same store, made in the same run just before the sync
// starts (anchor_p50_ms, anchor_p95_ms), and the p95 during the sync as a ratio to it.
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
    std::vector<double> anchorMillis;
    for (auto _ : state) {
        state.PauseTiming();
        Device device(service.client.get());
        LibraryStore *store = device.store.get();
        LibrarySync &sync = device.sync;
        EndpointServices endpoints;
        endpoints.store = store;
        endpoints.queue = &device.queue;
        endpoints.writeOrder = &NoteWriteOrder::shared();
        endpoints.requestIds = &RecoveryRequestIDs::shared();
        service.client->setEndpointServices(endpoints);
        savesWithoutSync(service.client.get(), noteId, body, static_cast<int>(bench::size(25, 3)), &anchorMillis);
        state.ResumeTiming();

        int started = 0;
        const auto save = [&] {
            if (!sync.syncing()) {
                return;
            }
            ++started;
            QCoro::Task<void> saving = timedSave(service.client.get(), noteId, body + QString::number(started), &millis);
            Q_UNUSED(saving);
        };
        QTimer typing;
        typing.setInterval(200);
        QObject::connect(&typing, &QTimer::timeout, save);
        // The run goes on by itself up to its first request; the first save starts with it.
        QCoro::Task<void> running = sync.run(true);
        save();
        typing.start();
        await(std::move(running));
        typing.stop();
        while (millis.size() < size_t(started)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }

        state.PauseTiming();
        store->finishPendingWork(std::chrono::seconds(30));
        service.client->setEndpointServices(EndpointServices{});
        state.ResumeTiming();
    }
    const auto failed = [](const std::vector<double> &times) {
        return times.empty() || std::any_of(times.begin(), times.end(), [](double ms) { return ms < 0; });
    };
    if (failed(millis) || failed(anchorMillis)) {
        state.SkipWithError("no save ran during the sync, or one failed");
        return;
    }
    std::sort(millis.begin(), millis.end());
    state.counters["saves"] = static_cast<double>(millis.size());
    state.counters["save_p50_ms"] = percentile(millis, 50);
    state.counters["save_p95_ms"] = percentile(millis, 95);
    state.counters["save_max_ms"] = millis.back();
    state.counters["anchor_p50_ms"] = percentile(anchorMillis, 50);
    state.counters["anchor_p95_ms"] = percentile(anchorMillis, 95);
    state.counters["p95_ratio_to_anchor"] = percentile(millis, 95) / percentile(anchorMillis, 95);
}

BENCHMARK(SaveDuringSync)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The peak resident size (VmHWM) in kilobytes, and setting it back to the present size.
long peakResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool g_oldAllocatorSetting = false;

// A first sync of a library of long notes: range(0) notes of range(1) thousand characters of
// the real documents (QUILLARY_BENCH_DOCUMENTS; each note starts at another paragraph, so no
// two are alike), written to the service beforehand. Counters: the largest note (UTF-8 MB), the
// peak resident size during the sync and its ratio to that note, and the resident size a
// settled while after the sync (60 s; 3 s in a short run) with the app's allocator setting, or
// with the app's setting before when the program runs with QUILLARY_BENCH_OLD_ALLOCATOR set
// (bench::applyAllocatorSetting): run it both ways for the comparison.
void LongNotesSync(benchmark::State &state)
{
    const int notes = static_cast<int>(state.range(0));
    const qsizetype chars = bench::size(state.range(1), 100) * 1000;
    Service service;
    if (!service.start(0)) {
        state.SkipWithError("the development service did not start");
        return;
    }
    qint64 largestBytes = 0;
    {
        const QString &documents = bench::realDocuments();
        for (int i = 0; i < notes; ++i) {
            QString text;
            if (documents.size() > 1000) {
                const qsizetype start = documents.size() * i / notes;
                text = (documents.mid(start) + documents.left(start)).repeated(int(chars / documents.size()) + 1).left(chars);
            } else {
                text = bench::documentsNote(chars);
            }
            text.prepend(QStringLiteral("Note %1\n\n").arg(i));
            const QString id = await(service.client->createNote(std::nullopt, std::nullopt));
            APIRequest save;
            save.method = QStringLiteral("PATCH");
            save.path = APIClient::path({QStringLiteral("api"), QStringLiteral("notes"), id});
            save.jsonText = QJsonDocument(QJsonObject{{QStringLiteral("markdown"), text}}).toJson(QJsonDocument::Compact);
            save.cacheWrite = false;
            save.timeout = 300;
            largestBytes = std::max(largestBytes, qint64(text.toUtf8().size()));
            await(service.client->sendRequest(save));
        }
    }
    const double settleMs = bench::shortRun() ? 3000 : 60000;
    double peakMb = 0;
    double settledMb = 0;
    double beforeMb = 0;
    for (auto _ : state) {
        Device device(service.client.get());
        LibraryStore *store = device.store.get();
        LibrarySync &sync = device.sync;
        // What the writes to the service took is no part of the sync.
        returnFreedMemory();
        beforeMb = static_cast<double>(residentKilobytes()) / 1024.0;
        if (!resetPeakResident()) {
            state.SkipWithError("the peak resident size cannot be reset");
            break;
        }
        await(sync.run(true));
        peakMb = static_cast<double>(peakResidentKilobytes()) / 1024.0;
        if (!sync.textOnDevice() || await(store->syncedFingerprints()).size() < notes) {
            state.SkipWithError("the sync did not finish");
            break;
        }
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < settleMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        settledMb = static_cast<double>(residentKilobytes()) / 1024.0;
    }
    if (state.error_occurred()) {
        return;
    }
    state.counters["old_allocator_setting"] = g_oldAllocatorSetting ? 1 : 0;
    state.counters["largest_note_mb"] = static_cast<double>(largestBytes) / 1e6;
    state.counters["rss_before_mb"] = beforeMb;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["peak_growth_over_largest_note"] = (peakMb - beforeMb) * 1024 * 1024 / static_cast<double>(largestBytes);
    state.counters["rss_settled_mb"] = settledMb;
}

BENCHMARK(LongNotesSync)
    ->Args({12, 4000})
    ->Args({25, 1024})
    ->Args({25, 4000})
    ->Args({25, 15650})
    ->Args({60, 15650})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // As the app runs, unless the comparison with the app's setting before is asked for.
    g_oldAllocatorSetting = bench::applyAllocatorSetting();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
