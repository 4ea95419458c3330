/*
 * Runs a subclass's Run on a thread of its own. The shared state is two atomics: the running flag
 * that Run polls, and the thread id by which Stop recognises a call from the worker itself.
 */
#include "util/thread.h"

#include <pthread.h>

#include "platform/win/sync.h"
#include "util/process.h"

QoThread::~QoThread()
{
    // A subclass that never stopped its thread leaves it running; drop the handle.
    if (m_thread)
        CloseHandle(m_thread);
}

HANDLE QoThread::Start()
{
    // Set before the thread exists, so Run cannot see 0 at its first check and leave at once.
    __atomic_store_n(&m_running, 1, __ATOMIC_RELEASE);
    m_thread = QoBeginProcess(&QoThread::ThreadProc, this);
    return m_thread;
}

unsigned QoThread::ThreadProc(void* self)
{
    auto* thread = static_cast<QoThread*>(self);
    __atomic_store_n(&thread->m_threadId, static_cast<unsigned long>(pthread_self()), __ATOMIC_RELEASE);
    thread->Run();
    return 0;
}

void QoThread::Stop()
{
    __atomic_store_n(&m_running, 0, __ATOMIC_RELEASE);
    OnStop();
    if (!m_thread)
        return;
    // A thread waiting on its own handle would never return, so a Stop from inside Run skips the
    // wait.
    const bool self = __atomic_load_n(&m_threadId, __ATOMIC_ACQUIRE) == static_cast<unsigned long>(pthread_self());
    if (!self)
        WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

int QoThread::Wait(int ms)
{
    if (!m_thread)
        return -1;
    return static_cast<int>(WaitForSingleObject(m_thread, ms < 0 ? INFINITE : static_cast<DWORD>(ms)));
}
