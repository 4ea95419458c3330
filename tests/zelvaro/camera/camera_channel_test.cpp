// A channel's rules without a device: record folders from the camera's names,
// what a request that does not fit the state does, and the four-channel
// camera's range check.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "tests/zelvaro/camera/log_lines.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/ui/core/test_window.h"
#include "util/log.h"
#include "zelvaro/camera/camera_channel.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"

namespace {

// With a location the folder is the last five characters of the id, a dash and the location;
// without one it is the whole id. A camera with several channels adds a subfolder, named by the
// channel or else "channel" and its number. So ABCDEF12345 at Gate 1, unnamed channel 2, gives
// 12345-Gate 1/channel2.
TEST(RecordPath, FoldersFromTheCamerasNames)
{
    struct Case {
        const char* id;
        const char* location;
        bool mul;
        const char* chnName;
        int chn;
        const char* folder;
    } cases[] = {
        {"ABCDEF12345", "Gate 1", true, "", 2, "12345-Gate 1/channel2"},
        {"ABCDEF12345", "Gate 1", true, "front", 0, "12345-Gate 1/front"},
        {"ABCDEF12345", "", true, "", 3, "ABCDEF12345/channel3"},
        {"ABCDEF12345", "", false, "", 0, "ABCDEF12345"},
        {"ABCDEF12345", "Door: A*", false, "", 0, "12345-Door_ A_"},
        // Blanks only: the named form with an empty name.
        {"ABCDEF12345", "   ", false, "", 0, "12345-"},
        {"ABC", "Hall", false, "", 0, "ABC-Hall"},
        // Nothing can climb out of the record root or split a part.
        {"../x", "", false, "", 0, ".._x"},
        {"..", "", false, "", 0, "__"},
        {".", "", true, "..", 1, "_/__"},
        {"id/a\\b", "", true, "c|d?e\"f<g>h", 1, "id_a_b/c_d_e_f_g_h"},
        {"ABCDEF12345", "Gate", true, "yard  ", 1, "12345-Gate/yard"},
        // The last five characters, not bytes.
        {"XXäöüßé", "Tor", false, "", 0, "äöüßé-Tor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.location + " / " + c.chnName);
        // Characters such as a slash, colon or star become an underscore each, so "Door: A*" gives
        // "Door_ A_". A part made only of dots has each dot replaced, while "../x" loses just its
        // slash and becomes ".._x".
        EXPECT_EQ(CCameraChannel::BuildRecordPath(c.id, c.location, c.mul, c.chnName, c.chn), c.folder);
    }
    EXPECT_EQ(CCameraChannel::CleanRecordPart("abcdef", 3), "abc");
    // The limit counts characters: three letters of two bytes each, cut to 2, keep four bytes, and
    // no letter is split.
    EXPECT_EQ(CCameraChannel::CleanRecordPart("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
    EXPECT_EQ(CCameraChannel::LastChars("abc", 5), "abc");
}

TEST(RecordPath, TheChannelsOwnNames)
{
    CCameraChannel orphan;
    char out[256];
    EXPECT_EQ(orphan.MakeRecordPath(out), 0) << "no owner camera";

    CMulCamera four;
    LanDevInfo info{};
    std::strcpy(info.devId, "ABCDEF12345");
    info.type = 0xA1008;
    info.state = 1;
    std::strcpy(info.location, "Gate 1");
    four.InitFromLanInfo(&info);
    CCameraChannel mine;
    // The channel learns its camera and its number here; having no name of its own, it falls back
    // to "channel2".
    mine.Init(&four, 2);
    ASSERT_EQ(mine.MakeRecordPath(out), 1);
    EXPECT_STREQ(out, "12345-Gate 1/channel2");
}

// Null counts as the empty name: it is no change on a new channel, but a change after "porch",
// which it clears. A name of 80 bytes is cut to 63.
TEST(ChannelName, SetNameKeeps63BytesAndTellsAChange)
{
    CCameraChannel c;
    EXPECT_FALSE(c.SetName(nullptr)) << "null on an empty name";
    EXPECT_TRUE(c.SetName("porch"));
    EXPECT_FALSE(c.SetName("porch"));
    EXPECT_TRUE(c.SetName(nullptr));
    EXPECT_EQ(c.GetName(), "");
    const std::string longName(80, 'n');
    EXPECT_TRUE(c.SetName(longName.c_str()));
    EXPECT_EQ(c.GetName(), longName.substr(0, 63));
}

struct LogLines : camtest::LogLines {
    LogLines() : camtest::LogLines("camera_channel_test") {}
};

// The main window is set on the class CCamera and not on one camera, so it outlasts a test.
// TearDown has to clear it before the window member is destroyed, or later cameras would post to a
// window that is gone.
class ChannelState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        KavexVideoTest_Reset();
        CCamera::SetMainWindow(main.m_hWnd);
    }
    void TearDown() override
    {
        CCamera::SetMainWindow(nullptr);
        KavexVideoTest_Reset();
    }
    // Sets the owner, gives the camera its type and state, waits for the posts this causes and
    // clears both windows, so that a test sees only messages from its own calls.
    template <class T>
    void Init(T& camera, std::uint32_t type, int state)
    {
        camera.SetOwner(owner.m_hWnd);
        LanDevInfo info{};
        std::strcpy(info.devId, "CHNCAM");
        info.type = type;
        info.state = static_cast<std::uint32_t>(state);
        camera.InitFromLanInfo(&info);
        ui::PumpUntil([] { return ui::PendingPostCount() == 0; }, 5000);
        owner.m_received.clear();
        main.m_received.clear();
    }
    CTestWindow owner;
    CTestWindow main;
    CTestWindow pane;
};

TEST_F(ChannelState, RequestsThatDoNotFitChangeNothing)
{
    LogLines log;
    CCommonCamera one;
    Init(one, 0x10101, 1); // offline
    EXPECT_EQ(one.Play(nullptr, 0, 1), 0);
    EXPECT_NE(log.Text().find("LanPlay false pWnd=0, isplay=0 ,chn=0, devid=CHNCAM"), std::string::npos)
        << log.Text();
    // Offline: no recording; listening and talk need a playing channel.
    EXPECT_EQ(one.Record(nullptr, 5, 0, 0, 1), 1);
    EXPECT_EQ(one.Listen(0), 1);
    EXPECT_EQ(one.Speak(0, 0), 1);
    EXPECT_EQ(one.StopRecord(0), 1);
    // With nothing playing StopPlay gives 0, while StopRecord and StopChn give 1.
    EXPECT_EQ(one.StopPlay(0), 0);
    EXPECT_EQ(one.StopChn(0), 1);
    EXPECT_EQ(one.IsRecording(0) + one.IsListening(0) + one.IsSpeaking(0) + one.IsPlaying(0), 0);
    EXPECT_EQ(one.GetPlayId(0), -1);
    EXPECT_EQ(one.GetPlayStream(0), 1);
    EXPECT_EQ(one.GetRecordStream(0), 1);
    EXPECT_EQ(one.OnLanAddrChanged(), 1);
    ui::ProcessPending();
    EXPECT_TRUE(main.m_received.empty()) << "nothing changed, nothing posted";
    EXPECT_TRUE(pane.m_received.empty());
}

TEST_F(ChannelState, FourChannelSlotsOutOfRangeGiveZero)
{
    CMulCamera four;
    Init(four, 0xA1008, 0);
    // The slots are 0 to 3, so 4 is the first number past the end.
    for (int bad : {4, -1, 100}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(four.Play(pane.m_hWnd, bad, 1), 0);
        EXPECT_EQ(four.Record(nullptr, 5, 0, bad, 1), 0);
        EXPECT_EQ(four.Listen(bad), 0);
        EXPECT_EQ(four.Speak(bad, 0), 0);
        EXPECT_EQ(four.StopChn(bad), 0);
        EXPECT_EQ(four.StopPlay(bad), 0);
        EXPECT_EQ(four.StopRecord(bad), 0);
        EXPECT_EQ(four.StopListen(bad), 0);
        EXPECT_EQ(four.StopSpeak(bad), 0);
        EXPECT_EQ(four.IsPlaying(bad) + four.IsRecording(bad) + four.IsListening(bad) + four.IsSpeaking(bad), 0);
        // A bad slot gives 0, not the -1 that a valid channel without playback gives. The loop
        // below counts play ids from 0, so a caller must check the slot and not rely on this
        // value.
        EXPECT_EQ(four.GetPlayId(bad), 0);
    }
    KavexVideoJournal j{};
    for (int id = 0; id < 4; ++id)
        if (KavexVideoTest_GetJournal(id, &j)) {
            EXPECT_EQ(j.state, KAVEXVIDEO_FREE) << "no play id handed out";
        }
    ui::ProcessPending();
    EXPECT_TRUE(pane.m_received.empty());
    EXPECT_TRUE(main.m_received.empty());

    // The handle is only stored and compared as a value, so it need not point at a tree item.
    auto* item = reinterpret_cast<HTREEITEM>(0x40);
    EXPECT_EQ(four.GetChnByTreeItem(item), -1);
    four.SetChnTreeItem(3, item);
    EXPECT_EQ(four.GetChnByTreeItem(item), 3);
    // Slots 0 to 2 have no item yet, and still a null item must not match them.
    EXPECT_EQ(four.GetChnByTreeItem(nullptr), -1);
    // Each of the three calls returns 1 even though nothing is running.
    EXPECT_EQ(four.StopAllChn() + four.StopPlayAllChn() + four.StopRecordAllChn(), 3);
}

TEST_F(ChannelState, AnAccountCameraTakesNoLanAddress)
{
    CCommonCamera wan;
    ST_DEV_INFO_T info{};
    std::strcpy(info.DevId, "WANCAM");
    wan.InitFromWanInfo(&info);
    // A camera set up from account data answers 0, where the one set up from LAN data above
    // answers 1.
    EXPECT_EQ(wan.OnLanAddrChanged(), 0);
}

} // namespace
