// The onboarding pages on the main thread: the draft written behind each keystroke and card tap,
// and the idea-cluster picture's frames (painted, and none while the page is hidden).
#include "support/BenchSupport.h"

#include "account/NativeSignupFlowV2.h"
#include "account/SignupInterlinkAnimation.h"
#include "account/SignupOptionCard.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/MotionPrefs.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace quillary;

namespace {

// Sorts its own copy and picks by position: of 3,000 samples, 0.50 gives index 1500 and 0.95 gives
// 2850, while 1.0 is held at 2999. A single sample is the answer for every share.
double percentileOf(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

void reportTimes(benchmark::State &state, const std::vector<double> &ms)
{
    state.counters["p50_ms"] = percentileOf(ms, 0.50);
    state.counters["p95_ms"] = percentileOf(ms, 0.95);
    state.counters["max_ms"] = percentileOf(ms, 1.0);
}

// Never called: the drafts here have no account, so nothing reaches a service.
NativeSignupCoordinatorV2::Operations noService()
{
    return {};
}

// The step is the only thing that differs between callers; it has to match the page whose widgets
// the benchmark then asks the flow for.
NativeSignupDraftV2 draftAt(OnboardingProgressV2::Step step, const QDateTime &now)
{
    NativeSignupDraftV2 draft = NativeSignupDraftV2::fresh(now);
    draft.introduced = true;
    draft.progress.name = QStringLiteral("Ada");
    draft.progress.step = step;
    return draft;
}

// A keystroke in the name field: the draft changes and is written at once.
void BM_NameKeystrokeSave(benchmark::State &state)
{
    QTemporaryDir dir;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    NativeSignupDraftStoreV2 store{dir.filePath(QStringLiteral("Signup/draft-v2.json"))};
    // Saved before the coordinator is built over the same store, so the draft is on disk by the
    // time the coordinator gets it.
    store.save(draftAt(OnboardingProgressV2::Step::name, clock.now()), clock.now());
    NativeSignupCoordinatorV2 coordinator(store, noService(), clock);
    NativeSignupFlowV2 flow(coordinator, [] {}, clock);
    flow.resize(1100, 820);
    flow.show();
    QLineEdit *field = flow.nameField();
    std::vector<double> ms;
    int typed = 0;
    for (auto _ : state) {
        // Keeps the name between 1 and 40 characters after each key. At 40 the field is emptied
        // before the timer starts, so whatever the clearing sets off is not in the sample.
        if (field->text().size() >= 40) {
            field->clear();
        }
        // The remainder is taken before the addition: the 26th key types z and the 27th types a
        // again.
        const QString letter(QChar(u'a' + typed++ % 26));
        // The key code stays Key_A throughout; a line edit inserts the event's text, so the letter
        // still changes.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
        QElapsedTimer timer;
        timer.start();
        // sendEvent delivers at once and returns when the handlers are done. Work they post for
        // later is not timed, because this loop never runs the event loop.
        QCoreApplication::sendEvent(field, &press);
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    reportTimes(state, ms);
}

// A tap on a role card: the answer toggles, time loss is pruned, the draft is written.
void BM_CardTapSave(benchmark::State &state)
{
    QTemporaryDir dir;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    NativeSignupDraftStoreV2 store{dir.filePath(QStringLiteral("Signup/draft-v2.json"))};
    store.save(draftAt(OnboardingProgressV2::Step::role, clock.now()), clock.now());
    NativeSignupCoordinatorV2 coordinator(store, noService(), clock);
    NativeSignupFlowV2 flow(coordinator, [] {}, clock);
    flow.resize(1100, 820);
    flow.show();
    const QList<SignupOptionCard *> cards = flow.optionCards();
    std::vector<double> ms;
    int tap = 0;
    for (auto _ : state) {
        // Goes round the cards in order, so the second round taps each one again and toggles it
        // the other way. The page must offer at least one card, as the remainder divides by their
        // number.
        SignupOptionCard *card = cards.at(tap++ % cards.size());
        QElapsedTimer timer;
        timer.start();
        card->click();
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    reportTimes(state, ms);
}

// One frame of the picture at the page's size, on a display of the given scale, painted as the
// widget paints it (through its canvas, kept from frame to frame).
void BM_InterlinkFramePaint(benchmark::State &state)
{
    const auto scale = static_cast<int>(state.range(0));
    // The picture is always 517 by 260 in logical units. Scale 2 makes an image of 1034 by 520
    // pixels, and the pixel ratio set below lets the painter keep the logical coordinates.
    QImage image(QSize(517, 260) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    InterlinkFrame::Canvas canvas;
    std::vector<double> ms;
    double t = 0;
    for (auto _ : state) {
        // Wiped before the timer starts, so frames don't pile up on each other and the clearing
        // isn't counted.
        image.fill(Qt::transparent);
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&image);
        canvas.paint(painter, InterlinkFrame::nodes(t), 517, 260);
        // Ending the painter inside the timed part makes sure its work on the image is finished
        // before the clock is read.
        painter.end();
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Moves the picture on between frames, so 3,000 frames paint different moments, from 0 up
        // to about 99.
        t += 0.033;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    reportTimes(state, ms);
}

// Paints counted over half a second of event loop, shown and then hidden.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // False lets the event go on to the widget; true would swallow the paint that is being
        // counted.
        return false;
    }
};

// Runs the event loop for about the given time, so timers and paints happen as they would in the
// app.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_InterlinkWakesWhileHidden(benchmark::State &state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    MotionPrefs motion(defaults, false);
    QWidget window;
    window.resize(600, 300);
    // The window owns the animation and is declared after the motion preferences, so the animation
    // is destroyed before the object it was given.
    auto *animation = new SignupInterlinkAnimation(Clock::shared(), motion, &window);
    animation->resize(600, 260);
    PaintCounter counter;
    animation->installEventFilter(&counter);
    int shownPaints = 0;
    int hiddenPaints = 0;
    for (auto _ : state) {
        window.show();
        counter.paints = 0;
        spin(500);
        shownPaints += counter.paints;
        window.hide();
        // Reset after hide(), so the paints of the shown half don't leak into the hidden count.
        counter.paints = 0;
        spin(500);
        hiddenPaints += counter.paints;
    }
    // Each pass watches half a second in each state, hence the factor of two: 60 paints over 4
    // passes are 60 * 2 / 4 = 30 a second.
    state.counters["paints_per_s_shown"] = shownPaints * 2.0 / static_cast<double>(state.iterations());
    state.counters["paints_per_s_hidden"] = hiddenPaints * 2.0 / static_cast<double>(state.iterations());
    // Read after the loop, when the window was last hidden; 1 means that the animation still ticks
    // out of sight.
    state.counters["timer_active_hidden"] = animation->ticking() ? 1 : 0;
}

} // namespace

BENCHMARK(BM_NameKeystrokeSave)->UseManualTime()->Iterations(bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardTapSave)->UseManualTime()->Iterations(bench::iterations(2000))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterlinkFramePaint)->Arg(1)->Arg(2)->UseManualTime()->Iterations(bench::iterations(3000))->Unit(benchmark::kMillisecond);
// No manual time here: a pass lasts about a second by design, and the counters are the result to
// read.
BENCHMARK(BM_InterlinkWakesWhileHidden)->Iterations(bench::iterations(4))->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Widgets need a QApplication; a QCoreApplication would not do.
    QApplication app(argc, argv);
    bench::registerAnchor();
    return bench::runBenchmarks(argc, argv);
}
