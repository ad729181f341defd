// The shared player and the media downloads against the development service in this process.
//  - BM_PlayerHostSwitch: one switch of the player view between the item page's host and the
//    floating card's host (the docked flag flips) while the media plays; each iteration also
//    lets 100 ms of playback pass. Reports the audio gap: the wall time that passed minus the
//    media time the player advanced, summed over all switches and per switch.
//  - BM_TwoDownloads500MB: two items' media of 500 MB each downloaded side by side to a
//    temporary folder through MediaDownloads::downloadItemMedia. Reports the resident size
//    before and its peak during the downloads (sampled every 50 ms). The files are deleted.
#include "support/BenchSupport.h"

#include "api/APIClient.h"
#include "api/CookieJar.h"
#include "devservice/DevService.h"
#include "media/PlayerHost.h"
#include "media/Playback.h"
#include "media/MediaDownloads.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "multimedia/AudioVideoPlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quillary;

namespace {

// 500 MiB, that is 524,288,000 bytes. The same constant goes into the generated file's URL and
// into the throughput figure, so the two stay in step.
constexpr qint64 DownloadBytes = 500LL * 1024 * 1024;
// Both ids must name items of the service's demo account, because ServiceClient::item() looks them
// up there and uses the result directly.
const QString PodcastId = QStringLiteral("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d03");
const QString VideoId = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02");

// A signed-in client of an in-process development service.
struct ServiceClient {
    // Members are destroyed in reverse order, so the client goes before the bundle, network
    // manager and bus it was given pointers to, and the service outlives them all.
    dev::DevService service;
    std::unique_ptr<BundleInfo> bundle;
    QNetworkAccessManager manager;
    NotificationBus bus;
    std::unique_ptr<APIClient> client;
    QTemporaryDir dir;

    ServiceClient()
    {
        // The service has to be started first: its base URL goes into the bundle, and the client
        // is built on that bundle.
        service.start(0);
        bundle = std::make_unique<BundleInfo>(QVariantMap{{BundleInfo::kBaseURL, service.baseUrl().toString()},
                                                          {BundleInfo::kShortVersion, QStringLiteral("1.0.0")},
                                                          {BundleInfo::kBuild, QStringLiteral("1")}});
        auto *jar = new CookieJar(dir.filePath(QStringLiteral("jar")));
        // The manager takes ownership of the jar, so it is not deleted here; the client only
        // shares the pointer.
        manager.setCookieJar(jar);
        client = std::make_unique<APIClient>(&manager, jar, &bus, bundle.get(), &Clock::shared());
        bench::await(client->signIn(service.options().demoEmail, service.options().demoPassword));
    }
    // Fills the item straight from the service's in-memory state, so no request is made. The id
    // must exist in the demo account.
    LibraryItem item(const QString &id)
    {
        const dev::DevAccount *demo = service.state().findAccountByEmail(service.options().demoEmail);
        const dev::DevItem *stored = service.state().findItem(demo->id, id);
        LibraryItem result;
        result.userItemId = id;
        result.contentId = stored->contentId;
        result.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
        result.title = stored->title;
        result.url = stored->url;
        result.mediaKind = stored->mediaKind;
        return result;
    }
};

// Keeps the event loop turning for at least ms milliseconds. A slow event handler can make it run
// over, so callers that need the true time must measure it.
void spinFor(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void BM_PlayerHostSwitch(benchmark::State &state)
{
    ServiceClient env;
    Playback playback(Playback::Services{.client = env.client.get(), .store = [] { return nullptr; }, .pauseEmbeddedVideo = [] {}});
    AudioVideoPlayer *player = bench::await(playback.load(env.item(VideoId)));
    if (!player) {
        state.SkipWithError("no player");
        return;
    }
    // Declared after playback so that the window, and with it the two child hosts that point to
    // playback, is destroyed first.
    QWidget window;
    window.resize(700, 420);
    auto *inlineHost = new PlayerHost(&playback, PlayerHost::Role::inlinePlayer, &window);
    auto *cardHost = new PlayerHost(&playback, PlayerHost::Role::card, &window);
    inlineHost->setGeometry(0, 0, 320, 180);
    cardHost->setGeometry(380, 230, 300, 168);
    window.show();
    player->play();
    // Waits until 200 ms of media have played, which keeps the player's start-up out of the
    // measured gap.
    while (player->position() < 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const qint64 duration = player->duration();
    double wallMs = 0;
    double mediaMs = 0;
    qint64 switches = 0;
    for (auto _ : state) {
        // Read before the flag flips, so a stall during the switch itself counts towards the gap.
        const qint64 before = player->position();
        QElapsedTimer timer;
        timer.start();
        // Each pass flips the flag the other way, so the 20 passes make ten switches in each
        // direction.
        playback.setDocked(!playback.docked());
        spinFor(100);
        qint64 advanced = player->position() - before;
        if (advanced < 0) {
            // With a 10,000 ms media, going from 9,950 to 50 gives -9,900, and adding the duration
            // gives the 100 ms really played. This holds for one wrap per pass.
            advanced += duration; // the media looped
        }
        // The measured time is used, not the nominal 100 ms: 103 ms of wall time against 98 ms of
        // media adds 5 ms to the gap.
        wallMs += double(timer.nsecsElapsed()) / 1e6;
        mediaMs += double(advanced);
        ++switches;
    }
    state.counters["gap_ms_total"] = wallMs - mediaMs;
    state.counters["gap_ms_per_switch"] = switches ? (wallMs - mediaMs) / double(switches) : 0;
    state.counters["still_playing"] = player->playbackState() == AudioVideoPlayer::PlayingState ? 1 : 0;
    playback.stop();
}
BENCHMARK(BM_PlayerHostSwitch)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_TwoDownloads500MB(benchmark::State &state)
{
    ServiceClient env;
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("store")));
    OpQueue queue(folder.filePath(QStringLiteral("ops.json")));
    queue.resume();
    MediaDownloads downloads(MediaDownloads::Services{
        .client = env.client.get(), .store = [&store] { return store.get(); }, .queue = &queue});
    const QByteArray generated = env.service.baseUrl().toString().toUtf8() + "/storage/generated/" + QByteArray::number(DownloadBytes);
    long peakKb = 0;
    long beforeKb = 0;
    for (auto _ : state) {
        for (const QString &id : {PodcastId, VideoId}) {
            // The item's file request is answered with a redirect to the generated bytes, so no
            // 500 MB fixture is needed. Set in the loop because each pass requests both files
            // again.
            env.service.faults().respondNext(QStringLiteral("GET"), QStringLiteral("/api/items/") + id + QStringLiteral("/file"),
                                             dev::HttpResponse{302, {}, {}}.addHeader("Location", generated));
        }
        beforeKb = residentKilobytes();
        peakKb = beforeKb;
        QTimer sampler;
        // The timer needs this thread's event loop, so samples are taken while the downloads are
        // awaited. A peak between two ticks can be missed.
        QObject::connect(&sampler, &QTimer::timeout, [&peakKb] { peakKb = qMax(peakKb, residentKilobytes()); });
        sampler.start(50);
        // QCoro tasks start running when called, so creating both before awaiting either is what
        // makes the downloads overlap.
        QCoro::Task<bool> first = downloads.downloadItemMedia(env.item(PodcastId), queue.sessionEpoch());
        QCoro::Task<bool> second = downloads.downloadItemMedia(env.item(VideoId), queue.sessionEpoch());
        const bool a = bench::await(std::move(first));
        // Awaited even when the first download failed, so neither is still running when the early
        // return destroys the objects they use.
        const bool b = bench::await(std::move(second));
        sampler.stop();
        if (!a || !b) {
            state.SkipWithError("a download failed");
            return;
        }
        // The clean-up stays out of the timing. The rows in kept are removed along with the media,
        // so another pass would not start from the last one's records.
        state.PauseTiming();
        store->resetKeptMediaFolder();
        store->writeBlocking([](Database &db) { db.prepare("DELETE FROM kept").run(); });
        state.ResumeTiming();
    }
    state.counters["rss_before_kb"] = double(beforeKb);
    state.counters["rss_peak_kb"] = double(peakKb);
    state.counters["rss_growth_kb"] = double(peakKb - beforeKb);
    // Two files per pass: 1,048,576,000 bytes.
    state.SetBytesProcessed(state.iterations() * 2 * DownloadBytes);
}
BENCHMARK(BM_TwoDownloads500MB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is built, which reads it to pick the platform. A value
    // already in the environment wins; unset or empty means offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
