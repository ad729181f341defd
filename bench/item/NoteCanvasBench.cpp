// The note canvas's two costs the user feels: switching between two note tabs of 100 KB each
// (the old tab's editor goes, the new tab's editor is made and painted) and one streamed
// Create-pane piece from its arrival to the painted preview. Offscreen, on virtual time,
// images never fetched.

#include "support/BenchSupport.h"

#include "item/CreatePane.h"
#include "markdown/MacDocumentEditor.h"
#include "markdown/MacEditorTextView.h"
#include "markdown/MacNoteImageAttachment.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace quillary;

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

    std::unique_ptr<MacDocumentEditor> editor(const QString &text, bool editable, int revision = 0)
    {
        MacDocumentEditor::Inputs in;
        in.initial = text;
        in.editable = editable;
        in.revision = revision;
        in.onSave = [](const QString &) {};
        in.onFlush = [](const QString &, bool) {};
        MacDocumentEditor::Services services;
        services.clock = &clock;
        services.bus = &bus;
        services.store = std::shared_ptr<EditorDocumentStore>();
        services.images = images;
        auto made = std::make_unique<MacDocumentEditor>(std::move(in), nullptr, services);
        made->resize(900, 1100);
        made->show();
        made->textView()->viewport()->repaint();
        return made;
    }
};

void BM_SwitchBetweenTwoNoteTabsOf100KB(benchmark::State &state)
{
    CanvasBench bench;
    const QString notes[2] = {noteOfSize(100 * 1024, QStringLiteral("rivers")), noteOfSize(100 * 1024, QStringLiteral("mountains"))};
    std::unique_ptr<MacDocumentEditor> open = bench.editor(notes[0], true);
    int tab = 0;
    for (auto _ : state) {
        tab = 1 - tab;
        // A tab is a new editor: the old one flushes and goes first.
        open->dismantle();
        open.reset();
        open = bench.editor(notes[tab], true);
        QCoreApplication::processEvents();
    }
    open->dismantle();
}

void BM_CreatePaneDeltaToPaint(benchmark::State &state)
{
    CanvasBench bench;
    std::unique_ptr<MacDocumentEditor> preview = bench.editor(QString(), false);
    const QString piece = QStringLiteral("word ");
    std::vector<double> millis;
    for (auto _ : state) {
        millis.clear();
        // Documents of about 8 KB, streamed in pieces of one word, as the service sends them.
        for (int document = 0; document < 2; ++document) {
            CreatePaneModel pane(QStringLiteral("item"), {}, nullptr);
            QObject::connect(&pane, &CreatePaneModel::previewChanged, [&preview](const QString &text, int revision) {
                preview->update(text, revision, 0);
                preview->textView()->viewport()->repaint();
            });
            for (int i = 0; i < 1600; ++i) {
                QElapsedTimer timer;
                timer.start();
                pane.apply(CreateDocEvent::delta(i % 80 == 79 ? piece + QStringLiteral("\n\n") : piece));
                millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        }
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p90_ms"] = millis[millis.size() * 9 / 10];
    state.counters["max_ms"] = millis.back();
    preview->dismantle();
}

} // namespace

BENCHMARK(BM_SwitchBetweenTwoNoteTabsOf100KB)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CreatePaneDeltaToPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return quillary::bench::runBenchmarks(argc, argv);
}
