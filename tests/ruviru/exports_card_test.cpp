// The memory card through the exports, end to end against the simulated
// signalling server and its device's card folder on loopback: folder and file
// lists page by page, a card playback with its frames, events, position and
// speed, its stop, a 5 MiB download, a cancelled one, a download in a mode
// that cannot carry it, and file names that no request may carry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "sim/media/card_folder.h"
#include "sim/signal_server.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

using p2ptest::FakePeldor;
using p2ptest::WaitUntil;
namespace fs = std::filesystem;

namespace {

// Collects the notes of the library's callback, which gets this object as its cookie. The reading
// methods take the mutex themselves, and as it is not recursive none of them may call another.
struct Notes {
    std::mutex m;
    struct Note {
        std::string text;
        int code;
        int success;
    };
    std::vector<Note> all;
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* n = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> hold(n->m);
        // Only the low byte of success is kept, so 0x101 is stored as 1 and -1 as 255. A null text
        // becomes an empty string.
        n->all.push_back({text ? text : "", code, success & 0xFF});
    }
    int Count(int code, int success)
    {
        std::lock_guard<std::mutex> hold(m);
        int c = 0;
        for (const Note& n : all)
            c += n.code == code && n.success == success;
        return c;
    }
    // The text of the index-th note of that code (all successes).
    std::string Text(int code, int index)
    {
        std::lock_guard<std::mutex> hold(m);
        // The index goes down only when the code matches, since the left side is tested first.
        // With codes 7, 9, 7 the call Text(7, 1) gives the third note. Too few matches give an
        // empty string.
        for (const Note& n : all)
            if (n.code == code && index-- == 0)
                return n.text;
        return {};
    }
    bool Has(const std::string& text, int code, int success)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const Note& n : all)
            if (n.text == text && n.code == code && n.success == success)
                return true;
        return false;
    }
    // Text for failure messages. Notes of 40 characters or more are cut to 40 and marked with
    // dots, so a whole XML reply does not flood the output.
    std::string Dump()
    {
        std::lock_guard<std::mutex> hold(m);
        std::string s;
        for (const Note& n : all)
            s += (n.text.size() < 40 ? n.text : n.text.substr(0, 40) + "...") + " " + std::to_string(n.code) + " " +
                 std::to_string(n.success) + "; ";
        return s;
    }
};

// Counts playback callbacks: event 0 is a frame, and every other event counts as a failure. The
// counters are atomic so that a test can poll them while callbacks arrive.
struct PlayEvents {
    std::atomic<int> frames{0}, failures{0};
    static void Fn(int event, void* cookie)
    {
        auto* p = static_cast<PlayEvents*>(cookie);
        (event == 0 ? p->frames : p->failures)++;
    }
};

// Keeps the download reports in the order they came. State 1 is progress, and the tests expect 2
// for a complete file, 3 for a failed download and 4 for a cancelled one.
struct Downloads {
    struct Report {
        std::string name;
        int done, total, state;
    };
    std::mutex m;
    std::vector<Report> all;
    static void Fn(const char* name, int done, int total, int state, void* cookie)
    {
        auto* d = static_cast<Downloads*>(cookie);
        std::lock_guard<std::mutex> hold(d->m);
        d->all.push_back({name ? name : "", done, total, state});
    }
    // Hands out a copy, so a test can walk the reports without holding the lock against a
    // callback.
    std::vector<Report> Copy()
    {
        std::lock_guard<std::mutex> hold(m);
        return all;
    }
    // The state of the first end report (2, 3 or 4); 0 while none came.
    int End()
    {
        std::lock_guard<std::mutex> hold(m);
        for (const Report& r : all)
            if (r.state >= 2)
                return r.state;
        return 0;
    }
    int Progress()
    {
        std::lock_guard<std::mutex> hold(m);
        int n = 0;
        for (const Report& r : all)
            n += r.state == 1;
        return n;
    }
};

// A missing file reads as an empty string, the same as an empty one. Tests that need to know a
// file was not created ask the file system instead.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is flushed and closed on return, so the bytes are on disk before the device is asked
// for them. The folder must exist already.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Frames that begin with a start code and hold no other.
std::string CardFrames(int n)
{
    std::string all;
    for (int i = 0; i < n; ++i) {
        // The length is given because the literal begins with a zero byte, and the plain
        // constructor would stop there and give an empty string.
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i % 50 == 0 ? 0x67 : 0x41);
        f += "card frame " + std::to_string(i) + ":";
        // Lengths cycle through 120, 150, 180, 210 and 240, and the fill letter changes from frame
        // to frame. Frame 7 is 180 bytes long and padded with 'h', so a lost, cut or swapped frame
        // shows in a comparison.
        f.resize(120 + static_cast<std::size_t>(i % 5) * 30, static_cast<char>('a' + i % 26));
        all += f;
    }
    return all;
}

std::string Wrapped(const std::string& id, const std::string& type, const std::string& fields)
{
    // Two messages, one inside the other: the outer one has a fixed type and names the device, the
    // inner one carries the type and fields under test. The fields must bring their own line ends.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
           "MSG_TCP_P2P_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUA_ID>" +
           id + "</PUA_ID>\r\n<P2P_MSGS>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>" + type +
           "</MessageType>\r\n</QMX_HEADER>\r\n" + fields + "</Message>\r\n</P2P_MSGS>\r\n</Message>\r\n";
}

std::vector<std::string> Items(const std::string& xml)
{
    std::vector<std::string> out;
    // An item whose closing tag is missing ends the search, and what was found before it is still
    // returned.
    for (std::size_t at = xml.find("<ITEM>"); at != std::string::npos; at = xml.find("<ITEM>", at + 1)) {
        const std::size_t end = xml.find("</ITEM>", at);
        if (end == std::string::npos)
            break;
        // Six is the length of the opening tag. In "<ITEM>a</ITEM>" the tag is at 0 and the end at
        // 7, which leaves one character from position 6.
        out.push_back(xml.substr(at + 6, end - at - 6));
    }
    return out;
}

// Joins the process-wide application object to a simulated server, a device and a temporary card
// folder. SetUp prepares the stack and its waits, Start brings up the server and opens the stack,
// and TearDown logs out. Files can be put on the card before or after Start, but requests need
// Start first, as they use the server's port.
class ExportsCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        p2ptest::LogRecorder::Get();
        KavexVideoTest_Reset();
        FakePeldor::Get().Reset(2, "127.0.0.1", "127.0.0.1", 0);
        CP2PClientStack_Manager& m = RuviruApp().m_p2p;
        CP2PClientStack& stack = m.Stack();
        stack.SetPeldorCalls(FakePeldor::Calls());
        // The stack is given the address here, and Force fills the same object later from Start.
        // The mode a test picks has no other way to the stack.
        stack.SetConnModeForce(&forced);
        P2pStackSettings st;
        st.portMapWaitMs = 1;
        st.upnpRenewStepMs = 1;
        // Downloads whose connection does not come end with state 3 after this wait, so it has to
        // stay well below the 20 seconds those tests allow.
        st.downloadWaitMs = 4000;
        stack.SetStackSettings(st);
        P2pSignalSettings sig;
        sig.loginRetryMs = 50;
        stack.SetSignalSettings(sig);
        PuaSettings pua;
        pua.stackOpenWaitMs = 20;
        pua.loginRetryMs = 100;
        pua.connectWaitMs = 2000;
        pua.replyWaitMs = 4000;
        pua.playStopWaitMs = 2000;
        WorkerWaits waits;
        waits.doneWaitMs = 8000;
        m.SetWorkerSettings(pua, waits);
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        // The new name keeps the files of one test apart from those of another.
        char dir[] = "/tmp/ruviru_exports_card_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        cardDir = folder + "/card";
        // WriteFile cannot create folders, so the one the tests write to is made here, together
        // with the card folder above it.
        fs::create_directories(cardDir + "/rec");
    }
    void TearDown() override
    {
        // The logout comes first, while the server still runs and the members that callbacks write
        // into still exist. Members are destroyed only after TearDown has returned.
        KavexRuviru_LogoutServer();
        server.Stop();
        KavexVideoTest_Reset();
        // With an error code the removal does not throw, so a file that cannot be deleted does not
        // turn into a test failure.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void Force(const char* mode)
    {
        // Starts from a fresh object, so nothing of an earlier mode stays behind. For "TCP_C" the
        // parsed text is "<Mode>TCP_C</Mode>".
        forced = ConnModeForce();
        const std::string text = std::string("<Mode>") + mode + "</Mode>";
        ASSERT_TRUE(ParseConnModeSet(text.c_str(), text.size(), &forced));
    }
    // The device with its card, the server and the stack.
    void Start(const char* mode, sim::CardFolderSettings settings = {}, const char* deviceAddress = "127.0.0.1")
    {
        Force(mode);
        // The folder is set here whatever the caller passed, so a test's settings need to hold
        // only the speeds and faults it wants.
        settings.dir = cardDir;
        card = std::make_shared<sim::CardFolder>(settings);
        sim::SimDevice d;
        d.id = id;
        d.gip = d.lip = deviceAddress;
        d.media = true;
        d.card = card;
        server.AddDevice(d);
        // Every test's server on the same port: the stack keeps one server
        // record per host (of eight), with the port it first saw.
        static int port = 0;
        ASSERT_TRUE(server.Start(serverIp.c_str(), port));
        // The first Start passes 0, which leaves the choice of a free port to the system. The
        // number is kept in a static for the later tests of the process.
        port = server.Port();
        // The callback and its cookie are registered before the stack is started, so that notes
        // from the very start are collected.
        KavexRuviru_SetP2pParameter("PUC-TEST", &Notes::Fn, &notes);
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.stunHost, sizeof p.stunHost, "127.0.0.1");
        p.stunPort = 3478;
        std::snprintf(p.serverHost, sizeof p.serverHost, "%s", serverIp.c_str());
        p.serverPort = server.Port();
        ASSERT_EQ(KavexRuviru_InitP2p(p), 1);
        // A return of 1 from the call above does not yet mean that the stack is open, so Start
        // waits for that before a test sends its first request.
        ASSERT_TRUE(WaitUntil([] { return RuviruApp().m_p2p.Stack().IsOpen(); }, 20000));
    }
    // The return value tells only whether the request was accepted: 0 if so, -2 for a message that
    // is refused. The device's answer comes later as a note.
    int Request(const std::string& xml) { return KavexRuviru_OperateSDcard(id.c_str(), xml.c_str(), serverIp.c_str(), server.Port()); }
    int SentOfInnerType(const std::string& type)
    {
        int n = 0;
        // Frames that did not come from the client are left out, so a count of 0 shows that the
        // library itself sent no such request.
        for (const sim::SignalFrame& f : server.Frames())
            n += f.fromClient && f.InnerType() == type;
        return n;
    }
    // Workers, device records and some notes are looked up by this form of the id, here
    // "CARDCAM1:0".
    std::string key() const { return id + ":0"; }

    ConnModeForce forced;
    std::string id = "CARDCAM1";
    std::string serverIp = "127.0.0.1";
    sim::SignalServer server;
    std::shared_ptr<sim::CardFolder> card;
    Notes notes;
    std::string folder, cardDir;
    // For a download a test leaves waiting: the teardown's logout may still
    // report into it.
    Downloads waiting;
};

// Pages are asked one after the other, each from the entry after the last one
// received, until a reply says there is no more.
TEST_F(ExportsCard, FolderAndFileListsComeBackCompleteAcrossSeveralReplies)
{
    std::set<std::string> folders, files;
    // Both counts need a third page that is not full: 230 folders come as 100, 100 and 30, and 250
    // files as 100, 100 and 50.
    for (int i = 0; i < 230; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2026-12-%03d", i);
        fs::create_directories(cardDir + "/days/" + name);
        folders.insert(name);
    }
    for (int i = 0; i < 250; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "rec_%04d.h264", i);
        WriteFile(cardDir + "/rec/" + name, "x");
        files.insert(name);
    }
    Start("TCP_C");
    struct Case {
        const char* type;
        int code;
        std::string fields; // before START and COUNT
        const std::set<std::string>* want;
    } cases[] = {
        {"MSG_SD_DIRLIST_REQ", SD_GetDirList, "<PATH>days</PATH>\r\n", &folders},
        {"MSG_SD_FILELIST_REQ", SD_GetFileList,
         "<PATH>rec</PATH>\r\n<STARTTIME>2026-12-19 00:00:00</STARTTIME>\r\n<MINUTES>1440</MINUTES>\r\n", &files},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<std::string> got;
        int replies = 0;
        for (bool more = true; more;) {
            // START counts from 1, so the pages begin at 1, 101 and 201 as the list grows.
            const std::string fields = c.fields + "<START>" + std::to_string(got.size() + 1) + "</START>\r\n<COUNT>100</COUNT>\r\n";
            ASSERT_EQ(Request(Wrapped(id, c.type, fields)), 0);
            // Notes are not cleared between pages, so the wait is for one more than the replies
            // already read. The next line then takes that new note by its index and moves the
            // count on.
            ASSERT_TRUE(WaitUntil([&] { return notes.Count(c.code, 1) > replies; }, 20000)) << notes.Dump();
            const std::string reply = notes.Text(c.code, replies++);
            const std::vector<std::string> page = Items(reply);
            got.insert(got.end(), page.begin(), page.end());
            more = reply.find("<NEXT>1</NEXT>") != std::string::npos;
            // Ends the test if the replies keep announcing another page, which would otherwise
            // loop for good.
            ASSERT_LE(replies, 5);
        }
        EXPECT_EQ(replies, 3) << "100 entries at most in one reply";
        // The sets compare names without regard to order, but they also hide repeats. The size
        // check that follows catches an entry delivered twice.
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), *c.want);
        EXPECT_EQ(got.size(), c.want->size()) << "no entry twice";
    }
    EXPECT_EQ(notes.Count(SD_GetDirList, 0) + notes.Count(SD_GetFileList, 0), 0) << notes.Dump();
}

TEST_F(ExportsCard, UnknownAndMalformedCardRequestsAreRefusedAndNothingIsQueued)
{
    Start("TCP_C");
    // Three ways to be refused: an inner type that is not known, an outer message with no inner
    // one, and a message with no header at all.
    EXPECT_EQ(Request(Wrapped(id, "MSG_SD_FORMAT_REQ", "")), -2);
    EXPECT_EQ(Request("<?xml version=\"1.0\"?><Message><QMX_HEADER><MessageType>MSG_TCP_P2P_REQ</MessageType>"
                      "</QMX_HEADER><PUA_ID>CARDCAM1</PUA_ID></Message>"),
              -2);
    EXPECT_EQ(Request("<Message></Message>"), -2);
    EXPECT_EQ(SentOfInnerType("MSG_SD_FORMAT_REQ"), 0);
}

// Runs its tests once for each mode in the list further down. The parameter is the mode text that
// Start hands to Force.
class ExportsCardMode : public ExportsCard, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExportsCardMode, PlaybackDeliversFramesAndEventsAndAnswersPositionSpeedAndStop)
{
    constexpr int kFrames = 600;
    const std::string frames = CardFrames(kFrames);
    WriteFile(cardDir + "/rec/a.h264", frames);
    sim::CardFolderSettings settings;
    settings.fps = 100; // six seconds of file
    Start(GetParam(), settings);

    // The play request first; its success is what the viewer waits for.
    ASSERT_EQ(KavexRuviru_OperateSD_GetVideo(id.c_str(), "rec/a.h264", 1, "TCP", "S", serverIp.c_str(),
                                             server.Port()),
              0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Count(SD_PlyRecVideo, 1) == 1; }, 20000)) << notes.Dump();

    PlayEvents events;
    const int screen = KavexVideo_GetFreeId(("SDcard:" + id).c_str());
    // The screen waits for its stream and the dump is set before playback starts, so the dump
    // holds the recording from its first frame.
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(screen, nullptr), 1);
    const std::string dump = folder + "/card.h264";
    ASSERT_EQ(KavexVideoTest_SetVideoDump(screen, dump.c_str()), 1);
    ASSERT_EQ(KavexRuviru_SD_PlayVideo(screen, nullptr, id.c_str(), "rec/a.h264", 1, serverIp.c_str(), server.Port(),
                                       &PlayEvents::Fn, &events),
              0);
    // Fifty frames are about half a second at 100 frames a second. Playback is then still far from
    // frame 400, so the change of position below is a real jump.
    ASSERT_TRUE(WaitUntil([&] { return events.frames.load() >= 50; }, 20000))
        << events.frames.load() << " frame events; " << notes.Dump();
    EXPECT_EQ(events.failures.load(), 0);
    EXPECT_TRUE(notes.Has(key(), Device_Play, 1)) << notes.Dump();

    // Position and speed go as the caller wrote them and come back whole.
    const std::string puc = "<PUC_ID>PUC-TEST</PUC_ID>\r\n<FILE>rec/a.h264</FILE>\r\n";
    ASSERT_EQ(Request(Wrapped(id, "MSG_SET_REC_VIDEO_POS_REQ", puc + "<POS>4</POS>\r\n")), 0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Count(SD_SetRecVideoPos, 1) == 1; }, 20000)) << notes.Dump();
    EXPECT_NE(notes.Text(SD_SetRecVideoPos, 0).find("<POS>4</POS>"), std::string::npos);
    ASSERT_EQ(Request(Wrapped(id, "MSG_SET_REC_VIDEO_SPD_REQ", puc + "<SPEED>2</SPEED>\r\n")), 0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Count(SD_SetRecVideoSpeed, 1) == 1; }, 20000)) << notes.Dump();
    EXPECT_NE(notes.Text(SD_SetRecVideoSpeed, 0).find("<SPEED>2</SPEED>"), std::string::npos);
    // The device played on from second 4 (frame 400) to the end.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int> sent = card->Sent();
        return !sent.empty() && sent.back() == kFrames - 1;
    }, 30000));
    const std::vector<int> sent = card->Sent();
    bool jumped = false;
    // Straight playback has 399 just before 400. A 400 that follows another number can only come
    // from the position request.
    for (std::size_t i = 1; i < sent.size(); ++i)
        jumped = jumped || (sent[i] == 400 && sent[i - 1] != 399);
    EXPECT_TRUE(jumped) << "no jump to frame 400";
    // The device's list can run ahead of the callbacks, so the test waits until there are as many
    // frame events as frames sent.
    ASSERT_TRUE(WaitUntil([&] { return events.frames.load() >= static_cast<int>(sent.size()); }, 20000))
        << events.frames.load() << " of " << sent.size();

    // The frames reached the video library whole and in the device's order.
    std::string want;
    const std::vector<std::string> split = sim::CardFolder::SplitFrames(frames);
    // The expected bytes follow the device's own list, so the frames passed over by the jump are
    // missing here just as they are in the dump.
    for (int i : sent)
        want += split[static_cast<std::size_t>(i)];
    // The call returns 0 at once, and the outcome of the stop arrives as a note. The dump is read
    // only after that note.
    EXPECT_EQ(KavexRuviru_SD_StopPlay(screen, id.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Count(SD_StopRecVideo, 1) == 1; }, 20000)) << notes.Dump();
    EXPECT_EQ(SentOfInnerType("MSG_STOP_REC_VIDEO_REQ"), 1);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of binary
    // data.
    EXPECT_TRUE(ReadFile(dump) == want) << ReadFile(dump).size() << " bytes at the video library, " << want.size()
                                        << " sent";
    EXPECT_EQ(KavexRuviru_SD_StopPlay(screen, id.c_str()), -1) << "no worker holds it any more";
}

TEST_P(ExportsCardMode, FiveMebibyteDownloadIsByteIdenticalWithProgressToTheTotal)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. Random
    // content makes a swapped or repeated block visible.
    std::mt19937 random(19);
    std::string bytes(5 * 1024 * 1024, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    WriteFile(cardDir + "/rec/big.bin", bytes);
    Start(GetParam());
    Downloads downs;
    const std::string local = folder + "/big.bin";
    ASSERT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), "rec/big.bin", local.c_str(), &Downloads::Fn, &downs,
                                          serverIp.c_str(), server.Port()),
              0);
    ASSERT_TRUE(WaitUntil([&] { return downs.End() != 0; }, 60000)) << notes.Dump();
    const std::vector<Downloads::Report> all = downs.Copy();
    ASSERT_GE(all.size(), 2u);
    int last = 0;
    // The last report is the end report and is left out. The rest must be progress with a growing
    // count, and the final one must reach 5242880, the size of the file.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].state, 1);
        EXPECT_EQ(all[i].total, static_cast<int>(bytes.size()));
        EXPECT_GT(all[i].done, last) << "progress after every block";
        last = all[i].done;
    }
    EXPECT_EQ(last, static_cast<int>(bytes.size()));
    const Downloads::Report& end = all.back();
    EXPECT_EQ(end.name, "rec/big.bin");
    // The end report carries zeros, so a caller has to take the size from the progress reports
    // before it.
    EXPECT_EQ(end.done, 0);
    EXPECT_EQ(end.total, 0);
    EXPECT_EQ(end.state, 2);
    EXPECT_TRUE(ReadFile(local) == bytes);
}

// The mode text becomes the end of the test's name. Such names may hold only letters, digits and
// underscores, which a new mode must respect.
INSTANTIATE_TEST_SUITE_P(Modes, ExportsCardMode, ::testing::Values("TCP_C", "TCP_S"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_F(ExportsCard, CancelEndsWithStateFourAndKeepsThePartialFile)
{
    std::string bytes(2 * 1024 * 1024, '\0');
    // The second term makes neighbouring blocks differ: byte 0 is 0 and byte 32768 is 8. Without
    // it the pattern would repeat every 256 bytes and a skipped block would go unseen.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    WriteFile(cardDir + "/rec/part.bin", bytes);
    sim::CardFolderSettings settings;
    settings.downloadBlock = 32768;
    settings.downloadGapMs = 50; // 64 blocks: three seconds at least
    Start("TCP_C", settings);
    Downloads downs;
    const std::string local = folder + "/part.bin";
    ASSERT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), "rec/part.bin", local.c_str(), &Downloads::Fn, &downs,
                                          serverIp.c_str(), server.Port()),
              0);
    // After two blocks the partial file cannot be empty, and most of the 64 blocks are still to
    // come when the cancel is given.
    ASSERT_TRUE(WaitUntil([&] { return downs.Progress() >= 2; }, 30000)) << notes.Dump();
    EXPECT_EQ(KavexRuviru_SD_CancelDownloadFile(id.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return downs.End() != 0; }, 30000));
    // End gives the first end report and the check below looks at the last one, so together they
    // show that no other state followed the cancel.
    EXPECT_EQ(downs.End(), 4);
    const std::vector<Downloads::Report> all = downs.Copy();
    EXPECT_EQ(all.back().state, 4);
    EXPECT_EQ(all.back().done, 0);
    const std::string got = ReadFile(local);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes.substr(0, got.size())) << "the partial file holds the first blocks";
}

TEST_F(ExportsCard, BlockLengthsOutsideEightToTwoMebibytesEndTheDownloadWithStateThree)
{
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    WriteFile(cardDir + "/rec/bad.bin", bytes);
    sim::CardFolderSettings settings;
    settings.downloadBlock = 50000;
    settings.badBlock = true;
    Start("TCP_C", settings);
    // 7 is one below the smallest length accepted, 2097153 is one above two mebibytes, and 0 is
    // the empty case.
    for (std::uint32_t length : {7u, 0u, 2097153u}) {
        SCOPED_TRACE(length);
        card->SetBadBlockLength(length);
        Downloads downs;
        // Each length gets its own local file and its own report list, so nothing left from the
        // round before can satisfy the checks.
        const std::string local = folder + "/bad" + std::to_string(length) + ".bin";
        ASSERT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), "rec/bad.bin", local.c_str(), &Downloads::Fn, &downs,
                                              serverIp.c_str(), server.Port()),
                  0);
        ASSERT_TRUE(WaitUntil([&] { return downs.End() != 0; }, 20000)) << notes.Dump();
        EXPECT_EQ(downs.End(), 3);
        // The first block of 50000 bytes is good and gives the one progress report. The bad length
        // comes after it.
        EXPECT_EQ(downs.Progress(), 1);
        EXPECT_TRUE(ReadFile(local) == bytes.substr(0, 50000)) << "the first block stays";
    }
}

TEST_F(ExportsCard, CancelWithoutAWorkerMakesNone)
{
    Start("TCP_C");
    EXPECT_EQ(KavexRuviru_SD_CancelDownloadFile("NOSUCHCAM"), 0);
    // The call returns 0 for an unknown device as well, so only this lookup shows that no worker
    // was created.
    EXPECT_EQ(RuviruApp().m_p2p.FindWorker("NOSUCHCAM:0"), nullptr);
}

// Playback set up as far as its first frames, for the failure cases below.
class ExportsCardPlay : public ExportsCard {
protected:
    // Needs Start to have run. It returns as soon as the request is accepted, so the tests wait
    // for frame or failure events themselves.
    void Play()
    {
        WriteFile(cardDir + "/rec/p.h264", CardFrames(3000));
        screen = KavexVideo_GetFreeId(("SDcard:" + id).c_str());
        ASSERT_EQ(KavexRuviru_SD_PlayVideo(screen, nullptr, id.c_str(), "rec/p.h264", 1, serverIp.c_str(),
                                           server.Port(), &PlayEvents::Fn, &events),
                  0);
    }
    // Looked up anew on each call and may be null, so a test checks it before reading the channel.
    CPuaNode* Record() { return RuviruApp().m_p2p.Stack().FindPua(key().c_str()); }
    PlayEvents events;
    int screen = -1;
};

TEST_F(ExportsCardPlay, StopRefusedByTheDeviceIsReportedAsAFailureAndStillClosesTheChannel)
{
    Start("TCP_C");
    Play();
    ASSERT_TRUE(WaitUntil([&] { return events.frames.load() >= 10; }, 20000)) << notes.Dump();
    sim::SignalFault refused;
    refused.errorCode = 5;
    // Set only once frames arrive, so that the refusal meets a playback that is really running.
    server.SetFault("MSG_STOP_REC_VIDEO_REQ", refused);
    EXPECT_EQ(KavexRuviru_SD_StopPlay(screen, id.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Count(SD_StopRecVideo, 0) == 1; }, 20000)) << notes.Dump();
    EXPECT_EQ(notes.Count(SD_StopRecVideo, 1), 0);
    const std::string reply = notes.Text(SD_StopRecVideo, 0);
    EXPECT_NE(reply.find("MSG_STOP_REC_VIDEO_RESP"), std::string::npos) << "the whole reply: " << reply;
    EXPECT_NE(reply.find("<ErrorCode>5</ErrorCode>"), std::string::npos);
    ASSERT_NE(Record(), nullptr);
    // The channel may close a little after the failure note, so its type is polled and not read
    // once.
    EXPECT_TRUE(WaitUntil([&] { return Record()->Card().type.load() == CHN_NONE; }, 10000));
    EXPECT_EQ(events.failures.load(), 0);
}

TEST_F(ExportsCardPlay, PlaybackWhoseVideoRequestIsRefusedCallsBackWithEventOne)
{
    Start("TCP_C");
    sim::SignalFault refused;
    refused.errorCode = 1;
    // The fault must be in place before Play, as the video request follows from that call.
    server.SetFault("MSG_P2P_GET_VIDEO_REQ", refused);
    Play();
    ASSERT_TRUE(WaitUntil([&] { return events.failures.load() == 1; }, 20000)) << notes.Dump();
    EXPECT_TRUE(notes.Has(key(), Device_Play, 0)) << notes.Dump();
    EXPECT_EQ(events.frames.load(), 0);
}

TEST_F(ExportsCard, DownloadConnectionFromAnotherAddressThanTheDevicesIsNotTaken)
{
    WriteFile(cardDir + "/rec/o.bin", std::string(100000, 'o'));
    // The device is known at 127.0.0.9; its media side connects from 127.0.0.1.
    Start("TCP_S", {}, "127.0.0.9");
    Downloads downs;
    const std::string local = folder + "/o.bin";
    ASSERT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), "rec/o.bin", local.c_str(), &Downloads::Fn, &downs,
                                          serverIp.c_str(), server.Port()),
              0);
    ASSERT_TRUE(WaitUntil([&] { return downs.End() != 0; }, 20000));
    EXPECT_EQ(downs.End(), 3);
    EXPECT_EQ(downs.Progress(), 0);
    EXPECT_EQ(downs.Copy().size(), 1u) << "the time-out is the only report";
    EXPECT_FALSE(fs::exists(local));
    // A connection that did not come at all would also end with state 3. The log line proves that
    // one came and was turned away for its address.
    EXPECT_TRUE(p2ptest::LogRecorder::Get().Has("not the device's address"));
}

// The same kind of parameter as above, but for the modes in which a download gets no TCP
// connection.
class ExportsCardNoTcp : public ExportsCard, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExportsCardNoTcp, DownloadInAModeWithoutTcpNotifiesTheDownloadChannelAndConnectsNothing)
{
    WriteFile(cardDir + "/rec/u.bin", std::string(4096, 'u'));
    Start(GetParam());
    Downloads downs;
    const std::string local = folder + "/u.bin";
    ASSERT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), "rec/u.bin", local.c_str(), &Downloads::Fn, &downs,
                                          serverIp.c_str(), server.Port()),
              0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Has(key(), Notify_SD_DownChannel, 0); }, 20000)) << notes.Dump();
    // The failure note comes without the device having been asked to open a channel.
    EXPECT_EQ(SentOfInnerType("MSG_P2P_GET_VIDEO_REQ"), 0);
    // Nothing connects: the wait for the connection ends with state 3.
    ASSERT_TRUE(WaitUntil([&] { return downs.End() != 0; }, 20000));
    EXPECT_EQ(downs.End(), 3);
    EXPECT_EQ(downs.Progress(), 0);
    EXPECT_FALSE(fs::exists(local));
}

INSTANTIATE_TEST_SUITE_P(Modes, ExportsCardNoTcp, ::testing::Values("UDP_C", "UDP_S", "FWD"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The logout joins the device's worker, which may be waiting for a download's
// connection that never comes: the closing stack ends that wait, and the
// download with one failed report, long before the wait would.
TEST_F(ExportsCard, LogoutEndsADownloadStillWaitingForItsConnectionAsFailed)
{
    CP2PClientStack& stack = RuviruApp().m_p2p.Stack();
    P2pStackSettings st = stack.StackSettings();
    // Three minutes, set before Start. The limit of 60 seconds below can then be met only if the
    // logout itself ends the wait.
    st.downloadWaitMs = 180000;
    stack.SetStackSettings(st);
    WriteFile(cardDir + "/rec/w.bin", std::string(4096, 'w'));
    Start("FWD");
    Downloads& downs = waiting;
    const std::string local = folder + "/w.bin";
    ASSERT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), "rec/w.bin", local.c_str(), &Downloads::Fn, &downs,
                                          serverIp.c_str(), server.Port()),
              0);
    ASSERT_TRUE(WaitUntil([&] { return notes.Has(key(), Notify_SD_DownChannel, 0); }, 20000)) << notes.Dump();
    EXPECT_EQ(downs.End(), 0);
    const auto before = std::chrono::steady_clock::now();
    KavexRuviru_LogoutServer();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    // Read without waiting: the failed report must have been made by the time the logout returns.
    EXPECT_EQ(downs.End(), 3);
    EXPECT_EQ(downs.Copy().size(), 1u);
    EXPECT_FALSE(fs::exists(local));
}

TEST_F(ExportsCard, FileNamesWithMarkupCharactersAreRefusedAndNothingIsSent)
{
    Start("TCP_C");
    Downloads downs;
    PlayEvents events;
    const std::string local = folder + "/x.bin";
    // These characters have a meaning of their own in XML, and the name would become part of a
    // request's text.
    for (const char* name : {"rec/a&b.h264", "rec/<a>.h264", "rec/a>b.h264"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KavexRuviru_SD_DownloadFile(id.c_str(), name, local.c_str(), &Downloads::Fn, &downs,
                                              serverIp.c_str(), server.Port()),
                  -1);
        EXPECT_EQ(KavexRuviru_OperateSD_GetVideo(id.c_str(), name, 1, "TCP", "S", serverIp.c_str(), server.Port()),
                  -1);
        EXPECT_EQ(KavexRuviru_SD_PlayVideo(3, nullptr, id.c_str(), name, 1, serverIp.c_str(), server.Port(),
                                           &PlayEvents::Fn, &events),
                  -1);
    }
    // The refusal happens before a worker is made. The count covers the whole application, so it
    // also relies on the logout of earlier tests having removed theirs.
    EXPECT_EQ(RuviruApp().m_p2p.WorkerCount(), 0) << "no worker was made for them";
    EXPECT_EQ(SentOfInnerType("MSG_DOWN_REC_VIDEO_REQ") + SentOfInnerType("MSG_GET_REC_VIDEO_REQ"), 0);
    // A refused name is told by the return value alone, with no report to the callback.
    EXPECT_TRUE(downs.Copy().empty());
}

} // namespace
