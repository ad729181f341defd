#pragma once

#include "store/LibraryStore.h"
#include "support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillary::test {

// Holds a store's worker inside one job, as a long sync batch would, until released or until
// the bound passes (then timedOut() tells that someone waited for the worker that long).
class StoreWorkerGate {
public:
    explicit StoreWorkerGate(LibraryStore &store, std::chrono::milliseconds bound = std::chrono::seconds(5))
        : m_bound(bound)
    {
        m_job.emplace(store.read([this](Database &) {
            std::unique_lock lock(m_mutex);
            m_holding = true;
            m_changed.notify_all();
            m_timedOut = !m_changed.wait_for(lock, m_bound, [this] { return m_open; });
            m_left = true;
            m_changed.notify_all();
            return 0;
        }));
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding; });
    }
    // The worker's job reads this gate until it has left: wait for that before going away. Its
    // answer is then still queued to this thread; take it, or the waiting coroutine is never
    // resumed and its frame outlives the test.
    ~StoreWorkerGate()
    {
        release();
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_left; });
        }
        try {
            runTask(std::move(*m_job));
        } catch (...) {
            // runTask has already failed the test.
        }
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool timedOut()
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }

private:
    std::chrono::milliseconds m_bound;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_open = false;
    bool m_left = false;
    bool m_timedOut = false;
    std::optional<QCoro::Task<int>> m_job;
};

} // namespace quillary::test
