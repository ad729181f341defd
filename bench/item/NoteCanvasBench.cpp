// The note canvas's cost the user feels: switching between two note tabs of 100 KB each in the
// canvas itself (the old tab's editor goes, the new tab's editor is made and painted). The
// streamed Create-pane piece is measured in the item page benchmark. Offscreen, on virtual
// time, images never fetched.

#include "support/AllocatorSetting.h"
#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "markdown/MixedNote.h"

#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "item/InlineEditor.h"
#include "item/NoteCanvas.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "store/LibraryStore.h"
#include "platform/ProcessMemory.h"

#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quillary;
using quillary::bench::BenchApi;

namespace {

QString noteOfSize(qsizetype bytes, const QString &word)
{
    QString text;
    int n = 0;
    while (text.size() < bytes) {
        text += QStringLiteral("## Section %1\n\n").arg(++n);
        text += QStringLiteral("A paragraph about %1 with **bold** and _italic_ words, long enough to wrap across the line. ").arg(word).repeated(3);
        text += QStringLiteral("\n\n- one point\n- another point\n\n");
    }
    return text;
}

struct CanvasBench {
    ManualClock clock;
    NotificationBus bus;
    std::shared_ptr<NoteImageSource> images = std::make_shared<NoteImageSource>();

    CanvasBench()
    {
        images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
        images->bus = &bus;
    }
};

// The note canvas of an item with two child notes of 100 KB: each iteration opens the other
// note's tab, which dismantles the open editor, makes the new one and paints it.
void BM_SwitchBetweenTwoNoteTabsOf100KB(benchmark::State &state)
{
    CanvasBench bench;
    QJsonArray outputs;
    for (const auto &[id, word] : {std::pair{"note-a", "rivers"}, std::pair{"note-b", "mountains"}}) {
        outputs.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                   {QStringLiteral("kind"), QStringLiteral("note")},
                                   {QStringLiteral("title"), QLatin1String(word)},
                                   {QStringLiteral("content_md"), noteOfSize(100 * 1024, QLatin1String(word))}});
    }
    dev::DevService service;
    service.addRoute("GET", QStringLiteral("/api/items/bench-note/outputs"), dev::DevService::Access::Public,
                     [outputs](dev::DevCall &) { return dev::HttpResponse::json(200, QJsonObject{{QStringLiteral("outputs"), outputs}}); });
    if (!service.start()) {
        state.SkipWithError("the development service did not start");
        return;
    }
    BenchApi api(service.baseUrl());
    LibraryItem item;
    item.userItemId = QStringLiteral("bench-note");
    item.title = QStringLiteral("Bench note");
    item.url = QStringLiteral("urn:manual:note");
    NoteCanvasServices services;
    services.canvas.api = &api.api;
    services.canvas.clock = &bench.clock;
    services.canvas.bus = &bench.bus;
    services.editor.clock = &bench.clock;
    services.editor.bus = &bench.bus;
    services.editor.store = std::shared_ptr<EditorDocumentStore>();
    services.editor.images = bench.images;
    NoteCanvas canvas(item, services);
    canvas.resize(1100, 900);
    canvas.setBody(QStringLiteral("Main"), false);
    canvas.show();
    while (canvas.model()->saving()->childNotes().size() < 2) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const QString ids[2] = {QStringLiteral("note-a"), QStringLiteral("note-b")};
    int tab = 0;
    canvas.model()->openChild(ids[tab]);
    QCoreApplication::processEvents();
    std::vector<double> millis;
    for (auto _ : state) {
        tab = 1 - tab;
        QElapsedTimer timer;
        timer.start();
        canvas.model()->openChild(ids[tab]);
        QCoreApplication::processEvents();
        // The old tab's editor goes by deleteLater, which a bare processEvents outside exec()
        // never runs: left alive, every old editor would go on laying out its text in the
        // background of later iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The new note is on screen once its frame reaches past the canvas's bottom.
        while (canvas.editor()->editorHeight() < canvas.height() && !timer.hasExpired(2000)) {
            QCoreApplication::processEvents();
        }
        canvas.editor()->editor()->textView()->viewport()->repaint();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        millis.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
    canvas.editor()->dismantle();
}

// Sync batches of 25 items of a real size, as the library sync writes them.
QList<LibraryStore::SyncedItemWrite> syncBatchOf25(int round)
{
    QList<LibraryStore::SyncedItemWrite> batch;
    const QString summary = QStringLiteral("## Summary\n\n") + QStringLiteral("A sentence of the summary. ").repeated(30);
    const QString source = QStringLiteral("Words of the transcript go on. ").repeated(70);
    for (int i = 0; i < 25; ++i) {
        const QString id = QStringLiteral("synced-%1-%2").arg(round).arg(i);
        LibraryStore::SyncedItemWrite write;
        write.itemId = id;
        ItemNote output;
        output.id = id + QStringLiteral("-summary");
        output.title = QStringLiteral("Summary");
        output.contentMd = summary + id;
        output.kind = QStringLiteral("summary");
        output.revision = 3;
        write.notes = {output};
        write.sourceMarkdown = source + id;
        write.sourceRevision = 2;
        write.payload = QByteArray("{\"userItemId\":\"") + id.toUtf8() + "\",\"title\":\"An item of the library\"}";
        write.fingerprint = QStringLiteral("fp-%1").arg(id);
        batch.append(write);
    }
    return batch;
}

double threadCpuMillis()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A keystroke in the note canvas's main note, from the key event to the end of the repaint of
// the editor, on a store in a folder on disk. First arg 1: the store's worker writes sync
// batches of 25 items back to back meanwhile; 0: the store is idle (the anchor). Second arg:
// the note's size in KB (a note of real documents from 1 MB on). Counters: p50 and p95 of the
// keystrokes, the p95 of the main thread's CPU time per keystroke (the key, the repaint and
// whatever the event loop runs for it until the next key), and the store's median batch time
// while they ran.
void BM_KeystrokeInTheNoteCanvas(benchmark::State &state)
{
    const bool syncing = state.range(0) != 0;
    const qsizetype kilobytes = state.range(1);
    CanvasBench bench;
    dev::DevService service;
    if (!service.start()) {
        state.SkipWithError("the development service did not start");
        return;
    }
    BenchApi api(service.baseUrl());
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/canvas-bench-XXXXXX"));
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.path());
    if (!store) {
        state.SkipWithError("the store did not open");
        return;
    }
    LibraryStore *opened = store.get();
    LibraryItem item;
    item.userItemId = QStringLiteral("bench-note");
    item.title = QStringLiteral("Bench note");
    item.url = QStringLiteral("urn:manual:note");
    NoteCanvasServices services;
    services.canvas.api = &api.api;
    services.canvas.clock = &bench.clock;
    services.canvas.bus = &bench.bus;
    services.canvas.store = [opened] { return opened; };
    services.canvas.saveMainNote = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    services.editor.clock = &bench.clock;
    services.editor.bus = &bench.bus;
    services.editor.store = std::shared_ptr<EditorDocumentStore>();
    services.editor.images = bench.images;
    NoteCanvas canvas(item, services);
    canvas.resize(1100, 900);
    canvas.setBody(kilobytes >= 1024 ? bench::documentsNote(kilobytes * 1024) : noteOfSize(kilobytes * 1024, QStringLiteral("typing")),
                   false);
    canvas.show();
    QCoreApplication::processEvents();
    EditorTextView *view = canvas.editor()->editor()->textView();
    view->setFocus();
    // In the middle of the note, where the text below moves with every line the typing adds.
    QTextCursor middle(view->document());
    middle.setPosition(view->document()->findBlock(view->document()->characterCount() / 2).position());
    middle.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(middle);
    while (!view->textLayout().isComplete()) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    std::atomic<bool> stop{false};
    std::vector<double> batchMillis;
    std::thread writer;
    if (syncing) {
        writer = std::thread([opened, &stop, &batchMillis] {
            for (int round = 0; !stop.load(); ++round) {
                const QList<LibraryStore::SyncedItemWrite> batch = syncBatchOf25(round);
                QElapsedTimer timer;
                timer.start();
                opened->writeSyncedItemsBlocking(std::nullopt, batch);
                batchMillis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        });
    }
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    std::vector<double> keyCpuMillis;
    int n = 0;
    for (auto _ : state) {
        const QChar letter = QLatin1Char(static_cast<char>('a' + (n++ % 26)));
        const double cpuBefore = threadCpuMillis();
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(view, &release);
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        keyCpuMillis.push_back(threadCpuMillis() - cpuBefore);
        millis.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        // Keystrokes come at a typist's pace, not back to back; the loop sleeps in between.
        QEventLoop pause;
        QTimer::singleShot(30, &pause, &QEventLoop::quit);
        pause.exec();
        cpuMillis.push_back(threadCpuMillis() - cpuBefore);
    }
    stop = true;
    if (writer.joinable()) {
        writer.join();
    }
    store->finishPendingWork(std::chrono::seconds(30));
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    std::sort(cpuMillis.begin(), cpuMillis.end());
    state.counters["cpu_p95_ms"] = cpuMillis[std::min(cpuMillis.size() - 1, cpuMillis.size() * 95 / 100)];
    // The main thread's CPU time from the key to the end of the repaint alone: p50_ms less this
    // is what that stretch waited.
    std::sort(keyCpuMillis.begin(), keyCpuMillis.end());
    state.counters["key_cpu_p50_ms"] = keyCpuMillis[keyCpuMillis.size() / 2];
    if (!batchMillis.empty()) {
        std::sort(batchMillis.begin(), batchMillis.end());
        state.counters["batch_p50_ms"] = batchMillis[batchMillis.size() / 2];
        state.counters["batches"] = static_cast<double>(batchMillis.size());
    }
    canvas.editor()->dismantle();
}

} // namespace

BENCHMARK(BM_KeystrokeInTheNoteCanvas)
    ->Args({0, 4})
    ->Args({1, 4})
    ->Args({0, 1024})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(200));
BENCHMARK(BM_SwitchBetweenTwoNoteTabsOf100KB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it (or as it set it before, for the
    // comparison), before any other thread starts.
    quillary::bench::applyAllocatorSetting();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
