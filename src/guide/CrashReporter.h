#pragma once

#include "platform/Diagnostics.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;
class QThread;

namespace quillary {

class DiagnosticSender;

// Decides, from beats of the main thread (each event it starts on), when it hangs: once the last
// beat is older than the threshold, one report per hang; a beat ends the hang.
class HangWatch {
public:
    explicit HangWatch(qint64 thresholdMs)
        : m_thresholdMs(thresholdMs)
    {
    }
    // The hang's length when one should be reported now, else none.
    std::optional<qint64> observe(qint64 nowMs, qint64 lastBeatMs);

private:
    qint64 m_thresholdMs;
    qint64 m_reportedBeat = -1;
};

// The application's crash-reporting client. Events and breadcrumbs arrive scrubbed; the
// client's own reports (a crash found at the next start, hangs, the session's start and end)
// pass the same hooks. Reports go as JSON to the https endpoint, handed from a worker thread to
// a sender program of their own (which alone loads TLS), so no caller waits; those not yet
// accepted wait in a bounded 0600 file in a 0700 folder and are sent again later, also after a
// restart. A crash is written by a signal handler to a marker
// file opened in advance and sent, scrubbed, by the next start.
class CrashReporter : public DiagnosticSink {
public:
    // Reports kept when the endpoint does not take them: the oldest go first.
    static constexpr int kMaxReports = 100;
    static constexpr qint64 kMaxSpoolBytes = 512 * 1024;
    static constexpr int kMaxBreadcrumbs = 100;
    // The main thread not answering for this long is a hang.
    static constexpr qint64 kHangThresholdMs = 2000;
    static constexpr auto kSpoolFile = "pending-reports.jsonl";
    static constexpr auto kMarkerFile = "crash-marker";
    // What is read of a marker: the handler writes at most this many frames, a short head and the
    // load map, which is far below the byte bound.
    static constexpr int kMaxCrashFrames = 64;
    static constexpr qint64 kMaxMarkerBytes = 2 * 1024 * 1024;
    static constexpr qsizetype kMaxMarkerLineBytes = 4096;
    static constexpr int kMaxLoadMapLines = 20000;
    // The program that sends the reports, beside the application's plugins.
    static constexpr auto kSenderProgram = "quillary-report-sender";

    // folder holds the spool and the marker; made 0700 when missing.
    explicit CrashReporter(QString folder);
    ~CrashReporter() override;

    // The folder under the application's data folder.
    static QString defaultFolder();
    // Where this program finds the sender.
    static QString senderProgram();

    void start(const DiagnosticOptions &options) override;
    void captureEvent(const DiagnosticEvent &event) override;
    void addBreadcrumb(const DiagnosticBreadcrumb &breadcrumb) override;
    void clearUser() override;

    // The session's end, when the application quits; the hang watch stops here.
    void endSession();
    // A hang of the main thread that has lasted durationMs so far.
    void reportHang(qint64 durationMs);
    // Reports the watchdog sees from now on; off in tests that drive HangWatch themselves.
    void setHangWatchEnabled(bool on) { m_hangWatchEnabled = on; }

    // Ends the sending thread; reports handed after this wait in the spool for the next start.
    // Runs by itself as the application object goes, while what the network needs is still
    // loaded (a reporter kept until the process's static objects go would find it unloaded).
    void finishSending();

    // For tests and benchmarks: reports waiting in the spool, and POSTs tried so far.
    int pendingReports() const;
    int sendAttempts() const;
    int acceptedReports() const;

private:
    void hand(QByteArray report);
    // The report of a crash the marker holds from an earlier run, scrubbed.
    std::optional<QByteArray> earlierCrash() const;
    void armCrashHandler();
    void startHangWatch();
    void stopHangWatch();
    DiagnosticEvent &throughHook(DiagnosticEvent &event) const;

    QString m_folder;
    DiagnosticOptions m_options;
    bool m_started = false;
    bool m_hangWatchEnabled = true;
    QString m_sessionId;

    mutable std::mutex m_mutex;
    QList<DiagnosticBreadcrumb> m_breadcrumbs;

    // Guards the sender against its end while a report is handed to it from any thread.
    mutable std::mutex m_senderMutex;
    std::unique_ptr<QThread> m_thread;
    DiagnosticSender *m_sender = nullptr;
    QString m_spoolPath;

    std::atomic<bool> m_stopWatch{false};
    std::atomic<qint64> m_lastBeat{0};
    // The main thread waits for events: it cannot hang, and the watch sleeps until it wakes.
    std::atomic<bool> m_mainIdle{false};
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    std::thread m_watch;
    std::unique_ptr<QObject> m_beats;
};

} // namespace quillary
