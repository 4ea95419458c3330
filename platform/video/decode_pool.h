// The decode workers: as many threads as the machine has processors, shared by
// every stream. A stream with work is queued once; a worker runs it (decodes
// what it has queued, a few frames at a time) and queues it again when work is
// left, so that one stream is never decoded by two workers at once and a busy
// stream cannot starve the others.
//
// Threads: Schedule from any thread; Run of a job on one worker at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDecodeJob {
public:
    virtual ~CDecodeJob() = default;
    // Does some work; true when there is more.
    virtual bool Run() = 0;

private:
    friend class CDecodePool;
    bool m_queued = false;  // guarded by the pool's lock
    bool m_running = false; // guarded by the pool's lock
    bool m_again = false;   // scheduled while running; guarded by the pool's lock
    bool m_cancelled = false; // never run again; guarded by the pool's lock
};

class CDecodePool {
public:
    explicit CDecodePool(unsigned workers);
    ~CDecodePool();
    CDecodePool(const CDecodePool&) = delete;
    CDecodePool& operator=(const CDecodePool&) = delete;

    static CDecodePool& Instance();

    void Schedule(const std::shared_ptr<CDecodeJob>& job);
    // Returns when the job is neither queued nor running; it is never run again.
    void Cancel(const std::shared_ptr<CDecodeJob>& job);

private:
    void Work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<CDecodeJob>> m_ready;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
