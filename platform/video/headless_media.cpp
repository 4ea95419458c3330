/*
 * Keeps one talk source and one file player per play id and passes the file controls on to the
 * player. Starting either first stops the one the play id had, and a new object enters its map
 * only after its start. Stopping takes the object out of the map under m_lock and ends it after
 * the lock is released. The hooks object must outlive the sources and players, whose callbacks
 * hold a plain pointer to it.
 */
#include "platform/video/headless_media.h"

#include "util/log.h"

CHeadlessMedia::~CHeadlessMedia()
{
    std::map<int, std::unique_ptr<CTalkSource>> talk;
    std::map<int, std::unique_ptr<CFilePlayer>> files;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The local maps outlive the lock guard, so the file players are destroyed, and thereby
        // stopped, with m_lock free.
        talk.swap(m_talk);
        files.swap(m_files);
    }
}

bool CHeadlessMedia::StartRecord(int playId, const char* deviceId, const char*, int)
{
    QoWriteLog(4, "KavexVideo: play id %d (%s): recording needs the decoding media layer", playId,
               deviceId ? deviceId : "");
    return false;
}

bool CHeadlessMedia::StartTalk(int playId, KAVEXVIDEO_SEND_CALLBACK send, void* cookie, int)
{
    StopTalk(playId);
    auto source = std::make_unique<CTalkSource>();
    CVideoMediaHooks* hooks = m_hooks;
    // The interval is read once here, so a later SetTalkInterval takes effect at the next
    // StartTalk.
    source->Start(send, cookie, m_talkInterval.load(), [hooks, playId] {
        if (hooks)
            hooks->TalkSent(playId);
    });
    std::lock_guard<std::mutex> hold(m_lock);
    m_talk[playId] = std::move(source);
    return true;
}

void CHeadlessMedia::StopTalk(int playId)
{
    std::unique_ptr<CTalkSource> source;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_talk.find(playId);
        if (it == m_talk.end())
            return;
        source = std::move(it->second);
        m_talk.erase(it);
    }
    source->Stop();
}

bool CHeadlessMedia::PlayFile(int playId, KAVEX_HWND, const char* path, KAVEXVIDEO_EVENT_CALLBACK callback,
                              void* cookie)
{
    // The old player is gone before the new path is tried, so a failed start leaves the play id
    // without a player.
    StopFile(playId);
    auto player = std::make_unique<CFilePlayer>();
    CVideoMediaHooks* hooks = m_hooks;
    if (!player->Start(path, callback, cookie, m_fileTick.load(), [hooks, playId] {
            if (hooks)
                hooks->FileEnded(playId);
        }))
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    m_files[playId] = std::move(player);
    return true;
}

bool CHeadlessMedia::PauseFile(int playId, bool pause)
{
    // Held through the call so that StopFile on another thread cannot remove and destroy the
    // player meanwhile. An unknown play id gives false.
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_files.find(playId);
    return it != m_files.end() && it->second->Pause(pause);
}

bool CHeadlessMedia::FileSpeed(int playId, int speed)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_files.find(playId);
    return it != m_files.end() && it->second->Speed(speed);
}

bool CHeadlessMedia::FileSeek(int playId, int position)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_files.find(playId);
    return it != m_files.end() && it->second->Seek(position);
}

void CHeadlessMedia::StopFile(int playId)
{
    std::unique_ptr<CFilePlayer> player;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_files.find(playId);
        if (it == m_files.end())
            return;
        player = std::move(it->second);
        m_files.erase(it);
    }
    // Stop may join the player's thread, which could be inside a callback waiting for m_lock;
    // holding the lock here would block both.
    player->Stop();
}
