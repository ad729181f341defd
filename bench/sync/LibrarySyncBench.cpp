// A full library sync of 10,000 items against the development service, run as its own process
// on loopback: the manifest in pages of 1000, the items 25 per request, every item written to a
// new local store. Reports the time of the run and the peak resident size of this process.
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

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quillary;

using bench::await;

namespace {

constexpr int kItems = 10000;

// The development service in a child process, signed in, with a seeded library.
struct Service {
    QProcess process;
    QTemporaryDir home;
    std::unique_ptr<BundleInfo> bundle;
    std::unique_ptr<QNetworkAccessManager> manager;
    NotificationBus bus;
    std::unique_ptr<APIClient> client;

    bool start()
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
        seed.body = QJsonObject{{QStringLiteral("count"), kItems}};
        seed.cacheWrite = false;
        await(client->sendRequest(seed));
        return true;
    }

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

Service *g_service = nullptr;

void FullSyncOf10000Items(benchmark::State &state)
{
    qint64 synced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(dir.path());
        OpQueue queue(dir.filePath(QStringLiteral("ops.json")));
        queue.setStore(store.get());
        ItemTrash trash([&queue]() -> OpQueue & { return queue; });
        LibrarySync::Services services;
        services.client = g_service->client.get();
        services.store = [&store] { return store.get(); };
        services.queue = &queue;
        services.trash = &trash;
        LibrarySync sync(services);
        state.ResumeTiming();

        await(sync.run(true));

        state.PauseTiming();
        synced = await(store->syncedFingerprints()).size();
        if (!sync.textOnDevice() || synced < kItems) {
            state.SkipWithError("the sync did not finish");
        }
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["items"] = static_cast<double>(synced);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(FullSyncOf10000Items)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QCoreApplication app(argc, argv);
    Service service;
    if (!service.start()) {
        std::fprintf(stderr, "the development service did not start\n");
        return 1;
    }
    g_service = &service;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_service = nullptr;
    return 0;
}
