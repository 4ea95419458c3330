/*
 * Runs decode jobs on a fixed set of threads that take them from the front of one queue. The queue
 * and the flags in each job are guarded by m_lock, which is released around Run. m_wake tells
 * workers of a new job or the stop, and m_idle tells Cancel that a run has ended.
 */
#include "platform/video/decode_pool.h"

#include <algorithm>

CDecodePool::CDecodePool(unsigned workers)
{
    // hardware_concurrency may return 0, and a pool without workers would never run a job.
    if (workers == 0)
        workers = 1;
    for (unsigned i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { Work(); });
}

CDecodePool::~CDecodePool()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under the lock, so a worker about to wait cannot miss it.
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

CDecodePool& CDecodePool::Instance()
{
    // Kept for the process: streams that the play table stops at exit still
    // cancel their jobs on it, after function statics made later are gone.
    static CDecodePool* pool = new CDecodePool(std::thread::hardware_concurrency());
    return *pool;
}

void CDecodePool::Schedule(const std::shared_ptr<CDecodeJob>& job)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (job->m_cancelled)
            return;
        if (job->m_running) {
            // Work queues the job again after Run, so input that came after Run's last look is not
            // left lying.
            job->m_again = true;
            return;
        }
        if (job->m_queued)
            return;
        job->m_queued = true;
        m_ready.push_back(job);
    }
    m_wake.notify_one();
}

void CDecodePool::Cancel(const std::shared_ptr<CDecodeJob>& job)
{
    std::unique_lock<std::mutex> hold(m_lock);
    job->m_cancelled = true;
    if (job->m_queued) {
        m_ready.erase(std::remove(m_ready.begin(), m_ready.end(), job), m_ready.end());
        job->m_queued = false;
    }
    job->m_again = false;
    // A job must not cancel itself from inside Run: it would wait for its own end.
    m_idle.wait(hold, [&] { return !job->m_running; });
}

void CDecodePool::Work()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [&] { return m_stop || !m_ready.empty(); });
        if (m_stop)
            return;
        std::shared_ptr<CDecodeJob> job = std::move(m_ready.front());
        m_ready.pop_front();
        job->m_queued = false;
        job->m_running = true;
        job->m_again = false;
        hold.unlock();
        const bool more = job->Run();
        hold.lock();
        job->m_running = false;
        if ((more || job->m_again) && !job->m_cancelled) {
            job->m_again = false;
            job->m_queued = true;
            m_ready.push_back(job);
            m_wake.notify_one();
        }
        // Wakes all, as callers waiting for different jobs share m_idle.
        m_idle.notify_all();
    }
}
