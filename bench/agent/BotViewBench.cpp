/*
 * Times the conversation view in several states: a stored thread up to its first painted image, a
 * running turn that gains a row and a phrase, the status line painted alone, and the processor
 * share of a window left idle while a turn runs. The thread benchmarks start from the same 100
 * finished turns, handed to a model with setTurns, and the view works from a pointer to that
 * model. No application loop is running, so each benchmark has to turn the event loop itself
 * before it measures what is on screen.
 */
#include "support/BenchSupport.h"

#include "agent/BotStatusLine.h"
#include "agent/BotTaskNotifier.h"
#include "agent/BotThreadModel.h"
#include "agent/BotThreadView.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>

namespace quillary {
namespace {

class QuietBotNotifier : public BotTaskNotifier {
public:
    void post(const QString &, const QString &, const std::optional<QString> &) override {}
    void askPermission() override {}
};

// A stored conversation: 100 turns holding 1,000 action rows and 30 cards, each with an answer.
QList<BotTurn> storedTurns()
{
    QList<BotTurn> turns;
    for (int t = 0; t < 100; ++t) {
        BotTurn turn = BotTurn::sent(QStringLiteral("Please tidy folder %1 and tell me what changed").arg(t));
        turn.state = BotTurn::State::done;
        // The turn is finished, so it keeps no status phrase.
        turn.status.reset();
        turn.runId = QStringLiteral("run-%1").arg(t);
        for (int r = 0; r < 10; ++r) {
            const QString call = QStringLiteral("c%1-%2").arg(t).arg(r);
            // Rows are numbered 1 to 10, and the call id joins turn and row, so c12-3 occurs only
            // once in the thread.
            turn.rows.append(BotRow{r + 1, call, QStringLiteral("move_item"), QStringLiteral("Moved “Note %1” to Projects").arg(r),
                                    QStringLiteral("ok"), QStringLiteral("a-") + call, true, std::nullopt, false});
        }
        // Three turns in every ten get a card: 0, 1, 2, 10, 11, 12 and so on, 30 in all. Its
        // sequence number 20 lies after the rows' 1 to 10.
        if (t % 10 < 3) {
            BotCard card;
            card.seq = 20;
            card.interruptId = QStringLiteral("i%1").arg(t);
            card.kind = BotCard::Plan{{QStringLiteral("Rename"), QStringLiteral("Move")}, {QStringLiteral("moving items")}, {}, 0, true};
            // Closed and with an answer, so the card stands for a question already settled.
            card.open = false;
            card.answer = QStringLiteral("Do it all");
            turn.cards.append(card);
        }
        turn.text = QStringLiteral("Moved ten notes into **Projects** and left the rest as they were.");
        turns.append(turn);
    }
    return turns;
}

// The model holds pointers to the notifier and the bus, so it is declared last: built after them
// and destroyed before them.
struct BotBenchModel {
    QuietBotNotifier notifier;
    NotificationBus bus;
    BotThreadModel model{BotThreadModel::Scope::library(), BotThreadDependencies{nullptr, &Clock::shared(), &bus, &notifier}};
};

void BM_StoredThreadToFirstPaint(benchmark::State &state)
{
    const QList<BotTurn> turns = storedTurns();
    for (auto _ : state) {
        // A new model and view on every pass, so each sample is a first showing and nothing laid
        // out earlier can be reused. The view comes after the model and is destroyed first, as it
        // points to it.
        BotBenchModel bench;
        bench.model.setTurns(turns);
        BotThreadView view(&bench.model, BotThreadViewOptions{});
        view.resize(900, 900);
        view.show();
        QCoreApplication::processEvents();
        // grab() renders the whole widget into a pixmap, so the sample ends with a painted picture
        // even if the platform has put nothing on a screen.
        QImage frame = view.grab().toImage();
        benchmark::DoNotOptimize(frame.bits());
        state.PauseTiming();
        view.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoredThreadToFirstPaint)->Unit(benchmark::kMillisecond);

// The anchor: a bare window of 1,100 plain labels, shown and painted once.
void BM_Anchor_BareLabelsFirstPaint(benchmark::State &state)
{
    for (auto _ : state) {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // As many labels as the stored thread has rows and turns together, 1,000 and 100. They
        // belong to the window and are deleted with it.
        for (int i = 0; i < 1100; ++i) {
            column->addWidget(new QLabel(QStringLiteral("Moved “Note %1” to Projects").arg(i), &window));
        }
        window.resize(900, 900);
        window.show();
        QCoreApplication::processEvents();
        QImage frame = window.grab().toImage();
        benchmark::DoNotOptimize(frame.bits());
    }
}
BENCHMARK(BM_Anchor_BareLabelsFirstPaint)->Unit(benchmark::kMillisecond);

// A frame of a running turn at the end of the stored thread: a new row and a new phrase,
// published, laid out and painted.
void BM_RunningTurnFrame(benchmark::State &state)
{
    BotBenchModel bench;
    QList<BotTurn> turns = storedTurns();
    BotTurn running = BotTurn::sent(QStringLiteral("Organise everything"));
    running.runId = QStringLiteral("run-live");
    turns.append(running);
    bench.model.setTurns(turns);
    BotThreadView view(&bench.model, BotThreadViewOptions{});
    view.resize(900, 900);
    view.show();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // Fetched again on each pass: last() may have to detach the list from a copy that shares
        // its data, and an old reference would then point at the wrong turn.
        BotTurn &live = turns.last();
        const QString call = QStringLiteral("live-%1").arg(step);
        // Rows are never taken away, so pass n works on a live turn of n rows and later passes
        // have more to lay out.
        live.rows.append(BotRow{step + 1, call, QStringLiteral("move_item"), QStringLiteral("Moving “Note %1”").arg(step),
                                QStringLiteral("running"), std::nullopt, false, std::nullopt, false});
        live.status = QStringLiteral("Working on step %1").arg(step);
        ++step;
        // The whole list is handed over, not just the changed turn, so the cost includes the model
        // and the view finding out what differs.
        bench.model.setTurns(turns);
        QCoreApplication::processEvents();
        // repaint() paints before it returns, where update() would only queue a paint for a later
        // turn of the loop.
        view.repaint();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RunningTurnFrame)->Unit(benchmark::kMillisecond);

void BM_StatusLinePaint(benchmark::State &state)
{
    BotStatusLine line(QStringLiteral("Searching your library for notes about the budget"));
    line.setReduceMotion(false);
    line.resize(line.sizeHint());
    // Made after the resize, because it takes its size from the line.
    QImage target(line.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        line.render(&target);
        benchmark::DoNotOptimize(target.bits());
    }
}
BENCHMARK(BM_StatusLinePaint)->Unit(benchmark::kMicrosecond);

// Processor time used by all threads of the process, as seconds plus nanoseconds: 3 s and
// 250,000,000 ns give 3.25. Only the difference between two readings is of use.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU of a window whose last turn runs, left alone: with motion, with reduced motion, hidden.
void BM_IdleWindowWithRunningTurnCpu(benchmark::State &state)
{
    // 0 leaves motion on, 1 reduces it, and 2 leaves it on but hides the window.
    const int mode = int(state.range(0));
    BotBenchModel bench;
    QList<BotTurn> turns = storedTurns();
    BotTurn running = BotTurn::sent(QStringLiteral("Organise everything"));
    running.status = QStringLiteral("Searching your library");
    turns.append(running);
    bench.model.setTurns(turns);
    BotThreadView view(&bench.model, BotThreadViewOptions{});
    view.resize(900, 900);
    view.show();
    QCoreApplication::processEvents();
    // The status lines are looked up after the events have run, when the view has had its chance
    // to build them. Each is set explicitly in every mode, so an earlier setting doesn't decide
    // the result.
    for (BotStatusLine *line : view.findChildren<BotStatusLine *>()) {
        line->setReduceMotion(mode == 1);
    }
    if (mode == 2) {
        view.hide();
    }
    const int ms = bench::shortRun() ? 200 : 2000;
    double share = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        // Processor time over wall time: 0.05 s used in a 2 s wait is 0.025, shown as 2.5 percent.
        // Several busy threads can take it past 100.
        share = (processCpuSeconds() - before) / (ms / 1000.0);
    }
    state.counters["cpu_percent"] = share * 100;
}
// One iteration per mode, as the wait itself is the measurement and a further pass would overwrite
// the share.
BENCHMARK(BM_IdleWindowWithRunningTurnCpu)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillary

int main(int argc, char **argv)
{
    // Comes first because the benchmarks create widgets and event loops.
    QApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
