/*
 * Measures how long a BotThreadModel takes to work through one busy run of 10,000 frames, and how
 * many turnsChanged signals that burst raises. The frames are built once; each pass then makes a
 * new model with a single sent turn, feeds it the frames in order under that turn's key and runs
 * the event loop once, so that notices held back until then fall inside the timing. The clock, bus
 * and notifier are shared by the passes, while the turns start afresh.
 */
#include "support/BenchSupport.h"

#include "agent/BotTaskNotifier.h"
#include "agent/BotThreadModel.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QCoreApplication>

namespace quillary {
namespace {

// A notifier that shows nothing: the benchmark measures the model.
class SilentBotNotifier : public BotTaskNotifier {
public:
    void post(const QString &, const QString &, const std::optional<QString> &) override {}
    void askPermission() override {}
};

// One run's stream of 10,000 frames, as a busy run sends it: actions starting and ending,
// status phrases, progress, growing answer text and a draft now and then.
QList<BotFrame> runFrames(int count)
{
    QList<BotFrame> frames;
    frames.reserve(count);
    const QString runId = QStringLiteral("run-1");
    // The run opens with sequence number 1 and the loop goes on from 2, so the numbers have no
    // gaps: 10,000 frames carry 1 to 10,000.
    frames.append(BotFrame{BotEvent{runId, 1, BotEvent::Run{QStringLiteral("conv-1"), QStringLiteral("msg-1")}}});
    QString text;
    for (qint64 seq = 2; frames.size() < count; ++seq) {
        // Eight frames share a call id, so a start and its finish match: 16 starts call-2 and 17
        // finishes it.
        const QString call = QStringLiteral("call-") + QString::number(seq / 8);
        BotEvent::Body body;
        switch (seq % 8) {
        case 0:
            body = BotEvent::ActionStarted{call, QStringLiteral("library_search"), QStringLiteral("Searching your library")};
            break;
        case 1:
            body = BotEvent::ActionFinished{call, QStringLiteral("library_search"), QStringLiteral("ok"), QStringLiteral("Found 4 notes"),
                                            std::nullopt, false};
            break;
        case 2:
        case 5:
            body = BotEvent::Status{QStringLiteral("Reading ") + QString::number(seq)};
            break;
        case 3:
            body = BotEvent::Progress{seq, count, QStringLiteral("Filing notes")};
            break;
        case 4:
            text += QStringLiteral("A line of the answer, number ") + QString::number(seq) + QLatin1Char('\n');
            // The answer keeps growing, but a frame carries only its last 2,000 characters, which
            // bounds the size of late frames.
            body = BotEvent::Text{text.right(2000)};
            break;
        case 6:
            // Five draft ids keep coming back: frames 6, 14, 22, 30 and 38 use drafts 1, 4, 2, 0
            // and 3.
            body = BotEvent::Draft{QStringLiteral("draft-") + QString::number(seq % 5), QStringLiteral("Notes"), seq, false, true};
            break;
        default:
            body = BotEvent::Status{QStringLiteral("Thinking it over")};
            break;
        }
        frames.append(BotFrame{BotEvent{runId, seq, std::move(body)}});
    }
    return frames;
}

void BM_ApplyTenThousandFramesOfOneRun(benchmark::State &state)
{
    const QList<BotFrame> frames = runFrames(10000);
    ManualClock clock;
    NotificationBus bus;
    SilentBotNotifier notifier;
    qint64 signals = 0;
    for (auto _ : state) {
        BotThreadModel model(BotThreadModel::Scope::library(), BotThreadDependencies{nullptr, &clock, &bus, &notifier});
        QObject::connect(&model, &BotThreadModel::turnsChanged, [&signals] { ++signals; });
        BotTurn turn = BotTurn::sent(QStringLiteral("file my notes"));
        // Copied before the turn is moved into the model, since the moved-from turn can't be
        // relied on for its key.
        const QString key = turn.key;
        model.setTurns({std::move(turn)});
        for (const BotFrame &frame : frames) {
            model.applyFrame(frame, key);
        }
        // The views hear of the burst when the event loop next runs.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(model.turns().last().lastSeq);
    }
    // The count adds up over all passes, so it is divided to give signals for one run.
    state.counters["turnsChanged_per_run"] = benchmark::Counter(static_cast<double>(signals) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ApplyTenThousandFramesOfOneRun)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillary

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
