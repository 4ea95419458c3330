// The first key frame of the H.264 fixture over RTP, end to end: GStreamer's
// rtph264pay packetises it, the RTP shim adds the stream key and sends to a
// loopback port, and each datagram is filed into an RTP queue as the LAN
// receiver files it; the queue's frame is played through the LAN sink into the
// video library's RTP input, drawn into a 352 x 288 static of the window layer
// (Qt offscreen). The grab must match ffmpeg's decode scaled by the same filter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/lan/lan_play.h"
#include "ruviru/rtp/rtp_pack_pool.h"
#include "ruviru/rtp/rtp_queue.h"
#include "sim/rtp/rtp_shim.h"
#include "tests/platform/ui/qt/gui_test_util.h"
#include "tests/platform/video/media_fixture.h"

namespace {

constexpr const char* kDevice = "SIMCAM0001";
constexpr const char* kKey = "SIMCAM0001:0";

double Psnr(CWnd* w, const vtest::Bytes& ref)
{
    const QImage shot = w->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shot.isNull() || static_cast<size_t>(shot.width()) * shot.height() * 4 != ref.size())
        return 0;
    vtest::Bytes px(ref.size());
    for (int y = 0; y < shot.height(); ++y)
        std::memcpy(px.data() + static_cast<size_t>(y) * shot.width() * 4, shot.constScanLine(y),
                    static_cast<size_t>(shot.width()) * 4);
    return vtest::Psnr(px.data(), ref.data(), ref.size() / 4);
}

TEST(RtpVideoStatic, ShimPacketsOfTheFirstKeyFrameDrawAsFfmpegDecodesIt)
{
    KavexVideoTest_Reset();
    const std::string fixture = vtest::Media("testsrc.h264");
    const auto frames = vtest::SplitFrames(vtest::ReadAll(fixture), false);
    ASSERT_FALSE(frames.empty()) << "test media missing";
    const std::string keyFile = std::string(::testing::TempDir()) + "key_" + std::to_string(getpid()) + ".h264";
    std::ofstream(keyFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames[0].data()), static_cast<std::streamsize>(frames[0].size()));

    // Where the shim sends: a loopback port of this test.
    const int in = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(in, 0);
    const int big = 4 << 20;
    setsockopt(in, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(in, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    getsockname(in, reinterpret_cast<sockaddr*>(&local), &size);

    sim::RtpShimConfig config;
    config.group = "127.0.0.1";
    config.groupPort = ntohs(local.sin_port);
    config.deviceId = kDevice;
    sim::RtpShim shim(config);
    std::string error;
    ASSERT_TRUE(shim.Open(&error)) << error;
    std::thread forward([&] { shim.Run(); });
    const int rc = vtest::Run({"gst-launch-1.0", "-q", "filesrc", "location=" + keyFile, "!", "h264parse", "!",
                               "video/x-h264,stream-format=byte-stream,alignment=au", "!", "rtph264pay",
                               "config-interval=-1", "pt=96", "mtu=1200", "!", "udpsink", "host=127.0.0.1",
                               "port=" + std::to_string(shim.ListenPort())});
    std::remove(keyFile.c_str());

    // The packs go into a ring's queue in arrival order, up to the frame's end.
    CRtpPackPool pool;
    ASSERT_TRUE(pool.Create(256));
    CRtpQueue queue;
    int packs = 0;
    bool end = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rc == 0 && !end && std::chrono::steady_clock::now() < until) {
        pollfd pfd{in, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        CRtpPack* pack = pool.GetFreePack();
        ASSERT_NE(pack, nullptr);
        const ssize_t n = recv(in, pack->m_data, kRtpPackBytes, 0);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(ParseRtp(pack, static_cast<int>(n)));
        ASSERT_TRUE(PackBelongsTo(pack, kKey)) << "the shim's stream key";
        end = IsRtpFrameEndPack(pack);
        InsertRtpPack(&queue, pack);
        ++packs;
    }
    shim.Stop();
    forward.join();
    close(in);
    ASSERT_EQ(rc, 0) << "gst-launch-1.0 with h264parse and rtph264pay";
    ASSERT_TRUE(end) << "the frame's last packet (marker) came";
    EXPECT_EQ(static_cast<std::uint64_t>(packs), shim.Stats().packets);
    EXPECT_EQ(shim.Stats().tooLong, 0u);
    ASSERT_GT(packs, 3) << "parameter sets and a fragmented key frame";

    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 320}, nullptr, 0));
    CWnd* pane = MakeChild(&main, "Static", 1282, RECT{0, 0, 352, 288});
    ASSERT_NE(pane, nullptr);
    const int id = KavexVideo_GetFreeId(kKey);
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, reinterpret_cast<KAVEX_HWND>(pane->m_hWnd)), 1);
    // rtph264pay puts the parameter sets again before the IDR; the queue starts
    // the frame at them and drops what came ahead (the first ones and the SEI).
    const int played = PlayRtpFrame(&queue, LanFrameSink, id, nullptr);
    EXPECT_GE(played, 4) << "parameter sets and the key frame's fragments";
    EXPECT_LE(played, packs);
    EXPECT_EQ(RtpQueuePackCount(&queue), 0);

    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(id, &j);
    EXPECT_EQ(j.rtpPayloads, played) << "every played pack reached the RTP input";
    EXPECT_EQ(j.rtpMarkers, 1);
    EXPECT_EQ(j.wholeFrames, 0);
    const vtest::Bytes ref = vtest::Reference(fixture, 352, 288, 0);
    ASSERT_TRUE(WaitFor([&] { return Psnr(pane, ref) >= 30.0; })) << Psnr(pane, ref);
    EXPECT_EQ(KavexVideo_ShowIsRegular(id), 0);
    KavexVideoTest_GetJournal(id, &j);
    EXPECT_EQ(j.decoded, 1);
    KavexVideo_Stop(id);
    pane->DestroyWindow();
    KavexVideoTest_Reset();
}

} // namespace
