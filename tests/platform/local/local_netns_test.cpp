// The local device library against simulated cameras, end to end, inside a
// network namespace each test makes for itself (multicast on lo). Cameras run
// as simcamera programs where the test kills or restarts them, in process
// where it inspects what they hold.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/local/qmx_local.h"
#include "platform/local/records/param_groups.h"
#include "platform/local/records/text_field.h"
#include "sim/camera/control_camera.h"
#include "sim/signal_server.h"
#include "tests/lab/netns_lab.h"

// Handed to posix_spawn, so that a spawned simcamera gets this process's variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using local::FieldText;

// The library, the sniffer and the hand-made announcements use this group and port. The cameras
// are started without being told them, so the values have to agree with the simulator's defaults.
constexpr const char* kGroup = "234.10.10.1";
constexpr int kPort = 13000;

using lab::RunProgram;

// Calls done on the test's own thread about every 20 ms, so it may run many times and should
// change nothing. The last call after the deadline catches a condition that came true during the
// final sleep.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string ReadText(const std::string& path)
{
    // A log that does not exist yet reads as empty, which lets the callers poll for it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of what one callback delivered, so that tests do not depend on the library's memory.
// Which members are filled depends on kind.
struct Event {
    Event() = default;
    explicit Event(int k, std::string i = {}) : kind(k), id(std::move(i)) {}
    // The number the callback was registered under: 0 found, 1 gone, 2 get, 3 set, 5 login, and
    // from 11 on the card replies. It stays -1 in the empty event that Last returns when nothing
    // matches.
    int kind = -1;
    std::string id;
    LanDevInfo info{};
    std::vector<std::string> channels;
    // The callback's second argument taken as a number, but for a set the first one. Zero means
    // success for sets and logins.
    std::intptr_t extra = 0;
    // The pointer registered with the callback, kept for gets and sets.
    void* context = nullptr;
    // Null when the get failed.
    std::shared_ptr<DevParamRecord> record;
    ParamMask mask{};
    std::vector<std::uint8_t> data; // card replies
    std::vector<std::string> items;
};

// Callbacks add events while the test thread waits and reads, so list is used under the mutex. A
// test that walks list itself must hold the mutex and must not call Count, Wait or Last meanwhile,
// since the mutex cannot be locked twice by one thread.
struct Events {
    std::mutex mutex;
    std::vector<Event> list;
    void Add(Event e)
    {
        std::lock_guard<std::mutex> hold(mutex);
        list.push_back(std::move(e));
    }
    // An empty id counts the events of every device.
    size_t Count(int kind, const std::string& id = "")
    {
        std::lock_guard<std::mutex> hold(mutex);
        size_t n = 0;
        for (const Event& e : list)
            n += e.kind == kind && (id.empty() || e.id == id);
        return n;
    }
    // n is the total since the last Clear and not a number of new events: after one login result,
    // the next is awaited with n of 2.
    bool Wait(int kind, size_t n, int ms, const std::string& id = "")
    {
        return WaitUntil([&] { return Count(kind, id) >= n; }, ms);
    }
    // Searches from the newest backwards and returns a copy, which stays valid when later
    // callbacks enlarge the list.
    Event Last(int kind)
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->kind == kind)
                return *it;
        return {};
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(mutex);
        list.clear();
    }
};

Events g_events;

// The callback's arguments do not say whether a device came or went, so the template gives each
// number a function of its own.
template <int Kind>
void OnDevice(void* data, void* extra, void*)
{
    const auto* d = static_cast<const LanDevInfo*>(data);
    Event e(Kind, std::string(FieldText(d->devId)));
    // This copies the channels pointer along with the rest. It must not be followed later; the
    // names are in e.channels.
    std::memcpy(&e.info, d, sizeof e.info);
    LanChannelEntry* channels = nullptr;
    // Copying the pointer's bytes from its offset works whatever the alignment of the member.
    std::memcpy(&channels, reinterpret_cast<const char*>(d) + offsetof(LanDevInfo, channels), sizeof channels);
    for (int i = 0; i < d->chnCount && channels; ++i)
        e.channels.emplace_back(FieldText(channels[i].name));
    e.extra = reinterpret_cast<std::intptr_t>(extra);
    g_events.Add(std::move(e));
}

void OnGet(void* data, void* extra, void* context)
{
    Event e(2);
    e.context = context;
    // A failed get comes with null data. The mask behind extra is then not read and record stays
    // null.
    if (data) {
        e.record = std::make_shared<DevParamRecord>();
        std::memcpy(e.record.get(), data, sizeof(DevParamRecord));
        std::memcpy(&e.mask, extra, sizeof e.mask);
    }
    g_events.Add(std::move(e));
}

void OnSet(void* data, void*, void* context)
{
    Event e(3);
    // For a set, data is no pointer but the result number itself.
    e.extra = reinterpret_cast<std::intptr_t>(data);
    e.context = context;
    g_events.Add(std::move(e));
}

void OnLogin(void* data, void* extra, void*)
{
    Event e(5, static_cast<const char*>(data));
    e.extra = reinterpret_cast<std::intptr_t>(extra);
    g_events.Add(std::move(e));
}

// Size is the size of the reply structure belonging to Kind. The two must match where the callback
// is registered, as Size bytes are copied without a check.
template <int Kind, std::size_t Size>
void OnCard(void* data, void* extra, void*)
{
    Event e(Kind);
    e.extra = reinterpret_cast<std::intptr_t>(extra);
    if (data) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        e.data.assign(b, b + Size);
        // A file list points to its entries outside the structure, so their names are copied now.
        // The pointer kept in e.data is not for later use.
        if (Kind == 13) {
            SDFileList f;
            std::memcpy(&f, data, sizeof f);
            for (std::uint32_t i = 0; i < f.count; ++i)
                e.items.emplace_back(FieldText(f.entries[i].name));
        }
    }
    g_events.Add(std::move(e));
}

class LocalLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sockets and threads made from here on belong to the new namespace, so this comes before
        // any camera or discovery is started.
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        char dir[] = "/tmp/locallabXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        // Short time-outs let the failing cases end within seconds. CAM4 has an account of its
        // own, which must win over the general one. The file has to be there before the first
        // start of discovery, when the settings are read.
        std::ofstream(m_dir + "/local.ini") << "[timeouts]\nconnect_ms=1000\nreply_ms=1500\noffline_ms=3000\n"
                                               "[account]\nuser=kelpo\npassword=kelpo\n"
                                               "[account.CAM4]\nuser=admin4\npassword=secret4\n";
        setenv("QMXLOCAL_HOME", m_dir.c_str(), 1);
        // g_events outlives the fixture, so events of an earlier test would otherwise be counted
        // here.
        g_events.Clear();
        QMX_SetCallBack(0, OnDevice<0>, nullptr);
        QMX_SetCallBack(1, OnDevice<1>, nullptr);
        QMX_SetCallBack(2, OnGet, nullptr);
        QMX_SetCallBack(3, OnSet, nullptr);
        QMX_SetCallBack(5, OnLogin, nullptr);
        QMX_SetCallBack(11, OnCard<11, sizeof(SDDirList)>, nullptr);
        QMX_SetCallBack(13, OnCard<13, sizeof(SDFileList)>, nullptr);
        QMX_SetCallBack(15, OnCard<15, sizeof(SDPlayResp)>, nullptr);
        QMX_SetCallBack(19, OnCard<19, sizeof(SDPlayPosResp)>, nullptr);
        QMX_SetCallBack(23, OnCard<23, sizeof(SDDownResp)>, nullptr);
    }

    void TearDown() override
    {
        // Discovery ends before the cameras do, so their end is not taken for devices going
        // offline. The folder goes last, because the logs are in it.
        QMX_StopDescover();
        QMX_SetCallBack(6, nullptr, nullptr);
        for (pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        m_cameras.clear();
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }

    // A simcamera program on address; its stdout goes to out. Waits until it
    // says it listens.
    pid_t StartProgram(const std::string& address, std::vector<std::string> extra, std::string* out = nullptr)
    {
        const char* media = std::getenv("CAMC_MEDIA");
        std::vector<std::string> args = {SIMCAMERA, "--address", address, "--h264",
                                         std::string(media ? media : "") + "/testsrc.h264", "--control"};
        args.insert(args.end(), extra.begin(), extra.end());
        // A restarted camera needs a fresh log, since an old one with the awaited words would end
        // the wait at once. In the discovery test CAM4 first gets number 2, with two programs
        // running before it, and number 1 after its restart.
        const std::string log = m_dir + "/cam-" + address + "-" + std::to_string(m_children.size()) + ".txt";
        const pid_t pid = lab::StartProgram(args, log, &m_children);
        EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("control port") != std::string::npos; }, 10000))
            << ReadText(log + ".err");
        // Holds what was printed by the time the camera listened; later output is not added.
        if (out)
            *out = ReadText(log);
        return pid;
    }

    // SIGTERM lets the camera send its goodbye, while SIGKILL leaves the library to notice the
    // silence.
    void EndProgram(pid_t pid, int sig)
    {
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
        // Once waited for, the pid may be given to another process, so TearDown must not find it
        // here.
        m_children.erase(std::remove(m_children.begin(), m_children.end(), pid), m_children.end());
    }

    sim::ControlCamera& StartCamera(sim::ControlCameraConfig c)
    {
        c.httpPort = -1;
        // The vector holds pointers, so the reference returned below stays valid when more cameras
        // are added.
        m_cameras.push_back(std::make_unique<sim::ControlCamera>(c));
        std::string error;
        EXPECT_TRUE(m_cameras.back()->Start(&error)) << error;
        return *m_cameras.back();
    }

    std::string m_dir;
    std::vector<pid_t> m_children;
    std::vector<std::unique_ptr<sim::ControlCamera>> m_cameras;
};

// A socket on the group, as any host on the LAN could have.
class GroupSniffer {
public:
    GroupSniffer()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        // Has to be set before bind, because other sockets in this test use the same port.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The interface address stays zero, which leaves the choice of interface to the system's
        // routes.
        ip_mreq m{};
        inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
        setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }
    ~GroupSniffer() { close(m_fd); }
    // Takes what is queued without waiting. The newline after each datagram keeps the end of one
    // and the start of the next from reading as one word.
    std::string Drain()
    {
        std::string all;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                return all;
            all.append(buf, static_cast<size_t>(n));
            all += '\n';
        }
    }

private:
    int m_fd = -1;
};

ParamMask Mask(std::initializer_list<int> groups)
{
    ParamMask m{};
    // Group numbers index flags directly and are not checked.
    for (int g : groups)
        m.flags[g] = 1;
    return m;
}

bool SameRanges(const DevParamRecord& a, const DevParamRecord& b, int group)
{
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    for (const local::ByteRange& r : local::GroupRanges(group))
        if (std::memcmp(x + r.offset, y + r.offset, r.size) != 0)
            return false;
    // The sensor entries are compared apart from the group's fixed ranges, and just as many as a's
    // count names; what lies behind them is not looked at.
    if (group == PARAM_RF && std::memcmp(a.sensors, b.sensors, a.rf.count * sizeof(RfSensorEntry)) != 0)
        return false;
    return true;
}

// The upgrade server's side of a firmware upgrade: a listener on 127.0.0.1 that
// takes the camera's connection and sends the header and the file.
class UpgradeListener {
public:
    UpgradeListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        // Port 0 lets the system pick a free port and getsockname reads it back. When a step
        // fails, Port stays 0, which the tests check for.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 4) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~UpgradeListener() { close(m_fd); }
    int Port() const { return m_port; }
    // The camera's connection, or -1 when none came within ms.
    int Accept(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        // Waiting in poll first keeps a test from hanging when the camera does not connect.
        return poll(&p, 1, ms) > 0 ? accept(m_fd, nullptr, nullptr) : -1;
    }
    // The length word, the header text naming the file's size (padded to
    // headerLength when that is given), then the file.
    static void Send(int fd, const std::vector<std::uint8_t>& file, std::uint32_t headerLength = 0)
    {
        const std::string text = "<BIN><INFO></INFO><SIZE>" + std::to_string(file.size()) + "</SIZE></BIN>\r\n";
        // The length counts a closing NUL as well. For a file of 10 bytes the text has 41
        // characters, so the word says 42 and the file begins at offset 46. A given headerLength
        // must not be below the text's length, as the resize would then cut the text.
        const std::uint32_t n = headerLength ? headerLength : static_cast<std::uint32_t>(text.size() + 1);
        std::string out(reinterpret_cast<const char*>(&n), 4);
        out += text;
        out.resize(4 + n, '\0');
        out.append(file.begin(), file.end());
        // When the camera has closed its end, MSG_NOSIGNAL turns the SIGPIPE that would end the
        // test program into an error return.
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

TEST_F(LocalLab, DiscoveryFindsCamerasByTheProbeAndFollowsThemOffAndOn)
{
    // Joined before the cameras start, so that their first announcements are captured too.
    GroupSniffer sniffer;
    std::string out2;
    // With 60 seconds between announcements, the cameras do not announce again by themselves while
    // the test looks for them.
    const pid_t cam2 = StartProgram("127.0.0.2", {"--id", "CAM2", "--interval-ms", "60000", "--location", "gate"}, &out2);
    const pid_t cam3 = StartProgram("127.0.0.3", {"--id", "CAM3", "--type", "0xA1008", "--interval-ms", "60000",
                                                  "--channels", "front,back,left,right", "--serial", "SN3"});
    pid_t cam4 = StartProgram("127.0.0.4", {"--id", "CAM4", "--interval-ms", "60000", "--mac", "aa:bb:cc:dd:ee:04"});
    // The start announcements have gone by: only the probe can bring the reports.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    ASSERT_TRUE(g_events.Wait(0, 3, 10000));
    // This wait is meant to run out: a fourth report within 2.5 seconds would be a repeat of one
    // of the three.
    EXPECT_FALSE(g_events.Wait(0, 4, 2500)) << "a camera was reported twice";
    for (const char* id : {"CAM2", "CAM3", "CAM4"})
        EXPECT_EQ(g_events.Count(0, id), 1u) << id;

    std::vector<Event> found;
    {
        // Copies the list so that the checks below do not hold the mutex and block a callback.
        std::lock_guard<std::mutex> hold(g_events.mutex);
        found = g_events.list;
    }
    for (const Event& e : found) {
        EXPECT_EQ(e.extra, 0);
        EXPECT_EQ(+e.info.state, 0u);
        if (e.id == "CAM2") {
            EXPECT_EQ(FieldText(e.info.ip), "127.0.0.2");
            EXPECT_EQ(FieldText(e.info.location), "gate");
            EXPECT_EQ(FieldText(e.info.user), "kelpo");
            EXPECT_EQ(FieldText(e.info.password), "kelpo");
            // The camera printed the port it really uses, so the announced one is compared with
            // that.
            EXPECT_NE(out2.find("video port " + std::to_string(+e.info.videoPort)), std::string::npos) << out2;
            EXPECT_TRUE(e.channels.empty());
        } else if (e.id == "CAM3") {
            EXPECT_EQ(+e.info.type, 0xA1008u);
            EXPECT_EQ(FieldText(e.info.serial), "SN3");
            EXPECT_EQ(e.channels, (std::vector<std::string>{"front", "back", "left", "right"}));
        } else {
            EXPECT_EQ(FieldText(e.info.mac), "aa:bb:cc:dd:ee:04");
            EXPECT_EQ(FieldText(e.info.sysVersion), "1.0.0");
            EXPECT_EQ(FieldText(e.info.appVersion), "2.0.0");
            EXPECT_EQ(FieldText(e.info.user), "admin4") << "the per-device account of the settings file";
            EXPECT_EQ(FieldText(e.info.password), "secret4");
        }
    }
    // The group carries announcements that any host can read, so neither the account values nor
    // the names of their elements may show up in them.
    const std::string seen = sniffer.Drain();
    EXPECT_NE(seen.find("MSG_LAN_ANNOUNCE"), std::string::npos);
    for (const char* secret : {"kelpo", "secret4", "admin4", "PASSWORD", "USER"})
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " went over multicast";

    // The page.
    const std::string page = m_dir + "/page.html";
    // With -f, curl's exit code is not 0 when the page comes back as an HTTP error.
    EXPECT_EQ(RunProgram({"curl", "-s", "-f", "-o", page, "http://127.0.0.2/index.html"}), 0);
    EXPECT_NE(ReadText(page).find("CAM2"), std::string::npos);

    EndProgram(cam2, SIGTERM);
    EXPECT_TRUE(g_events.Wait(1, 1, 10000, "CAM2")) << "goodbye";
    EndProgram(cam4, SIGKILL);
    EXPECT_TRUE(g_events.Wait(1, 1, 10000, "CAM4")) << "offline time-out";
    cam4 = StartProgram("127.0.0.4", {"--id", "CAM4", "--interval-ms", "60000"});
    // The first report of CAM4 is still in the list, so its return is the second.
    EXPECT_TRUE(g_events.Wait(0, 2, 10000, "CAM4")) << "back";
    EXPECT_EQ(g_events.Count(1, "CAM2"), 1u);
    // CAM3 announces once a minute and the offline time is 3 seconds, so the quiet between its
    // announcements must not be taken for its absence.
    EXPECT_EQ(g_events.Count(1, "CAM3"), 0u);

    QMX_StopDescover();
    g_events.Clear();
    // After the stop there are two causes for a callback, a new camera announcing every 100 ms and
    // the goodbye of another. Neither may lead to one within a second.
    StartProgram("127.0.0.2", {"--id", "CAM2", "--interval-ms", "100"});
    EndProgram(cam3, SIGTERM);
    EXPECT_FALSE(WaitUntil([] { return g_events.Count(0) + g_events.Count(1) > 0; }, 1000)) << "a callback after stop";
}

TEST_F(LocalLab, BadAnnouncementsAreDroppedLoggedAndNeverReported)
{
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    // A complete announcement that fits its sender. Each case spoils one thing in it, so the
    // logged reason can be traced to that change.
    const std::string good =
        "<Message Version=\"1.0.0\"><QMX_HEADER><MessageType>MSG_LAN_ANNOUNCE</MessageType></QMX_HEADER>"
        "<PUA_ID>BAD1</PUA_ID><PUA_TYPE>1</PUA_TYPE><PUA_SN>S</PUA_SN><IP>127.0.0.9</IP><MAC>M</MAC><LOCATE>L</LOCATE>"
        "<SYSVER>1</SYSVER><APPVER>1</APPVER><VPORT>1</VPORT><CPORT>2</CPORT><STATE>0</STATE><STATE2>0</STATE2>"
        "<CHNS></CHNS></Message>";
    std::string chns17;
    for (int i = 0; i < 17; ++i)
        chns17 += "<CHN>c</CHN>";
    std::string many = good;
    // The empty element is 13 characters long and is replaced by one with 17 names.
    many.replace(many.find("<CHNS></CHNS>"), 13, "<CHNS>" + chns17 + "</CHNS>");
    std::string other = good;
    // The text now claims another address than the socket below sends from.
    other.replace(other.find("127.0.0.9"), 9, "127.0.0.7");
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {good.substr(0, good.size() / 2), "not a well-formed message"},
        {good.substr(0, good.size() - 1), "not a well-formed message"},
        {many, "more than 16 channels"},
        {other, "address is not the sender's"},
    };
    sockaddr_in g{};
    g.sin_family = AF_INET;
    g.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &g.sin_addr);
    for (const Case& c : cases) {
        // A socket of its own for each case: the log names each sender once a minute.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.9", &s.sin_addr);
        // Port 0 makes the system choose one, which tells this case's log line from the others.
        // The address matches the one in the text, so just the last case fails on it.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s), 0);
        in_addr self{};
        inet_pton(AF_INET, "127.0.0.9", &self);
        // Sends through the interface that owns 127.0.0.9.
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &self, sizeof self);
        sendto(fd, c.text.data(), c.text.size(), 0, reinterpret_cast<sockaddr*>(&g), sizeof g);
        socklen_t len = sizeof s;
        getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
        const std::string line = "from 127.0.0.9:" + std::to_string(ntohs(s.sin_port)) + ": " + c.reason;
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The log may be written some time after the datagram was sent, so the files are
                // read again on each try.
                for (const auto& f : fs::directory_iterator(m_dir + "/log"))
                    if (ReadText(f.path()).find(line) != std::string::npos)
                        return true;
                return false;
            },
            5000))
            << line;
        close(fd);
    }
    EXPECT_EQ(g_events.Count(0), 0u);
}

TEST_F(LocalLab, SimcameraRefusesABadRecordImageAndABadGroup)
{
    const std::string image = m_dir + "/short.rec";
    // One byte short of a full record of 18552.
    std::ofstream(image, std::ios::binary) << std::string(18551, '\0');
    const char* media = std::getenv("CAMC_MEDIA");
    const std::string h264 = std::string(media ? media : "") + "/testsrc.h264";
    struct Case {
        std::vector<std::string> flags;
        std::string message;
    } cases[] = {
        {{"--record", image}, "is 18551 bytes, not 18552"},
        {{"--group", "234.10.10"}, "bad multicast group '234.10.10'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {SIMCAMERA, "--address", "127.0.0.2", "--h264", h264, "--control"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        // Bounds the run should the program accept the bad value, so that the wait below still
        // ends. The exit code would then show the difference.
        args.push_back("--seconds");
        args.push_back("1");
        const std::string err = m_dir + "/err.txt";
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawn returns the error number itself, so 0 is the check for success.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_NE(ReadText(err).find(c.message), std::string::npos) << ReadText(err);
    }
}

TEST_F(LocalLab, EachSettableGroupRoundTripsOnBothPaths)
{
    sim::ControlCameraConfig c2;
    c2.address = "127.0.0.2";
    c2.devId = "CAM2";
    c2.type = 0x10101;
    sim::ControlCameraConfig c3 = c2;
    c3.address = "127.0.0.3";
    c3.devId = "CAM3";
    c3.type = 0xA1008;
    // cams is indexed by the cam number of each case: 0 is CAM2 and 1 is CAM3, the one with four
    // channels.
    sim::ControlCamera* cams[] = {&StartCamera(c2), &StartCamera(c3)};
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    ASSERT_TRUE(g_events.Wait(0, 2, 10000));

    struct Case {
        const char* what;
        int cam;
        std::vector<int> groups;
        std::uint32_t sensors = 0;
        // The channel whose stream or colour values the case sets on the four-channel camera; -1
        // leaves the channels alone.
        int streamChn = -1;
        int colorChn = -1;
    } cases[] = {
        {"wifi", 0, {0}}, {"eth", 0, {1}}, {"pppoe", 0, {2}}, {"stream", 0, {3}}, {"osd", 0, {4}},
        {"audio", 0, {5}}, {"alarm", 0, {10}}, {"no sensors", 0, {11}, 0}, {"32 sensors", 0, {11}, 32},
        {"location", 0, {25}}, {"colour", 0, {26}}, {"channel 2 stream", 1, {3, 4, 6, 7, 8}, 0, 2},
        {"channel 3 colour", 1, {26}, 0, -1, 3},
    };
    std::mt19937 rng(23);
    for (const Case& k : cases) {
        // The first pass goes over the network with results in callbacks. The second has the
        // library encode a text and hands it straight to the camera's text side.
        for (bool account : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (account ? " (account texts)" : " (LAN)"));
            sim::ControlCamera& cam = *cams[k.cam];
            const std::string id = k.cam == 0 ? "CAM2" : "CAM3";
            // The state before the set is the base for the expected record, so it has to be taken
            // first.
            auto before = cam.State();
            auto record = std::make_shared<DevParamRecord>();
            std::memset(record.get(), 0, sizeof *record);
            auto* bytes = reinterpret_cast<std::uint8_t*>(record.get());
            // Random bytes go into the ranges of the case's groups alone; the rest of the record
            // stays zero.
            for (int g : k.groups)
                for (const local::ByteRange& r : local::GroupRanges(g))
                    for (std::size_t i = 0; i < r.size; ++i)
                        bytes[r.offset + i] = static_cast<std::uint8_t>(rng());
            // The group's random bytes may have landed on these fields. An arbitrary count would
            // be refused and arbitrary text might have no end, so valid values replace them after
            // the fill.
            record->rf.count = k.sensors;
            record->rf.table = k.sensors ? kRfTableMarker : 0;
            for (std::uint32_t i = 0; i < k.sensors; ++i)
                for (std::size_t b = 0; b < sizeof(RfSensorEntry); ++b)
                    reinterpret_cast<std::uint8_t*>(&record->sensors[i])[b] = static_cast<std::uint8_t>(rng());
            local::SetFieldText(record->location, "Hall " + std::to_string(rng() % 1000));
            local::SetFieldText(record->wifi.ssid, "net");
            record->chnStreamIndex = k.streamChn >= 0 ? static_cast<std::uint32_t>(k.streamChn) : 0;
            record->color.channel = k.colorChn >= 0 ? static_cast<std::uint32_t>(k.colorChn) : 0;
            const ParamMask mask = [&] {
                ParamMask m{};
                for (int g : k.groups)
                    m.flags[g] = 1;
                return m;
            }();
            std::shared_ptr<DevParamRecord> got;
            if (!account) {
                g_events.Clear();
                // A return of 1 says that the request was taken; whether the camera accepted it
                // comes later in the callback.
                ASSERT_EQ(QMX_SetParam(id.c_str(), "kelpo", "kelpo", record.get(), mask), 1);
                ASSERT_TRUE(g_events.Wait(3, 1, 5000));
                EXPECT_EQ(g_events.Last(3).extra, 0);
                // The get receives the same record, which also carries the channel numbers.
                ASSERT_EQ(QMX_GetParam(id.c_str(), "kelpo", "kelpo", record.get(), mask), 1);
                ASSERT_TRUE(g_events.Wait(2, 1, 5000));
                got = g_events.Last(2).record;
                ASSERT_TRUE(got);
            } else {
                std::vector<char> text(102400);
                int length = static_cast<int>(text.size());
                ASSERT_EQ(QMX_Encode_SetParam(id.c_str(), "SN", 1, record.get(), mask, text.data(), &length), 1);
                const std::string setReply = cam.AnswerText(text.data());
                EXPECT_NE(setReply.find("<ErrorCode>0</ErrorCode>"), std::string::npos) << setReply;
                // The call before replaced the capacity with the length of its text, so it has to
                // be set again.
                length = static_cast<int>(text.size());
                ASSERT_EQ(QMX_Encode_GetParam(id.c_str(), "SN", 1, record.get(), mask, text.data(), &length), 1);
                got = std::make_shared<DevParamRecord>();
                ParamMask m{};
                ASSERT_EQ(QMX_Decode_Param(cam.AnswerText(text.data()).c_str(), got.get(), &m), 1);
                EXPECT_EQ(FieldText(got->replyDeviceId), id);
            }
            for (int g : k.groups)
                EXPECT_TRUE(SameRanges(*record, *got, g)) << "group " << g << " came back changed";
            // The camera holds the values, and nothing else changed.
            auto after = cam.State();
            const bool four = k.cam == 1;
            // Works out what the camera should hold: the old record with the ranges of the set
            // groups laid over it.
            DevParamRecord expected;
            std::memcpy(&expected, &before->record, sizeof expected);
            auto* e = reinterpret_cast<std::uint8_t*>(&expected);
            for (int g : k.groups) {
                for (const local::ByteRange& r : local::GroupRanges(g)) {
                    // On the four-channel camera the stream block at offset 1225 and the colours
                    // belong to one channel. They are expected in the channel's own store, while
                    // the record keeps its old bytes.
                    if (four && ((g == 3 && r.offset == 1225) || g == 26))
                        continue;
                    std::memcpy(e + r.offset, bytes + r.offset, r.size);
                }
            }
            // Also entered for a sensor group with a count of 0, which must clear the list.
            if (k.sensors || std::find(k.groups.begin(), k.groups.end(), 11) != k.groups.end()) {
                std::memcpy(&expected.rf, &record->rf, sizeof expected.rf);
                // Zeroed first: entries beyond the new count must not survive from an earlier
                // list.
                std::memset(expected.sensors, 0, sizeof expected.sensors);
                std::memcpy(expected.sensors, record->sensors, k.sensors * sizeof(RfSensorEntry));
            }
            // Compares whole records, so a change outside the groups that were set shows as well.
            EXPECT_EQ(std::memcmp(&expected, &after->record, sizeof expected), 0);
            for (int ch = 0; ch < 4; ++ch) {
                // A stream block is 167 bytes and a colour block 9. With channel 2 set, entry 2
                // must equal the sent bytes and entries 0, 1 and 3 the old ones; with -1 all four
                // must be unchanged.
                if (ch == k.streamChn)
                    EXPECT_EQ(std::memcmp(after->chnStream[ch], bytes + 1225, 167), 0);
                else
                    EXPECT_EQ(std::memcmp(after->chnStream[ch], before->chnStream[ch], 167), 0) << "channel " << ch;
                if (ch == k.colorChn)
                    EXPECT_EQ(std::memcmp(after->chnColor[ch], bytes + 17297, 9), 0);
                else
                    EXPECT_EQ(std::memcmp(after->chnColor[ch], before->chnColor[ch], 9), 0) << "channel " << ch;
            }
        }
    }
}

TEST_F(LocalLab, CredentialsSilenceRoutingRebootTimeAndPanTilt)
{
    sim::ControlCameraConfig c2;
    c2.address = "127.0.0.2";
    c2.devId = "CAM2";
    c2.location = "two";
    c2.rebootSilenceMs = 1000;
    sim::ControlCameraConfig c3 = c2;
    c3.address = "127.0.0.3";
    c3.devId = "CAM3";
    c3.location = "three";
    sim::ControlCameraConfig c4 = c2;
    c4.address = "127.0.0.4";
    c4.devId = "CAM4";
    // A silent camera is still discovered, as the wait for three shows, but it does not answer
    // requests.
    c4.silent = true;
    sim::ControlCamera& cam2 = StartCamera(c2);
    StartCamera(c3);
    StartCamera(c4);
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    ASSERT_TRUE(g_events.Wait(0, 3, 10000));

    // A wrong password: login refused, a set fails and changes nothing.
    ASSERT_EQ(QMX_Login("CAM2", "kelpo", "wrong"), 1);
    ASSERT_TRUE(g_events.Wait(5, 1, 5000));
    // QMX_Login returned 1 as the request was sent; the refusal is the 1 in extra.
    EXPECT_EQ(g_events.Last(5).extra, 1);
    EXPECT_EQ(g_events.Last(5).id, "CAM2");
    ASSERT_EQ(QMX_Login("CAM2", "kelpo", "kelpo"), 1);
    ASSERT_TRUE(g_events.Wait(5, 2, 5000));
    EXPECT_EQ(g_events.Last(5).extra, 0);
    auto before = cam2.State();
    auto record = std::make_unique<DevParamRecord>();
    std::memset(record.get(), 0x33, sizeof *record);
    ASSERT_EQ(QMX_SetParam("CAM2", "kelpo", "wrong", record.get(), Mask({1})), 1);
    ASSERT_TRUE(g_events.Wait(3, 1, 5000));
    EXPECT_NE(g_events.Last(3).extra, 0);
    // The camera's present record must equal the one from before the refused set.
    EXPECT_EQ(std::memcmp(&before->record, &cam2.State()->record, sizeof(DevParamRecord)), 0);

    // A silent camera: the set fails within the reply time-out (1.5 s here).
    g_events.Clear();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(QMX_SetParam("CAM4", "kelpo", "kelpo", record.get(), Mask({1})), 1);
    ASSERT_TRUE(g_events.Wait(3, 1, 6000));
    EXPECT_NE(g_events.Last(3).extra, 0);
    // The settings allow 1 second to connect and 1.5 for the reply, so 5 leaves room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(QMX_SetParam("NOSUCH", "kelpo", "kelpo", record.get(), Mask({1})), 0) << "undiscovered device";

    // Two cameras asked at once: each reply reaches the context registered with its request.
    g_events.Clear();
    int ctx2 = 2, ctx3 = 3;
    // The registered context changes while earlier requests may still be under way. The library
    // has to keep the context each request was made with, or a reply would come with the other
    // camera's.
    for (int round = 0; round < 100; ++round) {
        QMX_SetCallBack(2, OnGet, &ctx2);
        ASSERT_EQ(QMX_GetParam("CAM2", "kelpo", "kelpo", nullptr, Mask({25})), 1);
        QMX_SetCallBack(2, OnGet, &ctx3);
        ASSERT_EQ(QMX_GetParam("CAM3", "kelpo", "kelpo", nullptr, Mask({25})), 1);
        // Waits for all replies so far after every 16 rounds, first for 32 after round 15. That
        // keeps the requests under way at 32 or fewer.
        if (round % 16 == 15) {
            ASSERT_TRUE(g_events.Wait(2, 2u * (round + 1), 10000));
        }
    }
    ASSERT_TRUE(g_events.Wait(2, 200, 20000));
    {
        std::lock_guard<std::mutex> hold(g_events.mutex);
        for (const Event& e : g_events.list) {
            ASSERT_TRUE(e.record);
            EXPECT_EQ(FieldText(e.record->location), e.context == &ctx2 ? "two" : "three");
        }
    }

    // The 64-bit time and the pan-tilt text reach the camera exactly.
    g_events.Clear();
    std::memset(record.get(), 0, sizeof *record);
    // The eight bytes all differ and the value needs more than 32 bits, so cut or swapped bytes
    // would show.
    record->system.time = 0x0123456789ABCDEFll;
    ASSERT_EQ(QMX_SetParam("CAM2", "kelpo", "kelpo", record.get(), Mask({12})), 1);
    // The angle brackets and the ampersand would break the message if they were not escaped on the
    // way.
    local::SetFieldText(record->ptz, "PTZ up 1 <step>&");
    ASSERT_EQ(QMX_SetParam("CAM2", "kelpo", "kelpo", record.get(), Mask({13, 20})), 1);
    // The camera's counters are read after both sets were answered, so both have reached it by
    // then.
    ASSERT_TRUE(g_events.Wait(3, 2, 5000));
    const sim::ControlCameraStats s = cam2.Stats();
    ASSERT_EQ(s.times.size(), 1u);
    EXPECT_EQ(s.times[0], 0x0123456789ABCDEFll);
    // Groups 13 and 20 are both flagged, yet one text is expected to arrive.
    ASSERT_EQ(s.ptzTexts.size(), 1u);
    EXPECT_EQ(s.ptzTexts[0], "PTZ up 1 <step>&");

    // Reboot: status 0, then offline and online again.
    g_events.Clear();
    std::memset(record.get(), 0, sizeof *record);
    // Uses group 12 like the time above; here the reboot member is what counts.
    record->system.reboot = 1;
    ASSERT_EQ(QMX_SetParam("CAM2", "kelpo", "kelpo", record.get(), Mask({12})), 1);
    ASSERT_TRUE(g_events.Wait(3, 1, 5000));
    EXPECT_EQ(g_events.Last(3).extra, 0);
    EXPECT_TRUE(g_events.Wait(1, 1, 10000, "CAM2"));
    EXPECT_TRUE(g_events.Wait(0, 1, 10000, "CAM2"));
}

TEST_F(LocalLab, CardListsPlaybackAndDownload)
{
    const std::string card = m_dir + "/card";
    fs::create_directories(card + "/20260101");
    for (int i = 1; i <= 150; ++i) {
        char name[32];
        // Three digits keep the order of names equal to the order of numbers. File i holds i
        // bytes, so a length tells which file was opened.
        std::snprintf(name, sizeof name, "rec%03d.avi", i);
        std::ofstream(card + "/20260101/" + name) << std::string(static_cast<size_t>(i), 'v');
    }
    sim::ControlCameraConfig c;
    c.address = "127.0.0.2";
    c.devId = "CAM2";
    c.cardDir = card;
    StartCamera(c);
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    ASSERT_TRUE(g_events.Wait(0, 1, 10000));

    SDFileReq files{};
    local::SetFieldText(files.path, "20260101");
    // Positions count from 1. The first page covers 1 to 100 and says with next 1 that more
    // follow; the second starts at 101, finds 50 and says 0.
    files.start = 1;
    files.count = 100;
    ASSERT_EQ(QMX_LanSD("CAM2", SD_LAN_FILELIST, &files), 1);
    // The structure is changed and sent again without waiting for the first reply, so the library
    // must be done with it when the call returns.
    files.start = 101;
    ASSERT_EQ(QMX_LanSD("CAM2", SD_LAN_FILELIST, &files), 1);
    ASSERT_TRUE(g_events.Wait(13, 2, 5000));
    {
        std::lock_guard<std::mutex> hold(g_events.mutex);
        std::vector<Event> pages;
        for (const Event& e : g_events.list)
            if (e.kind == 13)
                pages.push_back(e);
        ASSERT_EQ(pages.size(), 2u);
        SDFileList first, second;
        // Of the stored bytes the plain numbers are used; the names come from items, because the
        // pointer inside is out of date.
        std::memcpy(&first, pages[0].data.data(), sizeof first);
        std::memcpy(&second, pages[1].data.data(), sizeof second);
        EXPECT_EQ(+first.count, 100u);
        EXPECT_EQ(+first.next, 1u);
        EXPECT_EQ(pages[0].items.front(), "rec001.avi");
        EXPECT_EQ(+second.count, 50u);
        EXPECT_EQ(+second.next, 0u);
        EXPECT_EQ(pages[1].items.back(), "rec150.avi");
    }

    SDDirReq dirs{};
    local::SetFieldText(dirs.path, "../");
    dirs.start = 1;
    dirs.count = 10;
    // A path leading out of the card gives a failure callback: no data, and the error number in
    // extra.
    ASSERT_EQ(QMX_LanSD("CAM2", SD_LAN_DIRLIST, &dirs), 1);
    ASSERT_TRUE(g_events.Wait(11, 1, 5000));
    EXPECT_TRUE(g_events.Last(11).data.empty()) << "a folder outside the card";
    EXPECT_EQ(g_events.Last(11).extra, 3);

    SDPlayReq play{};
    local::SetFieldText(play.file, "20260101/missing.avi");
    ASSERT_EQ(QMX_LanSD("CAM2", SD_LAN_PLAY, &play), 1);
    ASSERT_TRUE(g_events.Wait(15, 1, 5000));
    SDPlayResp resp;
    // Unlike the refused folder, a missing file does bring a reply structure, with a status other
    // than 0.
    ASSERT_EQ(g_events.Last(15).data.size(), sizeof resp);
    std::memcpy(&resp, g_events.Last(15).data.data(), sizeof resp);
    EXPECT_NE(+resp.status, 0u);

    SDDownReq down{};
    local::SetFieldText(down.file, "20260101/rec077.avi");
    ASSERT_EQ(QMX_LanSD("CAM2", SD_LAN_DOWN, &down), 1);
    ASSERT_TRUE(g_events.Wait(23, 1, 5000));
    SDDownResp d;
    ASSERT_EQ(g_events.Last(23).data.size(), sizeof d);
    std::memcpy(&d, g_events.Last(23).data.data(), sizeof d);
    // rec077.avi was written with 77 bytes.
    EXPECT_EQ(+d.fileLength, 77u);
    EXPECT_EQ(FieldText(d.devId), "CAM2");
}

TEST_F(LocalLab, UpgradeNoticeFetchesTheFile)
{
    sim::ControlCameraConfig c;
    c.address = "127.0.0.2";
    c.devId = "CAM2";
    sim::ControlCamera& cam = StartCamera(c);
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    ASSERT_TRUE(g_events.Wait(0, 1, 10000));

    // A million bytes arrive in many pieces, and the random content shows lost or reordered ones.
    std::vector<std::uint8_t> firmware(1000000);
    std::mt19937 rng(101);
    for (auto& b : firmware)
        b = static_cast<std::uint8_t>(rng());
    UpgradeListener listener;
    ASSERT_NE(listener.Port(), 0);
    const int port = listener.Port();
    std::vector<std::string> progress;
    // The camera connects back after the notice, which this thread has yet to send, so the server
    // side waits on a thread of its own. It uses firmware, listener and progress by reference and
    // has to be joined before they are read or go away.
    std::thread server([&] {
        const int fd = listener.Accept(10000);
        if (fd < 0)
            return;
        UpgradeListener::Send(fd, firmware);
        for (;;) {
            std::uint32_t l = 0;
            pollfd q{fd, POLLIN, 0};
            // A progress message is a length word and that many characters. The loop ends when the
            // camera closes, is quiet for 10 seconds or names a length above 1019.
            if (poll(&q, 1, 10000) <= 0 || recv(fd, &l, 4, MSG_WAITALL) != 4 || l > 1019)
                break;
            std::string xml(l, '\0');
            if (recv(fd, xml.data(), l, MSG_WAITALL) != static_cast<ssize_t>(l))
                break;
            progress.push_back(xml);
        }
        close(fd);
    });
    // A host name and port 0 are refused with 0. Neither leads to a connection, so the one the
    // server accepts belongs to the third call.
    EXPECT_EQ(QMX_NotifyUpgrade("CAM2", "localhost", port), 0);
    EXPECT_EQ(QMX_NotifyUpgrade("CAM2", "127.0.0.1", 0), 0);
    EXPECT_EQ(QMX_NotifyUpgrade("CAM2", "127.0.0.1", port), 1);
    // After the join progress is complete and no longer written to.
    server.join();
    // The camera finishes on its own time after the connection ends, so its result is waited for.
    EXPECT_TRUE(cam.WaitFor([](const sim::ControlCameraStats& s) { return s.upgradeDone; }, 5000));
    EXPECT_TRUE(cam.Stats().upgradeFile == firmware);
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.back().find("<PER>100</PER>"), std::string::npos);
}

TEST_F(LocalLab, DiscoveryStartAndStopLeaveNoThreadOrDescriptor)
{
    sim::ControlCameraConfig c;
    c.address = "127.0.0.2";
    c.devId = "CAM2";
    c.announceMs = 20;
    StartCamera(c);
    // Counts directory entries: /proc/self/task has one for each thread and /proc/self/fd one for
    // each open descriptor. The descriptor of the iterator itself adds the same to both counts.
    auto count = [](const char* dir) {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator{});
    };
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1); // first start: settings and log opened
    ASSERT_TRUE(g_events.Wait(0, 1, 10000));
    QMX_StopDescover();
    // Counted after one full start and stop, so what the library opens once and keeps is not taken
    // for a leak.
    const auto threads = count("/proc/self/task");
    const auto fds = count("/proc/self/fd");
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
        // The pauses go 0, 10, 20, 30 and 40 ms and begin again, so the stops fall at different
        // points of discovery.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5 * 10));
        // The result is ignored: after a short pause the camera may not have been found yet.
        QMX_Login("CAM2", "kelpo", "kelpo"); // a request may be under way at the stop
        QMX_StopDescover();
    }
    EXPECT_EQ(count("/proc/self/task"), threads);
    EXPECT_EQ(count("/proc/self/fd"), fds);
}

// Each row a camera with one fault; each gives its named error: a failure
// callback and the library's log line, or a dropped announcement.
TEST_F(LocalLab, FaultyCamerasGiveNamedErrorsNeverACrash)
{
    struct Case {
        sim::ReplyFault fault;
        std::vector<int> groups;
        const char* log; // the library's line
    } cases[] = {
        {sim::ReplyFault::LongFrame, {1}, "no reply of kind 2 from F2"},
        {sim::ReplyFault::ShortGroup1, {1}, "get reply refused: group or item length wrong"},
        {sim::ReplyFault::Sensors33, {11}, "get reply refused: more than 32 sensors"},
        {sim::ReplyFault::CutAnnouncement, {}, "from 127.0.0.5:"},
        {sim::ReplyFault::Channels17, {}, "more than 16 channels"},
    };
    auto logged = [&](const std::string& text) {
        // The error code keeps a log folder that is not there from throwing; it counts as not
        // logged.
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(m_dir + "/log", ec))
            if (ReadText(f.path()).find(text) != std::string::npos)
                return true;
        return false;
    };
    // Numbers follow the order of the rows, and two of the expected lines depend on that: the
    // first row is F2 and the fourth sends from 127.0.0.5. Moving rows means changing those texts.
    int n = 2;
    for (const Case& c : cases) {
        sim::ControlCameraConfig cfg;
        cfg.address = "127.0.0." + std::to_string(n);
        cfg.devId = "F" + std::to_string(n);
        cfg.replyFault = c.fault;
        cfg.announceMs = 200;
        StartCamera(cfg);
        ++n;
    }
    ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
    // The first three cameras announce themselves properly and fail later, on a get. The last two
    // have bad announcements and must not be reported.
    ASSERT_TRUE(g_events.Wait(0, 3, 10000));
    EXPECT_FALSE(g_events.Wait(0, 4, 1000)) << "a camera with a bad announcement was reported";
    n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const std::string id = "F" + std::to_string(n++);
        // Rows without groups are the bad announcements, where there is no device to ask and just
        // the log line is checked.
        if (!c.groups.empty()) {
            g_events.Clear();
            ParamMask m{};
            for (int g : c.groups)
                m.flags[g] = 1;
            ASSERT_EQ(QMX_GetParam(id.c_str(), "kelpo", "kelpo", nullptr, m), 1);
            ASSERT_TRUE(g_events.Wait(2, 1, 6000));
            EXPECT_FALSE(g_events.Last(2).record) << "a failure gives a null record";
        }
        EXPECT_TRUE(WaitUntil([&] { return logged(c.log); }, 5000));
    }
}

namespace {

// One framed exchange with the signalling simulator.
std::string SignalExchange(int port, const std::string& text)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string frame(1, '\0');
        // The length goes low byte first and leaves out the closing NUL: 300 characters give 2C
        // 01. Two bytes limit the text to 65535.
        frame.push_back(static_cast<char>(text.size() & 0xFF));
        frame.push_back(static_cast<char>(text.size() >> 8));
        frame += text;
        frame.push_back('\0');
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        std::uint8_t h[3];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) > 0 && recv(fd, h, 3, MSG_WAITALL) == 3) {
            // One more than the length, for the NUL that follows the text and is taken off again
            // below. An incomplete reply is returned as empty, the same as no connection.
            reply.resize(static_cast<size_t>(h[1] | h[2] << 8) + 1);
            if (recv(fd, reply.data(), reply.size(), MSG_WAITALL) != static_cast<ssize_t>(reply.size()))
                reply.clear();
            else
                reply.pop_back();
        }
    }
    close(fd);
    return reply;
}

} // namespace

// The account texts the library builds, answered by the camera's text side
// behind the signalling simulator's device model, decode back to what was set.
TEST_F(LocalLab, AccountTextsThroughTheSignallingSimulator)
{
    sim::ControlCameraConfig c;
    c.address = "127.0.0.3";
    c.devId = "CAM3";
    c.type = 0xA1008;
    sim::ControlCamera& cam = StartCamera(c);
    sim::SignalServer server;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    sim::SimDevice device;
    device.id = "CAM3";
    // Keeps a reference to the camera. The fixture owns the camera and outlives the server, so the
    // reference stays good while the server can call it.
    device.answerer = [&cam](const std::string& request) { return cam.AnswerText(request); };
    server.AddDevice(device);

    auto record = std::make_unique<DevParamRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->color = {1, 10, 20, 30, 40, 3};
    local::SetFieldText(record->location, "roof");
    std::vector<char> text(102400);
    int length = static_cast<int>(text.size());
    ASSERT_EQ(QMX_Encode_SetParam("CAM3", "SN3", 0xA1008, record.get(), Mask({25, 26}), text.data(), &length), 1);
    const std::string set = SignalExchange(server.Port(), text.data());
    EXPECT_NE(set.find("MSG_PUA_SET_PARAM_RESP"), std::string::npos) << set;
    EXPECT_NE(set.find("<ErrorCode>0</ErrorCode>"), std::string::npos) << set;

    length = 10; // never cut: the needed length comes back
    EXPECT_EQ(QMX_Encode_GetParam("CAM3", "SN3", 0xA1008, record.get(), Mask({25, 26}), text.data(), &length), 0);
    EXPECT_GT(length, 10);
    // Uses the length the refused call gave back as the capacity, which shows that it is enough.
    ASSERT_EQ(QMX_Encode_GetParam("CAM3", "SN3", 0xA1008, record.get(), Mask({25, 26}), text.data(), &length), 1);
    const std::string get = SignalExchange(server.Port(), text.data());
    auto back = std::make_unique<DevParamRecord>();
    ParamMask mask{};
    ASSERT_EQ(QMX_Decode_Param(get.c_str(), back.get(), &mask), 1) << get;
    EXPECT_EQ(FieldText(back->replyDeviceId), "CAM3");
    EXPECT_EQ(std::memcmp(&back->color, &record->color, sizeof record->color), 0);
    EXPECT_EQ(FieldText(back->location), "roof");
    // The mask has to name the two groups in the reply and not group 0, which was not asked for.
    EXPECT_TRUE(mask.flags[25] && mask.flags[26] && !mask.flags[0]);
    server.Stop();
}

// The camera's upgrade faults, as the tool's upgrade server will see them, and
// the camera's own refusal of an oversized header. A stalled camera takes the
// file and then says nothing with the connection open, however long the server
// waits, until the server closes it or the camera stops.
TEST_F(LocalLab, UpgradeFaultsShowOnTheServerSide)
{
    struct Case {
        sim::UpgradeFault fault;
        std::uint32_t headerLength; // 0: a proper header
        int waitMs;                 // how long the server waits for the first progress
        bool stopCamera;            // the camera stops, not the server, while it waits
        const char* expect;         // what the server side reads
        const char* cameraError;    // how the camera's upgrade ended ("": done)
    } cases[] = {
        {sim::UpgradeFault::CloseEarly, 0, 10000, false, "closed", "closed early (fault)"},
        {sim::UpgradeFault::BigProgress, 0, 10000, false, "1020", ""},
        {sim::UpgradeFault::NoState, 0, 10000, false, "no state", ""},
        {sim::UpgradeFault::None, 5000, 10000, false, "closed", "header over 4 KiB"},
        // Several times the camera's own poll interval: a stall that ends on a
        // quiet spell shows as "closed".
        {sim::UpgradeFault::Stall, 0, 1500, false, "silent", "stalled (fault)"},
        {sim::UpgradeFault::Stall, 0, 1500, true, "silent", "stalled (fault)"},
    };
    // Cameras of earlier rows stay alive until TearDown, so each row takes a new address and id.
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expect) + " " + c.cameraError + (c.stopCamera ? " (camera stops)" : ""));
        sim::ControlCameraConfig cfg;
        cfg.address = "127.0.0." + std::to_string(n);
        cfg.devId = "U" + std::to_string(n++);
        cfg.upgradeFault = c.fault;
        sim::ControlCamera& cam = StartCamera(cfg);
        ASSERT_EQ(QMX_StartDescover(kGroup, kPort), 1);
        // Waits for this row's id, because earlier cameras can be reported again and older events
        // are still in the list.
        ASSERT_TRUE(g_events.Wait(0, 1, 10000, cfg.devId));
        UpgradeListener listener;
        ASSERT_NE(listener.Port(), 0);
        ASSERT_EQ(QMX_NotifyUpgrade(cfg.devId.c_str(), "127.0.0.1", listener.Port()), 1);
        const int fd = listener.Accept(10000);
        ASSERT_GE(fd, 0);
        UpgradeListener::Send(fd, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, c.headerLength);
        std::string seen;
        std::uint32_t l = 0;
        pollfd q{fd, POLLIN, 0};
        // Three outcomes are told apart: no event in the time is silence, an event with four bytes
        // is a message, and an event without them is a closed connection.
        const int ready = poll(&q, 1, c.waitMs);
        if (ready == 0) {
            seen = "silent";
        } else if (ready > 0 && recv(fd, &l, 4, MSG_WAITALL) == 4) {
            std::string xml(l, '\0');
            recv(fd, xml.data(), l, MSG_WAITALL);
            // Above 1019 the length itself is the result, so a message of 1020 reads as "1020".
            seen = l > 1019 ? std::to_string(l) : xml.find("<STATE>") == std::string::npos ? "no state" : "state";
        } else {
            seen = "closed";
        }
        EXPECT_EQ(seen, c.expect);
        if (c.stopCamera) {
            cam.Stop();
            pollfd end{fd, POLLIN, 0};
            char b;
            // recv returning 0 is the orderly end of the connection, which the stopping camera has
            // to bring about although its upgrade was stalled.
            EXPECT_TRUE(poll(&end, 1, 5000) > 0 && recv(fd, &b, 1, 0) == 0) << "the camera left the connection open";
        }
        // Closed before the wait below: a stalled camera that was not stopped ends its upgrade
        // when the server closes.
        close(fd);
        EXPECT_TRUE(cam.WaitFor([](const sim::ControlCameraStats& s) { return !s.upgradeError.empty() || s.upgradeDone; }, 5000));
        const sim::ControlCameraStats stats = cam.Stats();
        EXPECT_EQ(stats.upgradeError, c.cameraError);
        // A stalled upgrade must leave no reported state and no stored file, although the server
        // sent the whole file.
        if (c.fault == sim::UpgradeFault::Stall) {
            EXPECT_TRUE(stats.upgradeStates.empty());
            EXPECT_TRUE(stats.upgradeFile.empty());
        }
        // Stopped in each row, so the next row can start discovery anew.
        QMX_StopDescover();
    }
}
