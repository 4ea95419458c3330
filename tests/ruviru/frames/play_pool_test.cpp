/*
 * Runs the play thread pool with real threads and checks what its sink receives. A test starts the
 * pool, attaches a ring, adds it to a play thread and puts frames; the threads take them and call
 * the sink with the ring's play id. Recorder is the cookie that collects these calls under a lock,
 * and since delivery happens on other threads, the tests poll with Eventually instead of checking
 * at once. The last test replaces Recorder with the video library and reads that library's
 * counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "ruviru/frames/play_thread_pool.h"
#include "ruviru/frames/video_route.h"
#include "tests/ruviru/frames/ring_helpers.h"

using namespace ringtest;

namespace {

// Polls about once a millisecond, up to 5000 times, and returns as soon as f holds, so a passing
// test doesn't wait the time out. The last call catches a change made during the final sleep.
template <class F> bool Eventually(F f)
{
    for (int i = 0; i < 5000; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

struct Delivered {
    int playId, type, marker;
    Bytes bytes;
};

// Shared between the play threads, which call Sink and Kbps, and the test thread, which reads
// through Count and For. The frame list is touched only under the lock, and the switches a test
// flips while threads run are atomic.
struct Recorder {
    std::mutex lock;
    std::vector<Delivered> frames;
    // -100 is an id that no test gives a ring, so it means that the sink doesn't throw.
    std::atomic<int> throwFor{-100};
    std::atomic<int> kbps{0};
    int kbpsId = -1;
    // When false, the sink stores an empty byte range per frame: the memory test sends 100 x
    // 200000 + 1000 x 10000 bytes, 30 MB that needn't be kept.
    bool keepBytes = true;

    static void Sink(int playId, int type, int marker, const std::uint8_t* data, int len, void* cookie)
    {
        auto* self = static_cast<Recorder*>(cookie);
        // Thrown before the frame is recorded, so a failed delivery doesn't show in Count or For.
        if (playId == self->throwFor.load())
            throw std::runtime_error("sink failed");
        std::lock_guard<std::mutex> hold(self->lock);
        self->frames.push_back({playId, type, marker, Bytes(data, self->keepBytes ? data + len : data)});
    }
    static void Kbps(int playId, double, double, double, double, void* cookie)
    {
        auto* self = static_cast<Recorder*>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        // The id is stored before the counter rises, so a test that has seen kbps above 0 finds
        // the id set.
        self->kbpsId = playId;
        ++self->kbps;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size();
    }
    // Returns copies, so the caller can go through them while play threads still add frames.
    std::vector<Delivered> For(int playId)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<Delivered> out;
        for (auto& f : frames)
            if (f.playId == playId)
                out.push_back(f);
        return out;
    }
};

TEST(PlayThreadPool, ThreadCountByProcessors)
{
    // Two threads per processor, at most 16: 7 gives 14, while 8, 15 and 64 all give 16.
    const struct {
        int cpus, threads;
    } cases[] = {{1, 2}, {2, 4}, {7, 14}, {8, 16}, {15, 16}, {64, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(CPlayThreadPool::PlayThreadCount(c.cpus), c.threads) << c.cpus;

    Recorder r;
    for (int cpus : {1, 15}) {
        CPlayThreadPool pool(CPlayThreadPool::kLan, cpus);
        EXPECT_FALSE(pool.AddToPlayThread(&pool.AudioRing())) << "no thread runs yet";
        pool.StartPlayThread(&Recorder::Sink, nullptr, &r);
        EXPECT_EQ(pool.RunningLinks(), CPlayThreadPool::PlayThreadCount(cpus));
        pool.StartPlayThread(&Recorder::Sink, nullptr, &r); // running threads are kept
        EXPECT_EQ(pool.RunningLinks(), CPlayThreadPool::PlayThreadCount(cpus));
        pool.StopPlayThread();
        EXPECT_EQ(pool.RunningLinks(), 0);
    }
}

TEST(PlayThreadPool, FewestRingsLowestIndexFirst)
{
    Recorder r;
    CFrameList rings[3]; // before the pool: rings outlive its threads
    // One processor means two play threads, links 0 and 1. The first ring goes to link 0 on a tie,
    // the second to the empty link 1, and the third meets 1 against 1 and goes to link 0 again.
    CPlayThreadPool pool(CPlayThreadPool::kP2p, 1);
    pool.StartPlayThread(&Recorder::Sink, nullptr, &r);
    for (auto& ring : rings)
        ring.Attach(0, 1); // kind 0: listed, not played
    ASSERT_TRUE(pool.AddToPlayThread(&rings[0]));
    EXPECT_EQ(pool.LinkCount(0), 1);
    ASSERT_TRUE(pool.AddToPlayThread(&rings[1]));
    EXPECT_EQ(pool.LinkCount(1), 1);
    ASSERT_TRUE(pool.AddToPlayThread(&rings[2]));
    EXPECT_EQ(pool.LinkCount(0), 2);
    EXPECT_EQ(rings[2].m_inPlayList.load(), 1);

    // Detach leaves the removal to the play thread, hence the wait. Ring 2 shares link 0 and must
    // stay listed.
    rings[0].Detach();
    ASSERT_TRUE(Eventually([&] { return pool.LinkCount(0) == 1; })) << "dropped at the next pass";
    EXPECT_EQ(rings[0].m_inPlayList.load(), 0);
    EXPECT_EQ(rings[2].m_inPlayList.load(), 1);
    pool.StopPlayThread();
    EXPECT_EQ(rings[2].m_inPlayList.load(), 0) << "stop empties the lists";
    EXPECT_EQ(pool.LinkCount(0), 0);
}

TEST(PlayThreadPool, FramesReachTheSinkInOrder)
{
    Recorder r;
    CFrameList ring;
    CPlayThreadPool pool(CPlayThreadPool::kLan, 2);
    pool.StartPlayThread(&Recorder::Sink, &Recorder::Kbps, &r);
    ring.Attach(1, 7);
    ASSERT_TRUE(pool.AddToPlayThread(&ring));
    // 60 frames stay below the count at which the ring starts skipping, so none is lost however
    // late the play thread runs. The one audio frame is the first since the attach, which the
    // default policy keeps. Sizes of 100 + i for the video frames make a mixed-up length show.
    std::vector<Bytes> put;
    for (int i = 0; i < 60; ++i) {
        put.push_back(i == 30 ? Audio(1) : Video(i % 10 == 0, static_cast<std::uint8_t>(i), 100 + i));
        ASSERT_TRUE(Put(ring, put.back()));
    }
    ASSERT_TRUE(Eventually([&] { return r.Count() == put.size(); }));
    auto got = r.For(7);
    ASSERT_EQ(got.size(), put.size());
    for (size_t i = 0; i < put.size(); ++i) {
        EXPECT_EQ(got[i].bytes, put[i]) << i;
        EXPECT_EQ(got[i].type, i == 30 ? kSinkAudio : kSinkWholeFrame);
        EXPECT_EQ(got[i].marker, 0);
    }
    // The statistics period is due at once after attach (its start is 0).
    ASSERT_TRUE(Eventually([&] { return r.kbps.load() > 0; }));
    EXPECT_EQ(r.kbpsId, 7);
    ring.Detach();
    ASSERT_TRUE(Eventually([&] { return ring.m_inPlayList.load() == 0; }));
}

TEST(PlayThreadPool, AFailingSinkDropsTheRing)
{
    Recorder r;
    r.throwFor = 5;
    // The rings outlive the pool's threads: declared after the pool, they would
    // be freed while its play thread still walks them.
    CFrameList bad, good;
    CPlayThreadPool pool(CPlayThreadPool::kLan, 1);
    pool.StartPlayThread(&Recorder::Sink, nullptr, &r);
    bad.Attach(1, 5);
    good.Attach(2, 6);
    pool.AddToPlayThread(&bad);
    pool.AddToPlayThread(&good);
    Put(bad, Video(true, 1));
    // The reset must be done before m_inPlayList falls to 0, because the play id is checked right
    // after this wait.
    ASSERT_TRUE(Eventually([&] { return bad.m_inPlayList.load() == 0; }));
    EXPECT_EQ(bad.m_ScreenId.load(), -1) << "reset when dropped";
    Put(good, Video(true, 2));
    ASSERT_TRUE(Eventually([&] { return r.For(6).size() == 1; }));
    EXPECT_TRUE(r.For(5).empty());
    // Attach again once it is out of the list.
    r.throwFor = -100;
    bad.Attach(1, 5);
    // Link 0 took this ring first and wins a tie as well, so the ring returns to the thread whose
    // sink threw. The delivery below shows that this thread still runs.
    pool.AddToPlayThread(&bad);
    Put(bad, Video(true, 3));
    ASSERT_TRUE(Eventually([&] { return r.For(5).size() == 1; }));
    pool.StopPlayThread();
    EXPECT_EQ(bad.m_inPlayList.load() + good.m_inPlayList.load(), 0) << "the owner's stop empties the lists";
}

// Big frames, then small ones, each played as it comes: a slot gives its buffer
// back once played, so the ring's memory follows the small frames (every slot
// grown to the largest frame would hold 100 x 256 kB).
TEST(PlayThreadPool, RingMemoryFollowsTheFramesWaiting)
{
    Recorder r;
    r.keepBytes = false;
    CFrameList ring;
    CPlayThreadPool pool(CPlayThreadPool::kLan, 1);
    pool.StartPlayThread(&Recorder::Sink, nullptr, &r);
    ring.Attach(1, 9);
    ASSERT_TRUE(pool.AddToPlayThread(&ring));
    size_t put = 0;
    // Waiting for each frame before the next put keeps at most one frame waiting, so no backlog
    // accounts for memory held at the end.
    auto feed = [&](int count, size_t size) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(Put(ring, Video(i % 25 == 0, static_cast<std::uint8_t>(i), size)));
            ++put;
            ASSERT_TRUE(Eventually([&] { return r.Count() == put; })) << "played as it comes";
        }
    };
    // A 200000-byte frame takes a 262144-byte buffer and a 10000-byte one 16384. The 1000 small
    // frames go round the 100 slots ten times, enough to replace what the big ones left.
    feed(100, 200000);
    feed(1000, 10000);
    // The sink counts a frame before its slot is given back, so the threads are stopped before the
    // memory is measured.
    pool.StopPlayThread();
    EXPECT_LT(ring.HeldBytes(), 3 * 1000 * 1000);
    // No 200 kB spare outlives the small frames: the frame left and its spares.
    EXPECT_LE(ring.HeldBytes(), (1 + CFrameList::kSpares) * CFrameList::GrowSize(10000));
}

TEST(PlayThreadPool, AudioThread)
{
    Recorder r;
    CPlayThreadPool pool(CPlayThreadPool::kP2p, 1);
    pool.StartPlayThread(&Recorder::Sink, nullptr, &r);
    // This ring belongs to the pool and has its own thread, so it is played without
    // AddToPlayThread.
    CFrameList& audio = pool.AudioRing();
    EXPECT_EQ(audio.m_audioPolicy.load(), 2);
    EXPECT_TRUE(Put(audio, Audio(1))) << "no play id: taken and dropped";
    // Frame 1 must be gone before the id is set, or it would be delivered as play id 12 and shift
    // the tags checked below.
    ASSERT_TRUE(Eventually([&] { return audio.Waiting() == 0; }));
    audio.m_ScreenId = 12;
    for (std::uint8_t i = 2; i < 6; ++i)
        EXPECT_TRUE(Put(audio, Audio(i)));
    ASSERT_TRUE(Eventually([&] { return r.For(12).size() == 4; }));
    auto got = r.For(12);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, kSinkAudio);
        EXPECT_EQ(got[i].bytes, Audio(static_cast<std::uint8_t>(i + 2)));
    }
    EXPECT_EQ(r.Count(), 4u);
    r.throwFor = 12; // logged, the thread goes on
    Put(audio, Audio(7));
    // The sink must have failed on frame 7 before throwing is switched off; otherwise that frame
    // could be delivered too. Unlike a ring on a play thread, this one keeps its id after the
    // failure, so frame 8 still goes to 12.
    ASSERT_TRUE(Eventually([&] { return audio.Waiting() == 0; }));
    r.throwFor = -100;
    Put(audio, Audio(8));
    ASSERT_TRUE(Eventually([&] { return r.For(12).size() == 5; }));
}

void VideoSink(int playId, int type, int marker, const std::uint8_t* data, int len, void*)
{
    RouteFrameToVideo(playId, type, marker, data, len);
}

TEST(PlayThreadPool, IntoTheVideoLibrary)
{
    KavexVideoTest_Reset();
    int id = KavexVideo_GetFreeId("DEV1:0");
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
    CFrameList ring;
    CPlayThreadPool pool(CPlayThreadPool::kLan, 1);
    pool.StartPlayThread(&VideoSink, nullptr, nullptr);
    ring.Attach(1, id);
    pool.AddToPlayThread(&ring);
    Put(ring, Video(true, 1, 300));
    Put(ring, Video(false, 2, 200));
    Put(ring, Audio(3));
    ASSERT_TRUE(Eventually([&] {
        KavexVideoJournal j{};
        KavexVideoTest_GetJournal(id, &j);
        return j.wholeFrames + j.audioFrames == 3;
    }));
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(id, &j);
    // 300 + 200 from the two video frames; the 8 audio bytes are not counted here.
    EXPECT_EQ(j.wholeBytes, 500);
    EXPECT_EQ(j.audioFrames, 1);
    EXPECT_EQ(j.keyFrames, 1); // a made-up key frame: taken, though it decodes to no picture
    // Called straight from the test thread, past the ring. Type 96 with marker 1 raises both the
    // payload and the marker count.
    RouteFrameToVideo(id, 96, 1, Video(false).data(), 16); // an RTP payload
    KavexVideoTest_GetJournal(id, &j);
    EXPECT_EQ(j.rtpPayloads, 1);
    EXPECT_EQ(j.rtpMarkers, 1);
    RouteFrameToVideo(id, 0x100, 0, Video(false).data(), 16); // 0x100 is still a payload type
    KavexVideoTest_GetJournal(id, &j);
    EXPECT_EQ(j.rtpPayloads, 2);
    // The threads stop before the library is reset, since their sink calls into it.
    pool.StopPlayThread();
    KavexVideoTest_Reset();
}

} // namespace
