// The stack under test for the media channel tests: open on loopback with a
// fake Peldor, frames caught by a sink on the P2P play pool, notifies and a
// channel clock that the tests move on.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ruviru/p2p/media_framing.h"
#include "tests/ruviru/p2p/p2p_test_util.h"

namespace mediatest {
using p2ptest::FakePeldor;
using p2ptest::WaitUntil;

// Device() gives this screen to its node and registers it as the play node; it is also the play id
// that the sink helpers default to.
inline constexpr int kScreen = 3;
inline constexpr int kCardScreen = 5;

// Frames the play pool hands on, by play id.
struct Sink {
    std::mutex m;
    std::map<int, std::vector<std::string>> frames;
    // Runs on the play pool's side with the Sink as cookie, so it locks before touching the map.
    // The bytes are copied with their explicit length: frames begin with zero bytes, which a C
    // string copy would stop at.
    static void Fn(int playId, int, int, const std::uint8_t* data, int len, void* cookie)
    {
        auto* s = static_cast<Sink*>(cookie);
        std::lock_guard<std::mutex> hold(s->m);
        s->frames[playId].emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    }
    // Returns a copy, so the caller can compare it without the lock while more frames arrive. A
    // play id that has had no frame gives an empty list and adds no map entry.
    std::vector<std::string> Frames(int playId = kScreen)
    {
        std::lock_guard<std::mutex> hold(m);
        auto it = frames.find(playId);
        return it == frames.end() ? std::vector<std::string>() : it->second;
    }
};

struct Notes {
    std::mutex m;
    std::vector<std::string> all; // "key code success"
    // Stores success as it comes, without masking. Device LABCAM01 on channel 0 with code 3 and
    // success 1 becomes "LABCAM01:0 3 1", the form in which tests build their expected notes from
    // key.
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* n = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> hold(n->m);
        n->all.push_back(std::string(text) + " " + std::to_string(code) + " " + std::to_string(success));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m);
        all.clear();
    }
    bool Has(const std::string& note)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const std::string& s : all)
            if (s == note)
                return true;
        return false;
    }
};

// Seconds added to the channel clock. Assigning a value replaces the previous offset, so 11 and
// then 25 means 25 seconds ahead, not 36.
inline std::atomic<std::int64_t> g_clockOffset{0};
// When set, the clock stands at this second (plus the offset) instead of running.
inline std::atomic<std::int64_t> g_clockFrozenAt{0};
// The stack takes a plain function as its clock, so what steers it has to be global. A frozen
// value of 0 means the clock runs: frozen at 1000 with offset 61 reads 1061, while 0 with offset
// 61 reads the real time plus 61.
inline std::int64_t ScaledClock()
{
    const std::int64_t frozen = g_clockFrozenAt.load();
    return (frozen ? frozen : static_cast<std::int64_t>(std::time(nullptr))) + g_clockOffset.load();
}

// Builds frames that all differ, so a lost, swapped or damaged one shows in a comparison. Frame 12
// of 200 bytes is a 4-byte start code, one type byte, "12:" and 192 filler letters starting at
// 'u', as (8 + 12) % 26 is 20. A size smaller than the head leaves the frame at the length of its
// head.
inline std::vector<std::string> MakeFrames(int n, std::size_t size = 200)
{
    std::vector<std::string> frames;
    for (int i = 0; i < n; ++i) {
        // The length must be given: without it the string would end at the literal's first zero
        // byte and be empty.
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i == 0 ? 0x67 : 0x41);
        f += std::to_string(i) + ":";
        while (f.size() < size)
            f += static_cast<char>('a' + (f.size() + static_cast<std::size_t>(i)) % 26);
        frames.push_back(f);
    }
    return frames;
}

// The port in host byte order, or -1 when getsockname fails. An unbound socket gives 0, so callers
// test for greater than 0.
inline int LocalPort(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : -1;
}

class MediaChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        p2ptest::LogRecorder::Get();
        FakePeldor::Get().Reset(4, "127.0.0.1", "127.0.0.1", 0);
        stack.SetPeldorCalls(FakePeldor::Calls());
        // The stack keeps working from this object, so Force() can rewrite it after the stack is
        // open and the next decision follows it.
        stack.SetConnModeForce(&forced);
        P2pStackSettings settings;
        settings.portMapWaitMs = 1;
        settings.upnpRenewStepMs = 1;
        stack.SetStackSettings(settings);
        stack.SetPlaySink(Sink::Fn, &sink);
        stack.SetNotify(Notes::Fn, &notes);
        stack.SetClientId("PUC-TEST");
        // The clock variables outlive a fixture object; without the reset a test would start with
        // the time shift of the one before it.
        g_clockOffset = 0;
        g_clockFrozenAt = 0;
        stack.SetChannelClock(ScaledClock);
        bool open = false;
        // Up to five tries, with a close after each failed one so that the next starts from a
        // closed stack.
        for (int i = 0; i < 5 && !open; ++i)
            if (!(open = stack.OpenStack("127.0.0.1", 3478)))
                stack.CloseStack();
        ASSERT_TRUE(open);
    }
    // Closes the stack while sink and notes, which its callbacks write to, still exist. Members
    // are destroyed in reverse order, so both are gone before the stack's own destructor runs.
    void TearDown() override { stack.CloseStack(); }

    // Also sets key, which then names the latest device. The record is filled under the map lock
    // because stack threads may read it. Tests that never dial the device's TCP port pass 1 for
    // it.
    CPuaNode* Device(const std::string& id, int channel, int tcpPort, int udpPort = 0)
    {
        key = id + ":" + std::to_string(channel);
        CPuaNode* node = stack.GetOrAddPua(key.c_str());
        stack.LockMap();
        std::snprintf(node->szGIP, sizeof node->szGIP, "127.0.0.1");
        std::snprintf(node->szLIP, sizeof node->szLIP, "127.0.0.1");
        node->nVTcpPort = static_cast<std::uint16_t>(tcpPort);
        node->nVUdpPort = static_cast<std::uint16_t>(udpPort);
        node->nNatType = 4;
        node->nScreen = kScreen;
        node->nChannel = channel;
        stack.UnlockMap();
        stack.SetPlayNode(kScreen, node);
        return node;
    }
    // A "ConnModeSet.Xml" text forcing the mode, as the decision reads it.
    void Force(const char* mode)
    {
        // Starts from a default object, so nothing of an earlier forced mode remains.
        forced = ConnModeForce();
        const std::string text = std::string("<Mode>") + mode + "</Mode>";
        ASSERT_TRUE(ParseConnModeSet(text.c_str(), text.size(), &forced));
    }
    // The frames played in this order, one after another (earlier streams may
    // have played before them).
    bool Played(const std::vector<std::string>& want, int playId = kScreen)
    {
        return WaitUntil([&] {
            const std::vector<std::string> got = sink.Frames(playId);
            auto at = std::search(got.begin(), got.end(), want.begin(), want.end());
            return at != got.end();
        }, 20000);
    }
    // Waits for the number of frames and does not look at their content; callers compare the lists
    // afterwards.
    bool SinkHas(const std::vector<std::string>& frames, int playId = kScreen)
    {
        return WaitUntil([&] { return sink.Frames(playId).size() >= frames.size(); }, 20000);
    }

    ConnModeForce forced;
    CP2PClientStack stack;
    Sink sink;
    Notes notes;
    std::string key;
};
} // namespace mediatest
