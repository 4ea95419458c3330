// A synthetic microphone: every interval it hands one 40 ms frame of a 1 kHz
// tone (8 kHz, G.711 A-law, 320 bytes) to the send callback, until Stop.
//
// Threads: Start and Stop belong to the owner (the media layer, under its lock);
// the frames are sent on the source's own thread. Stop may be called from inside
// the send callback: the thread is then let go and ends after the callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/video/kavex_video.h"

class CTalkSource {
public:
    static constexpr int kFrameBytes = 320;

    CTalkSource() = default;
    ~CTalkSource() { Stop(); }
    CTalkSource(const CTalkSource&) = delete;
    CTalkSource& operator=(const CTalkSource&) = delete;

    // onSent runs after each frame (for the journal).
    void Start(KAVEXVIDEO_SEND_CALLBACK send, void* cookie, int intervalMs, std::function<void()> onSent);
    void Stop();

    // One frame of the tone (the same bytes every time: the tone fits 40 ms exactly).
    static const unsigned char* Frame();

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
