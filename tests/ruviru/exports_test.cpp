// The export layer: the shared library shows exactly its 51 names and its test
// setter; the test setter reaches the LAN channels made after it; the exports
// that need no peer give their tabled results; statistics callbacks land in both
// sides' tables and never for an id above 255.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "ruviru/ruviru.h"
#include "ruviru/ruviru_app.h"
#include "ruviru/ruviru_test.h"

namespace {

// Checks the export layer without any server or device: one test compares the built library's
// symbol table with a fixed list, the others call the exports in this process and look at results
// or at the app object behind them. That object is shared by all tests of the process, so those
// that store a server link, a callback or channel times in it take them out again at the end. An
// added or removed export has to be entered in the name list too.
TEST(RuviruExports, LibraryShowsExactlyTheFiftyOneNamesAndTheTestSetter)
{
    const std::set<std::string> expected = {
        "KavexLan_PlayDevice_Ex", "KavexRuviru_AudioOpenClose", "KavexRuviru_CancelDownloadSdFile",
        "KavexRuviru_DownloadSdFile", "KavexRuviru_GetConfig", "KavexRuviru_GetPUAInfo", "KavexRuviru_GetPUAInfo_Ex",
        "KavexRuviru_GetPUCid", "KavexRuviru_InitP2p", "KavexRuviru_JustKinescope", "KavexRuviru_JustKinescope_Ex",
        "KavexRuviru_LoginServer", "KavexRuviru_LogoutServer", "KavexRuviru_OperateSD_GetVideo",
        "KavexRuviru_OperateSDcard", "KavexRuviru_PlayDevice", "KavexRuviru_PlayDevice_Ex",
        "KavexRuviru_SD_CancelDownloadFile", "KavexRuviru_SD_DownloadFile", "KavexRuviru_SD_PlayVideo",
        "KavexRuviru_SD_StopPlay", "KavexRuviru_SetCallBackKbps", "KavexRuviru_SetConfig",
        "KavexRuviru_SetFWDMainStream", "KavexRuviru_SetP2pParameter", "KavexRuviru_Speak", "KavexRuviru_Speak_Ex",
        "KavexRuviru_StopVideo", "KavexRuviru_Test", "Kavex_Multicast_AudioOpenClose",
        "Kavex_Multicast_ChangeIPPort", "Kavex_Multicast_Getversion", "Kavex_Multicast_Init",
        "Kavex_Multicast_JustKinescope", "Kavex_Multicast_LanJustKinescope", "Kavex_Multicast_LanJustKinescope_Ex",
        "Kavex_Multicast_LanPlay", "Kavex_Multicast_LanPlay_Ex", "Kavex_Multicast_LanSpeak", "Kavex_Multicast_Play",
        "Kavex_Multicast_SDCancelDown", "Kavex_Multicast_SDLanDown", "Kavex_Multicast_SDLanPlay",
        "Kavex_Multicast_Stop", "Kavex_Multicast_Terminal", "Kavex_OCX_LanPlay", "Kavex_OCX_LanPlay_Ex",
        "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
        "KavexRuviruTest_SetLanTimes",
    };
    // A name listed twice would vanish silently in the set; the count of 51 exports plus the test
    // setter brings that to light.
    ASSERT_EQ(expected.size(), 52u);
    // Reads the dynamic symbols, and only those the library defines itself, so names it imports
    // from other libraries do not appear. RUVIRU_SO has to be a string literal, since it is joined
    // to the command at compile time.
    FILE* nm = popen("nm -D --defined-only " RUVIRU_SO, "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> found;
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        char address[64], type[8], name[400];
        // Each width is one less than its buffer, which leaves room for the terminating zero.
        // Lines without all three fields are passed over.
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
            found.insert(name);
    }
    // Tells a failed nm run apart from a library with wrong names; the comparison below then fails
    // for a missing name as well as for an extra one.
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(found, expected);
}

TEST(RuviruExports, ResultsThatNeedNoPeer)
{
    EXPECT_EQ(KavexRuviru_Test(2, 3), 5);
    EXPECT_EQ(KavexRuviru_Test(-7, 7), 0);
    EXPECT_EQ(KavexRuviru_LoginServer(), 0);
    EXPECT_EQ(KavexRuviru_DownloadSdFile("D", "a", "b", nullptr, nullptr, "h", 1), 0);
    EXPECT_EQ(KavexRuviru_CancelDownloadSdFile("D"), 0);
    EXPECT_EQ(KavexRuviru_SetFWDMainStream(1), 1);
    EXPECT_EQ(KavexRuviru_SetFWDMainStream(0), 1);

    EXPECT_EQ(DllCanUnloadNow(), 0);
    EXPECT_EQ(DllRegisterServer(), 0);
    EXPECT_EQ(DllUnregisterServer(), 0);
    int dummy = 0;
    // Starts as a valid pointer so that the null found after the call proves the export cleared
    // it.
    void* out = &dummy;
    // The result has its top bit set and is negative as an int, hence the cast before comparing
    // with the unsigned constant.
    EXPECT_EQ(static_cast<unsigned>(DllGetClassObject(nullptr, nullptr, &out)), 0x80040111u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(static_cast<unsigned>(DllGetClassObject(nullptr, nullptr, nullptr)), 0x80040111u);

    // Arguments the tables refuse.
    char id[16] = "unchanged";
    // One bad argument at a time: no buffer, a size of zero, no device. The -1 for these differs
    // from the -2 that a valid call gives when no id is known.
    EXPECT_EQ(KavexRuviru_GetPUCid(nullptr, 16, "D"), -1);
    EXPECT_EQ(KavexRuviru_GetPUCid(id, 0, "D"), -1);
    EXPECT_EQ(KavexRuviru_GetPUCid(id, 16, nullptr), -1);
    EXPECT_EQ(KavexRuviru_OperateSD_GetVideo("D", nullptr, 1, "TCP", "C", "127.0.0.1", 1), -1);
    EXPECT_EQ(KavexRuviru_OperateSD_GetVideo("D", "f", 1, nullptr, "C", "127.0.0.1", 1), -1);
    EXPECT_EQ(KavexRuviru_SD_DownloadFile("D", nullptr, "/tmp", nullptr, nullptr, "127.0.0.1", 1), -1);
    EXPECT_EQ(KavexRuviru_SD_DownloadFile("D", "a", "", nullptr, nullptr, "127.0.0.1", 1), -1);
    // With nothing playing on screen 9 the two stops answer differently: -1 from the SD card's, 0
    // from the video's.
    EXPECT_EQ(KavexRuviru_SD_StopPlay(9, "D"), -1);
    EXPECT_EQ(KavexRuviru_StopVideo(9), 0);
    EXPECT_EQ(KavexRuviru_AudioOpenClose("nobody", 0, 1), 0);
    EXPECT_EQ(KavexRuviru_Speak(nullptr, "x", 1), 0);
    EXPECT_EQ(KavexRuviru_PlayDevice(1, nullptr, nullptr, "127.0.0.1", 1, "", 0, 0, 1), 0);
}

TEST(RuviruExports, ClientIdOfADeviceWhoseServerHasNotLoggedIn)
{
    // A record without a server, then with a server that has no id yet.
    CP2PClientStack& stack = RuviruApp().m_p2p.Stack();
    // The record's key carries the channel, "PUCDEV:0", while the export is asked with the bare
    // device id and has to find the record from that.
    CPuaNode* node = stack.GetOrAddPua("PUCDEV:0");
    char out[8] = "x";
    EXPECT_EQ(KavexRuviru_GetPUCid(out, sizeof out, "PUCDEV"), -2);
    To_P2P_Server* server = stack.GetP2PServer("127.0.0.1", 1);
    ASSERT_NE(server, nullptr);
    // The link from a record to its server is changed under the map lock, here and when it is
    // removed below.
    stack.LockMap();
    node->pServer = server;
    stack.UnlockMap();
    EXPECT_EQ(KavexRuviru_GetPUCid(out, sizeof out, "PUCDEV"), -2);
    // A device without any record gives the same -2 as one whose server has no id yet.
    EXPECT_EQ(KavexRuviru_GetPUCid(out, sizeof out, "NODEVICE"), -2);
    // The id has 22 characters and out holds 8, so 7 characters and the terminating zero are left.
    server->SetPucId("PUC-ID-LONGER-THAN-OUT");
    EXPECT_EQ(KavexRuviru_GetPUCid(out, sizeof out, "PUCDEV"), 0);
    EXPECT_STREQ(out, "PUC-ID-"); // cut to outSize - 1 and terminated
    stack.LockMap();
    // The record and the server outlive this test inside the shared stack, so the link made here
    // is undone.
    node->pServer = nullptr;
    stack.UnlockMap();
    server->SetPucId("");
}

// Counts the calls and keeps the last value. One such object serves as cookie for several ids, so
// the count adds up over all of them.
struct KbpsSeen {
    int calls = 0;
    double current = 0;
    static void Fn(double current, double, double, double, void* cookie)
    {
        auto* s = static_cast<KbpsSeen*>(cookie);
        ++s->calls;
        s->current = current;
    }
};

TEST(RuviruExports, StatisticsCallbacksReachBothTablesAndNeverForIdsAbove255)
{
    CKavexRuviruApp& app = RuviruApp();
    KbpsSeen first, late;
    // Sends one report through the LAN side's table and one through the P2P side's, the latter by
    // its static forwarder with the manager as cookie. A callback stored in both is therefore
    // called twice.
    auto forwardBoth = [&](int id, double value) {
        app.m_lan.KbpsTable().Forward(id, value, 0, 0, 0);
        CP2PClientStack_Manager::KbpsForward(id, value, 0, 0, 0, &app.m_p2p);
    };
    // 0 and 255 are the lowest and highest ids the tables hold.
    EXPECT_EQ(KavexRuviru_SetCallBackKbps(0, &KbpsSeen::Fn, &first), 1);
    EXPECT_EQ(KavexRuviru_SetCallBackKbps(255, &KbpsSeen::Fn, &first), 1);
    // Ids past the tables are answered 1 and stored nowhere, not wrapped onto a low id.
    for (unsigned id : {256u, 512u, 0x80000000u, UINT_MAX})
        EXPECT_EQ(KavexRuviru_SetCallBackKbps(id, &KbpsSeen::Fn, &late), 1);
    forwardBoth(0, 11);
    forwardBoth(255, 12);
    // If 256 had been cut to its low byte, late would have replaced first at id 0 and the report
    // of 11 would have gone to it. A last value of 12 also shows that 13 reached nobody.
    forwardBoth(256, 13);
    EXPECT_EQ(first.calls, 4); // two tables, two ids
    EXPECT_EQ(first.current, 12);
    EXPECT_EQ(late.calls, 0);
    // Cleared again: nothing is called.
    KavexRuviru_SetCallBackKbps(0, nullptr, nullptr);
    KavexRuviru_SetCallBackKbps(255, nullptr, nullptr);
    forwardBoth(0, 1);
    EXPECT_EQ(first.calls, 4);
}

// The setter's record against the channel waits the LAN side gives new channels:
// fields of 0 or less keep the system's values; null restores them all.
TEST(RuviruExports, TheLanTimesSetterChangesOnlyTheFieldsGiven)
{
    CMan_KavexMulticast& lan = RuviruApp().m_lan;
    // A default-made record holds the system's values and serves as the yardstick for every field
    // that was not given.
    const LanPlayTimes system;
    RuviruLanTimes t{};
    t.reconnectWaitMs = 300;
    // A negative value stands for "not given" just like the zeros left by the initialiser, so both
    // kinds are tried in one call.
    t.recvTimeoutMs = -1;
    t.progressMs = 20;
    EXPECT_EQ(KavexRuviruTest_SetLanTimes(&t), 1);
    LanPlayTimes now = lan.ChannelTimes();
    EXPECT_EQ(now.reconnectWaitMs, 300);
    EXPECT_EQ(now.progressMs, 20);
    EXPECT_EQ(now.recvTimeoutMs, system.recvTimeoutMs);
    EXPECT_EQ(now.sendTimeoutMs, system.sendTimeoutMs);
    EXPECT_EQ(now.keepAliveMs, system.keepAliveMs);
    EXPECT_EQ(now.safeLoginRecvMs, system.safeLoginRecvMs);
    EXPECT_EQ(now.safeLoginRetryMs, system.safeLoginRetryMs);
    EXPECT_EQ(now.downRecvTimeoutMs, system.downRecvTimeoutMs);

    // A second call starts from the system's values, not from the last call's.
    RuviruLanTimes only{};
    only.downRecvTimeoutMs = 700;
    EXPECT_EQ(KavexRuviruTest_SetLanTimes(&only), 1);
    now = lan.ChannelTimes();
    EXPECT_EQ(now.downRecvTimeoutMs, 700);
    // The 300 from the first call is gone although this call did not mention the field.
    EXPECT_EQ(now.reconnectWaitMs, system.reconnectWaitMs);

    // Besides testing null, this puts the shared app back to the system's times for whatever runs
    // later in the process.
    EXPECT_EQ(KavexRuviruTest_SetLanTimes(nullptr), 1);
    now = lan.ChannelTimes();
    EXPECT_EQ(now.downRecvTimeoutMs, system.downRecvTimeoutMs);
    EXPECT_EQ(now.progressMs, system.progressMs);
}

} // namespace
