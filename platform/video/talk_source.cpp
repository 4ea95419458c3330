/*
 * Every Start runs one thread that wakes on each tick, takes 16-bit samples from the record
 * stream, hands them to the data callback, then encodes them as A-law, packs them for the send
 * callback and runs onSent. The thread and the object share only a State holding the stop flag,
 * its mutex and the wake condition. Both hold it by shared_ptr, so it stays valid for a thread
 * that outlives the object. Stop passes State and thread to StopMediaWorker.
 */
#include "platform/video/talk_source.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/video/frame_parse.h"
#include "platform/video/media_worker.h"
#include "platform/video/pulse_sound.h"

void CTalkSource::Start(const std::string& name, KAVEXVIDEO_DATA_CALLBACK data, KAVEXVIDEO_SEND_CALLBACK send,
                        void* cookie, int intervalMs, std::function<void()> onSent)
{
    Stop();
    auto state = std::make_shared<State>();
    m_state = state;
    const auto interval = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 40);
    m_thread = std::thread([state, name, data, send, cookie, interval, onSent = std::move(onSent)] {
        CPulseStream mic(CPulseStream::Record);
        mic.Open(name);
        const auto start = std::chrono::steady_clock::now();
        auto next = start + interval;
        std::int16_t block[kavex::kTalkBlockBytes];
        std::uint8_t alaw[kavex::kTalkBlockBytes];
        auto stopped = [&] {
            std::lock_guard<std::mutex> hold(state->lock);
            return state->stop;
        };
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(state->lock);
                // True means stop was set, even before the tick is due; false means the deadline
                // passed and a block is due.
                if (state->wake.wait_until(hold, next, [&] { return state->stop; }))
                    return;
            }
            const auto now = std::chrono::steady_clock::now();
            // Deadlines advance from the previous one, so callback time does not slow the rate. A
            // tick over one interval late restarts from now instead of catching up: at 40 ms with
            // next = 1000, now = 1030 gives 1040, but now = 1050 gives 1090.
            next = next + interval < now ? now + interval : next + interval;
            // One block a tick, two while the source is ahead (sources may deliver
            // in bursts); silence while there is no source.
            const int blocks = mic.Held() >= 4 * kavex::kTalkBlockBytes ? 2 : 1;
            for (int b = 0; b < blocks; ++b) {
                if (!mic.Read(block, kavex::kTalkBlockBytes, 0)) {
                    // A live source that is short of a full block skips the tick, as silence here
                    // would cut into real sound.
                    if (mic.Live() || b > 0)
                        break;
                    for (std::int16_t& x : block)
                        x = 0;
                }
                // A callback may have closed the talk: nothing more after that.
                if (b > 0 && stopped())
                    return;
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                if (data)
                    data(cookie, reinterpret_cast<const unsigned char*>(block), static_cast<int>(sizeof block));
                for (size_t i = 0; i < kavex::kTalkBlockBytes; ++i)
                    alaw[i] = kavex::LinearToAlaw(block[i]);
                const std::vector<std::uint8_t> packet =
                    kavex::BuildTalkPacket(static_cast<std::uint32_t>(ms), alaw, kavex::kTalkBlockBytes);
                // The data callback may have stopped the talk, so the flag is read again before
                // sending.
                if (send && !stopped())
                    send(cookie, packet.data(), static_cast<int>(packet.size()));
                if (onSent)
                    onSent();
            }
        }
    });
}

void CTalkSource::Stop()
{
    StopMediaWorker(m_state, m_thread);
}
