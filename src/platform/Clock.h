#pragma once

#include "CancelToken.h"

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <map>

class QTimer;

namespace quillary {

// Time as the application sees it. Every delay, timeout, throttle and retry schedule goes
// through a Clock so tests run minutes of waiting in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // The process clock (wall time and real timers) unless a test installed another.
    static Clock &shared();
    static void setShared(Clock *clock);

    virtual QDateTime now() const = 0;
    // Monotonic milliseconds for measuring intervals.
    virtual qint64 monotonicMs() const = 0;

    // Calls fn once after delayMs on the calling thread's event loop. The id cancels it.
    virtual int schedule(qint64 delayMs, std::function<void()> fn) = 0;
    virtual void cancel(int id) = 0;

    // Waits delayMs; true when the time passed, false when the token was cancelled first.
    QCoro::Task<bool> sleep(qint64 delayMs, CancelToken token = {});
};

class SystemClock : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    QDateTime now() const override;
    qint64 monotonicMs() const override;
    int schedule(qint64 delayMs, std::function<void()> fn) override;
    void cancel(int id) override;

private:
    int m_nextId = 1;
    std::map<int, QTimer *> m_timers;
};

// Virtual time for tests: nothing fires until advance() moves the clock past it.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    qint64 monotonicMs() const override;
    int schedule(qint64 delayMs, std::function<void()> fn) override;
    void cancel(int id) override;

    // Moves time forward, firing due callbacks in order of their due time.
    void advance(qint64 ms);
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    struct Pending {
        qint64 due;
        int id;
        std::function<void()> fn;
    };
    QDateTime m_start;
    qint64 m_elapsed = 0;
    int m_nextId = 1;
    std::vector<Pending> m_pending;
};

} // namespace quillary
