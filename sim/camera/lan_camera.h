// A simulated camera's LAN side, for tests and as a program (simcamera).
//
// Video port: sends the report-id request (u8 type, u16 length L, L bytes of XML
// and a NUL), reads the client's answer (u8 0, u16 L, L bytes, NUL) and, by the
// answer's SOCK_TYPE, streams live frames (u32 length + frame) at the frame rate,
// plays a card file, or serves a card file in blocks. Keep-alives and other bytes
// the client sends are recorded. Safe-login port (14000 + 4 x the last byte of
// the address unless set): sends u32 length + XML naming the video port.
//
// Threads: one accept thread per port and one thread per connection; the stats
// are guarded by m_mutex. Stop wakes every thread with a socket shutdown and
// joins it before closing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/annexb.h"

namespace sim {

struct LanCameraConfig {
    std::string address = "127.0.0.2";
    int videoPort = 0;      // 0: any free port
    int safeLoginPort = -1; // -1: 14000 + 4 x last byte of the address; 0: any free port
    std::vector<Frame> frames; // the live stream, looped
    int fps = 25;
    bool audio = false;     // an audio frame (00 00 00 02, header, 40 ms of a 1 kHz tone) after every video frame
    std::string cardDir;    // files for card play and download
    int downloadBlock = 32768;
    std::string puaId = "SIMCAM0001";
    std::string puaSn = "SN0001";
    std::string key = "simkey";
    int reportIdLength = 0; // > 0: the request's XML is padded to exactly this length
    int announcedPort = -1; // >= 0: the safe login names this video port instead of the real one
    int liveLimit = -1;     // >= 0: live play sends this many frames once, then stays silent
    bool holdLive = false;  // live play stays silent until ReleaseLive()
    // Faults of the live stream, after this many frames (-1: none).
    int badFrameAfter = -1;             // a frame whose length field is badFrameLength ...
    std::uint32_t badFrameLength = 7;   // ... followed by up to 7 bytes (00 00 00 01 41 00 00)
    int cutFrameAfter = -1;             // the head and half of the next frame, then the camera closes
    long downloadCloseAfter = -1;       // >= 0: a download closes after this many file bytes
    long downloadStallAfter = -1;       // >= 0: a download goes silent after the block holding this byte
};

struct LanCameraStats {
    int connections = 0;
    int safeLogins = 0;
    long framesSent = 0;
    long bytesSent = 0;
    long talkBytes = 0;
    long talkPackets = 0;                // talk packets whose lengths agree
    long talkBadPackets = 0;             // talk packets whose lengths do not
    std::vector<int> talkPacketSizes;    // bytes of each good packet
    std::vector<std::uint8_t> talkAudio; // the A-law bytes of the good packets, in order
    int clientCloses = 0;                // connections the client ended (closed or reset)
    std::vector<std::string> answers;    // report-id answers received
    std::vector<std::string> keepAlives; // keep-alive texts received
};

class LanCamera {
public:
    explicit LanCamera(LanCameraConfig config);
    ~LanCamera();
    LanCamera(const LanCamera&) = delete;
    LanCamera& operator=(const LanCamera&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();

    int VideoPort() const { return m_videoPort; }
    // Lets held live plays (holdLive) start sending.
    void ReleaseLive() { m_liveHeld = false; }
    int SafeLoginPort() const { return m_safePort; }
    LanCameraStats Stats();
    // Waits until at least n keep-alives came in; false on time-out.
    bool WaitForKeepAlives(size_t n, int ms);
    // Waits until the stats satisfy done; false on time-out.
    bool WaitFor(const std::function<bool(const LanCameraStats&)>& done, int ms);

    static int SafeLoginPortFor(const std::string& address);
    // The audio frame the camera sends: header and 40 ms of a 1 kHz A-law tone.
    static std::vector<std::uint8_t> ToneAudioFrame();
    static std::uint8_t AlawOf(int pcm);
    static constexpr size_t kAudioBlock = 320;
    static constexpr size_t kMaxTalkPacket = 4096;

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
    };

    void AcceptLoop(int listenFd, bool safeLogin);
    void ServeVideo(int fd);
    void ServeSafeLogin(int fd);
    using Input = std::vector<std::uint8_t>;
    struct StreamPlan {
        bool loop = false;
        long limit = -1;   // frames to send in all, -1: no limit
        bool audio = false;
        int badAfter = -1;
        int cutAfter = -1;
    };
    void StreamFrames(int fd, Input& input, const std::vector<Frame>& frames, int fps, StreamPlan plan);
    void ClientClosed();
    void ServeDownload(int fd, Input& input, const std::string& file);
    bool SendFrame(int fd, const std::uint8_t* data, size_t len);
    // Reads what the client sent within waitMs; false when it closed.
    bool TakeInput(int fd, int waitMs, Input& input);
    void ParseInput(Input& input);

    LanCameraConfig m_config;
    int m_videoFd = -1;
    int m_safeFd = -1;
    int m_videoPort = 0;
    int m_safePort = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_liveHeld{false};
    std::thread m_videoAccept;
    std::thread m_safeAccept;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Connection>> m_connections;
    LanCameraStats m_stats;
};

} // namespace sim
