// A critical section: a lock that its holder may take again.
#pragma once

#include <mutex>

class QoCriticalSection {
public:
    QoCriticalSection() = default;
    QoCriticalSection(const QoCriticalSection&) = delete;
    QoCriticalSection& operator=(const QoCriticalSection&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    // BasicLockable, for std::lock_guard and std::scoped_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex m_mutex;
};
