#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <time.h>

#include <algorithm>
#include <functional>

namespace quillary::bench {

// The application object of a benchmark that watches its main thread: while started, it keeps
// the longest single event the main thread handled (timers, posted calls, socket reads, paints:
// the time a user's input waits behind it at worst), and lets the benchmark look at every event
// once it is handled (a paint of a given widget, say).
class MainThreadWatch : public QApplication {
public:
    using QApplication::QApplication;

    static MainThreadWatch *instance() { return dynamic_cast<MainThreadWatch *>(QCoreApplication::instance()); }

    // Called from the benchmark's own code, outside any event.
    void start()
    {
        m_depth = 0;
        m_longestNs = 0;
        m_longestCpuNs = 0;
        m_watching = true;
    }
    void stop() { m_watching = false; }
    double longestMs() const { return m_longestNs / 1e6; }
    // The most CPU time the main thread spent in one outermost event: its own work, without the
    // time the machine's load kept it waiting.
    double longestCpuMs() const { return m_longestCpuNs / 1e6; }
    // The CPU time of the outermost event just handled (in timedEvent).
    qint64 outermostCpuNs() const { return m_outermostCpuNs; }
    // The class of the outermost event's receiver, taken before the event: in timedEvent the
    // receiver may be gone (deleted by its own event).
    const char *outermostReceiverClass() const { return m_outermostClass; }

    // Called after each event is handled, nested ones included.
    std::function<void(QObject *receiver, QEvent *event)> afterEvent;
    // Called, while started, after each outermost event with the time it took.
    std::function<void(QObject *receiver, QEvent *event, qint64 ns)> timedEvent;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Events of other threads (the network's, a service's in the same process) are theirs:
        // they neither block the main thread nor share its count.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const bool outermost = m_depth == 0;
        QElapsedTimer timer;
        if (outermost && m_watching) {
            m_outermostClass = receiver != nullptr ? receiver->metaObject()->className() : "";
            m_outermostCpuNs = threadCpuNs();
            timer.start();
        }
        bool handled = false;
        {
            // An event handler that throws still leaves the count right.
            struct Depth {
                int &depth;
                explicit Depth(int &d) : depth(d) { ++depth; }
                ~Depth() { --depth; }
            } depth(m_depth);
            handled = QApplication::notify(receiver, event);
        }
        if (afterEvent)
            afterEvent(receiver, event);
        if (outermost && m_watching) {
            const qint64 ns = timer.nsecsElapsed();
            m_outermostCpuNs = threadCpuNs() - m_outermostCpuNs;
            m_longestNs = std::max(m_longestNs, ns);
            m_longestCpuNs = std::max(m_longestCpuNs, m_outermostCpuNs);
            if (timedEvent)
                timedEvent(receiver, event, ns);
        }
        return handled;
    }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    int m_depth = 0;
    bool m_watching = false;
    qint64 m_longestNs = 0;
    const char *m_outermostClass = "";
    qint64 m_longestCpuNs = 0;
    qint64 m_outermostCpuNs = 0;
};

} // namespace quillary::bench
