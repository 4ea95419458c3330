// Plays a local file without decoding it: the file is read through in blocks of
// 64 KiB, one block per step, and every step reports (total, position) in blocks
// to the event callback; the last report has position == total. Pause, speed and
// seek act on the steps. The decoding media layer reports real time instead.
//
// Threads: the owner (the media layer, under its lock) calls every member; the
// steps run on the player's own thread, which Stop joins (or lets go when Stop
// is called from inside the callback).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/video/kavex_video.h"

class CFilePlayer {
public:
    static constexpr long kBlock = 64 * 1024;

    CFilePlayer() = default;
    ~CFilePlayer() { Stop(); }
    CFilePlayer(const CFilePlayer&) = delete;
    CFilePlayer& operator=(const CFilePlayer&) = delete;

    // False when the file cannot be opened or is empty. onEnd runs on the
    // player's thread after the last step.
    bool Start(const char* path, KAVEXVIDEO_EVENT_CALLBACK callback, void* cookie, int tickMs,
               std::function<void()> onEnd);
    bool Pause(bool pause);
    bool Speed(int speed);
    bool Seek(int position);
    void Stop();

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
        bool paused = false;
        int speed = 0;
        int total = 0;
        int position = 0;
        FILE* file = nullptr;
        ~State()
        {
            if (file)
                std::fclose(file);
        }
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
