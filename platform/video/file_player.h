// Plays a local recording (AVI, 3GP) with libavformat and libavcodec: pictures
// paced by their timestamps and drawn into the target (none: nothing drawn),
// A-law sound to the sound server at normal speed only. Progress goes to the
// event callback in whole seconds: (total, 0) first, then one call a second, and
// (total, total) at the end; total is at least 1. Pause holds position and
// picture; speeds -4, -2, 0, 2, 4 play at a quarter to four times; a seek goes to
// the key frame before the position, decodes up to it, shows that picture and
// reports the position.
//
// The clock: `secondMs` milliseconds of wall time make one second of the file
// at normal speed (1000; tests shorten it).
//
// Threads: the owner (the media layer) calls every member; the file is read,
// decoded and drawn on the player's own thread, which Stop joins (or lets go
// when Stop is called from inside the callback).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/video/kavex_video.h"
#include "platform/video/video_target.h"

class CFilePlayer {
public:
    CFilePlayer() = default;
    ~CFilePlayer() { Stop(); }
    CFilePlayer(const CFilePlayer&) = delete;
    CFilePlayer& operator=(const CFilePlayer&) = delete;

    // False when the file is not a recording that can be played. onEnd runs on
    // the player's thread after the last report.
    bool Start(const char* path, std::unique_ptr<CVideoTarget> target, KAVEXVIDEO_EVENT_CALLBACK callback,
               void* cookie, int secondMs, bool sound, std::function<void()> onEnd);
    bool Pause(bool pause);
    bool Speed(int speed);
    bool Seek(int position);
    void Stop();
    void Redraw();

    // Tests: every player's clock stands still and moves only by Advance.
    static void SetManualClock(bool manual);
    static void AdvanceManualClock(int ms);

    struct State; // the thread's, in file_player.cpp

private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
