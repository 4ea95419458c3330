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
    Insert({{1, '.', 900}, {2, 'E', 900}, {3, '.', 950}, {4, 'K'}});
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
    Insert({{18, '.', 900}, {19, '.', 900}, {21, '.'}, {22, 'E'}, {20, 'K'}});
    EXPECT_EQ(Waiting(), (std::vector<int>{20, 21, 22}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 20);
    EXPECT_EQ(q.m_waitCount, 3);
    // The next pack lets the complete frame go.
    Insert({{23, '.'}});
    EXPECT_EQ(Ready(), (std::vector<int>{20, 21, 22}));
    EXPECT_EQ(Waiting(), (std::vector<int>{23}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 23);
}

// The restart at a key frame begins at the first pack of its access unit (the
// packs with its timestamp): the delimiter, SEI, every parameter-set copy and
// every slice stay; a delimiter overtaken by the key pack still joins the unit.
TEST_F(RtpQueueTest, KeyFrameRestartKeepsTheWholeAccessUnit)
{
    // 5, 6: a broken earlier frame. 7 delimiter, 8 SEI, 9 SPS, 10 PPS, 11 slice,
    // 12 SPS again, 13 PPS, 14 the last slice.
    Insert({{5, '.', 900}, {6, '.', 900}, {7, '.'}, {8, '.'}, {9, 'K'}, {10, '.'}, {11, '.'}, {12, 'K'}, {13, '.'},
            {14, 'E'}});
    EXPECT_EQ(Ready(), (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(q.m_NextPlayPackSeq, 15);
    PlayRtpFrame(&q, nullptr, 0, nullptr);

    // The next key frame's SPS (22) overtakes its delimiter (21).
    Insert({{15, '.', 1040}, {16, 'E', 1040}});
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    Insert({{18, '.', 1080}}); // 17 lost
    Insert({{22, 'K', 1120}, {21, '.', 1120}, {23, 'E', 1120}});
    EXPECT_EQ(Ready(), (std::vector<int>{21, 22, 23}));
    EXPECT_EQ(q.m_latePacks, 0u);
    // Once the unit has left, a late pack of it is dropped.
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    Insert({{20, '.', 1120}});
    EXPECT_EQ(q.m_latePacks, 1u);

    // A gap among the unit's leading packs (31, the first SPS copy, lost): play
    // starts at the first pack after the gap (32, a PPS), before the next copy.
    Insert({{30, '.', 1160}, {32, '.', 1160}, {33, 'K', 1160}, {34, '.', 1160}, {35, 'E', 1160}});
    EXPECT_EQ(Ready(), (std::vector<int>{32, 33, 34, 35}));
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    EXPECT_EQ(pool.FreeCount(), 256);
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
    // ... and the play that empties the ready list moves every complete one at
    // once, with no further pack to wait for (the end of a burst).
    EXPECT_EQ(Ready(), (std::vector<int>{102, 103, 104}));
    EXPECT_EQ(Waiting(), (std::vector<int>{105}));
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
    Insert({{1, 'K', 900}, {2, 'E', 900}, {3, '.', 940}});
    ASSERT_EQ(Ready(), (std::vector<int>{1, 2}));
    PlayRtpFrame(&q, nullptr, 0, nullptr);
    // 4 is lost: 3..6 can not leave.
    Insert({{5, 'E', 940}, {6, 'E', 980}});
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
    Insert({{101, 'E', 990}, {102, 'K'}, {103, 'E'}, {104, '.'}});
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
// takes the queue from both sides and no pack is lost or freed twice. Each round
// lines the three sides up on the narrow case: the play thread has seen a ready
// list and waits for the play lock while the clear empties the queue. When the
// play thread then finds the list emptied, the queue's play-window hook holds it
// there until the receiver has published its next frame, the one interleaving
// that luck alone reaches about once in thousands of rounds.
TEST(RtpQueueThreads, ClearWhileInsertingAndPlaying)
{
    constexpr int kPacks = 256;
    constexpr int kRounds = 10000;
    CRtpPackPool pool;
    ASSERT_TRUE(pool.Create(kPacks));
    CRtpQueue q;
    std::atomic<int> go{0}, playerDone{0}, clearerDone{0}, clearStarted{0}, held{0};
    std::atomic<bool> gate{false}, quit{false};
    struct Window {
        CRtpQueue* q;
        std::atomic<bool>* quit;
        std::atomic<int> open{0}, published{0};
    } window{&q, &quit};
    SetRtpPlayWindowHook(
        [](CRtpQueue* queue, void* cookie) {
            auto* w = static_cast<Window*>(cookie);
            if (queue != w->q || queue->m_readyHead.load() != nullptr || w->published.load())
                return;
            w->open.store(1);
            while (!w->published.load() && !w->quit->load())
                std::this_thread::yield();
        },
        &window);
    int seq = 0;
    std::uint32_t ts = 0;

    auto insert = [&](int s, bool key, bool end) {
        RtpSpec spec;
        spec.seq = s & 0xFFFF;
        spec.ts = ts;
        spec.marker = end;
        spec.payload = key ? Bytes{0x67, 0x42, 7} : Bytes{0x41, 1, 2, 3};
        const Bytes b = Build(spec);
        CRtpPack* pack = pool.GetFreePack();
        if (!pack)
            return false;
        std::memcpy(pack->m_data, b.data(), b.size());
        if (!ParseRtp(pack, static_cast<int>(b.size())))
            return false;
        InsertRtpPack(&q, pack);
        return true;
    };
    // Waits on a condition without a bound only while the test runs; the main
    // thread bounds every round.
    auto spinUntil = [&](auto cond) {
        while (!cond() && !quit.load())
            std::this_thread::yield();
    };

    struct Gate {
        std::atomic<bool>* on;
        std::atomic<int>* clearStarted;
        std::atomic<int>* held;
        CRtpQueue* q;
        std::atomic<bool>* quit;
    } g{&gate, &clearStarted, &held, &q, &quit};
    // The first frame is held in the sink (under the play lock) until the clear
    // holds the receive lock and so waits for the play lock.
    auto sink = [](int, int, int, const u8*, int, void* cookie) {
        auto* gg = static_cast<Gate*>(cookie);
        if (!gg->on->exchange(false))
            return;
        gg->held->store(1);
        while (!gg->clearStarted->load() && !gg->quit->load())
            std::this_thread::yield();
        for (;;) {
            if (gg->quit->load())
                return;
            if (!gg->q->m_recvLock.try_lock())
                return;
            gg->q->m_recvLock.unlock();
            std::this_thread::yield();
        }
    };

    std::thread player([&] {
        for (int round = 1; !quit.load(); ++round) {
            spinUntil([&] { return go.load() >= round; });
            if (quit.load())
                break;
            PlayRtpFrame(&q, sink, 1, &g); // the first frame, held until the clear waits
            // Wait until the clear has the play lock (or is over), then look at the
            // list it is emptying.
            spinUntil([&] {
                if (clearerDone.load() >= round || !q.m_playLock.try_lock())
                    return true;
                q.m_playLock.unlock();
                return false;
            });
            PlayRtpFrame(&q, sink, 1, &g);
            playerDone.store(round);
        }
    });
    std::thread clearer([&] {
        for (int round = 1; !quit.load(); ++round) {
            spinUntil([&] { return go.load() >= round; });
            if (quit.load())
                break;
            spinUntil([&] { return held.load() != 0; }); // the play thread is in the sink
            clearStarted.store(1);
            ClearRtpQueue(&q);
            clearerDone.store(round);
        }
    });

    int lostAt = 0;
    bool hung = false;
    for (int round = 1; round <= kRounds; ++round) {
        ClearRtpQueue(&q);
        if (pool.FreeCount() != kPacks) {
            lostAt = round - 1;
            break;
        }
        clearStarted.store(0);
        held.store(0);
        window.open.store(0);
        window.published.store(0);
        // Two frames ready in one list, then packs behind a gap that wait (the
        // clear frees those first, so the play thread sees the list still there).
        ++ts;
        const int s = seq;
        bool ok = insert(s + 2, false, true) && insert(s, true, false) && insert(s + 1, false, true);
        for (int i = 0; ok && i < 40; ++i)
            ok = insert(s + 10 + i, false, false);
        ASSERT_TRUE(ok);
        ASSERT_NE(q.m_readyHead.load(), nullptr);
        gate.store(true);
        go.store(round);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The receiver waits for the clear to let go of the receive lock (it frees
        // the play lock just before), then publishes its next key frame after a
        // delay that sweeps 0 to 20 us over the rounds.
        bool sawClear = false;
        while (std::chrono::steady_clock::now() < deadline && clearerDone.load() < round) {
            if (!held.load() || !clearStarted.load())
                continue;
            if (!q.m_recvLock.try_lock()) {
                sawClear = true;
                continue;
            }
            q.m_recvLock.unlock();
            if (sawClear)
                break;
        }
        // The next key frame: into the play thread's window when it is in one, else
        // after its second play has returned.
        ++ts;
        while (!window.open.load() && playerDone.load() < round && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(insert(s + 60, true, false) && insert(s + 61, false, true));
        window.published.store(1);
        while ((playerDone.load() < round || clearerDone.load() < round) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (playerDone.load() < round || clearerDone.load() < round) {
            hung = true;
            break;
        }
        seq = (seq + 100) & 0xFFFF;
    }
    quit.store(true);
    go.store(kRounds + 2);
    player.join();
    clearer.join();
    SetRtpPlayWindowHook(nullptr, nullptr);
    EXPECT_FALSE(hung) << "a round did not end within 30 s";
    EXPECT_EQ(lostAt, 0) << "packs lost in round " << lostAt;
    ClearRtpQueue(&q);
    EXPECT_EQ(pool.FreeCount(), kPacks);
}

// The lowest free pack is taken first (the packs in flight stay few and warm);
// past a taken low end the scan goes on after the pack taken last.
TEST(RtpPackPool, LowestFreePackFirstThenOnAfterTheLast)
{
    constexpr int kHot = CRtpPackPool::kHotPacks;
    CRtpPackPool pool;
    ASSERT_TRUE(pool.Create(kHot + 8));
    auto take = [&] {
        CRtpPack* p = pool.GetFreePack();
        if (p)
            p->m_free.store(0); // what ParseRtp does to a pack it fills
        return p;
    };
    EXPECT_EQ(take(), pool.At(0));
    EXPECT_EQ(take(), pool.At(1));
    EXPECT_EQ(take(), pool.At(2));
    pool.At(1)->Release();
    EXPECT_EQ(take(), pool.At(1)) << "a released low pack before a fresh one";
    EXPECT_EQ(take(), pool.At(3));
    for (int i = 4; i < kHot; ++i)
        pool.At(i)->m_free.store(0);
    EXPECT_EQ(take(), pool.At(kHot));
    EXPECT_EQ(take(), pool.At(kHot + 1));
    pool.At(kHot)->Release();
    EXPECT_EQ(take(), pool.At(kHot + 2)) << "past the low end: after the pack taken last";
    pool.At(5)->Release();
    EXPECT_EQ(take(), pool.At(5));
    EXPECT_EQ(take(), pool.At(kHot)) << "on after pack 5, the one taken last";
    for (int i = kHot + 3; i < kHot + 8; ++i)
        EXPECT_EQ(take(), pool.At(i));
    EXPECT_EQ(take(), nullptr);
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
