// A soak of the P2P UDP road through the exports: 16 UDP_S streams from the
// simulated devices pass the impairing relay (20 % loss, 10 % reorder, 1 %
// duplication) for RUVIRU_SOAK_SECONDS (default 300). Nothing may crash or trip
// a sanitizer; the resident memory at the end (the last fifth of the run) stays
// within 1.2 times that after the first fifth (the first minute of the default
// run); every frame the video library takes is byte-identical to the device's;
// and once the relay is clean every stream plays a whole key-frame interval
// again, starting no later than the first key frame the device sent after the
// switch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/p2p/conn_mode.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "sim/impair/impair_relay.h"
#include "sim/signal_server.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

// Present under the sanitizers: drains the allocator's quarantine and gives
// free memory back, so that the resident size counts live memory only.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

using p2ptest::FakePeldor;
using p2ptest::WaitUntil;

namespace {

constexpr int kStreams = 16;
constexpr int kKeyInterval = 25;  // frames from one key frame to the next
constexpr int kFrameGapMs = 40;   // 25 frames a second
constexpr int kLoopFrames = 1000; // the device's script, played over and over
constexpr int kDefaultSeconds = 300;

int SoakSeconds()
{
    const char* v = std::getenv("RUVIRU_SOAK_SECONDS");
    const int s = v ? std::atoi(v) : kDefaultSeconds;
    return s > 0 ? s : kDefaultSeconds;
}

long ResidentKb()
{
    if (__sanitizer_purge_allocator != nullptr)
        __sanitizer_purge_allocator();
    else
        malloc_trim(0);
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The heap in use (for the figures: what the resident size holds besides it is the allocator's).
long HeapKb()
{
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

std::string DeviceId(int stream)
{
    char id[16];
    std::snprintf(id, sizeof id, "SOAK%02d", stream);
    return id;
}

// Key frames every kKeyInterval; the text names the stream and the frame, so a
// frame of another stream or another place never passes for this one.
std::vector<std::string> StreamFrames(int stream)
{
    std::vector<std::string> frames;
    for (int i = 0; i < kLoopFrames; ++i) {
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i % kKeyInterval == 0 ? 0x67 : 0x41);
        char name[32];
        std::snprintf(name, sizeof name, "S%02d frame %04d:", stream, i);
        f += name;
        f.resize(200 + static_cast<std::size_t>(i % 7) * 40, static_cast<char>('a' + (i + stream) % 26));
        frames.push_back(f);
    }
    return frames;
}

// The frame number of the stream's frame, or -1 when the bytes are not one of its frames whole.
int WholeFrameIndex(const std::string& frame, int stream, const std::vector<std::string>& script)
{
    int s = -1, i = -1;
    if (frame.size() < 6 || std::sscanf(frame.c_str() + 5, "S%02d frame %04d:", &s, &i) != 2 || s != stream ||
        i < 0 || i >= kLoopFrames)
        return -1;
    return frame == script[static_cast<std::size_t>(i)] ? i : -1;
}

// Follows a stream's dump while the video library writes it (it flushes each
// input): the frame number of every input, -1 for one that is not one of the
// stream's frames whole. The frames hold no zero byte after their start code,
// so a frame ends where the next start code begins (or at the end, once the
// play id is stopped).
class DumpFollower {
public:
    DumpFollower(std::string path, int stream, const std::vector<std::string>* script)
        : m_path(std::move(path)), m_stream(stream), m_script(script)
    {
    }
    void Read(bool stopped)
    {
        static const std::string start("\0\0\0\x01", 4);
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(m_offset);
        const std::string more((std::istreambuf_iterator<char>(in)), {});
        m_offset += static_cast<std::streamoff>(more.size());
        m_pending += more;
        std::size_t at = 0;
        for (;;) {
            const std::size_t next = m_pending.find(start, at + start.size());
            if (next == std::string::npos)
                break;
            Take(m_pending.substr(at, next - at));
            at = next;
        }
        m_pending.erase(0, at);
        if (stopped && !m_pending.empty()) {
            Take(m_pending);
            m_pending.clear();
        }
    }
    const std::vector<int>& Index() const { return m_index; }
    int NotWhole() const { return m_notWhole; }

private:
    void Take(const std::string& frame)
    {
        m_index.push_back(WholeFrameIndex(frame, m_stream, *m_script));
        m_notWhole += m_index.back() < 0;
    }
    std::string m_path;
    int m_stream;
    const std::vector<std::string>* m_script;
    std::streamoff m_offset = 0;
    std::string m_pending;
    std::vector<int> m_index;
    int m_notWhole = 0;
};

// From input `from` on, the first input of frame `key` is followed by the rest
// of its interval, in the device's order.
bool WholeIntervalFrom(const std::vector<int>& index, std::size_t from, int key)
{
    std::size_t at = from;
    while (at < index.size() && index[at] != key)
        ++at;
    if (at + kKeyInterval > index.size())
        return false;
    for (int k = 0; k < kKeyInterval; ++k)
        if (index[at + static_cast<std::size_t>(k)] != (key + k) % kLoopFrames)
            return false;
    return true;
}

struct Stream {
    std::string id, key;
    std::vector<std::string> frames;
    int screen = -1;
    std::int64_t inputsAtImpair = 0;
    std::uint64_t sentAtClean = 0;    // frames the device had sent when the relay was clean
    std::int64_t inputsAtClean = 0;   // inputs the video library had taken then
    std::uint64_t firstKeyAfter = 0;  // the first key frame the device sent after that
};

struct Notes {
    std::mutex m;
    std::vector<std::string> all;
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* n = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> hold(n->m);
        n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success & 0xFF));
    }
    bool Has(const std::string& note)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const std::string& n : all)
            if (n == note)
                return true;
        return false;
    }
};

std::int64_t Inputs(int screen)
{
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(screen, &j);
    return j.inputs;
}

TEST(P2pSoak, SixteenUdpStreamsThroughAnImpairedRelayStayBoundedAndRecover)
{
    const int seconds = SoakSeconds();
    KavexVideoTest_Reset();
    FakePeldor::Get().Reset(2, "127.0.0.1", "127.0.0.1", 0);
    CP2PClientStack_Manager& manager = RuviruApp().m_p2p;
    CP2PClientStack& stack = manager.Stack();
    stack.SetPeldorCalls(FakePeldor::Calls());
    ConnModeForce forced;
    const std::string mode = "<Mode>UDP_S</Mode>";
    ASSERT_TRUE(ParseConnModeSet(mode.c_str(), mode.size(), &forced));
    stack.SetConnModeForce(&forced);
    P2pStackSettings st;
    st.portMapWaitMs = 1;
    st.upnpRenewStepMs = 1;
    stack.SetStackSettings(st);
    P2pSignalSettings sig;
    sig.loginRetryMs = 50;
    stack.SetSignalSettings(sig);
    PuaSettings pua;
    pua.stackOpenWaitMs = 20;
    pua.loginRetryMs = 100;
    pua.connectWaitMs = 5000;
    pua.replyWaitMs = 5000;
    pua.playStopWaitMs = 5000;
    WorkerWaits waits;
    waits.doneWaitMs = 300;
    manager.SetWorkerSettings(pua, waits);
    char dir[] = "/tmp/ruviru_soak_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;

    const auto begun = std::chrono::steady_clock::now();
    sim::SignalServer server;
    std::vector<Stream> streams(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        Stream& s = streams[static_cast<std::size_t>(i)];
        s.id = DeviceId(i);
        s.key = s.id + ":0";
        s.frames = StreamFrames(i);
        sim::SimDevice d;
        d.id = s.id;
        // The relay's sockets send from 127.0.0.1: that is the device's address as the client sees it.
        d.gip = d.lip = "127.0.0.1";
        d.media = true;
        d.mediaScript.frames = s.frames;
        d.mediaScript.frameGapMs = kFrameGapMs;
        d.mediaScript.loop = true;
        server.AddDevice(d);
    }
    ASSERT_TRUE(server.Start("127.0.0.1"));

    Notes notes;
    KavexRuviru_SetP2pParameter("PUC-SOAK", &Notes::Fn, &notes);
    S_P2P_INIT_PARAM p{};
    std::snprintf(p.stunHost, sizeof p.stunHost, "127.0.0.1");
    p.stunPort = 3478;
    ASSERT_EQ(KavexRuviru_InitP2p(p), 1);
    ASSERT_TRUE(WaitUntil([&] { return stack.IsOpen(); }, 20000));

    // The devices send to the client's public UDP address, which is the relay;
    // the relay passes their datagrams on to the client's socket and the
    // client's answers back to the device they belong to.
    sockaddr_in local{};
    socklen_t n = sizeof local;
    ASSERT_EQ(getsockname(stack.UdpSocket(), reinterpret_cast<sockaddr*>(&local), &n), 0);
    sim::ImpairRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start("127.0.0.1", 0, "127.0.0.1", ntohs(local.sin_port), &error)) << error;
    S_PU_NAT_INFO nat = stack.ClientNat();
    nat.gvp_udp = static_cast<std::uint16_t>(relay.Port());
    stack.SetClientNat(nat);

    for (int i = 0; i < kStreams; ++i) {
        Stream& s = streams[static_cast<std::size_t>(i)];
        s.screen = KavexVideo_GetFreeId(s.key.c_str());
        ASSERT_GE(s.screen, 0);
        ASSERT_EQ(KavexVideoTest_SetVideoDump(s.screen, (folder + "/" + s.id + ".h264").c_str()), 1);
        ASSERT_EQ(KavexRuviru_PlayDevice(s.screen, nullptr, s.id.c_str(), "127.0.0.1", server.Port(), "127.0.0.1", 0,
                                         0, 1),
                  1);
    }
    for (const Stream& s : streams) {
        EXPECT_TRUE(WaitUntil([&] { return notes.Has(s.key + " 3 1"); }, 60000)) << s.key << " never played";
        EXPECT_TRUE(WaitUntil([&] { return Inputs(s.screen) >= 2 * kKeyInterval; }, 60000))
            << s.key << ": " << Inputs(s.screen) << " frames before the impairment";
    }
    ASSERT_FALSE(HasFailure());
    int udpSessions = 0;
    for (const std::string& m : server.MediaLog())
        udpSessions += m.find(" UDP ") != std::string::npos;
    EXPECT_EQ(udpSessions, kStreams);
    EXPECT_EQ(relay.Sessions(), kStreams);

    const std::int64_t setupMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - begun)
                                     .count();
    for (Stream& s : streams)
        s.inputsAtImpair = Inputs(s.screen);
    sim::ImpairRates bad;
    bad.drop = 20;
    bad.reorder = 10;
    bad.duplicate = 1;
    bad.depth = 3;
    relay.SetRates(bad);
    // The resident size once a second. The allocator gives freed memory back to
    // the system in batches, so the size saws up and down by a fifth under the
    // sanitizers while the heap in use stays flat: the bound compares the peak
    // of the last fifth of the run with the peak of the second fifth (the
    // minute after the first one, in the default run), so a sawtooth passes and
    // a growth does not.
    const auto start = std::chrono::steady_clock::now();
    std::vector<long> rssPeak(10, 0), heapPeak(10, 0);
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        const std::size_t tenth = static_cast<std::size_t>(std::min(9, (second - 1) * 10 / seconds));
        rssPeak[tenth] = std::max(rssPeak[tenth], ResidentKb());
        heapPeak[tenth] = std::max(heapPeak[tenth], HeapKb());
    }
    const long rssEarly = std::max(rssPeak[2], rssPeak[3]), rssEnd = std::max(rssPeak[8], rssPeak[9]);
    const sim::ImpairCounts impaired = relay.Counts();

    relay.SetRates(sim::ImpairRates{});
    ASSERT_TRUE(relay.WaitUntilNothingHeld(10000));
    for (Stream& s : streams) {
        s.inputsAtClean = Inputs(s.screen);
        ASSERT_TRUE(server.MediaSent(s.id, &s.sentAtClean, nullptr));
        s.firstKeyAfter = (s.sentAtClean + kKeyInterval - 1) / kKeyInterval * kKeyInterval;
    }
    // Every stream plays, from the first key frame its device sent after the
    // switch, that frame's whole interval.
    std::vector<DumpFollower> dumps;
    for (int i = 0; i < kStreams; ++i) {
        const Stream& s = streams[static_cast<std::size_t>(i)];
        dumps.emplace_back(folder + "/" + s.id + ".h264", i, &s.frames);
    }
    for (int i = 0; i < kStreams; ++i) {
        const Stream& s = streams[static_cast<std::size_t>(i)];
        DumpFollower& dump = dumps[static_cast<std::size_t>(i)];
        const int key = static_cast<int>(s.firstKeyAfter % kLoopFrames);
        EXPECT_TRUE(WaitUntil(
            [&] {
                dump.Read(false);
                return WholeIntervalFrom(dump.Index(), static_cast<std::size_t>(s.inputsAtClean), key);
            },
            60000))
            << s.key << ": no whole interval from frame " << s.firstKeyAfter << " on (the device had sent "
            << s.sentAtClean << " when the relay was clean; "
            << static_cast<std::int64_t>(dump.Index().size()) - s.inputsAtClean
            << " frames played since)";
    }

    std::vector<std::int64_t> played(kStreams);
    std::vector<std::uint64_t> sent(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        const Stream& s = streams[static_cast<std::size_t>(i)];
        KavexRuviru_StopVideo(s.screen); // stops the video library's play id too, which closes the dump
        played[static_cast<std::size_t>(i)] = Inputs(s.screen);
        server.MediaSent(s.id, &sent[static_cast<std::size_t>(i)], nullptr);
    }
    EXPECT_EQ(KavexRuviru_LogoutServer(), 0);
    relay.Stop();
    server.Stop();

    std::printf("soak: %d s, %d UDP_S streams, key frame every %d frames, a frame every %d ms\n", seconds, kStreams,
                kKeyInterval, kFrameGapMs);
    std::printf("soak: relay during the impairment: received %llu, dropped %llu, reordered %llu, duplicated %llu\n",
                static_cast<unsigned long long>(impaired.received), static_cast<unsigned long long>(impaired.dropped),
                static_cast<unsigned long long>(impaired.reordered),
                static_cast<unsigned long long>(impaired.duplicated));
    std::printf("soak: set-up %lld ms (16 streams playing)\n", static_cast<long long>(setupMs));
    std::printf("soak: RSS peak of the second fifth %ld kB, of the last fifth %ld kB (%.3f)\n", rssEarly, rssEnd,
                rssEarly > 0 ? static_cast<double>(rssEnd) / static_cast<double>(rssEarly) : 0.0);
    std::printf("soak: RSS peak of each tenth (kB):");
    for (long kb : rssPeak)
        std::printf(" %ld", kb);
    std::printf("\nsoak: heap in use, peak of each tenth (kB):");
    for (long kb : heapPeak)
        std::printf(" %ld", kb);
    std::printf("\n");
    std::uint64_t allSent = 0, allPlayed = 0;
    for (int i = 0; i < kStreams; ++i) {
        const Stream& s = streams[static_cast<std::size_t>(i)];
        SCOPED_TRACE(s.key);
        DumpFollower& dump = dumps[static_cast<std::size_t>(i)];
        dump.Read(true);
        std::remove((folder + "/" + s.id + ".h264").c_str());
        const int notWhole = dump.NotWhole();
        EXPECT_EQ(notWhole, 0) << "frames that are not one of the device's whole";
        EXPECT_EQ(static_cast<std::int64_t>(dump.Index().size()), played[static_cast<std::size_t>(i)]);
        const std::int64_t duringImpair = s.inputsAtClean - s.inputsAtImpair;
        EXPECT_GT(duringImpair, 0) << "nothing played while impaired";
        std::printf("soak: %s sent %llu, played %lld (%lld while impaired), not whole %d\n", s.key.c_str(),
                    static_cast<unsigned long long>(sent[static_cast<std::size_t>(i)]),
                    static_cast<long long>(played[static_cast<std::size_t>(i)]),
                    static_cast<long long>(duringImpair), notWhole);
        allSent += sent[static_cast<std::size_t>(i)];
        allPlayed += static_cast<std::uint64_t>(played[static_cast<std::size_t>(i)]);
    }
    std::printf("soak: all streams sent %llu frames, the video library took %llu\n",
                static_cast<unsigned long long>(allSent), static_cast<unsigned long long>(allPlayed));
    EXPECT_GT(rssEarly, 0);
    EXPECT_LE(static_cast<double>(rssEnd), 1.2 * static_cast<double>(rssEarly))
        << "resident memory grew from " << rssEarly << " kB to " << rssEnd << " kB";
    rmdir(folder.c_str());
}

} // namespace
