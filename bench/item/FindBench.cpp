// Find in page over a long note on the note page: a word typed letter by letter into the find
// bar, at a typist's pace, over the page's main note of real documents (1 MB and 4 MB). Offscreen,
// on virtual time, images never fetched.
//
// letter_ms: from the word's last letter to the bar showing the count of the word's matches
// (median of the iterations); plain_ms: a plain search of the same text for the same word in
// the same run (QString::indexOf, case-insensitive, every match counted; median); ratio:
// letter_ms / plain_ms; search_ms: the find's own search of the text (folding case and
// diacritics), on the window's thread for comparison (median). longest_pass_ms and longest_pass_cpu_ms: the longest single event the
// window's thread handled from the first letter to the count shown (wall and its own CPU time;
// the most over the iterations). matches: the count shown.

#include "support/BenchApi.h"
#include "support/BenchSupport.h"
#include "support/MainThreadWatch.h"
#include "markdown/MixedNote.h"

#include "app/model/FindController.h"
#include "devservice/DevService.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorDocumentLayout.h"
#include "editor/EditorFindSurface.h"
#include "editor/EditorTextView.h"
#include "editor/NoteImageAttachment.h"
#include "item/InlineEditor.h"
#include "item/NoteCanvas.h"
#include "markdown/FindInPage.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"
#include "platform/ProcessMemory.h"
#include "window/FindBar.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace quillary;
using quillary::bench::BenchApi;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the window's loop for the given time, as between two keys of a typist.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Every match of the word, case-insensitive: the plain search the find bar's cost is given against.
qsizetype plainCount(const QString &text, const QString &word)
{
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(word, at + word.size(), Qt::CaseInsensitive)) {
        ++count;
    }
    return count;
}

void BM_FindTypedWordInLongNote(benchmark::State &state)
{
    bench::MainThreadWatch *watch = bench::MainThreadWatch::instance();
    ManualClock clock;
    NotificationBus bus;
    auto images = std::make_shared<NoteImageSource>();
    images->apiBaseURL = [] { return QUrl(QStringLiteral("http://127.0.0.1:9")); };
    images->bus = &bus;
    dev::DevService service;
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
    services.canvas.clock = &clock;
    services.canvas.bus = &bus;
    services.canvas.saveMainNote = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    services.editor.clock = &clock;
    services.editor.bus = &bus;
    services.editor.store = std::shared_ptr<EditorDocumentStore>();
    services.editor.images = images;

    // The page and the bar over it, as the window's shell holds them.
    QWidget window;
    window.resize(1200, 800);
    auto *canvas = new NoteCanvas(item, services, &window);
    canvas->setGeometry(window.rect());
    canvas->setBody(bench::documentsNote(state.range(0) * 1024), false);
    FindController find(bus);
    find.setSurface(editorFindSurface());
    auto *bar = new FindBar(find, bus, &window);
    bar->adjustSize();
    bar->move(window.width() - bar->width() - 16, 12);
    bar->hide();
    QObject::connect(&find, &FindController::isOpenChanged, bar, [bar](bool open) {
        bar->setVisible(open);
        bar->raise();
    });
    window.show();
    QCoreApplication::processEvents();
    EditorTextView *view = canvas->editor()->editor()->textView();
    while (!view->textLayout().isComplete()) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    // A word of the real documents and of the generated ones; its first letter, "e", matches about
    // one character in ten.
    const QString word = QStringLiteral("engine");
    const QString text = view->storage().text().string();
    const qsizetype expected = findInPageMatches(text, word).size();
    const QString shown = QStringLiteral("1 of %1").arg(expected);
    std::vector<double> letterMillis;
    std::vector<double> plainMillis;
    std::vector<double> searchMillis;
    double longestMs = 0;
    double longestCpuMs = 0;
    for (auto _ : state) {
        find.close();
        find.setQuery(QString());
        find.open();
        QCoreApplication::processEvents();
        watch->start();
        QElapsedTimer timer;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QString letter = word.mid(i, 1);
            const bool last = i == word.size() - 1;
            if (last) {
                timer.start();
            }
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter.at(0).unicode() - u'a'), Qt::NoModifier, letter);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (letter.at(0).unicode() - u'a'), Qt::NoModifier, letter);
            QApplication::sendEvent(bar->field(), &press);
            QApplication::sendEvent(bar->field(), &release);
            if (!last) {
                pause(60);
            }
        }
        // The count of the word itself: its last letter's search has finished (the prefix before
        // it may have as many matches).
        while ((find.searching() || bar->status()->text() != shown) && !timer.hasExpired(120000)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        const double letterMs = double(timer.nsecsElapsed()) / 1e6;
        watch->stop();
        if (bar->status()->text() != shown) {
            state.SkipWithError("the count was not shown");
            break;
        }
        letterMillis.push_back(letterMs);
        state.SetIterationTime(letterMs / 1000.0);
        longestMs = std::max(longestMs, watch->longestMs());
        longestCpuMs = std::max(longestCpuMs, watch->longestCpuMs());
        QElapsedTimer plain;
        plain.start();
        benchmark::DoNotOptimize(plainCount(text, word));
        plainMillis.push_back(double(plain.nsecsElapsed()) / 1e6);
        plain.start();
        benchmark::DoNotOptimize(findInPageMatches(text, word).size());
        searchMillis.push_back(double(plain.nsecsElapsed()) / 1e6);
    }
    find.close();
    state.counters["letter_ms"] = median(letterMillis);
    state.counters["plain_ms"] = median(plainMillis);
    state.counters["search_ms"] = median(searchMillis);
    state.counters["ratio"] = median(plainMillis) > 0 ? median(letterMillis) / median(plainMillis) : 0;
    state.counters["longest_pass_ms"] = longestMs;
    state.counters["longest_pass_cpu_ms"] = longestCpuMs;
    state.counters["matches"] = double(expected);
    state.counters["text_MB"] = double(text.size()) / (1024 * 1024);
    canvas->editor()->dismantle();
}
BENCHMARK(BM_FindTypedWordInLongNote)
    ->Arg(bench::size(1024, 32))
    ->Arg(bench::size(4096, 64))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(10));

} // namespace

int main(int argc, char **argv)
{
    // The process's allocator as the app's main sets it, before any other thread starts.
    quillary::limitFreedMemoryKept();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::MainThreadWatch app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
