#include "tests/ruviru/p2p/lab_play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "platform/win/module_path.h"
#include "ruviru/p2p/conn_mode.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "sim/netns/netns_scope.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

namespace p2ptest {
namespace {

// Opening the stack waits for Peldor's NAT check and router discovery.
constexpr int kOpenWaitMs = 60000;

std::vector<std::string> LabFrames(int n)
{
    std::vector<std::string> frames;
    for (int i = 0; i < n; ++i) {
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i == 0 ? 0x67 : 0x41);
        f += "lab frame " + std::to_string(i) + ":";
        f.resize(200 + static_cast<std::size_t>(i % 5) * 60, static_cast<char>('A' + i % 26));
        frames.push_back(f);
    }
    return frames;
}

int ModeValue(const std::string& name)
{
    for (int m = CONN_NONE; m <= CONN_FWD; ++m)
        if (name == ConnectModeName(m))
            return m;
    return -1;
}

} // namespace

const std::vector<LabPairing>& LabPairings()
{
    // Cone types 2 and 3 are not restricted; port-restricted (4), symmetric (5)
    // and undetermined are. A device of type 0 or 1 is reached over TCP first;
    // a client with a UPnP-mapped TCP port is reached over TCP by the device.
    static const std::vector<LabPairing> pairings = {
        {"UdpS_FullconeClient_RestrictedDevice", "fullcone", "restricted", 3, "UDP_S"},
        {"UdpS_RestrictedClient_FullconeDevice", "restricted", "fullcone", 2, "UDP_S"},
        {"UdpC_SymmetricClient_FullconeDevice", "symmetric", "fullcone", 2, "UDP_C"},
        {"UdpC_SymmetricClient_RestrictedDevice", "symmetric", "restricted", 3, "UDP_C"},
        {"UdpC_PortRestrictedClient_FullconeDevice", "portrestricted", "fullcone", 2, "UDP_C"},
        {"Fwd_SymmetricClient_SymmetricDevice", "symmetric", "symmetric", 5, "FWD"},
        {"TcpC_SymmetricClient_OpenDevice", "symmetric", "open", 0, "TCP_C"},
        {"TcpC_FullconeClient_OpenDeviceOfType1", "fullcone", "open", 1, "TCP_C"},
        {"TcpS_UpnpClient_SymmetricDevice", "upnp", "symmetric", 5, "TCP_S"},
    };
    return pairings;
}

void LabNotes::Fn(const char* text, int code, int success, void* cookie)
{
    auto* n = static_cast<LabNotes*>(cookie);
    std::lock_guard<std::mutex> hold(n->m);
    n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success & 0xFF));
}

bool LabNotes::Has(const std::string& note)
{
    std::lock_guard<std::mutex> hold(m);
    return std::find(all.begin(), all.end(), note) != all.end();
}

std::string LabNotes::Text()
{
    std::lock_guard<std::mutex> hold(m);
    std::string s;
    for (const std::string& n : all)
        s += n + "; ";
    return s;
}

void LabNotes::Clear()
{
    std::lock_guard<std::mutex> hold(m);
    all.clear();
}

LabPlay::LabPlay(const LabPairing& pairing, const std::string& labName, int frames)
    : m_pairing(pairing), m_lab(labName), m_frames(LabFrames(frames))
{
}

LabPlay::~LabPlay()
{
    // A play cut short still ends before the notes its callback writes to.
    KavexRuviru_LogoutServer();
    m_relay.Stop();
    m_server.Stop();
    m_lab.Down();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::string LabPlay::ModeLogText() const
{
    return "ConnectMode = " + std::to_string(ModeValue(m_pairing.mode)) + "(" + m_pairing.mode + ")";
}

std::string LabPlay::Up()
{
    LogRecorder::Get(); // before any stack thread logs
    std::string error = lab::NatPairLab::Missing(m_pairing.client, m_pairing.device);
    if (!error.empty())
        return error;
    char dir[] = "/tmp/ruviru_lab_XXXXXX";
    if (!mkdtemp(dir))
        return "mkdtemp failed";
    m_folder = dir;
    // Peldor checks against the lab's STUN server alone; the service records
    // and the installer are looked for in this folder (there are none: Peldor's
    // in-process check is what answers); and the program's folder, where
    // Ruviru's logs go and a ConnModeSet.Xml would be read, is this one too.
    {
        std::ofstream config(m_folder + "/PeldorConfig.xml");
        config << "<PeldorConfig><StunCount>1</StunCount><Stun1><Host>" << lab::NatPairLab::kServerIp
               << "</Host><Port>" << lab::NatPairLab::kStunPort << "</Port></Stun1><CheckPeriod>15</CheckPeriod>"
               << "</PeldorConfig>\n";
    }
    mkdir((m_folder + "/services").c_str(), 0700);
    setenv("PELDOR_HOME", m_folder.c_str(), 1);
    setenv("CAMC_SERVICE_DIR", (m_folder + "/services").c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    setenv(HomeVariableFor(self).c_str(), m_folder.c_str(), 1);
    CP2PClientStack& stack = RuviruApp().m_p2p.Stack();
    P2pStackSettings st = stack.StackSettings();
    st.programFolder = m_folder + "/";
    stack.SetStackSettings(st);

    error = m_lab.Up(m_pairing.client, m_pairing.device);
    if (!error.empty())
        return error;
    error = sim::EnterNetns(m_lab.Netns("cli"));
    if (!error.empty())
        return error;

    const bool open = std::string(m_pairing.device) == "open";
    sim::SimDevice d;
    d.id = kDeviceId;
    d.netType = m_pairing.deviceNat;
    // Without NAT the device's public address is its own.
    d.gip = open ? lab::NatPairLab::kDeviceIp : lab::NatPairLab::kDevicePublic;
    d.lip = lab::NatPairLab::kDeviceIp;
    d.vudpPort = kDeviceUdpPort;
    d.media = true;
    d.mediaScript.frames = m_frames;
    d.mediaNetns = m_lab.Netns("dev");
    m_server.AddDevice(d);
    sim::NetnsScope pub(m_lab.Netns("pub"));
    if (!pub.Ok())
        return pub.Error();
    if (!m_server.Start(lab::NatPairLab::kServerIp))
        return std::string("the signalling server does not listen on ") + lab::NatPairLab::kServerIp;
    return "";
}

std::string LabPlay::Init()
{
    m_notes.Clear();
    KavexRuviru_SetP2pParameter("PUC-LAB", &LabNotes::Fn, &m_notes);
    S_P2P_INIT_PARAM p{};
    std::snprintf(p.stunHost, sizeof p.stunHost, "%s", lab::NatPairLab::kServerIp);
    p.stunPort = lab::NatPairLab::kStunPort;
    std::snprintf(p.serverHost, sizeof p.serverHost, "%s", lab::NatPairLab::kServerIp);
    p.serverPort = m_server.Port();
    if (KavexRuviru_InitP2p(p) != 1)
        return "KavexRuviru_InitP2p did not start the login worker";
    if (!WaitUntil([] { return RuviruApp().m_p2p.Stack().IsOpen(); }, kOpenWaitMs))
        return "the stack did not open";
    return "";
}

int LabPlay::Play(bool dump)
{
    // The relay is offered to every play, as a user's client offers it; only
    // the decision says whether it is used.
    m_relay.Stop();
    sim::MediaScript script;
    script.deviceId = kDeviceId;
    script.frames = m_frames;
    m_relay.SetScript(script);
    m_relay.SetPlace(lab::NatPairLab::kServerIp, m_lab.Netns("pub"));
    if (!m_relay.ListenRelay())
        return -1;
    const int screen = KavexVideo_GetFreeId(DeviceKey().c_str());
    if (KavexVideo_PlayWaitInputStreamX(screen, nullptr) != 1)
        return -1;
    if (dump && KavexVideoTest_SetVideoDump(screen, DumpPath().c_str()) != 1)
        return -1;
    if (KavexRuviru_PlayDevice(screen, nullptr, kDeviceId, lab::NatPairLab::kServerIp, m_server.Port(),
                               lab::NatPairLab::kServerIp, m_relay.TcpPort(), 0, 1) != 1)
        return -1;
    return screen;
}

std::size_t LabPlay::BytesIn(int screen) const
{
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(screen, &j);
    return static_cast<std::size_t>(j.wholeBytes + j.rtpBytes);
}

long long LabPlay::FramesIn(int screen) const
{
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(screen, &j);
    return static_cast<long long>(j.wholeFrames + j.rtpPayloads);
}

void LabPlay::Stop(int screen)
{
    KavexRuviru_StopVideo(screen);
    KavexVideo_Stop(screen);
    m_relay.Stop();
}

} // namespace p2ptest
