// Delivering the notes staged during sign-up from the welcome page: a stage of 5,000 notes of
// about 20 KB each (about 100 MB of Markdown) sent in batches of 20 to the development service
// on a thread of its own, through the real client. Each iteration is one whole delivery into a
// fresh account. Reported: the time of the delivery, the bytes written to disk by the stage's
// rewrites after each batch, and the longest gap between ticks of a 1 ms main-thread timer
// together with the longest stretch of main-thread CPU time between two ticks (target: no stall
// over 50 ms while the stage is rewritten). Anchors of the same run: the same on an idle event
// loop (the machine's own scheduling delays), one rewrite of the whole stage, and the shared
// JSON parse.

#include "support/BenchApi.h"
#include "support/BenchSupport.h"

#include "import/NotesImporter.h"
#include "import/SignupNotesDelivery.h"
#include "import/SignupNotesStage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <vector>

using namespace quillary;

namespace {
int g_batch = -1, g_iter = 0;

// QUILLARY_STAGE_NOTES sets another count, to see how the figures grow with the stage.
int stagedNotes()
{
    if (const int asked = qEnvironmentVariableIntValue("QUILLARY_STAGE_NOTES"); asked > 0)
        return asked;
    return static_cast<int>(bench::size(5000, 60));
}

// About 20 KB of Markdown: headings, paragraphs, a list, each note a little different.
QString noteMarkdown(int index)
{
    QString text = QStringLiteral("# Note %1\n\n").arg(index);
    const QString paragraph = QStringLiteral(
        "Thoughts gathered over the years, with links to [sources](https://example.org/%1) and a few "
        "**strong** and *soft* words, written down before they were forgotten again. ");
    int part = 0;
    while (text.size() < 20000) {
        text += paragraph.arg(index * 100 + part).repeated(3) + QStringLiteral("\n\n");
        if (++part % 4 == 0)
            text += QStringLiteral("- one point\n- another point %1\n- and a last one\n\n").arg(part);
    }
    return text;
}

SignupNotesStage makeStage(const QUuid &account, const QUuid &flow, const QDateTime &stagedAt)
{
    SignupNotesStage stage;
    stage.accountID = account;
    stage.flowID = flow;
    stage.stagedAt = stagedAt;
    for (int index = 0; index < stagedNotes(); ++index) {
        stage.notes.append({QStringLiteral("x-coredata://bench/ICNote/p%1").arg(index), QStringLiteral("Note %1").arg(index),
                            QStringLiteral("Folder %1").arg(index % 12), stagedAt.addDays(-index % 400),
                            stagedAt.addDays(-index % 30), noteMarkdown(index)});
    }
    return stage;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Ticks of a 1 ms timer on this thread, while it runs: the longest wall-clock gap between two
// (what a user would feel, scheduling delays of a loaded machine included) and the longest
// stretch of this thread's own CPU time between two (the work that held the loop, whatever the
// machine's load).
struct StallMeter {
    QTimer ticker;
    QElapsedTimer sinceTick;
    double cpuAtTick = 0;
    double longestMs = 0;
    double longestBusyMs = 0;

    StallMeter()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
    }
    void tick()
    {
        longestMs = std::max(longestMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        const double cpu = threadCpuMs();
        longestBusyMs = std::max(longestBusyMs, cpu - cpuAtTick);
        if (cpu - cpuAtTick > 40 && qEnvironmentVariableIsSet("STALLDBG")) {
            timespec mono{};
            clock_gettime(CLOCK_MONOTONIC, &mono);
            fprintf(stderr, "STALL %.6f busy %.1f iter %d batch %d\n", double(mono.tv_sec) + mono.tv_nsec / 1e9, cpu - cpuAtTick, g_iter, g_batch);
        }
        cpuAtTick = cpu;
    }
    void start()
    {
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        ticker.start();
    }
    void stop()
    {
        tick();
        ticker.stop();
    }
};

double minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

QCoro::Task<void> postJson(APIClient &api, QString path, QJsonObject body)
{
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = path;
    request.body = body;
    co_await api.sendRequest(request);
}

// The delivery's own time per iteration, what it wrote, and the longest main-thread stall.
void BM_DeliverStagedNotes(benchmark::State &state)
{
    bench::ServiceThread thread;
    thread.options.devControls = true;
    thread.start();
    const QUrl base = thread.baseUrl.get_future().get();
    if (base.isEmpty()) {
        state.SkipWithError("the development service did not start");
        return;
    }
    {
        bench::BenchApi client(base);
        // Accounts are made through the password form with the bot check switched off.
        bench::await(postJson(client.api, QStringLiteral("/__dev/signup/challenge"), QJsonObject{{QStringLiteral("required"), false}}));
        QTemporaryDir root;
        const QUuid flow = QUuid::createUuid();
        std::vector<double> seconds;
        std::vector<double> writtenMB;
        std::vector<double> stalls;
        std::vector<double> busy;
        qint64 stageBytes = 0;
        int made = 0;
        for (auto _ : state) {
            // Not timed: a fresh account and its stage on disk.
            const QUuid account = bench::await(client.api.createSignupAccount(
                QStringLiteral("Bench"), QStringLiteral("bench-%1@example.com").arg(made++), QStringLiteral("long enough"), QString()));
            const SignupNotesStageStore store(account, flow, root.path());
            const QDateTime now = QDateTime::currentDateTimeUtc();
            store.save(makeStage(account, flow, now.addSecs(-60)), now);
            stageBytes = QFileInfo(store.filePath()).size();

            // Every upload after the first finds the stage rewritten by the batch before it.
            qint64 written = 0;
            int batches = 0;
            SignupNotesDelivery::Upload upload = [&](QVector<SignupNotesStage::Note> notes, QUuid id, bool keep, bool match) {
                g_batch = batches; g_iter = made;
                if (batches++ > 0)
                    written += QFileInfo(store.filePath()).size();
                return AppleNotesImporter::uploadStagedNotes(&client.api, std::move(notes), id, keep, match);
            };
            SignupNotesDelivery delivery(store, upload);
            StallMeter meter;
            QElapsedTimer timer;
            meter.start();
            timer.start();
            g_batch = -1;
            const qint64 delivered = bench::await(delivery.deliver(account, flow));
            g_batch = 9999;
            const double elapsed = double(timer.nsecsElapsed()) / 1e9;
            meter.stop();
            if (delivered != stagedNotes() || QFileInfo::exists(store.filePath())) {
                state.SkipWithError("the stage was not delivered whole");
                break;
            }
            state.SetIterationTime(elapsed);
            seconds.push_back(elapsed);
            writtenMB.push_back(double(written) / 1e6);
            stalls.push_back(meter.longestMs);
            busy.push_back(meter.longestBusyMs);
            state.counters["batches"] = batches;

            // Not timed: the account and its 5,000 items go again.
            bench::await(client.api.deleteAccount());
        }
        state.counters["notes"] = stagedNotes();
        state.counters["stage_MB"] = double(stageBytes) / 1e6;
        state.counters["min_s"] = minimum(seconds);
        state.counters["median_s"] = bench::median(seconds);
        state.counters["written_MB"] = bench::median(writtenMB);
        state.counters["stall_min_ms"] = minimum(stalls);
        state.counters["stall_median_ms"] = bench::median(stalls);
        state.counters["stall_max_ms"] = maximum(stalls);
        state.counters["busy_min_ms"] = minimum(busy);
        state.counters["busy_median_ms"] = bench::median(busy);
        state.counters["busy_max_ms"] = maximum(busy);
    }
    thread.quit();
    thread.wait();
}

// What one rewrite of the whole stage costs on the worker: the compact JSON of the notes, and
// that plus the owner-only atomic write of the file.
void BM_StageToJson(benchmark::State &state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const SignupNotesStage stage = makeStage(QUuid::createUuid(), QUuid::createUuid(), now.addSecs(-60));
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = stage.toJson().size();
    state.counters["stage_MB"] = double(bytes) / 1e6;
}

void BM_StageSave(benchmark::State &state)
{
    QTemporaryDir root;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QUuid account = QUuid::createUuid();
    const QUuid flow = QUuid::createUuid();
    const SignupNotesStage stage = makeStage(account, flow, now.addSecs(-60));
    const SignupNotesStageStore store(account, flow, root.path());
    for (auto _ : state)
        store.save(stage, now);
}

// The floor under that stall: the same timer on an idle event loop for a comparable time.
void BM_Anchor_IdleLoopStall(benchmark::State &state)
{
    std::vector<double> stalls;
    std::vector<double> busy;
    for (auto _ : state) {
        StallMeter meter;
        QEventLoop loop;
        QTimer::singleShot(bench::shortRun() ? 50 : 5000, &loop, &QEventLoop::quit);
        meter.start();
        loop.exec();
        meter.stop();
        stalls.push_back(meter.longestMs);
        busy.push_back(meter.longestBusyMs);
    }
    state.counters["stall_min_ms"] = minimum(stalls);
    state.counters["stall_median_ms"] = bench::median(stalls);
    state.counters["stall_max_ms"] = maximum(stalls);
    state.counters["busy_median_ms"] = bench::median(busy);
    state.counters["busy_max_ms"] = maximum(busy);
}

} // namespace

BENCHMARK(BM_DeliverStagedNotes)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageToJson)->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageSave)->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_IdleLoopStall)->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The delivery resumes on the event loop, as in the app.
    QCoreApplication app(argc, argv);
    bench::registerAnchor();
    return bench::runBenchmarks(argc, argv);
}
