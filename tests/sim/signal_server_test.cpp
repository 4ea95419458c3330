// The simulated signalling server, driven by a plain socket client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/signal_server.h"

namespace {

// Requests go out in the server's own framing, while RawClient::Recv takes the answers apart by
// hand, which checks that framing independently.
std::string Frame(const std::string& text)
{
    return sim::SignalServer::Frame(text);
}

// Connects in the constructor, so a test asks Ok() or lets its first Recv fail. The descriptor
// lives as long as the object.
class RawClient {
public:
    explicit RawClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Bounds every later recv to five seconds; a server that stays silent makes the reads
        // return false, where a blocking socket would hang the run.
        timeval tv{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { close(m_fd); }
    bool Ok() const { return m_ok; }
    // The result is not reported: a lost request shows as a failed Recv afterwards. MSG_NOSIGNAL
    // keeps a link the server has closed from killing the process with SIGPIPE.
    void Send(const std::string& bytes) { send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Exactly n bytes; false when the link ended first.
    bool Read(std::string* out, size_t n)
    {
        // Sized before reading, so on failure the string still has n bytes, with zeros where
        // nothing arrived.
        out->assign(n, '\0');
        return All(out->data(), n);
    }
    // One frame's text ("" for a heartbeat); false when the link ended first.
    bool Recv(std::string* text)
    {
        unsigned char h[3];
        if (!All(h, 3))
            return false;
        // Little-endian and without the closing NUL: for a text of 8191 bytes the head holds 0xFF
        // and 0x1F, and 255 + 31 * 256 = 8191.
        size_t len = h[1] | (h[2] << 8);
        text->clear();
        // A heartbeat is the bare three-byte head with no NUL behind it. Reading one more byte
        // here would take the first byte of the next frame and shift everything after it.
        if (len == 0)
            return true;
        std::string body(len + 1, '\0');
        if (!All(body.data(), body.size()))
            return false;
        // A missing NUL means the length and the body disagree, so the frame is refused and text
        // stays empty.
        if (body[len] != '\0')
            return false;
        *text = body.substr(0, len);
        return true;
    }

private:
    // TCP may deliver a frame in pieces, so this loops until n bytes are in. Zero from recv is a
    // closed link and a negative value an error or the timeout; both end the read. For n = 0 it
    // succeeds without touching the socket.
    bool All(void* p, size_t n)
    {
        char* c = static_cast<char*>(p);
        while (n > 0) {
            ssize_t got = recv(m_fd, c, n, 0);
            if (got <= 0)
                return false;
            c += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    int m_fd;
    bool m_ok;
};

const char kLogin[] = "<?xml version=\"1.0\"?><Message Version=\"1.0.0\"><QMX_HEADER><MessageType>MSG_PUC_LOGIN_REQ"
                      "</MessageType></QMX_HEADER><PUC_ID>bob</PUC_ID></Message>";

// Builds a request relayed to a device: the outer message names the device for the server, the
// inner one carries the real type and body. The outer MessageType comes first in the text.
std::string Wrapped(const std::string& device, const std::string& innerType, const std::string& body = "")
{
    return "<Message><QMX_HEADER><MessageType>MSG_TCP_P2P_REQ</MessageType></QMX_HEADER><PUA_ID>" + device +
           "</PUA_ID><P2P_MSGS><Message><QMX_HEADER><MessageType>" + innerType +
           "</MessageType></QMX_HEADER><PUA_ID>" + device + "</PUA_ID>" + body + "</Message></P2P_MSGS></Message>";
}

std::string Tag(const std::string& text, const std::string& tag)
{
    size_t a = text.find("<" + tag + ">");
    size_t b = text.find("</" + tag + ">");
    if (a == std::string::npos || b == std::string::npos)
        return "<none>";
    // For "<CHN>2</CHN>" a is 0, b is 6 and the name has 3 letters: the value starts at 0 + 3 + 2
    // = 5 and is 6 - 0 - 3 - 2 = 1 character long. The 2 stands for the angle brackets.
    return text.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

// Gives each test a fresh running server with the same three devices. Tests may load further
// script lines while it runs, as the fault and file tests do.
class SimServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.LoadScript("# a four-channel camera and a single one\n"
                                      "puc_id PUC-42\n"
                                      "device CAM4 type=1 chn=4 net=5 vtcp=4000 vudp=4001\n"
                                      "channel CAM4 stream=1;2 locate=Door\n"
                                      "channel CAM4 stream=3;4 locate=Yard\n"
                                      "device CAM1 stream=7;8;9\n"
                                      "body CAM1 MSG_SD_DIRLIST_REQ <DIRS>a;b</DIRS>\n"
                                      "device GONE online=0\n",
                                      &error))
            << error;
        // Port 0 lets the system choose a free port, so tests running in parallel do not collide;
        // clients ask Port() for the result.
        ASSERT_TRUE(server.Start("127.0.0.1", 0));
    }
    sim::SignalServer server;
};

TEST_F(SimServer, LoginHeartbeatAndDeviceAnswers)
{
    RawClient c(server.Port());
    ASSERT_TRUE(c.Ok());
    std::string text;
    c.Send(Frame(kLogin));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_PUC_LOGIN_RESP");
    EXPECT_EQ(Tag(text, "ErrorCode"), "0");
    EXPECT_EQ(Tag(text, "PUC_ID"), "PUC-42");

    // Three zero bytes are a whole heartbeat, and the server answers in kind.
    c.Send(std::string(3, '\0'));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(text, "");

    // This type is sent to the server directly, without the P2P wrapper; the channel in the
    // request has to come back in the answer.
    c.Send(Frame("<MessageType>MSG_TCP_CNT_REQ</MessageType><PUA_ID>CAM4</PUA_ID><EXTEND><CHN>2</CHN></EXTEND>"));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_TCP_CNT_RESP");
    EXPECT_EQ(Tag(text, "ErrorCode"), "0");
    EXPECT_EQ(Tag(text, "CHN"), "2");
    // GONE is declared with online=0, so it is known but answers with error 1.
    c.Send(Frame("<MessageType>MSG_TCP_CNT_REQ</MessageType><PUA_ID>GONE</PUA_ID><EXTEND><CHN>0</CHN></EXTEND>"));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "ErrorCode"), "1");

    c.Send(Frame(Wrapped("CAM4", "MSG_PUC_GETPUA_REQ", "<CHN>0</CHN>")));
    ASSERT_TRUE(c.Recv(&text));
    // The answer carries the inner type as its first MessageType, with no MSG_TCP_P2P_RESP ahead
    // of it. The unknown device further down does get that outer type.
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_PUC_GETPUA_RESP");
    EXPECT_EQ(Tag(text, "PUA_TYPE"), "1");
    EXPECT_EQ(Tag(text, "QMX_CHN"), "4");
    // The nested call narrows the search to CH1 first; a plain search for LOCATE would stop at the
    // first one in the text. Channels count from zero, so the second channel line of the script is
    // CH1.
    EXPECT_EQ(Tag(Tag(text, "CH1"), "LOCATE"), "Yard");

    c.Send(Frame(Wrapped("CAM4", "MSG_P2P_GET_VPORT_REQ", "<CHN>1</CHN>")));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "VTCPPORT"), "4000");
    EXPECT_EQ(Tag(text, "CHN"), "1");

    // The body line of the script supplies this content for CAM1 and this request type.
    c.Send(Frame(Wrapped("CAM1", "MSG_SD_DIRLIST_REQ")));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_SD_DIRLIST_RESP");
    EXPECT_EQ(Tag(text, "DIRS"), "a;b");

    // No device has this name, so the server itself answers the wrapper, with error 1.
    c.Send(Frame(Wrapped("NOBODY", "MSG_PUA_GET_PARAM_REQ")));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_TCP_P2P_RESP");
    EXPECT_EQ(Tag(text, "ErrorCode"), "1");

    c.Send(Frame("<MessageType>MSG_PUC_LOGOUT_REQ</MessageType>"));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_PUC_LOGOUT_RESP");

    // Every frame is recorded, in order, with its direction and time.
    auto frames = server.Frames();
    // Nine requests with one answer each make 18 entries, requests at the even indexes. The fifth
    // request, GETPUA, is therefore entry 2 * 4 = 8.
    ASSERT_EQ(frames.size(), 18u);
    EXPECT_TRUE(frames[0].fromClient);
    EXPECT_EQ(frames[0].bytes, Frame(kLogin));
    EXPECT_FALSE(frames[1].fromClient);
    EXPECT_TRUE(frames[2].IsHeartbeat());
    EXPECT_EQ(frames[8].InnerType(), "MSG_PUC_GETPUA_REQ");
    // Neighbouring frames can fall in the same millisecond, so equal times are allowed.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].ms, frames[i - 1].ms);
}

TEST_F(SimServer, ScriptedFaults)
{
    std::string error;
    // Loaded on top of the fixture's script while the server runs. Faults are matched on the inner
    // type when the request is wrapped, and on the login's own type otherwise.
    ASSERT_TRUE(server.LoadScript("fault MSG_PUC_LOGIN_REQ zero_frame\n"
                                  "fault MSG_P2P_GET_VPORT_REQ error=9 no_pua_id\n"
                                  "fault MSG_PUC_GETPUA_REQ unknown size=8191\n"
                                  "fault MSG_P2P_STOP_VIDEO_REQ drop\n"
                                  "fault MSG_P2P_GET_VIDEO_REQ close_mid\n",
                                  &error))
        << error;
    RawClient c(server.Port());
    std::string text;
    c.Send(Frame(kLogin));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(text, ""); // a zero-length frame in place of the login answer

    c.Send(Frame(Wrapped("CAM4", "MSG_P2P_GET_VPORT_REQ")));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "ErrorCode"), "9");
    // The request named CAM4, so a missing tag here comes from no_pua_id and not from the
    // question.
    EXPECT_EQ(Tag(text, "PUA_ID"), "<none>");

    c.Send(Frame(Wrapped("CAM4", "MSG_PUC_GETPUA_REQ")));
    ASSERT_TRUE(c.Recv(&text));
    // The size counts the text alone; with the head and the NUL the frame takes 3 + 8191 + 1 =
    // 8195 bytes.
    EXPECT_EQ(text.size(), 8191u);
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_SIM_UNKNOWN_RESP");

    c.Send(Frame(Wrapped("CAM4", "MSG_P2P_STOP_VIDEO_REQ"))); // dropped
    c.Send(Frame(Wrapped("CAM4", "MSG_P2P_GET_VIDEO_REQ")));  // half a frame, then the end
    // Covers both requests: an answer to the dropped one would arrive first as a complete frame
    // and make this Recv succeed.
    EXPECT_FALSE(c.Recv(&text));
}

TEST_F(SimServer, ScriptErrorsAndFile)
{
    std::string error;
    // An unknown keyword is refused, and the message names the line, counted from 1.
    EXPECT_FALSE(server.LoadScript("frobnicate 1\n", &error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
    // A channel line needs its device declared beforehand; NOBODY is not.
    EXPECT_FALSE(server.LoadScript("channel NOBODY stream=1;2\n", &error));
    EXPECT_FALSE(server.LoadScriptFile("/nonexistent/script", &error));
    std::string path = ::testing::TempDir() + "sim_signal_script.txt";
    // The CRLF ending is deliberate input: the number must still parse as 4. The temporary stream
    // closes with the statement, so the file is complete before it is loaded.
    std::ofstream(path) << "login_error 4\r\n";
    ASSERT_TRUE(server.LoadScriptFile(path, &error)) << error;
    RawClient c(server.Port());
    std::string text;
    c.Send(Frame(kLogin));
    ASSERT_TRUE(c.Recv(&text));
    EXPECT_EQ(Tag(text, "ErrorCode"), "4");
    std::remove(path.c_str());
}

} // namespace

// A device with media: the port request opens its TCP video port, where it
// reports itself; the video request starts UDP towards loopback only.
TEST(SimServerMedia, PortRequestListensAndVideoRequestStartsTheMode)
{
    sim::SignalServer server;
    std::string error;
    ASSERT_TRUE(server.LoadScript("device CAMM gip=127.0.0.1\nmedia CAMM frames=3 puc=2\n", &error)) << error;
    // Refusing this line must leave CAMM from the earlier script usable, as the requests below
    // show.
    EXPECT_FALSE(server.LoadScript("media NOBODY\n", &error));
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    RawClient c(server.Port());
    ASSERT_TRUE(c.Ok());
    std::string text;
    c.Send(Frame(Wrapped("CAMM", "MSG_P2P_GET_VPORT_REQ", "<CHN>0</CHN>")));
    ASSERT_TRUE(c.Recv(&text));
    const int port = std::atoi(Tag(text, "VTCPPORT").c_str());
    ASSERT_GT(port, 0);
    EXPECT_NE(port, 3000);

    RawClient video(port);
    ASSERT_TRUE(video.Ok());
    // The device speaks first on its video port, before the client has sent anything.
    ASSERT_TRUE(video.Recv(&text));
    EXPECT_EQ(Tag(text, "MessageType"), "MSG_P2P_REPORTID_REQ");
    EXPECT_EQ(Tag(text, "PUA_ID"), "CAMM");
    EXPECT_EQ(Tag(text, "PUC_COUNT"), "2");

    // Both requests are answered alike, but the first address lies outside loopback and the second
    // inside.
    for (const char* ip : {"192.0.2.1", "127.0.0.1"}) {
        c.Send(Frame(Wrapped("CAMM", "MSG_P2P_GET_VIDEO_REQ",
                             std::string("<QMX_REMOTE><IP>") + ip +
                                 "</IP><PORT>9</PORT><PROTO>UDP</PROTO><MODE>S</MODE><CHN>0</CHN></QMX_REMOTE>")));
        ASSERT_TRUE(c.Recv(&text));
        EXPECT_EQ(Tag(text, "MessageType"), "MSG_P2P_GET_VIDEO_RESP");
    }
    EXPECT_EQ(server.MediaLog(), (std::vector<std::string>{"CAMM TCP_C", "CAMM UDP 9"}));
    server.Stop();
}

// The channels of one device have a session each (the requests' CHN); a new
// request of a channel replaces that channel's session only.
TEST(SimServerMedia, EachChannelOfADeviceHasItsOwnSession)
{
    sim::SignalServer server;
    std::string error;
    ASSERT_TRUE(server.LoadScript("device CAMQ gip=127.0.0.1\nmedia CAMQ frames=3\n", &error)) << error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    RawClient c(server.Port());
    ASSERT_TRUE(c.Ok());
    // Gives 0 when no answer arrives or the tag is missing, so the callers' ASSERT_GT covers both
    // cases.
    const auto portOf = [&](int chn) {
        std::string text;
        c.Send(Frame(Wrapped("CAMQ", "MSG_P2P_GET_VPORT_REQ", "<CHN>" + std::to_string(chn) + "</CHN>")));
        return c.Recv(&text) ? std::atoi(Tag(text, "VTCPPORT").c_str()) : 0;
    };
    const int port0 = portOf(0), port1 = portOf(1);
    ASSERT_GT(port0, 0);
    ASSERT_GT(port1, 0);
    EXPECT_NE(port0, port1);
    RawClient video0(port0), video1(port1);
    std::string text;
    // The channel number in each report proves that the two ports were not swapped.
    ASSERT_TRUE(video0.Recv(&text));
    EXPECT_EQ(Tag(text, "CHN"), "0");
    ASSERT_TRUE(video1.Recv(&text));
    EXPECT_EQ(Tag(text, "CHN"), "1");
    EXPECT_TRUE(server.MediaSent("CAMQ", 0, nullptr, nullptr));
    EXPECT_TRUE(server.MediaSent("CAMQ", 1, nullptr, nullptr));
    // Channel 2 was never requested, so it has no session to report on; the null pointers show
    // that the answer alone is wanted.
    EXPECT_FALSE(server.MediaSent("CAMQ", 2, nullptr, nullptr));

    // Channel 0 again: a fresh session for it, channel 1's stays.
    const int again = portOf(0);
    ASSERT_GT(again, 0);
    EXPECT_TRUE(server.MediaSent("CAMQ", 1, nullptr, nullptr));
    RawClient video0b(again);
    ASSERT_TRUE(video0b.Recv(&text));
    EXPECT_EQ(Tag(text, "CHN"), "0");
    // One entry per port request: channels 0 and 1, then channel 0 again. The replaced session
    // keeps its entry.
    EXPECT_EQ(server.MediaLog(), (std::vector<std::string>{"CAMQ TCP_C", "CAMQ TCP_C", "CAMQ TCP_C"}));
    server.Stop();
}

// A device streaming a real Annex-B file: its pictures, parameter sets kept with
// the key frame, in order and from the start again; a file that cannot serve
// is refused with the script line.
TEST(SimServerMedia, AFileStreamsItsPicturesOverAndOver)
{
    const std::string dir = ::testing::TempDir();
    // The length is given because the literal starts with a NUL and would otherwise yield an empty
    // string.
    const std::string sc("\0\0\0\x01", 4);
    // Each slice's first byte has its top bit set: the first slice of a picture.
    const std::vector<std::string> pictures = {sc + "\x67sps" + sc + "\x68pps" + sc + "\x65\x88key",
                                               sc + "\x41\x88one", sc + "\x41\x88two"};
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + name, std::ios::binary) << bytes;
        return dir + name;
    };
    const std::string good = write("sim_media_good.h264", pictures[0] + pictures[1] + pictures[2]);
    // Parameter sets without a slice: readable, but there is no picture to stream.
    const std::string none = write("sim_media_none.h264", sc + "\x67sps" + sc + "\x68pps");

    struct Bad {
        std::string path, error;
    };
    for (const Bad& bad : {Bad{dir + "sim_media_missing.h264", "line 2: cannot read"},
                           Bad{none, "line 2: no H.264 pictures in"}}) {
        sim::SignalServer refused;
        std::string error;
        EXPECT_FALSE(refused.LoadScript("device CAMF\nmedia CAMF file=" + bad.path + "\n", &error)) << bad.path;
        EXPECT_EQ(error.rfind(bad.error, 0), 0u) << error;
    }

    sim::SignalServer server;
    std::string error;
    ASSERT_TRUE(server.LoadScript("device CAMF gip=127.0.0.1\nmedia CAMF file=" + good + " gap=1 loop=1\n", &error))
        << error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    RawClient c(server.Port());
    ASSERT_TRUE(c.Ok());
    std::string text;
    c.Send(Frame(Wrapped("CAMF", "MSG_P2P_GET_VPORT_REQ", "<CHN>0</CHN>")));
    ASSERT_TRUE(c.Recv(&text));
    RawClient video(std::atoi(Tag(text, "VTCPPORT").c_str()));
    ASSERT_TRUE(video.Ok());
    ASSERT_TRUE(video.Recv(&text));
    ASSERT_EQ(Tag(text, "MessageType"), "MSG_P2P_REPORTID_REQ");
    // The report must be answered before pictures are read. This goes out with the three-byte
    // head, while what follows on the same socket has a four-byte length.
    video.Send(Frame("<Message><QMX_HEADER><MessageType>MSG_P2P_REPORTID_RESP</MessageType></QMX_HEADER>"
                     "<QMX_RESULT><ErrorCode>0</ErrorCode></QMX_RESULT><PUA_ID>CAMF</PUA_ID></Message>"));
    // Two rounds and the start of a third.
    for (size_t i = 0; i < 7; ++i) {
        std::string length, picture;
        ASSERT_TRUE(video.Read(&length, 4)) << i;
        // Each byte passes through unsigned char, since a signed char of 0x80 or more would spread
        // its sign over the upper bits. The first picture, 8 + 8 + 9 = 25 bytes, arrives as 25, 0,
        // 0, 0.
        const size_t n = static_cast<unsigned char>(length[0]) | static_cast<unsigned char>(length[1]) << 8 |
                         static_cast<unsigned char>(length[2]) << 16 | static_cast<size_t>(static_cast<unsigned char>(length[3])) << 24;
        // The longest picture has 25 bytes, so a larger value means the framing was misread;
        // stopping here avoids a huge buffer.
        ASSERT_LT(n, 1000u) << i;
        ASSERT_TRUE(video.Read(&picture, n)) << i;
        EXPECT_EQ(picture, pictures[i % 3]) << i;
    }
    server.Stop();
    std::remove(good.c_str());
    std::remove(none.c_str());
}
