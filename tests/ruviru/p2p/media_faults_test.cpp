// Malformed channel input against the running stack: a scripted peer sends each
// fault over a real socket (a device the client connects to, a device that
// connects to the client, the relay, UDP datagrams); each row names the notify
// or log line it must give, and after every row a good stream of the same kind
// still plays. The memory-card channel is read, timed out and kept alive as the
// live one, under its own play id, and notifies with its own code.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/media/device_media.h"
#include "tests/ruviru/p2p/media_channel_fixture.h"
#include "tests/ruviru/p2p/scripted_peer.h"

using p2ptest::WaitUntil;
using namespace mediatest;
using namespace peertest;

namespace {
// Runs one client stack against scripted connections and datagrams and checks what comes out in
// three places: the notifies, the log and the frames in the sink. One table drives a loop that
// opens the channel for a row's role, waits for the expected outcomes, closes the channel and then
// plays a good stream in the same role. The later tests use single connections to show which of a
// record's two channels, live or card, a connection or a verdict acts on. Time-outs are reached by
// moving the channel clock instead of sleeping, so the clock is put back before a new connection
// is made.
const std::string kId = "FAULTDEV";

// Picks how a connection comes about, both in the fault loop and in GoodStream; a new value needs
// a case in each of the two switches.
enum Role { kDeviceListens, kDeviceConnects, kRelay, kUdp };

// Rows are filled in by position, so the order of the fields matters and new ones belong at the
// end. An empty notify, log or plays, or a clock of 0, leaves that step out: most UDP rows give
// only name, role and bytes, and their whole check is the good stream that follows.
struct Fault {
    const char* name;
    Role role;
    std::string bytes = {};
    std::size_t chunk = 0;  // bytes per send; 0: all at once
    bool closeAfter = false;
    const char* bindIp = "127.0.0.1";
    std::string notify = {}; // expected "text code success"; "K" stands for the device key
    std::string log = {};    // a part of an expected log line
    std::vector<std::string> plays = {}; // the peer's own frames, played in order
    int clock = 0;          // seconds the channel clock moves on after the fault
};

// The tag ends up at the tail of each frame, so frames left over from another row or round cannot
// pass for the expected ones.
std::vector<std::string> Tagged(const std::string& tag)
{
    std::vector<std::string> frames = MakeFrames(3);
    for (std::string& f : frames)
        f += tag;
    return frames;
}

// Joined into one string so that a chunk size of 1 cuts inside headers and payloads as well as
// between frames.
std::string Videos(const std::vector<std::string>& frames)
{
    std::string b;
    for (const std::string& f : frames)
        b += VideoFrame(f);
    return b;
}

// The server's answer with error code 0 goes first as type 0, then the media as type 0x10. The
// terminator is added as std::string(1, '\0') because appending the literal "\0" would add
// nothing.
std::string Relays(const std::vector<std::string>& frames)
{
    std::string b = RelayFrame(0, "<QMX_RESULT><ErrorCode>0</ErrorCode></QMX_RESULT>" + std::string(1, '\0'));
    for (const std::string& f : frames)
        b += RelayFrame(0x10, f);
    return b;
}

// Each of these sets is used twice in its row, once inside the bytes sent and once as the frames
// expected to play, so both must come from the same constant.
const std::vector<std::string> kSplit = Tagged("split");
const std::vector<std::string> kAcceptedSplit = Tagged("accepted-split");
const std::vector<std::string> kSkipped = Tagged("skipped");
const std::vector<std::string> kRelaySplit = Tagged("relay-split");

std::vector<Fault> Faults()
{
    // Names the same device and channel 0 as the record, so rows that start with it get past the
    // report-id and put their fault in what follows.
    const std::string report = ReportId(kId, 0);
    const std::string xml = "<?xml version=\"1.0\"?>";
    // Byte strings with zeros inside are built with an explicit length, since a plain literal
    // would end at the first zero. 262145 is 0x40001 and goes out as 01 00 04 00, which is how the
    // log line prints it. In the UDP rows an extension of FF FF claims 65535 words with 20 bytes
    // behind it, while 00 01 claims one word, just the four bytes "FAUL".
    return {
        {"tcp: report-id and frames split at every byte", kDeviceListens, report + Videos(kSplit), 1, false,
         "127.0.0.1", "K 3 1", "", kSplit},
        {"tcp: signalling frame not starting with 0", kDeviceListens, std::string("\x01\x05\0hello", 8), 0, false,
         "127.0.0.1",
         "K 3 0", "pPos[0] != 0"},
        {"tcp: garbage", kDeviceListens, std::string(40, '\xA5'), 0, false, "127.0.0.1", "K 3 0", "pPos[0] != 0"},
        {"tcp: signalling length past the end, then closed", kDeviceListens, std::string("\0\xFF\xFF", 3) + xml, 0,
         true, "127.0.0.1", "K 3 0", "ioctlsocket== SOCKET_ERROR"},
        {"tcp: a message other than the report-id", kDeviceListens,
         SignalFrame(xml + "<Message><QMX_HEADER><MessageType>MSG_P2P_ACK_REQ</MessageType></QMX_HEADER></Message>"),
         0, false, "127.0.0.1", "In ProcessP2PMsg() 3 0", ""},
        {"tcp: report-id without PUA_ID", kDeviceListens,
         SignalFrame(xml + "<MessageType>MSG_P2P_REPORTID_REQ</MessageType><CHN>0</CHN>"), 0, false, "127.0.0.1",
         "K 3 0", "******In OnP2PReportIDReq() Fail!"},
        {"tcp: report-id naming another device", kDeviceListens, ReportId("OTHERDEV", 0), 0, false, "127.0.0.1", "",
         "ReportID for OTHERDEV:0 on the channel of FAULTDEV:0 refused"},
        {"tcp: frame length 262145", kDeviceListens, report + Le32(262145), 0, false, "127.0.0.1", "K 3 0",
         "收到一个异常的包头4: 01 00 04 00"},
        {"tcp: frame length 0xFFFFFFFF", kDeviceListens, report + Le32(0xFFFFFFFFu), 0, false, "127.0.0.1", "K 3 0",
         "收到一个异常的包头4: FF FF FF FF"},
        {"tcp: frame cut short, then closed", kDeviceListens, report + Le32(1000) + std::string(10, 'x'), 0, true,
         "127.0.0.1", "K 3 0", "FIONREAD"},
        // The reader waits for a whole header, so the silence check finds this one.
        {"tcp: frame header cut at 2 bytes, then closed", kDeviceListens, report + std::string("\x10\0", 2), 0, true,
         "127.0.0.1", "K 3 0", "Video Channel Timeout", {}, 21},
        {"accepted: bytes before the frame start are skipped", kDeviceConnects,
         "\x07\x07\x07" + report + Videos(kSkipped), 0, false, "127.0.0.1", "K 3 1", "", kSkipped},
        {"accepted: report-id split at every byte", kDeviceConnects, report + Videos(kAcceptedSplit), 1, false,
         "127.0.0.1", "K 3 1", "", kAcceptedSplit},
        {"accepted: header without its body, then closed", kDeviceConnects, std::string("\0\x00\x10", 3), 0, true, "127.0.0.1", "TcpVideo_ServerChannel 3 0", "读消息体错误！"},
        {"accepted: garbage, then closed", kDeviceConnects, std::string(30, '\xEE'), 0, true, "127.0.0.1",
         "TcpVideo_ServerChannel 3 0", ""},
        {"accepted: from another loopback address", kDeviceConnects, report, 0, false, "127.0.0.2", "",
         "not the device's address"},
        {"relay: answer and frames split at every byte", kRelay, Relays(kRelaySplit), 1, false, "127.0.0.1", "K 3 1",
         "", kRelaySplit},
        {"relay: header cut at 3 bytes, then closed", kRelay, std::string("\x10\x05\0", 3), 0, true, "127.0.0.1",
         "K 3 0", "F_Tcp_ForwardVideoRecv Recv(head, 5)"},
        {"relay: media length 262145", kRelay, "\x10" + Le32(262145), 0, false, "127.0.0.1", "K 3 0",
         "收到一个异常的包头[5]: 10 01 00 04 00"},
        {"relay: answer longer than 1024", kRelay, std::string(1, '\0') + Le32(1025), 0, false, "127.0.0.1", "K 3 0",
         "*len > 1024"},
        {"relay: unknown type", kRelay, "\x33" + Le32(4) + "abcd", 0, false, "127.0.0.1", "K 3 0",
         "收到一个异常的包头[5]: 33 04 00 00 00"},
        {"relay: media cut short, then closed", kRelay, "\x10" + Le32(1000) + std::string(10, 'm'), 0, true,
         "127.0.0.1", "K 3 0", "pSock->Recv(channel.m_buffer, channel.wantlen(1000))"},
        {"relay: answer cut short, then closed", kRelay, std::string(1, '\0') + Le32(100) + xml, 0, true,
         "127.0.0.1", "K 3 0", "pSock->Recv(buf, *len) err="},
        {"udp: datagram under 12 bytes", kUdp, std::string("\x80\x60\0\x01\0", 5)},
        {"udp: garbage", kUdp, std::string(700, '\x5C')},
        {"udp: RTP extension longer than the datagram", kUdp,
         std::string("\x90\x60\0\x01\0\0\0\x01\0\0\0\x07\xBE\xDE\xFF\xFF", 16) + std::string(20, 'k')},
        {"udp: RTP extension too short for the stream key", kUdp,
         std::string("\x90\x60\0\x01\0\0\0\x01\0\0\0\x07\xBE\xDE\0\x01", 16) + "FAUL" + std::string(8, 'p')},
        {"udp: signalling length past the datagram", kUdp, std::string("\0\xFF\x0F", 3) + xml},
        {"udp: STUN answer of the wrong length", kUdp, std::string("\x01\x01\0\x40", 4) + std::string(16, '\0')},
        {"udp: report-id from another loopback address", kUdp, report, 0, false, "127.0.0.2", "",
         "not the device's address"},
    };
}

// The key belongs to the fixture and the table is built without it, so it is put in when a row is
// checked. Only a leading K is replaced: "K 3 1" becomes the key followed by " 3 1", while
// "TcpVideo_ServerChannel 3 0" stays as it is.
std::string WithKey(std::string text, const std::string& key)
{
    if (!text.empty() && text[0] == 'K')
        text.replace(0, 1, key);
    return text;
}

// All rows run on the one inherited stack, so harm a fault does to shared state shows up in the
// stream after it.
class MediaFaults : public MediaChannel {
protected:
    // Gives the record one port for both the direct and the forward connection. Callers pass 1
    // when the record's port is not the one to be connected to, and a listening peer's real port
    // when it is.
    CPuaNode* Record(int tcpPort)
    {
        CPuaNode* node = Device(kId, 0, tcpPort);
        // The stack's own threads are already running, so the record's fields are written under
        // the map lock.
        stack.LockMap();
        std::snprintf(node->szFwdHost, sizeof node->szFwdHost, "127.0.0.1");
        node->nFwdPort = tcpPort;
        stack.UnlockMap();
        return node;
    }

    // A good stream of the row's kind plays on the same stack.
    void GoodStream(Role role, int round)
    {
        sim::MediaScript script;
        script.deviceId = kId;
        // The round number makes the frames unique on a stack that lives through the whole table:
        // round 4 expects frames ending in "good4".
        script.frames = Tagged("good" + std::to_string(round));
        // Declared before the channel is opened and destroyed after the close at the end, so the
        // device does not hang up while the stream is being checked.
        sim::DeviceMedia device;
        device.SetScript(script);
        CPuaNode* node = nullptr;
        switch (role) {
        case kDeviceListens:
            // A failed ASSERT leaves only this helper, not the test; the caller's loop then goes
            // on to the next row. The helper returns void because ASSERT needs that.
            ASSERT_TRUE(device.ListenTcp());
            // The device has to listen first: its port is known only then, and both the record and
            // the open call need it.
            node = Record(device.TcpPort());
            ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", device.TcpPort(), key.c_str()));
            break;
        case kDeviceConnects:
            // The record is set up before the device connects, so that its report-id finds the
            // device it names.
            node = Record(1);
            ASSERT_TRUE(device.ConnectTcp("127.0.0.1", stack.ClientNat().lvps_tcp));
            break;
        case kRelay:
            ASSERT_TRUE(device.ListenRelay());
            node = Record(device.TcpPort());
            ASSERT_TRUE(stack.ConnectForwardServer(node));
            break;
        case kUdp:
            ASSERT_TRUE(device.StartUdp("127.0.0.1", 0, "127.0.0.1", LocalPort(stack.UdpSocket())));
            node = Record(1);
            stack.LockMap();
            // The device's UDP port exists only once StartUdp has run, so it goes into the record
            // afterwards.
            node->nVUdpPort = static_cast<std::uint16_t>(device.UdpPort());
            stack.UnlockMap();
            break;
        }
        EXPECT_TRUE(Played(script.frames)) << sink.Frames().size() << " frames";
        // The next round uses the same device id and channel 0 again, so the channel must be free
        // by then.
        stack.CloseVideoChannel(stack, *node);
    }
};
} // namespace

// One test for the whole table rather than one per row, because a fresh stack for each fault would
// hide damage that lasts.
TEST_F(MediaFaults, EachFaultIsReportedAndAGoodStreamPlaysAfterIt)
{
    const std::vector<Fault> faults = Faults();
    for (std::size_t round = 0; round < faults.size(); ++round) {
        const Fault& f = faults[round];
        SCOPED_TRACE(f.name);
        // Log and notifies are emptied before the peer exists, as an outcome can arrive as soon as
        // it connects. A "3 0" left from the row before would otherwise satisfy this one.
        p2ptest::LogRecorder& log = p2ptest::FreshLog();
        notes.Clear();
        PeerScript script{f.bytes, f.chunk, f.closeAfter};
        ScriptedPeer peer;
        CPuaNode* node = Record(1);
        switch (f.role) {
        case kDeviceListens:
            ASSERT_TRUE(peer.Listen(script));
            ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", peer.Port(), key.c_str()));
            break;
        case kDeviceConnects:
            ASSERT_TRUE(peer.Connect(f.bindIp, stack.ClientNat().lvps_tcp, script));
            break;
        case kRelay:
            ASSERT_TRUE(peer.Listen(script));
            // The peer's port is known only after Listen, so the record is filled a second time
            // here. ConnectForwardServer gets nothing but the node, so nFwdPort must be right
            // before the call.
            node = Record(peer.Port());
            ASSERT_TRUE(stack.ConnectForwardServer(node));
            break;
        case kUdp:
            // There is no connection whose end could be awaited; a row without notify or log goes
            // straight on to the close and the good stream.
            ASSERT_TRUE(SendDatagram(f.bindIp, 0, LocalPort(stack.UdpSocket()), f.bytes));
            break;
        }
        if (f.clock) {
            // Once the peer's bytes are in: the client connects before the peer sends.
            EXPECT_TRUE(WaitUntil([&] { return node->Live().reported.load() == 1; }));
            g_clockOffset = f.clock;
        }
        // Outcomes come from the stack's threads, so they are polled for. An empty notify means
        // that none is checked, not that none may come: the refused report-id row asserts only its
        // log line.
        if (!f.notify.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return notes.Has(WithKey(f.notify, key)); }, 15000)) << f.notify;
        }
        if (!f.log.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return log.Has(f.log); }, 15000)) << f.log << "\nlogged:\n" << log.Text();
        }
        if (!f.plays.empty()) {
            EXPECT_TRUE(Played(f.plays));
        }
        stack.CloseVideoChannel(stack, *node);
        // Put back after the close and before the good stream, which would otherwise begin on a
        // clock that is 21 s ahead.
        g_clockOffset = 0;
        GoodStream(f.role, static_cast<int>(round));
    }
}

namespace {
// A channel clock whose next reading by another thread than the test's is held
// until released, and then comes out the given seconds ahead: the receive worker
// reads the channel, then the clock, so held there it has judged one connection.
struct HeldClock {
    // The state is static because Now is handed to the stack without an object. The mutex guards
    // all of it, and the one condition variable serves both waits, for holding and for released.
    static inline std::mutex m;
    static inline std::condition_variable cv;
    // The test's own thread is let through, or it would park itself inside the stack calls it
    // makes while the worker is held.
    static inline std::thread::id owner;
    static inline bool armed = false;
    static inline bool holding = false;
    static inline bool released = false;
    static inline std::int64_t jump = 0;

    static std::int64_t Now()
    {
        std::unique_lock<std::mutex> l(m);
        if (!armed || std::this_thread::get_id() == owner)
            return ScaledClock();
        // Cleared before the wait, so exactly one reading is held; the wait gives up the mutex,
        // and later readings by other threads come out unshifted.
        armed = false;
        holding = true;
        cv.notify_all();
        // The limit keeps the worker from hanging for good. If it runs out, jump is still 0 and
        // the reading is an ordinary one.
        cv.wait_for(l, std::chrono::seconds(30), [] { return released; });
        // Read after waking, so Release(21) puts this one reading 21 s ahead and no other.
        return ScaledClock() + jump;
    }
    static void Arm()
    {
        // Everything is reset together: a released left true from an earlier use would let the
        // next held reading through at once.
        std::lock_guard<std::mutex> l(m);
        owner = std::this_thread::get_id();
        armed = true;
        holding = released = false;
        jump = 0;
    }
    static bool WaitHolding()
    {
        std::unique_lock<std::mutex> l(m);
        // False after 15 s if no other thread has read the clock; the predicate also covers a hold
        // that began before this call.
        return cv.wait_for(l, std::chrono::seconds(15), [] { return holding; });
    }
    static void Release(std::int64_t seconds)
    {
        std::lock_guard<std::mutex> l(m);
        // Disarms as well, so that after a release with nothing held no later reading gets stuck.
        armed = false;
        jump = seconds;
        released = true;
        cv.notify_all();
    }
    // Released however the test ends.
    struct Guard {
        // A failed ASSERT returns from the test straight away, and only a destructor still runs
        // then. After a normal release this second one does not alter a reading already returned.
        ~Guard() { Release(0); }
    };
};
} // namespace

// A verdict must act on the connection it was reached for, not on whatever the record holds when
// the verdict comes out.
TEST_F(MediaFaults, AWorkersVerdictOnAClosedConnectionSparesTheNextOne)
{
    CPuaNode* node = Record(1);
    ScriptedPeer first;
    // The first peer sends nothing, so silence is the only thing the worker can find against it.
    ASSERT_TRUE(first.Listen({""}));
    ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", first.Port(), key.c_str()));
    HeldClock::Guard guard;
    // Armed before the clock is installed, so the worker's first reading through it is the one
    // held; the guard stands before both.
    HeldClock::Arm();
    stack.SetChannelClock(HeldClock::Now);
    ASSERT_TRUE(HeldClock::WaitHolding());
    // While the worker holds its view of the first connection, the record stops
    // and plays again from another device connection.
    stack.CloseVideoChannel(stack, *node);
    const std::vector<std::string> frames = Tagged("next");
    ScriptedPeer second;
    ASSERT_TRUE(second.Listen({ReportId(kId, 0) + Videos(frames)}));
    // The second connection has the same key and record as the first, so a late verdict looked up
    // by either would hit this one.
    ASSERT_TRUE(stack.OpenTcpVideoChannel("127.0.0.1", second.Port(), key.c_str()));
    // The held reading finds that first connection silent for 21 s.
    HeldClock::Release(21);
    EXPECT_TRUE(Played(frames)) << sink.Frames().size() << " frames";
    EXPECT_TRUE(notes.Has(key + " 3 1"));
    // The time-out found for the closed connection must not be notified under the key that is now
    // playing.
    EXPECT_FALSE(notes.Has(key + " 3 0"));
    EXPECT_EQ(node->Live().type.load(), CHN_TCP_CLIENT);
    EXPECT_FALSE(second.Closed());
    // Takes HeldClock out of the stack again before the final close.
    stack.SetChannelClock(ScaledClock);
    stack.CloseVideoChannel(stack, *node);
}

namespace {
class CardChannel : public MediaChannel {
protected:
    // The record plays from its card on kCardScreen; the device connects in.
    CPuaNode* CardRecord(bool setUp = true)
    {
        CPuaNode* node = Device(kId, 0, 1);
        stack.LockMap();
        // These fields and the play node are in place before a device connects, because the
        // arriving report-id is what binds a channel. With setUp false, bIsSDPlay stays 0.
        node->SD_nScreen = kCardScreen;
        node->bIsSDPlay = setUp ? 1 : 0;
        stack.UnlockMap();
        stack.SetPlayNode(kCardScreen, node);
        return node;
    }
};
} // namespace

// The device sends the same report-id as for live play; the state of the record alone steers it to
// the card channel.
TEST_F(CardChannel, AcceptedReportIdBindsTheCardChannelAndItsFramesPlayOnTheCardsPlayId)
{
    CPuaNode* node = CardRecord();
    const std::vector<std::string> frames = Tagged("card");
    ScriptedPeer device;
    ASSERT_TRUE(device.Connect("127.0.0.1", stack.ClientNat().lvps_tcp, {ReportId(kId, 0) + Videos(frames)}));
    // On failure both counts are printed, which tells missing frames from frames that went to the
    // live play id.
    EXPECT_TRUE(Played(frames, kCardScreen)) << sink.Frames(kCardScreen).size() << " " << sink.Frames(kScreen).size();
    EXPECT_EQ(node->Card().type.load(), CHN_TCP_ACCEPTED);
    EXPECT_EQ(node->Card().reported.load(), 1);
    EXPECT_EQ(node->Live().type.load(), CHN_NONE);
    EXPECT_TRUE(sink.Frames(kScreen).empty());
    // The memory-card layer answers with the REC form and reports the play.
    EXPECT_TRUE(WaitUntil([&] { return device.Received().find("<SOCK_TYPE>REC</SOCK_TYPE>") != std::string::npos; }));
    // Success carries code 3 here; the card's own code, 20, is the one the next test expects for
    // failures.
    EXPECT_TRUE(notes.Has(key + " 3 1"));
    stack.CloseChannel(node->Card());
}

// Each row binds a card channel first and then lets it fail, so the notify comes from a running
// channel and not from a refused connection.
TEST_F(CardChannel, KeepAliveTimeOutAndBadFrameNotifyTheCardCode)
{
    struct Row {
        const char* name;
        std::string bytes = {};
        int clock;       // seconds the channel clock moves on once bound
        std::string log; // expected
        bool keepAlive;  // the device gets the card keep-alive first
    };
    const std::vector<Row> rows = {
        {"silent for 31 s", "", 31, "Device FAULTDEV:0 SD Video Channel Timeout", false},
        {"frame length 262145", Le32(262145), 0, "收到一个异常的包头4: 01 00 04 00", false},
        {"keep-alive after 11 s, then silent", "", 11, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before leaves the clock moved on, so it goes back before the new device
        // connects.
        g_clockOffset = 0;
        notes.Clear();
        p2ptest::LogRecorder& log = p2ptest::FreshLog();
        CPuaNode* node = CardRecord();
        ScriptedPeer device;
        ASSERT_TRUE(device.Connect("127.0.0.1", stack.ClientNat().lvps_tcp, {ReportId(kId, 0) + row.bytes}));
        // The row with the bad length can bind and fail between two polls, so its failure notify
        // also ends the wait.
        ASSERT_TRUE(WaitUntil([&] { return node->Card().reported.load() == 1 || notes.Has(key + " 20 0"); }));
        g_clockOffset = row.clock;
        if (row.keepAlive) {
            const std::string ack = "<MessageType>MSG_P2P_ACK_REQ</MessageType></QMX_HEADER><PUC_ID>PUC-TEST</PUC_ID>"
                                    "</Message>";
            // The keep-alive must be seen before the clock moves again, or the time-out could come
            // first. The channel is still bound at 11 s.
            EXPECT_TRUE(WaitUntil([&] { return device.Received().find(ack) != std::string::npos; }));
            EXPECT_EQ(node->Card().type.load(), CHN_TCP_ACCEPTED);
            // 11 + 20 gives 31 s, the same offset as in the silent row, so the channel times out
            // even though a keep-alive went out.
            g_clockOffset = row.clock + 20;
        }
        EXPECT_TRUE(WaitUntil([&] { return notes.Has(key + " 20 0"); }));
        // Looked up once without waiting, so the log line has to be written before the notify is
        // sent.
        if (!row.log.empty()) {
            EXPECT_TRUE(log.Has(row.log));
        }
        // The notify may be seen before the channel is torn down, so the type and the closed
        // socket are waited for.
        EXPECT_TRUE(WaitUntil([&] { return node->Card().type.load() == CHN_NONE; }));
        EXPECT_TRUE(WaitUntil([&] { return device.Closed(); }));
        EXPECT_FALSE(notes.Has(key + " 3 0")); // the live channel is not touched
    }
}

// A record that only looks as if a download were pending must leave a connection unbound.
TEST_F(CardChannel, PendingDownloadHandsTheConnectionOverAndNothingElseBindsIt)
{
    CPuaNode* node = CardRecord(false);
    int event = 0;
    stack.LockMap();
    node->SD_nScreen = -1;
    node->SD_hEvDwnMsgOK = &event; // only its presence is read
    stack.UnlockMap();
    ScriptedPeer device;
    ASSERT_TRUE(device.Connect("127.0.0.1", stack.ClientNat().lvps_tcp, {ReportId(kId, 0)}));
    // This line shows that the report-id got as far as the memory-card layer and failed there.
    EXPECT_TRUE(WaitUntil([] {
        return p2ptest::LogRecorder::Get().Has("SD_SendP2PReportIdResp******In SendP2PReportIdResp() Fail!");
    }));
    // The record's flag alone is no download (the download itself holds no
    // request): not taken, closed, neither channel bound.
    EXPECT_TRUE(WaitUntil([&] { return device.Closed(); }));
    // Checked after the close has been seen, when this connection can no longer be bound.
    EXPECT_EQ(node->Live().type.load(), CHN_NONE);
    EXPECT_EQ(node->Card().type.load(), CHN_NONE);
    // The record still points at a local variable, so the pointer is cleared before the test
    // returns.
    stack.LockMap();
    node->SD_hEvDwnMsgOK = nullptr;
    stack.UnlockMap();
}
