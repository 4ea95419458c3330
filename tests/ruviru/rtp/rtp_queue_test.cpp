// Reordering, release from the first key frame, frames across the sequence wrap,
// flushing, play with the rebuilt start codes, and pool exhaustion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ruviru/rtp/rtp_pack_pool.h"
#include "ruviru/rtp/rtp_queue.h"
#include "tests/ruviru/rtp/rtp_test_packets.h"

using namespace rtptest;

namespace {

// How a test pack looks: K key frame (an SPS unit), E end of frame (marker),
// '.' neither.
struct P {
    int seq;
    char kind;
    std::uint32_t ts = 1000;
};

class RtpQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pool.Create(256)); }

    CRtpPack* Make(const P& p)
    {
        RtpSpec s;
        s.seq = p.seq;
        s.ts = p.ts;
        s.marker = p.kind == 'E';
        s.payload = p.kind == 'K' ? Bytes{0x67, 0x42, static_cast<std::uint8_t>(p.seq)}
                                  : Bytes{0x41, static_cast<std::uint8_t>(p.seq >> 8), static_cast<std::uint8_t>(p.seq)};
        const Bytes b = Build(s);
        CRtpPack* pack = pool.GetFreePack();
        EXPECT_NE(pack, nullptr);
        std::memcpy(pack->m_data, b.data(), b.size());
        EXPECT_TRUE(ParseRtp(pack, static_cast<int>(b.size())));
        return pack;
    }

    void Insert(std::initializer_list<P> packs)
    {
        for (const P& p : packs)
            InsertRtpPack(&q, Make(p));
    }

    static std::vector<int> Seqs(CRtpPack* p)
    {
        std::vector<int> out;
        for (; p; p = p->m_next)
            out.push_back(p->m_seq);
        return out;
    }
    std::vector<int> Waiting() { return Seqs(q.m_waitHead); }
    std::vector<int> Ready() { return Seqs(q.m_readyHead.load()); }

    CRtpPackPool pool;
    CRtpQueue q;
};

TEST_F(RtpQueueTest, OutOfOrderPacksAreSorted)
{
    Insert({{10, '.'}, {12, '.'}, {11, '.'}});
    EXPECT_EQ(Waiting(), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(q.m_waitCount, 3);
    EXPECT_EQ(q.m_waitTail->m_seq, 12);
    Insert({{9, '.'}});
    EXPECT_EQ(Waiting(), (std::vector<int>{9, 10, 11, 12}));
}

TEST_F(RtpQueueTest, SortingKnowsTheWrap)
{
    struct Case {
        const char* name;
        std::vector<int> in;
        std::vector<int> queued;
    };
    const Case cases[] = {
        {"0 after 65535 is appended", {65535, 0}, {65535, 0}},
        {"late 65535 goes before 0", {65534, 0, 1, 65535}, {65534, 65535, 0, 1}},
        {"far behind is appended", {5000, 100}, {5000, 100}},
        {"within the window is sorted in", {3000, 1000}, {1000, 3000}},
    };
    for (const auto& c : cases) {
        CRtpQueue local;
        for (int seq : c.in)
            InsertRtpPack(&local, Make({seq, '.'}));
        EXPECT_EQ(Seqs(local.m_waitHead), c.queued) << c.name;
        ClearRtpQueue(&local);
    }
}

TEST_F(RtpQueueTest, NothingPlaysBeforeTheFirstKeyFrame)
{
    Insert({{1, '.'}, {2, 'E'}, {3, '.'}, {4, 'E'}});
    EXPECT_EQ(q.m_NextPlayPackSeq, kRtpNoSeq);
    EXPECT_TRUE(Ready().empty());
}

TEST_F(RtpQueueTest, KeyFramePackArrivingLastReleasesEveryEarlierPack)
{
    Insert({{1, '.'}, {2, 'E'}, {3, '.'}, {4, 'K'}});
    EXPECT_EQ(Waiting(), (std::vector<int>{4}));
    EXPECT_EQ(q.m_waitCount, 1);
    EXPECT_EQ(q.m_NextPlayPackSeq, 4);
    EXPECT_EQ(pool.FreeCount(), 255);
    Insert({{5, '.'}, {6, 'E'}});
    EXPECT_EQ(Ready(), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 7);
    EXPECT_TRUE(Waiting().empty());
}

TEST_F(RtpQueueTest, LateKeyFramePackKeepsThePacksBehindIt)
{
    // 21 and 22 arrive before the key frame 20 that starts their frame; 18 and
    // 19 (an earlier, broken frame) wait ahead of it.
    Insert({{18, '.'}, {19, '.'}, {21, '.'}, {22, 'E'}, {20, 'K'}});
    EXPECT_EQ(Waiting(), (std::vector<int>{20, 21, 22}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 20);
    EXPECT_EQ(q.m_waitCount, 3);
    // The next pack lets the complete frame go.
    Insert({{23, '.'}});
    EXPECT_EQ(Ready(), (std::vector<int>{20, 21, 22}));
    EXPECT_EQ(Waiting(), (std::vector<int>{23}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 23);
}

TEST_F(RtpQueueTest, FrameAcrossTheWrapIsReleasedWhole)
{
    Insert({{65534, 'K'}, {65535, '.'}, {0, '.'}, {1, 'E'}});
    EXPECT_EQ(Ready(), (std::vector<int>{65534, 65535, 0, 1}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 2);
    EXPECT_EQ(q.m_CurrentTimestamp, 1000u);
    EXPECT_EQ(q.m_waitCount, 0);
}

TEST_F(RtpQueueTest, SeveralCompleteFramesLeaveTogetherUpToTheLastEnd)
{
    Insert({{100, 'K'}, {101, 'E'}});
    // The ready list is held, so the following frames wait ...
    Insert({{102, 'E'}, {103, '.'}, {104, 'E'}, {105, '.'}});
    EXPECT_EQ(Ready(), (std::vector<int>{100, 101}));
    std::vector<int> types;
    auto sink = [](int, int, int marker, const u8*, int, void* cookie) {
        static_cast<std::vector<int>*>(cookie)->push_back(marker);
    };
    EXPECT_EQ(PlayRtpFrame(&q, sink, 3, &types), 2);
    // ... and the next insert moves every complete one at once.
    Insert({{106, '.'}});
    EXPECT_EQ(Ready(), (std::vector<int>{102, 103, 104}));
    EXPECT_EQ(Waiting(), (std::vector<int>{105, 106}));
    EXPECT_EQ(PlayRtpFrame(&q, sink, 3, &types), 1) << "one frame per call";
    EXPECT_EQ(PlayRtpFrame(&q, sink, 3, &types), 2);
    EXPECT_EQ(types, (std::vector<int>{0, 1, 1, 0, 1}));
    EXPECT_TRUE(Ready().empty());
}

TEST_F(RtpQueueTest, GapHoldsTheFrameUntilTheNextKeyFrame)
{
    Insert({{1, 'K'}, {2, 'E'}, {3, '.'}});
    ASSERT_EQ(Ready(), (std::vector<int>{1, 2}));
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    // 4 is lost: 3..6 can not leave.
    Insert({{5, 'E'}, {6, 'E'}});
    EXPECT_TRUE(Ready().empty());
    EXPECT_EQ(q.m_NextPlayPackSeq, 3);
    Insert({{7, 'K'}, {8, 'E'}});
    EXPECT_EQ(Ready(), (std::vector<int>{7, 8}));
    EXPECT_EQ(pool.FreeCount(), 256 - 2);
}

TEST_F(RtpQueueTest, PackBehindTheNextToPlayIsDropped)
{
    Insert({{1, 'K'}, {2, 'E'}, {3, '.'}});
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    Insert({{2, 'E'}}); // a repeat of a pack already played
    EXPECT_EQ(Waiting(), (std::vector<int>{3}));
    EXPECT_EQ(q.m_latePacks, 1u);
    EXPECT_EQ(pool.FreeCount(), 255);
}

TEST_F(RtpQueueTest, MoreThan96WaitingPacksAreFlushed)
{
    Insert({{1, 'K'}, {2, 'E'}});
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    for (int seq = 4; seq < 4 + 96; ++seq) // 3 is lost
        InsertRtpPack(&q, Make({seq, '.'}));
    EXPECT_EQ(q.m_waitCount, 96);
    InsertRtpPack(&q, Make({100, '.'}));
    EXPECT_EQ(q.m_waitCount, 0);
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(q.m_NextPlayPackSeq, 3) << "later packs wait for the next key frame";
    EXPECT_EQ(pool.FreeCount(), 256);
    Insert({{101, 'E'}, {102, 'K'}, {103, 'E'}, {104, '.'}});
    EXPECT_EQ(Ready(), (std::vector<int>{102, 103}));
}

TEST_F(RtpQueueTest, OlderKeyFrameDoesNotMovePlay)
{
    Insert({{1, 'K', 5000}, {2, 'E', 5000}});
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    EXPECT_EQ(q.m_CurrentTimestamp, 5000u);
    Insert({{10, 'K', 4000}, {11, 'E', 4000}});
    EXPECT_EQ(q.m_NextPlayPackSeq, 3);
    EXPECT_TRUE(Ready().empty());
    // Just after the timestamp wrap an older-looking key frame does restart play.
    CRtpQueue w;
    InsertRtpPack(&w, Make({1, 'K', 0xFFFFFF00u}));
    InsertRtpPack(&w, Make({2, 'E', 0xFFFFFF00u}));
    PlayRtpFrame(&w, nullptr, 0, nullptr);
    InsertRtpPack(&w, Make({40, 'K', 0x100}));
    EXPECT_EQ(w.m_NextPlayPackSeq, 40);
    ClearRtpQueue(&w);
}

TEST_F(RtpQueueTest, PlayHandsRebuiltUnitsToTheSink)
{
    auto make = [&](int seq, bool marker, Bytes payload) {
        RtpSpec s;
        s.seq = seq;
        s.marker = marker;
        s.payload = std::move(payload);
        const Bytes b = Build(s);
        CRtpPack* pack = pool.GetFreePack();
        std::memcpy(pack->m_data, b.data(), b.size());
        EXPECT_TRUE(ParseRtp(pack, static_cast<int>(b.size())));
        return pack;
    };
    InsertRtpPack(&q, make(7, false, {0x67, 0x42, 0x00}));
    InsertRtpPack(&q, make(8, false, {0x68, 0xCE}));
    InsertRtpPack(&q, make(9, false, {0x7C, 0x85, 0xA1}));
    InsertRtpPack(&q, make(10, true, {0x7C, 0x45, 0xA2}));
    struct Seen {
        Bytes stream;
        int calls = 0;
        int lastPlayId = -1;
    } seen;
    auto sink = [](int playId, int type, int, const u8* data, int len, void* cookie) {
        auto* s = static_cast<Seen*>(cookie);
        EXPECT_EQ(type, 96);
        s->stream.insert(s->stream.end(), data, data + len);
        ++s->calls;
        s->lastPlayId = playId;
    };
    EXPECT_EQ(PlayRtpFrame(&q, sink, 5, &seen), 4);
    EXPECT_EQ(seen.calls, 4);
    EXPECT_EQ(seen.lastPlayId, 5);
    EXPECT_EQ(seen.stream, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0xA1, 0xA2}));
    EXPECT_EQ(pool.FreeCount(), 256);
}

TEST_F(RtpQueueTest, ClearGivesEveryPackBack)
{
    Insert({{1, 'K'}, {2, 'E'}, {3, '.'}, {5, '.'}});
    ClearRtpQueue(&q);
    EXPECT_EQ(pool.FreeCount(), 256);
    EXPECT_EQ(q.m_NextPlayPackSeq, kRtpNoSeq);
    EXPECT_EQ(q.m_CurrentTimestamp, 0u);
    EXPECT_EQ(q.m_waitCount, 0);
    EXPECT_TRUE(Ready().empty());
}

// The exhausted pool takes back only the waiting packs; a frame handed to a play
// thread stays with it.
TEST(RtpPackPool, ExhaustionKeepsPacksThatAreBeingPlayed)
{
    CRtpPackPool pool;
    ASSERT_TRUE(pool.Create(8));
    CRtpQueue q;
    struct Ctx {
        CRtpQueue* q;
        int calls = 0;
    } ctx{&q};
    pool.SetExhaustedHandler(
        [](void* cookie) {
            auto* c = static_cast<Ctx*>(cookie);
            ++c->calls;
            FlushRtpQueue(c->q);
        },
        &ctx);
    auto insert = [&](int seq, Bytes payload, bool marker) {
        RtpSpec s;
        s.seq = seq;
        s.marker = marker;
        s.payload = std::move(payload);
        const Bytes b = Build(s);
        CRtpPack* pack = pool.GetFreePack();
        ASSERT_NE(pack, nullptr);
        std::memcpy(pack->m_data, b.data(), b.size());
        ASSERT_TRUE(ParseRtp(pack, static_cast<int>(b.size())));
        InsertRtpPack(&q, pack);
    };
    insert(1, {0x67, 1}, false);
    insert(2, {0x65, 2}, true);
    insert(3, {0x41, 3}, false); // 1, 2 ready; 3 and the rest wait for 4
    for (int seq = 5; seq < 10; ++seq)
        insert(seq, {0x41, 9}, false);
    EXPECT_EQ(pool.FreeCount(), 0);
    CRtpPack* next = pool.GetFreePack();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(ctx.calls, 1);
    EXPECT_EQ(pool.FreeCount(), 6);
    std::vector<int> ready;
    for (CRtpPack* p = q.m_readyHead.load(); p; p = p->m_next)
        ready.push_back(p->m_seq);
    EXPECT_EQ(ready, (std::vector<int>{1, 2}));
    EXPECT_FALSE(q.m_readyHead.load()->IsFree());
}

// A screen removed while its packs are being received and played: the clear
// takes the queue from both sides and no pack is lost or freed twice.
TEST(RtpQueueThreads, ClearWhileInsertingAndPlaying)
{
    CRtpPackPool pool;
    ASSERT_TRUE(pool.Create(512));
    CRtpQueue q;
    pool.SetExhaustedHandler([](void* queue) { FlushRtpQueue(static_cast<CRtpQueue*>(queue)); }, &q);
    std::atomic<bool> done{false};
    std::atomic<long> played{0};
    std::thread player([&] {
        auto sink = [](int, int, int, const u8* data, int len, void* cookie) {
            *static_cast<long*>(cookie) += data[len - 1];
        };
        long sum = 0;
        while (!done.load()) {
            if (PlayRtpFrame(&q, sink, 1, &sum) == 0)
                std::this_thread::yield();
            else
                played.fetch_add(1);
        }
    });
    std::thread clearer([&] {
        while (!done.load()) {
            ClearRtpQueue(&q);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int seq = 0;
    for (int i = 0; i < 60000; ++i, seq = (seq + 1) & 0xFFFF) {
        RtpSpec s;
        s.seq = seq;
        s.marker = i % 4 == 3;
        s.payload = i % 40 == 0 ? Bytes{0x67, 0x42, 7} : Bytes{0x41, 1, 2, 3};
        const Bytes b = Build(s);
        CRtpPack* pack = pool.GetFreePack();
        if (!pack)
            continue; // every pack is being played: dropped, as the receiver does
        std::memcpy(pack->m_data, b.data(), b.size());
        ASSERT_TRUE(ParseRtp(pack, static_cast<int>(b.size())));
        InsertRtpPack(&q, pack);
    }
    done.store(true);
    player.join();
    clearer.join();
    ClearRtpQueue(&q);
    EXPECT_EQ(pool.FreeCount(), 512);
    EXPECT_GT(played.load(), 0);
}

TEST(RtpPackPool, MissingPoolGivesNoPack)
{
    CRtpPackPool pool;
    EXPECT_EQ(pool.GetFreePack(), nullptr);
    ASSERT_TRUE(pool.Create(4));
    EXPECT_EQ(pool.FreeCount(), 4);
    EXPECT_EQ(pool.At(1)->m_data - pool.At(0)->m_data, kRtpPackBytes);
}

} // namespace
