/*
 * Ties each play id to an Entry with its video stream, recorder, sound, talk and file player, and
 * routes calls and data to them. Video comes in whole through VideoFrame or in pieces through
 * RtpPayload; TakeVideo parses each frame and gives it to the recorder and the decoder. AudioFrame
 * feeds the recorder, the data callback and the sound output. m_lock guards the table, the folder
 * settings and the talk and file slots; an entry's inLock guards its input state and recorder, and
 * its audioLock the sound. Objects to be stopped are first moved out, then stopped with these
 * locks free.
 */
#include "platform/video/decoding_media.h"

#include "platform/video/ui_video_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/win/tick.h"
#include "util/log.h"
#include "util/str_helpers.h"

// Returned by reference, so the factory can be replaced; with an empty one TargetFor gives no
// target.
VideoTargetFactory& VideoTargets()
{
    static VideoTargetFactory factory = MakeWindowTarget;
    return factory;
}

namespace {

std::unique_ptr<CVideoTarget> TargetFor(KAVEX_HWND window)
{
    if (!window || !VideoTargets())
        return nullptr;
    return VideoTargets()(window);
}

// Makes each folder of the path in turn; true when the whole path is a folder.
bool MakeFolders(const std::string& path)
{
    // "/a/b" makes "/a" and then "/a/b"; starting at 1 passes over the leading slash.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file too, so the end result is checked to be a folder.
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CDecodingMedia::CDecodingMedia()
{
    // A camera's damaged frames are counted in the journal, not printed.
    av_log_set_level(AV_LOG_QUIET);
}

CDecodingMedia::~CDecodingMedia()
{
    // An id that was never used has no entry, and the three calls return at once for it.
    for (int i = 0; i < KAVEXVIDEO_MAX_ID; ++i) {
        StopTalk(i);
        StopFile(i);
        Drop(i);
    }
}

std::string CDecodingMedia::MapRoot(const std::string& configured)
{
    std::string path = configured;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        const char* home = std::getenv("HOME");
        std::string rest = path.substr(2);
        while (!rest.empty() && rest[0] == '/')
            rest.erase(0, 1);
        path = std::string(home && *home ? home : ".") + "/" + rest;
    }
    // The size test keeps a lone "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Rebuilds a folder name with single forward slashes: cam\1//a gives cam/1/a. A leading slash, a
// drive letter or a "." or ".." part gives an empty text, which StartRecord refuses, so recordings
// stay below the configured root.
std::string CDecodingMedia::RelativeFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] == '/' || folder[0] == '\\' ||
        (folder.size() >= 2 && folder[1] == ':'))
        return std::string();
    std::string out;
    size_t at = 0;
    // The last part ends at size, which puts at one past it and ends the loop. After a closing
    // slash one empty part is seen and skipped.
    while (at <= folder.size()) {
        size_t end = folder.find_first_of("\\/", at);
        if (end == std::string::npos)
            end = folder.size();
        std::string part = folder.substr(at, end - at);
        if (part == "." || part == "..")
            return std::string();
        if (!part.empty()) {
            if (!out.empty())
                out += '/';
            out += part;
        }
        at = end + 1;
    }
    return out;
}

// The number picks the setting: 1 is the record folder, 2 the free space to keep in MB, 3 is only
// logged, and others are ignored. A change counts from the next StartRecord, as a running recorder
// has its own copy of the options.
void CDecodingMedia::Setup(int which, const char* text, int value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (which == 1)
        m_root = MapRoot(text ? text : "");
    else if (which == 2)
        m_reserveMB = value > 0 ? value : 0;
    else if (which == 3)
        QoWriteLog(QoLogI, "KavexVideo_SetUseDDraw(%d): pictures are drawn by the window layer", value);
}

// The returned pointer keeps the entry alive for the caller even if Drop takes it out of the table
// meanwhile. It is null for an id out of range and, without create, for an unused one. It takes
// m_lock, so it must not be called with that lock held.
std::shared_ptr<CDecodingMedia::Entry> CDecodingMedia::Get(int playId, bool create)
{
    if (playId < 0 || playId >= KAVEXVIDEO_MAX_ID)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    std::shared_ptr<Entry>& e = m_entries[playId];
    if (!e && create) {
        e = std::make_shared<Entry>();
        e->video = std::make_shared<CVideoStream>(CDecodePool::Instance());
    }
    return e;
}

bool CDecodingMedia::OpenDisplay(int playId, KAVEX_HWND window)
{
    std::shared_ptr<Entry> e = Get(playId, true);
    if (!e)
        return false;
    e->video->SetTarget(TargetFor(window));
    return true;
}

void CDecodingMedia::CloseDisplay(int playId)
{
    // The entry stays, so recording and sound go on without the window.
    if (std::shared_ptr<Entry> e = Get(playId, false))
        e->video->SetTarget(nullptr);
}

// The new recorder is started before it replaces the old one, so a refused folder, a failed mkdir
// or too little space leaves a running recording as it was.
bool CDecodingMedia::StartRecord(int playId, const char* deviceId, const char* folder, int option)
{
    std::shared_ptr<Entry> e = Get(playId, true);
    if (!e)
        return false;
    const std::string relative = RelativeFolder(folder ? folder : "");
    std::string root;
    long long reserve;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        root = m_root;
        reserve = m_reserveMB;
    }
    const char* name = deviceId ? deviceId : "";
    if (relative.empty()) {
        QoWriteLog(QoLogE, "KavexVideo_Kinescope(%d, %s): record folder \"%s\" refused", playId, name,
                   folder ? folder : "");
        return false;
    }
    if (root.empty()) {
        QoWriteLog(QoLogE, "KavexVideo_Kinescope(%d, %s): no record folder set", playId, name);
        return false;
    }
    const std::string path = root + "/" + relative;
    if (!MakeFolders(path)) {
        QoWriteLog(QoLogE, "KavexVideo_Kinescope(%d, %s): cannot make %s: %s", playId, name, path.c_str(),
                   std::strerror(errno));
        return false;
    }
    CAviRecorder::Options options;
    options.folder = path;
    options.minutes = option > 0 ? option : 25;
    options.minuteMs = m_minuteMs.load();
    // MB to bytes: 500 << 20 is 524288000.
    options.reserveBytes = reserve << 20;
    options.name = std::string(name) + " (" + std::to_string(playId) + ")";
    auto recorder = std::make_shared<CAviRecorder>();
    if (!recorder->Start(options))
        return false;
    {
        // Passed on before the recorder can receive a frame, so its first file gets a sound track
        // when the sound is already on.
        std::lock_guard<std::mutex> hold(e->audioLock);
        recorder->SetSound(e->audioOn);
    }
    std::shared_ptr<CAviRecorder> old;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        old = std::move(e->recorder);
        e->recorder = recorder;
    }
    // Stopped outside inLock, so that writing the trailer does not hold up incoming frames.
    if (old)
        old->Stop();
    return true;
}

void CDecodingMedia::StopRecord(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    std::shared_ptr<CAviRecorder> old;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        // Once moved out, the recorder gets no further frames from this entry.
        old = std::move(e->recorder);
    }
    if (!old)
        return;
    old->Stop();
    // The recorder is about to go, so its file name and count are kept in the entry for
    // FillJournal.
    std::lock_guard<std::mutex> hold(e->inLock);
    e->lastRecordFile = old->File();
    e->recordFiles += old->FilesOpened();
}

void CDecodingMedia::NewStream(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    // Both resets happen under inLock, so no frame comes in between and a half-joined frame of the
    // old stream is not completed with data of the new one.
    std::lock_guard<std::mutex> hold(e->inLock);
    e->joiner.Clear();
    e->video->NewStream();
}

// The caller holds e.inLock, which guards the codec, the bad-frame count and the recorder used
// here.
void CDecodingMedia::TakeVideo(Entry& e, const std::uint8_t* data, std::size_t len)
{
    kavex::VideoFrameInfo info;
    if (kavex::ParseVideoFrame(data, len, e.codec, &info) != kavex::FrameError::None) {
        ++e.badFrames;
        return;
    }
    // The codec is learned from frames that carry parameter sets and is handed to the parser with
    // the frames that follow.
    if (info.parameterSets && info.codec != kavex::Codec::None)
        e.codec = info.codec;
    // The recorder takes the whole frame and skips to unitsOffset itself; the decoder below is
    // given only the part from there on.
    if (e.recorder)
        e.recorder->Video(data, len, info, GetTickCount64());
    e.video->Input(data + info.unitsOffset, len - info.unitsOffset, info);
}

void CDecodingMedia::VideoFrame(int playId, const unsigned char* data, int len)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e || !data || len <= 0)
        return;
    std::lock_guard<std::mutex> hold(e->inLock);
    TakeVideo(*e, data, static_cast<std::size_t>(len));
}

void CDecodingMedia::RtpPayload(int playId, int, int marker, const unsigned char* data, int len)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e || !data || len <= 0)
        return;
    std::lock_guard<std::mutex> hold(e->inLock);
    switch (e->joiner.Add(marker, data, static_cast<std::size_t>(len))) {
    case kavex::CRtpJoiner::Complete: {
        // inLock stays held while the frame is used, so no other payload changes the joiner
        // meanwhile.
        const std::vector<std::uint8_t>& frame = e->joiner.Frame();
        if (!frame.empty())
            TakeVideo(*e, frame.data(), frame.size());
        break;
    }
    // A frame lost in joining counts as an error in the journal, like one that fails to parse.
    case kavex::CRtpJoiner::Dropped:
        ++e->badFrames;
        break;
    case kavex::CRtpJoiner::Pending:
        break;
    }
}

// The recorder gets the A-law bytes as they came; the callback and the sound output get 16-bit
// samples. inLock and audioLock are taken one after the other and never nested here.
void CDecodingMedia::AudioFrame(int playId, const unsigned char* data, int len)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e || !data || len <= 0)
        return;
    kavex::AudioFrameInfo info;
    if (kavex::ParseAudioFrame(data, static_cast<std::size_t>(len), &info) != kavex::FrameError::None) {
        std::lock_guard<std::mutex> hold(e->inLock);
        ++e->badFrames;
        return;
    }
    const std::uint8_t* alaw = data + info.payloadOffset;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        if (e->recorder)
            e->recorder->Audio(alaw, info.payloadBytes);
    }
    KAVEXVIDEO_DATA_CALLBACK callback;
    void* cookie;
    {
        std::lock_guard<std::mutex> hold(e->audioLock);
        // With the sound off the work ends here, after the recorder has had its bytes.
        if (!e->audioOn)
            return;
        callback = e->audioData;
        cookie = e->audioCookie;
        if (callback) {
            // Counted before the lock is released, so EndSound knows of the call and waits for it.
            // The thread id lets it recognise a close made from inside the callback.
            ++e->audioCalls;
            e->audioCaller = std::this_thread::get_id();
        }
    }
    // Each byte becomes one sample: 320 bytes give 320 samples, passed to the callback as 640
    // bytes.
    std::vector<std::int16_t> pcm(info.payloadBytes);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = kavex::AlawToLinear(alaw[i]);
    // Called outside the lock (it may call back into the library); AudioClose
    // waits for it to return.
    if (callback && !pcm.empty())
        callback(cookie, reinterpret_cast<const unsigned char*>(pcm.data()), static_cast<int>(pcm.size() * 2));
    std::lock_guard<std::mutex> hold(e->audioLock);
    // Tests the local copy, not the entry's field, so the count goes down even if the sound was
    // closed during the call.
    if (callback && --e->audioCalls == 0)
        e->audioIdle.notify_all();
    // Checked again, as the sound may have been closed while the lock was free.
    if (e->audioOn && e->soundOut)
        e->soundOut->Write(pcm.data(), pcm.size());
}

void CDecodingMedia::ShowText(int playId, const char* text)
{
    if (std::shared_ptr<Entry> e = Get(playId, false))
        e->video->SetText(text ? text : "");
}

// Opening again replaces the callback and cookie but keeps the output stream already there. The
// recorder is fetched first, so inLock is free again before audioLock is taken.
bool CDecodingMedia::AudioOpen(int playId, KAVEXVIDEO_DATA_CALLBACK data, void* cookie)
{
    std::shared_ptr<Entry> e = Get(playId, true);
    if (!e)
        return false;
    std::shared_ptr<CAviRecorder> recorder;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        recorder = e->recorder;
    }
    std::lock_guard<std::mutex> hold(e->audioLock);
    e->audioData = data;
    e->audioCookie = cookie;
    e->audioOn = true;
    if (!e->soundOut) {
        e->soundOut = std::make_unique<CPulseStream>(CPulseStream::Playback);
        e->soundOut->Open("play id " + std::to_string(playId));
    }
    // A running recorder adds the sound track from its next file on.
    if (recorder)
        recorder->SetSound(true);
    return true;
}

// Turns the sound off and takes its output stream. No data callback runs once
// this returns (the caller frees the cookie next); one that closes from inside
// itself is not waited for.
std::unique_ptr<CPulseStream> CDecodingMedia::EndSound(Entry& e)
{
    std::unique_lock<std::mutex> hold(e.audioLock);
    // Cleared before the wait, so AudioFrame begins no further call. The wait releases the lock,
    // which lets a running call finish and count itself down.
    e.audioOn = false;
    e.audioData = nullptr;
    e.audioCookie = nullptr;
    e.audioIdle.wait(hold, [&] { return e.audioCalls == 0 || e.audioCaller == std::this_thread::get_id(); });
    return std::move(e.soundOut);
}

void CDecodingMedia::AudioClose(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    std::shared_ptr<CAviRecorder> recorder;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        recorder = e->recorder;
    }
    std::unique_ptr<CPulseStream> out = EndSound(*e);
    if (recorder)
        recorder->SetSound(false);
    // Closed with audioLock free, so AudioFrame is not held up by it.
    if (out)
        out->Close();
}

bool CDecodingMedia::StartTalk(int playId, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send, void* cookie,
                               int)
{
    // An id has one talk at a time; the old one has ended before the new one starts.
    StopTalk(playId);
    std::shared_ptr<Entry> e = Get(playId, true);
    if (!e)
        return false;
    auto source = std::make_unique<CTalkSource>();
    // Copied to a local and captured by value, so the lambda does not reach through this object
    // when it runs later.
    CVideoMediaHooks* hooks = m_hooks;
    source->Start("talk of play id " + std::to_string(playId), data, send, cookie, m_talkInterval.load(),
                  [hooks, playId] {
                      if (hooks)
                          hooks->TalkSent(playId);
                  });
    std::lock_guard<std::mutex> hold(m_lock);
    e->talk = std::move(source);
    return true;
}

void CDecodingMedia::StopTalk(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    std::unique_ptr<CTalkSource> source;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Taken out under the lock and stopped without it, so calls for other ids do not wait for
        // the stop. Of two callers at once, only one gets the source.
        source = std::move(e->talk);
    }
    if (source)
        source->Stop();
}

bool CDecodingMedia::PlayFile(int playId, KAVEX_HWND window, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                              void* cookie)
{
    StopFile(playId);
    std::shared_ptr<Entry> e = Get(playId, true);
    if (!e)
        return false;
    auto player = std::make_unique<CFilePlayer>();
    CVideoMediaHooks* hooks = m_hooks;
    // The player enters the table only after a successful start, so until then PauseFile,
    // FileSpeed and FileSeek return false for this id.
    if (!player->Start(path, TargetFor(window), callback, cookie, m_fileSecondMs.load(), true, [hooks, playId] {
            if (hooks)
                hooks->FileEnded(playId);
        }))
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    e->file = std::move(player);
    return true;
}

bool CDecodingMedia::PauseFile(int playId, bool pause)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    // Held through the call, so StopFile cannot take the player away in the middle. Get comes
    // first because it takes the same lock, which is not recursive.
    std::lock_guard<std::mutex> hold(m_lock);
    return e && e->file && e->file->Pause(pause);
}

bool CDecodingMedia::FileSpeed(int playId, int speed)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    std::lock_guard<std::mutex> hold(m_lock);
    return e && e->file && e->file->Speed(speed);
}

bool CDecodingMedia::FileSeek(int playId, int position)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    std::lock_guard<std::mutex> hold(m_lock);
    return e && e->file && e->file->Seek(position);
}

void CDecodingMedia::StopFile(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    std::unique_ptr<CFilePlayer> player;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        player = std::move(e->file);
    }
    if (player)
        player->Stop();
}

void CDecodingMedia::Resize(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    // An id can have a live picture and a file player at once, so both are redrawn.
    e->video->Redraw();
    std::lock_guard<std::mutex> hold(m_lock);
    if (e->file)
        e->file->Redraw();
}

void CDecodingMedia::SetVisible(int playId, bool visible)
{
    if (std::shared_ptr<Entry> e = Get(playId, false))
        e->video->SetVisible(visible);
}

bool CDecodingMedia::HasPicture(int playId)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    return e && e->video->HasPicture();
}

void CDecodingMedia::Drop(int playId)
{
    if (playId < 0 || playId >= KAVEXVIDEO_MAX_ID)
        return;
    std::shared_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The slot is emptied first: later calls find nothing or make a new entry, while a caller
        // that already holds this one can finish with it.
        e = std::move(m_entries[playId]);
    }
    if (!e)
        return;
    std::unique_ptr<CTalkSource> talk;
    std::unique_ptr<CFilePlayer> file;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        talk = std::move(e->talk);
        file = std::move(e->file);
    }
    // Destroyed with m_lock free, after both have left the entry.
    talk.reset();
    file.reset();
    e->video->Close();
    std::shared_ptr<CAviRecorder> recorder;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        recorder = std::move(e->recorder);
    }
    if (recorder)
        recorder->Stop(); // the trailer, so the file is whole
    EndSound(*e); // the output stream closes as it goes
}

// For an id without an entry the journal stays as the caller passed it.
void CDecodingMedia::FillJournal(int playId, KavexVideoJournal* journal)
{
    std::shared_ptr<Entry> e = Get(playId, false);
    if (!e)
        return;
    const VideoStreamCounts c = e->video->Counts();
    journal->decoded = c.decoded;
    journal->dropped = c.dropped;
    journal->drawn = c.drawn;
    journal->width = c.width;
    journal->height = c.height;
    journal->codec = static_cast<std::int32_t>(c.codec);
    std::shared_ptr<CAviRecorder> recorder;
    std::string file;
    {
        std::lock_guard<std::mutex> hold(e->inLock);
        // Adds the frames refused or lost before decoding to the stream's own errors.
        journal->errors = c.errors + e->badFrames;
        // While the stream reports no codec, the one learned from parsed frames is given.
        if (journal->codec == 0)
            journal->codec = static_cast<std::int32_t>(e->codec);
        recorder = e->recorder;
        file = e->lastRecordFile;
        journal->recordFiles = e->recordFiles;
    }
    // The count adds finished recordings and the running one: 2 files before and 1 now give 3. The
    // running recorder's file name replaces the last finished one only once it has opened a file.
    if (recorder) {
        if (!recorder->File().empty())
            file = recorder->File();
        journal->recordFiles += recorder->FilesOpened();
    }
    QoStrCopy(journal->recordFile, sizeof journal->recordFile, file.c_str());
}
