#include "StartupProbe.h"

#include "MainWindow.h"
#include "RootView.h"
#include "platform/ProcessMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace quillary::StartupProbe {
namespace {

double g_mainEntryMs = -1;

double bootClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

// The kernel's start time of this process (clock ticks since boot), so the figure includes
// loading the executable and its libraries, not only what main does.
double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The command name may hold spaces; fields are counted after its closing parenthesis.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) {
        return -1;
    }
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // starttime is field 22 of the line; fields here start at field 3.
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex) {
        return -1;
    }
    bool ok = false;
    const double ticks = fields.at(kStartTimeIndex).toDouble(&ok);
    const long perSecond = sysconf(_SC_CLK_TCK);
    return ok && perSecond > 0 ? ticks * 1000.0 / perSecond : -1;
}

} // namespace

void markProcessStart()
{
    g_mainEntryMs = bootClockMs();
}

void watch(MainWindow *window)
{
    if (qEnvironmentVariableIsEmpty("QUILLARY_STARTUP_PROBE")) {
        return;
    }
    QObject::connect(window->root(), &RootView::screenPainted, window, [](RootView::Screen screen) {
        const double now = bootClockMs();
        double origin = processStartMs();
        if (origin < 0) {
            origin = g_mainEntryMs;
        }
        const char *name = screen == RootView::Screen::shell ? "signedIn" : "signedOut";
        std::fprintf(stderr, "quillary-startup first-paint-ms=%.1f screen=%s rss-kb=%ld\n", now - origin, name,
                     residentKilobytes());
        std::fflush(stderr);
    });
}

} // namespace quillary::StartupProbe
