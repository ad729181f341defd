#include "StoreWorker.h"

#include "platform/ProcessMemory.h"

namespace quillary {

StoreWorker::StoreWorker(std::function<void()> onExit)
    : m_onExit(std::move(onExit))
{
    setObjectName(QStringLiteral("quillary.store"));
    start();
    // A long note's text passes through this thread's heap as the note opens; the passes that
    // give freed memory back reach its top behind the queued work.
    m_heapTopOwner = addHeapTopOwner([this](std::function<void()> step) { postBackground(std::move(step)); });
}

StoreWorker::~StoreWorker()
{
    removeHeapTopOwner(m_heapTopOwner);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    wait();
}

bool StoreWorker::finishQueued(std::chrono::milliseconds bound)
{
    if (isCurrent()) {
        return false;
    }
    // Shared with the marker job: after a time-out the job still runs and signals no one.
    struct Marker {
        std::mutex mutex;
        std::condition_variable reached;
        bool done = false;
    };
    auto marker = std::make_shared<Marker>();
    // In the background lane, it runs after every job of either lane queued before it.
    postBackground([marker] {
        {
            std::lock_guard lock(marker->mutex);
            marker->done = true;
        }
        marker->reached.notify_all();
    });
    std::unique_lock lock(marker->mutex);
    return marker->reached.wait_for(lock, bound, [&] { return marker->done; });
}

void StoreWorker::enqueue(std::unique_ptr<Job> job, std::string key)
{
    {
        std::lock_guard lock(m_mutex);
        if (!key.empty()) {
            for (auto it = m_jobs.rbegin(); it != m_jobs.rend() && !it->key.empty(); ++it) {
                if (it->key == key) {
                    it->job = std::move(job);
                    return;
                }
            }
        }
        m_jobs.push_back(Queued{std::move(job), std::move(key)});
        m_waiting.store(static_cast<int>(m_jobs.size()), std::memory_order_relaxed);
    }
    m_wake.notify_one();
}

void StoreWorker::enqueueBackground(std::unique_ptr<Job> job, bool ahead)
{
    {
        std::lock_guard lock(m_mutex);
        if (ahead) {
            m_background.push_front(std::move(job));
        } else {
            m_background.push_back(std::move(job));
        }
    }
    m_wake.notify_one();
}

void StoreWorker::run()
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty() || !m_background.empty(); });
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front().job);
                m_jobs.pop_front();
                m_waiting.store(static_cast<int>(m_jobs.size()), std::memory_order_relaxed);
            } else if (!m_background.empty()) {
                job = std::move(m_background.front());
                m_background.pop_front();
            } else {
                break;
            }
        }
        job->run();
        ++m_jobsRun;
    }
    if (m_onExit) {
        m_onExit();
    }
}

} // namespace quillary
