// captureDiagnostic runs on the caller's thread, often the main one: it must return in well
// under 50 µs at p95, and with the endpoint down a long burst must keep memory and the spool
// bounded. The endpoint here is a closed local port, so every send fails.
#include "guide/CrashReporter.h"
#include "platform/BundleInfo.h"
#include "platform/ProcessMemory.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

using namespace quillary;

namespace {

void BM_CaptureDiagnosticEndpointDown(benchmark::State &state)
{
    QTemporaryDir dir;
    auto reporter = std::make_shared<CrashReporter>(dir.filePath(QStringLiteral("Diagnostics")));
    reporter->setHangWatchEnabled(false);
    Diagnostics::resetForTesting();
    Diagnostics::setSink(reporter);
    BundleInfo::shared().replaceForTesting({{BundleInfo::kCrashEndpoint, QStringLiteral("https://127.0.0.1:9/api/diagnostics")},
                                            {BundleInfo::kShortVersion, QStringLiteral("1.0")},
                                            {BundleInfo::kBuild, QStringLiteral("1")}});
    const QByteArray runner = qgetenv("XCTestConfigurationFilePath");
    const bool underRunner = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    qunsetenv("XCTestConfigurationFilePath");
    startCrashReporting();

    const int events = int(state.range(0));
    // A first burst starts the sending; the growth that counts is a second one's.
    for (int i = 0; i < events; ++i) {
        captureDiagnostic(QStringLiteral("sync.note_retry.failed"), {{QStringLiteral("attempt"), i}});
    }
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    const long rssBefore = residentKilobytes();
    std::vector<qint64> nanos;
    nanos.reserve(size_t(events));
    for (auto _ : state) {
        nanos.clear();
        QElapsedTimer timer;
        for (int i = 0; i < events; ++i) {
            timer.start();
            captureDiagnostic(QStringLiteral("sync.note_retry.failed"),
                              {{QStringLiteral("attempt"), i}, {QStringLiteral("noteId"), QStringLiteral("n-%1").arg(i)}});
            nanos.push_back(timer.nsecsElapsed());
        }
        QCoreApplication::processEvents();
    }
    std::sort(nanos.begin(), nanos.end());
    // Let the sender take what waits, then look at what stays.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    state.counters["p50_us"] = double(nanos[nanos.size() / 2]) / 1000.0;
    state.counters["p95_us"] = double(nanos[nanos.size() * 95 / 100]) / 1000.0;
    state.counters["rss_growth_kb"] = double(residentKilobytes() - rssBefore);
    state.counters["spooled_reports"] = reporter->pendingReports();
    state.counters["spool_kb"] =
        double(QFileInfo(QDir(dir.filePath(QStringLiteral("Diagnostics"))).filePath(QString::fromLatin1(CrashReporter::kSpoolFile))).size()) / 1024.0;

    Diagnostics::resetForTesting();
    BundleInfo::shared().restore();
    if (underRunner) {
        qputenv("XCTestConfigurationFilePath", runner);
    }
}
BENCHMARK(BM_CaptureDiagnosticEndpointDown)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
