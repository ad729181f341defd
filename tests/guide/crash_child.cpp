// Starts the crash-reporting client over the folder given and then aborts, as a crashing
// application would; the test's next start finds the marker.
#include "guide/CrashReporter.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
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
    std::abort();
}
