// The tour's overlay repaints the whole window on every step change: one paint of a step at
// 1440×900 must take well under 4 ms.
#include "guide/SpotlightOverlay.h"
#include "platform/Clock.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace quillary;

namespace {

void BM_PaintTourStep(benchmark::State &state)
{
    SpotlightGuideController guide;
    guide.updatePresentTargets({SpotlightTarget::saveBar, SpotlightTarget::record, SpotlightTarget::newNote});
    QWidget window;
    window.resize(1440, 900);
    SpotlightOverlay overlay(&guide, [] {
        return QHash<SpotlightTarget, QRectF>{{SpotlightTarget::saveBar, QRectF(330, 318, 840, 114)},
                                              {SpotlightTarget::record, QRectF(606, 478, 112, 46)},
                                              {SpotlightTarget::newNote, QRectF(730, 478, 168, 46)}};
    }, &window);
    overlay.setGeometry(0, 0, 1440, 900);
    overlay.setReduceMotion(true);
    // The tour started as the window starts it: two quiet checks with the home targets shown.
    ManualClock clock;
    guide.clock = &clock;
    guide.quietFlags.insert(QStringLiteral("shell"), true);
    guide.start();
    for (int check = 0; check < 2; ++check) {
        clock.advance(1000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    if (!guide.running()) {
        state.SkipWithError("the tour did not start");
        return;
    }
    QImage target(1440, 900, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        guide.goTo(step % 3, true);
        state.ResumeTiming();
        QPainter painter(&target);
        overlay.render(&painter);
        ++step;
    }
    benchmark::DoNotOptimize(target);
    guide.stop();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_PaintTourStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
