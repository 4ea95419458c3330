// The camera model's own rules, without a device: kinds, the copy of decoded
// records, state posts, refused input and the account path's get failures. The
// owner is a window of the window layer's core, pumped on this thread.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/zelvaro/camera/log_lines.h"
#include "platform/local/records/param_groups.h"
#include "tests/platform/ui/core/test_window.h"
#include "util/log.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/camera/common_camera.h"
#include "zelvaro/camera/mul_camera.h"
#include "zelvaro/main/wan_param_resp.h"

namespace {

// Fixes the name passed to the base class, so a test captures log text by declaring a plain local.
struct LogLines : camtest::LogLines {
    LogLines() : camtest::LogLines("camera_test") {}
};

// Gives a test two windows: owner receives the posts of the cameras made here, main receives
// location changes and failed account gets. Cameras are locals of the test bodies, so they are
// destroyed before either window.
class CameraModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::SetGuiThread();
        CCamera::SetMainWindow(main.m_hWnd);
    }
    // The main window handle is static in CCamera and would outlast the fixture. Clearing it here,
    // before the members are destroyed, keeps a later test from posting to a window that is gone.
    void TearDown() override { CCamera::SetMainWindow(nullptr); }

    // Builds a camera the way a LAN search result would. The owner is set first, so a post during
    // set-up would reach it. The id is copied without a length check, so it must fit devId with
    // its terminator.
    template <class T>
    std::unique_ptr<T> Make(std::uint32_t type, const char* id = "CAM1")
    {
        auto c = std::make_unique<T>();
        c->SetOwner(owner.m_hWnd);
        LanDevInfo info{};
        std::strcpy(info.devId, id);
        info.type = type;
        info.state = 1; // offline: no post from the set-up
        c->InitFromLanInfo(&info);
        Drain();
        return c;
    }
    // Everything posted so far, delivered.
    void Drain()
    {
        ui::PumpUntil([] { return ui::PendingPostCount() == 0; }, 5000);
        ui::ProcessPending();
    }
    // Drains first, then returns the message ids in arrival order and clears the list, so each
    // call covers only what came since the last one. The parameters are lost; tests that need
    // wParam or lParam call Drain and read m_received themselves.
    std::vector<UINT> Taken(CTestWindow& w)
    {
        Drain();
        std::vector<UINT> ids;
        for (const ReceivedMessage& m : w.m_received)
            ids.push_back(m.message);
        w.m_received.clear();
        return ids;
    }

    CTestWindow owner;
    CTestWindow main;
};

// Each number is an index into flags and must lie within it; the other flags stay zero. Mask({10})
// sets flags[10] alone.
ParamMask Mask(std::initializer_list<int> groups)
{
    ParamMask m{};
    for (int g : groups)
        m.flags[g] = 1;
    return m;
}

std::unique_ptr<DevParamRecord> Pattern(std::uint8_t seed)
{
    auto r = std::make_unique<DevParamRecord>();
    auto* b = reinterpret_cast<std::uint8_t*>(r.get());
    // The | 1 makes every byte odd and so never zero, which lets a test tell a copied byte from an
    // untouched zero one. With seed 7 the first bytes are 7, 39 (38 | 1) and 69.
    for (std::size_t i = 0; i < sizeof *r; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + seed) | 1;
    return r;
}

// Both offsets are inclusive: 0 and 1407 compare 1408 bytes. The last must stay below the record's
// size.
bool SameBytes(const DevParamRecord& a, const DevParamRecord& b, std::size_t first, std::size_t last)
{
    return std::memcmp(reinterpret_cast<const char*>(&a) + first, reinterpret_cast<const char*>(&b) + first,
                       last - first + 1) == 0;
}

} // namespace

TEST(CameraKinds, TypeCodes)
{
    // Decimal 1001 (0x3E9) and hexadecimal 0x1001 are different codes with different answers: the
    // first is a multi-channel device, the second is neither kind.
    struct Case {
        std::uint32_t type;
        bool ext, mul;
    } cases[] = {{0x191, true, false}, {0x10101, true, false}, {0xA1008, false, true}, {0x1001, false, false},
                 {1001, false, true}, {0xC1208, false, true}, {0x20304, true, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(CCamera::IsExtParamDev(c.type), c.ext) << std::hex << c.type;
        EXPECT_EQ(CCamera::IsMulChnDev(c.type), c.mul) << std::hex << c.type;
    }
}

TEST_F(CameraModel, StatesPostOnChangeOnly)
{
    auto c = Make<CCommonCamera>(0x10101);
    // The result tells whether a post went out: 0 when it did, 1 when there was nothing to post
    // or, as at the end of this test, no window to take it.
    EXPECT_EQ(c->SetOnline(1), 0);
    EXPECT_EQ(c->SetOnline(1), 1);
    EXPECT_EQ(c->SetState2(1), 0);
    EXPECT_EQ(c->SetState2(1), 1);
    EXPECT_EQ(Taken(owner), (std::vector<UINT>{WM_DEV_ONLINE_CHANGED, WM_DEV_STATE2_CHANGED}));

    // Only null gives 0. Any text gives 1, changed or not, so a change shows only in the post to
    // the main window.
    EXPECT_EQ(c->UpdateLocation(nullptr), 0);
    EXPECT_EQ(c->UpdateLocation(""), 1) << "unchanged";
    EXPECT_TRUE(Taken(main).empty());
    // 63 bytes kept, never half a character: 62 ASCII then a 2-byte character.
    const std::string longName = std::string(62, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(c->UpdateLocation(longName.c_str()), 1);
    EXPECT_EQ(c->GetLocation(), std::string(62, 'a'));
    // The same long name again must not post. The check below expects a single message, so the
    // comparison has to be made on the shortened text, not on the full input.
    EXPECT_EQ(c->UpdateLocation(longName.c_str()), 1);
    EXPECT_EQ(Taken(main), (std::vector<UINT>{WM_DEV_STATE_CHANGED}));
    EXPECT_TRUE(Taken(owner).empty());

    // A closed owner gets nothing and nothing breaks.
    owner.Destroy();
    // The state does change here, from 1 to 0, yet the result is 1 because the post has no window
    // to go to.
    EXPECT_EQ(c->SetOnline(0), 1);
    Drain();
    EXPECT_TRUE(owner.m_received.empty());
}

TEST_F(CameraModel, SetsCopyIntoTheCacheAndAnUnsentSetFailsAtOnce)
{
    auto c = Make<CCommonCamera>(0x10101, "NOWHERE");
    const std::uint32_t v[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // The cache is written even though the send fails: 0 is returned and the values are still
    // found in the record below.
    EXPECT_EQ(c->SetMainStreamParam(v), 0) << "no such device on the LAN";
    DevParamRecord r;
    c->CopyParamRecord(&r);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
    // The four words land at 18335 and at 1096, so the fourth is at 18347 and 1108, 12 bytes
    // further on. It is also stored a third time at 18367. The offsets are not all aligned, hence
    // memcmp rather than reading integers.
    for (std::size_t at : {std::size_t(18347), std::size_t(18367), std::size_t(1108)})
        EXPECT_EQ(std::memcmp(b + at, &v[3], 4), 0) << at;
    EXPECT_EQ(std::memcmp(b + 18335, v, 16), 0);
    EXPECT_EQ(std::memcmp(b + 1096, v, 16), 0);
    Drain();
    ASSERT_EQ(owner.m_received.size(), 1u);
    EXPECT_EQ(owner.m_received[0].message, WM_PARAM_SET_RESP);
    EXPECT_EQ(owner.m_received[0].wParam, reinterpret_cast<WPARAM>(c.get()));
    // Non-zero means the set failed; a successful one posts the same message with 0.
    EXPECT_NE(owner.m_received[0].lParam, 0);
    owner.m_received.clear();

    // Null input: 0, nothing sent, nothing posted.
    EXPECT_EQ(c->SetWifiParam(nullptr), 0);
    EXPECT_EQ(c->SetEthParam(nullptr), 0);
    EXPECT_EQ(c->SetPppoeParam(nullptr), 0);
    EXPECT_EQ(c->SetMainStreamParam(nullptr), 0);
    EXPECT_EQ(c->SetSubStreamParam(nullptr), 0);
    EXPECT_EQ(c->SetOsdParam(nullptr), 0);
    EXPECT_EQ(c->SetAlarmParam(nullptr), 0);
    EXPECT_EQ(c->SetLocationParam(nullptr), 0);
    EXPECT_EQ(c->SetColorParam(nullptr), 0);
    EXPECT_EQ(c->SetRfParam(nullptr, nullptr), 0);
    RfHeader h{};
    h.count = 3;
    EXPECT_EQ(c->SetRfParam(&h, nullptr), 0) << "a count without entries";
    c->SetAudioParam(nullptr);
    EXPECT_EQ(c->LanSetParam(Mask({1}), nullptr, 1), 0);
    // One check covers all the refused calls above, since a post from any of them would still be
    // waiting here.
    EXPECT_TRUE(Taken(owner).empty());

    // Above 32 sensors, 32 are kept.
    std::vector<RfSensorEntry> entries(40);
    // Numbered ids show which entries survive: S31 in the last kept slot means the first 32 stay
    // and S32 to S39 are dropped.
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::snprintf(entries[i].id, sizeof entries[i].id, "S%zu", i);
    h.count = 40;
    c->SetRfParam(&h, entries.data());
    c->CopyParamRecord(&r);
    // The unary plus passes a copy of the value, because EXPECT_EQ takes its arguments by
    // reference and a packed field cannot be bound to one.
    EXPECT_EQ(+r.rf.count, 32u);
    EXPECT_STREQ(SensorTable(r)[31].id, "S31");
    EXPECT_EQ(Taken(owner), (std::vector<UINT>{WM_PARAM_SET_RESP}));

    // Audio by kind: extended devices keep it in the newer block.
    const std::uint32_t audio[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    c->SetAudioParam(audio);
    auto old = Make<CCommonCamera>(0x1001, "OLD");
    old->SetAudioParam(audio);
    DevParamRecord o;
    old->CopyParamRecord(&o);
    c->CopyParamRecord(&r);
    EXPECT_EQ(std::memcmp(&r.audioExt, audio, 40), 0);
    EXPECT_EQ(std::memcmp(&o.audio, audio, 40), 0);
    // The older kind must leave the newer block alone; its first camera counterpart fills that
    // block with the same 40 bytes.
    EXPECT_EQ(+o.audioExt.sampleRate, 0u);
}

TEST_F(CameraModel, DecodedGroupsAreCopiedAndAnnouncedInOrder)
{
    auto c = Make<CCommonCamera>(0x10101);
    auto given = Pattern(7);
    given->rf.count = 40; // above what a camera keeps
    // Fourteen groups are flagged but ten messages are expected, so not every group has a message
    // of its own. The expected list also pins the order of the posts.
    ParamMask all = Mask({0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 20, 25, 26});
    EXPECT_EQ(c->OnGetParam(given.get(), &all), 1);
    EXPECT_EQ(Taken(owner),
              (std::vector<UINT>{WM_PARAM_ETH_RESP, WM_PARAM_WIFI_RESP, WM_PARAM_PPPOE_RESP, WM_PARAM_STREAM_RESP,
                                 WM_PARAM_COLOR_RESP, WM_PARAM_OSD_RESP, WM_PARAM_AUDIO_RESP, WM_PARAM_BASEINFO_RESP,
                                 WM_PARAM_ALARM_RESP, WM_PARAM_RF_RESP}));
    DevParamRecord r;
    c->CopyParamRecord(&r);
    EXPECT_TRUE(SameBytes(r, *given, 0, 1407));
    EXPECT_TRUE(SameBytes(r, *given, 1408, 1804));
    EXPECT_EQ(+r.rf.count, 32u);
    // The table field is not taken from the decoded record, whose bytes are only a pattern; the
    // camera puts its own marker there.
    EXPECT_EQ(+r.rf.table, kRfTableMarker);
    EXPECT_EQ(std::memcmp(r.sensors, given->sensors, sizeof r.sensors), 0);
    EXPECT_TRUE(SameBytes(r, *given, 17297, 17305));
    EXPECT_TRUE(SameBytes(r, *given, 18335, 18483));
    // Not copied: the command block, the pan-tilt text, the location.
    EXPECT_EQ(+r.system.reboot, 0u);
    // The pattern holds no zero byte, so a zero here proves that nothing was copied.
    EXPECT_EQ(r.ptz[0], 0);
    EXPECT_EQ(r.location[0], 0);

    EXPECT_EQ(c->OnGetParam(nullptr, &all), 0);
    EXPECT_EQ(c->OnGetParam(given.get(), nullptr), 0);
    EXPECT_TRUE(Taken(owner).empty());
}

// Certain combinations of flags mark a reply about one channel. Such a reply gives one message and
// copies one byte range, even when its mask also holds groups that the base class would announce
// separately.
TEST_F(CameraModel, FourChannelRepliesTakeThePerChannelRouteFirst)
{
    struct Case {
        std::initializer_list<int> groups;
        UINT message;
        std::size_t first, last;
    } cases[] = {
        {{0, 1, 3, 4, 5, 6, 7, 8, 26}, WM_PARAM_CHNSTREAM_RESP, 1225, 1391},
        {{5, 6, 26}, WM_PARAM_CHNAUDIO_RESP, 1392, 1407},
        {{26, 1}, WM_PARAM_CHNCOLOR_RESP, 17297, 17305},
    };
    for (const Case& k : cases) {
        // A new camera for each case starts with an empty cache, so bytes outside the expected
        // range can be compared with zeros.
        auto c = Make<CMulCamera>(0xA1008);
        auto given = Pattern(3);
        const ParamMask m = Mask(k.groups);
        EXPECT_EQ(c->OnGetParam(given.get(), &m), 1);
        EXPECT_EQ(Taken(owner), (std::vector<UINT>{k.message}));
        DevParamRecord r, zero{};
        c->CopyParamRecord(&r);
        EXPECT_TRUE(SameBytes(r, *given, k.first, k.last));
        EXPECT_TRUE(SameBytes(r, zero, 0, k.first - 1)) << "only the channel's bytes";
        EXPECT_TRUE(SameBytes(r, zero, k.last + 1, sizeof r - 1));
    }
    auto c = Make<CMulCamera>(0xA1008);
    auto given = Pattern(3);
    // Group 3 without the others matches no per-channel combination, so the reply falls through to
    // the base class.
    const ParamMask plain = Mask({3});
    c->OnGetParam(given.get(), &plain);
    EXPECT_EQ(Taken(owner), (std::vector<UINT>{WM_PARAM_STREAM_RESP})) << "the base rule";
}

TEST_F(CameraModel, LanCallbacksDropBadInputAndReachOnlyLiveCameras)
{
    LogLines log;
    auto c = Make<CCommonCamera>(0x10101);
    auto given = Pattern(1);
    ParamMask m = Mask({10});
    CCamera::OnLocalGetParamResp(nullptr, &m, c->Context());
    CCamera::OnLocalGetParamResp(given.get(), nullptr, c->Context());
    CCamera::OnLocalGetParamResp(given.get(), &m, nullptr);
    // A null first argument is status 0, a success, so it is the null context that gets this call
    // refused.
    CCamera::OnLocalSetParamResp(nullptr, nullptr, nullptr);
    EXPECT_TRUE(Taken(owner).empty());
    const std::string text = log.Text();
    // The text stops at pType= because the mask's address, which follows, differs between runs.
    EXPECT_NE(text.find("E OnLocalGetParamResp pParam=0, pType="), std::string::npos) << text;
    EXPECT_NE(text.find(", pCaller=0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E OnLocalSetParamResp pParam=0, pType=0, pCaller=0\r\n"), std::string::npos) << text;

    // Status 0 with a live context is a success; a status is passed on.
    CCamera::OnLocalSetParamResp(nullptr, nullptr, c->Context());
    // The status travels as a number inside the pointer: 1 goes in here and comes out as lParam 1
    // in the second message.
    CCamera::OnLocalSetParamResp(reinterpret_cast<void*>(1), nullptr, c->Context());
    CCamera::OnLocalGetParamResp(given.get(), &m, c->Context());
    Drain();
    ASSERT_EQ(owner.m_received.size(), 3u);
    EXPECT_EQ(owner.m_received[0].message, WM_PARAM_SET_RESP);
    EXPECT_EQ(owner.m_received[0].lParam, 0);
    EXPECT_EQ(owner.m_received[1].lParam, 1);
    EXPECT_EQ(owner.m_received[2].message, WM_PARAM_ALARM_RESP);
    owner.m_received.clear();

    // Gone: the id names nothing any more, and ids are never reused.
    void* context = c->Context();
    c.reset();
    auto next = Make<CCommonCamera>(0x10101, "CAM2");
    EXPECT_NE(next->Context(), context);
    CCamera::OnLocalSetParamResp(nullptr, nullptr, context);
    CCamera::OnLocalGetParamResp(given.get(), &m, context);
    EXPECT_TRUE(Taken(owner).empty());
}

TEST_F(CameraModel, AccountGetFailuresPostTheFailureToTheMainWindow)
{
    LogLines log;
    auto c = Make<CCommonCamera>(0x10101);
    int looked = 0;
    // Counts its calls, so the test can prove that a failed get never reaches the lookup. It
    // returns a real camera, so a wrongly accepted reply would post to owner.
    CameraLookup find = [&](const char*) -> CCamera* {
        ++looked;
        return c.get();
    };
    EXPECT_EQ(OnWanGetParamResp("<anything/>", 0, find, main.m_hWnd), 0);
    EXPECT_EQ(looked, 0) << "a failed get decodes nothing";
    EXPECT_EQ(OnWanGetParamResp("<Message>not a reply", 1, find, main.m_hWnd), 0);
    EXPECT_EQ(OnWanGetParamResp(nullptr, 1, find, main.m_hWnd), 0);
    // One failure for each of the three calls: a failed status, text that does not decode, and
    // null text.
    EXPECT_EQ(Taken(main), (std::vector<UINT>(3, WM_WAN_GETPARAM_FAILED)));
    EXPECT_TRUE(Taken(owner).empty());
    EXPECT_NE(log.Text().find("E OnWanGetParamResp Decode Param error!\r\n"), std::string::npos);
    // The reply text is logged even when the status says the get failed.
    EXPECT_NE(log.Text().find("I   P2P GET RESP = <anything/>\n\r\n"), std::string::npos);
}
