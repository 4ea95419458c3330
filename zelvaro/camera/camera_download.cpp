// The memory-card download queue of a camera: entries in arrival order, one
// worker thread that starts them one at a time, Ruviru's reports that move
// them on, and the cancel. m_csDown guards the queue, the entries and every
// download member; it is never held across a library call, a post or a wait
// for another thread, so a report that arrives during one of them never waits
// for it.
#include "zelvaro/camera/camera_download.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "platform/ui/core/posted_copy.h"
#include "platform/ui/core/window_table.h"
#include "platform/win/sync.h"
#include "ruviru/ruviru.h"
#include "util/log.h"
#include "util/process.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_messages.h"

using local::FieldText;
using local::SetFieldText;

namespace carddown {

// Returns the path with forward slashes if it names something below cardFolder, otherwise an empty
// string. It works on the text alone: folder "/data/card/" and local "/data/card\cam\a.mp4" give
// "/data/card/cam/a.mp4".
std::string CheckLocalPath(const std::string& cardFolder, const char* local)
{
    if (!local)
        return {};
    std::string folder = cardFolder;
    std::string path = local;
    // Both strings are converted, so the prefix comparison does not depend on which separator
    // either of them used.
    for (std::string* s : {&folder, &path})
        for (char& c : *s)
            if (c == '\\')
                c = '/';
    // The size test keeps a folder that is just "/" from being emptied.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // With no card folder set, every path is refused.
    if (folder.empty() || path.size() > kLocalMax)
        return {};
    // The slash at the end of the prefix keeps "/data/card2/a" from passing as a path below
    // "/data/card". The root already ends in its slash.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return {};
    // Below the folder: no "." or ".." part, and a file name at the end.
    const std::string rest = path.substr(prefix.size());
    if (rest.empty() || rest.back() == '/')
        return {};
    std::size_t start = 0;
    // For "a/b" start goes 0, 2, 4, and 4 is past the size of 3, which ends the loop after the
    // last part.
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string part = rest.substr(start, end - start);
        // Whole parts are compared, so names such as "..a" or "a..b" are accepted.
        if (part == "." || part == "..")
            return {};
        start = end + 1;
    }
    return path;
}

} // namespace carddown

namespace {

// One card folder serves all cameras, so it has a lock of its own, apart from any camera's
// m_csDown.
std::mutex g_folderLock;
std::string g_cardFolder;

std::int64_t NowMs()
{
    // The steady clock does not jump when the system time is set, so the silence limit and the
    // confirm deadline stay true. Only differences between two values mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Lock = std::unique_lock<std::recursive_mutex>;

// The message points at a copy the window layer frees after the handler.
void PostState(HWND owner, WPARAM camera, const ST_DOWNRECFILE& entry)
{
    if (owner && IsWindow(owner))
        ui::PostMessageCopy(owner, WM_SD_DOWNLOAD_STATE, camera, entry);
}

} // namespace

void CCamera::SetCardFolder(const char* folder)
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    g_cardFolder = folder ? folder : "";
}

std::string CCamera::GetCardFolder()
{
    std::lock_guard<std::mutex> hold(g_folderLock);
    return g_cardFolder;
}

void CCamera::SetDownloadTimes(int confirmMs, int stepMs, int silenceMs)
{
    Lock hold(m_csDown);
    m_nDownConfirmMs = confirmMs;
    // A step of 0 or less would make the worker's timed wait return at once and turn its loop into
    // a busy one.
    m_nDownStepMs = stepMs > 0 ? stepMs : 1;
    m_nDownSilenceMs = silenceMs;
}

std::vector<ST_DOWNRECFILE> CCamera::CopyDownloads() const
{
    // The entries are copied under the lock, so the caller gets values that later reports cannot
    // change.
    Lock hold(m_csDown);
    std::vector<ST_DOWNRECFILE> out;
    for (const ST_DOWNRECFILE* e : m_lstDown)
        out.push_back(*e);
    return out;
}

int CCamera::SDDownLoadFile(const char* remote, const char* localPath)
{
    if (!remote || !*remote || !localPath)
        return 0;
    if (std::strlen(remote) > carddown::kRemoteMax) {
        QoWriteLog(5, "SDDownLoadFile remote name too long: %s", remote);
        return 0;
    }
    const std::string local = carddown::CheckLocalPath(GetCardFolder(), localPath);
    if (local.empty()) {
        QoWriteLog(5, "SDDownLoadFile local path refused: %s", localPath);
        return 0;
    }
    // Downloads over the account path have a length limit of their own, checked on top of the one
    // in CheckLocalPath.
    if (!IsLan() && local.size() > carddown::kWanLocalMax) {
        QoWriteLog(5, "SDDownLoadFile local path too long: %s", localPath);
        return 0;
    }
    Lock hold(m_csDown);
    // Tested under the same lock under which StopDownloads sets it, so no entry or worker is added
    // once the stop has begun.
    if (m_bDownStop)
        return 0;
    try {
        ST_DOWNRECFILE* found = nullptr;
        for (ST_DOWNRECFILE* e : m_lstDown)
            if (std::strcmp(e->szRemote, remote) == 0)
                found = e;
        if (found) {
            // The remote name identifies an entry: asking again puts a finished, failed or
            // cancelled one back to waiting at its old place and adds no duplicate. A running one
            // is left as it is.
            if (found->nState != DOWN_RUNNING)
                found->nState = DOWN_WAITING;
        } else {
            auto entry = std::make_unique<ST_DOWNRECFILE>();
            std::memset(entry.get(), 0, sizeof *entry);
            SetFieldText(entry->szRemote, remote);
            SetFieldText(entry->szLocal, local);
            entry->nState = DOWN_WAITING;
            // push_back can throw, so the unique_ptr gives up ownership only after the list holds
            // the pointer.
            m_lstDown.push_back(entry.get());
            entry.release();
        }
    } catch (const std::exception&) {
        QoWriteLog(5, "SDDownLoadFile error!");
        return 0;
    }
    // The worker decides its end under this lock: it has either ended (and is
    // joined here) or will see the entry.
    if (m_bDownThreadEnded) {
        if (m_hDownThread) {
            // This wait keeps m_csDown but cannot deadlock: the worker sets m_bDownThreadEnded
            // just before it releases the lock for the last time, and then only logs and returns.
            WaitForSingleObject(m_hDownThread, INFINITE);
            CloseHandle(m_hDownThread);
            m_hDownThread = nullptr;
        }
        // A manual-reset event (the TRUE), kept for later workers. It stays set until
        // SDLanDownConfirm resets it.
        if (!m_hEvMsgOK)
            m_hEvMsgOK = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_pDownContext = Context();
        m_bDownThreadEnded = 0;
        m_hDownThread = BeginThread(&CCamera::LanDownRecFileProcess, this);
        const int handle = static_cast<int>(reinterpret_cast<std::intptr_t>(m_hDownThread));
        QoWriteLog(3, "beginthreadex LanDownRecFileProcess thid=%d, handle=%d", handle, handle);
        // With the flag back at 1, the next accepted request tries again to start a worker, and
        // that one also finds this entry.
        if (!m_hDownThread)
            m_bDownThreadEnded = 1;
    }
    return 1;
}

unsigned CCamera::LanDownRecFileProcess(void* self)
{
    static_cast<CCamera*>(self)->DownRecFileProcess();
    return 0;
}

// The worker holds m_csDown except while it waits, starts a download or calls out. It leaves the
// loop when nothing is waiting or a stop is asked for, and SDDownLoadFile starts a new thread when
// more work comes.
void CCamera::DownRecFileProcess()
{
    QoWriteLog(3, "DownRecFileProcess start!");
    Lock hold(m_csDown);
    while (!m_bDownStop) {
        // Only one download runs at a time, so while one does, the worker merely watches for its
        // end or its silence.
        if (m_bDownRunning) {
            // A download that reports nothing for the silence limit has failed:
            // Ruviru dropped it or lost its reports.
            if (NowMs() - m_nDownLastReport > m_nDownSilenceMs) {
                ST_DOWNRECFILE* entry = nullptr;
                for (ST_DOWNRECFILE* e : m_lstDown)
                    if (std::strcmp(e->szRemote, m_szDownFile) == 0)
                        entry = e;
                QoWriteLog(5, "DownRecFileProcess %s silent, failed", m_szDownFile);
                const bool lan = m_bDownLan;
                // Clearing the flag and the name before the lock is released makes OnDownProgress
                // drop a late report of this download.
                m_bDownRunning = 0;
                m_szDownFile[0] = '\0';
                ST_DOWNRECFILE copy{};
                if (entry) {
                    // An entry that was cancelled or queued again in the meantime keeps that
                    // state.
                    if (entry->nState == DOWN_RUNNING)
                        entry->nState = DOWN_FAILED;
                    copy = *entry;
                }
                // Released for the cancel and the post; the message is made from the copy, not
                // from the entry.
                hold.unlock();
                CancelRunning(GetDevId(), lan);
                if (entry)
                    PostState(m_hOwner, Self(), copy);
                hold.lock();
                continue;
            }
            // The wait releases the lock, so reports can get in. OnDownProgress and StopDownloads
            // wake it early; otherwise the step sets how often the silence is checked.
            m_cvDown.wait_for(hold, std::chrono::milliseconds(m_nDownStepMs));
            continue;
        }
        ST_DOWNRECFILE* next = SDGetNextWaitDownFile();
        if (!next)
            break;
        hold.unlock();
        SDDownRecFile(next);
        hold.lock();
    }
    m_bDownThreadEnded = 1;
    hold.unlock();
    QoWriteLog(3, "DownRecFileProcess over!");
}

ST_DOWNRECFILE* CCamera::SDGetNextWaitDownFile()
{
    // The worker already holds this lock when it calls, which works only because m_csDown is
    // recursive.
    Lock hold(m_csDown);
    try {
        // Ended entries stay in the list, so the search goes by state, and the first waiting one
        // in list order wins.
        for (ST_DOWNRECFILE* e : m_lstDown)
            if (e->nState == DOWN_WAITING)
                return e;
    } catch (const std::exception&) {
        QoWriteLog(5, "SDGetNextWaitDownFile error!");
    }
    return nullptr;
}

// Starts one waiting entry in stages and releases the lock between them, so each stage checks
// again what a cancel or a stop may have changed. A nonzero result means that the library took the
// download.
int CCamera::SDDownRecFile(ST_DOWNRECFILE* entry)
{
    std::string remote, local;
    {
        Lock hold(m_csDown);
        if (m_bDownRunning || !entry || entry->nState != DOWN_WAITING)
            return 0;
        remote = std::string(FieldText(entry->szRemote));
        local = std::string(FieldText(entry->szLocal));
    }
    // Only an entry that is still waiting becomes failed, so a cancel that came during the checks
    // is not overwritten.
    auto fail = [&] {
        Lock hold(m_csDown);
        if (entry->nState == DOWN_WAITING)
            entry->nState = DOWN_FAILED;
        return 0;
    };
    bool playing = false;
    std::string clientId, ip;
    int port = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A file that is being played from the card is not downloaded at the same time. These
        // fields belong to m_lock, which is released before m_csDown is taken again.
        playing = m_bSDPlaying && remote == FieldText(m_szSDPlayFile);
        clientId = std::string(FieldText(m_szClientId));
        ip = std::string(FieldText(m_szIp));
        port = static_cast<int>(m_nPort);
    }
    if (playing) {
        QoWriteLog(1, "SDDownRecFile failed,File %s is playing", remote.c_str());
        return fail();
    }
    // A file that already exists shows that its folder does too; otherwise the folder has to be
    // made before the library writes there.
    if (access(local.c_str(), F_OK) != 0 && !QoMakeSureDir(local.c_str())) {
        QoWriteLog(5, "SDDownRecFile chekpath %s failed!", local.c_str());
        return fail();
    }
    const Address a = CopyAddress();
    void* context = nullptr;
    {
        Lock hold(m_csDown);
        if (m_bDownStop || entry->nState != DOWN_WAITING)
            return 0;
        context = m_pDownContext;
        // Marked as running before the library is called, because a report can arrive before the
        // start call returns, and OnDownProgress drops reports while nothing runs.
        m_bDownRunning = 1;
        m_bDownCancel = false;
        m_bDownLan = a.lan;
        SetFieldText(m_szDownFile, remote);
        entry->nState = DOWN_RUNNING;
        entry->nDone = entry->nTotal = 0;
        m_nDownLastReport = NowMs();
    }
    int started = 0;
    if (a.lan) {
        std::uint32_t length = 0;
        bool go = SDLanDownConfirm(remote.c_str(), &length);
        {
            Lock hold(m_csDown);
            // The confirmation can take a while, and a cancel or stop during it must keep the
            // transfer from starting.
            go = go && !m_bDownCancel && !m_bDownStop;
        }
        if (go) {
            started = Kavex_Multicast_SDLanDown(a.devId.c_str(), ip.c_str(), port, a.user.c_str(), a.password.c_str(),
                                                clientId.c_str(), remote.c_str(), local.c_str(),
                                                static_cast<int>(length), &CCamera::OnLanSDDownProgress,
                                                context) != 0;
            if (!started)
                QoWriteLog(5, "SDDownRecFile Kavex_Multicast_SDLanDown %s false", remote.c_str());
        }
    } else {
        // The two calls report success in opposite ways: the LAN call with a nonzero value, this
        // one with 0.
        started = KavexRuviru_SD_DownloadFile(a.devId.c_str(), remote.c_str(), local.c_str(),
                                              &CCamera::OnWanSDDownProgress, context, a.p2pServer.c_str(),
                                              static_cast<int>(a.p2pPort)) == 0;
        if (!started)
            QoWriteLog(5, "SDDownRecFile KavexRuviru_SD_DownloadFile %s false", remote.c_str());
    }
    bool cancelAgain = false;
    {
        Lock hold(m_csDown);
        if (!started) {
            m_bDownRunning = 0;
            m_szDownFile[0] = '\0';
            // A cancel during the start keeps its state.
            if (entry->nState == DOWN_RUNNING)
                entry->nState = DOWN_FAILED;
        } else if (m_bDownRunning) {
            // A cancel or the camera's end came while it started: Ruviru had
            // nothing to cancel then.
            cancelAgain = m_bDownCancel || m_bDownStop;
            // Gives the started download the full silence limit from here. If its end report
            // already came during the start, m_bDownRunning is 0 and this branch is skipped.
            m_nDownLastReport = NowMs();
        }
    }
    if (cancelAgain)
        CancelRunning(a.devId, a.lan);
    return started;
}

// Asks the device for the file and blocks until it answers, the wait runs out or the camera stops.
// The answer comes through OnDownConfirm on another path, with the file length; the function is
// true only when that length can be used.
bool CCamera::SDLanDownConfirm(const char* remote, std::uint32_t* length)
{
    SDDownReq request{};
    {
        std::lock_guard<std::mutex> hold(m_lock);
        SetFieldText(request.clientId, FieldText(m_szClientId));
    }
    SetFieldText(request.file, remote);
    const std::string devId = GetDevId();
    int waitMs = 0;
    void* context = nullptr;
    {
        Lock hold(m_csDown);
        context = m_pDownContext;
        // Counter, flag and event are all prepared under the lock before the request goes out, so
        // that even an immediate answer is matched and not wiped.
        ++m_nDownAsked;
        m_bDownConfirmed = false;
        ResetEvent(m_hEvMsgOK);
        waitMs = m_nDownConfirmMs;
    }
    if (!SubmitLan(23, &CCamera::OnLocalSDDownResp, context,
                   [&] { return QMX_LanSD(devId.c_str(), SD_LAN_DOWN, &request); })) {
        QoWriteLog(5, "SDLanDownRecFile QMX_LanSD %s false", remote);
        Lock hold(m_csDown);
        --m_nDownAsked; // no answer comes for a request that did not go
        return false;
    }
    // A fixed end time: wake-ups by late answers to earlier requests do not lengthen the wait.
    const std::int64_t deadline = NowMs() + waitMs;
    for (;;) {
        {
            Lock hold(m_csDown);
            if (m_bDownConfirmed) {
                if (!m_bDownConfirmOk) {
                    QoWriteLog(5, "SDLanDownRecFile %s refused by the device", remote);
                    return false;
                }
                // The length is later passed as an int, so 3000000000, for example, is refused
                // because it is above 2147483647.
                if (m_nDownLength > static_cast<std::uint32_t>(INT_MAX)) {
                    QoWriteLog(5, "SDLanDownRecFile file length %u too long", m_nDownLength);
                    return false;
                }
                *length = m_nDownLength;
                return true;
            }
            if (m_bDownStop)
                return false;
            // Reset only while nothing is due, under the lock the answer is set under.
            ResetEvent(m_hEvMsgOK);
        }
        const std::int64_t left = deadline - NowMs();
        // The test for left <= 0 must come first: -1 cast to DWORD is 4294967295, which is
        // INFINITE.
        if (left <= 0 || WaitForSingleObject(m_hEvMsgOK, static_cast<DWORD>(left)) != WAIT_OBJECT_0) {
            Lock hold(m_csDown);
            // An answer or a stop can slip in between the end of the wait and taking the lock;
            // another round then handles it instead of reporting a timeout.
            if (m_bDownConfirmed || m_bDownStop)
                continue;
            QoWriteLog(5, "SDLanDownRecFile  WAIT_OBJECT_0!=::WaitForSingleObject(this->m_hEvMsgOK,5*1000)");
            return false;
        }
    }
}

void CCamera::OnDownConfirm(const SDDownResp* reply)
{
    // If request 1 timed out and request 2 is waiting, asked is 2 and answered is 0. The late
    // answer makes answered 1 and confirms nothing; the next one makes it 2 and confirms request
    // 2.
    Lock hold(m_csDown);
    // Answers come in the order of the requests: the late answer of a request
    // whose wait ended belongs to no later one.
    if (++m_nDownAnswered == m_nDownAsked) {
        m_bDownConfirmed = true;
        m_bDownConfirmOk = reply != nullptr;
        m_nDownLength = reply ? reply->fileLength : 0;
    } else if (m_nDownAnswered > m_nDownAsked) {
        m_nDownAnswered = m_nDownAsked; // an answer no request of this camera asked for
    }
    // Set for a late answer as well: the waiting side looks at m_bDownConfirmed, not at the event
    // alone, and goes back to waiting.
    if (m_hEvMsgOK)
        SetEvent(m_hEvMsgOK);
}

int CCamera::Notify_SD_DwnRecVd(const SDDownResp* reply, void*)
{
    if (!reply)
        return 0;
    bool lan = true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::memcpy(&m_sdDownResp, reply, sizeof m_sdDownResp);
        // The mode is copied so that m_lock is free again before m_csDown is taken.
        lan = m_bLan != 0;
    }
    // Off the LAN the reply is not counted as an answer; it is only stored and the event set.
    if (lan) {
        OnDownConfirm(reply);
    } else {
        Lock hold(m_csDown);
        if (m_hEvMsgOK)
            SetEvent(m_hEvMsgOK);
    }
    return 1;
}

void CCamera::OnLocalSDDownResp(void* data, void* extra, void* context)
{
    if (!context)
        return;
    // The context is looked up in the camera table, and if no camera is found the callback does
    // nothing. The hold lasts until the function returns.
    CCameraTable::Hold camera(context);
    if (!camera)
        return;
    if (data)
        // Not through the table of virtuals: a destructor may be under way,
        // waiting in Retire for this hold.
        camera->CCamera::Notify_SD_DwnRecVd(static_cast<const SDDownResp*>(data), extra);
    else
        camera->OnDownConfirm(nullptr); // a failed request still answers its turn
}

// Differs from the WAN callback only in the last argument, which matters because state 0 ends a
// download on the LAN and not on the account path.
void CCamera::OnLanSDDownProgress(const char* file, int done, int total, int state, void* context)
{
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnDownProgress(file, done, total, state, true);
}

void CCamera::OnWanSDDownProgress(const char* file, int done, int total, int state, void* context)
{
    CCameraTable::Hold camera(context);
    if (camera)
        camera->OnDownProgress(file, done, total, state, false);
}

void CCamera::OnDownProgress(const char* file, int done, int total, int state, bool lan)
{
    if (!file)
        return;
    ST_DOWNRECFILE copy{};
    {
        Lock hold(m_csDown);
        // Only the running download's reports count: a late one of a download
        // given up must not move its re-queued entry.
        if (!m_bDownRunning || std::strcmp(file, m_szDownFile) != 0)
            return;
        ST_DOWNRECFILE* entry = nullptr;
        for (ST_DOWNRECFILE* e : m_lstDown)
            if (std::strcmp(e->szRemote, file) == 0)
                entry = e;
        if (!entry)
            return;
        // Each accepted report counts as a sign of life, even one whose numbers have not moved.
        m_nDownLastReport = NowMs();
        std::uint32_t end = 0;
        bool ended = true;
        switch (state) {
        case 2: end = DOWN_DONE; break;
        case 3: end = DOWN_FAILED; break;
        case 4: end = DOWN_CANCELLED; break;
        default:
            // Other states are plain progress, except 0 on the LAN, which ends the download with
            // end left at 0.
            ended = lan && state == 0;
            break;
        }
        if (ended) {
            m_bDownRunning = 0;
            m_szDownFile[0] = '\0';
            // A cancelled or re-queued entry keeps its state.
            if (entry->nState == DOWN_RUNNING)
                entry->nState = end;
            // Wakes the worker so that the next entry starts without waiting out the step.
            m_cvDown.notify_all();
        } else if (!m_bDownCancel && entry->nState == DOWN_RUNNING) {
            // After a cancel the counts stay frozen, though reports may still arrive until the
            // end.
            entry->nDone = static_cast<std::uint32_t>(done);
            entry->nTotal = static_cast<std::uint32_t>(total);
        }
        copy = *entry;
    }
    PostState(m_hOwner, Self(), copy);
}

// Only the device is named, not the file, so it concerns whatever that device is downloading. The
// lan argument must be the transport the download was started on, and callers release m_csDown
// first.
void CCamera::CancelRunning(const std::string& devId, bool lan)
{
    if (lan)
        Kavex_Multicast_SDCancelDown(devId.c_str());
    else
        KavexRuviru_SD_CancelDownloadFile(devId.c_str());
}

int CCamera::SDCancelDownLoadFile(const char* remote)
{
    if (!remote)
        return 0;
    ST_DOWNRECFILE copy{};
    bool running = false;
    bool lan = true;
    {
        Lock hold(m_csDown);
        ST_DOWNRECFILE* entry = nullptr;
        for (ST_DOWNRECFILE* e : m_lstDown)
            if (std::strcmp(e->szRemote, remote) == 0)
                entry = e;
        if (!entry)
            return 0;
        // The running one stays running until its end report.
        running = m_bDownRunning && std::strcmp(m_szDownFile, remote) == 0;
        if (running) {
            // SDDownRecFile reads this flag after the confirmation and again after the start,
            // which covers a cancel that comes before the library has anything to cancel.
            m_bDownCancel = true;
            lan = m_bDownLan;
        }
        // The entry shows as cancelled at once, but m_bDownRunning stays set, so the worker starts
        // no other download before the end report or the silence limit.
        entry->nState = DOWN_CANCELLED;
        copy = *entry;
    }
    if (running)
        CancelRunning(GetDevId(), lan);
    PostState(m_hOwner, Self(), copy);
    return 1;
}

void CCamera::StopDownloads()
{
    bool running = false;
    bool lan = true;
    HANDLE thread = nullptr;
    {
        Lock hold(m_csDown);
        // Nothing in these methods clears the flag again, so SDDownLoadFile refuses every later
        // request.
        m_bDownStop = true;
        running = m_bDownRunning != 0;
        lan = m_bDownLan;
        // The handle is taken out of the member under the lock, so it is waited for and closed
        // only once, even if this is called again.
        thread = m_hDownThread;
        m_hDownThread = nullptr;
        // The worker can be in either of two waits: the event ends the one in SDLanDownConfirm,
        // the condition variable the one in its main loop.
        if (m_hEvMsgOK)
            SetEvent(m_hEvMsgOK);
        m_cvDown.notify_all();
    }
    if (running)
        CancelRunning(GetDevId(), lan);
    if (thread) {
        // The lock must be free here, since the worker needs it to finish. For the same reason
        // this must not be called on the worker thread, which would wait for itself.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}
