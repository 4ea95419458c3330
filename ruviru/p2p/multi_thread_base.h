// The worker base of the login worker and the device workers: one thread that
// runs Run again while restarts are asked for, three events that other threads
// use to stop, answer and wake it, and the idle, running and restart flags.
//
// Threads: StartWorker, RestartWorker, StopWorker and KickWorker may be called
// from any thread but the worker's own (they join it); the flags are guarded by
// the spin word, the thread handle by the control lock (one control call at a
// time). Run and OnStop of a subclass see the running flag through Running()
// and RunningFlag(). A worker is never freed while its thread runs: the
// destructor stops and joins.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/win/win_types.h"
#include "util/spin_lock.h"

// Waits of the base; the defaults are the system's, tests shorten them.
struct WorkerWaits {
    int stopWaitMs = 60000;   // a stop waits this long, then logs and keeps joining
    int doneWaitMs = 15000;   // WaitWorkerDone
    int restartPauseMs = 10;  // between the old thread's end and the new start
};

class CMultiThreadBase {
public:
    CMultiThreadBase();
    virtual ~CMultiThreadBase();
    CMultiThreadBase(const CMultiThreadBase&) = delete;
    CMultiThreadBase& operator=(const CMultiThreadBase&) = delete;

    virtual void Run() = 0;
    virtual void OnStop() = 0;

    // Only when idle and not running: starts the thread (OnStart).
    bool StartWorker();
    // Starts the worker, or asks a running Run for one more pass, or joins a
    // thread that ended by itself and starts a new one.
    bool RestartWorker();
    // Clears running, sets the stop event and joins the thread; idle again, and
    // OnStop when the worker had been started. Returns whether it was running.
    bool StopWorker();
    // Up to doneWaitMs for done, wake or stop; true only for done.
    bool WaitWorkerDone();
    // Wakes a running worker; restarts one that is not. Never blocks on a
    // start or stop under way on another thread (that call decides), so the
    // notify threads may kick.
    void KickWorker();
    // Like KickWorker, and a running Run passes once more: for work posted
    // to the worker's thread.
    void PostWork();

    const char* Name() const { return m_name; }
    void SetName(const char* name);
    void SetWaits(const WorkerWaits& waits) { m_waits = waits; }
    const WorkerWaits& Waits() const { return m_waits; }

    bool Running() const { return __atomic_load_n(&m_bRunning, __ATOMIC_ACQUIRE) != 0; }
    bool Idle() const { return __atomic_load_n(&m_bIdle, __ATOMIC_ACQUIRE) != 0; }
    const volatile unsigned char* RunningFlag() const { return &m_bRunning; }
    // True while the worker's thread exists (started and not yet joined).
    bool HasThread() const;
    // Whether the caller runs on this worker's thread.
    bool OnWorkerThread() const;

    HANDLE StopEvent() const { return m_hEvents[0]; }
    HANDLE DoneEvent() const { return m_hEvents[1]; }
    HANDLE WakeEvent() const { return m_hEvents[2]; }
    // Stop, done and wake, in that order, for waits on all three.
    const HANDLE* Events() const { return m_hEvents; }

    int m_nErrorCode = 0;

protected:
    static unsigned OnStart(void* self);
    // From Run: the thread ends when Run returns, whatever was asked meanwhile.
    void EndWorker();
    bool RestartPending() const { return __atomic_load_n(&m_bRestart, __ATOMIC_ACQUIRE) != 0; }

private:
    // Takes the running flag (clearing it); with the control lock held.
    bool TakeRunning();
    // Joins the thread (logging when it outlasts stopWaitMs); control lock held.
    void JoinThread();

    HANDLE m_hThread = nullptr; // under m_control
    std::atomic<unsigned long> m_threadId{0};
    std::atomic<bool> m_hasThread{false};
    volatile unsigned char m_bIdle = 1;
    volatile unsigned char m_bRunning = 0;
    volatile unsigned char m_bRestart = 0;
    volatile QoSpinWord m_spin = 0;
    std::recursive_mutex m_control;
    char m_name[64] = {};
    HANDLE m_hEvents[3] = {}; // stop (manual), done (auto), wake (auto)
    WorkerWaits m_waits;
};
