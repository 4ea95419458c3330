// 16 rings filled by 16 receiving threads at full speed and drained by the play
// threads, some rings paced so that they stay full. Run under ThreadSanitizer
// (SANITIZE=thread scripts/test) it shows the ring's hand-off is race-free; in
// every build it checks that each frame the sink gets is one that was put,
// byte for byte, and that no ring's frames come out of order or twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ruviru/frames/play_thread_pool.h"
#include "tests/ruviru/frames/ring_helpers.h"

using namespace ringtest;

namespace {

constexpr int kRings = 16;
constexpr int kFramesPerRing = 4000;

// Frame layout: start code, NAL byte (key or not), ring, sequence (4 bytes), then
// bytes derived from ring, sequence and position.
std::uint8_t Pattern(int ring, std::uint32_t seq, size_t i)
{
    return static_cast<std::uint8_t>(ring * 31 + seq * 7 + i * 13);
}

size_t SizeOf(std::uint32_t seq)
{
    // Mostly small, now and then past 8192 and 16384 so that slots regrow.
    return seq % 97 == 0 ? 20000 : seq % 13 == 0 ? 9000 : 64 + seq % 700;
}

void Build(Bytes& b, int ring, std::uint32_t seq)
{
    b.resize(SizeOf(seq));
    for (size_t i = 10; i < b.size(); ++i)
        b[i] = Pattern(ring, seq, i);
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    b[4] = seq % 10 == 0 ? 0x67 : 0x41;
    b[5] = static_cast<std::uint8_t>(ring);
    std::memcpy(&b[6], &seq, 4);
}

struct Checker {
    std::atomic<long> frames{0};
    std::atomic<long> bad{0};
    std::atomic<long> disorder{0};
    // Last sequence per ring; each ring is played by one thread at a time.
    std::atomic<std::int64_t> last[kRings];
    Checker()
    {
        for (auto& l : last)
            l.store(-1);
    }

    static void Sink(int playId, int type, int, const std::uint8_t* data, int len, void* cookie)
    {
        auto* self = static_cast<Checker*>(cookie);
        self->frames.fetch_add(1);
        if (type != kSinkWholeFrame || playId < 100 || playId >= 100 + kRings || len < 10) {
            self->bad.fetch_add(1);
            return;
        }
        const int ring = playId - 100;
        std::uint32_t seq;
        std::memcpy(&seq, data + 6, 4);
        Bytes expected;
        Build(expected, ring, seq);
        if (static_cast<size_t>(len) != expected.size() || std::memcmp(data, expected.data(), expected.size()) != 0)
            self->bad.fetch_add(1);
        if (static_cast<std::int64_t>(seq) <= self->last[ring].exchange(seq))
            self->disorder.fetch_add(1);
    }
};

TEST(RingStress, SixteenReceiversSixteenRings)
{
    Checker checker;
    std::vector<CFrameList> rings(kRings);
    CPlayThreadPool pool(CPlayThreadPool::kLan, 8);
    pool.StartPlayThread(&Checker::Sink, nullptr, &checker);
    for (int i = 0; i < kRings; ++i) {
        rings[i].Attach(i % 3 == 0 ? 2 : 1, 100 + i);
        // Every fourth ring is paced: it drains at about the frame interval and so
        // stays full, skipping to key frames, while its receiver keeps putting.
        rings[i].SetPacing(i % 4 == 0);
        ASSERT_TRUE(pool.AddToPlayThread(&rings[i]));
    }
    std::atomic<long> kept{0};
    std::atomic<int> fullRings[kRings] = {};
    std::vector<std::thread> receivers;
    for (int r = 0; r < kRings; ++r) {
        receivers.emplace_back([&, r] {
            Bytes frame;
            for (std::uint32_t seq = 0; seq < kFramesPerRing; ++seq) {
                Build(frame, r, seq);
                if (Put(rings[r], frame))
                    kept.fetch_add(1);
                if (rings[r].Waiting() >= 95)
                    fullRings[r].store(1);
            }
        });
    }
    for (auto& t : receivers)
        t.join();
    // Let the unpaced rings drain, then stop.
    for (int i = 0; i < 5000; ++i) {
        bool drained = true;
        for (int r = 0; r < kRings; ++r)
            if (r % 4 != 0 && rings[r].Waiting() != 0)
                drained = false;
        if (drained)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool.StopPlayThread();

    EXPECT_EQ(checker.bad.load(), 0);
    EXPECT_EQ(checker.disorder.load(), 0);
    EXPECT_GT(checker.frames.load(), 0);
    // Frames kept are delivered, skipped past or still waiting.
    EXPECT_LE(checker.frames.load(), kept.load());
    for (int r = 0; r < kRings; ++r) {
        if (r % 4 == 0)
            EXPECT_EQ(fullRings[r].load(), 1) << "paced ring " << r << " was kept full";
        else
            EXPECT_EQ(rings[r].Waiting(), 0) << "unpaced ring " << r << " drains";
    }
}

} // namespace
