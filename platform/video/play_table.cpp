/*
 * Tracks up to KAVEXVIDEO_MAX_ID play ids and forwards accepted calls to one media object. An id
 * is reserved by GetFreeId, moves to waiting through WaitInput or PlayFile, takes OpenStream and
 * Input only while waiting, and ends with Stop. Calls on an id are usually checked with Live under
 * m_lock, then passed on unlocked; where the outcome goes into the journal, the lock is taken and
 * Live asked again, because a Stop may have come between. The hooks TalkSent and FileEnded take
 * m_lock themselves, so holding it across a media call could block for good.
 */
#include "platform/video/play_table.h"

#include <cstdlib>
#include <cstring>

#include "platform/video/decoding_media.h"
#include "platform/win/tick.h"
#include "util/log.h"
#include "util/str_helpers.h"

CPlayTable::CPlayTable(std::unique_ptr<CVideoMedia> media) : m_media(std::move(media))
{
    m_media->SetHooks(this);
    if (const char* dir = std::getenv("KAVEXVIDEO_DUMP_DIR"))
        m_dumpDir = dir;
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i)
        ClearEntry(i);
}

CPlayTable::~CPlayTable()
{
    // Talk and file playback go first because they report back through the hooks. m_media is the
    // last member declared and so the first destroyed, which leaves the lock and the entries alive
    // for the whole of its destructor.
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i) {
        m_media->StopTalk(i);
        m_media->StopFile(i);
        m_media->Drop(i);
        CloseDump(m_entries[i]);
    }
}

CPlayTable& CPlayTable::Instance()
{
    // Built on the first call, even when several threads arrive together, and destroyed at process
    // exit.
    static CPlayTable table(std::make_unique<CDecodingMedia>());
    return table;
}

// Takes no lock: GetFreeId and Reset already hold m_lock, and the constructor runs before the
// table is shared. Locking here would block those two callers on themselves. firstKeyInput starts
// at -1 because 0 is the index of a real input.
void CPlayTable::ClearEntry(int playId)
{
    Entry& e = m_entries[playId];
    CloseDump(e);
    e.inputs.clear();
    e.journal = KavexVideoJournal{};
    e.journal.playId = playId;
    e.journal.firstKeyInput = -1;
}

void CPlayTable::CloseDump(Entry& entry)
{
    if (entry.dump) {
        std::fclose(entry.dump);
        entry.dump = nullptr;
    }
}

CPlayTable::Entry* CPlayTable::Live(int playId)
{
    if (!ValidId(playId))
        return nullptr;
    Entry& e = m_entries[playId];
    // A stopped id still yields null; only the count changes. A method that asks twice adds one
    // late call when the stop falls between its two checks.
    if (e.journal.state == KAVEXVIDEO_STOPPED)
        ++e.journal.lateCalls;
    if (e.journal.state != KAVEXVIDEO_RESERVED && e.journal.state != KAVEXVIDEO_WAITING)
        return nullptr;
    return &e;
}

bool CPlayTable::HoldsKeyUnit(const unsigned char* data, int len)
{
    if (!data || len < 4)
        return false;
    // Every input of every live stream is looked at, most of them whole P frames
    // without one: memchr finds the 1 of each start code a word at a time.
    const unsigned char* end = data + len - 1; // the unit type byte follows the 1
    // Starting at the third byte keeps p[-2] inside the data, and stopping before the last byte
    // keeps p[1] inside. For 00 00 01 65 the search finds the 1 at offset 2, and 0x65 & 0x1F is 5,
    // so the result is true; with 41 as the last byte the type is 1 and the search goes on. A
    // four-byte start code matches through its last two zeros.
    for (const unsigned char* p = data + 2; p < end;) {
        p = static_cast<const unsigned char*>(std::memchr(p, 1, static_cast<size_t>(end - p)));
        if (!p)
            return false;
        if (p[-1] == 0 && p[-2] == 0) {
            const int type = p[1] & 0x1F;
            if (type == 5 || type == 7)
                return true;
        }
        ++p;
    }
    return false;
}

int CPlayTable::Setup(int which, const char* folder, int value)
{
    if (which < 0 || which > 3)
        return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The running call number is stored per setter: calls with 0, 2, 1 leave order[0] = 1,
        // order[2] = 2 and order[1] = 3. Repeating a setter overwrites its number with the later
        // one. Setter 0 has no value recorded here, only its place in the order.
        m_setup.order[which] = ++m_setup.calls;
        if (which == 1)
            QoStrCopy(m_setup.recordFolder, sizeof m_setup.recordFolder, folder ? folder : "");
        else if (which == 2)
            m_setup.freeSpace = value;
        else if (which == 3)
            m_setup.useDDraw = value;
    }
    m_media->Setup(which, folder, value);
    return 1;
}

// Returns the live id that already has this key, else the lowest id that is not live, else -1.
// Asking twice with one key therefore gives the same id until it is stopped.
int CPlayTable::GetFreeId(const char* key)
{
    if (!key || !*key)
        return -1;
    std::lock_guard<std::mutex> hold(m_lock);
    int freeId = -1;
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i) {
        const KavexVideoJournal& j = m_entries[i].journal;
        const bool live = j.state == KAVEXVIDEO_RESERVED || j.state == KAVEXVIDEO_WAITING;
        // Only as many characters are compared as the key field holds beside its terminator, so a
        // longer key still finds its own entry.
        if (live && std::strncmp(j.key, key, sizeof j.key - 1) == 0)
            return i;
        // The free id is only remembered here, since a later entry may hold the key: with id 0
        // free and id 5 live under it, the answer is 5.
        if (!live && freeId < 0)
            freeId = i;
    }
    if (freeId < 0) {
        QoWriteLog(4, "KavexVideo_GetFreeId(%s): no free play id", key);
        return -1;
    }
    // Until this point the journal and inputs of a stopped id stay readable; reuse wipes them and
    // closes a dump left open.
    ClearEntry(freeId);
    KavexVideoJournal& j = m_entries[freeId].journal;
    j.state = KAVEXVIDEO_RESERVED;
    QoStrCopy(j.key, sizeof j.key, key);
    return freeId;
}

// Moves an id to waiting, with a window to draw in or, for the other wait kinds, with a recording.
// A refused wait leaves the state as it was, so a reserved id can try again.
int CPlayTable::WaitInput(int playId, int waitKind, KAVEX_HWND window, const char* deviceId, const char* path,
                          int option)
{
    const bool windowWait = waitKind == KAVEXVIDEO_WAIT_X || waitKind == KAVEXVIDEO_WAIT_OLD;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        if (windowWait && m_refuseWindows) {
            ++e->journal.refusedWaits;
            return 0;
        }
    }
    // Recording without display needs the media layer to record.
    const bool ok = windowWait ? m_media->OpenDisplay(playId, window)
                               : m_media->StartRecord(playId, deviceId, path, option);
    std::lock_guard<std::mutex> hold(m_lock);
    // The entry is looked up afresh because the lock was released during the media call and the id
    // may have been stopped.
    Entry* e = Live(playId);
    if (!e)
        return 0;
    if (!ok) {
        ++e->journal.refusedWaits;
        return 0;
    }
    KavexVideoJournal& j = e->journal;
    j.state = KAVEXVIDEO_WAITING;
    j.waitKind = waitKind;
    j.window = reinterpret_cast<std::uintptr_t>(window);
    j.displaying = windowWait ? 1 : 0;
    // A window wait keeps a recording that was started before it; a recording wait sets the flag
    // and clears displaying.
    j.recording = windowWait ? j.recording : 1;
    // An open dump is kept, so a second wait continues the same file and a path given through
    // SetDump wins over the directory. Mode "wb" empties an existing file: a later use of id 5
    // overwrites play_5.h264. If the open fails, dump stays null and the input runs on without
    // one.
    if (!e->dump && !m_dumpDir.empty()) {
        std::string file = m_dumpDir + "/play_" + std::to_string(playId) + ".h264";
        e->dump = std::fopen(file.c_str(), "wb");
    }
    return 1;
}

int CPlayTable::OpenStream(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        // A reserved id has no window or recording yet, so the call counts as an order error; on a
        // stopped id Live has counted a late call instead.
        if (e->journal.state != KAVEXVIDEO_WAITING) {
            ++e->journal.orderErrors;
            return 0;
        }
        ++e->journal.opens;
    }
    m_media->NewStream(playId);
    return 1;
}

// Journals one piece of video or audio under the lock, then hands the caller's bytes to the media
// layer after releasing it. Null or empty data is refused before anything is counted.
int CPlayTable::Input(int playId, int kind, int payloadType, int marker, const unsigned char* data, int len)
{
    if (!data || len <= 0)
        return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        KavexVideoJournal& j = e->journal;
        if (j.state != KAVEXVIDEO_WAITING) {
            ++j.orderErrors;
            return 0;
        }
        KavexVideoInput in{};
        // One numbering runs over audio and video together, starting at 0 and restarting only when
        // the entry is cleared.
        in.index = j.inputs++;
        in.tick = GetTickCount64();
        in.kind = kind;
        in.payloadType = payloadType;
        in.marker = marker;
        in.length = len;
        // Copies at most the size of head; a shorter input, say 3 bytes, leaves the rest zero from
        // the initialisation above.
        std::memcpy(in.head, data, static_cast<size_t>(len) < sizeof in.head ? static_cast<size_t>(len) : sizeof in.head);
        if (kind == KAVEXVIDEO_IN_AUDIO) {
            ++j.audioFrames;
            j.audioBytes += len;
        } else {
            if (kind == KAVEXVIDEO_IN_WHOLE) {
                ++j.wholeFrames;
                j.wholeBytes += len;
            } else {
                ++j.rtpPayloads;
                j.rtpBytes += len;
                if (marker)
                    ++j.rtpMarkers;
            }
            in.key = HoldsKeyUnit(data, len) ? 1 : 0;
            if (in.key) {
                // Counts inputs, not units: one input with both a parameter set and an IDR slice
                // adds one. The old value is 0 just once, which fixes firstKeyInput at the
                // earliest such input.
                if (j.keyFrames++ == 0)
                    j.firstKeyInput = in.index;
            }
            // Flushed input by input, so that another process can follow the file while the stream runs.
            if (e->dump && std::fwrite(data, 1, static_cast<size_t>(len), e->dump) == static_cast<size_t>(len))
                std::fflush(e->dump);
        }
        // Drops the oldest record at the limit while the numbering goes on: after 65537 inputs the
        // queue starts at index 1.
        if (e->inputs.size() >= kKeptInputs)
            e->inputs.pop_front();
        e->inputs.push_back(in);
    }
    if (kind == KAVEXVIDEO_IN_WHOLE)
        m_media->VideoFrame(playId, data, len);
    else if (kind == KAVEXVIDEO_IN_RTP)
        m_media->RtpPayload(playId, payloadType, marker, data, len);
    else
        m_media->AudioFrame(playId, data, len);
    return 1;
}

int CPlayTable::ShowMessage(int playId, const char* text)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        QoStrCopy(e->journal.message, sizeof e->journal.message, text ? text : "");
    }
    m_media->ShowText(playId, text ? text : "");
    return 1;
}

// Ends an id. The state changes first, under the lock, so calls that start later are turned away
// by Live while the media is being taken down; a second Stop returns 0 and counts as late.
int CPlayTable::Stop(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        KavexVideoJournal& j = e->journal;
        j.state = KAVEXVIDEO_STOPPED;
        ++j.stops;
        j.displaying = j.recording = j.audioOpen = j.speaking = j.filePlaying = 0;
        CloseDump(*e);
    }
    m_media->StopTalk(playId);
    m_media->StopFile(playId);
    m_media->StopRecord(playId);
    m_media->CloseDisplay(playId);
    // The media counts stay readable in the journal after the stop.
    KavexVideoJournal counts{};
    // The counts must be fetched before Drop gives up the media side of the id.
    m_media->FillJournal(playId, &counts);
    m_media->Drop(playId);
    std::lock_guard<std::mutex> hold(m_lock);
    KavexVideoJournal& j = m_entries[playId].journal;
    // The lock was free during the teardown, so GetFreeId may have handed the id out again. Its
    // state is then reserved, and the old counts must not enter the new journal.
    if (j.state == KAVEXVIDEO_STOPPED)
        CopyMediaCounts(counts, &j);
    return 1;
}

int CPlayTable::StartRecord(int playId, const char* deviceId, const char* folder, int option)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!Live(playId))
            return 0;
    }
    // The flag is set only after the media layer has agreed, so a failed start leaves the journal
    // untouched.
    if (!m_media->StartRecord(playId, deviceId, folder, option))
        return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    Entry* e = Live(playId);
    if (!e)
        return 0;
    e->journal.recording = 1;
    return 1;
}

int CPlayTable::StopRecord(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        // Clearing the flag under the lock lets just one of two simultaneous calls go on to the
        // media layer; the other returns 0.
        if (!e || !e->journal.recording)
            return 0;
        e->journal.recording = 0;
    }
    m_media->StopRecord(playId);
    return 1;
}

// Closes only the picture. The state stays as it is, so a waiting id still accepts input and a
// running recording is left alone.
int CPlayTable::StopDisplay(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        e->journal.displaying = 0;
    }
    m_media->CloseDisplay(playId);
    return 1;
}

int CPlayTable::ShowRecording(int playId, KAVEX_HWND window)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        // Only an id that is recording can gain a window this way; without a recording the call is
        // refused before the media layer is asked.
        if (!e || !e->journal.recording)
            return 0;
    }
    if (!m_media->OpenDisplay(playId, window))
        return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    Entry* e = Live(playId);
    if (!e)
        return 0;
    e->journal.displaying = 1;
    e->journal.window = reinterpret_cast<std::uintptr_t>(window);
    return 1;
}

// Opening can fail and then leaves the journal unchanged; closing has no result to check.
int CPlayTable::AudioOpen(int playId, bool open, KAVEXVIDEO_DATA_CALLBACK data, void* cookie)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!Live(playId))
            return 0;
    }
    if (open) {
        if (!m_media->AudioOpen(playId, data, cookie))
            return 0;
    } else {
        m_media->AudioClose(playId);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    Entry* e = Live(playId);
    if (!e) {
        // Stopped meanwhile: the stop has ended the sound.
        return 0;
    }
    e->journal.audioOpen = open ? 1 : 0;
    return 1;
}

int CPlayTable::SpeakOpen(int playId, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send, void* cookie,
                          int encoding)
{
    // Without a send callback the captured sound has nowhere to go, so the call is refused at
    // once; a null data callback is passed on.
    if (!send)
        return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!Live(playId))
            return 0;
    }
    if (!m_media->StartTalk(playId, data, send, cookie, encoding))
        return 0;
    {
        // The inner block releases the lock before StopTalk below. TalkSent needs the same lock,
        // so waiting there for a talk thread with it held could deadlock.
        std::lock_guard<std::mutex> hold(m_lock);
        if (Entry* e = Live(playId)) {
            e->journal.speaking = 1;
            e->journal.speakEncoding = encoding;
            return 1;
        }
    }
    // Stopped while the talk started: a refused call leaves nothing calling send.
    m_media->StopTalk(playId);
    return 0;
}

int CPlayTable::SpeakClose(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e || !e->journal.speaking)
            return 0;
        e->journal.speaking = 0;
    }
    m_media->StopTalk(playId);
    return 1;
}

int CPlayTable::PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                         void* cookie)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!Live(playId))
            return 0;
    }
    if (!m_media->PlayFile(playId, window, path, callback, cookie)) {
        QoWriteLog(4, "KavexVideo_Play(%d, %s): cannot play the file", playId, path ? path : "");
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (Entry* e = Live(playId)) {
            // A file needs no WaitInput: success takes a reserved id straight to waiting.
            e->journal.state = KAVEXVIDEO_WAITING;
            e->journal.waitKind = KAVEXVIDEO_WAIT_FILE;
            e->journal.filePlaying = 1;
            e->journal.window = reinterpret_cast<std::uintptr_t>(window);
            return 1;
        }
    }
    // Stopped while the file started: a refused call leaves nothing calling back.
    m_media->StopFile(playId);
    return 0;
}

int CPlayTable::FileControl(int playId, int op, int value)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!Live(playId))
            return 0;
    }
    // For op 0 a nonzero value pauses and 0 resumes. An op other than 0 and 1 is taken as a seek.
    bool ok = op == 0 ? m_media->PauseFile(playId, value != 0)
            : op == 1 ? m_media->FileSpeed(playId, value)
                      : m_media->FileSeek(playId, value);
    return ok ? 1 : 0;
}

int CPlayTable::Resize(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!Live(playId))
            return 0;
    }
    m_media->Resize(playId);
    return 1;
}

int CPlayTable::SetVisible(int playId, int show)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Entry* e = Live(playId);
        if (!e)
            return 0;
        e->journal.visible = show ? 1 : 0;
    }
    m_media->SetVisible(playId, show != 0);
    return 1;
}

// Returns 0 only for a waiting id whose media has a picture; unknown, reserved and stopped ids
// give 1. The state is read directly, not through Live, so polling a stopped id does not raise its
// late calls.
int CPlayTable::ShowIsRegular(int playId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!ValidId(playId) || m_entries[playId].journal.state != KAVEXVIDEO_WAITING)
            return 1;
    }
    return m_media->HasPicture(playId) ? 0 : 1;
}

// Copies just the fields the media layer fills. Assigning the whole journal would overwrite the
// state, key and input counts that the table keeps.
void CPlayTable::CopyMediaCounts(const KavexVideoJournal& from, KavexVideoJournal* to)
{
    to->decoded = from.decoded;
    to->dropped = from.dropped;
    to->drawn = from.drawn;
    to->errors = from.errors;
    to->recordFiles = from.recordFiles;
    to->width = from.width;
    to->height = from.height;
    to->codec = from.codec;
    std::memcpy(to->recordFile, from.recordFile, sizeof to->recordFile);
}

// Skips Live on purpose of counting: a frame sent while Stop is running is still added and does
// not show up as a late call.
void CPlayTable::TalkSent(int playId)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (ValidId(playId))
        ++m_entries[playId].journal.talkFrames;
}

void CPlayTable::FileEnded(int playId)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (ValidId(playId))
        m_entries[playId].journal.filePlaying = 0;
}

int CPlayTable::GetJournal(int playId, KavexVideoJournal* out)
{
    if (!ValidId(playId) || !out)
        return 0;
    bool live;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        *out = m_entries[playId].journal;
        live = out->state == KAVEXVIDEO_RESERVED || out->state == KAVEXVIDEO_WAITING;
    }
    // For a live id the current media counts go into the caller's copy only; a stopped id has them
    // in its entry from Stop.
    if (live) {
        KavexVideoJournal counts{};
        m_media->FillJournal(playId, &counts);
        CopyMediaCounts(counts, out);
    }
    return 1;
}

// Copies kept inputs from index "from" on, oldest first. With inputs 0 to 9, from 4 and max 3 give
// 4, 5 and 6; the next call passes 7. Indexes already dropped from the queue are skipped without
// notice.
int CPlayTable::GetInputs(int playId, std::int64_t from, KavexVideoInput* out, int max)
{
    if (!ValidId(playId) || !out || max <= 0)
        return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    const std::deque<KavexVideoInput>& inputs = m_entries[playId].inputs;
    int n = 0;
    for (const KavexVideoInput& in : inputs) {
        if (in.index < from)
            continue;
        if (n >= max)
            break;
        out[n++] = in;
    }
    return n;
}

int CPlayTable::GetSetup(KavexVideoSetup* out)
{
    if (!out)
        return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    *out = m_setup;
    return 1;
}

// Affects window waits in WaitInput only; ShowRecording and PlayFile do not look at the switch.
void CPlayTable::RefuseWindows(bool refuse)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_refuseWindows = refuse;
}

// Works on an id in any state, but GetFreeId closes the dump when it hands an id out, so the path
// has to be set after that. A null or empty path just ends the current dump and counts as success.
int CPlayTable::SetDump(int playId, const char* path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ValidId(playId))
        return 0;
    Entry& e = m_entries[playId];
    CloseDump(e);
    if (!path || !*path)
        return 1;
    e.dump = std::fopen(path, "wb");
    return e.dump ? 1 : 0;
}

// The media side is ended before the lock is taken, as its threads may still call the hooks.
// Afterwards no id is live and the setup numbering restarts; the dump directory is kept.
void CPlayTable::Reset()
{
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i) {
        m_media->StopTalk(i);
        m_media->StopFile(i);
        m_media->Drop(i);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i)
        ClearEntry(i);
    m_setup = KavexVideoSetup{};
    m_refuseWindows = false;
}
