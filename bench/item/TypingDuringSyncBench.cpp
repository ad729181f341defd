// Typing in a note while the library syncs: keystrokes into the note canvas (the note page's
// editor, offscreen) while the real LibrarySync brings 50,000 items from the development service,
// run as its own process on loopback, into a new store on disk that the canvas uses too. The
// note is 64 KB of real documents at the service, and its saves are real: the typist pauses
// between sentences, the editor's save fires on the real clock, and the text goes through the
// real API client (local store first, then the service) into the store the sync writes. What the
// user feels is the main thread: every event it handles during the sync (a network answer, a
// decode, a store result, a save, a key, a paint) is a pass a keystroke may wait behind.
//
// Each round, with a store of its own: first the anchor, the same keystrokes with no sync (the
// same process, the same note, just before), then the sync with the keystrokes going on until it
// ends. Reported per round and as min and median over the rounds: the longest single main-thread
// pass during the sync (wall time, and the main thread's CPU time in it, which the machine's load
// does not stretch), the number of passes over 16 ms (one frame), and the keystroke p95 (key
// press to the end of its repaint, with whatever the event loop had waiting) during the sync, each
// beside and as a ratio to the anchor's, and for the slowest tenth of the keystrokes how much was
// the main thread's own work, waiting for a processor and sleeping. The passes of the sync with
// the most CPU time are named by their receiver's class and event type, to show what still runs
// long.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/MainThreadWatch.h"
#include "support/ServiceProcess.h"

#include "markdown/MixedNote.h"

#include "editor/DocumentEditor.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "item/InlineEditor.h"
#include "item/NoteCanvas.h"
#include "endpoints/NoteWriteOrder.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"
#include "sync/LibrarySync.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace quillary;

namespace {

constexpr double kFrameMs = 16.0;
// The anchor's keystrokes; the sync's go on until it ends.
constexpr int kAnchorKeys = 150;
// A sentence's keys, then a pause longer than the editor's save pause: the note saves while
// the typist thinks, as it does for a person typing.
const int kSentenceKeys = static_cast<int>(bench::size(40, 10));
constexpr int kThinkingMs = 1300;

// Saves that reached the service (or were queued) and the ones that failed, this round.
int g_saves = 0;
int g_failedSaves = 0;

// The note page's save of its main note, as the app makes it: the endpoint's local-first save.
QCoro::Task<bool> saveThroughClient(APIClient *client, QString noteId, QString text)
{
    try {
        co_await client->saveDecidedNote(std::move(noteId), std::move(text), false, QDateTime::currentDateTimeUtc());
        ++g_saves;
        co_return true;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "a save failed: %s\n", error.what());
        ++g_failedSaves;
        co_return false;
    } catch (...) {
        ++g_failedSaves;
        co_return false;
    }
}

// The calling thread's CPU time and its time runnable but waiting for a processor, in ns, from
// the kernel's schedstat: with the wall time of a keystroke they tell its own work, the wait for
// a processor (the machine's load, the app's other threads) and the time it slept (a lock, I/O).
struct SchedTimes {
    double cpuNs = 0;
    double runWaitNs = 0;
};

SchedTimes schedTimes()
{
    SchedTimes times;
    if (FILE *file = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long cpu = 0;
        unsigned long long wait = 0;
        if (std::fscanf(file, "%llu %llu", &cpu, &wait) == 2) {
            times = {static_cast<double>(cpu), static_cast<double>(wait)};
        }
        std::fclose(file);
    }
    return times;
}

double percentileOf(std::vector<double> values, size_t percent)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

double minOf(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double maxOf(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// One long main-thread pass: what handled it and how long it took.
struct LongPass {
    double ms = 0;
    double cpuMs = 0;
    std::string receiver;
    int eventType = 0;
};

// What one stretch of typing measured.
struct Stretch {
    std::vector<double> keyMillis;
    std::vector<double> keyCpuMillis;
    std::vector<double> keyRunWaitMillis;
    double longestMs = 0;
    double longestCpuMs = 0;
    int overFrame = 0;
    std::vector<LongPass> longest;
    int saves = 0;
    int failedSaves = 0;
};

// Keystrokes into the view at a typist's pace (one, then 30 ms of the event loop) while going()
// holds and at least minimum of them; the main thread is watched over the whole stretch.
Stretch typeWhile(EditorTextView *view, int minimum, const std::function<bool()> &going, const std::function<void()> &begin)
{
    Stretch stretch;
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    watch->timedEvent = [&stretch, watch](QObject *, QEvent *event, qint64 ns) {
        const double ms = static_cast<double>(ns) / 1e6;
        if (ms > kFrameMs) {
            ++stretch.overFrame;
        }
        // Ranked by the main thread's own CPU time: the work that ran long, not the load.
        const double cpuMs = static_cast<double>(watch->outermostCpuNs()) / 1e6;
        if (stretch.longest.size() < 5 || cpuMs > stretch.longest.back().cpuMs) {
            LongPass pass{ms, cpuMs, watch->outermostReceiverClass(), static_cast<int>(event->type())};
            stretch.longest.insert(std::upper_bound(stretch.longest.begin(), stretch.longest.end(), pass,
                                                    [](const LongPass &a, const LongPass &b) { return a.cpuMs > b.cpuMs; }),
                                   pass);
            if (stretch.longest.size() > 5) {
                stretch.longest.pop_back();
            }
        }
    };
    g_saves = 0;
    g_failedSaves = 0;
    watch->start();
    begin();
    int n = 0;
    while (n < minimum || going()) {
        const QChar letter = QLatin1Char(static_cast<char>('a' + (n++ % 26)));
        QElapsedTimer timer;
        const SchedTimes before = schedTimes();
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(view, &release);
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        stretch.keyMillis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        const SchedTimes after = schedTimes();
        stretch.keyCpuMillis.push_back((after.cpuNs - before.cpuNs) / 1e6);
        stretch.keyRunWaitMillis.push_back((after.runWaitNs - before.runWaitNs) / 1e6);
        QEventLoop pause;
        QTimer::singleShot(n % kSentenceKeys == 0 ? kThinkingMs : 30, &pause, &QEventLoop::quit);
        pause.exec();
    }
    watch->stop();
    watch->timedEvent = nullptr;
    stretch.saves = g_saves;
    stretch.failedSaves = g_failedSaves;
    stretch.longestMs = watch->longestMs();
    stretch.longestCpuMs = watch->longestCpuMs();
    return stretch;
}

struct Round {
    Stretch anchor;
    Stretch sync;
    double syncSeconds = 0;
    qint64 items = 0;
};

std::vector<Round> g_rounds;

void TypingDuringSync(benchmark::State &state)
{
    const int seeded = static_cast<int>(state.range(0));
    bench::ServiceProcess service;
    if (!service.start(QUILLARY_DEVSERVICE_EXE, seeded)) {
        state.SkipWithError("the development service did not start");
        return;
    }
    NotificationBus bus;
    auto images = std::make_shared<NoteImageSource>();
    images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
    images->bus = &bus;
    const QString note = bench::documentsNote(64 * 1024);
    APIClient *client = service.client.get();
    g_rounds.clear();
    for (auto _ : state) {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/typing-sync-bench-XXXXXX"));
        std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.path());
        if (!store) {
            state.SkipWithError("the store did not open");
            return;
        }
        LibraryStore *opened = store.get();
        OpQueue queue(folder.filePath(QStringLiteral("ops.json")));
        queue.setStore(opened);
        ItemTrash trash([&queue]() -> OpQueue & { return queue; });
        LibrarySync::Services syncServices;
        syncServices.client = service.client.get();
        syncServices.store = [opened] { return opened; };
        syncServices.queue = &queue;
        syncServices.trash = &trash;
        LibrarySync sync(syncServices);
        RecoveryRequestIDs requestIds(folder.filePath(QStringLiteral("request-ids.json")));
        NoteWriteOrder writeOrder;
        client->setEndpointServices({&queue, opened, nullptr, &requestIds, &writeOrder});

        // A note of the account at the service, holding the text the editor opens with.
        LibraryItem item;
        item.userItemId = bench::await(client->createNote(std::nullopt, std::nullopt));
        bench::await(client->saveDecidedNote(item.userItemId, note, false, QDateTime::currentDateTimeUtc()));
        item.title = QStringLiteral("Typing note");
        item.url = QStringLiteral("urn:manual:note");
        NoteCanvasServices services;
        services.canvas.api = client;
        services.canvas.clock = &Clock::shared();
        services.canvas.bus = &bus;
        services.canvas.store = [opened] { return opened; };
        services.canvas.saveMainNote = [client](QString id, QString text) {
            return saveThroughClient(client, std::move(id), std::move(text));
        };
        services.editor.clock = &Clock::shared();
        services.editor.bus = &bus;
        services.editor.store = std::shared_ptr<EditorDocumentStore>();
        services.editor.images = images;
        auto canvas = std::make_unique<NoteCanvas>(item, services);
        canvas->resize(1100, 900);
        canvas->setBody(note, false);
        canvas->show();
        QCoreApplication::processEvents();
        EditorTextView *view = canvas->editor()->editor()->textView();
        view->setFocus();
        QTextCursor middle(view->document());
        middle.setPosition(view->document()->findBlock(view->document()->characterCount() / 2).position());
        middle.movePosition(QTextCursor::EndOfBlock);
        view->setTextCursor(middle);
        while (!view->textLayout().isComplete()) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();

        // The first keystrokes of a new editor lay out and warm what later ones reuse.
        typeWhile(view, 20, [] { return false; }, [] {});
        Round round;
        round.anchor = typeWhile(view, static_cast<int>(bench::size(kAnchorKeys, 20)), [] { return false; }, [] {});

        QElapsedTimer wall;
        std::optional<QCoro::Task<void>> running;
        round.sync = typeWhile(view, 1, [&sync] { return sync.syncing(); }, [&] {
            wall.start();
            running.emplace(sync.run(true));
        });
        bench::await(std::move(*running));
        round.syncSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(round.syncSeconds);
        round.items = bench::await(opened->syncedFingerprints()).size();
        canvas->editor()->dismantle();
        canvas.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The last save's answer, so that nothing of this round runs into the next.
        QElapsedTimer settling;
        settling.start();
        while (writeOrder.tailCount() > 0 && settling.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        store->finishPendingWork(std::chrono::seconds(30));
        client->setEndpointServices({});
        if (!sync.textOnDevice() || round.items < seeded) {
            state.SkipWithError("the sync did not finish");
            return;
        }
        // The anchor's typing pauses as the sync's does, so both saved; none may have failed.
        if (round.anchor.saves == 0 || round.sync.failedSaves > 0 || round.anchor.failedSaves > 0) {
            state.SkipWithError("the note's saves did not reach the service");
            return;
        }
        g_rounds.push_back(std::move(round));
    }

    std::vector<double> longest;
    std::vector<double> longestRatio;
    std::vector<double> anchorLongest;
    std::vector<double> overFrame;
    std::vector<double> p95;
    std::vector<double> anchorP95;
    std::vector<double> p95Ratio;
    std::vector<double> seconds;
    std::vector<double> longestCpu;
    std::vector<double> anchorLongestCpu;
    for (const Round &round : g_rounds) {
        longestCpu.push_back(round.sync.longestCpuMs);
        anchorLongestCpu.push_back(round.anchor.longestCpuMs);
        longest.push_back(round.sync.longestMs);
        anchorLongest.push_back(round.anchor.longestMs);
        longestRatio.push_back(round.sync.longestMs / round.anchor.longestMs);
        overFrame.push_back(round.sync.overFrame);
        p95.push_back(percentileOf(round.sync.keyMillis, 95));
        anchorP95.push_back(percentileOf(round.anchor.keyMillis, 95));
        p95Ratio.push_back(p95.back() / anchorP95.back());
        seconds.push_back(round.syncSeconds);
    }
    state.counters["items"] = static_cast<double>(g_rounds.empty() ? 0 : g_rounds.back().items);
    state.counters["longest_pass_ms_min"] = minOf(longest);
    state.counters["longest_pass_ms_median"] = bench::median(longest);
    state.counters["longest_pass_ms_max"] = maxOf(longest);
    state.counters["longest_pass_ratio_min"] = minOf(longestRatio);
    state.counters["longest_pass_ratio_median"] = bench::median(longestRatio);
    state.counters["longest_pass_cpu_ms_median"] = bench::median(longestCpu);
    state.counters["longest_pass_cpu_ms_max"] = maxOf(longestCpu);
    state.counters["anchor_longest_pass_cpu_ms_median"] = bench::median(anchorLongestCpu);
    state.counters["passes_over_16ms_median"] = bench::median(overFrame);
    state.counters["key_p95_ratio_min"] = minOf(p95Ratio);
    state.counters["key_p95_ratio_median"] = bench::median(p95Ratio);
    state.counters["sync_s_median"] = bench::median(seconds);
}

BENCHMARK(TypingDuringSync)
    ->Arg(bench::size(50000, 1000))
    ->Iterations(bench::shortRun() ? 1 : 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The rounds one by one, after Google Benchmark's table: the figures the targets speak of.
void printRounds()
{
    if (g_rounds.empty()) {
        return;
    }
    std::printf("\nTypingDuringSync, per round (anchor = the same keystrokes just before the sync, same process):\n");
    std::printf("%5s %9s %8s | %15s %15s %6s %9s | %11s %11s | %13s %13s %6s | %5s\n", "round", "items", "sync_s", "longest_anchor",
                "longest_sync", "ratio", ">16ms", "cpu_anchor", "cpu_sync", "key_p95_anch", "key_p95_sync", "ratio", "saves");
    std::vector<double> longest;
    std::vector<double> p95Ratio;
    for (size_t i = 0; i < g_rounds.size(); ++i) {
        const Round &r = g_rounds[i];
        const double a95 = percentileOf(r.anchor.keyMillis, 95);
        const double s95 = percentileOf(r.sync.keyMillis, 95);
        std::printf("%5zu %9lld %8.2f | %12.2f ms %12.2f ms %6.2f %9d | %8.2f ms %8.2f ms | %10.2f ms %10.2f ms %6.2f | %5d\n", i + 1,
                    static_cast<long long>(r.items), r.syncSeconds, r.anchor.longestMs, r.sync.longestMs,
                    r.sync.longestMs / r.anchor.longestMs, r.sync.overFrame, r.anchor.longestCpuMs, r.sync.longestCpuMs, a95, s95,
                    s95 / a95, r.sync.saves);
        longest.push_back(r.sync.longestMs);
        p95Ratio.push_back(s95 / a95);
    }
    std::printf("longest main-thread pass during the sync: min %.2f ms, median %.2f ms (target: none over %.0f ms)\n",
                minOf(longest), bench::median(longest), kFrameMs);
    std::printf("keystroke p95 during the sync / before it: min %.2fx, median %.2fx (target: at most 1.2x)\n", minOf(p95Ratio),
                bench::median(p95Ratio));
    std::vector<double> cpu;
    for (const Round &r : g_rounds) {
        cpu.push_back(r.sync.longestCpuMs);
    }
    std::printf("longest main-thread pass's CPU during the sync: median %.2f ms, max %.2f ms (target: none over %.0f ms)\n",
                bench::median(cpu), maxOf(cpu), kFrameMs);
    std::printf("(cpu: the main thread's CPU time in its longest pass, without the time the machine's load kept it waiting)\n");
    std::printf("the slowest tenth of the keystrokes, mean ms: wall = own cpu + waiting for a processor + asleep (a lock, I/O):\n");
    for (size_t i = 0; i < g_rounds.size(); ++i) {
        for (const Stretch *stretch : {&g_rounds[i].anchor, &g_rounds[i].sync}) {
            const double slowest = percentileOf(stretch->keyMillis, 90);
            double wall = 0;
            double cpuMs = 0;
            double runWait = 0;
            int keys = 0;
            for (size_t k = 0; k < stretch->keyMillis.size(); ++k) {
                if (stretch->keyMillis[k] >= slowest) {
                    wall += stretch->keyMillis[k];
                    cpuMs += stretch->keyCpuMillis[k];
                    runWait += stretch->keyRunWaitMillis[k];
                    ++keys;
                }
            }
            if (keys > 0) {
                std::printf("  round %zu %-6s (%3d keys): %7.2f = %6.2f cpu + %7.2f waiting + %6.2f asleep\n", i + 1,
                            stretch == &g_rounds[i].anchor ? "anchor" : "sync", keys, wall / keys, cpuMs / keys, runWait / keys,
                            (wall - cpuMs - runWait) / keys);
            }
        }
    }
    std::printf("the passes of most CPU time during the sync (wall ms / cpu ms, receiver, event type):\n");
    for (size_t i = 0; i < g_rounds.size(); ++i) {
        std::printf("  round %zu:", i + 1);
        for (const LongPass &pass : g_rounds[i].sync.longest) {
            std::printf(" %.1f/%.1f ms %s/%d;", pass.ms, pass.cpuMs, pass.receiver.c_str(), pass.eventType);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it, before any other thread starts.
    quillary::limitFreedMemoryKept();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::MainThreadWatch app(argc, argv);
    const int result = bench::runBenchmarks(argc, argv);
    printRounds();
    return result;
}
