// A simulated P2P signalling server with a model of the devices behind it.
//
// It speaks the signalling frame (a zero byte, a 16-bit little-endian length,
// the text and a NUL; three zero bytes are a heartbeat), answers login, logout,
// heartbeats and device-connect requests, unwraps MSG_TCP_P2P_REQ and lets the
// device model answer the inner request. Every frame in either direction is
// recorded with a time stamp. Faults are scripted per request type. A device
// with media streams through the simulated device media side: its TCP video
// port listens from the port request on, and the video request starts the
// mode it names (the device connects for TCP S, sends UDP for UDP), on
// loopback, or for a device of the namespace lab from its own namespace. Each
// channel of a device (the requests' CHN) has a session of its own; a new
// request of a channel replaces that channel's session. Written
// apart from the client: it shares no protocol code with it.
//
// Threads: one accept thread and one thread per connection. Configuration
// (devices, faults, login answer) and the frame record are guarded by one mutex;
// the media sessions by their own, never held with the first. Stop shuts every
// socket down, joins the threads and only then closes.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/media/device_media.h"

namespace sim {

struct SignalFault {
    static constexpr int kKeep = INT_MIN;
    int errorCode = kKeep; // ErrorCode of the answer
    int delayMs = 0;       // wait before answering
    bool drop = false;     // no answer
    bool close = false;    // close the connection instead of answering
    bool unknownType = false; // answer with a MessageType nobody knows
    bool noPuaId = false;  // answer without its PUA_ID elements
    bool zeroFrame = false; // answer with a zero-length frame
    bool cutShort = false; // send the header and half the text, then stall
    bool closeMidFrame = false; // send the header and half the text, then close
    int frameSize = 0;     // pad the answer's text to exactly this many bytes
};

struct SimChannel {
    std::string stream = "1;2";
    std::string locate;
};

struct SimDevice {
    std::string id;
    bool online = true;
    int type = 0;      // PUA_TYPE; 0 = single channel
    int chnCount = 1;  // QMX_CHN
    int netType = 3;
    std::string gip = "203.0.113.7";
    std::string lip = "192.168.1.64";
    std::string p2pServer;
    std::string stream = "0;1;2"; // single-channel QMX_STREAM
    int vtcpPort = 3000;
    int vudpPort = 3001;
    std::vector<SimChannel> channels;
    // Extra text by request type, added to the server's own answer only: an
    // answer from the answerer below goes out as it is.
    std::map<std::string, std::string> bodies;
    // When set, asked first with each wrapped request's inner message; a
    // non-empty text is the device's answer (a simulated camera's text side).
    std::function<std::string(const std::string& request)> answerer;
    // Media: frames, PUC_COUNT (above 5: the client's quota) and the rest of
    // the media side's script; the device id and channel come from the request.
    bool media = false;
    MediaScript mediaScript;
    // A device of the namespace lab: its media sockets are made in this network
    // namespace file (one a test made), bound to lip (UDP at vudpPort, which
    // the lab's cone NATs keep as the public port), and may reach any address
    // of the lab. Empty: loopback only, as above.
    std::string mediaNetns;
    // The memory card: answers the card requests and feeds card play and
    // download sessions (shared with the test, which may watch it).
    std::shared_ptr<CardFolder> card;
};

struct SignalFrame {
    std::int64_t ms = 0; // since the server started
    int connection = 0;
    bool fromClient = false;
    std::string bytes; // the whole frame as it went over the wire

    bool IsHeartbeat() const { return bytes.size() == 3 && bytes[1] == 0 && bytes[2] == 0; }
    std::string Text() const; // the text without header and NUL
    std::string Type() const; // MessageType (the outer one)
    std::string InnerType() const; // the wrapped message's MessageType, if any
};

class SignalServer {
public:
    SignalServer();
    ~SignalServer();
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    // Listens on ip:port (port 0 = any free port).
    bool Start(const char* ip = "127.0.0.1", int port = 0);
    void Stop();
    int Port() const { return m_port; }

    void SetLoginError(int code);
    // The PUC_ID given back at login; empty = the one the client sent.
    void SetPucId(const std::string& id);
    void AddDevice(const SimDevice& device);
    // Request type: a MessageType of a request (inner for wrapped ones), or "HEARTBEAT".
    void SetFault(const std::string& requestType, const SignalFault& fault);
    void ClearFaults();

    // The script language of the program (see signal_server_main.cpp).
    bool LoadScript(const std::string& text, std::string* error);
    bool LoadScriptFile(const std::string& path, std::string* error);

    std::vector<SignalFrame> Frames() const;
    void ClearFrames();
    // Waits until the predicate holds for the recorded frames.
    bool WaitFor(const std::function<bool(const std::vector<SignalFrame>&)>& done, int timeoutMs) const;
    // Sends bytes as they are on the newest connection (a whole frame or a piece).
    bool SendRaw(const std::string& bytes);
    // Closes every client connection.
    void CloseClients();
    int ConnectionCount() const;
    // The media sessions started, one text each: "ID TCP_C", "ID TCP_S PORT", "ID UDP PORT".
    std::vector<std::string> MediaLog() const;
    // What the current media session of the device's channel sent: frames and
    // wire bytes (false when it has none). Without a channel: the session the
    // device started last.
    bool MediaSent(const std::string& deviceId, int channel, std::uint64_t* frames, std::uint64_t* bytes) const;
    bool MediaSent(const std::string& deviceId, std::uint64_t* frames, std::uint64_t* bytes) const;

    // Prints each frame as it passes (for the program).
    void SetEcho(bool on) { m_echo = on; }

    // Frames the text as the server does.
    static std::string Frame(const std::string& text);

private:
    struct Conn {
        int fd = -1;
        int id = 0;
        std::thread thread;
    };

    void AcceptLoop();
    void ConnLoop(Conn* conn);
    void Record(int connection, bool fromClient, const std::string& bytes);
    void Answer(Conn* conn, const std::string& text);
    bool SendBytes(Conn* conn, const std::string& bytes);
    std::string DeviceAnswer(const SimDevice& device, const std::string& innerType, const std::string& inner);
    std::string ApplyFault(const std::string& reply, const SignalFault& fault);
    // Readies or starts the device's media for a port or video request; may
    // change the reply (the listening port).
    void PrepareMedia(const SimDevice& device, const std::string& innerType, const std::string& inner,
                      std::string* reply);
    void StopMedia();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptThread;
    std::vector<std::unique_ptr<Conn>> m_conns;
    int m_nextConn = 1;
    std::vector<SignalFrame> m_frames;
    std::int64_t m_startMs = 0;
    int m_loginError = 0;
    std::string m_pucId;
    std::map<std::string, SimDevice> m_devices;
    std::map<std::string, SignalFault> m_faults;
    bool m_echo = false;
    std::mutex m_sendMutex;
    mutable std::mutex m_mediaMutex;
    std::map<std::pair<std::string, int>, std::unique_ptr<DeviceMedia>> m_media; // by device id and channel
    std::map<std::string, int> m_lastMediaChannel;                                 // by device id
    std::vector<std::string> m_mediaLog;
};

} // namespace sim
