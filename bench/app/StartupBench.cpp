// Start-up of the application: from starting the process to the first painted screen past the
// spinner, signed out and signed in with 10,000 library items (100 in CI's short run) that the development service
// holds and the local store has already synced. Every start begins from a fresh copy of the
// same prepared home, the one a first start of the app left, so no start reads a page cached by
// an earlier measured one and the start-up sync finds the store in line with the service (it
// neither fetches nor removes rows). Starts report to a crash receiver, as an installed build
// does; the NoCrashReporting ones run without an endpoint, for what reporting costs. The app runs
// under Xvfb (started here unless DISPLAY is set) against the service, and reports its own
// figures through its start-up probe; the time measured here is the wall clock from starting
// the process to the probe's line. The signed-out start is also set against a floor: the bare
// window with the app's libraries loaded, drawing the first screen's texts (x_floor: the app's
// own work on top of those; floor_x_anchor: their price against the bare window). Last, the
// memory a long note leaves once opened and closed in the running window.
#include "api/APIClient.h"
#include "platform/AppPaths.h"
#include "platform/ProcessMemory.h"
#include "platform/UserDefaults.h"
#include "store/ItemTrash.h"
#include "store/LibraryStore.h"
#include "store/LocalDataOwner.h"
#include "store/OpQueue.h"
#include "sync/LibrarySync.h"

#include "markdown/MixedNote.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <memory>
#include <optional>

using namespace quillary;

namespace {

// The library the signed-in starts find: 10,000 items, or in CI's short run the fewest that
// still go past the first screen the start paints from the store.
int itemCount()
{
    return int(bench::size(10000, 100));
}
const QString kEmail = QStringLiteral("bench@quillary.test");
const QString kPassword = QStringLiteral("bench-password");

struct Fixture {
    QTemporaryDir root;
    QString display;
    QString baseUrl;
    // The service's crash receiver (https with the development certificate), which the app
    // reports to as an installed build reports to its endpoint.
    QString crashEndpoint;
    QString crashCertificate;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> service;
};

Fixture *g_fixture = nullptr;

QString home(const QString &name)
{
    return g_fixture->root.filePath(name);
}

void pointXdgAt(QProcessEnvironment &env, const QString &dir)
{
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
}

bool startXvfb()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        g_fixture->display = qEnvironmentVariable("DISPLAY");
        return true;
    }
    for (int number = 91; number < 140; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
            continue;
        }
        auto xvfb = std::make_unique<QProcess>();
        xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1400x1000x24")});
        if (!xvfb->waitForStarted(5000)) {
            return false;
        }
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i) {
            QThread::msleep(50);
        }
        if (!QFile::exists(socket)) {
            xvfb->kill();
            xvfb->waitForFinished();
            continue;
        }
        g_fixture->display = QStringLiteral(":%1").arg(number);
        g_fixture->xvfb = std::move(xvfb);
        return true;
    }
    return false;
}

bool startService()
{
    auto service = std::make_unique<QProcess>();
    service->setProcessChannelMode(QProcess::MergedChannels);
    QDir().mkpath(home(QStringLiteral("service")));
    service->start(QStringLiteral(QUILLARY_DEVSERVICE_PATH),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), home(QStringLiteral("service")),
                    QStringLiteral("--demo-email"), kEmail, QStringLiteral("--demo-password"), kPassword,
                    QStringLiteral("--dev-controls"), QStringLiteral("--crash-receiver-port"), QStringLiteral("0")});
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    static const QRegularExpression listening(QStringLiteral("listening on (http\\S+)"));
    static const QRegularExpression receiving(QStringLiteral("crash reports at (https\\S+) \\(trust (\\S+) "));
    while (waited.elapsed() < 10000) {
        service->waitForReadyRead(100);
        output += service->readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        const QRegularExpressionMatch crashes = receiving.match(QString::fromUtf8(output));
        if (match.hasMatch() && crashes.hasMatch()) {
            g_fixture->baseUrl = match.captured(1);
            g_fixture->crashEndpoint = crashes.captured(1);
            g_fixture->crashCertificate = crashes.captured(2);
            g_fixture->service = std::move(service);
            return true;
        }
    }
    std::fprintf(stderr, "the development service did not start: %s\n", output.constData());
    return false;
}

bool copyHome(const QString &from, const QString &to);

// The app measured: this build's, or the one STARTUP_BENCH_APP names.
QString appPath()
{
    const QString named = qEnvironmentVariable("STARTUP_BENCH_APP");
    return named.isEmpty() ? QStringLiteral(QUILLARY_APP_PATH) : named;
}

// Another build's app (STARTUP_BENCH_BEFORE_APP), started right after each start of the app in the
// same home, for before-and-after ratios taken in the same minutes of the machine.
QString beforeAppPath()
{
    return qEnvironmentVariable("STARTUP_BENCH_BEFORE_APP");
}

// The signed-in home: the demo account's session cookie, its e-mail as the owner of the local
// data, and a store that a full sync filled from the service after the service was seeded with
// 10,000 items (besides the demo account's own few). Written by this process through the app's
// own services and its own sync, so rows and fingerprints are what the app itself would keep.
bool prepareSignedInHome()
{
    try {
        bench::await(APIClient::shared().signIn(kEmail, kPassword));
        APIRequest seed;
        seed.method = QStringLiteral("POST");
        seed.path = QStringLiteral("/__dev/sync/seed");
        seed.body = QJsonObject{{QStringLiteral("count"), itemCount()}};
        seed.cacheWrite = false;
        bench::await(APIClient::shared().sendRequest(seed));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sign-in or seeding failed: %s\n", error.what());
        return false;
    }
    UserDefaults::shared().setValue(QString::fromLatin1(LocalDataOwner::kOwnerEmailKey), kEmail);
    UserDefaults::shared().sync();
    // A store of its own, closed before the home is copied; the queue lives outside the home.
    std::unique_ptr<LibraryStore> store = LibraryStore::open(AppPaths::appSupportDir());
    if (!store) {
        return false;
    }
    QTemporaryDir queueDir;
    OpQueue queue(queueDir.filePath(QStringLiteral("ops.json")));
    queue.setStore(store.get());
    ItemTrash trash([&queue]() -> OpQueue & { return queue; });
    LibrarySync::Services services;
    services.store = [&store] { return store.get(); };
    services.queue = &queue;
    services.trash = &trash;
    LibrarySync sync(services);
    bench::await(sync.run(true));
    const qsizetype synced = bench::await(store->syncedFingerprints()).size();
    if (!sync.textOnDevice() || synced < itemCount()) {
        std::fprintf(stderr, "the sync that prepares the signed-in home did not finish (%lld items)\n", static_cast<long long>(synced));
        return false;
    }
    return true;
}

// Replaces to with a copy of from. SQLite's shared-memory index is left behind: the opening
// process rebuilds it from the database and its log.
bool copyHome(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    if (!QDir().mkpath(to)) {
        return false;
    }
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(entry.filePath());
        if (entry.isDir()) {
            if (!QDir().mkpath(target)) {
                return false;
            }
            QFile::setPermissions(target, entry.permissions());
        } else if (!entry.fileName().endsWith(QLatin1String("-shm")) && !QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

// One start of the app in dir, left running once it printed its probe line (or stopped).
struct Start {
    std::unique_ptr<QProcess> app = std::make_unique<QProcess>();
    QRegularExpressionMatch probe;
    // From the process's start to its first paint, ms.
    double firstPaintMs = 0;
    double wallSeconds = 0;
    qint64 ranMs = 0;
    QByteArray errors;

    ~Start()
    {
        // Stopped by its own process id.
        app->kill();
        app->waitForFinished();
    }
};

// The environment of the app in the home at dir. crashReporting: the app reports to the
// service's crash receiver, as an installed build reports to its endpoint (off: no endpoint, so
// reporting stays off).
QProcessEnvironment appEnvironment(const QString &dir, bool crashReporting)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (crashReporting) {
        env.insert(QStringLiteral("QUILLARY_CRASH_ENDPOINT"), g_fixture->crashEndpoint);
        env.insert(QStringLiteral("QUILLARY_DEV_CERTIFICATE"), g_fixture->crashCertificate);
    } else {
        env.remove(QStringLiteral("QUILLARY_CRASH_ENDPOINT"));
        env.remove(QStringLiteral("QUILLARY_DEV_CERTIFICATE"));
    }
    pointXdgAt(env, dir);
    // One runtime folder for every start, as one session of the desktop has.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DISPLAY"), g_fixture->display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QUILLARY_BASE_URL"), g_fixture->baseUrl);
    return env;
}

// mode: the probe's setting ("1" reports the first screen, "library" the library's rows).
std::unique_ptr<Start> startApp(const QString &dir, const QString &program = appPath(),
                                const QString &mode = QStringLiteral("1"), bool crashReporting = true)
{
    QProcessEnvironment env = appEnvironment(dir, crashReporting);
    env.insert(QStringLiteral("QUILLARY_STARTUP_PROBE"), mode);
    static const QRegularExpression probe(
        QStringLiteral("quillary-startup first-paint-ms=([0-9.]+) screen=(\\w+) rss-kb=(-?\\d+) at-ms=([0-9.]+)\n"));
    // The start is read by the new process itself, right after the fork and before it runs the
    // program, into a page it shares with this one: to the microsecond, where the kernel's start
    // time counts in 10 ms ticks (a third of a start), and without this process's own launching.
    static double *const startedAt = [] {
        void *page = mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? nullptr : static_cast<double *>(page);
    }();
    if (startedAt) {
        *startedAt = 0;
    }

    auto start = std::make_unique<Start>();
    QProcess &app = *start->app;
    app.setProcessEnvironment(env);
    app.setReadChannel(QProcess::StandardError);
    app.setChildProcessModifier([] {
        if (startedAt) {
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            *startedAt = now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
        }
    });
    QElapsedTimer clock;
    clock.start();
    app.start(program, {});
    while (!start->probe.hasMatch() && clock.elapsed() < 20000 && app.state() != QProcess::NotRunning) {
        app.waitForReadyRead(20);
        start->errors += app.readAllStandardError();
        start->probe = probe.match(QString::fromUtf8(start->errors));
    }
    if (start->probe.hasMatch()) {
        start->firstPaintMs = startedAt && *startedAt > 0 ? start->probe.captured(4).toDouble() - *startedAt
                                                          : start->probe.captured(1).toDouble();
    }
    start->wallSeconds = clock.nsecsElapsed() / 1.0e9;
    start->ranMs = clock.elapsed();
    return start;
}

// The signed-in home as a user's is: the app started in it once, shown its library, and quit as
// File → Quit does (the desktop's ending signal), so that it holds what the app itself keeps
// between runs (the response cache of the first pages, the crash reporter's folder, its
// settings) and every start after it is a returning user's.
bool startAndQuitOnce(const QString &dir)
{
    std::unique_ptr<Start> start = startApp(dir, appPath(), QStringLiteral("library"));
    if (!start->probe.hasMatch()) {
        std::fprintf(stderr, "the first start of the signed-in home showed no library: %s\n", start->errors.constData());
        return false;
    }
    // Stopped by its own process id, with the signal the desktop ends a session with.
    start->app->terminate();
    if (!start->app->waitForFinished(30000) || start->app->exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the first start of the signed-in home did not quit cleanly\n");
        return false;
    }
    return true;
}

// The rows of the synced library in the store of the home at dir.
qsizetype syncedRowsIn(const QString &dir)
{
    const QString storeFolder = dir + QLatin1Char('/') + QDir(home(QStringLiteral("signed-in"))).relativeFilePath(AppPaths::appSupportDir());
    std::unique_ptr<LibraryStore> store = LibraryStore::open(storeFolder);
    return store ? bench::await(store->syncedFingerprints()).size() : -1;
}

// How long the idle window is watched: a few seconds, or a quiet minute (whether memory stays
// flat, and what wakes the idle app); STARTUP_BENCH_IDLE_MS sets another length.
int idleSampleMs(bool quietMinute)
{
    const int fromEnvironment = qEnvironmentVariableIntValue("STARTUP_BENCH_IDLE_MS");
    return fromEnvironment > 0 ? fromEnvironment : (bench::shortRun() ? 300 : (quietMinute ? 60000 : 4000));
}

// User and system clock ticks the process has used so far; -1 when unreadable.
qint64 processTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line; fields here start at field 3.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

double minimum(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

// crashReporting: as startApp. quietMinute: the idle window is a minute.
struct StartUpOptions {
    bool withFloor = false;
    bool crashReporting = true;
    bool quietMinute = false;
};

// One measured start: its first paint, its memory at the probe, once settled and after the idle
// window, and the processor time of that window.
struct Sample {
    double firstPaintMs = 0;
    double wallSeconds = 0;
    double probeRss = 0;
    double settledRss = 0;
    double idleCpu = 0;
    double idleRss = 0;
};

// Starts program in a fresh copy of preparedHome at dir and measures it; none (and the state
// skipped) when the start did not show the expected screen or lost synced rows.
std::optional<Sample> measureStart(benchmark::State &state, const QString &preparedHome, const QString &dir, const QString &program,
                                   const QString &mode, const char *expectedScreen, int rows, const StartUpOptions &options, int idleMs)
{
    if (!copyHome(preparedHome, dir)) {
        state.SkipWithError("the prepared home could not be copied");
        return std::nullopt;
    }
    std::unique_ptr<Start> start = startApp(dir, program, mode, options.crashReporting);
    if (!start->probe.hasMatch() || start->probe.captured(2) != QLatin1String(expectedScreen)) {
        start->app->kill();
        start->app->waitForFinished();
        const std::string why = "no probe line for the expected screen (exit status " + std::to_string(start->app->exitCode())
                                + ", ran " + std::to_string(start->ranMs) + " ms): " + start->errors.toStdString();
        state.SkipWithError(why.c_str());
        return std::nullopt;
    }
    Sample sample;
    sample.firstPaintMs = start->firstPaintMs;
    sample.wallSeconds = start->wallSeconds;
    sample.probeRss = start->probe.captured(3).toDouble();
    // Resident memory once the start-up work behind the first screen has settled, and the
    // processor time the idle window then takes. STARTUP_BENCH_SETTLE_MS moves the idle sample
    // later, to tell start-up work from a periodic wake-up.
    QThread::msleep(qEnvironmentVariableIntValue("STARTUP_BENCH_SETTLE_MS") > 0 ? qEnvironmentVariableIntValue("STARTUP_BENCH_SETTLE_MS")
                                                                         : (bench::shortRun() ? 200 : 1500));
    const qint64 pid = start->app->processId();
    sample.settledRss = double(residentKilobytes(pid));
    const qint64 ticksBefore = processTicks(pid);
    QThread::msleep(idleMs);
    const qint64 ticksAfter = processTicks(pid);
    sample.idleCpu = 100.0 * double(ticksAfter - ticksBefore) / double(sysconf(_SC_CLK_TCK)) / (idleMs / 1000.0);
    sample.idleRss = double(residentKilobytes(pid));
    if (!qEnvironmentVariableIsEmpty("QUILLARY_STARTUP_PROBE_WAKES")) {
        start->app->waitForReadyRead(500);
        std::fprintf(stderr, "%s", start->app->readAllStandardError().constData());
    }
    start.reset();
    if (rows > 0 && syncedRowsIn(dir) < rows) {
        state.SkipWithError("the start left fewer synced rows than the prepared store holds");
        return std::nullopt;
    }
    return sample;
}

// Each start runs in a fresh copy of the prepared home (copied outside the measured time), right
// after a start of the anchor (a bare Qt window), so every figure has its own same-run anchor.
// rows: how many synced rows the store must still hold after the start, so no start quietly
// measures a smaller library. withFloor: the floor (the anchor with the app's libraries, drawing
// the signed-out first screen's texts) starts too, between the anchor and the app.
void startUp(benchmark::State &state, const QString &preparedHome, const QString &mode, const char *expectedScreen, int rows,
             StartUpOptions options = {})
{
    const bool withFloor = options.withFloor;
    const int idleMs = idleSampleMs(options.quietMinute);
    const QString dir = home(QStringLiteral("run"));
    QList<double> timeRatios;
    QList<double> memoryRatios;
    QList<double> appMs;
    QList<double> anchorMs;
    QList<double> floorMs;
    QList<double> floorRatios;
    QList<double> overFloorRatios;
    QList<double> appRss;
    QList<double> settledRss;
    QList<double> idleCpu;
    QList<double> idleRss;
    QList<double> beforeSettledRss;
    QList<double> beforeIdleRss;
    QList<double> beforeIdleCpu;
    QList<double> settledOverBefore;
    QList<double> idleRssOverBefore;
    for (auto _ : state) {
        std::unique_ptr<Start> anchor = startApp(home(QStringLiteral("anchor")), QStringLiteral(QUILLARY_ANCHOR_PATH));
        if (!anchor->probe.hasMatch()) {
            state.SkipWithError("the anchor window reported no paint");
            return;
        }
        const double bare = anchor->firstPaintMs;
        const double bareRss = anchor->probe.captured(3).toDouble();
        anchor.reset();
        double floor = 0;
        if (withFloor) {
            std::unique_ptr<Start> floorStart = startApp(home(QStringLiteral("anchor")), QStringLiteral(QUILLARY_FLOOR_PATH));
            if (!floorStart->probe.hasMatch() || floorStart->probe.captured(2) != QLatin1String("floor")) {
                state.SkipWithError("the floor window reported no paint");
                return;
            }
            floor = floorStart->firstPaintMs;
        }
        const std::optional<Sample> sample = measureStart(state, preparedHome, dir, appPath(), mode, expectedScreen, rows, options, idleMs);
        if (!sample) {
            return;
        }
        state.SetIterationTime(sample->wallSeconds);
        const double own = sample->firstPaintMs;
        appMs.append(own);
        anchorMs.append(bare);
        timeRatios.append(own / bare);
        if (withFloor) {
            floorMs.append(floor);
            floorRatios.append(floor / bare);
            overFloorRatios.append(own / floor);
        }
        appRss.append(sample->probeRss);
        memoryRatios.append(sample->probeRss / bareRss);
        settledRss.append(sample->settledRss);
        idleCpu.append(sample->idleCpu);
        idleRss.append(sample->idleRss);
        // The other build's app, right after, on a fresh copy of the same home.
        if (!beforeAppPath().isEmpty()) {
            const std::optional<Sample> before = measureStart(state, preparedHome, dir, beforeAppPath(), mode, expectedScreen, rows, options, idleMs);
            if (!before) {
                return;
            }
            beforeSettledRss.append(before->settledRss);
            beforeIdleRss.append(before->idleRss);
            beforeIdleCpu.append(before->idleCpu);
            settledOverBefore.append(sample->settledRss / before->settledRss);
            idleRssOverBefore.append(sample->idleRss / before->idleRss);
        }
    }
    state.counters["ms_min"] = minimum(appMs);
    state.counters["ms_median"] = median(appMs);
    state.counters["anchor_ms_median"] = median(anchorMs);
    state.counters["x_anchor_min"] = minimum(timeRatios);
    state.counters["x_anchor_median"] = median(timeRatios);
    if (withFloor) {
        state.counters["floor_ms_median"] = median(floorMs);
        state.counters["floor_x_anchor_min"] = minimum(floorRatios);
        state.counters["floor_x_anchor_median"] = median(floorRatios);
        state.counters["x_floor_min"] = minimum(overFloorRatios);
        state.counters["x_floor_median"] = median(overFloorRatios);
    }
    state.counters["rss_kb_median"] = median(appRss);
    state.counters["rss_x_anchor_min"] = minimum(memoryRatios);
    state.counters["rss_x_anchor_median"] = median(memoryRatios);
    state.counters["rss_settled_kb_median"] = median(settledRss);
    state.counters["rss_idle_kb_median"] = median(idleRss);
    state.counters["rss_idle_kb_max"] = idleRss.isEmpty() ? 0 : *std::max_element(idleRss.begin(), idleRss.end());
    state.counters["idle_cpu_pct_median"] = median(idleCpu);
    state.counters["idle_cpu_pct_max"] = idleCpu.isEmpty() ? 0 : *std::max_element(idleCpu.begin(), idleCpu.end());
    state.counters["idle_s"] = idleMs / 1000.0;
    if (!beforeSettledRss.isEmpty()) {
        state.counters["before_rss_settled_kb_median"] = median(beforeSettledRss);
        state.counters["before_rss_idle_kb_median"] = median(beforeIdleRss);
        state.counters["before_idle_cpu_pct_median"] = median(beforeIdleCpu);
        state.counters["before_idle_cpu_pct_max"] = *std::max_element(beforeIdleCpu.begin(), beforeIdleCpu.end());
        state.counters["rss_settled_x_before_min"] = minimum(settledOverBefore);
        state.counters["rss_settled_x_before_median"] = median(settledOverBefore);
        state.counters["rss_idle_x_before_min"] = minimum(idleRssOverBefore);
        state.counters["rss_idle_x_before_median"] = median(idleRssOverBefore);
    }
}

void BM_StartUpSignedOut(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-out")), QStringLiteral("1"), "signedOut", 0, {.withFloor = true});
}

void BM_StartUpSignedOutNoCrashReporting(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-out")), QStringLiteral("1"), "signedOut", 0, {.crashReporting = false});
}

// Signed in, to the library's first rows drawn (the probe opens the library once the shell
// has painted), then a quiet minute: the processor time it takes and the memory after it.
void BM_StartUpSignedInToLibraryRows10k(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-in")), QStringLiteral("library"), "library", itemCount(), {.quietMinute = true});
}

// The same without crash reporting, for what reporting costs.
void BM_StartUpSignedInToLibraryRows10kNoCrashReporting(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-in")), QStringLiteral("library"), "library", itemCount(),
            {.crashReporting = false, .quietMinute = true});
}

// Signed in, to the home page's first paint (and its idle time after).
void BM_StartUpSignedInHome10k(benchmark::State &state)
{
    startUp(state, home(QStringLiteral("signed-in")), QStringLiteral("1"), "signedIn", itemCount());
}

// Hands a link to the running app in the home at dir as another program does: a second start,
// which passes it on and leaves.
bool sendLink(const QString &dir, const QString &link)
{
    QProcess forward;
    forward.setProcessEnvironment(appEnvironment(dir, false));
    forward.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    forward.start(appPath(), {link});
    return forward.waitForFinished(20000) && forward.exitStatus() == QProcess::NormalExit && forward.exitCode() == 0;
}

// Waits at least minMs, then until the process has used no processor time for a while (what a
// step started is done, and what it freed given back), at most 60 s; false if it never settled.
bool waitUntilQuiet(qint64 pid, int minMs)
{
    QThread::msleep(minMs);
    constexpr int kStepMs = 250;
    const int quietMs = bench::shortRun() ? 500 : 1500;
    qint64 last = processTicks(pid);
    int quiet = 0;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        QThread::msleep(kStepMs);
        const qint64 now = processTicks(pid);
        if (now < 0) {
            return false;
        }
        // One clock tick (10 ms) in a step is a timer's wake-up, not work.
        quiet = now - last <= 1 ? quiet + kStepMs : 0;
        last = now;
        if (quiet >= quietMs) {
            return true;
        }
    }
    return false;
}

// A note at the service with this text; its id.
QString makeNote(const QString &text)
{
    const QString id = bench::await(APIClient::shared().createNote(std::nullopt, std::nullopt));
    APIRequest save;
    save.method = QStringLiteral("PATCH");
    save.path = APIClient::path({QStringLiteral("api"), QStringLiteral("notes"), id});
    save.jsonText = QJsonDocument(QJsonObject{{QStringLiteral("markdown"), text}}).toJson(QJsonDocument::Compact);
    save.cacheWrite = false;
    save.timeout = 120;
    bench::await(APIClient::shared().sendRequest(save));
    return id;
}

// A long note of real documents (1 MB; 64 KB in a short run) opened in the running window and
// closed five times, signed in with the library above: chosen in the library by a link, as
// another program hands one over, and closed by choosing a short note the same way, as a person
// reads a long note and goes on to another. The app runs as it does for a user, with its store,
// sync and network threads (its start-up sync fetches both notes); each step waits until the
// app has used no processor time for a while, its layout done and what it freed given back.
// Counters (MiB): rss_before (the short note on show), rss_open (the long note on show and laid
// out, the most over the opens), after_first_close_over_before and after_fifth_close_over_before
// (the most over the iterations, each a start of its own).
void BM_LongNoteOpenedAndClosed(benchmark::State &state)
{
    constexpr int kCloses = 5;
    static QString longNote;
    static QString shortNote;
    if (longNote.isEmpty()) {
        try {
            longNote = makeNote(bench::documentsNote(bench::size(1024, 64) * 1024));
            shortNote = makeNote(QStringLiteral("A short note\n\nTwo lines of it, read after the long one.\n"));
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    const QString dir = home(QStringLiteral("run"));
    const auto select = [&dir](const QString &id) { return sendLink(dir, QStringLiteral("quillarymac://library?select=") + id); };
    const int stepMs = bench::shortRun() ? 500 : 3000;
    double before = 0;
    double open = 0;
    double firstClose = 0;
    double fifthClose = 0;
    for (auto _ : state) {
        if (!copyHome(home(QStringLiteral("signed-in")), dir)) {
            state.SkipWithError("the prepared home could not be copied");
            return;
        }
        std::unique_ptr<Start> start = startApp(dir, appPath(), QStringLiteral("library"));
        if (!start->probe.hasMatch() || start->probe.captured(2) != QLatin1String("library")) {
            const std::string why = "the app showed no library: " + start->errors.toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        const qint64 pid = start->app->processId();
        const auto mib = [pid] { return double(residentKilobytes(pid)) / 1024; };
        if (!waitUntilQuiet(pid, stepMs) || !select(shortNote) || !waitUntilQuiet(pid, stepMs)) {
            state.SkipWithError("the app did not settle on the short note");
            return;
        }
        const double base = mib();
        before = std::max(before, base);
        for (int close = 1; close <= kCloses; ++close) {
            if (!select(longNote) || !waitUntilQuiet(pid, stepMs)) {
                state.SkipWithError("the app did not settle on the long note");
                return;
            }
            const double shown = mib();
            // A long note's editor holds several times its text; less means it never opened.
            if (shown - base < (bench::shortRun() ? 0.5 : 8)) {
                state.SkipWithError("the long note did not open");
                return;
            }
            open = std::max(open, shown);
            if (!select(shortNote) || !waitUntilQuiet(pid, stepMs)) {
                state.SkipWithError("the app did not settle once the long note closed");
                return;
            }
            if (close == 1) {
                firstClose = std::max(firstClose, mib() - base);
            } else if (close == kCloses) {
                fifthClose = std::max(fifthClose, mib() - base);
            }
        }
    }
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_open_MiB"] = open;
    state.counters["after_first_close_over_before_MiB"] = firstClose;
    state.counters["after_fifth_close_over_before_MiB"] = fifthClose;
}

BENCHMARK(BM_StartUpSignedOut)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpSignedOutNoCrashReporting)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpSignedInHome10k)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpSignedInToLibraryRows10k)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpSignedInToLibraryRows10kNoCrashReporting)->UseManualTime()->Iterations(bench::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongNoteOpenedAndClosed)->Iterations(bench::iterations(3))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    Fixture fixture;
    g_fixture = &fixture;
    // This process writes the signed-in home through the app's shared services, so they must
    // see that home and the service from the start.
    const QString signedIn = home(QStringLiteral("signed-in"));
    qputenv("XDG_DATA_HOME", (signedIn + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (signedIn + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (signedIn + QStringLiteral("/cache")).toUtf8());
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillary"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillary"));

    int status = 1;
    if (!startXvfb()) {
        std::fprintf(stderr, "startup_bench: Xvfb could not be started\n");
    } else if (startService()) {
        qputenv("QUILLARY_BASE_URL", g_fixture->baseUrl.toUtf8());
        QDir().mkpath(home(QStringLiteral("runtime")));
        QFile::setPermissions(home(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The signed-out home is the one a first start leaves behind (its empty store made),
        // so its starts measure a returning user as the signed-in ones do.
        const bool signedOutReady = startApp(home(QStringLiteral("signed-out")))->probe.hasMatch();
        if (signedOutReady && prepareSignedInHome() && startAndQuitOnce(home(QStringLiteral("signed-in")))) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            status = 0;
        }
    }
    // Stopped by their own process ids.
    if (fixture.service) {
        fixture.service->kill();
        fixture.service->waitForFinished();
    }
    if (fixture.xvfb) {
        fixture.xvfb->terminate();
        fixture.xvfb->waitForFinished();
    }
    return status;
}
