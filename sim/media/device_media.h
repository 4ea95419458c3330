// The media side of a simulated device and a simulated relay server, written
// apart from the client. The device listens on its TCP video port (the client
// connects) or connects to the client's address, sends MSG_P2P_REPORTID_REQ,
// checks the answer and streams its frames as [u32 N][N bytes] (after a REC
// or DOWN answer: a card file's frames, or its bytes in blocks); over UDP it
// repeats the report-id request until answered and sends RTP carrying its stream
// key, a packet a frame, with a growing 90 kHz timestamp. Keep-alives and talk
// bytes are recorded. The relay server reads the type-0 start request, answers
// with a chosen ErrorCode and streams type-0x10 frames; type-0x10 frames from
// the client (talk) are recorded.
// By default everything listens and binds on loopback; SetPlace moves the
// sockets to an address inside a network namespace a test made (a device behind
// a NAT of the namespace lab, a relay on its public host).
//
// Threads: one worker thread per object; the record is guarded by one mutex;
// Stop shuts the sockets down and joins the worker before closing them.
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

#include "sim/media/card_folder.h"

namespace sim {

struct MediaScript {
    std::string deviceId = "SIMDEV0001";
    int channel = 0;
    int pucCount = 1;
    std::vector<std::string> frames; // whole frames, start code included
    int frameGapMs = 5;
    bool loop = false;               // start again after the last frame, until Stop (soak runs)
    bool stopAfterFrames = false;    // fall silent after the frames (time-out tests)
    std::uint32_t rawLength = 0;     // when set: one header with this length is sent instead of the frames
    int relayErrorCode = 0;          // the relay's answer
    // The memory card: a REC answer plays one of its files, a DOWN answer sends one.
    std::shared_ptr<CardFolder> card;
};

class DeviceMedia {
public:
    DeviceMedia() = default;
    ~DeviceMedia() { Stop(); }
    DeviceMedia(const DeviceMedia&) = delete;
    DeviceMedia& operator=(const DeviceMedia&) = delete;

    void SetScript(const MediaScript& script) { m_script = script; }
    // Where the sockets are made: the address listeners bind, and the network
    // namespace file (empty: the caller's). Before any Listen or Start.
    void SetPlace(const std::string& bindIp, const std::string& netns);
    // TCP, the client connects: listens on the place's address, 127.0.0.1 by default (port 0: a free one).
    bool ListenTcp(int port = 0);
    int TcpPort() const { return m_port; }
    // TCP, the device connects to the client.
    bool ConnectTcp(const char* ip, int port);
    // UDP: from a socket bound to bindIp:port (0: free) to the client. A
    // hole-punching datagram from another source than the client's given
    // address redirects the device's datagrams there: the client's NAT showed
    // the address it really has towards this device.
    bool StartUdp(const char* bindIp, int bindPort, const char* clientIp, int clientPort);
    int UdpPort() const { return m_port; }
    // The relay server on the place's address.
    bool ListenRelay(int port = 0);
    void Stop();

    bool Answered() const;          // the report-id answer (or relay answer) came and was right
    std::string Request() const;    // the relay start request text
    std::string Received() const;   // bytes from the client after the answer
    int KeepAlives() const;
    bool WaitFor(const std::function<bool()>& done, int timeoutMs) const;
    bool FramesSent() const { return m_framesSent.load(); }
    // Media frames sent so far and their bytes as they went on the wire (the
    // length header, the relay type byte or the whole RTP datagram included).
    std::uint64_t SentFrames() const { return m_sentFrames.load(); }
    std::uint64_t SentBytes() const { return m_sentBytes.load(); }
    // A device that stops reading lets the client's socket fill up.
    void SetReading(bool on) { m_reading = on; }
    // While held, an answered UDP device waits (30 s at most) before its frames.
    void HoldFrames(bool on) { m_hold = on; }

    static std::string Frame(const std::string& xml); // the signalling frame
    static std::string ReportIdRequest(const std::string& id, int channel, int pucCount);

private:
    // Listens on the place's address and serves the first connection on the worker thread.
    bool ListenAndServe(int port, void (DeviceMedia::*serve)(int));
    // Each frame of the script through send, the script's gap after each, until
    // send fails or Stop.
    void SendFrames(const std::function<bool(const std::string&)>& send);
    void TcpDevice(int fd);
    // The card sessions after a REC or DOWN answer, until the client goes or Stop.
    void PlayCardFile(int fd, const std::string& file);
    void SendCardFile(int fd, const std::string& file);
    void UdpDevice();
    void RelayServer(int fd);
    void Record(const std::string& bytes);
    void CountSent(std::size_t wireBytes);
    bool SendAll(int fd, const std::string& bytes);
    bool ReadSignal(int fd, std::string* text);

    MediaScript m_script;
    int m_listen = -1;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_framesSent{false};
    std::atomic<bool> m_reading{true};
    std::atomic<bool> m_hold{false};
    std::atomic<std::uint64_t> m_sentFrames{0};
    std::atomic<std::uint64_t> m_sentBytes{0};
    std::string m_clientIp;
    int m_clientPort = 0;
    std::string m_bindIp = "127.0.0.1";
    std::string m_netns;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_answered = false;
    std::string m_request;
    std::string m_received;
    int m_keepAlives = 0;
};

} // namespace sim
