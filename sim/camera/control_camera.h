// A simulated camera's control side, coded from platform/local/protocol.md and
// apart from the library: it shares only the record headers.
//
// Discovery: announces on the group at start, every interval and after a
// change, answers probes to their source, says goodbye at Stop and at a reboot.
// Control port: one framed request per connection (login, get and set of every
// group, card lists, playback, position, speed and download replies from its
// card folder, upgrade notice), credentials checked on each. An upgrade runs
// the upgrade server's client. HTTP: /index.html names the device id.
// AnswerText serves the same requests as texts, for the signalling simulator's
// device model (account path: no credentials).
//
// Threads: one each for discovery, control, HTTP and a running upgrade; every
// member below m_mutex is guarded by it. Stop wakes each thread by shutting its
// socket down and joins it before closing.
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

#include "platform/local/records/dev_param_record.h"

namespace sim {

enum class UpgradeFault { None, CloseEarly, Stall, BigProgress, NoState };
// Bad input for the client's decoders.
enum class ReplyFault { None, LongFrame, ShortGroup1, Sensors33, CutAnnouncement, Channels17 };

struct ControlCameraConfig {
    std::string address = "127.0.0.2";
    std::string devId = "SIMCAM0001";
    std::uint32_t type = 0x10101;
    std::string serial = "SN0001";
    std::string mac = "00:16:3e:00:00:02";
    std::string location = "simcam";
    std::string sysVersion = "1.0.0";
    std::string appVersion = "2.0.0";
    std::vector<std::string> channelNames; // empty: four "CH1".."CH4" on four-channel types, else none
    int videoPort = 19000;                 // announced
    std::string group = "234.10.10.1";
    int discoveryPort = 13000;
    int announceMs = 5000;
    int controlPort = 0;                   // 0: any free port
    int httpPort = 80;                     // -1: no page
    std::string user = "kelpo";
    std::string password = "kelpo";
    std::string recordImage;               // 18,552 bytes loaded at start; empty: zeros
    std::string cardDir;
    int rebootSilenceMs = 2000;
    long upgradeLimit = 16 * 1024 * 1024;
    UpgradeFault upgradeFault = UpgradeFault::None;
    bool silent = false;                   // accepts control connections, never answers
    ReplyFault replyFault = ReplyFault::None;
    // Replies to requests of this MessageType (LAN control port) are held back
    // holdReplyMs before they go out; requests behind them wait too.
    std::string holdReplyType;
    int holdReplyMs = 0;
};

struct ControlCameraStats {
    int announcements = 0;
    int probes = 0;
    int requests = 0;
    int badRequests = 0;
    int badCredentials = 0;
    int sets = 0;
    int reboots = 0;
    int httpRequests = 0;
    std::vector<std::int64_t> times;      // clock sets
    std::vector<std::string> ptzTexts;
    int heldReplies = 0;                  // replies the hold fault kept back
    std::vector<std::string> upgradeStates;
    std::vector<std::uint8_t> upgradeFile; // the stored firmware
    bool upgradeDone = false;
    std::string upgradeError;
};

// The camera's parameters: the record, and on four-channel types the
// per-channel stream (record 1225-1391) and colour (17297-17305) copies.
struct ControlCameraState {
    DevParamRecord record;
    std::uint8_t chnStream[4][167];
    std::uint8_t chnColor[4][9];
};

class ControlCamera {
public:
    explicit ControlCamera(ControlCameraConfig config);
    ~ControlCamera();
    ControlCamera(const ControlCamera&) = delete;
    ControlCamera& operator=(const ControlCamera&) = delete;

    bool Start(std::string* error);
    void Stop();

    int ControlPort() const { return m_controlPort; }
    int HttpPort() const { return m_httpPort; }
    ControlCameraStats Stats();
    std::unique_ptr<ControlCameraState> State();
    bool WaitFor(const std::function<bool(const ControlCameraStats&)>& done, int ms);

    // A request text (LAN, or wrapped in MSG_TCP_P2P_REQ for the account path)
    // and the reply text.
    std::string AnswerText(const std::string& request);

    static bool IsFourChannel(std::uint32_t type);

    // The held-back-reply fault while the camera runs (type empty: none).
    void HoldReplies(const std::string& requestType, int ms);

private:
    void DiscoveryLoop();
    void ControlLoop();
    void HttpLoop();
    void Announce(const std::string& to, int port);
    void SendGoodbye();
    std::string AnswerMessage(const std::string& text, bool lan, bool* reboot);
    void RunUpgrade(std::string ip, int port);
    std::string AnnouncementText();

    ControlCameraConfig m_config;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_announceNow{false};
    std::atomic<std::uint64_t> m_silentUntil{0};
    int m_groupFd = -1;
    int m_sendFd = -1;
    int m_controlFd = -1;
    int m_httpFd = -1;
    int m_controlPort = 0;
    int m_httpPort = 0;
    std::thread m_discovery;
    std::thread m_control;
    std::thread m_http;
    std::thread m_upgrade;
    std::atomic<int> m_upgradeFd{-1};

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::unique_ptr<ControlCameraState> m_state;
    std::string m_holdType;
    int m_holdMs = 0;
    ControlCameraStats m_stats;
};

// Reads a simcamera flag of the control side; false when the flag is not one.
// A bad value sets error.
bool ParseControlFlag(ControlCameraConfig& config, const std::string& flag, const char* value, std::string* error);

} // namespace sim
