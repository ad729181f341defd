// The note canvas's cost the user feels: switching between two note tabs of 100 KB each in the
// canvas itself (the old tab's editor goes, the new tab's editor is made and painted). The
// streamed Create-pane piece is measured in the item page benchmark. Offscreen, on virtual
// time, images never fetched.

#include "support/BenchApi.h"
#include "support/BenchSupport.h"

#include "api/APIClient.h"
#include "devservice/DevService.h"
#include "item/InlineEditor.h"
#include "item/NoteCanvas.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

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

} // namespace

BENCHMARK(BM_SwitchBetweenTwoNoteTabsOf100KB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
