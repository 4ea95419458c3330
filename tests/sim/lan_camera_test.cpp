/*
 * Splits H.264 byte streams into pictures and drives a simulated camera over loopback TCP. A
 * client connects, reads the camera's report request, answers with an XML frame and then receives
 * live pictures or a stored file. Two little-endian framings share the socket: a three-byte head
 * with a 16-bit length and a closing NUL, and a bare four-byte length for media. The client has to
 * pick the matching reader at each step, because the link is a plain byte stream.
 */
#include "sim/camera/lan_camera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

// An unset variable or unreadable file gives an empty list, which the callers assert on, so
// missing media shows as a failed test.
std::vector<sim::Frame> MediaFrames()
{
    const char* dir = std::getenv("CAMC_MEDIA");
    std::vector<std::uint8_t> bytes;
    if (!dir || !sim::ReadFileBytes(std::string(dir) + "/testsrc.h264", bytes))
        return {};
    return sim::SplitAnnexB(bytes);
}

TEST(SplitAnnexB, SyntheticUnits)
{
    // SPS, PPS with 3-byte start codes, an IDR picture in two slices, then a P picture.
    std::vector<std::uint8_t> s = {0, 0, 1, 0x67, 1, 2, 0,    0, 0, 1, 0x68, 3,    0, 0, 1, 0x65, 0x88, 4,
                                   0, 0, 1, 0x65, 0x40, 5,    0, 0, 0, 1, 0x41, 0x9A, 6};
    auto frames = sim::SplitAnnexB(s);
    // The five units make two pictures: 0x88 has its top bit set and starts one, 0x40 has it clear
    // and continues it, 0x9A starts the next.
    ASSERT_EQ(frames.size(), 2u);
    // Start codes come back as four bytes, and the zero after the 2 counts towards the next start
    // code, not the SPS.
    std::vector<std::uint8_t> key = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 0x88, 4,
                                     0, 0, 0, 1, 0x65, 0x40, 5};
    EXPECT_EQ(frames[0], key);
    EXPECT_EQ(frames[1], (std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0x9A, 6}));
    EXPECT_TRUE(sim::SplitAnnexB({}).empty());
}

TEST(SplitAnnexB, GeneratedMediaHasAKeyFrameEvery25)
{
    auto frames = MediaFrames();
    ASSERT_EQ(frames.size(), 100u) << "CAMC_MEDIA must hold testsrc.h264";
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_GE(frames[i].size(), 5u);
        EXPECT_EQ(std::memcmp(frames[i].data(), "\0\0\0\1", 4), 0);
        // 0x67 heads an SPS, so pictures 0, 25, 50 and 75 must open with one and the others must
        // not.
        EXPECT_EQ(frames[i][4] == 0x67, i % 25 == 0) << i;
    }
}

// A bare client, written from the framings, to check the simulator itself.
class Client {
public:
    bool Connect(const char* ip, int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // MSG_WAITALL still returns less when the five-second timeout expires or the link closes,
    // hence the comparison with n.
    bool Recv(void* p, size_t n) { return recv(m_fd, p, n, MSG_WAITALL) == static_cast<ssize_t>(n); }
    bool Send(const std::string& s) { return send(m_fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
    std::string ReportId()
    {
        std::uint8_t head[3];
        if (!Recv(head, 3))
            return {};
        // The length leaves out the closing NUL: bytes 0x2C, 0x01 give 300, and 301 more bytes are
        // read.
        size_t len = head[1] | (head[2] << 8);
        std::string text(len + 1, '\0');
        if (!Recv(text.data(), len + 1) || text.back() != 0)
            return {};
        text.pop_back();
        return text;
    }
    // Mirrors ReportId; the length field has 16 bits, so xml may hold at most 65535 bytes.
    bool SendXmlFrame(const std::string& xml)
    {
        std::string f(3, '\0');
        f[1] = static_cast<char>(xml.size() & 0xFF);
        f[2] = static_cast<char>(xml.size() >> 8);
        return Send(f + xml + std::string(1, '\0'));
    }
    bool Frame(std::vector<std::uint8_t>& out)
    {
        std::uint8_t h[4];
        if (!Recv(h, 4))
            return false;
        // The top byte is widened first, since a promoted int of 128 or more would overflow when
        // shifted by 24.
        std::uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
        // Caps the allocation at 16 MiB, so a misread head fails here.
        if (n > (1u << 24))
            return false;
        out.resize(n);
        return n == 0 || Recv(out.data(), n);
    }

private:
    int m_fd = -1;
};

std::string Answer(const std::string& tail)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
           "MSG_P2P_REPORTID_RESP</MessageType>\r\n</QMX_HEADER>\r\n<QMX_RESULT>\r\n<ErrorCode>0</ErrorCode>\r\n"
           "<PUC_ID>LAN_1_2_3</PUC_ID>\r\n<CHN>0</CHN>" + tail;
}

TEST(SimLanCamera, LiveStreamAtTheFrameRateWithKeepAlives)
{
    sim::LanCameraConfig config;
    config.frames = MediaFrames();
    ASSERT_FALSE(config.frames.empty());
    config.audio = true;
    sim::LanCamera camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    EXPECT_EQ(camera.SafeLoginPort(), 14008);

    Client c;
    ASSERT_TRUE(c.Connect("127.0.0.2", camera.VideoPort()));
    std::string request = c.ReportId();
    EXPECT_NE(request.find("MSG_P2P_REPORTID_REQ"), std::string::npos);
    EXPECT_LT(request.size(), 1024u);
    ASSERT_TRUE(c.SendXmlFrame(Answer("<STREAM>0</STREAM></QMX_RESULT>\r\n</Message>\r\n")));

    auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> f;
    // With audio on, each picture is followed by a block starting 0, 0, 0, 2, so the loop reads in
    // pairs.
    for (size_t i = 0; i < 30; ++i) {
        ASSERT_TRUE(c.Frame(f));
        EXPECT_EQ(f, config.frames[i]) << i;
        ASSERT_TRUE(c.Frame(f));
        EXPECT_EQ(std::memcmp(f.data(), "\0\0\0\2", 4), 0);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Thirty pictures span 29 gaps: 29 / 25 is 1.16 s, and 0.8 of that is 0.928 s. With no upper
    // bound, a slow machine still passes.
    EXPECT_GT(seconds, 29 / 25.0 * 0.8) << "paced at about 25 fps";

    ASSERT_TRUE(c.SendXmlFrame("<MessageType>MSG_P2P_ACK_REQ</MessageType>"));
    ASSERT_TRUE(c.SendXmlFrame("<MessageType>MSG_P2P_ACK_REQ</MessageType>"));
    // Sending does not mean the camera has read the frames yet, so the count is awaited before the
    // statistics are taken.
    EXPECT_TRUE(camera.WaitForKeepAlives(2, 3000));
    auto stats = camera.Stats();
    ASSERT_EQ(stats.answers.size(), 1u);
    EXPECT_NE(stats.answers[0].find("<STREAM>0</STREAM>"), std::string::npos);
    camera.Stop();
}

TEST(SimLanCamera, SafeLoginNamesTheVideoPort)
{
    sim::LanCameraConfig config;
    config.address = "127.0.0.3";
    config.frames = {{0, 0, 0, 1, 0x67}};
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());
    Client c;
    ASSERT_TRUE(c.Connect("127.0.0.3", 14012));
    std::vector<std::uint8_t> info;
    // The camera speaks first here and its XML comes behind the four-byte length, so Frame reads
    // it, not ReportId.
    ASSERT_TRUE(c.Frame(info));
    std::string xml(info.begin(), info.end());
    EXPECT_NE(xml.find("<QMX_VPORT>" + std::to_string(camera.VideoPort()) + "</QMX_VPORT>"), std::string::npos);
    EXPECT_NE(xml.find("<QMX_PUA_ID>SIMCAM0001</QMX_PUA_ID>"), std::string::npos);
}

TEST(SimLanCamera, DownloadServesTheCardFileInBlocks)
{
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/simcardXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::vector<std::uint8_t> file(32768 * 3 + 5); // the 5-byte tail rides with the last block
    std::mt19937 rng(7);
    for (auto& b : file)
        b = static_cast<std::uint8_t>(rng());
    std::ofstream(std::string(dir) + "/rec001.h264", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));

    sim::LanCameraConfig config;
    config.cardDir = dir;
    config.safeLoginPort = 0; // 14008 belongs to the live test, which may run at the same time
    sim::LanCamera camera(config);
    ASSERT_TRUE(camera.Start());
    Client c;
    ASSERT_TRUE(c.Connect("127.0.0.2", camera.VideoPort()));
    ASSERT_FALSE(c.ReportId().empty());
    // A path in the name stays inside the card folder.
    ASSERT_TRUE(c.SendXmlFrame(Answer("<SOCK_TYPE>DOWN</SOCK_TYPE>\r\n<FILE>../x/rec001.h264</FILE></QMX_RESULT>"
                                      "\r\n</Message>\r\n")));
    std::vector<std::uint8_t> got, block;
    std::vector<size_t> sizes;
    // A closed link or a timeout ends the loop too; a short transfer then fails the comparison
    // below.
    while (got.size() < file.size() && c.Frame(block)) {
        sizes.push_back(block.size());
        got.insert(got.end(), block.begin(), block.end());
    }
    EXPECT_EQ(got, file);
    // The file has 3 * 32768 + 5 = 98309 bytes; the last block takes 32768 + 5 = 32773, so no
    // fourth one follows.
    EXPECT_EQ(sizes, (std::vector<size_t>{32768, 32768, 32773}));
    camera.Stop();
    std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
