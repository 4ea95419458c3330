// The frame readers' target on a channel: the ring's write slot, committed with
// the receive time stamped and audio frames copied to the audio ring.
#pragma once

#include <cstring>

#include "ruviru/p2p/media_framing.h"
#include "ruviru/p2p/video_channel.h"

class RingTarget : public FrameTarget {
public:
    RingTarget(VideoChannel& channel, std::int64_t now) : m_c(channel), m_now(now) {}
    std::uint8_t* Begin(std::int32_t n) override
    {
        m_n = n;
        m_buf = m_c.ring.RecvBuffer(n);
        return m_buf;
    }
    void Commit() override
    {
        m_c.lastRecv = m_now;
        m_c.received = true;
        CFrameList* audio = m_c.audioRing.load();
        if (audio && CFrameList::IsAudio(m_buf, m_n)) {
            if (std::uint8_t* copy = audio->RecvBuffer(m_n)) {
                std::memcpy(copy, m_buf, static_cast<std::size_t>(m_n));
                audio->PutFrame();
            }
        }
        m_c.ring.PutFrame();
    }

private:
    VideoChannel& m_c;
    std::int64_t m_now;
    std::uint8_t* m_buf = nullptr;
    std::int32_t m_n = 0;
};
