// Base of a worker thread: Start runs Run on a new thread; Stop clears the running
// flag and calls OnStop, which must wake Run (close its socket, set its event).
//
// Threads: Start and Stop belong to the owner; Run reads the running flag, which
// is atomic. Stop waits for Run to return (unless Run itself calls it), so no
// thread outlives the object it runs on.
#pragma once

#include "platform/win/win_types.h"

class QoThread {
public:
    QoThread() = default;
    virtual ~QoThread();
    QoThread(const QoThread&) = delete;
    QoThread& operator=(const QoThread&) = delete;

    virtual void Run() = 0;
    virtual void OnStop() = 0;

    HANDLE Start();
    void Stop();
    // The wait result (WAIT_OBJECT_0, WAIT_TIMEOUT ...), or -1 without a thread.
    int Wait(int ms);

    bool IsRunning() const { return __atomic_load_n(&m_running, __ATOMIC_ACQUIRE) != 0; }
    // For QoSleepWhile.
    const volatile unsigned char* RunningFlag() const { return &m_running; }

protected:
    volatile unsigned char m_running = 0;

private:
    static unsigned ThreadProc(void* self);

    HANDLE m_thread = nullptr; // owner only
    volatile unsigned long m_threadId = 0;
};
