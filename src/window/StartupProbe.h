#pragma once

namespace quillary {

class MainWindow;

// Start-up timing for the benchmark. With QUILLARY_STARTUP_PROBE set, one line goes to
// standard error when the window first paints a screen past the start-up spinner:
//   quillary-startup first-paint-ms=<since the process started> screen=<signedOut|signedIn> rss-kb=<resident set> at-ms=<now>
// The start is the kernel's start time of the process, kept to its 10 ms tick; at-ms is the
// boot clock (CLOCK_BOOTTIME, ms) as the line is written, for a launcher that read the same clock
// as the process began. Without the variable nothing is watched.
namespace StartupProbe {
// Called first thing in main: the fallback origin when the process start time is unknown.
void markProcessStart();
void watch(MainWindow *window);
} // namespace StartupProbe

} // namespace quillary
