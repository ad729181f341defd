// Starts the crash-reporting client over the folder given and then aborts, as a crashing
// application would; the test's next start finds the marker. Before it crashes it prints where
// the function that crashes lies in its own file, which the test finds again in the report.
#include "guide/CrashReporter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <dlfcn.h>

namespace {

[[gnu::noinline]] void crashHere()
{
    std::abort();
}

} // namespace

// Whether a TLS library is mapped into this process.
bool tlsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray all = maps.readAll();
    return all.contains("libssl") || all.contains("libcrypto") || all.contains("libgnutls");
}

// "--quit <endpoint>": sends its session's start there and quits as the application does, its
// reporter held until the process's static objects go. Prints whether sending loaded TLS here.
int quitAfterSending(const QString &folder, const QString &endpoint)
{
    static std::shared_ptr<quillary::CrashReporter> kept;
    kept = std::make_shared<quillary::CrashReporter>(folder);
    quillary::DiagnosticOptions options;
    options.endpoint = endpoint;
    options.release = QStringLiteral("app.quillary.desktop@1.2.3+45");
    options.dist = QStringLiteral("45");
    options.enableAppHangTracking = false;
    kept->start(options);
    while (kept->acceptedReports() < 1) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    std::printf("tls-loaded=%d\n", tlsLoaded() ? 1 : 0);
    std::fflush(stdout);
    kept->endSession();
    return 0;
}

// The process's peak resident memory so far, in KiB.
long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// "--send <endpoint> <count>": a start over the folder's spool and marker, as the application's,
// that waits until count reports were taken and prints the peak memory the start needed.
int startAndSend(const QString &folder, const QString &endpoint, int count)
{
    quillary::CrashReporter reporter(folder);
    quillary::DiagnosticOptions options;
    options.endpoint = endpoint;
    options.release = QStringLiteral("app.quillary.desktop@1.2.3+45");
    options.dist = QStringLiteral("45");
    options.enableAutoSessionTracking = false;
    options.enableAppHangTracking = false;
    reporter.start(options);
    while (reporter.acceptedReports() < count) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    std::printf("peak-kib=%ld\n", peakKib());
    std::fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    if (argc == 5 && QByteArray(argv[2]) == "--send") {
        return startAndSend(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    if (argc == 4 && QByteArray(argv[2]) == "--quit") {
        return quitAfterSending(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[3]));
    }
    quillary::CrashReporter reporter(QString::fromLocal8Bit(argv[1]));
    quillary::DiagnosticOptions options;
    // Nothing listens here; the crash must wait for the next start anyway.
    options.endpoint = QStringLiteral("https://127.0.0.1:9/api/diagnostics");
    options.release = QStringLiteral("app.quillary.desktop@1.2.3+45");
    options.dist = QStringLiteral("45");
    options.enableAutoSessionTracking = false;
    options.enableAppHangTracking = false;
    reporter.start(options);
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void *>(&crashHere), &info) != 0 && info.dli_fbase) {
        std::printf("crashHere=%zx\n", size_t(reinterpret_cast<std::uintptr_t>(&crashHere) - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
        std::fflush(stdout);
    }
    crashHere();
}
