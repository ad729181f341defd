#include "StoreWorker.h"

namespace quillary {

StoreWorker::StoreWorker(std::function<void()> onExit)
    : m_onExit(std::move(onExit))
{
    setObjectName(QStringLiteral("quillary.store"));
    start();
}

StoreWorker::~StoreWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    wait();
}

void StoreWorker::enqueue(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void StoreWorker::run()
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job->run();
    }
    if (m_onExit) {
        m_onExit();
    }
}

} // namespace quillary
