// Talk: 40-ms blocks of the default sound source (8 kHz, 16-bit) go to the data
// callback, and as talk packets (A-law, 347 bytes) to the send callback, on the
// source's own thread. Without a sound server (or before it answers) a block of
// silence goes out every interval instead, so the camera's talk channel keeps
// flowing.
//
// Threads: Start and Stop belong to the owner (the media layer); the blocks are
// delivered on the source's thread. Stop may be called from inside a callback:
// the thread is then let go and ends after the callback.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/video/kavex_video.h"

class CTalkSource {
public:
    CTalkSource() = default;
    ~CTalkSource() { Stop(); }
    CTalkSource(const CTalkSource&) = delete;
    CTalkSource& operator=(const CTalkSource&) = delete;

    // onSent runs after each packet (for the journal).
    void Start(const std::string& name, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send, void* cookie,
               int intervalMs, std::function<void()> onSent);
    void Stop();

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
