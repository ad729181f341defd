// Memory and main-thread stalls of importing very long notes. A generated database of 60
// untitled notes of 15,650,001 characters each, stored in about 270 KB apiece (repeated lines
// and a random tail: within what the reader takes of a body of that size), is scanned by the
// importer and then imported whole into the development service in a child process, which
// answers every import request without keeping it. Reported: the process's peak resident
// memory during the scan and, counted afresh, during the import run (target: within 512 MB),
// the longest gap between ticks of a 5 ms main-thread timer, the longest stretch of main-thread
// CPU time between two ticks and the longest gap less the time the thread waited for a core
// (what the gap would be on an idle machine: work plus waits of its own) during the run
// (target: no pass of the window's thread over 100 ms; floor_own_ms is the same figure for a
// thread that only sleeps 5 ms at a time meanwhile, what the machine alone costs) and the notes
// handled.
// QUILLARY_IMPORT_NOTES sets another count of notes; QUILLARY_IMPORT_SHAPE=lists imports
// instead 128 untitled notes of 235,000 checklist items (3.8 MB inflated each from some tens of
// kilobytes, decoded on every core); QUILLARY_STALL_TRACE prints every gap
// over 20 ms with its parts: on a core, waiting for one, and blocked.

#include "NotesFixture.h"
#include "support/BenchSupport.h"
#include "support/ServiceProcess.h"

#include "import/NotesImporter.h"
#include "platform/ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using namespace quillary;

namespace {

bool listShape()
{
    return qEnvironmentVariable("QUILLARY_IMPORT_SHAPE") == QLatin1String("lists");
}

int noteCount()
{
    if (const int asked = qEnvironmentVariableIntValue("QUILLARY_IMPORT_NOTES"); asked > 0)
        return asked;
    return static_cast<int>(listShape() ? bench::size(128, 8) : bench::size(60, 3));
}

// Starts the peak resident memory afresh from what is resident now.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The calling thread's time on a core and waiting for one, in milliseconds, as the scheduler
// counts them.
struct SchedulerTimes {
    double runningMs = 0;
    double waitingMs = 0;
};

SchedulerTimes schedulerTimes()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return {};
    return {fields.at(0).toDouble() / 1e6, fields.at(1).toDouble() / 1e6};
}

// The longest gap less the time waiting for a core of a thread that only sleeps 5 ms at a time,
// while it runs: what the machine's load (or a host that runs its virtual cores late) adds to a
// thread that does nothing. One such thread sees only the delays of the cores it ran on.
class SleeperFloor {
public:
    SleeperFloor()
        : m_thread([this] {
            auto last = std::chrono::steady_clock::now();
            SchedulerTimes before = schedulerTimes();
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const auto now = std::chrono::steady_clock::now();
                const SchedulerTimes after = schedulerTimes();
                const double gapMs = std::chrono::duration<double, std::milli>(now - last).count();
                m_longestOwnMs = std::max(m_longestOwnMs.load(), gapMs - (after.waitingMs - before.waitingMs));
                last = now;
                before = after;
            }
        })
    {
    }
    ~SleeperFloor() { stop(); }
    double stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_longestOwnMs;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longestOwnMs{0};
    std::thread m_thread;
};

QString writeLibrary(const QString &folder)
{
    test::notes::Database database;
    test::notes::NoteRow note;
    note.data = listShape() ? test::notes::storedListBody() : test::notes::storedBody(test::notes::longRepeatingText());
    note.createdAt = note.modifiedAt = 700000000.0;
    for (int index = 0; index < noteCount(); ++index) {
        note.pk = 10 + index;
        note.identifier = QStringLiteral("long-%1").arg(index);
        database.notes.append(note);
    }
    const QString path = folder + QLatin1String("/NoteStore.sqlite");
    return test::notes::writeDatabase(path, database).isEmpty() ? path : QString();
}

QCoro::Task<void> postJson(APIClient &api, QString path, QJsonObject body)
{
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = path;
    request.body = body;
    request.cacheWrite = false;
    co_await api.sendRequest(request);
}

// Runs the event loop until the importer leaves its busy state.
void settle(AppleNotesImporter &importer)
{
    QEventLoop loop;
    QObject::connect(&importer, &AppleNotesImporter::changed, &loop, [&] {
        if (!importer.isBusy())
            loop.quit();
    });
    if (importer.isBusy())
        loop.exec();
}

void BM_ImportVeryLongNotes(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = writeLibrary(folder.path());
    bench::ServiceProcess service;
    if (path.isEmpty() || !service.start(QUILLARY_DEVSERVICE_EXE, 0)) {
        state.SkipWithError("the database was not written or the development service did not start");
        return;
    }
    // Every import request is answered at once with no results, and nothing of it is kept.
    bench::await(postJson(*service.client, QStringLiteral("/__dev/faults"),
                          QJsonObject{{QStringLiteral("kind"), QStringLiteral("fail")},
                                      {QStringLiteral("method"), QStringLiteral("POST")},
                                      {QStringLiteral("path"), QStringLiteral("/api/import/apple-notes")},
                                      {QStringLiteral("status"), 200},
                                      {QStringLiteral("body"), QJsonObject{{QStringLiteral("results"), QJsonArray{}}}},
                                      {QStringLiteral("count"), -1}}));
    QTemporaryDir scratch;
    for (auto _ : state) {
        AppleNotesImporter importer(service.client.get(), &service.bus);
        importer.setTemporaryRoot(scratch.path());
        resetPeak();
        importer.chooseFile(path);
        settle(importer);
        state.counters["scan_peak_mb"] = double(test::notes::statusKilobytes("VmHWM")) / 1024.0;
        state.counters["chosen"] = double(importer.selected().size());

        QElapsedTimer run;
        QElapsedTimer sinceTick;
        double cpuAtTick = 0;
        SchedulerTimes scheduledAtTick;
        double longestGapMs = 0;
        double longestBusyMs = 0;
        double longestOwnMs = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double gapMs = double(sinceTick.nsecsElapsed()) / 1e6;
            longestGapMs = std::max(longestGapMs, gapMs);
            sinceTick.restart();
            const double cpu = threadCpuMs();
            const SchedulerTimes scheduled = schedulerTimes();
            const double waitedMs = scheduled.waitingMs - scheduledAtTick.waitingMs;
            longestBusyMs = std::max(longestBusyMs, cpu - cpuAtTick);
            longestOwnMs = std::max(longestOwnMs, gapMs - waitedMs);
            if (gapMs > 20 && qEnvironmentVariableIsSet("QUILLARY_STALL_TRACE"))
                std::fprintf(stderr, "gap %.1f ms at %.3f s (on a core %.1f, waiting for one %.1f, blocked %.1f), %lld handled\n",
                             gapMs, double(run.nsecsElapsed()) / 1e9, cpu - cpuAtTick, waitedMs,
                             gapMs - waitedMs - (cpu - cpuAtTick), qlonglong(importer.progress().done));
            cpuAtTick = cpu;
            scheduledAtTick = scheduled;
        });
        resetPeak();
        SleeperFloor floor;
        run.start();
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        scheduledAtTick = schedulerTimes();
        ticker.start();
        importer.startImport();
        settle(importer);
        ticker.stop();
        state.SetIterationTime(double(run.nsecsElapsed()) / 1e9);
        state.counters["run_peak_mb"] = double(test::notes::statusKilobytes("VmHWM")) / 1024.0;
        state.counters["longest_stall_ms"] = longestGapMs;
        state.counters["longest_busy_ms"] = longestBusyMs;
        state.counters["longest_own_ms"] = longestOwnMs;
        state.counters["floor_own_ms"] = floor.stop();
        state.counters["handled"] = double(importer.progress().done);
        state.counters["failed"] = double(importer.tally().failed + importer.tally().unreadable);
    }
}
BENCHMARK(BM_ImportVeryLongNotes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    // The allocator as the app sets it, first thing: large blocks in mappings of their own. With
    // glibc's default, blocks of up to 32 MB come from the arena of the worker that made them,
    // whose lock the window's thread then waits on to free one, for as long as that worker
    // holds it (copying a growing note's Markdown on a loaded machine: seconds).
    limitFreedMemoryKept();
    // The scan and the run resume on the event loop, as in the app.
    QCoreApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
