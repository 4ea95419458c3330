// A P2P play through the exports across the two-sided namespace lab: the
// client (this process's Ruviru, with the real Peldor) behind one NAT router,
// the simulated device behind another, and the signalling server, the relay
// and the STUN server on the public host between them. Nothing is forced: the
// client's NAT record comes from Peldor's check against the lab's STUN server
// (and its UPnP router, where there is one), the device's from what it reports,
// and the stack decides the mode. Shared by the lab test and the benchmark.
//
// Threads: Up moves the calling thread into the client's namespace for good,
// so that Ruviru's threads, started from it later, are there too; the servers
// make their sockets in their own namespaces. One LabPlay for each process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sim/media/device_media.h"
#include "sim/signal_server.h"
#include "tests/lab/nat_pair_lab.h"

namespace p2ptest {

struct LabPairing {
    const char* name;   // of the test and the table row
    const char* client; // the client router's behaviour (sim/natlab)
    const char* device; // the device router's behaviour
    int deviceNat;      // the NAT type the device reports
    const char* mode;   // the mode the stack must decide
};

// Every pairing of the lab, by the mode it must give.
const std::vector<LabPairing>& LabPairings();

// The notify callback's calls, as "text code success".
struct LabNotes {
    std::mutex m;
    std::vector<std::string> all;
    static void Fn(const char* text, int code, int success, void* cookie);
    bool Has(const std::string& note);
    std::string Text();
    void Clear();
};

class LabPlay {
public:
    static constexpr const char* kDeviceId = "LABCAM01";
    static constexpr int kDeviceUdpPort = 3001;

    // frames: what the device (and the relay) send each play.
    LabPlay(const LabPairing& pairing, const std::string& labName, int frames);
    ~LabPlay();
    LabPlay(const LabPlay&) = delete;
    LabPlay& operator=(const LabPlay&) = delete;

    // Builds the lab, points Peldor at its STUN server, enters the client's
    // namespace and starts the signalling server with the device; "" or what failed.
    std::string Up();
    // SetP2pParameter and InitP2p; waits (bounded) for the stack to open.
    std::string Init();
    // A fresh relay (it serves one connection), a screen whose input goes to
    // the dump file when dump is set, and KavexRuviru_PlayDevice; the screen or -1.
    int Play(bool dump);
    // Video library input of the screen: whole frames and RTP payloads.
    std::size_t BytesIn(int screen) const;
    long long FramesIn(int screen) const;
    // KavexRuviru_StopVideo, the screen's end (closes the dump) and the relay's.
    void Stop(int screen);

    const std::vector<std::string>& Frames() const { return m_frames; }
    std::string DumpPath() const { return m_folder + "/play.h264"; }
    std::string DeviceKey() const { return std::string(kDeviceId) + ":0"; }
    // "ConnectMode = 5(UDP_S)": what the decision's log line holds for the pairing's mode.
    std::string ModeLogText() const;
    sim::SignalServer& Server() { return m_server; }
    bool RelayAnswered() const { return m_relay.Answered(); }
    LabNotes& Notes() { return m_notes; }

private:
    LabPairing m_pairing;
    lab::NatPairLab m_lab;
    std::vector<std::string> m_frames;
    std::string m_folder;
    sim::SignalServer m_server;
    sim::DeviceMedia m_relay;
    LabNotes m_notes;
};

} // namespace p2ptest
