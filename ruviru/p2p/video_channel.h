// One media channel of a device record (live video or memory-card play): its
// socket, the report flag, the frame ring with its RTP queue and the readers'
// resumable state.
//
// Threads: `lock` (a spin word, not re-entrant) is held around every read,
// send and close of the socket and around the readers' state; it is never held
// across a call that takes it again (a report-id answer, a close, a notify).
// `bindLock` (a mutex, taken before `lock`) orders whole binds and closes, which
// attach and detach the ring and join the relay thread. The relay thread alone
// reads a relay socket, without `lock` (it blocks); a close shuts the socket
// down and joins the thread before freeing it. The times and flags are atomics,
// read by the receive workers and written by whoever binds or receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sock/active_socket.h"
#include "ruviru/frames/frame_list.h"
#include "ruviru/p2p/media_framing.h"
#include "ruviru/rtp/rtp_queue.h"
#include "util/socket.h"
#include "util/spin_lock.h"

// A channel's RTP queue: a frame that plays marks the channel as played (the
// receive side cannot tell: the play thread may take a frame at once).
class ChannelRtpQueue : public CRtpRingQueue {
public:
    explicit ChannelRtpQueue(std::atomic<bool>* played) : m_played(played) {}
    void PlayReadyFrame(int playId) override
    {
        CRtpRingQueue::PlayReadyFrame(playId);
        m_played->store(true);
    }

private:
    std::atomic<bool>* m_played;
};

enum VideoChannelType { CHN_NONE = 0, CHN_TCP_CLIENT = 1, CHN_TCP_ACCEPTED = 2, CHN_UDP = 4, CHN_RELAY = 5 };

struct VideoChannel {
    VideoChannel()
    {
        ring.m_rtp = &rtp;
        rtp.m_queue.m_wakeRing = &ring; // a published frame wakes the ring's play thread
    }
    VideoChannel(const VideoChannel&) = delete;
    VideoChannel& operator=(const VideoChannel&) = delete;

    volatile QoSpinWord lock = 0;
    std::mutex bindLock;

    std::atomic<int> type{CHN_NONE};
    std::unique_ptr<CActiveSocket> tcp; // types 1 and 2
    std::unique_ptr<QoSocket> relay;    // type 5
    std::thread relayThread;
    std::atomic<std::uint8_t> reported{0};
    // Counts the closes: a worker that judged one connection closes only that
    // one, never the one bound after it (changed under the lock).
    std::atomic<std::uint32_t> generation{0};

    CFrameList ring;
    ChannelRtpQueue rtp{&played};
    // Audio frames are copied here too when set; switched by the audio export
    // while the readers run, so readers load it once per frame.
    std::atomic<CFrameList*> audioRing{nullptr};

    SignalReadState signal;
    VideoReadState video;

    // Calendar seconds (the stack's channel clock).
    std::atomic<std::int64_t> lastRecv{0};
    std::atomic<std::int64_t> lastKeepAlive{0};
    std::atomic<std::int64_t> playStart{0};
    std::atomic<std::int64_t> statusTime{0};
    std::atomic<bool> received{false};
    std::atomic<bool> played{false};
    std::atomic<bool> statusShown{false};   // a status text is on the screen
    std::atomic<bool> noFrameNotified{false}; // the UDP no-frame time-out was reported
    std::atomic<bool> talkPause{false};
    std::atomic<std::uint32_t> talkTick{0};

    bool HasSocket() const { return tcp != nullptr || relay != nullptr || type.load() == CHN_UDP; }
};

inline constexpr int kLiveChannel = 0;
inline constexpr int kCardChannel = 1;
