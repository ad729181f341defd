// Typing in a note while the library syncs: keystrokes into the note canvas (the note page's
// editor, offscreen) while the real LibrarySync brings 50,000 items from the development service,
// run as its own process on loopback, into a new store on disk that the canvas uses too. What the
// user feels is the main thread: every event it handles during the sync (a network answer, a
// decode, a store result, a key, a paint) is a pass a keystroke may wait behind.
//
// Each round, with a store of its own: first the anchor, the same keystrokes with no sync (the
// same process, the same note, just before), then the sync with the keystrokes going on until it
// ends. Reported per round and as min and median over the rounds: the longest single main-thread
// pass during the sync (wall time, and the main thread's CPU time in it, which the machine's load
// does not stretch), the number of passes over 16 ms (one frame), and the keystroke p95 (key
// press to the end of its repaint, with whatever the event loop had waiting) during the sync, each
// beside and as a ratio to the anchor's. The passes of the sync with the most CPU time are named by their
// receiver's class and event type, to show what still runs long.
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/MainThreadWatch.h"
#include "support/ServiceProcess.h"

#include "editor/DocumentEditor.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "item/InlineEditor.h"
#include "item/NoteCanvas.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/OpQueue.h"
#include "sync/LibrarySync.h"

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

QString typingNote()
{
    QString text;
    int n = 0;
    while (text.size() < 16 * 1024) {
        text += QStringLiteral("## Section %1\n\n").arg(++n);
        text += QStringLiteral("A paragraph written while the library syncs, with **bold** and _italic_ words, long enough to wrap. ").repeated(3);
        text += QStringLiteral("\n\n- one point\n- another point\n\n");
    }
    return text;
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
    double longestMs = 0;
    double longestCpuMs = 0;
    int overFrame = 0;
    std::vector<LongPass> longest;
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
    watch->start();
    begin();
    int n = 0;
    while (n < minimum || going()) {
        const QChar letter = QLatin1Char(static_cast<char>('a' + (n++ % 26)));
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(view, &release);
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        stretch.keyMillis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QEventLoop pause;
        QTimer::singleShot(30, &pause, &QEventLoop::quit);
        pause.exec();
    }
    watch->stop();
    watch->timedEvent = nullptr;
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
    ManualClock clock;
    NotificationBus bus;
    auto images = std::make_shared<NoteImageSource>();
    images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
    images->bus = &bus;
    const QString note = typingNote();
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

        LibraryItem item;
        item.userItemId = QStringLiteral("typing-note");
        item.title = QStringLiteral("Typing note");
        item.url = QStringLiteral("urn:manual:note");
        NoteCanvasServices services;
        services.canvas.api = service.client.get();
        services.canvas.clock = &clock;
        services.canvas.bus = &bus;
        services.canvas.store = [opened] { return opened; };
        services.canvas.saveMainNote = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
        services.editor.clock = &clock;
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
        store->finishPendingWork(std::chrono::seconds(30));
        if (!sync.textOnDevice() || round.items < seeded) {
            state.SkipWithError("the sync did not finish");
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
    std::printf("%5s %9s %8s | %15s %15s %6s %9s | %11s %11s | %13s %13s %6s\n", "round", "items", "sync_s", "longest_anchor",
                "longest_sync", "ratio", ">16ms", "cpu_anchor", "cpu_sync", "key_p95_anch", "key_p95_sync", "ratio");
    std::vector<double> longest;
    std::vector<double> p95Ratio;
    for (size_t i = 0; i < g_rounds.size(); ++i) {
        const Round &r = g_rounds[i];
        const double a95 = percentileOf(r.anchor.keyMillis, 95);
        const double s95 = percentileOf(r.sync.keyMillis, 95);
        std::printf("%5zu %9lld %8.2f | %12.2f ms %12.2f ms %6.2f %9d | %8.2f ms %8.2f ms | %10.2f ms %10.2f ms %6.2f\n", i + 1,
                    static_cast<long long>(r.items), r.syncSeconds, r.anchor.longestMs, r.sync.longestMs,
                    r.sync.longestMs / r.anchor.longestMs, r.sync.overFrame, r.anchor.longestCpuMs, r.sync.longestCpuMs, a95, s95,
                    s95 / a95);
        longest.push_back(r.sync.longestMs);
        p95Ratio.push_back(s95 / a95);
    }
    std::printf("longest main-thread pass during the sync: min %.2f ms, median %.2f ms (target: none over %.0f ms)\n",
                minOf(longest), bench::median(longest), kFrameMs);
    std::printf("keystroke p95 during the sync / before it: min %.2fx, median %.2fx (target: at most 1.2x)\n", minOf(p95Ratio),
                bench::median(p95Ratio));
    std::printf("(cpu: the main thread's CPU time in its longest pass, without the time the machine's load kept it waiting)\n");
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
