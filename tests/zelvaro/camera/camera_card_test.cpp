// The memory-card rules of the camera model without a network: what a listing
// copy keeps, replies for other devices, refused requests, the account path's
// reply texts (made by the simulated camera's text side) through the two decode
// passes and the 1..299 rule, and the copies the posted messages own. The owner
// is a window of the window layer's core, pumped on this thread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/zelvaro/camera/log_lines.h"
#include "platform/local/qmx_local.h"
#include "platform/local/records/text_field.h"
#include "sim/camera/control_camera.h"
#include "tests/platform/ui/core/test_window.h"
#include "util/log.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/main/wan_card_resp.h"

namespace {

namespace fs = std::filesystem;

struct LogLines : camtest::LogLines {
    LogLines() : camtest::LogLines("camera_card_test") {}
};

// Names count from one with three digits, so Entries(3) gives f001, f002 and f003. The vector
// zeroes its elements first, so every other field is zero. A negative n would turn into a huge
// size in the cast.
std::vector<SDListEntry> Entries(int n, const char* prefix = "f")
{
    std::vector<SDListEntry> e(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        std::snprintf(e[static_cast<std::size_t>(i)].name, 128, "%s%03d", prefix, i + 1);
    return e;
}

// The owner window is declared before the camera, so it is destroyed after it and the camera's
// owner handle stays good for the camera's whole life.
class CameraCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        // The owner is set before the init, so that anything the init posts reaches this window
        // and is drained below.
        camera.SetOwner(owner.m_hWnd);
        LanDevInfo info{};
        std::strcpy(info.devId, "CARD1");
        info.state = 1;
        camera.InitFromLanInfo(&info);
        // Drains what the setup caused, so that a test's first Taken() lists only its own
        // messages.
        Taken();
    }
    // Waits until no post is pending, runs what is left, then returns the message ids in the order
    // they arrived and forgets them. A second call therefore shows only newer messages. A handler
    // set on the owner runs inside this call, so its results can be read only afterwards.
    std::vector<UINT> Taken()
    {
        ui::PumpUntil([] { return ui::PendingPostCount() == 0; }, 5000);
        ui::ProcessPending();
        std::vector<UINT> ids;
        for (const ReceivedMessage& m : owner.m_received)
            ids.push_back(m.message);
        owner.m_received.clear();
        return ids;
    }
    // Copies the stored listing into a local area and returns the names as strings. The area is
    // gone after the return, so a caller may compare header->entries with null but must not follow
    // it. The loop trusts the count to stay within the 100 slots, which the listing test checks.
    std::vector<std::string> DirNames(SDDirList* header)
    {
        SDListEntry area[100];
        camera.CopySDDirList(header, area);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; header->entries && i < header->count; ++i)
            out.emplace_back(header->entries[i].name);
        return out;
    }
    std::vector<std::string> FileNames(SDFileList* header)
    {
        SDListEntry area[100];
        camera.CopySDFileList(header, area);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; header->entries && i < header->count; ++i)
            out.emplace_back(header->entries[i].name);
        return out;
    }

    CTestWindow owner;
    CCommonCamera camera;
};

// The copy holds at most 100 entries and says so in its count; a null entry
// pointer holds none whatever the count; names are terminated.
TEST_F(CameraCard, ListingCopyKeepsAtMostAHundredEntriesAndCountsWhatItHolds)
{
    // entries is how many records exist, count is what the reply claims, pointer says whether
    // their address is passed, and held is what the copy must report. The row {0, 300, false, 0}
    // claims 300 entries behind a null pointer and must end with none.
    struct Case {
        int entries;
        std::uint32_t count;
        bool pointer;
        std::uint32_t held;
    } cases[] = {{150, 150, true, 100}, {40, 40, true, 40}, {0, 300, false, 0}, {0, 0, false, 0}, {5, 5, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, count " + std::to_string(c.count));
        std::vector<SDListEntry> e = Entries(c.entries);
        if (!e.empty())
            std::memset(e[0].name, 'x', sizeof e[0].name); // no terminator
        SDDirList dir{};
        std::strcpy(dir.devId, "CARD1");
        // The path is filled to its last byte without a terminator; the copy has to give up one
        // byte for it, hence the length of sizeof d.path - 1 expected below.
        std::memset(dir.path, 'p', sizeof dir.path);
        dir.kind = 1;
        dir.count = c.count;
        dir.entries = c.pointer ? e.data() : nullptr;
        ASSERT_EQ(camera.Notify_SD_GetDirLst(&dir, nullptr), 1);
        SDFileList files{};
        std::strcpy(files.devId, "CARD1");
        files.count = c.count;
        // Both replies carry the same records, so the two copies can be compared with each other
        // below.
        files.entries = c.pointer ? e.data() : nullptr;
        ASSERT_EQ(camera.Notify_SD_GetFlLst(&files, nullptr), 1);
        EXPECT_EQ(Taken(), (std::vector<UINT>{WM_SD_DIRLIST_RESP, WM_SD_FILELIST_RESP}));

        SDDirList d{};
        const std::vector<std::string> dn = DirNames(&d);
        SDFileList f{};
        const std::vector<std::string> fn = FileNames(&f);
        EXPECT_EQ(d.count, c.held);
        EXPECT_EQ(f.count, c.held);
        // With nothing held the copy must also give a null pointer, not only a zero count; the row
        // with five records and no pointer covers this.
        EXPECT_EQ(d.entries == nullptr, c.held == 0);
        EXPECT_EQ(dn.size(), c.held);
        EXPECT_EQ(fn, dn);
        EXPECT_EQ(d.kind, 1u);
        EXPECT_EQ(std::strlen(d.path), sizeof d.path - 1);
        if (c.held > 0) {
            // The name field has 128 bytes, so an unterminated name comes back as 127 characters
            // and the terminator.
            EXPECT_EQ(dn[0], std::string(127, 'x'));
            // The last name shows which entries were kept: 40 held ends in f040, and 150 offered
            // with 100 held ends in f100, so the first hundred stay and the rest are dropped.
            EXPECT_EQ(dn.back(), "f" + std::string(c.held < 100 ? "0" : "") + std::to_string(c.held));
        }
    }
}

TEST_F(CameraCard, ReplyForAnotherDeviceIsRefusedAndPostsNothing)
{
    std::vector<SDListEntry> e = Entries(3);
    SDDirList dir{};
    std::strcpy(dir.devId, "CARD12"); // the camera's id is a prefix of it
    dir.count = 3;
    dir.entries = e.data();
    EXPECT_EQ(camera.Notify_SD_GetDirLst(&dir, nullptr), -1);
    SDFileList files{};
    std::strcpy(files.devId, "OTHER");
    files.count = 3;
    files.entries = e.data();
    EXPECT_EQ(camera.Notify_SD_GetFlLst(&files, nullptr), -1);
    EXPECT_TRUE(Taken().empty());
    // No listing was accepted before, so an empty copy shows that the refused replies left nothing
    // behind in the camera.
    SDDirList d{};
    EXPECT_TRUE(DirNames(&d).empty());
}

TEST_F(CameraCard, RefusedRequestsAndControlsWithoutPlayback)
{
    // Each call spoils one argument: a null path, a count of 0, a start of -3, and for files also
    // a null time and a third or fourth argument of -1. The answer is -1, while the playback
    // controls below answer 0 when nothing plays.
    EXPECT_EQ(camera.SDGetDirList(nullptr, 0, 10), -1);
    EXPECT_EQ(camera.SDGetDirList("d", 1, 0), -1);
    EXPECT_EQ(camera.SDGetDirList("d", -3, 10), -1);
    EXPECT_EQ(camera.SDGetFileList(nullptr, "2026-01-01 00:00:00", 60, 1, 10), -1);
    EXPECT_EQ(camera.SDGetFileList("d", nullptr, 60, 1, 10), -1);
    EXPECT_EQ(camera.SDGetFileList("d", "t", -1, 1, 10), -1);
    EXPECT_EQ(camera.SDGetFileList("d", "t", 1, -1, 10), -1);
    EXPECT_EQ(camera.SDPlayPosReq(5), 0);
    EXPECT_EQ(camera.SDPlaySpeedReq(2), 0);
    EXPECT_EQ(camera.SDStopPlay(), 0);
    // An empty name is stored and nothing goes out.
    EXPECT_EQ(camera.SDPlay("", nullptr, 1), 1);
    EXPECT_FALSE(camera.IsSDPlaying());
    // A refused playback reply: the failure, no stream.
    SDPlayResp r{};
    std::strcpy(r.devId, "CARD1");
    r.status = 3;
    // The return value is 0 and yet a message is posted: a refusal still has to reach the window,
    // so 0 here does not mean that the reply was ignored.
    EXPECT_EQ(camera.OnSDPlayResp(&r, nullptr), 0);
    EXPECT_EQ(Taken(), std::vector<UINT>{WM_SD_PLAY_FAILED});
    EXPECT_FALSE(camera.IsSDPlaying());
    EXPECT_EQ(camera.GetSDPlayId(), -1);
}

// Position and speed replies point at a copy that lives while the handler
// runs; the speed reply, which no window handles, is freed as well (the
// sanitizer build sees a leak otherwise).
TEST_F(CameraCard, PositionAndSpeedRepliesPointAtACopyTheMessageOwns)
{
    std::uint32_t seen = 0;
    std::string seenId;
    // Runs while Taken() delivers the messages. The record behind w is valid only during this
    // call, so the values are copied out here and the pointer is not kept.
    owner.m_handler = [&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_SD_PLAYPOS_RESP && l == 0) {
            const auto* p = reinterpret_cast<const SDPlayPosResp*>(w);
            seen = p->position;
            seenId = local::FieldText(p->devId);
        }
        return 0;
    };
    SDPlayPosResp pos{};
    std::strcpy(pos.devId, "CARD1");
    pos.position = 42;
    EXPECT_EQ(camera.OnSDPlayPosResp(&pos, nullptr), 1);
    pos.position = 7; // the message's copy, not the caller's record
    SDPlaySpeedResp speed{};
    std::strcpy(speed.devId, "CARD1");
    EXPECT_EQ(camera.OnSDPlaySpeedResp(&speed, nullptr), 1);
    // Delivery happens here, after pos.position was set to 7. Reading 42 below therefore proves
    // that the message carries its own copy, taken when the reply came in.
    EXPECT_EQ(Taken(), (std::vector<UINT>{WM_SD_PLAYPOS_RESP, WM_SD_PLAYSPEED_RESP}));
    EXPECT_EQ(seen, 42u);
    EXPECT_EQ(seenId, "CARD1");
    // Posted to a window that goes before delivery: dropped and freed.
    auto gone = std::make_unique<CTestWindow>();
    camera.SetOwner(gone->m_hWnd);
    EXPECT_EQ(camera.OnSDPlaySpeedResp(&speed, nullptr), 1);
    // The window is destroyed while its message is still undelivered. The camera gets its lasting
    // owner back before the pump, so it does not keep the handle of a destroyed window.
    gone.reset();
    camera.SetOwner(owner.m_hWnd);
    EXPECT_TRUE(Taken().empty());
}

// The account path's reply texts as the device sends them.
class WanCardReplies : public CameraCard {
protected:
    // The base setup runs first and gives the camera the id CARD1. The simulator gets the same id,
    // so its replies match the camera that Find() returns.
    void SetUp() override
    {
        CameraCard::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/camcardXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        fs::create_directories(m_dir + "/day");
        // With 150 files a page of 100 leaves a second page of 50. The zero-padded numbers make
        // name order equal to number order, so the first and last name of a page are known.
        for (int i = 1; i <= 150; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "rec%03d.h264", i);
            std::ofstream(m_dir + "/day/" + name) << "x";
        }
        sim::ControlCameraConfig c;
        c.devId = "CARD1";
        c.cardDir = m_dir;
        m_sim = std::make_unique<sim::ControlCamera>(c);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Encodes a request as text and returns the simulator's answer, ready for the OnWan functions.
    // The request is untyped, so the caller must pair the operation with its record, such as
    // SD_TEXT_DIRLIST with SDDirReq. The encode check is an EXPECT because gtest's ASSERT macros
    // need a function that returns void.
    std::string Reply(int operation, void* request, const char* devId = "CARD1")
    {
        std::vector<char> text(10000);
        int length = 10000;
        EXPECT_EQ(QMX_Encode_SD(devId, operation, request, text.data(), &length), 1);
        return m_sim->AnswerText(text.data());
    }
    // start counts from one: 1 asks for rec001 onwards and 101 for rec101 onwards.
    std::string DirReply(std::uint32_t start)
    {
        SDDirReq r{};
        local::SetFieldText(r.path, "day");
        r.start = start;
        r.count = 100;
        return Reply(SD_TEXT_DIRLIST, &r);
    }
    std::string FileReply(std::uint32_t start)
    {
        SDFileReq r{};
        local::SetFieldText(r.path, "day");
        local::SetFieldText(r.startTime, "2026-12-19 00:00:00");
        // 1440 minutes are 24 hours, counted from startTime.
        r.minutes = 1440;
        r.start = start;
        r.count = 100;
        return Reply(SD_TEXT_FILELIST, &r);
    }
    // The reply with n items in place of its own.
    static std::string WithItems(std::string text, int n)
    {
        // Everything from the first opening tag to the end of the last closing tag is replaced, so
        // the reply needs at least one item of its own. The 7 added to the last position is the
        // length of the closing tag.
        const std::size_t first = text.find("<ITEM>");
        const std::size_t last = text.rfind("</ITEM>") + 7;
        std::string items;
        for (int i = 0; i < n; ++i)
            items += "<ITEM>x" + std::to_string(i) + "</ITEM>";
        text.replace(first, last - first, items);
        // The count is looked up only after the items were replaced, because that can shift
        // positions. Then just the digits between the tags change, for example 100 to 299, so
        // count and items agree.
        const std::size_t c = text.find("<COUNT>");
        const std::size_t e = text.find("</COUNT>");
        text.replace(c + 7, e - c - 7, std::to_string(n));
        return text;
    }

    // Compares the whole id and returns null for any other device. The lookup captures the
    // fixture, so it must not be used after the test ends.
    CameraLookup Find()
    {
        return [this](const char* id) -> CCamera* { return std::strcmp(id, "CARD1") == 0 ? &camera : nullptr; };
    }

    std::string m_dir;
    std::unique_ptr<sim::ControlCamera> m_sim;
    LogLines m_log;
};

TEST_F(WanCardReplies, PagesOfAHundredAndFiftyReachTheCamera)
{
    struct Page {
        std::uint32_t start;
        std::size_t held;
        const char* first;
        const char* last;
    } pages[] = {{1, 100, "rec001.h264", "rec100.h264"}, {101, 50, "rec101.h264", "rec150.h264"}};
    for (const Page& p : pages) {
        SCOPED_TRACE(p.start);
        ASSERT_EQ(OnWanSDGetDirLstResp(DirReply(p.start).c_str(), Find()), 1);
        ASSERT_EQ(OnWanSDGetFlLstResp(FileReply(p.start).c_str(), Find()), 1);
        EXPECT_EQ(Taken(), (std::vector<UINT>{WM_SD_DIRLIST_RESP, WM_SD_FILELIST_RESP}));
        SDDirList d{};
        const std::vector<std::string> dn = DirNames(&d);
        SDFileList f{};
        const std::vector<std::string> fn = FileNames(&f);
        ASSERT_EQ(dn.size(), p.held);
        EXPECT_EQ(fn, dn);
        EXPECT_EQ(dn.front(), p.first);
        EXPECT_EQ(dn.back(), p.last);
        EXPECT_EQ(local::FieldText(d.path), "day");
        EXPECT_EQ(d.kind, 1u);
        // After the first page 50 files remain and next is 1; the second page reaches the end and
        // next is 0.
        EXPECT_EQ(d.next, p.start == 1 ? 1u : 0u);
    }
}

// 299 entries are decoded (100 kept); 300 or more go on without entries.
TEST_F(WanCardReplies, CountRuleAndTheLogsOfRefusedReplies)
{
    // The real replies are fetched once; WithItems edits a copy for each row.
    const std::string dir = DirReply(1), files = FileReply(1);
    struct Case {
        int items;
        std::uint32_t held;
        bool logged;
    } cases[] = {{299, 100, false}, {300, 0, true}, {301, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        // The handler returns 1 and the message is posted for 300 and 301 too; only the entries
        // are missing, so the window still learns of the reply.
        ASSERT_EQ(OnWanSDGetDirLstResp(WithItems(dir, c.items).c_str(), Find()), 1);
        ASSERT_EQ(OnWanSDGetFlLstResp(WithItems(files, c.items).c_str(), Find()), 1);
        EXPECT_EQ(Taken(), (std::vector<UINT>{WM_SD_DIRLIST_RESP, WM_SD_FILELIST_RESP}));
        SDDirList d{};
        // The rows build on each other: 299 leaves 100 names stored, so 0 for 300 also shows that
        // the older listing does not survive a reply without entries.
        EXPECT_EQ(DirNames(&d).size(), c.held);
        SDFileList f{};
        EXPECT_EQ(FileNames(&f).size(), c.held);
        const std::string n = std::to_string(c.items);
        // The count ends the logged text, so a line from one row cannot satisfy another. For 299
        // the line must be absent.
        EXPECT_EQ(m_log.Has("OnWanSDGetDirLstResp  Notify_SD_GetDirLst false!pParam->count=" + n), c.logged);
        EXPECT_EQ(m_log.Has("OnWanSDGetFlLstResp   false!pParam->count=" + n), c.logged);
    }

    // Undecodable, for another device, or a refusal by the device: nothing posted.
    std::string other = DirReply(1);
    // The new id has the same length, so the rest of the text stays as it was and only the device
    // lookup fails.
    other.replace(other.find("CARD1"), 5, "CARD9");
    std::string otherFiles = FileReply(1);
    otherFiles.replace(otherFiles.find("CARD1"), 5, "CARD9");
    EXPECT_EQ(OnWanSDGetDirLstResp("<Message>", Find()), 0);
    EXPECT_EQ(OnWanSDGetFlLstResp(nullptr, Find()), 0);
    EXPECT_EQ(OnWanSDGetDirLstResp(other.c_str(), Find()), 0);
    EXPECT_EQ(OnWanSDGetFlLstResp(otherFiles.c_str(), Find()), 0);
    EXPECT_EQ(OnWanSDPlyRecResp("<Message>", Find()), 0);
    EXPECT_TRUE(Taken().empty());
    EXPECT_TRUE(m_log.Has("OnWanSDGetDirLstResp  Notify_SD_GetDirLst  QMX_Decode_SD false"));
    EXPECT_TRUE(m_log.Has("OnWanSDGetFlLstResp    QMX_Decode_SD false"));
    EXPECT_TRUE(m_log.Has("OnWanSDGetDirLstResp did not find pNode !"));
    EXPECT_TRUE(m_log.Has("OnWanSDGetFlLstResp did not find pNode !"));
    EXPECT_TRUE(m_log.Has("OnWanSDPlyRecResp Decode SD false!"));

    // A playback refused by the device (missing file) reaches the camera as a failure.
    SDPlayReq play{};
    // The setup creates only rec001 to rec150 in this folder, so the simulator has no such file
    // and refuses.
    local::SetFieldText(play.file, "day/missing.h264");
    local::SetFieldText(play.proto, "TCP");
    local::SetFieldText(play.mode, "S");
    play.speed = 1;
    const std::string refused = Reply(SD_TEXT_PLAY, &play);
    // The result is 1 although the playback was refused, whereas a direct OnSDPlayResp with a
    // refusal returns 0 above. The refusal is seen only in the posted message.
    EXPECT_EQ(OnWanSDPlyRecResp(refused.c_str(), Find()), 1);
    EXPECT_EQ(Taken(), std::vector<UINT>{WM_SD_PLAY_FAILED});
}

} // namespace
