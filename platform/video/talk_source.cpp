#include "platform/video/talk_source.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

// G.711 A-law of one 16-bit sample.
unsigned char LinearToAlaw(int pcm)
{
    static const int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = pcm >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > kSegmentEnd[segment])
        ++segment;
    if (segment >= 8)
        return static_cast<unsigned char>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<unsigned char>(code ^ mask);
}

struct ToneFrame {
    unsigned char bytes[CTalkSource::kFrameBytes];
    ToneFrame()
    {
        for (int i = 0; i < CTalkSource::kFrameBytes; ++i) {
            double s = std::sin(2.0 * M_PI * 1000.0 * i / 8000.0);
            bytes[i] = LinearToAlaw(static_cast<int>(s * 8000.0));
        }
    }
};

} // namespace

const unsigned char* CTalkSource::Frame()
{
    static const ToneFrame frame;
    return frame.bytes;
}

void CTalkSource::Start(KAVEXVIDEO_SEND_CALLBACK send, void* cookie, int intervalMs, std::function<void()> onSent)
{
    Stop();
    auto state = std::make_shared<State>();
    m_state = state;
    const auto interval = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 40);
    m_thread = std::thread([state, send, cookie, interval, onSent = std::move(onSent)] {
        auto next = std::chrono::steady_clock::now() + interval;
        std::unique_lock<std::mutex> hold(state->lock);
        for (;;) {
            if (state->wake.wait_until(hold, next, [&] { return state->stop; }))
                return;
            next += interval;
            hold.unlock();
            if (send)
                send(cookie, Frame(), kFrameBytes);
            if (onSent)
                onSent();
            hold.lock();
        }
    });
}

void CTalkSource::Stop()
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    m_state.reset();
}
