/*
 * Supplies time and delays, either from Qt timers or from a counter moved by hand. sleep() builds
 * on the virtual schedule() and cancel(), so both clocks wait the same way. It ends when its
 * SleepWaiter signals, woken by the scheduled callback or by the cancellation, whichever comes
 * first.
 */
#include "Clock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include <algorithm>

namespace quillary {

namespace {

Clock *g_sharedClock = nullptr;

// Carries the outcome of one sleep to the awaiting coroutine.
class SleepWaiter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void done(bool elapsed);
};

} // namespace

Clock &Clock::shared()
{
    if (g_sharedClock == nullptr) {
        static SystemClock systemClock;
        g_sharedClock = &systemClock;
    }
    return *g_sharedClock;
}

void Clock::setShared(Clock *clock)
{
    g_sharedClock = clock;
}

QCoro::Task<bool> Clock::sleep(qint64 delayMs, CancelToken token)
{
    if (token.isCancelled()) {
        co_return false;
    }
    SleepWaiter waiter;
    QPointer<SleepWaiter> guard(&waiter);
    const int timerId = schedule(delayMs, [guard] {
        if (guard) {
            Q_EMIT guard->done(true);
        }
    });
    // Cancellation may come from any thread; the waiter is woken on its own thread.
    CancelRegistration registration(token, [guard] {
        if (guard) {
            // Queued even on the same thread: if the token was cancelled since the check above,
            // this runs at once, before co_await listens, and a direct signal would be lost.
            QMetaObject::invokeMethod(guard.data(), [guard] {
                if (guard) {
                    Q_EMIT guard->done(false);
                }
            }, Qt::QueuedConnection);
        }
    });
    const auto elapsed = co_await qCoro(&waiter, &SleepWaiter::done);
    // Stops the timer after a cancellation; after a normal wake the id is already gone and this
    // does nothing.
    cancel(timerId);
    co_return elapsed;
}

SystemClock::SystemClock() = default;

SystemClock::~SystemClock()
{
    for (auto &[id, timer] : m_timers) {
        delete timer;
    }
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::monotonicMs() const
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

int SystemClock::schedule(qint64 delayMs, std::function<void()> fn)
{
    const int id = m_nextId++;
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
        // The entry goes first, so the id is spent by the time fn runs. cancel() uses
        // deleteLater(), which keeps the timer and this running lambda alive until control returns
        // to the event loop.
        cancel(id);
        fn();
    });
    m_timers.emplace(id, timer);
    // A negative delay becomes 0, and a huge one stops at 2147483647 ms, about 24.8 days.
    timer->start(static_cast<int>(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(int id)
{
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        it->second->deleteLater();
        it->second->stop();
        m_timers.erase(it);
    }
}

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start))
{
}

QDateTime ManualClock::now() const
{
    return m_start.addMSecs(m_elapsed);
}

qint64 ManualClock::monotonicMs() const
{
    return m_elapsed;
}

int ManualClock::schedule(qint64 delayMs, std::function<void()> fn)
{
    const int id = m_nextId++;
    m_pending.push_back({m_elapsed + std::max<qint64>(delayMs, 0), id, std::move(fn)});
    return id;
}

void ManualClock::cancel(int id)
{
    std::erase_if(m_pending, [id](const Pending &p) { return p.id == id; });
}

void ManualClock::advance(qint64 ms)
{
    // With callbacks due at 100 and 250, advance(200) from 0 runs the first while the clock reads
    // 100, then ends at 200. If that callback schedules another 50 ms, it runs at 150 in the same
    // call.
    const qint64 target = m_elapsed + ms;
    for (;;) {
        auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Pending &a, const Pending &b) {
            return a.due != b.due ? a.due < b.due : a.id < b.id;
        });
        if (next == m_pending.end() || next->due > target) {
            break;
        }
        m_elapsed = std::max(m_elapsed, next->due);
        // Moved out and erased before the call, because fn may change m_pending and invalidate
        // next.
        auto fn = std::move(next->fn);
        m_pending.erase(next);
        fn();
    }
    m_elapsed = target;
}

} // namespace quillary

#include "Clock.moc"
