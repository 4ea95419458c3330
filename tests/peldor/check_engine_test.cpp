/*
 * Checks the cache rule and the check pass of the NAT engine against servers on loopback. The
 * fixture swaps in a loopback-only address list, a router library that finds nothing and short
 * STUN waits, and TearDown puts the old ones back. The tests set NatState().running by hand and
 * call RunCheckPass directly, so they decide when each pass starts and can compare the servers'
 * request counts between passes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <fstream>
#include <string>

#include "peldor/check_engine.h"
#include "peldor/local_addresses.h"
#include "peldor/upnp_mapping.h"
#include "tests/peldor/fake_stun_server.h"
#include "tests/peldor/stund_process.h"

namespace {
// The record starts zeroed, so the bytes behind each text are zero too and two records with equal
// fields compare equal with memcmp.
S_NatInfo Record(int type, const char* gip, const char* lip, int upnp = 0)
{
    S_NatInfo n{};
    n.TYPE = type;
    std::strcpy(n.GIP, gip);
    std::strcpy(n.LIP, lip);
    n.UPNP = static_cast<std::uint8_t>(upnp);
    return n;
}

void SetCache(const S_NatInfo& n)
{
    // Takes the cache's own lock, held to the end of the function, so that no thread sees a
    // half-written record.
    QoSpinHold hold(&NatState().cacheLock);
    NatState().cache = n;
}

std::vector<in_addr> LoopbackOnly()
{
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    return {a};
}

// Counts discoveries instead of sending any.
int g_discoveries = 0;
int NoDiscover(LNatUpnpController** c)
{
    ++g_discoveries;
    *c = nullptr;
    // A failure with a null controller, as from a search that found no router; the test can still
    // count that it was asked.
    return -1;
}
int NoCall(int) { return 0; }
const UpnpApi kNoUpnp = {NoDiscover, nullptr, nullptr, nullptr, nullptr, NoCall};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetNatState();
        m_previousProvider = SetLocalAddressProvider(&LoopbackOnly);
        m_previousApi = SetUpnpApi(&kNoUpnp);
        // Copied before the lines below shorten the waits, so that TearDown can restore every
        // setting.
        m_settings = NatSettings();
        NatSettings().stun.waitMs[0] = 30;
        NatSettings().stun.waitMs[1] = 50;
        NatSettings().stun.waitMs[2] = 80;
        NatSettings().threadGapMs = 20;
        NatSettings().scanMs = 10;
        g_discoveries = 0;
    }
    void TearDown() override
    {
        NatState().running = false;
        ResetNatState();
        if (!m_path.empty())
            std::remove(m_path.c_str());
        NatSettings() = m_settings;
        SetUpnpApi(m_previousApi);
        SetLocalAddressProvider(m_previousProvider);
    }
    void Configure(const std::string& xml)
    {
        // The process id and the test's name keep test processes that run side by side from
        // sharing a file.
        m_path = ::testing::TempDir() + "PeldorConfig_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml";
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before LoadConfig reads it.
        std::ofstream(m_path) << xml;
        NatSettings().configPath = m_path;
        ASSERT_TRUE(LoadConfig());
    }

    LocalAddressProvider m_previousProvider = nullptr;
    const UpnpApi* m_previousApi = nullptr;
    PeldorSettings m_settings;
    std::string m_path;
};
}

// Each row puts one record in the cache, offers another, and checks both the returned change flag
// and what the cache then holds. The liveness counter must go up by one per call, even where the
// update is turned down. Filling an empty cache is not reported as a change, though the record is
// stored.
TEST_F(EngineTest, UpdateCachedNatInfoTable)
{
    const S_NatInfo empty{};
    const S_NatInfo good = Record(0, "127.0.0.1", "127.0.0.1");
    const S_NatInfo other = Record(4, "1.2.3.4", "10.0.0.2");
    const S_NatInfo failed = Record(255, "0.0.0.0", "0.0.0.0");
    struct Case {
        const char* name;
        S_NatInfo cached, update;
        bool changed;
        S_NatInfo after;
    } cases[] = {
        {"same record", good, good, false, good},
        {"empty cache stores without a change", empty, good, false, good},
        {"valid answer replaces a valid one", good, other, true, other},
        {"failed pass keeps a valid answer", good, failed, false, good},
        {"failed over failed replaces", failed, Record(255, "0.0.0.0", "10.0.0.9"), true,
         Record(255, "0.0.0.0", "10.0.0.9")},
        {"valid replaces failed", failed, good, true, good},
        {"upnp flag alone is a change", good, Record(0, "127.0.0.1", "127.0.0.1", 1), true,
         Record(0, "127.0.0.1", "127.0.0.1", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetCache(c.cached);
        int before = NatState().liveness.load();
        EXPECT_EQ(UpdateCachedNatInfo(c.update), c.changed);
        EXPECT_EQ(NatState().liveness.load(), before + 1);
        S_NatInfo now = CachedNatInfo();
        EXPECT_EQ(std::memcmp(&now, &c.after, sizeof now), 0);
    }
}

TEST_F(EngineTest, NoServersGiveUnknown)
{
    Configure("<StunCount>0</StunCount>");
    NatState().running = true;
    S_NatInfo n = RunCheckPass();
    EXPECT_EQ(n.TYPE, 255);
    // The index is -100 after a pass that settled on no server.
    EXPECT_EQ(NatState().currentIndex.load(), -100);
    EXPECT_EQ(g_discoveries, 1); // not type 0: the router is asked (here: a fake)
}

TEST_F(EngineTest, SettlesOnTheServerThatAnswersAndAsksAllWhenItStops)
{
    if (StundPath().empty())
        GTEST_SKIP() << "stund is not installed";
    StundProcess stund;
    ASSERT_TRUE(stund.Start());
    FakeStunServer first(FakeStunServer::Silent), second(FakeStunServer::Silent);
    // The two silent servers come first, so the pass has to get past them to reach stund, which is
    // Stun3 in the file and index 2 in currentIndex.
    Configure("<StunCount>3</StunCount>"
              "<Stun1><Host>127.0.0.1</Host><Port>" + std::to_string(first.Port()) + "</Port></Stun1>"
              "<Stun2><Host>127.0.0.1</Host><Port>" + std::to_string(second.Port()) + "</Port></Stun2>"
              "<Stun3><Host>127.0.0.1</Host><Port>" + std::to_string(stund.Port()) + "</Port></Stun3>");
    NatState().running = true;

    S_NatInfo n = RunCheckPass();
    EXPECT_EQ(n.TYPE, 0);
    EXPECT_STREQ(n.GIP, "127.0.0.1");
    EXPECT_STREQ(n.LIP, "127.0.0.1");
    EXPECT_EQ(NatState().currentIndex.load(), 2);
    EXPECT_EQ(g_discoveries, 0); // open Internet needs no router
    // Requests of the first pass may still be under way when it returns. Joining its threads and
    // pausing lets them be counted now; otherwise a late one would look like a request of the
    // second pass.
    JoinPassThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the peers count what is queued
    int asked1 = first.Requests(), asked2 = second.Requests();
    EXPECT_GT(asked1, 0);
    EXPECT_GT(asked2, 0);

    // The second pass asks only the server it settled on, so the silent servers' counts must stay
    // exactly the same.
    n = RunCheckPass();
    EXPECT_EQ(n.TYPE, 0);
    EXPECT_EQ(first.Requests(), asked1);
    EXPECT_EQ(second.Requests(), asked2);

    stund.Stop();
    // With the chosen server gone, the pass turns to the whole list again: both silent servers
    // hear new requests, and the index goes back to -100.
    n = RunCheckPass();
    EXPECT_EQ(n.TYPE, 255);
    JoinPassThreads();
    EXPECT_GT(first.Requests(), asked1);
    EXPECT_GT(second.Requests(), asked2);
    EXPECT_EQ(NatState().currentIndex.load(), -100);
}
