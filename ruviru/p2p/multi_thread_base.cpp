/*
 * Keeps one thread calling the virtual Run for as long as a restart has been requested by the time
 * Run returns. Control calls take the recursive control lock, which covers the thread handle
 * through start and join, while the short spin lock makes changes to the running, restart and idle
 * flags atomic as a group. Idle is not the opposite of running: a thread that ended by itself
 * leaves both clear, and its handle must still be joined. Stopping clears running, sets the stop
 * event and joins, so Run has to watch one of these to end promptly.
 */
#include "ruviru/p2p/multi_thread_base.h"

#include <pthread.h>

#include "platform/win/sync.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/process.h"
#include "util/str_helpers.h"

CMultiThreadBase::CMultiThreadBase()
{
    // Stop is manual-reset, so it stays set for every wait until the next start resets it; done
    // and wake each release a single wait.
    m_hEvents[0] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hEvents[1] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hEvents[2] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CMultiThreadBase::~CMultiThreadBase()
{
    // A subclass stops its worker in its own destructor (Run belongs to it);
    // this only catches a thread that is still there, without calling OnStop.
    {
        std::lock_guard<std::recursive_mutex> hold(m_control);
        if (TakeRunning())
            SetEvent(StopEvent());
        JoinThread();
    }
    for (HANDLE& h : m_hEvents) {
        CloseHandle(h);
        h = nullptr;
    }
}

void CMultiThreadBase::SetName(const char* name)
{
    QoStrCopy(m_name, sizeof m_name, name);
}

bool CMultiThreadBase::HasThread() const
{
    return m_hasThread.load();
}

bool CMultiThreadBase::OnWorkerThread() const
{
    return m_threadId.load() == static_cast<unsigned long>(pthread_self());
}

bool CMultiThreadBase::TakeRunning()
{
    // Both flags change under one spin hold, so OnStart cannot copy an old restart request into
    // running between the two stores.
    QoSpinHold hold(&m_spin);
    const bool was = m_bRunning != 0;
    __atomic_store_n(&m_bRunning, 0, __ATOMIC_RELEASE);
    // A restart asked before the stop must not bring the thread back.
    __atomic_store_n(&m_bRestart, 0, __ATOMIC_RELEASE);
    return was;
}

void CMultiThreadBase::JoinThread()
{
    // The handle stays set after a thread ends by itself, so this also cleans up after such a
    // thread.
    if (!m_hThread)
        return;
    if (OnWorkerThread()) {
        // A worker cannot join itself; its thread ends when Run returns.
        QoWriteLog(QoLogE, "%s: stop asked on the worker's own thread", m_name);
        return;
    }
    if (WaitForSingleObject(m_hThread, static_cast<DWORD>(m_waits.stopWaitMs)) != WAIT_OBJECT_0) {
        // The object goes only after its thread: keep waiting.
        QoWriteLog(QoLogW, "%s: the worker did not stop within %d ms, still waiting", m_name, m_waits.stopWaitMs);
        WaitForSingleObject(m_hThread, INFINITE);
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    // Thread ids can be reused, so a stale one could make OnWorkerThread true for an unrelated
    // thread.
    m_threadId = 0;
    m_hasThread = false;
}

bool CMultiThreadBase::StartWorker()
{
    std::lock_guard<std::recursive_mutex> hold(m_control);
    {
        QoSpinHold spin(&m_spin);
        if (!m_bIdle || m_bRunning)
            return false;
        __atomic_store_n(&m_bIdle, 0, __ATOMIC_RELEASE);
        // Running is set before the thread exists because OnStart tests it first; a thread that
        // found it clear would end without calling Run.
        __atomic_store_n(&m_bRunning, 1, __ATOMIC_RELEASE);
    }
    // The stop event may still be set from the last stop and would end the new worker's first wait
    // at once.
    for (HANDLE h : m_hEvents)
        ResetEvent(h);
    // A thread that ended by itself is joined before a new one starts.
    JoinThread();
    m_hThread = QoBeginProcess(&CMultiThreadBase::OnStart, this);
    m_hasThread = m_hThread != nullptr;
    if (!m_hThread) {
        QoSpinHold spin(&m_spin);
        // Undoes the claim made above, so a later start is possible.
        __atomic_store_n(&m_bRunning, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&m_bIdle, 1, __ATOMIC_RELEASE);
        QoWriteLog(QoLogE, "%s: beginthread failed", m_name);
        return false;
    }
    // The id is stored by the new thread itself, so it may still be 0 here.
    QoWriteLog(QoLogD, "beginthread OnStart id=%x hd=%x ", static_cast<unsigned>(m_threadId.load()),
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(m_hThread)));
    return true;
}

bool CMultiThreadBase::RestartWorker()
{
    // StartWorker covers the idle case. After that, a running worker gets a restart request, and
    // one that ended by itself is joined and started anew. The control lock is recursive because
    // StartWorker takes it again below.
    if (StartWorker())
        return true;
    std::lock_guard<std::recursive_mutex> hold(m_control);
    {
        QoSpinHold spin(&m_spin);
        if (m_bRunning) {
            // Run is working: it runs once more before the thread ends.
            __atomic_store_n(&m_bRestart, 1, __ATOMIC_RELEASE);
            return true;
        }
    }
    // Run of a stopped worker asking for itself: the stop stands.
    if (OnWorkerThread())
        return false;
    if (TakeRunning())
        SetEvent(StopEvent());
    JoinThread();
    // StartWorker refuses a worker that is not idle, and one that ended by itself never became so.
    __atomic_store_n(&m_bIdle, 1, __ATOMIC_RELEASE);
    Sleep(static_cast<DWORD>(m_waits.restartPauseMs));
    return StartWorker();
}

bool CMultiThreadBase::StopWorker()
{
    std::lock_guard<std::recursive_mutex> hold(m_control);
    const bool was = TakeRunning();
    if (was)
        SetEvent(StopEvent());
    JoinThread();
    bool started;
    {
        QoSpinHold spin(&m_spin);
        // Idle, not running, decides about OnStop: a worker that ended by itself still gets the
        // call, though the result is false. A second stop finds idle set and skips it.
        started = m_bIdle == 0;
        __atomic_store_n(&m_bIdle, 1, __ATOMIC_RELEASE);
        __atomic_store_n(&m_bRestart, 0, __ATOMIC_RELEASE);
    }
    if (started)
        OnStop();
    return was;
}

bool CMultiThreadBase::WaitWorkerDone()
{
    const DWORD r = WaitForMultipleObjects(3, m_hEvents, FALSE, static_cast<DWORD>(m_waits.doneWaitMs));
    // Index 1 is the done event. Stop, wake and a timeout all end the wait with false, and a wake
    // that ends it is used up.
    return r == WAIT_OBJECT_0 + 1;
}

void CMultiThreadBase::KickWorker()
{
    if (Running()) {
        SetEvent(WakeEvent());
        return;
    }
    // When another thread holds the control lock, the kick is dropped rather than waited for.
    std::unique_lock<std::recursive_mutex> hold(m_control, std::try_to_lock);
    if (hold.owns_lock())
        RestartWorker();
}

void CMultiThreadBase::PostWork()
{
    {
        QoSpinHold spin(&m_spin);
        // The request is recorded before the wake: if Run is already past its last wait, the loop
        // in OnStart still makes another pass.
        if (m_bRunning)
            __atomic_store_n(&m_bRestart, 1, __ATOMIC_RELEASE);
    }
    KickWorker();
}

void CMultiThreadBase::EndWorker()
{
    QoSpinHold spin(&m_spin);
    // With both flags clear, the copy in OnStart yields 0. A later restart request from another
    // thread then finds the worker not running and joins it first.
    __atomic_store_n(&m_bRunning, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_bRestart, 0, __ATOMIC_RELEASE);
}

unsigned CMultiThreadBase::OnStart(void* self)
{
    auto* base = static_cast<CMultiThreadBase*>(self);
    base->m_threadId = static_cast<unsigned long>(pthread_self());
    while (base->Running()) {
        // Requests made before this point are served by the pass that starts now; those made
        // during Run remain for the copy below.
        __atomic_store_n(&base->m_bRestart, 0, __ATOMIC_RELEASE);
        base->Run();
        QoSpinHold spin(&base->m_spin);
        // The spin lock leaves no gap: a restart request either lands before this copy and gives
        // another pass, or sees running clear and takes the join path.
        __atomic_store_n(&base->m_bRunning, base->m_bRestart, __ATOMIC_RELEASE);
        __atomic_store_n(&base->m_bRestart, 0, __ATOMIC_RELEASE);
    }
    return 0;
}
