// Sound through a private PulseAudio server: a null sink whose monitor tells
// what was played, and a 1 kHz sine source as the microphone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/video/frame_parse.h"
#include "platform/video/kavex_video.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/video/library_log.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/no_sound_server.h"
#include "tests/platform/video/pulse_server.h"

namespace fs = std::filesystem;

namespace {

using vtest::Bytes;

// Takes the file as raw 16-bit samples in the machine's own byte order. The halved size drops an
// odd trailing byte, so the copy stays inside both buffers: 7 bytes give 3 samples and copy 6
// bytes.
std::vector<std::int16_t> Samples(const std::string& file)
{
    Bytes b = vtest::ReadAll(file);
    std::vector<std::int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// One private server serves the whole suite, since it is started in SetUpTestSuite and not per
// test. Its folder and its started-or-not answer are copied into statics there, and SetUp turns a
// failed start into a failure of each test instead of a hang.
class Sound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new vtest::PulseServer;
        dir = server->Dir();
        ready = server->Ready();
    }
    static void TearDownTestSuite()
    {
        // The library is reset while the server still exists, so it lets go of its sound streams
        // before the other end disappears.
        KavexVideoTest_Reset();
        delete server;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // missing server.
        ASSERT_TRUE(ready) << "the private sound server did not start";
        KavexVideoTest_Reset();
    }

    static fs::path dir;
    static vtest::PulseServer* server;
    static bool ready;
};
fs::path Sound::dir;
vtest::PulseServer* Sound::server = nullptr;
bool Sound::ready = false;

// Collects what the library hands to its callbacks. The callbacks are static and find their object
// through the cookie, so a Heard must outlive the open it was passed to. The lock guards both
// vectors, because a test may read them while blocks are still arriving.
struct Heard {
    std::mutex lock;
    std::vector<std::int16_t> pcm;
    std::vector<Bytes> packets;
    static int Data(void* cookie, const unsigned char* data, int len)
    {
        auto* self = static_cast<Heard*>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        const auto* s = reinterpret_cast<const std::int16_t*>(data);
        // The length counts bytes, the samples are two bytes wide: 640 bytes append 320 samples.
        self->pcm.insert(self->pcm.end(), s, s + len / 2);
        return 0;
    }
    static int Send(void* cookie, const unsigned char* data, int len)
    {
        auto* self = static_cast<Heard*>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        // The bytes are copied, so they can be checked long after the callback has returned.
        self->packets.emplace_back(data, data + len);
        return 0;
    }
};

// Builds one 40 ms block, 320 samples at 8000 a second. A 1 kHz period is 8 samples, so a block
// holds exactly 40 periods and the same block sent again and again joins into an unbroken sine.
// The peak is 8000, reached first at i = 2.
Bytes ToneFrame()
{
    std::uint8_t alaw[320];
    for (int i = 0; i < 320; ++i)
        alaw[i] = kavex::LinearToAlaw(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    return kavex::BuildAudioFrame(0, alaw, sizeof alaw);
}

TEST_F(Sound, TheCamerasToneReachesTheSinkUntilAudioClose)
{
    // The recording format is what the sample arithmetic below counts on: mono at 8000 a second,
    // so 4000 samples are half a second.
    const std::string heard = (dir / "heard.raw").string();
    pid_t rec = vtest::Spawn({"parec", "-d", "out.monitor", "--rate=8000", "--channels=1", "--format=s16le", "--latency-msec=20"},
                      heard);
    // The file can exist before the first sample is captured, hence the further pause after this
    // wait.
    ASSERT_TRUE(vtest::Eventually([&] { return fs::exists(heard); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the monitor is recording

    const int id = KavexVideo_GetFreeId("SND:0");
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
    Heard cb;
    ASSERT_EQ(KavexVideo_AudioOpen(id, "SND", &Heard::Data, &cb), 1);
    const Bytes tone = ToneFrame();
    // Sends blocks at the pace of a live camera. Block n is due at 40 * n ms from a fixed start,
    // so a late wake-up does not push back the blocks after it; with 50 blocks the last is due at
    // 1960 ms.
    auto feed = [&](int frames) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * n));
            KavexVideo_AudioInputStreamData(id, tone.data(), static_cast<int>(tone.size()));
        }
    };
    feed(50); // 2 s
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last of it plays
    ASSERT_EQ(KavexVideo_AudioClose(id), 1);
    // The camera goes on sending after the close. These 25 blocks must reach neither the callback
    // nor the sink, which the count and the silence check below prove.
    feed(25); // 1 s after the close
    vtest::End(rec);

    {
        std::lock_guard<std::mutex> hold(cb.lock);
        // 50 blocks make 16000 samples; had the 25 later ones come through as well, there would be
        // 24000.
        ASSERT_EQ(cb.pcm.size(), 50u * 320) << "each block to the data callback, only while open";
        EXPECT_NEAR(vtest::Frequency(cb.pcm, 0, cb.pcm.size()), 1000, 20);
    }
    const auto s = Samples(heard);
    // Where the tone is loudest, over 0.5 s: the tone at 1 kHz within 2 %.
    size_t best = 0;
    double loudest = 0;
    // The recording begins with an unknown stretch of silence, so the tone has to be searched for:
    // a window of 4000 samples moves on by 400, or 50 ms. Adding to the position instead of
    // subtracting from the size keeps the unsigned sum from wrapping; a recording of 4000 samples
    // or fewer skips the loop and leaves the loudness at 0 for the assertion below.
    for (size_t at = 0; at + 4000 < s.size(); at += 400)
        if (vtest::Rms(s, at, 4000) > loudest) {
            loudest = vtest::Rms(s, at, 4000);
            best = at;
        }
    ASSERT_GT(loudest, 1000) << "nothing reached the sink, " << s.size() << " samples";
    EXPECT_NEAR(vtest::Frequency(s, best, 4000), 1000, 20);
    // The last half second, well after the close: silence.
    ASSERT_GT(s.size(), 8000u);
    // The size check above keeps this subtraction from wrapping. Feeding after the close took
    // almost a second, so the last half second lies within it.
    EXPECT_LT(vtest::Rms(s, s.size() - 4000, 4000), 50);
}

TEST_F(Sound, TalkCarriesTheMicrophoneAsTalkPackets)
{
    const int id = KavexVideo_GetFreeId("TALK:0");
    ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
    Heard cb;
    ASSERT_EQ(KavexVideo_SpeakOpen(id, "TALK", &Heard::Data, &Heard::Send, &cb, 0), 1);
    // Silence leads while the source starts (late on a loaded machine) and the
    // test's source delivers in bursts: wait for two seconds of tone at the end.
    auto decodedNow = [&] {
        // Reads the packets without locking, so the caller must already hold cb.lock; std::mutex
        // cannot be taken twice by one thread. The first 27 bytes of a packet are header, which
        // leaves 320 A-law bytes, one sample each.
        std::vector<std::int16_t> decoded;
        for (const Bytes& p : cb.packets)
            for (size_t i = 27; i < p.size(); ++i)
                decoded.push_back(kavex::AlawToLinear(p[i]));
        return decoded;
    };
    ASSERT_TRUE(vtest::Eventually(
        [&] {
            std::lock_guard<std::mutex> hold(cb.lock);
            // At 320 samples a packet, 125 packets are 40000 samples or 5 s, so taking 16000 off
            // the size below cannot wrap.
            if (cb.packets.size() < 125)
                return false;
            const std::vector<std::int16_t> d = decodedNow();
            return vtest::Rms(d, d.size() - 16000, 16000) > 1000;
        },
        60000));
    // Talk is closed before the lock is taken, so a callback waiting for cb.lock cannot hold up
    // the close, and the counts compared below no longer move.
    ASSERT_EQ(KavexVideo_SpeakClose(id), 1);
    std::lock_guard<std::mutex> hold(cb.lock);
    for (const Bytes& p : cb.packets) {
        ASSERT_EQ(p.size(), 347u);
        // The length is stored low byte first and leaves out the first three bytes: 347 - 3 = 344,
        // held as 0x58, 0x01.
        ASSERT_EQ(p[1] | p[2] << 8, 344) << "length agrees";
        ASSERT_EQ(p[11] | p[12] << 8, 320) << "payload length at offset 11";
    }
    const std::vector<std::int16_t> decoded = decodedNow();
    // The last two seconds.
    const size_t from = decoded.size() - 16000;
    EXPECT_GT(vtest::Rms(decoded, from, decoded.size() - from), 1000);
    EXPECT_NEAR(vtest::Frequency(decoded, from, decoded.size() - from), 1000, 20);
    EXPECT_EQ(cb.pcm.size(), cb.packets.size() * 320) << "each block also to the data callback";
}

// No sound server (a dead socket, so this holds on a machine that runs one):
// the opens answer 1 at once, each logs one line when its connection fails,
// the data callback still gets the camera's sound and talk sends silence.
class NoSound : public ::testing::Test {
protected:
    void SetUp() override { KavexVideoTest_Reset(); }
    void TearDown() override { KavexVideoTest_Reset(); }
    // Members are built before SetUp and destroyed after TearDown, so both resets run while the
    // dead socket is in place.
    vtest::NoSoundServer noServer;
    vtest::LibraryLog log;
};

TEST_F(NoSound, OpensAnswerAtOnceLogOneLineEachAndSilenceFlows)
{
    struct Case {
        const char* name;
        bool audio, talk;
    };
    const Case cases[] = {
        {"AudioOpen", true, false},
        {"SpeakOpen", false, true},
        {"both on one play id", true, true},
    };
    const Bytes tone = ToneFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = KavexVideo_GetFreeId("NOSND:0");
        ASSERT_EQ(KavexVideo_PlayWaitInputStreamX(id, nullptr), 1);
        // Cleared after the play wait, so the lines counted below come from the opens and what
        // follows them.
        log.Clear();
        // Two cookies keep the camera's sound apart from the talk silence when both run on one
        // play id. They live for one pass of the loop, so the closes and the Stop below must come
        // before its end.
        Heard audio, talk;
        if (c.audio) {
            ASSERT_EQ(KavexVideo_AudioOpen(id, "NOSND", &Heard::Data, &audio), 1);
        }
        if (c.talk) {
            ASSERT_EQ(KavexVideo_SpeakOpen(id, "NOSND", &Heard::Data, &Heard::Send, &talk, 0), 1);
        }
        const size_t opens = (c.audio ? 1 : 0) + (c.talk ? 1 : 0);
        // The opens return before their connections have failed, so the lines arrive later.
        // Waiting for at least the expected number lets a surplus line show up in the exact count
        // after the Stop.
        ASSERT_TRUE(vtest::Eventually([&] { return log.Count() >= opens; })) << "a line for each open";

        if (c.audio) {
            // The blocks go in without pacing and are counted straight afterwards, so the data
            // callback must have run by the time an input call returns.
            for (int n = 0; n < 10; ++n)
                ASSERT_EQ(KavexVideo_AudioInputStreamData(id, tone.data(), static_cast<int>(tone.size())), 1);
            std::lock_guard<std::mutex> hold(audio.lock);
            ASSERT_EQ(audio.pcm.size(), 10u * 320) << "each block to the data callback";
            EXPECT_GT(vtest::Rms(audio.pcm, 0, audio.pcm.size()), 1000);
        }
        if (c.talk) {
            ASSERT_TRUE(vtest::Eventually([&] {
                std::lock_guard<std::mutex> hold(talk.lock);
                return talk.packets.size() >= 10;
            })) << "silence flows";
        }
        if (c.audio) {
            ASSERT_EQ(KavexVideo_AudioClose(id), 1);
        }
        if (c.talk) {
            ASSERT_EQ(KavexVideo_SpeakClose(id), 1);
        }
        ASSERT_EQ(KavexVideo_Stop(id), 1);

        // One line per open, the same after the sound went on and the close.
        const auto lines = log.Lines();
        // Counted again after the sound and the close: a library that logged a line for each block
        // or retry would pass the wait above and fail here.
        EXPECT_EQ(lines.size(), opens);
        EXPECT_EQ(log.Count("no sound out"), c.audio ? 1u : 0u);
        EXPECT_EQ(log.Count("no sound in"), c.talk ? 1u : 0u);
        std::lock_guard<std::mutex> hold(talk.lock);
        // In the case without talk there are no packets: the loop does nothing and the samples are
        // compared with an empty vector.
        for (const Bytes& packet : talk.packets) {
            ASSERT_EQ(packet.size(), 347u);
            ASSERT_EQ(packet[11] | packet[12] << 8, 320);
            ASSERT_EQ(Bytes(packet.begin() + 27, packet.end()), Bytes(320, 0xD5)) << "A-law silence";
        }
        EXPECT_EQ(talk.pcm, std::vector<std::int16_t>(talk.packets.size() * 320, 0))
            << "the data callback gets the silence too";
    }
}

} // namespace
