/*
 * Checks the frame ring on one thread, with no play thread and no real time. Frames go in through
 * Put, which fills the slot at the receive index and commits it, and come out through
 * GetToPlayFrame followed by FramePlayed. The fixture gives the ring a clock that moves only when
 * a test changes g_now, so pacing can be checked to the millisecond. Frames carry a tag byte that
 * tells which one came out, and tables pin down the limits on frames waiting.
 */
#include <gtest/gtest.h>

#include "ruviru/frames/frame_list.h"
#include "tests/ruviru/frames/ring_helpers.h"

using namespace ringtest;

namespace {

DWORD g_now = 1000;
DWORD FakeClock()
{
    return g_now;
}

// Each test starts with an empty ring of kind 1 on screen 3 and the clock back at 1000, so time
// added by one test can't leak into the next.
class Ring : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        ring.SetClock(FakeClock);
        ring.Attach(1, 3);
    }
    // Fills the ring with `count` frames tagged 0..: non-key frames but for the one
    // at keyAt and those from 95 on (only key frames are kept there).
    void Fill(int count, int keyAt = -1)
    {
        // From 95 waiting on, a non-key frame would be refused and stop the fill. The ring must be
        // empty at the start, since the final check compares the whole waiting count with count.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(Put(ring, Video(i == keyAt || i >= 95, static_cast<std::uint8_t>(i))));
        ASSERT_EQ(ring.Waiting(), count);
    }
    // Takes and plays one frame: its tag, or -1 for none.
    int Take()
    {
        int slot = ring.GetToPlayFrame();
        if (slot < 0)
            return -1;
        // The tag is read before FramePlayed, which gives the slot back. A negative slot can also
        // mean a frame held by pacing; FramePlayed is then not called, so that frame stays.
        int tag = ring.Slot(slot).m_buf[5];
        ring.FramePlayed();
        return tag;
    }
    CFrameList ring;
};

TEST(FrameList, GrowSlot)
{
    // Below 262144 the capacity is 8192 doubled until it exceeds n, so 8191 fits 8192 but 8192
    // takes 16384. From 262144 on it is n + 1024: 300000 gives 301024.
    const struct {
        int n, capacity;
    } cases[] = {
        {0, 8192},          {100, 8192},        {8191, 8192},       {8192, 16384},      {16383, 16384},
        {16384, 32768},     {40000, 65536},     {131071, 131072},   {200000, 262144},   {262143, 262144},
        {262144, 263168},   {300000, 301024},   {5000000, 5001024},
    };
    for (const auto& c : cases) {
        CFrameList ring;
        ASSERT_NE(ring.GrowSlot(7, c.n), nullptr) << c.n;
        EXPECT_EQ(ring.Slot(7).m_cap, c.capacity) << c.n;
        EXPECT_EQ(ring.Slot(7).m_len, c.n);
    }
    CFrameList ring;
    std::uint8_t* small = ring.GrowSlot(0, 100);
    EXPECT_EQ(ring.GrowSlot(0, 8000), small) << "fits: the buffer is kept";
    EXPECT_EQ(ring.Slot(0).m_len, 8000);
    // An existing buffer is replaced only when the length exceeds its capacity, whereas a fresh
    // slot asked for 8192 bytes gets 16384.
    ring.GrowSlot(0, 8192);
    EXPECT_EQ(ring.Slot(0).m_cap, 8192) << "8192 does not exceed 8192";
    ring.GrowSlot(0, 8193);
    EXPECT_EQ(ring.Slot(0).m_cap, 16384);
    // A negative length and an index past the last slot, 99, are refused with null. INT32_MAX +
    // 1024 would overflow, so GrowSize answers 0.
    EXPECT_EQ(ring.GrowSlot(0, -1), nullptr);
    EXPECT_EQ(ring.GrowSlot(100, 10), nullptr);
    EXPECT_EQ(CFrameList::GrowSize(INT32_MAX), 0);
}

TEST(FrameList, IsIFrame)
{
    // Byte 3 is 0x0C, a start code 0 0 0 1 sits at bytes 36 to 39 and the SPS byte 0x67 at 40. A
    // copy of 40 bytes ends just before the byte that decides.
    Bytes priv(44, 0);
    priv[3] = 0x0C;
    priv[39] = 1;
    priv[40] = 0x67;
    Bytes privShort(priv.begin(), priv.begin() + 40);
    const struct {
        const char* name;
        Bytes bytes;
        bool key;
    } cases[] = {
        {"SPS", {0, 0, 0, 1, 0x67, 9}, true},
        {"SPS, just 5 bytes", {0, 0, 0, 1, 0x67}, true},
        {"P slice", {0, 0, 0, 1, 0x41, 9}, false},
        {"IDR without SPS", {0, 0, 0, 1, 0x65, 9}, false},
        {"audio", {0, 0, 0, 2, 0x67, 9}, false},
        {"private header", priv, true},
        {"private header cut before byte 40", privShort, false},
        {"too short", {0, 0, 0, 1}, false},
        {"no start code", {1, 0, 0, 1, 0x67}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFrameList::IsIFrame(c.bytes.data(), static_cast<int>(c.bytes.size())), c.key) << c.name;
}

TEST_F(Ring, ResetAndAttach)
{
    Fill(3);
    ring.SetPacing(true);
    ring.Reset();
    EXPECT_EQ(ring.m_ScreenId.load(), -1);
    EXPECT_EQ(ring.m_kind.load(), 0);
    EXPECT_EQ(ring.Waiting(), 0);
    EXPECT_EQ(ring.m_pacing.load(), 0);
    EXPECT_EQ(ring.AverageInterval(), 40);
    EXPECT_EQ(ring.PlayInterval(), 40);
    EXPECT_EQ(ring.m_audioPolicy.load(), 1);
    EXPECT_EQ(ring.m_firstAudio.load(), 1);
    ring.Attach(4, 9);
    EXPECT_EQ(ring.m_kind.load(), 4);
    EXPECT_EQ(ring.m_ScreenId.load(), 9);
}

// What PutFrame keeps and what GetToPlayFrame skips, by frames waiting.
TEST_F(Ring, WaitingCounts)
{
    // Tags count from 0, so after a played tag the rest is waiting - tag - 1: with 86 waiting and
    // the key frame at 50, tags 0 to 49 are dropped, 50 is played and 86 - 51 = 35 stay.
    const struct {
        int waiting;
        bool keepsKey, keepsOther;
        int keyAt;    // key frame among the waiting ones, -1 none
        int played;   // tag GetToPlayFrame gives, -1 none
        int leftOver; // frames waiting after the take
    } cases[] = {
        {85, true, true, -1, 0, 84},    // not above 85: plays in order
        {86, true, true, -1, -1, 0},    // no key frame: emptied, nothing played
        {86, true, true, 50, 50, 35},   // skips to the key frame
        {86, true, true, 85, 85, 0},    // the last waiting frame is a key frame
        {94, true, true, 90, 90, 3},
        {95, true, false, 90, 90, 4},   // 95..98: key frames only
        {98, true, false, 0, 0, 97},
        {99, false, false, 10, 10, 88}, // 99: nothing kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waiting);
        // A kept frame raises the count, so the ring is filled anew for each kind of frame and
        // once more for the take.
        for (bool key : {true, false}) {
            ring.Attach(1, 3);
            Fill(c.waiting, c.keyAt);
            EXPECT_EQ(Put(ring, Video(key, 200)), key ? c.keepsKey : c.keepsOther) << "key " << key;
        }
        ring.Attach(1, 3);
        Fill(c.waiting, c.keyAt);
        EXPECT_EQ(Take(), c.played);
        EXPECT_EQ(ring.Waiting(), c.leftOver);
    }
}

TEST_F(Ring, AfterASkipOnlyAKeyFrameEndsTheWait)
{
    // 86 frames without a key frame are dropped whole. Later non-key frames are dropped too,
    // however few wait, because they build on pictures that were lost.
    Fill(86);
    EXPECT_EQ(Take(), -1);
    EXPECT_EQ(ring.Waiting(), 0);
    Put(ring, Video(false, 1));
    Put(ring, Video(false, 2));
    EXPECT_EQ(Take(), -1) << "skipped";
    EXPECT_EQ(Take(), -1) << "skipped";
    EXPECT_EQ(ring.Waiting(), 0);
    Put(ring, Video(true, 3));
    Put(ring, Video(false, 4));
    EXPECT_EQ(Take(), 3);
    EXPECT_EQ(Take(), 4) << "the wait is over";
}

TEST_F(Ring, PacedFramesLeaveAfterTheIntervalPlusOne)
{
    ring.SetPacing(true);
    Put(ring, Video(true, 1));
    Put(ring, Video(false, 2));
    Put(ring, Video(false, 3));
    EXPECT_EQ(Take(), 1) << "the first frame leaves at once";
    EXPECT_EQ(ring.PlayInterval(), 36) << "3 waiting: 10% faster than 40";
    // Exactly 36 since the last frame is not enough; the frame goes at 37.
    g_now += 36;
    EXPECT_EQ(Take(), -1);
    EXPECT_EQ(ring.Waiting(), 2) << "held, offered again";
    g_now += 1;
    EXPECT_EQ(Take(), 2);
    g_now += 37;
    EXPECT_EQ(Take(), 3);
}

TEST_F(Ring, PlayIntervalByFramesWaiting)
{
    // Shares of the base interval 40: 1 to 4 waiting give 90%, 5 gives 100%, 6 to 10 give 80%,
    // then 70% up to 20, 60% up to 40, 50% up to 50 and 20% up to 85, the last count before
    // skipping starts.
    const struct {
        int waiting, interval;
    } cases[] = {{1, 36}, {4, 36}, {5, 40}, {6, 32}, {10, 32}, {11, 28}, {20, 28},
                 {21, 24}, {40, 24}, {41, 20}, {50, 20}, {51, 8}, {85, 8}};
    for (const auto& c : cases) {
        ring.Attach(1, 3);
        ring.SetPacing(true);
        Fill(c.waiting, 0);
        ring.GetToPlayFrame();
        EXPECT_EQ(ring.PlayInterval(), c.interval) << c.waiting;
    }
}

TEST_F(Ring, FrameRateFromKeyFrames)
{
    ring.SetPacing(true);
    // 20 frames a second: 1000/20 = 50, blended (50 + 4 x 40) / 5 = 42.
    Put(ring, Video(true));
    // A key frame at 0 ms, 19 others at 50 to 950 and the next key frame at 1000 make 20 frames in
    // one second.
    for (int i = 0; i < 19; ++i) {
        g_now += 50;
        Put(ring, Video(false));
        Take();
    }
    g_now += 50;
    Put(ring, Video(true));
    EXPECT_EQ(ring.AverageInterval(), 42);
    // 0 frames between: fps = 1 / 0 s is not below 100, unchanged.
    Put(ring, Video(true));
    EXPECT_EQ(ring.AverageInterval(), 42);
    // Without pacing the rate is not measured.
    ring.SetPacing(false);
    g_now += 10;
    Put(ring, Video(false));
    g_now += 10;
    Put(ring, Video(true));
    EXPECT_EQ(ring.AverageInterval(), 42);
}

TEST_F(Ring, AudioPolicy)
{
    EXPECT_TRUE(Put(ring, Audio(1))) << "first audio frame after a reset is kept";
    EXPECT_FALSE(Put(ring, Audio(2)));
    EXPECT_FALSE(Put(ring, Audio(3)));
    EXPECT_TRUE(Put(ring, Video(false, 4)));
    EXPECT_EQ(ring.Waiting(), 2);
    ring.Attach(1, 3);
    EXPECT_TRUE(Put(ring, Audio(5))) << "again after the next attach";

    CFrameList audio;
    audio.SetClock(FakeClock);
    audio.Attach(1, 0);
    // Policy 2 keeps each of these audio frames. The clock stands still below, so paced video
    // would be held after its first frame.
    audio.SetAudioPolicy(2);
    audio.SetPacing(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Put(audio, Audio(static_cast<std::uint8_t>(i))));
    for (int i = 0; i < 5; ++i) {
        int slot = audio.GetToPlayFrame();
        ASSERT_GE(slot, 0) << "audio is never held by pacing";
        EXPECT_EQ(audio.Slot(slot).m_buf[4], i);
        audio.FramePlayed();
    }
}

TEST_F(Ring, TheSlotBeingPlayedIsNeverWritten)
{
    Fill(98, 0);
    int slot = ring.GetToPlayFrame(); // the sink would have it now
    ASSERT_EQ(slot, 0);
    EXPECT_TRUE(Put(ring, Video(true, 1))) << "98 waiting: a key frame is kept";
    EXPECT_EQ(ring.m_recvindex.load(), 99);
    // Slot 99 is the last free one. Keeping a frame there would move the receive index round to 0,
    // the slot still being played, so even a key frame is refused until FramePlayed.
    EXPECT_FALSE(Put(ring, Video(true, 2))) << "99 waiting, one of them in the sink";
    EXPECT_EQ(ring.Slot(0).m_buf[5], 0) << "untouched";
    ring.FramePlayed();
    EXPECT_TRUE(Put(ring, Video(true, 3)));
}

} // namespace
