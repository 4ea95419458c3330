// The camera model against simulated cameras in a network namespace each test
// makes (discovery through the local library, multicast on lo), the account
// path through Ruviru's exports to the signalling simulator, whose device model
// answers with the simulated camera's text side, and the
// account fields from the simulated account server through Tirvane. The test
// hands discovery's reports to the cameras as the main window does; the owner
// is a window of the window layer's core, pumped on this thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/netns_lab.h"
#include "tests/zelvaro/camera/account_lab.h"
#include "platform/local/qmx_local.h"
#include "platform/local/records/param_groups.h"
#include "platform/local/records/text_field.h"
#include "platform/ptz/ptz.h"
#include "ruviru/ruviru.h"
#include "sim/account/account_server.h"
#include "sim/camera/control_camera.h"
#include "sim/signal_server.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/tirvane/key_file.h"
#include "tirvane/wanapi.h"
#include "util/log.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/wan_param_resp.h"

// Checks that a camera object turns device data, requests and replies into cached fields and into
// window messages carrying its own address. On the LAN path, discovery callbacks create the
// cameras in a shared map under a mutex. On the account path, tests build them from an account
// record. A request returns at once and its reply comes later as a posted message, so tests issue
// it, pump the owner window, and then compare the camera's cache with the simulator's state.
// Messages pile up in the windows until a test clears them, so every count starts from the last
// clear. Teardown stops the callback sources before it frees the cameras and simulators they use.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// Discovery listens on this group and port.
constexpr const char* kGroup = "234.10.10.1";
constexpr int kPort = 13000;

// Polls without pumping messages, so it suits only conditions that another thread or process
// fulfils; anything that arrives as a window message needs ui::PumpUntil.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more check after the deadline counts a condition that came true during the last sleep,
    // and gives a wait of 0 ms one look.
    return done();
}

// A file that does not exist yet reads as an empty string, so a log can be polled before its
// program has created it.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::uint8_t* Bytes(const DevParamRecord& r) { return reinterpret_cast<const std::uint8_t*>(&r); }

// Group numbers index the flags directly without a range check, so callers must pass valid ones.
ParamMask Mask(std::initializer_list<int> groups)
{
    ParamMask m{};
    for (int g : groups)
        m.flags[g] = 1;
    return m;
}

// A record image of recognisable bytes, holding `sensors` sensors.
std::vector<std::uint8_t> Pattern(std::uint8_t seed, std::uint32_t sensors)
{
    std::vector<std::uint8_t> b(sizeof(DevParamRecord));
    // The top bit makes each byte nonzero, so no text field ends early and untouched zeros stand
    // out. With seed 1, byte 0 is 0x81 and byte 1 is 14 | 0x80 = 0x8E; a different seed gives each
    // device its own image.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + seed) | 0x80;
    // The pattern would leave a huge sensor count in the header, so a zeroed one with the real
    // count replaces it. The marker is set only when there are sensors.
    RfHeader h{};
    h.count = sensors;
    h.table = sensors ? kRfTableMarker : 0;
    std::memcpy(b.data() + offsetof(DevParamRecord, rf), &h, sizeof h);
    return b;
}

// The group's bytes of two records agree (sensor entries of group 11 included).
bool SameGroup(const DevParamRecord& a, const DevParamRecord& b, int group)
{
    for (const local::ByteRange& r : local::GroupRanges(group))
        if (std::memcmp(Bytes(a) + r.offset, Bytes(b) + r.offset, r.size) != 0)
            return false;
    // The sensor table's length depends on its count, so it is compared apart from the fixed
    // ranges. The count is taken from a, and entries of b beyond it are not looked at.
    return group != PARAM_RF || std::memcmp(a.sensors, b.sensors, a.rf.count * sizeof(RfSensorEntry)) == 0;
}

// What the main window does with discovery's reports: a camera per device id,
// filled from every online report; offline reports take it offline.
struct LanCameras {
    // Guards the three maps, which the discovery callbacks fill while the test thread reads them.
    // The owner is set before the callbacks are registered and needs no lock.
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<CCamera>> cameras;
    // Each saved report still holds the reporter's channel pointer; the entries themselves are
    // copied into channels.
    std::map<std::string, LanDevInfo> reports;
    std::map<std::string, std::vector<LanChannelEntry>> channels;
    HWND owner = nullptr;

    // The lock covers only the lookup. The returned pointer stays good afterwards because going
    // offline does not erase a camera; only Forget and TearDown do.
    CCamera* Find(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto it = cameras.find(id);
        return it == cameras.end() ? nullptr : it->second.get();
    }
    // The last report again, as a repeated announcement would bring it.
    void Repeat(const std::string& id)
    {
        // The id must have been reported online before: indexing the map with an unknown one would
        // create an empty slot and the call through it would use a null camera.
        std::lock_guard<std::mutex> hold(mutex);
        LanDevInfo info = reports[id];
        LanChannelEntry* p = channels[id].data();
        // Points the saved report at the kept copy of its channel entries, since the reporter's
        // own array may be gone. Copying the pointer as bytes works whatever the field's alignment
        // in the record.
        std::memcpy(reinterpret_cast<char*>(&info) + offsetof(LanDevInfo, channels), &p, sizeof p);
        cameras[id]->InitFromLanInfo(&info);
    }
    void Forget(const std::string& id)
    {
        // Declared outside the locked block so that the camera is destroyed after the mutex is
        // released. A destructor waiting for a callback that itself wants this mutex would
        // otherwise deadlock.
        std::unique_ptr<CCamera> gone;
        {
            std::lock_guard<std::mutex> hold(mutex);
            gone = std::move(cameras[id]);
            cameras.erase(id);
        }
    }
};
// The callbacks are registered without a user pointer, so they find the maps through this. It must
// be set before registration and stay set until discovery has stopped.
LanCameras* g_lan = nullptr;

// The first online report of an id creates its camera and later ones refill the same object, so
// pointers handed to a test survive an absence.
void OnOnline(void* data, void*, void*)
{
    const auto* info = static_cast<const LanDevInfo*>(data);
    const std::string id(local::FieldText(info->devId));
    std::lock_guard<std::mutex> hold(g_lan->mutex);
    auto& camera = g_lan->cameras[id];
    if (!camera) {
        // The class is chosen once, from the type in the first report; a later report with another
        // type would keep the object.
        if (CCamera::IsMulChnDev(info->type))
            camera = std::make_unique<CMulCamera>();
        else
            camera = std::make_unique<CCommonCamera>();
        // The owner must be set before the fields are filled, or the messages the first report
        // causes would have no window to go to.
        camera->SetOwner(g_lan->owner);
    }
    g_lan->reports[id] = *info;
    LanChannelEntry* p = nullptr;
    std::memcpy(&p, reinterpret_cast<const char*>(info) + offsetof(LanDevInfo, channels), sizeof p);
    // A null channel pointer gives an empty list whatever chnCount says.
    g_lan->channels[id].assign(p, p + (p ? info->chnCount : 0));
    camera->InitFromLanInfo(info);
}

void OnOffline(void* data, void*, void*)
{
    const std::string id(local::FieldText(static_cast<const LanDevInfo*>(data)->devId));
    std::lock_guard<std::mutex> hold(g_lan->mutex);
    auto it = g_lan->cameras.find(id);
    // A goodbye from an unknown id is ignored. A known camera is marked offline but kept, with its
    // cache and its address unchanged.
    if (it != g_lan->cameras.end())
        it->second->SetOnline(0);
}

using camtest::AccountRoute;

// A listener that must see no connection.
struct Listener {
    int fd = -1;
    // Stays 0 when creating, binding or listening fails, which is how a test notices that the
    // listener is not up.
    int port = 0;
    explicit Listener(const char* ip)
    {
        // Non-blocking, so that accept in Connected returns at once when nobody has connected
        // instead of hanging the test.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        socklen_t n = sizeof a;
        // The port in the address is 0, so the kernel picks a free one and getsockname tells
        // which.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // The kernel completes connections into the backlog without an accept, so one call at the end
    // of a test still sees a connection made much earlier. The call takes that connection off the
    // queue, so a second call could answer differently.
    bool Connected() const
    {
        const int c = accept(fd, nullptr, nullptr);
        if (c >= 0)
            close(c);
        return c >= 0;
    }
};

// Shared ground for the tests: a private network, a temporary directory with the library's
// settings, two message windows, and the simulators. Helpers that return a value use EXPECT,
// because ASSERT needs a void function; their callers therefore check the returned pointers
// themselves.
class CameraLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A network namespace needs privileges, so without root the setup ends here, before
        // anything is created.
        ASSERT_EQ(geteuid(), 0u) << "the namespace lab needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        char dir[] = "/tmp/cameralabXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        // The settings file is written before the variable that leads the library to it is set and
        // before anything asks the library for a camera.
        WriteSettings("");
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        ui::SetGuiThread();
        CCamera::SetMainWindow(m_main.m_hWnd);
        m_lan.owner = m_owner.m_hWnd;
        // Windows and map must be in place before the next two lines, since a callback uses both
        // as soon as it runs. Slot 0 reports cameras online, slot 1 offline.
        g_lan = &m_lan;
        QMX_SetCallBack(0, OnOnline, nullptr);
        QMX_SetCallBack(1, OnOffline, nullptr);
    }

    void TearDown() override
    {
        // The order matters: the account side and discovery are stopped first because both call
        // into cameras and simulators, then the cameras go, and g_lan is cleared once no report
        // can need it.
        m_acct.Stop();
        QMX_StopDescover();
        QMX_SetCallBack(6, nullptr, nullptr);
        m_lan.cameras.clear();
        g_lan = nullptr;
        CCamera::SetMainWindow(nullptr);
        // The loop does not use EndProgram, which erases from the vector being walked. SIGKILL
        // cannot be ignored, so the waitpid after it does not hang.
        for (pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Cleared after the account lab has stopped, because the answerers given to it hold
        // references to these simulators.
        m_sims.clear();
        // Still empty if SetUp failed before the directory was made, since gtest runs TearDown in
        // that case too.
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }

    // Replaces the whole file. The extra text lands behind the [account] section, so it must open
    // a section of its own or its keys would be added to that one.
    void WriteSettings(const std::string& extra)
    {
        std::ofstream(m_dir + "/local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=4000\noffline_ms=4000\n"
                                               "[account]\nuser=kelpo\npassword=kelpo\n"
                                            << extra;
    }

    sim::ControlCamera& StartSim(const std::string& address, const std::string& id, std::uint32_t type,
                                 const std::vector<std::uint8_t>& image, int rebootMs = 2000)
    {
        sim::ControlCameraConfig c;
        c.address = address;
        c.devId = id;
        c.type = type;
        // No image means recordImage stays unset and the simulator starts from its own record. The
        // announcement interval of a minute is longer than the 15 seconds the tests wait at most
        // for an online change.
        c.httpPort = -1;
        c.announceMs = 60000;
        c.rebootSilenceMs = rebootMs;
        if (!image.empty()) {
            // Named after the id, so two simulators in one test need different ids to keep their
            // images apart. The stream is a temporary, so the file is flushed and closed before
            // Start reads it.
            c.recordImage = m_dir + "/" + id + ".rec";
            std::ofstream(c.recordImage, std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
        // Held by pointer, so the reference returned here stays valid when later simulators make
        // the vector grow.
        m_sims.push_back(std::make_unique<sim::ControlCamera>(c));
        std::string error;
        EXPECT_TRUE(m_sims.back()->Start(&error)) << error;
        return *m_sims.back();
    }

    pid_t StartProgram(const std::string& address, std::vector<std::string> extra)
    {
        // Runs the simulator as a process of its own, so that a test can end it by a signal.
        // Without CAMC_MEDIA the media path is /testsrc.h264 at the root.
        const char* media = std::getenv("CAMC_MEDIA");
        std::vector<std::string> args = {SIMCAMERA, "--address", address, "--port", "19000", "--h264",
                                         std::string(media ? media : "") + "/testsrc.h264", "--control",
                                         "--http-port", "-1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string log = m_dir + "/cam-" + address + "-" + std::to_string(m_children.size()) + ".txt";
        const pid_t pid = lab::StartProgram(args, log, &m_children);
        // This log line is the sign that the camera can be reached; on a timeout the program's
        // error output goes into the failure text.
        EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("control port") != std::string::npos; }, 10000))
            << ReadText(log + ".err");
        return pid;
    }

    // Waits for the exit, so whatever the program sends on its way out has been sent on return.
    // The pid is then dropped, because the system may give it to another process before TearDown
    // kills what is listed.
    void EndProgram(pid_t pid, int sig)
    {
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
        m_children.erase(std::remove(m_children.begin(), m_children.end(), pid), m_children.end());
    }

    // Starts discovery and waits for the cameras of these ids.
    std::vector<CCamera*> Discover(std::initializer_list<const char*> ids)
    {
        // Discovery is started after the simulators, which must be running by the time this is
        // called. The result has the order of the ids.
        EXPECT_EQ(QMX_StartDescover(kGroup, kPort), 1);
        std::vector<CCamera*> out;
        for (const char* id : ids) {
            // The callback sets the online state directly, so this wait needs no pumping; the
            // messages posted meanwhile stay queued for the owner. An id that does not appear
            // within ten seconds gives a null entry.
            EXPECT_TRUE(WaitUntil([&] { return m_lan.Find(id) && m_lan.Find(id)->GetOnline() == 1; }, 10000)) << id;
            out.push_back(m_lan.Find(id));
        }
        return out;
    }

    // Messages to w about camera (any camera when null), in order.
    std::vector<ReceivedMessage> Of(CTestWindow& w, const CCamera* camera)
    {
        std::vector<ReceivedMessage> out;
        for (const ReceivedMessage& m : w.m_received)
            if (!camera || m.wParam == reinterpret_cast<WPARAM>(camera))
                out.push_back(m);
        return out;
    }
    // Counts everything since the last clear, also what came before the caller started its
    // request.
    std::size_t Count(CTestWindow& w, const CCamera* camera, UINT message)
    {
        std::size_t n = 0;
        for (const ReceivedMessage& m : Of(w, camera))
            n += m.message == message;
        return n;
    }
    // Pumps until the owner has n messages of this kind about the camera.
    bool WaitFor(const CCamera* camera, UINT message, std::size_t n = 1, int ms = 10000, CTestWindow* w = nullptr)
    {
        // Messages already received satisfy the wait, so either clear the window first or raise n.
        // After a camera went away, for instance, waiting for its return asks for 2 online
        // changes.
        CTestWindow& target = w ? *w : m_owner;
        return ui::PumpUntil([&] { return Count(target, camera, message) >= n; }, static_cast<DWORD>(ms));
    }
    // The one reply message of a request, and nothing else about the camera.
    void ExpectOnly(const CCamera* camera, UINT message, LPARAM lParam = 0)
    {
        // Waits first and checks for exactly one afterwards. A failed ASSERT leaves only this
        // helper and skips the clear below, so the old messages then also spoil the next check.
        ASSERT_TRUE(WaitFor(camera, message)) << std::hex << message;
        const auto got = Of(m_owner, camera);
        ASSERT_EQ(got.size(), 1u) << std::hex << got.back().message;
        EXPECT_EQ(got[0].lParam, lParam) << std::hex << message;
        // Clears messages about other cameras too, so requests to two cameras must not be open at
        // the same time when this is used.
        m_owner.m_received.clear();
    }

    // Every group on one path: a get posts the group's message and the cache
    // holds the device's bytes; a set posts (camera, 0) and the device holds
    // exactly what the copy table placed. ext and old are of an extended and an
    // old type, four of type 0xA1008.
    void GroupTable(CCamera* ext, sim::ControlCamera& simExt, CCamera* old, sim::ControlCamera& simOld,
                    CMulCamera* four, sim::ControlCamera& simFour)
    {
        // Gets: the group's message, and the cache holds the device's bytes.
        struct Get {
            // One row of the get table: whom to ask, the simulator that holds the truth, the
            // request, the message it must cause, and the group whose bytes are compared.
            CCamera* camera;
            sim::ControlCamera* sim;
            std::function<int()> ask;
            UINT message;
            int group;
        };
        // Both stream gets end in the same message, as do the extended and the old type's OSD and
        // audio gets. The four-channel camera's sensor get covers an empty table, the extended
        // one's a full table of 32.
        const std::vector<Get> gets = {
            {ext, &simExt, [&] { return ext->GetWifiParam(); }, WM_PARAM_WIFI_RESP, 0},
            {ext, &simExt, [&] { return ext->GetEthParam(); }, WM_PARAM_ETH_RESP, 1},
            {ext, &simExt, [&] { return ext->GetPppoeParam(); }, WM_PARAM_PPPOE_RESP, 2},
            {ext, &simExt, [&] { return ext->GetMainStreamParam(); }, WM_PARAM_STREAM_RESP, 3},
            {old, &simOld, [&] { return old->GetSubStreamParam(); }, WM_PARAM_STREAM_RESP, 3},
            {ext, &simExt, [&] { return ext->GetOsdParam(); }, WM_PARAM_OSD_RESP, 4},
            {old, &simOld, [&] { return old->GetOsdParam(); }, WM_PARAM_OSD_RESP, 4},
            {ext, &simExt, [&] { return ext->GetAudioParam(); }, WM_PARAM_AUDIO_RESP, 5},
            {old, &simOld, [&] { return old->GetAudioParam(); }, WM_PARAM_AUDIO_RESP, 5},
            {ext, &simExt, [&] { return ext->GetBaseInfo(); }, WM_PARAM_BASEINFO_RESP, 9},
            {ext, &simExt, [&] { return ext->GetAlarmParam(); }, WM_PARAM_ALARM_RESP, 10},
            {ext, &simExt, [&] { return ext->GetRfParam(); }, WM_PARAM_RF_RESP, 11},
            {four, &simFour, [&] { return four->GetRfParam(); }, WM_PARAM_RF_RESP, 11},
            {ext, &simExt, [&] { return ext->GetColorParam(0); }, WM_PARAM_COLOR_RESP, 26},
        };
        for (const Get& g : gets) {
            SCOPED_TRACE("get group " + std::to_string(g.group) + " of " + g.camera->GetDevId());
            // A return of 1 says only that the request was accepted; the outcome is the message
            // that follows.
            EXPECT_EQ(g.ask(), 1);
            ExpectOnly(g.camera, g.message);
            DevParamRecord cache;
            // The cache is copied after the message has come, since the reply fills it first.
            g.camera->CopyParamRecord(&cache);
            EXPECT_TRUE(SameGroup(cache, g.sim->State()->record, g.group));
        }
        DevParamRecord cache;
        ext->CopyParamRecord(&cache);
        // The count sits at the odd offset 1805 of a packed record. The plus turns it into a plain
        // value, which the macro can bind by reference.
        EXPECT_EQ(+cache.rf.count, 32u);

        // Per channel on the four-channel camera.
        EXPECT_EQ(four->GetChnStreamParam(2), 1);
        ExpectOnly(four, WM_PARAM_CHNSTREAM_RESP);
        four->CopyParamRecord(&cache);
        // 1225 is where the record keeps one channel's stream: a 4-byte channel number and 163
        // bytes of settings, 167 in all. There is one such place for all channels, so the number
        // tells whose values it holds.
        EXPECT_EQ(std::memcmp(Bytes(cache) + 1225, simFour.State()->chnStream[2], 167), 0);
        EXPECT_EQ(+cache.chnStreamIndex, 2u);
        EXPECT_EQ(four->GetColorParam(3), 1);
        // The same call that posts WM_PARAM_COLOR_RESP on a single-channel camera posts a message
        // of its own here, and the audio get below does likewise.
        ExpectOnly(four, WM_PARAM_CHNCOLOR_RESP);
        four->CopyParamRecord(&cache);
        EXPECT_EQ(std::memcmp(&cache.color, simFour.State()->chnColor[3], 9), 0);
        EXPECT_EQ(+cache.color.channel, 3u);
        EXPECT_EQ(four->GetAudioParam(), 1);
        ExpectOnly(four, WM_PARAM_CHNAUDIO_RESP);
        four->CopyParamRecord(&cache);
        EXPECT_EQ(std::memcmp(cache.chnAudio, simFour.State()->record.chnAudio, 16), 0);

        // Sets: (camera, 0), and the device holds exactly what the copy table placed.
        std::mt19937 rng(7);
        // Setting the lowest bit makes each byte odd and so nonzero: 0x40 becomes 0x41. Text
        // fields then contain no early terminator, and a byte left at zero shows.
        auto fill = [&](void* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                static_cast<std::uint8_t*>(p)[i] = static_cast<std::uint8_t>(rng() | 1);
        };
        // Bytes expected in the device's record, starting at an offset from its beginning.
        struct Placed {
            std::size_t offset;
            std::vector<std::uint8_t> bytes;
        };
        struct Set {
            std::string name;
            CCamera* camera;
            sim::ControlCamera* sim;
            std::function<void(std::vector<Placed>*)> act; // does the set, says where its bytes go
            int group;
        };
        // Takes a copy, because the sources are locals of the set functions and are gone when the
        // comparison runs.
        auto placed = [](std::vector<Placed>* out, std::size_t at, const void* p, std::size_t n) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            out->push_back({at, std::vector<std::uint8_t>(b, b + n)});
        };
        // Eight more than the record can hold, to show where the table is cut.
        std::vector<RfSensorEntry> sensors(40);
        fill(sensors.data(), sensors.size() * sizeof(RfSensorEntry));
        auto rfSet = [&](CCamera* c, std::uint32_t count) {
            // The returned function outlives this call, so camera and count are captured by value;
            // the sensor list lives on in the enclosing function and can be captured by reference.
            return [&, c, count](std::vector<Placed>* out) {
                RfHeader h{};
                h.count = count;
                EXPECT_EQ(c->SetRfParam(&h, sensors.data()), 1);
                // At most 32 entries are kept: a count of 40 must arrive as 32 with the first 32
                // entries, and 0 as 0 with none. The count lies at 1805 and the entries start 20
                // bytes later, at 1825.
                const std::uint32_t kept = std::min<std::uint32_t>(count, 32);
                placed(out, 1805, &kept, 4);
                placed(out, 1825, sensors.data(), kept * sizeof(RfSensorEntry));
            };
        };
        // The rows run in order on the same devices, so each one starts from what the earlier ones
        // left. The three sensor rows cover too many entries, exactly as many as fit, and none.
        const std::vector<Set> sets = {
            {"wifi", ext, &simExt, [&](std::vector<Placed>* out) {
                 WifiBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(ext->SetWifiParam(&b), 1);
                 placed(out, 0, &b, sizeof b);
             }, 0},
            {"eth", ext, &simExt, [&](std::vector<Placed>* out) {
                 EthBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(ext->SetEthParam(&b), 1);
                 placed(out, 642, &b, sizeof b);
             }, 1},
            {"pppoe", ext, &simExt, [&](std::vector<Placed>* out) {
                 PppoeBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(ext->SetPppoeParam(&b), 1);
                 placed(out, 836, &b, sizeof b);
             }, 2},
            {"main stream", ext, &simExt, [&](std::vector<Placed>* out) {
                 // Main stream values go to two places: 18335, and the older position 1096. The
                 // fourth value is also written alone at 18367, right behind the sub stream's 16
                 // bytes.
                 std::uint32_t v[4];
                 fill(v, sizeof v);
                 EXPECT_EQ(ext->SetMainStreamParam(v), 1);
                 placed(out, 18335, v, 16);
                 placed(out, 1096, v, 16);
                 placed(out, 18367, v + 3, 4);
             }, 3},
            {"sub stream", ext, &simExt, [&](std::vector<Placed>* out) {
                 // The sub stream lies directly behind the main one, at 18335 + 16 = 18351, and
                 // has no older position in this table.
                 std::uint32_t v[4];
                 fill(v, sizeof v);
                 EXPECT_EQ(ext->SetSubStreamParam(v), 1);
                 placed(out, 18351, v, 16);
             }, 3},
            {"osd ext", ext, &simExt, [&](std::vector<Placed>* out) {
                 // OSD goes to both positions on either type; the next row expects the same two
                 // offsets of the old type.
                 OsdBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(ext->SetOsdParam(&b), 1);
                 placed(out, 1112, &b, sizeof b);
                 placed(out, 18371, &b, sizeof b);
             }, 4},
            {"osd old", old, &simOld, [&](std::vector<Placed>* out) {
                 OsdBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(old->SetOsdParam(&b), 1);
                 placed(out, 1112, &b, sizeof b);
                 placed(out, 18371, &b, sizeof b);
             }, 4},
            {"audio ext", ext, &simExt, [&](std::vector<Placed>* out) {
                 // Unlike OSD, audio goes to one position, chosen by type: 18444 on the extended
                 // type and 1185 on the old one. The cast holds because both cameras are created
                 // as CCommonCamera.
                 std::uint32_t v[10];
                 fill(v, sizeof v);
                 static_cast<CCommonCamera*>(ext)->SetAudioParam(v);
                 placed(out, 18444, v, 40);
             }, 5},
            {"audio old", old, &simOld, [&](std::vector<Placed>* out) {
                 std::uint32_t v[10];
                 fill(v, sizeof v);
                 static_cast<CCommonCamera*>(old)->SetAudioParam(v);
                 placed(out, 1185, v, 40);
             }, 5},
            {"alarm", ext, &simExt, [&](std::vector<Placed>* out) {
                 AlarmBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(ext->SetAlarmParam(&b), 1);
                 placed(out, 1799, &b, sizeof b);
             }, 10},
            {"rf 40", ext, &simExt, rfSet(ext, 40), 11},
            {"rf 32", old, &simOld, rfSet(old, 32), 11},
            {"rf 0", ext, &simExt, rfSet(ext, 0), 11},
            {"location", ext, &simExt, [&](std::vector<Placed>* out) {
                 EXPECT_EQ(ext->SetLocationParam("porch"), 1);
                 // Five letters and the terminating zero make the 6 bytes.
                 placed(out, 17233, "porch", 6);
             }, 25},
            {"colour", ext, &simExt, [&](std::vector<Placed>* out) {
                 ColorBlock b;
                 fill(&b, sizeof b);
                 EXPECT_EQ(ext->SetColorParam(&b), 1);
                 placed(out, 17297, &b, sizeof b);
             }, 26},
        };
        for (const Set& s : sets) {
            SCOPED_TRACE("set " + s.name);
            std::vector<Placed> where;
            s.act(&where);
            ExpectOnly(s.camera, WM_PARAM_SET_RESP, 0);
            // Taken after the reply has come, when the device has applied the set.
            const auto state = s.sim->State();
            for (const Placed& p : where) {
                // The row without sensors expects no bytes, and an empty vector may give memcmp a
                // null pointer.
                if (!p.bytes.empty()) {
                    EXPECT_EQ(std::memcmp(Bytes(state->record) + p.offset, p.bytes.data(), p.bytes.size()), 0) << p.offset;
                }
            }
            DevParamRecord mine;
            s.camera->CopyParamRecord(&mine);
            // The placed bytes prove only the written fields. Comparing the whole group with the
            // cache also catches a set that disturbed the neighbouring fields on the device.
            EXPECT_TRUE(SameGroup(mine, state->record, s.group)) << "the rest of the group is the cache's";
        }

        // Per channel: channel 2's stream, channel 3's colour, the channel audio.
        std::vector<std::uint8_t> block(kChnStreamInputSize);
        // The input block mirrors the record from offset 1096 on, so its channel number stands at
        // 1225 - 1096 = 129 and the settings follow at 133.
        fill(block.data(), block.size());
        const std::uint32_t chn = 2;
        // Random bytes would name a channel that does not exist, so the number is overwritten
        // after the fill; the same is done for the colour's channel below.
        std::memcpy(block.data() + 129, &chn, 4);
        four->SetChnStreamParam(block.data());
        ExpectOnly(four, WM_PARAM_SET_RESP, 0);
        auto state = simFour.State();
        EXPECT_EQ(std::memcmp(state->chnStream[2], &chn, 4), 0);
        EXPECT_EQ(std::memcmp(state->chnStream[2] + 4, block.data() + 133, 163), 0);
        // The part before the channel number belongs to the device's record and not to the
        // channel; its first byte stands for it here.
        EXPECT_EQ(Bytes(state->record)[1096], block[0]);
        ColorBlock colour;
        fill(&colour, sizeof colour);
        colour.channel = 3;
        EXPECT_EQ(four->SetColorParam(&colour), 1);
        ExpectOnly(four, WM_PARAM_SET_RESP, 0);
        EXPECT_EQ(std::memcmp(simFour.State()->chnColor[3], &colour, 9), 0);
        std::uint32_t chnAudio[4];
        fill(chnAudio, sizeof chnAudio);
        four->SetChnAudioParam(chnAudio);
        ExpectOnly(four, WM_PARAM_SET_RESP, 0);
        EXPECT_EQ(std::memcmp(simFour.State()->record.chnAudio, chnAudio, 16), 0);

    }

    // Ruviru as the viewer starts it in account mode, and the signalling
    // simulator on loopback.
    void StartAccount() { ASSERT_TRUE(m_acct.Start(m_main.m_hWnd)); }

    // An account camera of the device behind the simulator, whose model answers
    // with the simulated camera's text side; its relay is the listener's address.
    template <class Camera>
    Camera* WanCamera(const std::string& id, std::uint32_t type, sim::ControlCamera& cam, int relayPort)
    {
        // The answerer keeps a reference to the simulator, which must therefore outlive the
        // account lab's use of it; TearDown stops the lab before it drops the simulators.
        sim::SimDevice d;
        d.answerer = [&cam](const std::string& request) { return cam.AnswerText(request); };
        return m_acct.AddCamera<Camera>(d, id, type, m_owner.m_hWnd, relayPort);
    }

    // Ruviru opens its stack and logs in on the first request (the NAT probe
    // alone takes seconds here): one get waited for generously, then a clean slate.
    void AccountReady(CCamera* camera)
    {
        camera->GetAlarmParam();
        // An ASSERT here ends only this helper, and the calling test goes on without a ready
        // login.
        ASSERT_TRUE(WaitFor(camera, WM_PARAM_ALARM_RESP, 1, 60000));
        // A condition that stays false makes this a plain 100 ms of pumping, which collects late
        // messages before the window is cleared. Other tests use the same idiom to show that
        // nothing more arrives.
        ui::PumpUntil([] { return false; }, 100);
        m_owner.m_received.clear();
    }

    // Inner requests of this type the simulator got from the client.
    int Requests(const std::string& type) { return m_acct.Requests(type); }

    std::string m_dir;
    std::vector<pid_t> m_children;
    std::vector<std::unique_ptr<sim::ControlCamera>> m_sims;
    // Declared before the map and the account lab, so the windows are destroyed after both and a
    // camera left there still has its owner.
    CTestWindow m_owner;
    CTestWindow m_main;
    LanCameras m_lan;
    camtest::AccountLab m_acct;
    // Both references point into m_acct, which has to stay declared before them.
    sim::SignalServer& m_signal = m_acct.signal;
    AccountRoute& m_route = m_acct.route;
};

} // namespace

// Follows two devices from first report to departure and return, and checks not just the fields
// but exactly which messages each change causes.
TEST_F(CameraLab, DiscoveryFillsTheIdentityAndFollowsTheCameraAway)
{
    const pid_t four = StartProgram("127.0.0.2", {"--id", "CAM4CH", "--type", "0xA1008", "--serial", "SN4",
                                                  "--channels", "front,back,left,right", "--location", "gate",
                                                  "--sys-version", "sys-4.1", "--app-version", "app-4.2",
                                                  "--interval-ms", "60000"});
    StartProgram("127.0.0.3", {"--id", "CAM401", "--type", "401", "--serial", "SN401", "--location", "hall"});
    const auto cams = Discover({"CAM4CH", "CAM401"});
    // Discover returns null for a device that did not come, so this guards the casts and calls
    // below.
    ASSERT_TRUE(cams[0] && cams[1]);
    auto* mul = dynamic_cast<CMulCamera*>(cams[0]);
    ASSERT_TRUE(mul) << "a four-channel type makes a four-channel camera";
    EXPECT_TRUE(dynamic_cast<CCommonCamera*>(cams[1]));

    // The second camera was started without version options, so its row holds the simulator's
    // defaults, 1.0.0 and 2.0.0.
    struct Expect {
        CCamera* camera;
        const char *id, *serial, *ip, *location, *sys, *app;
        std::uint32_t type;
    } rows[] = {{cams[0], "CAM4CH", "SN4", "127.0.0.2", "gate", "sys-4.1", "app-4.2", 0xA1008},
                {cams[1], "CAM401", "SN401", "127.0.0.3", "hall", "1.0.0", "2.0.0", 401}};
    for (const Expect& e : rows) {
        EXPECT_EQ(e.camera->GetDevId(), e.id);
        EXPECT_EQ(e.camera->GetSerial(), e.serial);
        EXPECT_EQ(e.camera->GetType(), e.type);
        EXPECT_EQ(e.camera->GetIp(), e.ip);
        EXPECT_EQ(e.camera->GetPort(), 19000u);
        EXPECT_EQ(e.camera->GetLocation(), e.location);
        EXPECT_EQ(e.camera->GetSysVersion(), e.sys);
        EXPECT_EQ(e.camera->GetAppVersion(), e.app);
        EXPECT_EQ(e.camera->GetUser(), "kelpo");
        EXPECT_EQ(e.camera->GetOnline(), 1);
        EXPECT_EQ(e.camera->GetState2(), 0);
        EXPECT_TRUE(e.camera->IsLan());
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mul->GetChnName(i), (std::vector<std::string>{"front", "back", "left", "right"})[i]);

    // All three waits come before the counting, so that the totals below are not taken while a
    // message is still on its way.
    ASSERT_TRUE(WaitFor(mul, WM_DEV_ONLINE_CHANGED));
    ASSERT_TRUE(WaitFor(cams[1], WM_DEV_ONLINE_CHANGED));
    ASSERT_TRUE(WaitFor(mul, WM_DEV_STATE_CHANGED, 1, 10000, &m_main));
    auto seq = Of(m_owner, mul);
    // Channel names are announced before the online change, and the filled location brings the
    // owner no message of its own. The single-channel camera has no channel names to report, hence
    // one message.
    ASSERT_EQ(seq.size(), 2u);
    EXPECT_EQ(seq[0].message, WM_DEV_CHNNAME_CHANGED);
    EXPECT_EQ(seq[1].message, WM_DEV_ONLINE_CHANGED);
    EXPECT_EQ(Of(m_owner, cams[1]).size(), 1u);

    // The same report again changes nothing and posts nothing.
    m_owner.m_received.clear();
    m_main.m_received.clear();
    m_lan.Repeat("CAM4CH");
    m_lan.Repeat("CAM401");
    // Repeat ran on this thread, so anything it posted is already queued and one pass over the
    // queue is enough.
    ui::ProcessPending();
    EXPECT_TRUE(m_owner.m_received.empty());
    EXPECT_TRUE(m_main.m_received.empty());

    // Away at SIGTERM (its goodbye), back at its restart: one message each.
    EndProgram(four, SIGTERM);
    // The window was cleared before, so this first online change is the departure; the return is
    // waited for as the second.
    ASSERT_TRUE(WaitFor(mul, WM_DEV_ONLINE_CHANGED));
    EXPECT_EQ(mul->GetOnline(), 0);
    StartProgram("127.0.0.2", {"--id", "CAM4CH", "--type", "0xA1008", "--serial", "SN4", "--channels",
                               "front,back,left,right", "--location", "gate"});
    ASSERT_TRUE(WaitFor(mul, WM_DEV_ONLINE_CHANGED, 2));
    EXPECT_EQ(mul->GetOnline(), 1);
    EXPECT_EQ(Of(m_owner, mul).size(), 2u) << "names and location unchanged";
    // Tests hold raw camera pointers over an absence, which works only while the object is kept
    // and reused.
    EXPECT_EQ(m_lan.Find("CAM4CH"), mul) << "the same camera";
}

TEST_F(CameraLab, EveryGroupGetsAndSetsTheBytesOfItsCopyTable)
{
    // Three seeds give three different images, so a reply delivered to the wrong camera would not
    // match its own device.
    sim::ControlCamera& simExt = StartSim("127.0.0.2", "EXT", 0x10101, Pattern(1, 32));
    sim::ControlCamera& simOld = StartSim("127.0.0.3", "OLD", 0x1001, Pattern(2, 32));
    sim::ControlCamera& simFour = StartSim("127.0.0.4", "FOUR", 0xA1008, Pattern(3, 0));
    const auto cams = Discover({"EXT", "OLD", "FOUR"});
    ASSERT_TRUE(cams[0] && cams[1] && cams[2]);
    CCamera* ext = cams[0];
    CCamera* old = cams[1];
    auto* four = static_cast<CMulCamera*>(cams[2]);
    // Removes the messages caused by discovery, since the table expects exactly one message after
    // each request.
    ui::PumpUntil([] { return false; }, 100);
    m_owner.m_received.clear();

    GroupTable(ext, simExt, old, simOld, four, simFour);
    DevParamRecord cache;
    ext->CopyParamRecord(&cache);

    // A refused set is a failure, and its values stay in the cache.
    EXPECT_EQ(ext->LanSetParam(Mask({PARAM_BASEINFO}), &cache, 1), 1);
    ASSERT_TRUE(WaitFor(ext, WM_PARAM_SET_RESP));
    EXPECT_EQ(Of(m_owner, ext).back().lParam, 4) << "read only";
}

TEST_F(CameraLab, AWrongPasswordInTheSettingsFailsTheSet)
{
    // A section named after the device id overrides the general account for that device. It is
    // written before discovery starts, so the camera gets the wrong password from its first
    // report.
    WriteSettings("[account.LOCKED]\nuser=kelpo\npassword=wrong\n");
    sim::ControlCamera& sim = StartSim("127.0.0.2", "LOCKED", 0x10101, {});
    const auto cams = Discover({"LOCKED"});
    ASSERT_TRUE(cams[0]);
    AlarmBlock b{};
    b.protection = 1;
    // The call still returns 1, because the login is checked at the device; the failure shows only
    // in the message.
    EXPECT_EQ(cams[0]->SetAlarmParam(&b), 1);
    ASSERT_TRUE(WaitFor(cams[0], WM_PARAM_SET_RESP));
    EXPECT_EQ(Of(m_owner, cams[0]).back().lParam, 1) << "ErrorCode 1";
    // The device counted one rejected login and carried out no set, so the failure comes from the
    // credentials and not from the values.
    EXPECT_EQ(sim.Stats().badCredentials, 1);
    EXPECT_EQ(sim.Stats().sets, 0);
}

// Both cameras use one local library, so replies have to be matched to the camera that asked even
// when they overlap.
TEST_F(CameraLab, TwoCamerasAtOnceKeepTheirRepliesApart)
{
    sim::ControlCamera& simA = StartSim("127.0.0.2", "CAMA", 0x10101, {});
    sim::ControlCamera& simB = StartSim("127.0.0.3", "CAMB", 0x10101, {});
    const auto cams = Discover({"CAMA", "CAMB"});
    ASSERT_TRUE(cams[0] && cams[1]);
    CCamera* a = cams[0];
    CCamera* b = cams[1];
    ui::PumpUntil([] { return false; }, 100);
    m_owner.m_received.clear();

    for (int round = 0; round < 100; ++round) {
        for (CCamera* c : {a, b}) {
            AlarmBlock v{};
            // Each camera sets a value of its own, so a swapped reply would leave the other one's
            // number in the cache.
            v.protection = c == a ? 10 : 20;
            v.preRecord = static_cast<std::uint16_t>(round);
            // The get follows without waiting for the set, which leaves four requests open between
            // the two cameras in each round.
            c->SetAlarmParam(&v);
            c->GetAlarmParam();
        }
        // Messages are not cleared between rounds, so the totals grow: round 0 waits for 1 of each
        // kind and round 99 for 100.
        const std::size_t want = static_cast<std::size_t>(round) + 1;
        ASSERT_TRUE(ui::PumpUntil(
            [&] {
                return Count(m_owner, a, WM_PARAM_ALARM_RESP) >= want && Count(m_owner, a, WM_PARAM_SET_RESP) >= want &&
                       Count(m_owner, b, WM_PARAM_ALARM_RESP) >= want && Count(m_owner, b, WM_PARAM_SET_RESP) >= want;
            },
            20000))
            << "round " << round;
        for (CCamera* c : {a, b}) {
            DevParamRecord r;
            c->CopyParamRecord(&r);
            EXPECT_EQ(+r.alarm.protection, c == a ? 10 : 20) << "round " << round;
        }
    }
    for (const ReceivedMessage& m : m_owner.m_received) {
        EXPECT_TRUE(m.wParam == reinterpret_cast<WPARAM>(a) || m.wParam == reinterpret_cast<WPARAM>(b));
        if (m.message == WM_PARAM_SET_RESP) {
            EXPECT_EQ(m.lParam, 0);
        }
    }
    // 100 set replies and 100 alarm replies per camera; a lost, doubled or misdirected one changes
    // a total.
    EXPECT_EQ(Of(m_owner, a).size(), 200u);
    EXPECT_EQ(Of(m_owner, b).size(), 200u);
    EXPECT_EQ(+simA.State()->record.alarm.protection, 10);
    EXPECT_EQ(+simB.State()->record.alarm.protection, 20);

    // B's set waits at the device while A pans and sets its clock: the reply
    // stays B's, and A's two requests add no message.
    m_owner.m_received.clear();
    simB.HoldReplies("MSG_PUA_SET_PARAM_REQ", 1500);
    AlarmBlock v{};
    v.protection = 21;
    b->SetAlarmParam(&v);
    // A's requests must start while B's set is really waiting, so the test goes on only when the
    // device reports the held reply.
    ASSERT_TRUE(simB.WaitFor([](const sim::ControlCameraStats& s) { return s.heldReplies >= 1; }, 10000));
    const int setsBefore = simA.Stats().sets;
    EXPECT_EQ(a->PtzControl(1), 1);
    a->SyncDevTime();
    // The device counts pan and clock as sets, so two more show that both arrived although neither
    // posts a message.
    ASSERT_TRUE(simA.WaitFor([&](const sim::ControlCameraStats& s) { return s.sets >= setsBefore + 2; }, 10000));
    ASSERT_TRUE(WaitFor(b, WM_PARAM_SET_RESP));
    simB.HoldReplies("", 0);
    // Leaves time for a stray message to A before its absence is checked.
    ui::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(Of(m_owner, a).empty());
    ASSERT_EQ(Of(m_owner, b).size(), 1u);
    EXPECT_EQ(Of(m_owner, b)[0].lParam, 0);
}

TEST_F(CameraLab, PanTiltClockAndReboot)
{
    sim::ControlCamera& sim = StartSim("127.0.0.2", "PTZ", 0x10101, {}, 1000);
    const auto cams = Discover({"PTZ"});
    ASSERT_TRUE(cams[0]);
    CCamera* c = cams[0];
    ui::PumpUntil([] { return false; }, 100);
    m_owner.m_received.clear();

    // Baseline after discovery, so only the requests made by this test are counted.
    const int before = sim.Stats().requests;
    // Directions run from 1 to 4; the values just outside are refused at once with 0.
    EXPECT_EQ(c->PtzControl(0), 0);
    EXPECT_EQ(c->PtzControl(5), 0);
    for (int d = 1; d <= 4; ++d)
        EXPECT_EQ(c->PtzControl(d), 1);
    ASSERT_TRUE(sim.WaitFor([](const sim::ControlCameraStats& s) { return s.ptzTexts.size() >= 4; }, 10000));
    const auto stats = sim.Stats();
    // Compared in the order sent, which the LAN path keeps; the account test has to sort first.
    EXPECT_EQ(stats.ptzTexts, (std::vector<std::string>{"<PTZ><CMD>UP</CMD><STEP>0</STEP></PTZ>",
                                                          "<PTZ><CMD>DOWN</CMD><STEP>0</STEP></PTZ>",
                                                          "<PTZ><CMD>LEFT</CMD><STEP>0</STEP></PTZ>",
                                                          "<PTZ><CMD>RIGHT</CMD><STEP>0</STEP></PTZ>"}));
    EXPECT_EQ(stats.requests, before + 4) << "0 and 5 send nothing";
    EXPECT_EQ(stats.badCredentials, 0) << "the camera's own account";

    // The clock sent is UTC plus 28800 seconds, eight hours: at 00:00 UTC the device is set to
    // 08:00. Two seconds of difference are allowed for the way there.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) + 28800;
    c->SyncDevTime();
    ASSERT_TRUE(sim.WaitFor([](const sim::ControlCameraStats& s) { return !s.times.empty(); }, 10000));
    EXPECT_LE(std::llabs(sim.Stats().times.back() - now), 2);
    EXPECT_EQ(sim.Stats().reboots, 0);
    ui::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(m_owner.m_received.empty()) << "no reply wanted";

    // Unlike pan and clock, a reboot does report its outcome, and it does so before the device
    // falls silent, so the set reply is the first message.
    EXPECT_EQ(c->Reboot(), 1);
    ASSERT_TRUE(WaitFor(c, WM_PARAM_SET_RESP));
    EXPECT_EQ(Of(m_owner, c)[0].lParam, 0);
    // One online change for leaving and one for returning. The device stays silent for the 1000 ms
    // given to StartSim.
    ASSERT_TRUE(WaitFor(c, WM_DEV_ONLINE_CHANGED, 2, 15000)) << "away and back";
    EXPECT_EQ(sim.Stats().reboots, 1);
    EXPECT_EQ(c->GetOnline(), 1);
}

TEST_F(CameraLab, AHeldBackReplyDoesNotReachADestroyedCamera)
{
    sim::ControlCamera& sim = StartSim("127.0.0.2", "HELD", 0x10101, Pattern(5, 0));
    const auto cams = Discover({"HELD"});
    ASSERT_TRUE(cams[0]);
    ui::PumpUntil([] { return false; }, 100);
    m_owner.m_received.clear();
    // Kept as a number only for comparing message parameters; it is not dereferenced after the
    // camera is gone.
    const WPARAM gone = reinterpret_cast<WPARAM>(cams[0]);
    sim.HoldReplies("MSG_PUA_GET_PARAM_REQ", 800);
    cams[0]->GetAlarmParam();
    // The device must have taken the request before the camera is destroyed, or there would be no
    // late reply to test.
    ASSERT_TRUE(sim.WaitFor([](const sim::ControlCameraStats& s) { return s.heldReplies >= 1; }, 10000));
    // A new camera of the device (made first, so it cannot take the old one's
    // address) asks after the old one is gone: its reply comes behind the held one.
    auto fresh = std::make_unique<CCommonCamera>();
    fresh->SetOwner(m_owner.m_hWnd);
    LanDevInfo info{};
    std::strcpy(info.devId, "HELD");
    std::strcpy(info.user, "kelpo");
    std::strcpy(info.password, "kelpo");
    fresh->InitFromLanInfo(&info);
    m_lan.Forget("HELD");
    // Later replies are not held, while the one already held still runs out its 800 ms; the count
    // of 1 at the end confirms that the new request was not held.
    sim.HoldReplies("", 0);
    fresh->GetEthParam();
    // This reply comes behind the held one, so once it is here the old reply has already been
    // dealt with and a misdirected message would be in the window.
    ASSERT_TRUE(WaitFor(fresh.get(), WM_PARAM_ETH_RESP));
    ui::PumpUntil([] { return false; }, 100);
    // Looks for the old address and also for the alarm message itself, in case the late reply were
    // handed to the new camera.
    for (const ReceivedMessage& m : m_owner.m_received) {
        EXPECT_NE(m.wParam, gone);
        EXPECT_NE(m.message, WM_PARAM_ALARM_RESP);
    }
    EXPECT_EQ(sim.Stats().heldReplies, 1);
}

// Feeds reply texts straight to the account reply handlers, without login or signalling, so that
// each result can be tried with chosen flags and altered texts.
TEST_F(CameraLab, AccountRepliesReachTheirCamera)
{
    sim::ControlCamera& sim = StartSim("127.0.0.2", "WAN1", 0x10101, Pattern(9, 3));
    CCommonCamera camera;
    camera.SetOwner(m_owner.m_hWnd);
    ST_DEV_INFO_T info{};
    std::strcpy(info.DevId, "WAN1");
    std::strcpy(info.DevSn, "SNW");
    info.Type = 0x10101;
    camera.InitFromWanInfo(&info);
    // The lookup stands for the main window's search by id; the second one finds nothing, for the
    // case of an unknown device.
    CameraLookup find = [&](const char* id) -> CCamera* { return std::strcmp(id, "WAN1") == 0 ? &camera : nullptr; };
    CameraLookup nobody = [](const char*) -> CCamera* { return nullptr; };

    // Encodes a real request and lets the simulator answer it as text in this process, so the
    // replies have the device's own format. The length goes in as the buffer's size.
    auto request = [&](bool set, std::initializer_list<int> groups, DevParamRecord* record) {
        std::vector<char> text(102400);
        int length = static_cast<int>(text.size());
        const int ok = set ? QMX_Encode_SetParam("WAN1", "SNW", 0x10101, record, Mask(groups), text.data(), &length)
                           : QMX_Encode_GetParam("WAN1", "SNW", 0x10101, record, Mask(groups), text.data(), &length);
        EXPECT_EQ(ok, 1);
        return sim.AnswerText(text.data());
    };

    // A get reply of three groups, the sensor table among them.
    const std::string got = request(false, {PARAM_ETH, PARAM_ALARM, PARAM_RF}, nullptr);
    ASSERT_NE(got.find("MSG_PUA_GET_PARAM_RESP"), std::string::npos) << got;
    EXPECT_EQ(OnWanGetParamResp(got.c_str(), 1, find, m_main.m_hWnd), 1);
    // The result of this wait is not checked; too few messages show in the comparison of the ids.
    ui::PumpUntil([&] { return m_owner.m_received.size() >= 3; }, 5000);
    std::vector<UINT> ids;
    for (const ReceivedMessage& m : m_owner.m_received)
        ids.push_back(m.message);
    // One reply with three groups gives one message per group, in this order.
    EXPECT_EQ(ids, (std::vector<UINT>{WM_PARAM_ETH_RESP, WM_PARAM_ALARM_RESP, WM_PARAM_RF_RESP}));
    DevParamRecord cache;
    camera.CopyParamRecord(&cache);
    const auto state = sim.State();
    for (int g : {PARAM_ETH, PARAM_ALARM, PARAM_RF})
        EXPECT_TRUE(SameGroup(cache, state->record, g)) << g;
    EXPECT_EQ(+cache.rf.count, 3u);
    m_owner.m_received.clear();

    // No camera of that id: the failure goes to the main window, with its line.
    std::string lines;
    QoSetLogFile((::testing::TempDir() + "camera_lab").c_str(), false, true, 0, 0);
    QoGlobalLog().SetLineHook([](const char* line, void* out) { *static_cast<std::string*>(out) += line; }, &lines);
    EXPECT_EQ(OnWanGetParamResp(got.c_str(), 1, nobody, m_main.m_hWnd), 0);
    // Removed before the text is examined, because the hook writes into a local string.
    QoGlobalLog().SetLineHook(nullptr, nullptr);
    EXPECT_NE(lines.find("E OnWanGetParamResp did not find pNode !\r\n"), std::string::npos) << lines;
    // The message is not about a camera, so the wait accepts it with whatever parameter it
    // carries.
    ASSERT_TRUE(WaitFor(nullptr, WM_WAN_GETPARAM_FAILED, 1, 5000, &m_main));

    // Set replies: the device's ErrorCode and the success flag decide.
    DevParamRecord record{};
    const std::string done = request(true, {PARAM_ALARM}, &record);
    const std::string refused = request(true, {PARAM_BASEINFO}, &record);
    ASSERT_NE(refused.find("<ErrorCode>4</ErrorCode>"), std::string::npos) << refused;
    // A reply that is otherwise good but has no error code must count as a failure and not as code
    // 0.
    std::string noCode = done;
    noCode.erase(noCode.find("<ErrorCode>"), std::string("<ErrorCode>0</ErrorCode>").size());
    // A reply text, the success flag given with it, the lookup, whether a camera is reached, and
    // the result that camera must post.
    struct Row {
        std::string text;
        int success;
        const CameraLookup* find;
        int reached;
        LPARAM result;
    } rows[] = {
        {done, 1, &find, 1, 0},     {done, 0, &find, 1, 1},     {refused, 1, &find, 1, 1},
        {noCode, 1, &find, 1, 1},   {done, 0x100, &find, 1, 1}, {"WAN1:0", 0, &find, 1, 1},
        {done, 1, &nobody, 0, -9},
    };
    // Result 0 needs both an ErrorCode of 0 and a flag of exactly 1: the good reply with flag
    // 0x100 fails, though a test for nonzero would accept it. A plain "WAN1:0" still finds its
    // camera by the id. With nobody found, the -9 is not compared.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text + " / " + std::to_string(r.success));
        m_owner.m_received.clear();
        EXPECT_EQ(OnWanSetParamResp(r.text.c_str(), r.success, *r.find), r.reached);
        ui::PumpUntil([] { return false; }, 50);
        if (r.reached) {
            ASSERT_EQ(m_owner.m_received.size(), 1u);
            EXPECT_EQ(m_owner.m_received[0].message, WM_PARAM_SET_RESP);
            EXPECT_EQ(m_owner.m_received[0].lParam, r.result);
        } else {
            EXPECT_TRUE(m_owner.m_received.empty());
        }
    }
}

TEST_F(CameraLab, AccountRecordsFillTheAccountFields)
{
    const fs::path home = fs::path(m_dir) / "tirvane";
    fs::create_directories(home);
    sim::AccountServerConfig config;
    // One call writes the client's key file and fills the server's configuration, so both sides
    // work with the same keys.
    WriteRandomKeyFile(home / "Tirvane.ini", &config, "[TIMEOUTS]\nWAIT_MS=1000\nAGE_MS=5000\nCONNECT_MS=2000\n");
    setenv("TIRVANE_HOME", home.c_str(), 1);
    // Unloaded first, so that the load below starts afresh after TIRVANE_HOME has been set.
    WANAPI_UnLoadDll();
    sim::AccountServer server(config);
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(WANAPI_LoadDll(), 1);
    // Filled by the list callback while the test thread polls it, hence the mutex.
    struct Got {
        std::mutex m;
        std::vector<ST_DEV_INFO_T> devs;
        int calls = 0;
    } got;
    ASSERT_EQ(WANAPI_Login("127.0.0.1", server.Port(), "demo", "demo123",
                           [](void*, void*) {}, nullptr), 1);
    ASSERT_EQ(WANAPI_GetDevList("demo", [](void* data, void* user) {
        auto* g = static_cast<Got*>(user);
        std::lock_guard<std::mutex> hold(g->m);
        // Null and the pointer value 1 are signals and not lists, so they must not be
        // dereferenced; the call is counted all the same.
        if (data && data != reinterpret_cast<void*>(1)) {
            auto* l = static_cast<ST_LIST_T*>(data);
            for (int i = 0; i < l->count; ++i)
                g->devs.push_back(static_cast<ST_DEV_INFO_T*>(l->records)[i]);
        }
        ++g->calls;
    }, &got), 1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(got.m);
        return got.calls > 0;
    }, 10000));
    // Unloading before the list is read ends the callbacks' use of got, so it can be walked
    // without the lock and may leave scope later.
    WANAPI_UnLoadDll();
    std::map<std::string, ST_DEV_INFO_T> byId;
    for (const ST_DEV_INFO_T& d : got.devs)
        byId[d.DevId] = d;
    // Checked first because indexing the map with an absent id would create an empty record and
    // hide the cause.
    ASSERT_EQ(byId.count("DEV0002"), 1u);

    const ST_DEV_INFO_T& garage = byId["DEV0002"];
    ASSERT_TRUE(CCamera::IsMulChnDev(static_cast<std::uint32_t>(garage.Type)));
    CMulCamera mul;
    mul.SetOwner(m_owner.m_hWnd);
    // Put online before the record is applied, to show that the account fields leave that state
    // alone; the message it causes is cleared.
    mul.SetOnline(1);
    ui::ProcessPending();
    m_owner.m_received.clear();
    EXPECT_EQ(mul.InitFromWanInfo(&garage), 1);
    EXPECT_EQ(mul.GetDevId(), "DEV0002");
    EXPECT_EQ(mul.GetSerial(), "SN0002");
    // 659464 is 0xA1008 in decimal, the four-channel type.
    EXPECT_EQ(mul.GetType(), 659464u);
    EXPECT_EQ(mul.GetLocation(), "Garage");
    EXPECT_EQ(mul.GetGroup(), 2u);
    EXPECT_EQ(mul.GetRelayServer(), "127.0.0.3");
    EXPECT_EQ(mul.GetRelayPort(), 7201u);
    EXPECT_EQ(mul.GetP2PServer(), "127.0.0.2");
    EXPECT_EQ(mul.GetP2PPort(), 7100u);
    EXPECT_FALSE(mul.IsLan());
    EXPECT_EQ(mul.GetOnline(), 1) << "online state is the account states' business";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mul.GetChnName(i), (std::vector<std::string>{"Gate", "Drive", "Yard", "Back"})[i]);
    ASSERT_TRUE(WaitFor(&mul, WM_DEV_CHNNAME_CHANGED));
    ASSERT_TRUE(WaitFor(&mul, WM_DEV_STATE_CHANGED, 1, 5000, &m_main));
    // The channel names are the owner's only message, while the change of state goes to the main
    // window.
    EXPECT_EQ(Of(m_owner, &mul).size(), 1u);
    // Refreshed from the same record: nothing changes.
    m_owner.m_received.clear();
    m_main.m_received.clear();
    mul.InitFromWanInfo(&garage);
    ui::PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(m_owner.m_received.empty());
    EXPECT_TRUE(m_main.m_received.empty());

    CCommonCamera door;
    door.InitFromWanInfo(&byId["DEV0001"]);
    EXPECT_EQ(door.GetLocation(), "Front door");
    EXPECT_EQ(door.GetRelayPort(), 7200u);
    EXPECT_EQ(door.GetType(), 1002u);
}

// The same table on the account path: requests through Ruviru's exports to the
// signalling simulator, whose device model answers with the simulated cameras'
// text side; nothing goes to the relay.
TEST_F(CameraLab, EveryGroupGetsAndSetsOnTheAccountPath)
{
    sim::ControlCamera& simExt = StartSim("127.0.0.2", "WEXT", 0x10101, Pattern(1, 32));
    sim::ControlCamera& simOld = StartSim("127.0.0.3", "WOLD", 0x1001, Pattern(2, 32));
    sim::ControlCamera& simFour = StartSim("127.0.0.4", "WFOUR", 0xA1008, Pattern(3, 0));
    // On an address of its own, so a connection there can come only from a camera using the relay
    // given to it.
    Listener relay("127.0.0.5");
    ASSERT_NE(relay.port, 0);
    StartAccount();
    CCamera* ext = WanCamera<CCommonCamera>("WEXT", 0x10101, simExt, relay.port);
    CCamera* old = WanCamera<CCommonCamera>("WOLD", 0x1001, simOld, relay.port);
    CMulCamera* four = WanCamera<CMulCamera>("WFOUR", 0xA1008, simFour, relay.port);
    // The cast gives the list one element type, which the compiler needs to deduce it.
    for (CCamera* c : {ext, old, static_cast<CCamera*>(four)})
        AccountReady(c);

    GroupTable(ext, simExt, old, simOld, four, simFour);
    // The counts show that the requests really went through signalling; discovery is not started
    // in this test, so there is no LAN report to fill the cameras either.
    EXPECT_GT(Requests("MSG_PUA_GET_PARAM_REQ"), 0);
    EXPECT_GT(Requests("MSG_PUA_SET_PARAM_REQ"), 0);
    EXPECT_FALSE(relay.Connected()) << "the relay got a connection";
}

// Pan-tilt on the account path: the four texts reach the device, other
// directions send nothing. A set the device refuses posts a failure.
TEST_F(CameraLab, AccountPanTiltAndARefusedSet)
{
    sim::ControlCamera& sim = StartSim("127.0.0.2", "WPTZ", 0x10101, Pattern(4, 0));
    Listener relay("127.0.0.5");
    StartAccount();
    CCamera* camera = WanCamera<CCommonCamera>("WPTZ", 0x10101, sim, relay.port);
    AccountReady(camera);

    EXPECT_EQ(camera->PtzControl(0), 0);
    EXPECT_EQ(camera->PtzControl(5), 0);
    for (int direction = 1; direction <= 4; ++direction)
        EXPECT_EQ(camera->PtzControl(direction), 1);
    ASSERT_TRUE(sim.WaitFor([](const sim::ControlCameraStats& s) { return s.ptzTexts.size() >= 4; }, 20000));
    std::vector<std::string> expected;
    // Builds the expected texts with step 0, the value the LAN test also sees in its four
    // commands.
    for (auto* command : {&PtzUpCmd, &PtzDownCmd, &PtzLeftCmd, &PtzRightCmd}) {
        char text[260] = {};
        command(0, text);
        expected.emplace_back(text);
    }
    // Ruviru's worker keeps no order among queued parameter requests.
    std::vector<std::string> got = sim.Stats().ptzTexts;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // The request made while getting ready was a get, so these four sets are the four directions,
    // and 0 and 5 sent nothing.
    EXPECT_EQ(Requests("MSG_PUA_SET_PARAM_REQ"), 4);
    // Ruviru notifies every set reply, pan-tilt's too, and each reaches the camera.
    ASSERT_TRUE(WaitFor(camera, WM_PARAM_SET_RESP, 4, 20000));
    // The four pan replies are waited for and cleared, so the failure below cannot be mistaken for
    // one of them.
    ui::PumpUntil([] { return false; }, 100);
    m_owner.m_received.clear();

    // The device model answers ErrorCode 1.
    sim::SignalFault refuse;
    refuse.errorCode = 1;
    // The fault is set after the pan requests have been answered, so it applies to the alarm set
    // alone.
    m_signal.SetFault("MSG_PUA_SET_PARAM_REQ", refuse);
    AlarmBlock alarm{};
    alarm.protection = 1;
    EXPECT_EQ(camera->SetAlarmParam(&alarm), 1);
    ASSERT_TRUE(WaitFor(camera, WM_PARAM_SET_RESP, 1, 20000));
    EXPECT_EQ(Of(m_owner, camera).back().lParam, 1);
    EXPECT_FALSE(relay.Connected());
}

// A group set over the LAN reads back through Ruviru: the Device_Get notify
// text decodes to exactly the bytes that were set.
TEST_F(CameraLab, AGroupSetOnTheLanComesBackThroughRuviru)
{
    sim::ControlCamera& sim = StartSim("127.0.0.2", "BOTH", 0x10101, Pattern(6, 0));
    const auto cams = Discover({"BOTH"});
    ASSERT_TRUE(cams[0]);
    StartAccount();
    sim::SimDevice d;
    d.id = "BOTH";
    d.gip = d.lip = "127.0.0.1";
    d.answerer = [&sim](const std::string& request) { return sim.AnswerText(request); };
    m_signal.AddDevice(d);
    // The callback below is a plain function without captures and can reach only static data. It
    // runs on another thread, hence the atomics.
    static std::atomic<int> status{-100};
    static std::atomic<int> calls{0};
    std::mt19937 rng(23);
    // Base info is left out because the device refuses to have it set, and the sensor group
    // because its table needs a matching count.
    for (int group : {PARAM_WIFI, PARAM_ETH, PARAM_PPPOE, PARAM_STREAM, PARAM_OSD, PARAM_AUDIO, PARAM_ALARM,
                      PARAM_LOCATION, PARAM_COLOR}) {
        SCOPED_TRACE(group);
        auto record = std::make_unique<DevParamRecord>();
        std::memset(record.get(), 0, sizeof *record);
        auto* bytes = reinterpret_cast<std::uint8_t*>(record.get());
        // Only the group's own ranges are filled; everything else stays zero.
        for (const local::ByteRange& r : local::GroupRanges(group))
            for (std::size_t i = 0; i < r.size; ++i)
                bytes[r.offset + i] = static_cast<std::uint8_t>(rng() | 1);
        if (group == PARAM_LOCATION)
            record->location[sizeof record->location - 1] = '\0';
        // Reset before each set, or the count from the previous group would end the wait at once.
        calls = 0;
        QMX_SetCallBack(3, [](void* data, void*, void*) {
            // The result travels as the pointer's numeric value. It is stored before the count is
            // raised, so whoever sees the count also sees the matching status.
            status = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
            ++calls;
        }, nullptr);
        ASSERT_EQ(QMX_SetParam("BOTH", "kelpo", "kelpo", record.get(), Mask({group})), 1);
        ASSERT_TRUE(WaitUntil([] { return calls.load() > 0; }, 10000));
        EXPECT_EQ(status.load(), 0);

        std::vector<char> text(102400);
        int length = static_cast<int>(text.size());
        ASSERT_EQ(QMX_Encode_GetParam("BOTH", "SN-BOTH", 0x10101, nullptr, Mask({group}), text.data(), &length), 1);
        // Taken before the request, so that the last entry is known to be this group's reply and
        // not the previous one's.
        const std::size_t before = m_route.Gets().size();
        ASSERT_EQ(KavexRuviru_GetConfig("BOTH", text.data(), "127.0.0.1", m_signal.Port()), 1);
        ASSERT_TRUE(WaitUntil([&] { return m_route.Gets().size() > before; }, 20000));
        const std::string reply = m_route.Gets().back();
        auto back = std::make_unique<DevParamRecord>();
        // Zeroed first, so bytes the reply does not supply cannot match by chance what was set.
        std::memset(back.get(), 0, sizeof *back);
        ParamMask mask{};
        ASSERT_EQ(QMX_Decode_Param(reply.c_str(), back.get(), &mask), 1) << reply;
        // The mask tells which groups the text contained; the byte comparison means something only
        // if this one is among them.
        EXPECT_TRUE(mask.flags[group]);
        EXPECT_TRUE(SameGroup(*back, *record, group));
    }
    QMX_SetCallBack(3, nullptr, nullptr);
}
