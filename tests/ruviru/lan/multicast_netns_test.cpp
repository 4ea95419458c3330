// LAN multicast end to end, inside a network namespace this test makes for
// itself (it is gone when the test process ends): GStreamer's x264enc and
// rtph264pay -> the key shim -> the group -> the LAN exports -> the video
// library stand-in. The pictures decoded from what the stand-in got are compared
// with the source's, and the statistics callback with what was sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "platform/win/tick.h"
#include "ruviru/ruviru_app.h"
#include "ruviru/ruviru.h"
#include "sim/rtp/rtp_shim.h"
#include "tests/lab/netns_lab.h"

namespace {

constexpr const char* kGroup = "234.10.10.1";
constexpr int kPort = 13001;
constexpr const char* kDevice = "SIMCAM0001";
constexpr const char* kKey = "SIMCAM0001:0";

using lab::RunProgram;

std::vector<std::string> FrameMd5s(const std::string& file, const std::string& dir)
{
    const std::string out = dir + "/md5.txt";
    std::vector<std::string> md5s;
    if (RunProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", file, "-f", "framemd5", out}) != 0)
        return md5s;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            md5s.push_back(line.substr(comma + 1));
    }
    return md5s;
}

struct Report {
    std::uint64_t at;
    double current;
    double loss;
};

struct Reports {
    std::mutex mutex;
    std::vector<Report> list;
};

void OnKbps(double current, double, double, double loss, void* cookie)
{
    auto* r = static_cast<Reports*>(cookie);
    std::lock_guard<std::mutex> hold(r->mutex);
    r->list.push_back({GetTickCount64(), current, loss});
}

struct StreamResult {
    std::string source;
    std::string received;
    sim::RtpShimStats sent;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sends;
    std::vector<Report> reports;
    KavexVideoJournal journal{};
    std::uint32_t datagrams = 0;
};

class MulticastLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        char dir[] = "/tmp/mclabXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        KavexVideoTest_Reset();
    }
    void TearDown() override
    {
        if (!m_dir.empty() && !std::getenv("MCLAB_KEEP"))
            RunProgram({"rm", "-rf", m_dir});
    }

    // Every 20th datagram to the group is dropped on the way in: 5% exactly.
    void DropFivePercent()
    {
        const std::string rules = m_dir + "/drop.nft";
        std::ofstream(rules) << "table ip lab {\n"
                                "  chain in {\n"
                                "    type filter hook input priority 0; policy accept;\n"
                                "    ip daddr 234.10.10.1 udp dport 13001 numgen inc mod 20 == 0 drop\n"
                                "  }\n"
                                "}\n";
        ASSERT_EQ(RunProgram({"nft", "-f", rules}), 0);
    }

    // Streams `frames` frames of a 25 fps x264 stream at `kbps` through the lab
    // (`lossy`: the lab drops some on the way).
    StreamResult Stream(int frames, int kbps, bool lossy = false)
    {
        StreamResult r;
        r.source = m_dir + "/source.h264";
        r.received = m_dir + "/received.h264";
        EXPECT_EQ(Kavex_Multicast_Init(kGroup, kPort), 1);
        const int id = KavexVideo_GetFreeId(kKey);
        EXPECT_GE(id, 0);
        Reports reports;
        RuviruApp().m_lan.SetCallBackKbps(static_cast<unsigned>(id), OnKbps, &reports);
        EXPECT_EQ(Kavex_Multicast_Play(id, reinterpret_cast<RUVIRU_HWND>(0x1), kKey), 1);
        EXPECT_EQ(KavexVideoTest_SetVideoDump(id, r.received.c_str()), 1);

        sim::RtpShimConfig config;
        config.group = kGroup;
        config.groupPort = kPort;
        config.deviceId = kDevice;
        config.idleExitMs = 1500;
        sim::RtpShim shim(config);
        std::string error;
        EXPECT_TRUE(shim.Open(&error)) << error;
        std::thread forward([&] { shim.Run(); });

        // One slice a frame (threads=1): rtph264pay repeats the parameter sets
        // before every IDR slice, and a key-frame pack drops what waits ahead of
        // it, so a sliced IDR would reach the screen as its last slice only.
        const std::string pipeline =
            "videotestsrc is-live=true num-buffers=" + std::to_string(frames) +
            " ! video/x-raw,width=320,height=240,framerate=25/1"
            " ! x264enc bitrate=" + std::to_string(kbps) +
            " key-int-max=25 tune=zerolatency speed-preset=ultrafast threads=1"
            " ! video/x-h264,profile=baseline,stream-format=byte-stream ! tee name=t"
            " ! queue ! filesink location=" + r.source +
            " t. ! queue ! rtph264pay config-interval=-1 pt=96 mtu=1200"
            " ! udpsink host=127.0.0.1 port=" + std::to_string(shim.ListenPort());
        std::vector<std::string> args = {"gst-launch-1.0", "-q"};
        std::istringstream words(pipeline);
        for (std::string w; words >> w;)
            args.push_back(w);
        EXPECT_EQ(RunProgram(args), 0);
        forward.join(); // ends once the packets stop
        r.sent = shim.Stats();
        r.sends = shim.Sends();
        // The last frames to the stand-in: every frame when nothing is lost,
        // else until no more come (a loaded machine may take a while).
        auto markers = [id] {
            KavexVideoJournal j{};
            KavexVideoTest_GetJournal(id, &j);
            return j.rtpMarkers;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::int64_t seen = -1;
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            if (!lossy && RuviruApp().m_lan.Datagrams() >= r.sent.packets && markers() >= frames)
                break;
            const std::int64_t now = markers();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (lossy && std::chrono::steady_clock::now() - since > std::chrono::seconds(1)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.datagrams = RuviruApp().m_lan.Datagrams();
        EXPECT_EQ(Kavex_Multicast_Stop(id), 1);
        KavexVideoTest_GetJournal(id, &r.journal);
        RuviruApp().m_lan.SetCallBackKbps(static_cast<unsigned>(id), nullptr, nullptr);
        EXPECT_EQ(Kavex_Multicast_Terminal(), 1);
        std::lock_guard<std::mutex> hold(reports.mutex);
        r.reports = reports.list;
        return r;
    }

    // The reports whose 3-second period lies inside the stream.
    static std::vector<Report> FullPeriods(const StreamResult& r)
    {
        std::vector<Report> full;
        for (const auto& rep : r.reports)
            if (rep.at >= r.sent.firstSendMs + 3100 && rep.at <= r.sent.lastSendMs)
                full.push_back(rep);
        return full;
    }

    std::string m_dir;
};

TEST_F(MulticastLab, PicturesAndBitRateArriveAsSent)
{
    const StreamResult r = Stream(300, 800);
    ASSERT_GT(r.sent.packets, 500u);
    EXPECT_EQ(r.sent.tooLong, 0u);
    EXPECT_EQ(r.datagrams, r.sent.packets) << "nothing lost on loopback";

    const std::vector<std::string> source = FrameMd5s(r.source, m_dir);
    const std::vector<std::string> received = FrameMd5s(r.received, m_dir);
    ASSERT_EQ(source.size(), 300u);
    EXPECT_EQ(received, source) << "every picture decodes as the source's";
    EXPECT_GE(r.journal.keyFrames, 12);

    // Each period's report against the bytes the shim sent in the same period
    // (loopback: they arrive within a millisecond), in the report's own units.
    ASSERT_GE(r.reports.size(), 3u);
    double reported = 0, sent = 0;
    int periods = 0;
    for (size_t i = 1; i < r.reports.size(); ++i) {
        const Report& from = r.reports[i - 1];
        const Report& to = r.reports[i];
        if (from.at < r.sent.firstSendMs || to.at > r.sent.lastSendMs)
            continue; // not wholly inside the stream
        std::uint64_t bytes = 0;
        for (const auto& [at, size] : r.sends)
            if (at > from.at && at <= to.at)
                bytes += size;
        const std::uint64_t seconds = (to.at - from.at) / 1000;
        reported += to.current;
        sent += static_cast<double>(bytes) * 8.0 / 1024.0 / static_cast<double>(seconds);
        EXPECT_NEAR(to.loss, 0.0, 1e-9);
        ++periods;
    }
    ASSERT_GE(periods, 2);
    reported /= periods;
    sent /= periods;
    EXPECT_NEAR(reported, sent, sent * 0.05) << "reported " << reported << " kbit/s, sent " << sent;
    std::printf("bit rate: reported %.1f kbit/s over %d periods, sent %.1f kbit/s in them\n", reported, periods,
                sent);
}

TEST_F(MulticastLab, FivePercentLossIsReportedAndPlayRecoversAtKeyFrames)
{
    DropFivePercent();
    const StreamResult r = Stream(375, 400, true);
    ASSERT_GT(r.sent.packets, 400u);
    const double dropped = 1.0 - static_cast<double>(r.datagrams) / static_cast<double>(r.sent.packets);
    EXPECT_NEAR(dropped, 0.05, 0.005) << "the lab drops every 20th datagram";

    const std::vector<Report> full = FullPeriods(r);
    ASSERT_GE(full.size(), 2u);
    double loss = 0;
    for (const auto& rep : full)
        loss += rep.loss;
    loss /= static_cast<double>(full.size());
    EXPECT_NEAR(loss, 5.0, 2.0);
    std::printf("loss: reported %.2f%% over %zu periods, dropped %.2f%%\n", loss, full.size(), dropped * 100);

    // Only whole frames from a key frame on reach the stand-in, so every picture
    // decodes exactly as a source picture; and play comes back in later groups.
    const std::vector<std::string> source = FrameMd5s(r.source, m_dir);
    const std::vector<std::string> received = FrameMd5s(r.received, m_dir);
    ASSERT_EQ(source.size(), 375u);
    ASSERT_FALSE(received.empty());
    std::set<size_t> groups;
    size_t matched = 0;
    for (const auto& md5 : received) {
        for (size_t i = 0; i < source.size(); ++i)
            if (source[i] == md5) {
                groups.insert(i / 25);
                ++matched;
                break;
            }
    }
    EXPECT_EQ(matched, received.size());
    EXPECT_GE(groups.size(), 3u) << "play recovered at several key frames";
    EXPECT_LT(received.size(), source.size());
    std::printf("pictures: %zu of %zu, all exact, in %zu groups\n", received.size(), source.size(), groups.size());
}

TEST_F(MulticastLab, AggregatedParameterSetsStartAKeyFrame)
{
    // ffmpeg's RTP output bundles the parameter sets into one STAP-A packet: its
    // SPS starts a key frame and its units reach the screen, each after a start code.
    const char* media = std::getenv("CAMC_MEDIA");
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(Kavex_Multicast_Init(kGroup, kPort), 1);
    const int id = KavexVideo_GetFreeId(kKey);
    ASSERT_EQ(Kavex_Multicast_Play(id, reinterpret_cast<RUVIRU_HWND>(0x1), kKey), 1);
    sim::RtpShimConfig config;
    config.idleExitMs = 1000;
    sim::RtpShim shim(config);
    ASSERT_TRUE(shim.Open(nullptr));
    std::thread forward([&] { shim.Run(); });
    EXPECT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", std::string(media) + "/testsrc.h264", "-c",
                   "copy", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(shim.ListenPort())}),
              0);
    forward.join();
    EXPECT_GT(shim.Stats().packets, 50u);
    EXPECT_GT(RuviruApp().m_lan.Datagrams(), 50u);
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(id, &j);
    EXPECT_GT(j.rtpPayloads, 50);
    EXPECT_GT(j.rtpMarkers, 10);
    EXPECT_EQ(Kavex_Multicast_Stop(id), 1);
    EXPECT_EQ(Kavex_Multicast_Terminal(), 1);
}

} // namespace
